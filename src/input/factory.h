#pragma once

#include "input/backend.h"

#include <memory>

namespace sorvanel::input {

// The backend of this system, chosen once at start. When it cannot run, the reason goes to
// the log and a backend that refuses injection takes its place, so the program still starts.
std::unique_ptr<InputBackend> make_backend(const LogFn& log);

} // namespace sorvanel::input
