#include "input/win/keys.h"

#include "common/errors.h"
#include "input/key_names.h"
#include "input/win/records.h"

#include <utility>

namespace sorvanel::input::win {

namespace {

constexpr std::pair<std::string_view, std::uint16_t> VK[] = {
    {"backspace", 8},     {"tab", 9},           {"enter", 13},      {"shift", 16},
    {"ctrl", 17},         {"alt", 18},          {"esc", 27},        {"space", 32},
    {"pageup", 33},       {"pagedown", 34},     {"end", 35},        {"home", 36},
    {"left", 37},         {"up", 38},           {"right", 39},      {"down", 40},
    {"delete", 46},       {"win", 91},          {"f5", 116},        {"f11", 122},
    {"volume_mute", 173}, {"volume_down", 174}, {"volume_up", 175}, {"next", 176},
    {"prev", 177},        {"stop", 178},        {"playpause", 179},
};

} // namespace

std::uint16_t vk_of(std::string_view name) {
    std::string lowered = ascii_lower(name);
    for (const auto& [known, code] : VK)
        if (known == lowered)
            return code;
    // Letters and digits are keyed by their upper-case character.
    if (is_ascii_letter_or_digit(lowered))
        return static_cast<std::uint16_t>(lowered[0] >= 'a' ? lowered[0] - 'a' + 'A' : lowered[0]);
    throw Error(ErrorKind::Value, unknown_key_message(lowered));
}

bool is_extended(std::uint16_t vk) {
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 163 ||
           vk == 165 || (vk >= 166 && vk <= 183);
}

InputRecord key_record(std::uint16_t vk, bool up) {
    std::uint32_t flags = (up ? KEYUP : 0) | (is_extended(vk) ? EXTENDED : 0);
    return {KEYBOARD_RECORD, 0, 0, 0, vk, 0, flags};
}

} // namespace sorvanel::input::win
