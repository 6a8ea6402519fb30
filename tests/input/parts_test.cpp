// The pieces behind the backends: key tables, text decoding, program names and the factory.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/app_names.h"
#include "input/factory.h"
#include "input/key_names.h"
#include "common/encoding.h"
#include "input/x11/keyboard.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace sorvanel::input {
namespace {

using ::testing::ElementsAre;

// Every name in KEY_NAMES must resolve, so a name added without a table entry fails here.
TEST(KeyTable, EveryNamedKeyHasAKeysym) {
    for (std::string_view name : KEY_NAMES)
        EXPECT_TRUE(x11::keysym_of_key_name(name)) << name;
}

TEST(KeyTable, NamesMapToTheirKeys) {
    struct Case {
        const char* name;
        KeySym keysym;
    };
    for (auto [name, keysym] :
         {Case{"win", XK_Super_L}, Case{"enter", XK_Return},
          Case{"volume_up", XF86XK_AudioRaiseVolume}, Case{"stop", XF86XK_AudioStop},
          Case{"playpause", XF86XK_AudioPlay}, Case{"a", XK_a}, Case{"z", XK_z}, Case{"0", XK_0},
          Case{"9", XK_9}, Case{"pageup", XK_Page_Up}})
        EXPECT_EQ(x11::keysym_of_key_name(name), keysym) << name;
}

// Lookup is exact and case-sensitive: upper case, trailing space, empty text, non-ASCII, doubled
// letters and names absent from the table all give no keysym.
TEST(KeyTable, RefusesOtherNames) {
    for (const char* name : {"f12", "A", "ctrl ", "", "é", "aa", "-", "insert"})
        EXPECT_FALSE(x11::keysym_of_key_name(name)) << name;
}

// Only ASCII letters are lowered: "Ctrl-ÉTÉ" becomes "ctrl-ÉtÉ".
TEST(KeyNames, LowerCaseOnlyFoldsAscii) {
    EXPECT_EQ(ascii_lower("Ctrl-ÉTÉ"), "ctrl-ÉtÉ");
    EXPECT_EQ(unknown_key_message("f12"), "touche inconnue: f12");
}

// Code points up to 0xFF map to themselves (é to 0xE9); higher ones get 0x01000000 added, so
// U+20AC gives 0x010020AC.
TEST(TextDecoding, KeysymsOfCodePoints) {
    EXPECT_EQ(x11::keysym_of_code_point(U'a'), static_cast<KeySym>('a'));
    EXPECT_EQ(x11::keysym_of_code_point(U'é'), 0xE9u);
    EXPECT_EQ(x11::keysym_of_code_point(U'€'), 0x010020ACu);
    EXPECT_EQ(x11::keysym_of_code_point(U'\U0001F600'), 0x0101F600u);
}

// The stem drops directories split by either slash and the last extension, so python3.11 gives
// python3; an unknown stem such as python3 comes back unchanged, and an empty path gives empty
// results.
TEST(ProgramNames, KnownExecutablesHaveTheirDisplayName) {
    struct Case {
        const char* path;
        const char* stem;
        const char* app;
    };
    for (auto [path, stem, app] : {
             Case{"/opt/google/chrome/chrome", "chrome", "Chrome"},
             Case{"C:\\Program Files\\Notepad++\\Notepad++.exe", "Notepad++", "Notepad++"},
             Case{"ApplicationFrameHost.exe", "ApplicationFrameHost", "Appli"},
             Case{"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox"},
             Case{"/usr/share/code/code", "code", "VS Code"},
             Case{"/usr/bin/python3.11", "python3", "python3"},
             Case{"", "", ""},
         }) {
        EXPECT_EQ(executable_stem(path), stem) << path;
        EXPECT_EQ(app_name(stem), app) << path;
    }
}

// Sets or clears an environment variable for one test, restoring it afterwards.
class ScopedEnv {
public:
    // The old value is copied before the change, and a null value unsets the variable. name_ is
    // only a pointer, so the name must outlive the object, as these literals do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// With neither display variable set, a backend is still made; it logs the reason once, refuses
// injection with that reason, lists no windows and declines to watch.
TEST(Factory, WithoutADisplayTheProgramStillRunsAndSaysWhy) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    std::vector<std::string> lines;
    auto backend = make_backend([&](const std::string& line) { lines.push_back(line); });
    EXPECT_THAT(lines, ElementsAre("entrees indisponibles : OSError: pas d'affichage X (DISPLAY "
                                   "n'est pas defini)"));
    // try and catch instead of EXPECT_THROW so the exact message can be compared.
    try {
        backend->do_action("click", Json::object());
        FAIL() << "injection was accepted";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "entrees indisponibles : pas d'affichage X (DISPLAY n'est pas defini)");
    }
    EXPECT_EQ(backend->list_windows(), Json::array());
    EXPECT_FALSE(backend->watch([] {}, [] {}, [](const std::string&) {}));
    // The shared checks still answer as the contract says.
    EXPECT_THROW(backend->do_action("jump", Json::object()), Error);
}

// With a Wayland session its warning comes first, then the X display is named by its DISPLAY
// value.
TEST(Factory, AnUnreachableDisplayIsNamed) {
    ScopedEnv display("DISPLAY", ":9999");
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    std::vector<std::string> lines;
    make_backend([&](const std::string& line) { lines.push_back(line); });
    EXPECT_THAT(lines,
                ElementsAre("session Wayland : les entrees n'atteignent que les applications X",
                            "entrees indisponibles : OSError: affichage X inaccessible : :9999"));
}

} // namespace
} // namespace sorvanel::input
