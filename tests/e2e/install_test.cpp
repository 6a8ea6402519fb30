// The real program's start at log-in and its removal, in a temporary home: a release build
// registers its two desktop entries at its first start, a development build none; "--uninstall"
// stops the running copy and takes away what the program made there, and nothing else. Each case
// runs the program of this build and the frozen copy that the build makes beside it.

// Xlib's macros clash with GoogleTest's names: GoogleTest first.
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/x11_session.h"

#include <map>

namespace sorvanel::testing {
namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME empty counts as unset: the menu entry goes to the default ~/.local/share.
const std::vector<std::string> ENV = {"XDG_DATA_HOME="};

fs::path autostart_entry(const TempDir& home) {
    return home / "config/autostart/sorvanel.desktop";
}
fs::path menu_entry(const TempDir& home) {
    return home / ".local/share/applications/sorvanel.desktop";
}

bool started(const TempDir& home) {
    return read_file(home / "config/Sorvanel/sorvanel.log").find("demarre sur le port") !=
           std::string::npos;
}

// Every file and folder under the home and its content, but the test's own output files and
// the cache folder, whose contents belong to the libraries (GStreamer's plugin registry, font
// caches) that every program using them shares.
std::map<std::string, std::string> contents(const TempDir& home) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(home.path())) {
        auto name = fs::relative(item.path(), home.path()).string();
        if (name == "stdout" || name == "stderr" || name.starts_with(".cache"))
            continue;
        found[name] = item.is_regular_file() ? read_file(item.path()) : "(folder)";
    }
    return found;
}

std::string validated(const fs::path& entry) {
    std::string command = "desktop-file-validate " + entry.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[1024];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int status = pclose(pipe);
    return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

struct Build {
    const char* name;
    const char* binary;
    bool release;
};

void PrintTo(const Build& build, std::ostream* out) {
    *out << build.binary;
}

const Build RELEASE = {"frozen_copy", SORVANEL_RELEASE_BINARY, true};

class Install : public ::testing::TestWithParam<Build> {};

INSTANTIATE_TEST_SUITE_P(
    Builds, Install,
    ::testing::Values(Build{"program", SORVANEL_BINARY, SORVANEL_RELEASE_BUILD}, RELEASE),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(Install, FirstStartRegistersBothEntriesOnlyInARelease) {
    TempDir home;
    int port = free_port();
    Program program(home, {"--port", std::to_string(port)}, ENV, GetParam().binary);
    ASSERT_TRUE(program.wait_listening(port));
    ASSERT_TRUE(eventually([&] { return started(home); }));
    if (!GetParam().release) {
        EXPECT_FALSE(fs::exists(autostart_entry(home))) << "a development run registers nothing";
        EXPECT_FALSE(fs::exists(menu_entry(home)));
        return;
    }
    const std::string exec = "Exec=\"" + std::string(GetParam().binary) + "\"";
    EXPECT_NE(read_file(autostart_entry(home)).find("\n" + exec + " --hidden\n"),
              std::string::npos);
    EXPECT_NE(read_file(menu_entry(home)).find("\n" + exec + "\n"), std::string::npos);
    EXPECT_EQ(validated(autostart_entry(home)), "");
    EXPECT_EQ(validated(menu_entry(home)), "");
}

TEST(InstallRelease, NoAutostartRegistersNothing) {
    TempDir home;
    int port = free_port();
    Program program(home, {"--port", std::to_string(port), "--no-autostart"}, ENV, RELEASE.binary);
    ASSERT_TRUE(program.wait_listening(port));
    ASSERT_TRUE(eventually([&] { return started(home); }));
    EXPECT_FALSE(fs::exists(autostart_entry(home)));
    EXPECT_FALSE(fs::exists(menu_entry(home)));
}

TEST_P(Install, UninstallStopsTheRunningCopyAndRemovesOnlyWhatTheProgramMade) {
    TempDir home;
    write_file(home / "notes.txt", "mine");
    write_file(home / "config/autostart/other.desktop", "[Desktop Entry]\n");
    write_file(home / ".local/share/applications/other.desktop", "[Desktop Entry]\n");
    write_file(home / "config/Autre/config.json", "{}");
    const auto before = contents(home);
    if (!GetParam().release) {
        // What a release copy registered earlier: the removal takes it away in any build.
        write_file(autostart_entry(home), "[Desktop Entry]\n");
        write_file(menu_entry(home), "[Desktop Entry]\n");
    }
    int port = free_port();
    Program running(home, {"--port", std::to_string(port), "--hidden"}, ENV, GetParam().binary);
    ASSERT_TRUE(running.wait_listening(port));
    ASSERT_TRUE(eventually([&] { return started(home); }));
    ASSERT_TRUE(fs::exists(autostart_entry(home)));
    ASSERT_TRUE(fs::exists(menu_entry(home)));

    Program uninstall(home, {"--uninstall", "--port", std::to_string(port)}, ENV,
                      GetParam().binary);
    EXPECT_EQ(uninstall.wait(), 0);
    EXPECT_EQ(running.wait(), 0) << "the running copy was asked to quit";
    EXPECT_EQ(contents(home), before);
}

} // namespace
} // namespace sorvanel::testing
