/*
 * Folds key names to lower case byte by byte, changing only A to Z, and accepts as a letter or
 * digit exactly one byte in a to z or 0 to 9.
 */
#include "input/key_names.h"

namespace sorvanel::input {

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool is_ascii_letter_or_digit(std::string_view lowered) {
    return lowered.size() == 1 &&
           ((lowered[0] >= 'a' && lowered[0] <= 'z') || (lowered[0] >= '0' && lowered[0] <= '9'));
}

std::string unknown_key_message(std::string_view lowered) {
    return "touche inconnue: " + std::string(lowered);
}

} // namespace sorvanel::input
