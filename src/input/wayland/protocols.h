#pragma once

#include <wayland-client-core.h>

#include <cstdint>

// The wlroots protocols the backend speaks, declared from their published request and event
// lists: Debian ships neither their descriptions nor generated code for them.
extern "C" {
extern const wl_interface sorvanel_virtual_pointer_manager_interface;
extern const wl_interface sorvanel_virtual_pointer_interface;
extern const wl_interface sorvanel_virtual_keyboard_manager_interface;
extern const wl_interface sorvanel_virtual_keyboard_interface;
extern const wl_interface sorvanel_toplevel_manager_interface;
extern const wl_interface sorvanel_toplevel_handle_interface;
}

namespace sorvanel::input::wayland {

// Request numbers, in the order the protocols define them.
enum VirtualPointerManagerRequest : std::uint32_t { CREATE_VIRTUAL_POINTER = 0 };
enum VirtualPointerRequest : std::uint32_t {
    POINTER_MOTION = 0,
    POINTER_MOTION_ABSOLUTE = 1,
    POINTER_BUTTON = 2,
    POINTER_AXIS = 3,
    POINTER_FRAME = 4,
    POINTER_AXIS_SOURCE = 5,
    POINTER_AXIS_STOP = 6,
    POINTER_AXIS_DISCRETE = 7,
    POINTER_DESTROY = 8,
};
enum VirtualKeyboardManagerRequest : std::uint32_t { CREATE_VIRTUAL_KEYBOARD = 0 };
enum VirtualKeyboardRequest : std::uint32_t {
    KEYBOARD_KEYMAP = 0,
    KEYBOARD_KEY = 1,
    KEYBOARD_MODIFIERS = 2,
    KEYBOARD_DESTROY = 3,
};
enum ToplevelHandleRequest : std::uint32_t {
    TOPLEVEL_SET_MINIMIZED = 2,
    TOPLEVEL_ACTIVATE = 4,
    TOPLEVEL_CLOSE = 5,
    TOPLEVEL_DESTROY = 7,
};
// The values of a toplevel's state array.
enum ToplevelState : std::uint32_t {
    STATE_MAXIMIZED = 0,
    STATE_MINIMIZED = 1,
    STATE_ACTIVATED = 2,
    STATE_FULLSCREEN = 3,
};

// The event listeners, laid out as libwayland calls them: one function per event, in order.
struct ToplevelManagerListener {
    void (*toplevel)(void* data, wl_proxy* manager, wl_proxy* handle);
    void (*finished)(void* data, wl_proxy* manager);
};
struct ToplevelHandleListener {
    void (*title)(void* data, wl_proxy* handle, const char* title);
    void (*app_id)(void* data, wl_proxy* handle, const char* app_id);
    void (*output_enter)(void* data, wl_proxy* handle, wl_proxy* output);
    void (*output_leave)(void* data, wl_proxy* handle, wl_proxy* output);
    void (*state)(void* data, wl_proxy* handle, wl_array* state);
    void (*done)(void* data, wl_proxy* handle);
    void (*closed)(void* data, wl_proxy* handle);
    void (*parent)(void* data, wl_proxy* handle, wl_proxy* parent);
};

} // namespace sorvanel::input::wayland
