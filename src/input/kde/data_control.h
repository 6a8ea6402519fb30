#pragma once

#include <wayland-client-core.h>

#include <cstdint>

// The wlroots clipboard protocol that KWin offers too, declared from its published request and
// event lists: Debian ships neither its description nor generated code for it. It lets a client
// own and read the clipboard without a window or keyboard focus.
extern "C" {
extern const wl_interface sorvanel_data_control_manager_interface;
extern const wl_interface sorvanel_data_control_device_interface;
extern const wl_interface sorvanel_data_control_source_interface;
extern const wl_interface sorvanel_data_control_offer_interface;
}

namespace sorvanel::input::kde {

// Request numbers, in the order the protocol defines them.
enum DataControlManagerRequest : std::uint32_t {
    MANAGER_CREATE_DATA_SOURCE = 0,
    MANAGER_GET_DATA_DEVICE = 1,
    MANAGER_DESTROY = 2,
};
enum DataControlDeviceRequest : std::uint32_t { DEVICE_SET_SELECTION = 0, DEVICE_DESTROY = 1 };
enum DataControlSourceRequest : std::uint32_t { SOURCE_OFFER = 0, SOURCE_DESTROY = 1 };
enum DataControlOfferRequest : std::uint32_t { OFFER_RECEIVE = 0, OFFER_DESTROY = 1 };

// The event listeners, laid out as libwayland calls them: one function per event, in order.
struct DataControlDeviceListener {
    void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct DataControlSourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct DataControlOfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

} // namespace sorvanel::input::kde
