// The macOS watch on a recording table of system calls: the taps it asks for, its log line, and
// what its callback makes of the events the system would hand it.

#include "input/mac/mac_backend.h"
#include "input/mac/tables.h"
#include "input/recording_mac_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace sorvanel::input::mac {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Masks as the recorded calls print them ("tap 0x80000e0", "tap 0x400"); deliver picks a tap by
// exact equality with one of these.
constexpr EventMask MOTION_MASK = 0x80000E0;
constexpr EventMask KEY_MASK = 0x400;

// Collects log lines from any thread. wait_for blocks up to five seconds for at least count lines
// and, on timeout, returns what did arrive, so a missing line fails an expectation instead of
// hanging the test.
class Lines {
public:
    LogFn writer() {
        // The writer keeps a pointer to this object, so it must only be called while the Lines is
        // alive.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class MacWatch : public ::testing::Test {
protected:
    // Starts the watch and waits for its start line, written once the taps are in place.
    std::string start() {
        // The callbacks only bump counters, kept atomic so reads here stay well defined if they
        // are bumped from another thread; at(0) throws when no line came, which GoogleTest reports
        // as a failure.
        backend.watch([this] { ++real_moves; }, [this] { ++hotkeys; }, lines.writer());
        return lines.wait_for(1).at(0);
    }

    // Hands an event to the callback of the tap that listens to this mask.
    EventRef deliver(EventMask mask, EventType type, EventRef event) {
        // Uses the first recorded tap with this exact mask and returns what its callback returns,
        // which the tests expect to be the same event handed back; the first callback argument is
        // null.
        for (const auto& tap : ops->taps())
            if (tap.mask == mask)
                return tap.callback(nullptr, type, event, tap.user_info);
        ADD_FAILURE() << "no tap for mask " << mask;
        return nullptr;
    }

    std::shared_ptr<RecordingMacOps> ops = std::make_shared<RecordingMacOps>();
    MacBackend backend{ops};
    Lines lines;
    std::atomic<int> real_moves{0};
    std::atomic<int> hotkeys{0};
};

// One start-up scenario: the preflight answer (nullopt for a system without the preflight), the
// masks whose taps are refused, the expected start line and the exact recorded calls.
struct StartCase {
    const char* what;
    std::optional<bool> listen_access;
    std::vector<EventMask> refused;
    std::string line;
    std::vector<std::string> calls;
};

// Lets GoogleTest name a parameter by its what text in messages.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.what;
}

class MacWatchStart : public MacWatch, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MacWatchStart, AsksForTheTapsItMayHaveAndSaysWhatItGot) {
    const StartCase& c = GetParam();
    ops->set_listen_access(c.listen_access);
    for (EventMask mask : c.refused)
        ops->refuse_tap(mask);
    EXPECT_EQ(start(), c.line);
    // The start line does not guarantee that "run loop run" is already recorded, so wait for it
    // when expected, or take_calls could miss it.
    if (!c.calls.empty() && c.calls.back() == "run loop run")
        ops->wait_for_call("run loop run");
    EXPECT_EQ(ops->take_calls(), c.calls);
    for (const auto& tap : ops->taps()) {
        EXPECT_EQ(tap.location, 1u);  // the user's login session
        EXPECT_EQ(tap.placement, 0u); // ahead of other taps
        EXPECT_EQ(tap.options, 1u);   // listen-only
    }
}

// Without listen access, or with no preflight answer, the key tap is not even asked for; a refused
// tap is asked for but never added to the run loop or enabled; with no tap at all the loop never
// runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacWatchStart,
    ::testing::Values(
        StartCase{"BothTaps",
                  true,
                  {},
                  "vraie souris prioritaire : oui ; raccourci Ctrl+Option+X : oui",
                  {"tap 0x80000e0", "run loop add 0x80000e0", "enable 0x80000e0", "tap 0x400",
                   "run loop add 0x400", "enable 0x400", "run loop run"}},
        StartCase{"NoInputMonitoring",
                  false,
                  {},
                  "vraie souris prioritaire : oui ; raccourci Ctrl+Option+X : NON (Surveillance "
                  "de l entree non autorisee)",
                  {"tap 0x80000e0", "run loop add 0x80000e0", "enable 0x80000e0", "run loop run"}},
        StartCase{"SystemWithoutThePreflight",
                  std::nullopt,
                  {},
                  "vraie souris prioritaire : oui ; raccourci Ctrl+Option+X : NON (Surveillance "
                  "de l entree non autorisee)",
                  {"tap 0x80000e0", "run loop add 0x80000e0", "enable 0x80000e0", "run loop run"}},
        StartCase{
            "MouseTapRefused",
            true,
            {MOTION_MASK},
            "vraie souris prioritaire : NON ; raccourci Ctrl+Option+X : oui",
            {"tap 0x80000e0", "tap 0x400", "run loop add 0x400", "enable 0x400", "run loop run"}},
        StartCase{"NoTapAtAllEndsTheThread",
                  true,
                  {MOTION_MASK, KEY_MASK},
                  "vraie souris prioritaire : NON ; raccourci Ctrl+Option+X : NON (Surveillance "
                  "de l entree non autorisee)",
                  {"tap 0x80000e0", "tap 0x400"}}),
    [](const auto& info) { return std::string(info.param.what); });

// A motion event counts as the real mouse unless its user-data field holds exactly MARK: an absent
// field, read as 0, and MARK + 1 both count.
TEST_F(MacWatch, OnlyUnmarkedMotionIsTheRealMouse) {
    start();
    struct Case {
        EventType type;
        std::map<std::uint32_t, std::int64_t> fields;
        int real;
    };
    const Case cases[] = {
        {5, {{FIELD_USER_DATA, MARK}}, 0},
        {6, {{FIELD_USER_DATA, MARK}}, 0},
        {7, {{FIELD_USER_DATA, MARK}}, 0},
        {27, {{FIELD_USER_DATA, MARK}}, 0},
        {5, {}, 1},
        {6, {}, 1},
        {7, {{FIELD_USER_DATA, 1}}, 1},
        {27, {{FIELD_USER_DATA, MARK + 1}}, 1},
    };
    for (const Case& c : cases) {
        real_moves = 0;
        EventRef event = ops->incoming(c.fields);
        EXPECT_EQ(deliver(MOTION_MASK, c.type, event), event);
        EXPECT_EQ(real_moves, c.real) << "type " << c.type;
    }
    EXPECT_EQ(hotkeys, 0);
}

TEST_F(MacWatch, InjectedMotionIsNotTheRealMouse) {
    start();
    backend.mouse_move(4, 4);
    backend.mouse_button("left", true);
    backend.mouse_move(4, 4);
    // What the backend posted, handed back as the tap would see it.
    auto posted = ops->posted_mouse();
    ASSERT_EQ(posted.size(), 3u);
    // A posted type reaches the tap only when its bit is set in the mask: 0x80000E0 has bits 5, 6,
    // 7 and 27 set, so type 5 passes since 1 << 5 = 0x20, and other types are skipped.
    for (const auto& [type, fields] : posted)
        if (MOTION_MASK & (EventMask{1} << type))
            deliver(MOTION_MASK, type, ops->incoming(fields));
    EXPECT_EQ(real_moves, 0);
}

// Firing needs both control and option flags with key code 7; extra shift or command do not stop
// it, while dropping control or option, or code 8, does.
TEST_F(MacWatch, HotkeyIsControlOptionXWhateverElseIsHeld) {
    start();
    struct Case {
        const char* what;
        std::int64_t key_code;
        EventFlags flags;
        int fires;
    };
    const Case cases[] = {
        {"Ctrl+Option+X", 7, FLAG_CONTROL | FLAG_OPTION, 1},
        {"Ctrl+Option+Shift+X", 7, FLAG_CONTROL | FLAG_OPTION | FLAG_SHIFT, 1},
        {"Ctrl+Option+Command+X", 7, FLAG_CONTROL | FLAG_OPTION | FLAG_COMMAND, 1},
        {"Ctrl+X", 7, FLAG_CONTROL, 0},
        {"Option+X", 7, FLAG_OPTION, 0},
        {"Command+Option+X", 7, FLAG_COMMAND | FLAG_OPTION, 0},
        {"Ctrl+Option+C", 8, FLAG_CONTROL | FLAG_OPTION, 0},
    };
    int fired = 0;
    for (const Case& c : cases) {
        EventRef event = ops->incoming({{FIELD_KEY_CODE, c.key_code}}, c.flags);
        EXPECT_EQ(deliver(KEY_MASK, KEY_DOWN, event), event);
        fired += c.fires;
        EXPECT_EQ(hotkeys, fired) << c.what;
    }
    // The wildcard matches the start line; each firing then writes one line, three in all.
    EXPECT_THAT(lines.wait_for(3),
                ElementsAre(::testing::_, "raccourci Ctrl+Option+X", "raccourci Ctrl+Option+X",
                            "raccourci Ctrl+Option+X"));
    EXPECT_EQ(real_moves, 0);
}

// Disable notifications carry a null event; one delivered to the motion tap alone re-enables both
// taps, motion first.
TEST_F(MacWatch, TapsDisabledBySystemAreEnabledAgain) {
    start();
    ops->wait_for_call("run loop run");
    // Drops the start-up calls so only the re-enables remain.
    ops->take_calls();
    for (EventType disabled : {TAP_DISABLED_BY_TIMEOUT, TAP_DISABLED_BY_USER_INPUT}) {
        deliver(MOTION_MASK, disabled, nullptr);
        EXPECT_THAT(ops->take_calls(), ElementsAre("enable 0x80000e0", "enable 0x400"));
    }
}

// A throwing motion callback must not keep the tap from handing the event back.
TEST_F(MacWatch, AFailingCallbackCostsNothing) {
    backend.watch([] { throw std::runtime_error("busy"); }, [] {}, lines.writer());
    lines.wait_for(1);
    EventRef event = ops->incoming({});
    EXPECT_EQ(deliver(MOTION_MASK, 5, event), event);
}

} // namespace
} // namespace sorvanel::input::mac
