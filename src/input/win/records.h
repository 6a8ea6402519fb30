#pragma once

#include <cstdint>

// The injection records of SendInput as plain values, so that what the backend sends can be
// built and checked on any system; the system's table turns them into INPUT structures.
namespace sorvanel::input::win {

inline constexpr std::uint32_t MOUSE_RECORD = 0;
inline constexpr std::uint32_t KEYBOARD_RECORD = 1;

// dwFlags of a keyboard record.
inline constexpr std::uint32_t EXTENDED = 0x0001;
inline constexpr std::uint32_t KEYUP = 0x0002;
inline constexpr std::uint32_t UNICODE = 0x0004;

// dwFlags of a mouse record.
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSE_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;

// One INPUT record. The fields a record does not use stay 0, as the system expects; time and
// dwExtraInfo are always 0 and have no field here.
struct InputRecord {
    std::uint32_t type = MOUSE_RECORD;
    std::int32_t dx = 0;          // mi.dx
    std::int32_t dy = 0;          // mi.dy
    std::uint32_t mouse_data = 0; // mi.mouseData
    std::uint16_t vk = 0;         // ki.wVk
    std::uint16_t scan = 0;       // ki.wScan
    std::uint32_t flags = 0;      // mi.dwFlags or ki.dwFlags

    bool operator==(const InputRecord&) const = default;
};

inline InputRecord mouse_record(std::uint32_t flags, std::int32_t dx = 0, std::int32_t dy = 0,
                                std::uint32_t mouse_data = 0) {
    return {MOUSE_RECORD, dx, dy, mouse_data, 0, 0, flags};
}

// A key event for a virtual-key code, with the extended flag where the key needs it.
InputRecord key_record(std::uint16_t vk, bool up);

// One UTF-16 code unit typed as a Unicode key event.
inline InputRecord unicode_record(std::uint16_t unit, bool up) {
    return {KEYBOARD_RECORD, 0, 0, 0, 0, unit, UNICODE | (up ? KEYUP : 0)};
}

} // namespace sorvanel::input::win
