#include "input/kde/data_control.h"

#include <wayland-client-protocol.h>

// Signature letters as in the wlroots backend's tables: u uint, s string, o object, n new
// object, h file descriptor; "?" makes the next argument nullable and a leading digit is the
// version that brought the message.
namespace {

const wl_interface* no_types[] = {nullptr, nullptr};

const wl_interface* create_source_types[] = {&sorvanel_data_control_source_interface};
const wl_interface* get_device_types[] = {&sorvanel_data_control_device_interface,
                                          &wl_seat_interface};
const wl_message manager_requests[] = {
    {"create_data_source", "n", create_source_types},
    {"get_data_device", "no", get_device_types},
    {"destroy", "", no_types},
};

const wl_interface* source_types[] = {&sorvanel_data_control_source_interface};
const wl_message device_requests[] = {
    {"set_selection", "?o", source_types},
    {"destroy", "", no_types},
    {"set_primary_selection", "2?o", source_types},
};
const wl_interface* offer_types[] = {&sorvanel_data_control_offer_interface};
const wl_message device_events[] = {
    {"data_offer", "n", offer_types},
    {"selection", "?o", offer_types},
    {"finished", "", no_types},
    {"primary_selection", "2?o", offer_types},
};

const wl_message source_requests[] = {
    {"offer", "s", no_types},
    {"destroy", "", no_types},
};
const wl_message source_events[] = {
    {"send", "sh", no_types},
    {"cancelled", "", no_types},
};

const wl_message offer_requests[] = {
    {"receive", "sh", no_types},
    {"destroy", "", no_types},
};
const wl_message offer_events[] = {
    {"offer", "s", no_types},
};

} // namespace

extern "C" {

const wl_interface sorvanel_data_control_manager_interface = {
    "zwlr_data_control_manager_v1", 2, 3, manager_requests, 0, nullptr};
const wl_interface sorvanel_data_control_device_interface = {
    "zwlr_data_control_device_v1", 2, 3, device_requests, 4, device_events};
const wl_interface sorvanel_data_control_source_interface = {
    "zwlr_data_control_source_v1", 1, 2, source_requests, 2, source_events};
const wl_interface sorvanel_data_control_offer_interface = {
    "zwlr_data_control_offer_v1", 1, 2, offer_requests, 1, offer_events};
}
