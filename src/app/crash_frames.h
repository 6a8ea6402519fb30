#pragma once

#include <string>
#include <vector>

namespace sorvanel::app {

// What differs by system lives in one file per system: crash_faults_posix.cpp and
// crash_symbols.cpp (with crash_frames_libdw.cpp or crash_frames_dladdr.cpp), or
// crash_windows.cpp.

// One description per return address of a stack: the function, then its source line or the
// module that holds it where known; "?" where nothing names it. Linux reads the debug
// information; other systems have only the symbol tables of the loaded modules.
std::vector<std::string> describe_frames(void* const* return_addresses, int count);

// What the symbol tables of the loaded modules say of a return address: the readable name of
// the function that holds it and the module's path, or "?".
std::string symbol_frame_name(void* return_address);

// The return addresses of the calling thread's stack, innermost first; how many were written.
int capture_stack(void** frames, int max);

// Hands the system's fatal faults (a bad memory access, an illegal instruction, a division by
// zero) to report, named, on the faulting thread; report never returns.
void report_fatal_faults(void (*report)(const std::string& failure));

// The readable form of a C++ symbol; any other name unchanged.
std::string demangled(const char* name);

} // namespace sorvanel::app
