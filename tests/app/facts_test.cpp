#include "app/facts.h"

#include <gtest/gtest.h>

namespace sorvanel::app {
namespace {

Surroundings on(System system, std::string exe, std::map<std::string, std::string> env,
                bool frozen = true) {
    Surroundings where;
    where.system = system;
    where.exe = exe;
    where.env = std::move(env);
    where.host = "atelier.local";
    where.frozen = frozen;
    return where;
}

TEST(Facts, DataFolderAndSystemTextsPerSystem) {
    struct Case {
        Surroundings where;
        std::string data, hotkey, line_end;
        bool is_mac, is_win;
    };
    const Case cases[] = {
        {on(System::Linux, "/opt/s/sorvanel", {{"HOME", "/home/ana"}}),
         "/home/ana/.config/Sorvanel", "Ctrl+Alt+X", "\n", false, false},
        {on(System::Linux, "/opt/s/sorvanel", {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}}),
         "/cfg/Sorvanel", "Ctrl+Alt+X", "\n", false, false},
        {on(System::Mac, "/Applications/S/sorvanel", {{"HOME", "/Users/ana"}}),
         "/Users/ana/Library/Application Support/Sorvanel", "Ctrl+Option+X", "\n", true, false},
        {on(System::Windows, "C:/S/sorvanel.exe", {{"APPDATA", "C:/Roaming"}, {"HOME", "C:/U"}}),
         "C:/Roaming/Sorvanel", "Ctrl+Alt+X", "\r\n", false, true},
        {on(System::Windows, "C:/S/sorvanel.exe", {{"HOME", "C:/U"}}), "C:/U/Sorvanel",
         "Ctrl+Alt+X", "\r\n", false, true},
    };
    for (const auto& c : cases) {
        Facts facts = Facts::derive(c.where);
        EXPECT_EQ(facts.DATA.string(), c.data);
        EXPECT_EQ(facts.LOG_PATH, facts.DATA / "sorvanel.log");
        EXPECT_EQ(facts.PREFS_PATH, facts.DATA / "prefs.json");
        EXPECT_EQ(facts.HOTKEY, c.hotkey);
        EXPECT_EQ(facts.LINE_END, c.line_end);
        EXPECT_EQ(facts.IS_MAC, c.is_mac);
        EXPECT_EQ(facts.IS_WIN, c.is_win);
        EXPECT_EQ(facts.APP, "Sorvanel");
        EXPECT_EQ(facts.VERSION, "2.3");
    }
}

TEST(Facts, PackagedOnlyWhenFrozenInsideWindowsApps) {
    const char* store = "C:\\Program Files\\WindowsApps\\Sorvanel_2.3\\Sorvanel.exe";
    EXPECT_TRUE(Facts::derive(on(System::Windows, store, {}, true)).PACKAGED);
    EXPECT_FALSE(Facts::derive(on(System::Windows, store, {}, false)).PACKAGED);
    EXPECT_FALSE(
        Facts::derive(on(System::Windows, "C:\\Sorvanel\\Sorvanel.exe", {}, true)).PACKAGED);
}

TEST(Facts, PhoneApplicationBesideTheExecutable) {
    Facts facts = Facts::derive(on(System::Linux, "/nowhere/bin/sorvanel", {{"HOME", "/h"}}));
    EXPECT_EQ(facts.WEB, std::filesystem::path("/nowhere/bin/web"));
}

} // namespace
} // namespace sorvanel::app
