#include "input/wayland/outputs.h"

#include <wayland-client-protocol.h>

#include <algorithm>

namespace sorvanel::input::wayland {

namespace {

Outputs::Output& output_of(void* data) {
    return *static_cast<Outputs::Output*>(data);
}

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                 std::int32_t, const char*, const char*, std::int32_t) {
    output_of(data).x = x;
    output_of(data).y = y;
}

void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
             std::int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output_of(data).pixel_width = width;
        output_of(data).pixel_height = height;
    }
}

void on_done(void*, wl_output*) {}

void on_scale(void* data, wl_output*, std::int32_t factor) {
    output_of(data).scale = std::max(factor, 1);
}

void on_text(void*, wl_output*, const char*) {}

const wl_output_listener OUTPUT_LISTENER = {on_geometry, on_mode, on_done,
                                            on_scale,    on_text, on_text};

// Version 3 tells everything the box needs.
constexpr std::uint32_t OUTPUT_VERSION = 3;

} // namespace

Outputs::Outputs(Session& session) {
    for (wl_proxy* proxy : session.bind_all(wl_output_interface, OUTPUT_VERSION)) {
        outputs_.push_back(std::make_unique<Output>(Output{proxy}));
        wl_output_add_listener(reinterpret_cast<wl_output*>(proxy), &OUTPUT_LISTENER,
                               outputs_.back().get());
    }
}

Outputs::~Outputs() {
    for (auto& output : outputs_)
        wl_proxy_destroy(output->proxy);
}

Outputs::Box Outputs::bounds() const {
    bool first = true;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    for (const auto& output : outputs_) {
        if (output->pixel_width <= 0)
            continue;
        std::int32_t output_right = output->x + output->pixel_width / output->scale;
        std::int32_t output_bottom = output->y + output->pixel_height / output->scale;
        left = first ? output->x : std::min(left, output->x);
        top = first ? output->y : std::min(top, output->y);
        right = first ? output_right : std::max(right, output_right);
        bottom = first ? output_bottom : std::max(bottom, output_bottom);
        first = false;
    }
    return {left, top, right - left, bottom - top};
}

} // namespace sorvanel::input::wayland
