#include "app/crash_frames.h"

#include <csignal>
#include <cstring>
#include <execinfo.h>

namespace sorvanel::app {

namespace {

void (*fault_report)(const std::string&) = nullptr;

void on_fatal_signal(int number) {
    const char* name = number == SIGSEGV  ? "SIGSEGV"
                       : number == SIGBUS ? "SIGBUS"
                       : number == SIGFPE ? "SIGFPE"
                                          : "SIGILL";
    fault_report(std::string("signal ") + name + " : " + strsignal(number));
}

} // namespace

int capture_stack(void** frames, int max) {
    return backtrace(frames, max);
}

void report_fatal_faults(void (*report)(const std::string& failure)) {
    fault_report = report;
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(number, on_fatal_signal);
}

} // namespace sorvanel::app
