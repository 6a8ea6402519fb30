#include "input/mac/tables.h"

#include "common/errors.h"

#include <utility>

namespace sorvanel::input::mac {

namespace {

constexpr std::pair<std::string_view, Button> BUTTONS[] = {
    {"left", {1, 2, 6, 0}},
    {"right", {3, 4, 7, 1}},
    {"middle", {25, 26, 27, 2}},
};

constexpr std::pair<std::string_view, std::uint16_t> NAMED_KEYS[] = {
    {"backspace", 51}, {"tab", 48},     {"enter", 36}, {"shift", 56},   {"ctrl", 55},
    {"alt", 58},       {"esc", 53},     {"space", 49}, {"pageup", 116}, {"pagedown", 121},
    {"end", 119},      {"home", 115},   {"left", 123}, {"up", 126},     {"right", 124},
    {"down", 125},     {"delete", 117}, {"win", 55},   {"f5", 96},      {"f11", 103},
};

// The characters of the US keyboard in the order of their key codes 0 to 9, then 11 to 47. The
// blank holds the place of code 36, the Return key, and names no key.
constexpr std::string_view LETTERS = "asdfhgzxcvbqweryt123465=97-80]ou[ip lj'k;\\,/nm.";

constexpr std::pair<std::string_view, EventFlags> FLAGS[] = {
    {"shift", FLAG_SHIFT},
    {"ctrl", FLAG_COMMAND},
    {"win", FLAG_COMMAND},
    {"alt", FLAG_OPTION},
};

constexpr std::pair<std::string_view, std::int64_t> MEDIA[] = {
    {"volume_up", 0},  {"volume_down", 1}, {"volume_mute", 7},
    {"playpause", 16}, {"next", 17},       {"prev", 18},
};

template <typename Table> auto find(const Table& table, std::string_view name) {
    using Value = std::remove_cvref_t<decltype(table[0].second)>;
    for (const auto& [key, value] : table)
        if (key == name)
            return std::optional<Value>(value);
    return std::optional<Value>();
}

} // namespace

const Button& button(std::string_view name) {
    for (const auto& [key, value] : BUTTONS)
        if (key == name)
            return value;
    throw key_error(std::string(name));
}

std::uint16_t key_code(const std::string& lowered) {
    if (auto code = find(NAMED_KEYS, lowered))
        return *code;
    std::size_t place =
        lowered.size() == 1 && lowered != " " ? LETTERS.find(lowered[0]) : std::string_view::npos;
    if (place != std::string_view::npos)
        return static_cast<std::uint16_t>(place < 10 ? place : place + 1);
    throw Error(ErrorKind::Value, "touche inconnue sur Mac : " + lowered);
}

std::optional<EventFlags> modifier_flag(std::string_view lowered) {
    return find(FLAGS, lowered);
}

std::optional<std::int64_t> media_key(std::string_view lowered) {
    return find(MEDIA, lowered);
}

} // namespace sorvanel::input::mac
