// Installation, autostart and removal on the recording system, with each system's rules.

#include "app/install.h"
#include "app/windows_text.h"
#include "recording_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string APPDATA = "C:\\Users\\ana\\AppData\\Roaming";
const std::string LOCALAPPDATA = "C:\\Users\\ana\\AppData\\Local";
const std::string INSTALL_DIR = LOCALAPPDATA + "\\Programs\\Sorvanel";
const std::string INSTALLED = INSTALL_DIR + "\\Sorvanel.exe";
const std::string DOWNLOADED = "C:\\Users\\ana\\Downloads\\Sorvanel.exe";
const std::string RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sorvanel";
const std::string START_MENU = APPDATA + "\\Microsoft\\Windows\\Start Menu\\Programs";
const std::string SHORTCUT_COMMAND =
    "powershell -NoProfile -NonInteractive -Command \"$s=(New-Object -ComObject "
    "WScript.Shell).CreateShortcut($env:VLNK);$s.TargetPath=$env:VEXE;$s.WorkingDirectory=("
    "Split-Path $env:VEXE);$s.Description='Sorvanel';$s.Save()\"";

struct Place {
    System system = System::Windows;
    std::string exe = INSTALLED;
    bool frozen = true;
    Environment env = {{"APPDATA", APPDATA}, {"LOCALAPPDATA", LOCALAPPDATA}};
};

Facts facts_of(const Place& place) {
    Surroundings where;
    where.system = place.system;
    where.exe = place.exe;
    where.env = {place.env.begin(), place.env.end()};
    where.frozen = place.frozen;
    return Facts::derive(where);
}

// An installer on the recording system, and what it logged.
struct Desk {
    explicit Desk(const Place& place = {}, std::map<std::string, std::string> registry = {}) {
        system.registry_values = std::move(registry);
        installer = std::make_unique<Installer>(
            facts_of(place), place.env, system.ops(),
            [this](const std::string& line) { logged.push_back(line); });
    }
    RecordingSystem system;
    std::vector<std::string> logged;
    std::unique_ptr<Installer> installer;
};

std::string data_of(const Place& place) {
    return facts_of(place).DATA.string();
}

TEST(WindowsText, SamePathIgnoresCaseAndSeparators) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {INSTALLED, "c:\\users\\ana\\appdata\\local\\programs\\sorvanel\\SORVANEL.EXE", true},
        {INSTALLED, "C:/Users/ana/AppData/Local/Programs/Sorvanel/Sorvanel.exe", true},
        {"C:\\Users\\ÉLODIE\\S.exe", "c:/users/élodie/s.exe", true},
        {INSTALLED, DOWNLOADED, false},
        {"C:\\S\\Sorvanel.exe", "C:\\S\\Sorvanel.exe.old", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_same_path(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(WindowsText, PathParts) {
    EXPECT_TRUE(windows_absolute("C:\\Apps"));
    EXPECT_TRUE(windows_absolute("d:/Apps"));
    EXPECT_TRUE(windows_absolute("\\\\server\\share"));
    EXPECT_FALSE(windows_absolute("Apps\\Sorvanel"));
    EXPECT_FALSE(windows_absolute("C:Apps"));
    EXPECT_FALSE(windows_absolute("\\Apps"));
    EXPECT_FALSE(windows_absolute(""));
    EXPECT_EQ(windows_folder(INSTALLED), INSTALL_DIR);
    EXPECT_EQ(windows_folder("C:\\Sorvanel.exe"), "C:\\");
    EXPECT_EQ(windows_join("C:\\", "x"), "C:\\x");
    EXPECT_EQ(windows_join("", "x\\y"), "x\\y");
}

TEST(WindowsText, ArgumentsQuotedAsTheRuntimeReadsThemBack) {
    struct Case {
        std::string argument, quoted;
    };
    const Case cases[] = {
        {"--hidden", "--hidden"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\plain\\path", "C:\\plain\\path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_quote(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(windows_command_line("C:\\A B\\S.exe", {"--port", "9000", "x y"}),
              "\"C:\\A B\\S.exe\" --port 9000 \"x y\"");
}

TEST(InstallDir, RegistryValueOnlyWhenAbsolute) {
    struct Case {
        std::optional<std::string> install_dir;
        bool local_app_data;
        std::string expected;
    };
    Place without_local;
    without_local.env.erase("LOCALAPPDATA");
    const std::string from_data = data_of(without_local) + "\\Programs\\Sorvanel";
    const Case cases[] = {
        {"D:\\Apps\\Sorvanel", true, "D:\\Apps\\Sorvanel"},
        {"D:/Apps", true, "D:/Apps"},
        {std::nullopt, true, INSTALL_DIR},
        {"", true, INSTALL_DIR},
        {"Apps\\Sorvanel", true, INSTALL_DIR},
        {"\\Apps", true, INSTALL_DIR},
        {std::nullopt, false, from_data},
        {"relative", false, from_data},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> registry;
        if (c.install_dir)
            registry["Software\\Sorvanel\\InstallDir"] = *c.install_dir;
        Desk desk(c.local_app_data ? Place{} : without_local, registry);
        EXPECT_EQ(desk.installer->install_dir(), c.expected) << c.install_dir.value_or("(none)");
        EXPECT_EQ(desk.installer->installed(), windows_join(c.expected, "Sorvanel.exe"));
        EXPECT_THAT(desk.system.calls, IsEmpty()) << "the program never writes InstallDir";
    }
}

TEST(EnsureInstalled, StaysWhereItIs) {
    struct Case {
        std::string why;
        Place place;
    };
    const Case cases[] = {
        {"development run", {.exe = DOWNLOADED, .frozen = false}},
        {"macOS", {.system = System::Mac, .exe = "/Users/ana/Downloads/Sorvanel"}},
        {"Linux", {.system = System::Linux, .exe = "/home/ana/Sorvanel/sorvanel"}},
        {"store package",
         {.exe = "C:\\Program Files\\WindowsApps\\Sorvanel_2.3_x64\\Sorvanel.exe"}},
        {"installed, other case",
         {.exe = "c:\\USERS\\ana\\appdata\\LOCAL\\programs\\sorvanel\\"
                 "sorvanel.EXE"}},
        {"installed, other separators",
         {.exe = "C:/Users/ana/AppData/Local/Programs/Sorvanel/Sorvanel.exe"}},
    };
    for (const auto& c : cases) {
        Desk desk(c.place);
        EXPECT_FALSE(desk.installer->ensure_installed(8765, {})) << c.why;
        EXPECT_THAT(desk.system.calls, IsEmpty()) << c.why;
        EXPECT_THAT(desk.logged, IsEmpty()) << c.why;
    }
}

TEST(EnsureInstalled, CopiesThenStartsTheInstalledCopyWithTheSameArguments) {
    for (bool running : {false, true}) {
        Desk desk({.exe = DOWNLOADED});
        desk.system.copy_running = running;
        desk.system.files[DOWNLOADED] = "program";
        EXPECT_TRUE(desk.installer->ensure_installed(9000, {"--port", "9000", "--hidden", "a b"}));
        std::vector<std::string> expected = {"quit 9000"};
        if (running) // only a copy that answered needs time to let go of its executable
            expected.push_back("pause 1.500000");
        expected.insert(expected.end(),
                        {"mkdir " + INSTALL_DIR, "copy " + DOWNLOADED + " > " + INSTALLED,
                         "start \"" + INSTALLED + "\" --port 9000 --hidden \"a b\""});
        EXPECT_EQ(desk.system.calls, expected);
        EXPECT_EQ(desk.system.files[INSTALLED], "program");
        EXPECT_THAT(desk.logged, ElementsAre("installe dans " + INSTALLED));
    }
}

TEST(EnsureInstalled, LockedExecutableRunsInPlace) {
    Desk desk({.exe = DOWNLOADED});
    desk.system.copy_running = true;
    desk.system.locked.insert(INSTALLED);
    EXPECT_FALSE(desk.installer->ensure_installed(8765, {}));
    EXPECT_EQ(desk.system.calls.back(), "copy " + DOWNLOADED + " > " + INSTALLED);
    ASSERT_EQ(desk.logged.size(), 1u);
    EXPECT_THAT(desk.logged[0],
                ::testing::StartsWith("installation impossible, lancement sur place : OSError: "));
    EXPECT_THAT(desk.logged[0], ::testing::HasSubstr(INSTALLED));
}

std::vector<std::string> windows_registration(const std::string& exe) {
    return {"reg " + RUN + "\\Sorvanel = \"" + exe + "\" --hidden",
            "remove " + START_MENU + "\\Startup\\Sorvanel.lnk",
            "run " + SHORTCUT_COMMAND + " [VEXE=" + exe + "] [VLNK=" + START_MENU +
                "\\Sorvanel.lnk] within 20",
            "reg " + UNINSTALL + "\\DisplayName = Sorvanel",
            "reg " + UNINSTALL + "\\DisplayVersion = 2.3",
            "reg " + UNINSTALL + "\\Publisher = Sorvanel",
            "reg " + UNINSTALL + "\\DisplayIcon = " + exe,
            "reg " + UNINSTALL + "\\InstallLocation = " + windows_folder(exe),
            "reg " + UNINSTALL + "\\UninstallString = \"" + exe + "\" --uninstall",
            "reg " + UNINSTALL + "\\NoModify = dword 1",
            "reg " + UNINSTALL + "\\NoRepair = dword 1"};
}

TEST(Autostart, WindowsRunValueShortcutAndUninstallEntryPointToTheRunningExecutable) {
    const std::string odd = "C:\\Users\\Zoé & \"Léo\"\\<Apps>\\Sorvanel.exe";
    for (const std::string& exe : {INSTALLED, odd}) {
        Desk desk({.exe = exe});
        desk.installer->set_autostart(true);
        EXPECT_EQ(desk.system.calls, windows_registration(exe));
        EXPECT_THAT(desk.logged, IsEmpty());
    }
}

TEST(Autostart, WindowsShortcutTimeoutLeavesTheRunValueAndNoUninstallEntry) {
    Desk desk;
    desk.system.shortcut_hangs = true;
    desk.installer->set_autostart(true);
    auto expected = windows_registration(INSTALLED);
    expected.resize(3);
    EXPECT_EQ(desk.system.calls, expected);
    EXPECT_EQ(desk.system.registry_values.count(RUN + "\\Sorvanel"), 1u);
    EXPECT_EQ(desk.system.registry_keys.count(UNINSTALL), 0u);
    EXPECT_THAT(desk.logged, ElementsAre("demarrage auto impossible : TimeoutError: powershell "
                                         "n'a pas fini en 20 s"));
}

TEST(Autostart, SwitchingOffWhenEverythingIsGoneLogsNothing) {
    struct Case {
        Place place;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{},
         {"reg delete " + RUN + "\\Sorvanel", "remove " + START_MENU + "\\Startup\\Sorvanel.lnk",
          "remove " + START_MENU + "\\Sorvanel.lnk", "reg delete key " + UNINSTALL}},
        {{.system = System::Mac, .exe = "/Applications/S/sorvanel", .env = {{"HOME", "/Users/a"}}},
         {"remove /Users/a/Library/LaunchAgents/app.sorvanel.plist"}},
        {{.system = System::Linux, .exe = "/usr/bin/sorvanel", .env = {{"HOME", "/home/a"}}},
         {"remove /home/a/.config/autostart/sorvanel.desktop",
          "remove /home/a/.local/share/applications/sorvanel.desktop"}},
    };
    for (const auto& c : cases) {
        Desk desk(c.place);
        desk.installer->set_autostart(false);
        EXPECT_EQ(desk.system.calls, c.calls);
        EXPECT_THAT(desk.logged, IsEmpty());
    }
}

TEST(Autostart, LinuxEntriesFollowTheXdgFolders) {
    Desk desk({.system = System::Linux,
               .exe = "/opt/Sorvanel/sorvanel",
               .env = {{"HOME", "/home/a"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/d"}}});
    desk.installer->set_autostart(true);
    EXPECT_THAT(desk.system.calls,
                ElementsAre("mkdir /cfg/autostart", "write /cfg/autostart/sorvanel.desktop",
                            "mkdir /d/applications", "write /d/applications/sorvanel.desktop"));
    EXPECT_THAT(desk.system.files["/cfg/autostart/sorvanel.desktop"],
                ::testing::HasSubstr("\nExec=\"/opt/Sorvanel/sorvanel\" --hidden\n"));
    EXPECT_THAT(desk.system.files["/d/applications/sorvanel.desktop"],
                ::testing::HasSubstr("\nIcon=/opt/Sorvanel/web/icon-192.png\n"));
    EXPECT_THAT(desk.logged, IsEmpty());
}

TEST(Autostart, MacLaunchAgentWrittenWholeThenDeleted) {
    Desk desk({.system = System::Mac,
               .exe = "/Applications/Sorvanel.app/Contents/MacOS/Sorvanel",
               .env = {{"HOME", "/Users/a"}}});
    const std::string agent = "/Users/a/Library/LaunchAgents/app.sorvanel.plist";
    desk.installer->set_autostart(true);
    desk.installer->set_autostart(true);
    EXPECT_THAT(desk.system.calls,
                ElementsAre("mkdir /Users/a/Library/LaunchAgents", "write " + agent,
                            "mkdir /Users/a/Library/LaunchAgents", "write " + agent));
    EXPECT_THAT(desk.system.files[agent],
                ::testing::HasSubstr("<string>/Applications/Sorvanel.app/Contents/MacOS/Sorvanel"
                                     "</string>\n\t\t<string>--hidden</string>"));
    desk.installer->set_autostart(false);
    EXPECT_EQ(desk.system.files.count(agent), 0u);
}

TEST(Autostart, PathNoEntryCanHoldIsLoggedOnce) {
    Desk desk({.system = System::Linux,
               .exe = "/opt/bad\x01name/sorvanel",
               .env = {{"HOME", "/home/a"}}});
    desk.installer->set_autostart(true);
    EXPECT_THAT(desk.system.calls, IsEmpty()) << "no folder made for a file that cannot be";
    ASSERT_EQ(desk.logged.size(), 1u);
    EXPECT_THAT(desk.logged[0], ::testing::StartsWith("demarrage auto impossible : ValueError: "));
}

TEST(Packaged, NothingRegisteredAndRemovalDeletesOnlyTheDataFolder) {
    Place store{.exe = "C:\\Program Files\\WindowsApps\\Sorvanel_2.3_x64\\Sorvanel.exe"};
    Desk desk(store);
    EXPECT_FALSE(desk.installer->ensure_installed(8765, {}));
    desk.installer->set_autostart(true);
    EXPECT_THAT(desk.system.calls, IsEmpty());
    desk.installer->uninstall_all();
    EXPECT_THAT(desk.system.calls, ElementsAre("remove tree " + data_of(store)));
    EXPECT_THAT(desk.logged, IsEmpty());
}

TEST(Uninstall, InstalledCopySchedulesItsOwnDeletion) {
    Desk desk;
    desk.installer->set_autostart(true);
    desk.system.registry_keys.insert("Software\\Sorvanel");
    desk.system.calls.clear();
    desk.installer->uninstall_all();
    EXPECT_THAT(desk.system.calls,
                ElementsAre("reg delete " + RUN + "\\Sorvanel",
                            "remove " + START_MENU + "\\Startup\\Sorvanel.lnk",
                            "remove " + START_MENU + "\\Sorvanel.lnk",
                            "reg delete key " + UNINSTALL, "remove tree " + data_of({}),
                            "reg delete key Software\\Sorvanel",
                            "start cmd /c ping -n 3 127.0.0.1 >nul & del /f /q \"%VEXE%\" & rmdir "
                            "\"%VDIR%\" [VDIR=" +
                                INSTALL_DIR + "] [VEXE=" + INSTALLED + "]"));
    EXPECT_THAT(desk.system.registry_values, IsEmpty());
    EXPECT_THAT(desk.system.registry_keys, ElementsAre(RUN)) << "only the Run value goes";
    EXPECT_THAT(desk.logged, IsEmpty());
}

TEST(Uninstall, CopyElsewhereOrDevelopmentRunLeavesTheInstalledExecutable) {
    for (const Place& place : {Place{.exe = DOWNLOADED}, Place{.frozen = false}}) {
        Desk desk(place);
        desk.system.files[INSTALLED] = "program";
        desk.installer->uninstall_all();
        EXPECT_THAT(desk.system.calls.back(), "reg delete key Software\\Sorvanel");
        EXPECT_EQ(desk.system.files.count(INSTALLED), 1u);
        EXPECT_THAT(desk.logged, IsEmpty());
    }
}

TEST(Uninstall, LinuxRemovesBothEntriesAndTheDataFolder) {
    Place place{.system = System::Linux, .exe = "/usr/bin/sorvanel", .env = {{"HOME", "/home/a"}}};
    Desk desk(place);
    desk.installer->set_autostart(true);
    desk.system.files["/home/a/.config/Sorvanel/prefs.json"] = "{}";
    desk.system.files["/home/a/.config/other.conf"] = "kept";
    desk.installer->uninstall_all();
    EXPECT_THAT(desk.system.files, ElementsAre(std::pair<const std::string, std::string>(
                                       "/home/a/.config/other.conf", "kept")));
    EXPECT_EQ(desk.system.calls.back(), "remove tree /home/a/.config/Sorvanel");
}

} // namespace
} // namespace sorvanel::app
