#include "app/crash_frames.h"

#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <memory>

namespace sorvanel::app {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : name;
}

std::string symbol_frame_name(void* return_address) {
    // A return address points after the call; one byte back lies inside it.
    const void* inside = static_cast<const char*>(return_address) - 1;
    Dl_info info{};
    if (dladdr(inside, &info) == 0 || !info.dli_sname)
        return "?";
    std::string text = demangled(info.dli_sname);
    if (info.dli_fname)
        text += std::string(" (") + info.dli_fname + ")";
    return text;
}

} // namespace sorvanel::app
