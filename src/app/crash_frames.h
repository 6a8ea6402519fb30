#pragma once

#include <string>
#include <vector>

namespace sorvanel::app {

// One description per return address of a stack: the function, then its source line or the
// module that holds it where known; "?" where nothing names it. Linux reads the debug
// information; other systems have only the symbol tables of the loaded modules.
std::vector<std::string> describe_frames(void* const* return_addresses, int count);

// What the symbol tables of the loaded modules say of a return address: the readable name of
// the function that holds it and the module's path, or "?".
std::string symbol_frame_name(void* return_address);

// The readable form of a C++ symbol; any other name unchanged.
std::string demangled(const char* name);

} // namespace sorvanel::app
