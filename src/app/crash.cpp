#include "app/crash.h"

#include "app/crash_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <mutex>

namespace sorvanel::app {

namespace {

std::mutex crash_mutex;
LogFn crash_log;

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

void on_fatal_fault(const std::string& failure) {
    report_and_exit(failure, 2);
}

} // namespace

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : name;
}

std::string crash_trace(const std::string& failure, int skip_frames) {
    void* frames[64];
    int count = capture_stack(frames, 64);
    int first = std::min(skip_frames + 1, count);
    std::string trace = failure;
    for (const std::string& frame : describe_frames(frames + first, count - first)) {
        // The runtime's own frames between the throw and this handler say nothing.
        if (frame.starts_with("__cxa_") || frame.starts_with("__cxxabiv1::") ||
            frame.starts_with("std::terminate") || frame.starts_with("?") ||
            frame.find("_Unwind_") != std::string::npos)
            continue;
        trace += "\n  a " + frame;
    }
    return trace;
}

void install_crash_handler() {
    std::set_terminate(on_terminate);
    report_fatal_faults(on_fatal_fault);
}

void attach_crash_log(LogFn log) {
    std::lock_guard lock(crash_mutex);
    crash_log = std::move(log);
}

} // namespace sorvanel::app
