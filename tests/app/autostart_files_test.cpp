// The launch agent and the desktop entries read back by real readers (Python's plistlib, GLib's
// launcher) and checked by desktop-file-validate, whatever characters the executable's path has.

#include "app/autostart_files.h"
#include "common/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace sorvanel::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Folder names that need every kind of escape a desktop entry or a property list knows.
const std::vector<std::string> ODD_FOLDERS = {
    "Sorvanel",      "Mes Programmes", "\"Léo\" & 'Zoé'", "<b>a&amp;<\\b>", "日本語 ✓ 😀",
    "$HOME `id` ;|", "back\\slash",    "tab\there",       "line\nbreak",    "100%u",
};

struct Ran {
    int status;
    std::string out;
};

// Runs a shell command whose arguments are plain temporary paths.
Ran run(const std::string& command) {
    Ran ran{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        ran.out.append(buffer, n);
    int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A stand-in for the program that writes the arguments it was started with, one a line.
std::string fake_program(const TempDir& dir, const std::string& folder) {
    auto path = dir / folder / "sorvanel";
    write_file(path,
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/../started\"\n");
    chmod(path.c_str(), 0755);
    return path.string();
}

std::string started(const TempDir& dir) {
    auto file = dir / "started";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string text = read_file(file);
    std::filesystem::remove(file);
    return text;
}

TEST(LaunchAgent, ReadsBackAsTheThreeKeysWhateverThePath) {
    const char* reader =
        "/usr/bin/python3 -c \"import plistlib, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "assert list(d) == ['Label', 'ProgramArguments', 'RunAtLoad'], d\n"
        "assert d['Label'] == 'app.sorvanel' and d['RunAtLoad'] is True, d\n"
        "assert len(d['ProgramArguments']) == 2 and d['ProgramArguments'][1] == '--hidden', d\n"
        "sys.stdout.buffer.write(d['ProgramArguments'][0].encode())\" ";
    TempDir dir;
    for (const auto& folder : ODD_FOLDERS) {
        const std::string exe = "/Applications/" + folder + "/Sorvanel.app/Contents/MacOS/Sorvanel";
        write_file(dir / "agent.plist", launch_agent_plist(exe));
        Ran ran = run(reader + (dir / "agent.plist").string());
        EXPECT_EQ(ran.status, 0) << ran.out;
        EXPECT_EQ(ran.out, exe);
    }
}

TEST(DesktopEntries, ValidAndStartTheExecutableWithItsArguments) {
    for (const auto& folder : ODD_FOLDERS) {
        TempDir dir;
        const std::string exe = fake_program(dir, folder);
        write_file(dir / "autostart.desktop", autostart_entry(exe));
        write_file(dir / "menu.desktop", menu_entry(exe, (dir / folder / "icon.png").string()));
        for (const char* entry : {"autostart.desktop", "menu.desktop"}) {
            Ran valid = run("desktop-file-validate " + (dir / entry).string());
            EXPECT_EQ(valid.status, 0) << folder << ": " << valid.out;
            EXPECT_EQ(valid.out.find("error"), std::string::npos) << folder << ": " << valid.out;
        }
        // GLib looks the program up before it undoes the doubled "%", so it cannot start this
        // one; readers that follow the entry format can.
        if (folder.find('%') != std::string::npos)
            continue;
        Ran launched = run("gio launch " + (dir / "autostart.desktop").string());
        EXPECT_EQ(launched.status, 0) << folder << ": " << launched.out;
        EXPECT_EQ(started(dir), exe + "\n--hidden\n") << folder;
        launched = run("gio launch " + (dir / "menu.desktop").string());
        EXPECT_EQ(launched.status, 0) << folder << ": " << launched.out;
        EXPECT_EQ(started(dir), exe + "\n") << folder;
    }
}

TEST(DesktopEntries, IconAndEscapesAsWritten) {
    EXPECT_EQ(menu_entry("/opt/a b/100%/x\\y", "/opt/a b/web/icon-192.png"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Sorvanel\n"
              "Comment=Le téléphone devient la souris et le clavier de l'ordinateur\n"
              "Exec=\"/opt/a b/100%%/x\\\\\\\\y\"\n"
              "Terminal=false\n"
              "Icon=/opt/a b/web/icon-192.png\n"
              "Categories=Utility;\n"
              "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
              "org_kde_plasma_window_management\n");
}

TEST(AutostartFiles, PathsNoFileCanCarryAreRefused) {
    for (const std::string exe :
         {"/opt/a\x01/s", "/opt/\xff\xfe/s", "/opt/\xc3/s", "/opt/\xed\xa0\x80"}) {
        for (auto make : {autostart_entry, launch_agent_plist}) {
            try {
                make(exe);
                ADD_FAILURE() << "accepted " << exe;
            } catch (const Error& error) {
                EXPECT_EQ(error.kind(), ErrorKind::Value);
            }
        }
    }
}

} // namespace
} // namespace sorvanel::app
