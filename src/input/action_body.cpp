/*
 * Reads an action body's members as numbers, whole numbers or UTF-8 text cut to a number of code
 * points. A malformed value becomes an Error of kind Type or Value that names the key.
 */
#include "input/action_body.h"

#include "common/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvanel::input {

namespace {

Error not_whole(const std::string& key) {
    return Error(ErrorKind::Value, "'" + key + "' n'est pas un nombre entier");
}

// Accepts surrounding whitespace and one sign, then digits only: "  -12 " gives -12, while "",
// "+", "1.5" or a value beyond the 64-bit range throw.
std::int64_t parse_whole_text(const std::string& text, const std::string& key) {
    std::size_t begin = text.find_first_not_of(" \t\n\r");
    std::size_t end = text.find_last_not_of(" \t\n\r");
    if (begin == std::string::npos)
        throw not_whole(key);
    std::string digits = text.substr(begin, end - begin + 1);
    std::size_t first = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    if (first == digits.size() ||
        digits.find_first_not_of("0123456789", first) != std::string::npos)
        throw not_whole(key);
    try {
        return std::stoll(digits);
    } catch (const std::out_of_range&) {
        throw not_whole(key);
    }
}

} // namespace

double number_or(const Json& body, const std::string& key, double fallback) {
    auto it = body.find(key);
    if (it == body.end())
        return fallback;
    // Any value that is not a number is refused rather than converted.
    if (!it->is_number())
        throw Error(ErrorKind::Type, "'" + key + "' doit etre un nombre");
    return it->get<double>();
}

std::int64_t whole_number(const Json& value, const std::string& key) {
    // An unsigned integer above the signed maximum becomes that maximum instead of wrapping.
    if (value.is_number_integer())
        return value.is_number_unsigned() &&
                       value.get<std::uint64_t>() >
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Held within the range first: a cast of a value outside it is undefined.
        double limit = 9.0e18;
        // Truncates toward zero: -2.7 gives -2, and 1e20 gives 9e18.
        return static_cast<std::int64_t>(
            std::trunc(std::clamp(value.get<double>(), -limit, limit)));
    }
    if (value.is_string())
        return parse_whole_text(value.get<std::string>(), key);
    throw Error(ErrorKind::Type, "'" + key + "' doit etre un nombre entier");
}

std::int64_t whole_number_or(const Json& body, const std::string& key, std::int64_t fallback) {
    auto it = body.find(key);
    return it == body.end() ? fallback : whole_number(*it, key);
}

std::string first_code_points(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    // Cuts just before the lead byte of code point count+1: "héllo" with count 2 keeps "hé" (3
    // bytes). A shorter text comes back whole, and count 0 gives "".
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only lead bytes start a code point; continuation bytes are 10xxxxxx.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

} // namespace sorvanel::input
