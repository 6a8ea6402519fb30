#include "app/crash.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <exception>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace sorvanel::app {

namespace {

std::mutex crash_mutex;
LogFn crash_log;

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : name;
}

// The function and source line of a return address. The debug information names functions
// that the dynamic symbol table cannot: local ones and the cold parts that hold throw paths.
std::string describe_frame(Dwfl* dwfl, void* frame) {
    // A return address points after the call; one byte back lies inside it.
    auto address = reinterpret_cast<Dwarf_Addr>(frame) - 1;
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, address) : nullptr;
    const char* name = module ? dwfl_module_addrname(module, address) : nullptr;
    std::string text = name ? demangled(name) : "?";
    if (Dwfl_Line* line = module ? dwfl_module_getsrc(module, address) : nullptr) {
        int number = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr))
            return text + " (" + file + ":" + std::to_string(number) + ")";
    }
    if (module) {
        const char* module_name =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (module_name)
            text += std::string(" (") + module_name + ")";
    }
    return text;
}

[[noreturn]] void report_and_exit(const std::string& failure, int skip_frames) {
    std::string trace = crash_trace(failure, skip_frames + 1);
    {
        std::lock_guard lock(crash_mutex);
        if (crash_log)
            crash_log("plantage : " + trace);
    }
    std::fprintf(stderr, "%s\n", trace.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

[[noreturn]] void on_terminate() {
    auto error = std::current_exception();
    // Here the stack still holds the frames of the throw: an uncaught exception is not unwound.
    report_and_exit(error ? describe(error) : "RuntimeError: arret anormal", 1);
}

void on_fatal_signal(int number) {
    const char* name = number == SIGSEGV ? "SIGSEGV"
                       : number == SIGBUS ? "SIGBUS"
                       : number == SIGFPE ? "SIGFPE"
                                          : "SIGILL";
    report_and_exit(std::string("signal ") + name + " : " + strsignal(number), 1);
}

} // namespace

std::string crash_trace(const std::string& failure, int skip_frames) {
    void* frames[64];
    int count = backtrace(frames, 64);
    static char* debuginfo_path = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf,
                                             dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfo_path};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl && (dwfl_linux_proc_report(dwfl, getpid()) != 0 ||
                 dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
        dwfl_end(dwfl);
        dwfl = nullptr;
    }
    std::string trace = failure;
    for (int i = skip_frames + 1; i < count; ++i) {
        std::string frame = describe_frame(dwfl, frames[i]);
        // The runtime's own frames between the throw and this handler say nothing.
        if (frame.starts_with("__cxa_") || frame.starts_with("__cxxabiv1::") ||
            frame.starts_with("std::terminate") || frame.starts_with("?") ||
            frame.find("_Unwind_") != std::string::npos)
            continue;
        trace += "\n  a " + frame;
    }
    if (dwfl)
        dwfl_end(dwfl);
    return trace;
}

void install_crash_handler() {
    std::set_terminate(on_terminate);
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(number, on_fatal_signal);
}

void attach_crash_log(LogFn log) {
    std::lock_guard lock(crash_mutex);
    crash_log = std::move(log);
}

} // namespace sorvanel::app
