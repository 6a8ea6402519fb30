#pragma once

#include "input/mac/ops.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the macOS backend sends for each name: Quartz event types and numbers, virtual key codes
// of the US keyboard, modifier flags and the system's auxiliary key types.
namespace sorvanel::input::mac {

// Written into every injected event and looked for by the watch. "Sorv" in ASCII: non-zero,
// 32 bits, and unlikely to be chosen by another program that marks its events.
inline constexpr std::int64_t MARK = 0x536F7276;
static_assert(MARK != 0 && MARK <= 0xFFFFFFFF);

// Integer fields of an event.
inline constexpr std::uint32_t FIELD_CLICK_STATE = 1;
inline constexpr std::uint32_t FIELD_KEY_CODE = 9;
inline constexpr std::uint32_t FIELD_USER_DATA = 42;

// Event types.
inline constexpr EventType MOUSE_MOVED = 5;
inline constexpr EventType KEY_DOWN = 10;
inline constexpr EventType TAP_DISABLED_BY_TIMEOUT = 0xFFFFFFFE;
inline constexpr EventType TAP_DISABLED_BY_USER_INPUT = 0xFFFFFFFF;

// Modifier flags of an event.
inline constexpr EventFlags FLAG_SHIFT = 0x20000;
inline constexpr EventFlags FLAG_CONTROL = 0x40000;
inline constexpr EventFlags FLAG_OPTION = 0x80000;
inline constexpr EventFlags FLAG_COMMAND = 0x100000;

inline constexpr std::uint16_t KEY_CODE_X = 7;

struct Button {
    EventType press;
    EventType release;
    EventType drag;
    std::uint32_t number;
};

// The three buttons in the order in which a drag picks the held one.
inline constexpr std::array<std::string_view, 3> BUTTON_ORDER = {"left", "right", "middle"};

// The button of a checked button name.
const Button& button(std::string_view name);

// The virtual key code of a lower-case key name or table character; fails with the message
// of a refused key.
std::uint16_t key_code(const std::string& lowered);

// The flag of a lower-case modifier name, or nothing for any other name.
std::optional<EventFlags> modifier_flag(std::string_view lowered);

// The auxiliary key type of a lower-case media key name, or nothing for any other name.
std::optional<std::int64_t> media_key(std::string_view lowered);

// The event mask that selects the given types.
template <std::size_t N> constexpr EventMask mask_of(const std::array<EventType, N>& types) {
    EventMask mask = 0;
    for (EventType type : types)
        mask |= EventMask{1} << type;
    return mask;
}

} // namespace sorvanel::input::mac
