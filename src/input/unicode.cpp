#include "input/unicode.h"

namespace sorvanel::input {

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        int length = byte < 0x80           ? 1
                     : (byte >> 5) == 0x6  ? 2
                     : (byte >> 4) == 0xE  ? 3
                     : (byte >> 3) == 0x1E ? 4
                                           : 0;
        char32_t value = length == 1   ? byte
                         : length == 2 ? byte & 0x1F
                         : length == 3 ? byte & 0x0F
                                       : byte & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        valid = valid && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        result.push_back(valid ? value : REPLACEMENT_CHARACTER);
        i += valid ? length : 1;
    }
    return result;
}

std::vector<std::uint16_t> utf16_units(char32_t code_point) {
    if (code_point < 0x10000)
        return {static_cast<std::uint16_t>(code_point)};
    char32_t offset = code_point - 0x10000;
    return {static_cast<std::uint16_t>(0xD800 + (offset >> 10)),
            static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF))};
}

} // namespace sorvanel::input
