#include "app/crash_frames.h"

#include <elfutils/libdwfl.h>
#include <unistd.h>

namespace sorvanel::app {

namespace {

// The function and source line of a return address. The debug information names functions
// that the dynamic symbol table cannot: local ones and the cold parts that hold throw paths.
std::string describe_frame(Dwfl* dwfl, void* frame) {
    // A return address points after the call; one byte back lies inside it.
    auto address = reinterpret_cast<Dwarf_Addr>(frame) - 1;
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, address) : nullptr;
    const char* name = module ? dwfl_module_addrname(module, address) : nullptr;
    if (!name)
        return symbol_frame_name(frame);
    std::string text = demangled(name);
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        int number = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr))
            return text + " (" + file + ":" + std::to_string(number) + ")";
    }
    const char* module_name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module_name)
        text += std::string(" (") + module_name + ")";
    return text;
}

} // namespace

std::vector<std::string> describe_frames(void* const* return_addresses, int count) {
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfo_path};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl && (dwfl_linux_proc_report(dwfl, getpid()) != 0 ||
                 dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
        dwfl_end(dwfl);
        dwfl = nullptr;
    }
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(describe_frame(dwfl, return_addresses[i]));
    if (dwfl)
        dwfl_end(dwfl);
    return frames;
}

} // namespace sorvanel::app
