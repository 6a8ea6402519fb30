// The GNOME backend on a headless mutter of the test's own, through the desktop's real portal:
// the test answers the portal's question with keys sent through mutter's own remote-desktop
// interface, then reads what the backend injects back from test windows, one a Wayland client
// and one an XWayland client, that report what they receive.

// GoogleTest first: X11's headers define None and Bool as macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/factory.h"
#include "input/gnome/gnome_backend.h"
#include "support/mutter_session.h"
#include "support/sway_session.h"

namespace sorvanel::input::gnome {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::MutterSession;
using testing::ReportingWindow;

// Linux button codes as the probe reports them.
const std::string LEFT = "272", RIGHT = "273";

ReportingWindow wayland_probe(const MutterSession& mutter, const std::string& title) {
    return ReportingWindow({SORVANEL_WAYLAND_PROBE, "--title", title}, mutter.client_env());
}

// The backend, once the user has accepted the portal's question. A window of the test's own
// holds the focus until the portal's dialog takes it: then the dialog is up for the keys.
std::unique_ptr<GnomeBackend> accepted_backend(const MutterSession& mutter) {
    mutter.enter();
    auto focus_holder = wayland_probe(mutter, "focus-holder");
    testing::MutterKeyboard keyboard(mutter);
    if (!focus_holder.next_starting("focus", 10s))
        throw std::runtime_error("the test's window got no focus");
    auto backend = std::make_unique<GnomeBackend>();
    // The backend may log the session's end after this function has returned.
    auto lines = std::make_shared<std::vector<std::string>>();
    backend->watch([] {}, [] {}, [lines](const std::string& line) { lines->push_back(line); });
    if (!focus_holder.next_starting("unfocus", 20s))
        throw std::runtime_error("the portal's dialog did not take the focus");
    keyboard.accept_portal_question([&] { return backend->wait_granted(400ms); });
    if (!backend->wait_granted(5s))
        throw std::runtime_error("the portal did not grant the session");
    EXPECT_EQ(lines->back(), "controle a distance accepte par l'utilisateur");
    return backend;
}

// The next count lines that start with one of the prefixes, other lines being skipped.
std::vector<std::string>
next_starting(ReportingWindow& probe, const std::vector<std::string>& prefixes, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count)
        if (auto line = probe.next()) {
            for (const std::string& prefix : prefixes)
                if (line->starts_with(prefix)) {
                    lines.push_back(*line);
                    break;
                }
        } else {
            break;
        }
    return lines;
}

// What an application received as text: typed characters and pasted text, in order.
std::string received_text(ReportingWindow& probe, std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        auto line = probe.next();
        if (!line)
            break;

        if (line->starts_with("paste "))
            text += line->substr(6);
        else if (line->starts_with("key ") && *line != "key ctrl+v")
            text += line->substr(4);
        else if (!line->starts_with("key "))
            --i;
    }
    return text;
}

TEST(GnomeBackendTest, PointerAndKeysReachAWaylandWindow) {
    MutterSession mutter;
    auto backend = accepted_backend(mutter);
    auto probe = wayland_probe(mutter, "wayland-probe");
    ASSERT_TRUE(probe.next_starting("focus"));

    // mutter places the window where it likes, in the middle: the pointer enters it at the
    // screen's centre and leaves it at the corner. mutter eases the pointer towards an absolute
    // position on this headless screen, so the point where it enters is not exact.
    backend->move_to(640, 400);
    ASSERT_TRUE(probe.next_starting("enter "));
    backend->move_to(0, 0);
    EXPECT_TRUE(probe.next_starting("leave"));
    backend->move_to(640, 400);
    auto entered = probe.next_starting("enter ");
    ASSERT_TRUE(entered);
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(entered->c_str(), "enter %lf %lf", &x, &y), 2);
    std::this_thread::sleep_for(200ms);
    while (auto line = probe.next(200ms))
        if (line->starts_with("motion "))
            std::sscanf(line->c_str(), "motion %lf %lf", &x, &y);

    // mutter accelerates relative motion as the user's settings say: only its direction is
    // certain.
    backend->mouse_move(10.5, -20.25);
    auto moved = probe.next_starting("motion ");
    ASSERT_TRUE(moved);
    double moved_x = 0, moved_y = 0;
    ASSERT_EQ(std::sscanf(moved->c_str(), "motion %lf %lf", &moved_x, &moved_y), 2);
    EXPECT_GT(moved_x, x);
    EXPECT_LT(moved_y, y);

    backend->mouse_click("left");
    backend->mouse_click("right");
    EXPECT_THAT(
        next_starting(probe, {"press ", "release "}, 4),
        ElementsAre("press " + LEFT, "release " + LEFT, "press " + RIGHT, "release " + RIGHT));

    // Whole notches are a wheel's clicks, which mutter hands on one by one, anything finer a
    // smooth scroll; away from the user is up, which Wayland counts as negative.
    backend->mouse_scroll(120, 0);
    backend->mouse_scroll(0, -240);
    backend->mouse_scroll(-60, 0);
    EXPECT_THAT(next_starting(probe, {"scroll "}, 4),
                ElementsAre("scroll vertical -10.0000 discrete -1",
                            "scroll horizontal -10.0000 discrete -1",
                            "scroll horizontal -10.0000 discrete -1",
                            "scroll vertical 7.5000 smooth"));

    backend->combo({"Ctrl", "alt", "t"});
    backend->combo({"shift", "b"});
    EXPECT_EQ(probe.next_starting("key "), "key ctrl+alt+t");
    EXPECT_EQ(probe.next_starting("key "), "key B");
    backend->type_text("Ab1 ?");
    EXPECT_EQ(received_text(probe, 5), "Ab1 ?");
}

TEST(GnomeBackendTest, TextTheKeymapLacksIsPastedAndTheClipboardGivenBack) {
    MutterSession mutter;
    ReportingWindow probe(
        {SORVANEL_X11_PROBE, "--title", "x-probe", "--copy", "copied by the user"},
        mutter.client_env());
    auto backend = accepted_backend(mutter);

    const std::string text = "é€Γ😀 日本";
    backend->type_text(text);
    // Two pastes around the space, which the keymap types.
    EXPECT_EQ(received_text(probe, 5), text);

    backend->combo({"ctrl", "v"});
    EXPECT_EQ(probe.next_starting("paste"), "paste copied by the user");
}

TEST(GnomeBackendTest, NoWindowSwitcherAndTheFactoryExplainsThePortal) {
    MutterSession mutter;
    mutter.enter();
    std::vector<std::string> lines;
    auto backend = make_backend([&](const std::string& line) { lines.push_back(line); });
    EXPECT_THAT(lines, ElementsAre(GnomeBackend::QUESTION_NOTICE));

    EXPECT_EQ(backend->list_windows(), Json::array());
    for (const char* action : {"activate", "close", "minimize"}) {
        try {
            backend->do_action(action, {{"id", 1}});
            ADD_FAILURE() << action << " was not refused";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "action non disponible sur GNOME");
        }
    }
    // Input before the user has answered is refused, not lost unseen.
    EXPECT_THROW(backend->mouse_move(1, 1), Error);

    lines.clear();
    EXPECT_FALSE(
        backend->watch([] {}, [] {}, [&](const std::string& line) { lines.push_back(line); }));
    EXPECT_THAT(lines,
                ElementsAre("vraie souris prioritaire : NON (GNOME ne distingue pas la vraie "
                            "souris) ; raccourci Ctrl+Alt+X : NON (GNOME ne prete pas de "
                            "raccourci global a un programme)"));
}

} // namespace
} // namespace sorvanel::input::gnome
