// The crash handler's Windows form, each crash in a process of its own: an exception nobody
// caught and a fault the system raises both reach the log as "plantage : ..." with the frames
// that led there, each a module and the offset into it, and end the process with status 1.
#include "app/crash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace sorvanel::app {
namespace {

[[noreturn]] void crash_with(void (*fault)()) {
    install_crash_handler();
    attach_crash_log(
        [](const std::string& line) { std::fprintf(stderr, "journal: %s\n", line.c_str()); });
    fault();
    std::abort();
}

// Out of a thread's function, where nothing catches it on the way out.
void throw_unhandled() {
    std::thread([] { throw std::invalid_argument("essai"); }).join();
}

void write_nowhere() {
    // Through a pointer the compiler cannot see is null, so that the system raises the fault.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST(CrashHandlerDeathTest, AnExceptionNobodyCaughtIsLoggedWithItsFrames) {
    EXPECT_EXIT(crash_with(throw_unhandled), ::testing::ExitedWithCode(1),
                "journal: plantage : ValueError: essai\n  a \\+0x\\w+ \\(.*app_tests\\.exe\\)");
}

TEST(CrashHandlerDeathTest, AnAccessViolationIsLoggedWithItsFrames) {
    EXPECT_EXIT(crash_with(write_nowhere), ::testing::ExitedWithCode(1),
                "journal: plantage : exception EXCEPTION_ACCESS_VIOLATION : 0xC0000005\n"
                "  a \\+0x\\w+ \\(.*app_tests\\.exe\\)");
}

} // namespace
} // namespace sorvanel::app
