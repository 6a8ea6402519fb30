#pragma once

#include "input/wayland/session.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvanel::input::wayland {

// Where the compositor places its outputs, to turn a pixel into the protocol's absolute
// positions, which span the box around every output.
class Outputs {
public:
    Outputs(Session& session);
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    struct Box {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    // The box around every output in logical pixels; empty before the compositor described
    // them. Call with the session's lock held.
    Box bounds() const;

    // One output as the compositor describes it; public for its listener.
    struct Output {
        wl_proxy* proxy;
        std::int32_t x = 0, y = 0, pixel_width = 0, pixel_height = 0, scale = 1;
    };

private:
    std::vector<std::unique_ptr<Output>> outputs_;
};

} // namespace sorvanel::input::wayland
