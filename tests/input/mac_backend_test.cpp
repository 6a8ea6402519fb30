// The macOS backend's injection on a recording table of system calls: the events it posts, in
// order, with their types, positions, buttons, click states, flags, text and mark.

#include "input/mac/mac_backend.h"
#include "input/mac/system_ops.h"
#include "input/mac/tables.h"
#include "input/recording_mac_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::input::mac {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MacInjection : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ops->unreleased(), 0u); }

    std::shared_ptr<RecordingMacOps> ops = std::make_shared<RecordingMacOps>();
    MacBackend backend{ops};
};

struct SequenceCase {
    const char* what;
    std::function<void(MacBackend&)> act;
    std::vector<std::string> posted;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
    *out << c.what;
}

class MacSequences : public MacInjection, public ::testing::WithParamInterface<SequenceCase> {};

// The pointer starts at (100, 200).
TEST_P(MacSequences, PostsTheseEvents) {
    GetParam().act(backend);
    EXPECT_EQ(ops->take_posted(), GetParam().posted);
}

std::string name_of(const ::testing::TestParamInfo<SequenceCase>& info) {
    return info.param.what;
}

using Keys = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Pointer, MacSequences,
    ::testing::Values(
        SequenceCase{"Move",
                     [](MacBackend& b) { b.mouse_move(3.5, -2); },
                     {"mouse 5 at 103.5,198 button 0"}},
        SequenceCase{"MoveStopsAtTheOrigin",
                     [](MacBackend& b) { b.mouse_move(-150, -250.5); },
                     {"mouse 5 at 0,0 button 0"}},
        SequenceCase{"MoveUnboundedRightAndDown",
                     [](MacBackend& b) { b.mouse_move(5000, 9000); },
                     {"mouse 5 at 5100,9200 button 0"}},
        SequenceCase{"ZeroMoveStaysPut",
                     [](MacBackend& b) { b.mouse_move(0, 0); },
                     {"mouse 5 at 100,200 button 0"}},
        SequenceCase{
            "Click",
            [](MacBackend& b) { b.mouse_click(); },
            {"mouse 1 at 100,200 button 0 click 1", "mouse 2 at 100,200 button 0 click 1"}},
        SequenceCase{"DoubleClickRight",
                     [](MacBackend& b) { b.mouse_click("right", 2); },
                     {"mouse 3 at 100,200 button 1 click 1", "mouse 4 at 100,200 button 1 click 1",
                      "mouse 3 at 100,200 button 1 click 2",
                      "mouse 4 at 100,200 button 1 click 2"}},
        SequenceCase{
            "ClickCountSevenClicksThrice",
            [](MacBackend& b) {
                b.do_action("click", {{"button", "middle"}, {"count", 7}});
            },
            {"mouse 25 at 100,200 button 2 click 1", "mouse 26 at 100,200 button 2 click 1",
             "mouse 25 at 100,200 button 2 click 2", "mouse 26 at 100,200 button 2 click 2",
             "mouse 25 at 100,200 button 2 click 3", "mouse 26 at 100,200 button 2 click 3"}},
        SequenceCase{
            "ClickCountZeroClicksOnce",
            [](MacBackend& b) {
                b.do_action("click", {{"count", 0}});
            },
            {"mouse 1 at 100,200 button 0 click 1", "mouse 2 at 100,200 button 0 click 1"}},
        SequenceCase{"DragWhileLeftHeld",
                     [](MacBackend& b) {
                         b.mouse_button("left", true);
                         b.mouse_move(10, 0);
                         b.mouse_move(0.5, 4);
                         b.mouse_button("left", false);
                         b.mouse_move(1, 1);
                     },
                     {"mouse 1 at 100,200 button 0", "mouse 6 at 110,200 button 0",
                      "mouse 6 at 110.5,204 button 0", "mouse 2 at 110.5,204 button 0",
                      "mouse 5 at 111.5,205 button 0"}},
        SequenceCase{"DragRight",
                     [](MacBackend& b) {
                         b.mouse_button("right", true);
                         b.mouse_move(-1, 0);
                     },
                     {"mouse 3 at 100,200 button 1", "mouse 7 at 99,200 button 1"}},
        SequenceCase{"DragMiddle",
                     [](MacBackend& b) {
                         b.mouse_button("middle", true);
                         b.mouse_move(0, 1);
                     },
                     {"mouse 25 at 100,200 button 2", "mouse 27 at 100,201 button 2"}},
        SequenceCase{"LeftWinsTheDragWhenSeveralAreHeld",
                     [](MacBackend& b) {
                         b.mouse_button("middle", true);
                         b.mouse_button("left", true);
                         b.mouse_move(2, 2);
                     },
                     {"mouse 25 at 100,200 button 2", "mouse 1 at 100,200 button 0",
                      "mouse 6 at 102,202 button 0"}},
        SequenceCase{"ReleaseAllEndsTheDrag",
                     [](MacBackend& b) {
                         b.mouse_button("left", true);
                         b.mouse_button("right", true);
                         b.release_all();
                         b.mouse_move(1, 0);
                     },
                     {"mouse 1 at 100,200 button 0", "mouse 3 at 100,200 button 1",
                      "mouse 2 at 100,200 button 0", "mouse 4 at 100,200 button 1",
                      "mouse 5 at 101,200 button 0"}},
        SequenceCase{"ClickLeavesTheDragAlone",
                     [](MacBackend& b) {
                         b.mouse_button("left", true);
                         b.mouse_click("right");
                         b.mouse_move(1, 0);
                     },
                     {"mouse 1 at 100,200 button 0", "mouse 3 at 100,200 button 1 click 1",
                      "mouse 4 at 100,200 button 1 click 1", "mouse 6 at 101,200 button 0"}}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Wheel, MacSequences,
    ::testing::Values(
        SequenceCase{"OneNotch",
                     [](MacBackend& b) { b.mouse_scroll(120, 0); },
                     {"scroll units 0 count 2 wheels 50,0,0"}},
        SequenceCase{"BelowAPixelSendsNothing", [](MacBackend& b) { b.mouse_scroll(2, -2.3); }, {}},
        SequenceCase{"NothingAtAll", [](MacBackend& b) { b.mouse_scroll(); }, {}},
        SequenceCase{"SmallNegative",
                     [](MacBackend& b) { b.mouse_scroll(-3, 0); },
                     {"scroll units 0 count 2 wheels -1,0,0"}},
        SequenceCase{"WholePixelsOfEachAxis",
                     [](MacBackend& b) { b.mouse_scroll(130, 7); },
                     {"scroll units 0 count 2 wheels 54,2,0"}},
        SequenceCase{
            "WhatFallsShortOfAPixelWaitsForTheNext",
            [](MacBackend& b) {
                b.mouse_scroll(2, 0);
                b.mouse_scroll(2, -1);
                b.mouse_scroll(2, -2);
            },
            {"scroll units 0 count 2 wheels 1,0,0", "scroll units 0 count 2 wheels 1,-1,0"}},
        SequenceCase{
            "TurningBackFirstPaysOffTheRest",
            [](MacBackend& b) {
                b.mouse_scroll(140, 0);
                b.mouse_scroll(-3, 0);
                b.mouse_scroll(-3, 0);
            },
            {"scroll units 0 count 2 wheels 58,0,0", "scroll units 0 count 2 wheels -2,0,0"}},
        SequenceCase{"PartsOfTwoNotchesMakeAHundredPixels",
                     [](MacBackend& b) {
                         for (double part : {37.5, 50.25, 12.25, 60.0, 80.0})
                             b.mouse_scroll(part, 0);
                     },
                     {"scroll units 0 count 2 wheels 15,0,0",
                      "scroll units 0 count 2 wheels 21,0,0", "scroll units 0 count 2 wheels 5,0,0",
                      "scroll units 0 count 2 wheels 25,0,0",
                      "scroll units 0 count 2 wheels 34,0,0"}},
        SequenceCase{"HorizontalOnly",
                     [](MacBackend& b) { b.mouse_scroll(0, -250); },
                     {"scroll units 0 count 2 wheels 0,-104,0"}},
        SequenceCase{"HugeAmountsHeldToAHundredNotches",
                     [](MacBackend& b) { b.mouse_scroll(1e300, -1e300); },
                     {"scroll units 0 count 2 wheels 5000,-5000,0"}},
        SequenceCase{"ThroughTheAction",
                     [](MacBackend& b) {
                         b.do_action("scroll", {{"dy", -240}, {"dx", 24}});
                     },
                     {"scroll units 0 count 2 wheels -100,10,0"}}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Keys, MacSequences,
    ::testing::Values(
        SequenceCase{
            "UpperCaseLetter", [](MacBackend& b) { b.combo({"A"}); }, {"key 0 down", "key 0 up"}},
        SequenceCase{
            "Space", [](MacBackend& b) { b.combo({"space"}); }, {"key 49 down", "key 49 up"}},
        SequenceCase{"CtrlIsCommand",
                     [](MacBackend& b) {
                         b.combo({"ctrl", "c"});
                     },
                     {"key 8 down flags 0x100000", "key 8 up flags 0x100000"}},
        SequenceCase{"LoneModifierIsPressedAsAKey",
                     [](MacBackend& b) { b.combo({"shift"}); },
                     {"key 56 down flags 0x20000", "key 56 up flags 0x20000"}},
        SequenceCase{"ModifiersAloneLastIsTheKey",
                     [](MacBackend& b) {
                         b.combo({"ctrl", "Shift"});
                     },
                     {"key 56 down flags 0x120000", "key 56 up flags 0x120000"}},
        SequenceCase{"AltIsOptionWinIsCommand",
                     [](MacBackend& b) {
                         b.combo({"ALT", "win", "f5"});
                     },
                     {"key 96 down flags 0x180000", "key 96 up flags 0x180000"}},
        SequenceCase{"MainKeysOneAfterAnother",
                     [](MacBackend& b) {
                         b.combo({"shift", "t", "ctrl", "Tab"});
                     },
                     {"key 17 down flags 0x120000", "key 17 up flags 0x120000",
                      "key 48 down flags 0x120000", "key 48 up flags 0x120000"}},
        SequenceCase{"EmptyListSendsNothing", [](MacBackend& b) { b.combo({}); }, {}},
        SequenceCase{"SlideShowStartsAsKeynotePlays",
                     [](MacBackend& b) {
                         b.do_action("present", {{"do", "start"}});
                     },
                     {"key 35 down flags 0x180000", "key 35 up flags 0x180000"}},
        SequenceCase{"Punctuation",
                     [](MacBackend& b) {
                         for (const char* key : {"\\", ".", "=", "'", "]", "1", "0"})
                             b.combo({key});
                     },
                     {"key 42 down", "key 42 up", "key 47 down", "key 47 up", "key 24 down",
                      "key 24 up", "key 39 down", "key 39 up", "key 30 down", "key 30 up",
                      "key 18 down", "key 18 up", "key 29 down", "key 29 up"}},
        SequenceCase{"NamedKeys",
                     [](MacBackend& b) {
                         for (const char* key : {"backspace", "delete", "enter", "esc", "pagedown",
                                                 "home", "end", "up", "f11"})
                             b.combo({key});
                     },
                     {"key 51 down", "key 51 up", "key 117 down", "key 117 up", "key 36 down",
                      "key 36 up", "key 53 down", "key 53 up", "key 121 down", "key 121 up",
                      "key 115 down", "key 115 up", "key 119 down", "key 119 up", "key 126 down",
                      "key 126 up", "key 103 down", "key 103 up"}},
        SequenceCase{"AltTabIsCommandTabEachTime",
                     [](MacBackend& b) {
                         b.do_action("alttab", {{"count", 2}});
                     },
                     {"key 48 down flags 0x100000", "key 48 up flags 0x100000",
                      "key 48 down flags 0x100000", "key 48 up flags 0x100000"}},
        SequenceCase{"KeyAction",
                     [](MacBackend& b) {
                         b.do_action("key", {{"key", "Enter"}});
                     },
                     {"key 36 down", "key 36 up"}}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Text, MacSequences,
    ::testing::Values(SequenceCase{"LineFeedIsReturn",
                                   [](MacBackend& b) { b.type_text("a\nb"); },
                                   {"key 0 down text 0061", "key 0 up text 0061", "key 36 down",
                                    "key 36 up", "key 0 down text 0062", "key 0 up text 0062"}},
                      SequenceCase{"BeyondTheBasicPlaneIsOnePress",
                                   [](MacBackend& b) { b.type_text("é😀"); },
                                   {"key 0 down text 00e9", "key 0 up text 00e9",
                                    "key 0 down text d83d de00", "key 0 up text d83d de00"}},
                      SequenceCase{"CarriageReturnIsACharacter",
                                   [](MacBackend& b) { b.type_text("\r"); },
                                   {"key 0 down text 000d", "key 0 up text 000d"}},
                      SequenceCase{"Nothing", [](MacBackend& b) { b.type_text(""); }, {}}),
    name_of);

// data1 carries the key type in its third byte and the state (10 down, 11 up) in its second.
INSTANTIATE_TEST_SUITE_P(
    Media, MacSequences,
    ::testing::Values(
        SequenceCase{"VolumeUp",
                     [](MacBackend& b) { b.combo({"volume_up"}); },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 0xa00 "
                      "data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 0xb00 "
                      "data2 -1"}},
        SequenceCase{"VolumeDownInCapitals",
                     [](MacBackend& b) { b.combo({"VOLUME_DOWN"}); },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 0x10a00 "
                      "data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 0x10b00 "
                      "data2 -1"}},
        SequenceCase{"Mute",
                     [](MacBackend& b) { b.combo({"volume_mute"}); },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 0x70a00 "
                      "data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 0x70b00 "
                      "data2 -1"}},
        SequenceCase{"PlayPause",
                     [](MacBackend& b) { b.combo({"playpause"}); },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 "
                      "0x100a00 data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 "
                      "0x100b00 data2 -1"}},
        SequenceCase{"Next",
                     [](MacBackend& b) { b.combo({"next"}); },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 "
                      "0x110a00 data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 "
                      "0x110b00 data2 -1"}},
        SequenceCase{"Prev",
                     [](MacBackend& b) {
                         b.do_action("key", {{"keys", {"prev"}}});
                     },
                     {"system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 "
                      "0x120a00 data2 -1",
                      "system type 14 at 0,0 flags 0xb00 time 0 window 0 subtype 8 data1 "
                      "0x120b00 data2 -1"}}),
    name_of);

struct RefusedCase {
    Keys keys;
    std::string message;
    std::vector<std::string> posted_before;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    for (const std::string& key : c.keys)
        *out << "[" << key << "]";
}

class MacRefusedKeys : public MacInjection, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MacRefusedKeys, FailWhenTheirTurnComes) {
    const RefusedCase& c = GetParam();
    try {
        backend.combo(c.keys);
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(ops->take_posted(), c.posted_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacRefusedKeys,
    ::testing::Values(
        RefusedCase{{"é"}, "touche inconnue sur Mac : é", {}},
        RefusedCase{{" "}, "touche inconnue sur Mac :  ", {}},
        RefusedCase{{"F12"}, "touche inconnue sur Mac : f12", {}},
        RefusedCase{{"stop"}, "touche inconnue sur Mac : stop", {}},
        RefusedCase{{"ab"}, "touche inconnue sur Mac : ab", {}},
        RefusedCase{{""}, "touche inconnue sur Mac : ", {}},
        // A media key counts only alone.
        RefusedCase{{"volume_up", "shift"}, "touche inconnue sur Mac : volume_up", {}},
        RefusedCase{{"a", "f12"}, "touche inconnue sur Mac : f12", {"key 0 down", "key 0 up"}}));

TEST_F(MacInjection, WindowActionsAreRefused) {
    EXPECT_EQ(backend.list_windows(), Json::array());
    for (const char* action : {"activate", "close", "minimize", "frobnicate"}) {
        try {
            backend.do_action(action, {{"id", 12}});
            ADD_FAILURE() << action;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "action non disponible sur Mac") << action;
        }
    }
    EXPECT_THAT(ops->take_posted(), IsEmpty());
}

TEST_F(MacInjection, ActionsAnswerOk) {
    EXPECT_EQ(backend.do_action("text", {{"text", "ok"}}), Json({{"ok", true}}));
    EXPECT_EQ(backend.do_action("button", {{"down", true}}), Json({{"ok", true}}));
    EXPECT_EQ(backend.held_buttons(), std::set<std::string>{"left"});
    EXPECT_EQ(ops->take_posted().size(), 5u);
}

TEST_F(MacInjection, AClickReadsThePositionOnce) {
    backend.mouse_click("left", 3);
    EXPECT_EQ(ops->location_reads(), 1);
}

TEST_F(MacInjection, WhatTheSystemCannotMakeIsNotSent) {
    ops->refuse_events(true);
    backend.mouse_move(5, 5);
    backend.mouse_button("left", true);
    backend.mouse_click("right", 2);
    backend.mouse_scroll(120, 120);
    backend.combo({"ctrl", "v"});
    backend.type_text("a\n😀");
    EXPECT_THAT(ops->take_posted(), IsEmpty());
    // The held button is still recorded, so that a disconnect releases it.
    EXPECT_EQ(backend.held_buttons(), std::set<std::string>{"left"});
}

TEST_F(MacInjection, MediaKeysLiveInAnAutoreleasePool) {
    backend.combo({"next"});
    EXPECT_THAT(ops->take_calls(), ElementsAre("pool push", "pool pop"));
    EXPECT_EQ(ops->take_posted().size(), 2u);

    ops->set_appkit(false);
    backend.combo({"next"});
    EXPECT_THAT(ops->take_calls(), ElementsAre("pool push", "pool pop"));
    EXPECT_THAT(ops->take_posted(), IsEmpty());
}

struct AccessCase {
    bool trusted;
    bool ask;
    std::vector<std::string> calls;
};

class MacAccessibility : public MacInjection, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(MacAccessibility, OpensTheSettingsOnlyWhenMissingAndAsked) {
    ops->set_trusted(GetParam().trusted);
    EXPECT_EQ(backend.accessibility_ok(GetParam().ask), GetParam().trusted);
    EXPECT_EQ(ops->take_calls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacAccessibility,
    ::testing::Values(AccessCase{true, true, {}}, AccessCase{false, false, {}},
                      AccessCase{false,
                                 true,
                                 {"open x-apple.systempreferences:com.apple.preference.security?"
                                  "Privacy_Accessibility"}}));

#if !defined(__APPLE__)
TEST(MacSystemOps, ElsewhereFailsNamingWhatIsMissing) {
    try {
        SystemOps ops;
        ADD_FAILURE() << "found the system's functions";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::OS);
        EXPECT_STREQ(error.what(), "bibliotheque systeme introuvable : "
                                   "/System/Library/Frameworks/ApplicationServices.framework/"
                                   "ApplicationServices");
    }
}
#endif

} // namespace
} // namespace sorvanel::input::mac
