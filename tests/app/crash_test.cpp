#include "app/crash.h"
#include "app/crash_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>

namespace sorvanel::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A return address one byte past the start of a function, as a call into its first instruction
// would leave it.
template <typename Function> void* returning_into(Function* function) {
    return reinterpret_cast<char*>(reinterpret_cast<void*>(function)) + 1;
}

TEST(SymbolFrameName, NamesTheFunctionAndItsModule) {
    struct Case {
        const char* what;
        void* address;
        const char* name;
    };
    for (const Case& c : {Case{"a C++ function of the runtime", returning_into(&std::terminate),
                               "std::terminate()"},
                          // One that no sanitizer runtime linked into the test replaces.
                          Case{"a C function", returning_into(&::mblen), "mblen"}}) {
        std::string frame = symbol_frame_name(c.address);
        EXPECT_THAT(frame, StartsWith(std::string(c.name) + " (")) << c.what;
        // The module's full path; macOS keeps its system libraries in the shared cache, where
        // the path names no file on disk.
        auto module = frame.substr(frame.find(" (") + 2);
        module.pop_back();
        EXPECT_TRUE(std::filesystem::path(module).is_absolute()) << c.what << ": " << frame;
        EXPECT_THAT(module, Not(HasSubstr("app_tests"))) << c.what << ": " << frame;
    }
}

TEST(SymbolFrameName, AnAddressNoModuleHoldsIsUnknown) {
    EXPECT_EQ(symbol_frame_name(reinterpret_cast<void*>(0x1001)), "?");
}

TEST(CrashTrace, TheFailureThenTheCallsThatLedToIt) {
    std::string trace = crash_trace("ValueError: essai", 0);
    EXPECT_THAT(trace, StartsWith("ValueError: essai\n  a "));
    EXPECT_THAT(trace, HasSubstr("CrashTrace_TheFailureThenTheCallsThatLedToIt_Test::TestBody()"));
}

} // namespace
} // namespace sorvanel::app
