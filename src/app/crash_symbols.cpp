#include "app/crash_frames.h"

#include <dlfcn.h>

namespace sorvanel::app {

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
