#pragma once

#include <cstdint>

namespace sorvanel::ui {

// Gives the top-level window behind `native_handle` the system's dark title bar. Every failure
// (an older system without the attribute, a missing library) is silent.
void set_dark_titlebar(std::uintptr_t native_handle);

} // namespace sorvanel::ui
