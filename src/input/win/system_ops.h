#pragma once

#include "input/win/ops.h"

#include <memory>

namespace sorvanel::input::win {

// The table of the running Windows system.
std::shared_ptr<WinOps> system_ops();

} // namespace sorvanel::input::win
