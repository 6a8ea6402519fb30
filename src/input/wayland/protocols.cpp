#include "input/wayland/protocols.h"

#include <wayland-client-protocol.h>

// Signature letters: u uint, i int, f fixed, s string, o object, n new object, a array, h file
// descriptor; "?" makes the next argument nullable and a leading digit is the version that
// brought the message. Each types list has one entry per argument, the interface of objects.
namespace {

const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_interface* create_pointer_types[] = {&wl_seat_interface,
                                              &sorvanel_virtual_pointer_interface};
const wl_interface* create_pointer_with_output_types[] = {&wl_seat_interface, &wl_output_interface,
                                                          &sorvanel_virtual_pointer_interface};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types},
    {"destroy", "", no_types},
    {"create_virtual_pointer_with_output", "2?o?on", create_pointer_with_output_types},
};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};

const wl_interface* create_keyboard_types[] = {&wl_seat_interface,
                                               &sorvanel_virtual_keyboard_interface};
const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_keyboard_types},
};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

const wl_message toplevel_manager_requests[] = {
    {"stop", "", no_types},
};
const wl_interface* toplevel_types[] = {&sorvanel_toplevel_handle_interface};
const wl_message toplevel_manager_events[] = {
    {"toplevel", "n", toplevel_types},
    {"finished", "", no_types},
};

const wl_interface* seat_types[] = {&wl_seat_interface};
const wl_interface* output_types[] = {&wl_output_interface};
const wl_interface* rectangle_types[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* parent_types[] = {&sorvanel_toplevel_handle_interface};
const wl_message toplevel_requests[] = {
    {"set_maximized", "", no_types},
    {"unset_maximized", "", no_types},
    {"set_minimized", "", no_types},
    {"unset_minimized", "", no_types},
    {"activate", "o", seat_types},
    {"close", "", no_types},
    {"set_rectangle", "oiiii", rectangle_types},
    {"destroy", "", no_types},
    {"set_fullscreen", "2?o", output_types},
    {"unset_fullscreen", "2", no_types},
};
const wl_message toplevel_events[] = {
    {"title", "s", no_types},
    {"app_id", "s", no_types},
    {"output_enter", "o", output_types},
    {"output_leave", "o", output_types},
    {"state", "a", no_types},
    {"done", "", no_types},
    {"closed", "", no_types},
    {"parent", "3?o", parent_types},
};

} // namespace

extern "C" {

const wl_interface sorvanel_virtual_pointer_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 2, 3, pointer_manager_requests, 0, nullptr};
const wl_interface sorvanel_virtual_pointer_interface = {"zwlr_virtual_pointer_v1", 2, 9,
                                                         pointer_requests,          0, nullptr};
const wl_interface sorvanel_virtual_keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, keyboard_manager_requests, 0, nullptr};
const wl_interface sorvanel_virtual_keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                          keyboard_requests,         0, nullptr};
const wl_interface sorvanel_toplevel_manager_interface = {
    "zwlr_foreign_toplevel_manager_v1", 3, 1,
    toplevel_manager_requests,          2, toplevel_manager_events};
const wl_interface sorvanel_toplevel_handle_interface = {
    "zwlr_foreign_toplevel_handle_v1", 3, 10, toplevel_requests, 8, toplevel_events};
}
