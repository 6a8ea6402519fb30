#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sorvanel {

namespace {

void append_escape(std::string& out, char32_t unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
    out += buf;
}

// Decodes one UTF-8 sequence starting at text[i]; malformed bytes read as U+FFFD.
char32_t next_code_point(const std::string& text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || i + extra >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char cont = byte(i + k);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void append_string(std::string& out, const std::string& text, bool ascii) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20)
                    append_escape(out, c);
                else
                    out += static_cast<char>(c);
            }
            continue;
        }
        std::size_t start = i;
        char32_t cp = next_code_point(text, i);
        if (!ascii) {
            if (cp == 0xFFFD && i - start == 1)
                out += "\xEF\xBF\xBD";
            else
                out.append(text, start, i - start);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + (cp >> 10));
            append_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_escape(out, cp);
        }
    }
    out += '"';
}

void append_value(std::string& out, const Json& value, JsonStyle style) {
    const bool ascii = style != JsonStyle::SpacedUtf8;
    const char* item_sep = style == JsonStyle::Compact ? "," : ", ";
    const char* key_sep = style == JsonStyle::Compact ? ":" : ": ";
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += item_sep;
            first = false;
            append_string(out, key, ascii);
            out += key_sep;
            append_value(out, member, style);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += item_sep;
            first = false;
            append_value(out, item, style);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>(), ascii);
        break;
    case Json::value_t::number_float:
        out += float_text(value.get<double>());
        break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
    case Json::value_t::null:
        out += "null";
        break;
    default:
        out += value.dump(); // booleans and integers
    }
}

} // namespace

std::string float_text(double value) {
    if (!std::isfinite(value))
        return "null"; // JSON has no spelling for NaN or infinity
    char digits[64];
    auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    std::string sci(digits, end);
    auto e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string mantissa = sci.substr(0, e);
    bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string significant;
    for (char c : mantissa)
        if (c != '.')
            significant += c;

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0." + std::string(-exponent - 1, '0') + significant;
        } else if (static_cast<int>(significant.size()) <= exponent + 1) {
            out += significant + std::string(exponent + 1 - significant.size(), '0') + ".0";
        } else {
            out += significant.substr(0, exponent + 1) + "." + significant.substr(exponent + 1);
        }
        return out;
    }
    out += significant.substr(0, 1);
    if (significant.size() > 1)
        out += "." + significant.substr(1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    return out + exp_text;
}

std::string printed(const Json& value) {
    return value.is_string() ? value.get<std::string>() : json_text(value, JsonStyle::SpacedUtf8);
}

bool truthy(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    return false; // null and discarded values
}

std::string json_text(const Json& value, JsonStyle style) {
    std::string out;
    append_value(out, value, style);
    return out;
}

} // namespace sorvanel
