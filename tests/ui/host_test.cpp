// The window thread's cycle: commands in queue order, the code's expiry, the overlay's and the
// toast's lives, failures in commands, the welcome window's hooks and quitting.

#include "ui/overlay.h"
#include "window_desk.h"

#include <QMouseEvent>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

namespace sorvanel::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::label_with_text;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::texts_of;
using testing::visible_windows;
using testing::WindowDesk;

// Sends only a press, with no release, to the overlay's close mark, and the tests expect that
// press alone to act. The ASSERT_NE returns from this helper only, so a caller whose overlay has
// no link goes on with a failure already recorded.
void press_close_mark(QWidget* overlay) {
    Link* mark = testing::find_link(overlay);
    ASSERT_NE(mark, nullptr);
    // The press lands two pixels in from the mark's top left corner, and its global position is
    // mapped from that same point so that both positions agree.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), mark->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mark, &press);
}

// The first cycle runs 150 ms after start. At 149 ms the queued code is still unseen, and exactly
// at 150 ms its overlay appears. A single pending timer afterwards shows that each cycle schedules
// exactly one successor.
TEST(Start, HiddenStartShowsNothingAndPollsEvery150ms) {
    WindowDesk desk;
    desk.host.start(false);
    EXPECT_THAT(visible_windows(), IsEmpty());
    EXPECT_FALSE(desk.host.root()->isVisible());
    EXPECT_FALSE(desk.gui.try_take());

    desk.pairing.pair_start("ip:10.0.0.2");
    desk.timers.advance(149ms);
    EXPECT_THAT(visible_windows(), IsEmpty());
    desk.timers.advance(1ms);
    EXPECT_THAT(visible_windows(), SizeIs(1));
    EXPECT_EQ(desk.timers.pending(), 1u) << "exactly one next cycle is scheduled";
}

// start(true) only queues the welcome request, so the builder runs at the first cycle 150 ms later
// and not inside start itself.
TEST(Start, AWelcomeStartAsksForTheWelcomeWindowAtTheFirstCycle) {
    WindowDesk desk;
    int built = 0;
    desk.host.set_welcome_builder([&] { ++built; });
    desk.host.start(true);
    EXPECT_EQ(built, 0);
    desk.timers.advance(150ms);
    EXPECT_EQ(built, 1);
}

// With no welcome builder set, "welcome" is dropped. An unknown command carrying the argument 3 is
// dropped too, and neither writes a log line, so both vanish without trace.
TEST(Welcome, WithoutABuilderTheCommandIsDropped) {
    WindowDesk desk;
    desk.gui.put("welcome");
    desk.gui.put("no_such_command", 3);
    desk.host.cycle();
    EXPECT_FALSE(desk.gui.try_take());
    EXPECT_THAT(visible_windows(), IsEmpty());
    EXPECT_THAT(desk.log.lines(), IsEmpty());
}

// spaced_code splits the six digits into two groups of three, so "333333" becomes "333 333". The
// window title carries the same spaced code after "CODE SORVANEL ".
TEST(CodeOverlay, ACodeFromPairingIsShownSpacedAndAnnounced) {
    WindowDesk desk;
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_EQ(visible_windows().front(), desk.host.state().code);
    EXPECT_NE(label_with_text(desk.host.state().code, spaced_code(*desk.code())), nullptr);
    EXPECT_EQ(desk.host.state().code->windowTitle(), "CODE SORVANEL " + spaced_code(*desk.code()));
}

// The two later requests give three "code" commands in a single cycle. They must leave exactly one
// overlay, a new widget and not the first one, showing the newest code.
TEST(CodeOverlay, ASecondCodeLeavesExactlyOneOverlayWithTheNewCode) {
    WindowDesk desk;
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    QPointer<QWidget> first = desk.host.state().code;

    desk.clock.advance(3); // the same requester alone may draw again after two seconds
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.pairing.pair_start("relay:0b"); // joins the new code: a third "code" command
    desk.host.cycle();
    ASSERT_THAT(visible_windows(), SizeIs(1));
    // first is a QPointer, so it turns null if the old overlay was deleted, and it still differs
    // from the new window in that case.
    EXPECT_NE(visible_windows().front(), first);
    EXPECT_THAT(texts_of(visible_windows().front()),
                Contains(spaced_code(*desk.code()).toStdString()));
}

// The close mark removes the overlay but not the code. Neither ten seconds of timers nor a cycle
// brings it back. Only a later command, here a second requester joining the same code, shows it
// again.
TEST(CodeOverlay, TheCloseMarkHidesItWhileTheCodeStaysValid) {
    WindowDesk desk;
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    const std::string code = *desk.code();

    press_close_mark(desk.host.state().code);
    EXPECT_THAT(visible_windows(), IsEmpty());
    EXPECT_FALSE(desk.host.state().code);
    desk.timers.advance(10s);
    desk.host.cycle();
    EXPECT_THAT(visible_windows(), IsEmpty()) << "it does not come back on its own";
    EXPECT_EQ(desk.code(), code);

    desk.pairing.pair_start("relay:0b"); // another requester joins the valid code
    desk.host.cycle();
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_THAT(texts_of(visible_windows().front()), Contains(spaced_code(code).toStdString()));
}

// The code expires only once the clock is strictly past PAIR_TTL. Advancing exactly PAIR_TTL keeps
// it, and 0.001 more clears it. The overlay follows at the next 150 ms cycle.
TEST(CodeOverlay, AnExpiredCodeIsClearedAndItsOverlayClosedByTheNextCycle) {
    WindowDesk desk;
    desk.host.start(false);
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.timers.advance(150ms);
    ASSERT_THAT(visible_windows(), SizeIs(1));

    desk.clock.advance(control::Pairing::PAIR_TTL);
    desk.timers.advance(150ms);
    EXPECT_TRUE(desk.code()) << "a code lives until the clock is past its end";
    EXPECT_THAT(visible_windows(), SizeIs(1));

    desk.clock.advance(0.001);
    desk.timers.advance(150ms);
    EXPECT_FALSE(desk.code());
    EXPECT_THAT(visible_windows(), IsEmpty());
}

// Each case uses a fresh desk. hide_code sent on its own closes the overlay even though the
// pairing record still holds the code.
TEST(CodeOverlay, GoesWhenTheCodeIsUsedOrCancelled) {
    struct Case {
        const char* name;
        std::function<void(WindowDesk&)> end_code;
    };
    const std::vector<Case> cases = {
        {"accepted", [](WindowDesk& d) { d.pairing.pair_confirm(*d.code(), "ip:10.0.0.2"); }},
        {"cancelled", [](WindowDesk& d) { d.pairing.pair_cancel(); }},
        {"hide_code alone", [](WindowDesk& d) { d.gui.put("hide_code"); }},
    };
    for (const Case& c : cases) {
        WindowDesk desk;
        desk.pairing.pair_start("ip:10.0.0.2");
        desk.host.cycle();
        c.end_code(desk);
        desk.host.cycle();
        EXPECT_THAT(visible_windows(), IsEmpty()) << c.name;
    }
}

// The titles of the windows put on screen while it is installed, in order.
class ShownWindows : public QObject {
public:
    // The filter is installed on the whole application, so it sees Show events of every widget. It
    // records only top-level windows and returns false, so every event still reaches its target.
    ShownWindows() { QApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QApplication::instance()->removeEventFilter(this); }

    std::vector<std::string> titles;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            titles.push_back(widget->windowTitle().toStdString());
        return false;
    }
};

// The builder queues another "welcome" each time, up to 49 times. If a cycle drained the queue
// until it was empty, built would jump straight to 50. Instead, after cycles 1, 2 and 3 it is 1, 2
// and 3, because each cycle takes only the commands present when it began.
TEST(Cycle, HandlesOnlyWhatWasQueuedWhenItStarted) {
    WindowDesk desk;
    int built = 0;
    // A producer that is faster than the window thread: every command brings another.
    desk.host.set_welcome_builder([&] {
        if (++built < 50)
            desk.gui.put("welcome");
    });
    desk.gui.put("welcome");
    for (int cycle = 1; cycle <= 3; ++cycle) {
        desk.host.cycle();
        EXPECT_EQ(built, cycle) << "one command per cycle";
    }
}

// A run of consecutive "code" commands shows only its last code. hide_code or a toast ends the
// run, so the code before it is shown too. A code equal to the one already on screen, "111111"
// again after "scanned", causes no new Show event.
TEST(Cycle, RunsOfCodesFoldIntoTheLastAndTheCodeShownStays) {
    struct Case {
        const char* name;
        std::vector<UiCommand> queued;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"three codes in a row",
         {{"code", "111111"}, {"code", "222222"}, {"code", "333333"}},
         {"CODE SORVANEL 333 333"}},
        {"a hidden code in between",
         {{"code", "111111"}, {"hide_code", nullptr}, {"code", "222222"}, {"code", "333333"}},
         {"CODE SORVANEL 111 111", "CODE SORVANEL 333 333"}},
        {"a toast in between",
         {{"code", "111111"}, {"toast", "TÉLÉPHONE DÉCONNECTÉ"}, {"code", "222222"}},
         {"CODE SORVANEL 111 111", "SORVANEL TÉLÉPHONE DÉCONNECTÉ", "CODE SORVANEL 222 222"}},
        {"a join repeats the code on screen",
         {{"code", "111111"}, {"scanned", nullptr}, {"code", "111111"}},
         {"CODE SORVANEL 111 111"}},
    };
    for (const Case& c : cases) {
        WindowDesk desk;
        for (const UiCommand& command : c.queued)
            desk.gui.put(command.command, command.argument);
        // Built after the commands are queued and just before the cycle, so the titles hold only
        // the windows that this cycle put on screen.
        ShownWindows shown;
        desk.host.cycle();
        EXPECT_EQ(shown.titles, c.shown) << c.name;
    }
}

// Two addresses ask for a code 2,000 times a second each, as fast as a phone page in a loop
// could, while the window thread goes through its cycles.
TEST(Cycle, AFloodOfCodeRequestsShowsOneOverlayPerCycleAtMost) {
    using Clock = std::chrono::steady_clock;
    // Each thread makes about 4,000 calls over two seconds. Every one of the twelve cycles must
    // show at most one window. The longest cycle time is only recorded and printed, and no limit
    // is set on it.
    WindowDesk desk;
    auto flood = [&desk](const std::string& who) {
        const auto end = Clock::now() + 2s;
        // next starts at the current time and grows by 500 µs on each pass, so sleep_until keeps
        // the calls on a fixed schedule: a slow call is made up on the next passes rather than
        // pushing every later call back.
        for (auto next = Clock::now(); next < end; next += 500us) {
            desk.pairing.pair_start(who);
            std::this_thread::sleep_until(next);
        }
    };
    std::thread first(flood, "ip:127.0.0.1");
    std::thread second(flood, "ip:127.0.0.2");
    ShownWindows shown;
    double longest_ms = 0;
    for (int cycle = 0; cycle < 12; ++cycle) {
        // Waiting POLL_GAP before each cycle lets requests pile up the way they would between the
        // real timer's cycles.
        std::this_thread::sleep_for(POLL_GAP);
        shown.titles.clear();
        const auto began = Clock::now();
        desk.host.cycle();
        longest_ms = std::max(
            longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        EXPECT_LE(shown.titles.size(), 1u) << "cycle " << cycle;
    }
    first.join();
    second.join();
    // Both threads have joined, so nothing is queued behind this last cycle, and the overlay must
    // match the code the pairing record finally holds.
    desk.host.cycle();
    ASSERT_TRUE(desk.host.state().code);
    EXPECT_EQ(desk.host.state().code->windowTitle(), "CODE SORVANEL " + spaced_code(*desk.code()));
    ::testing::Test::RecordProperty("longest_cycle_ms", std::to_string(longest_ms));
    std::cout << "longest cycle under the flood: " << longest_ms << " ms\n";
}

// Spends the program's whole budget of wrong codes, as requesters of many addresses would.
void close_pairing(WindowDesk& desk) {
    for (int wrong = 0; wrong < control::Pairing::WRONG_CODES; ++wrong) {
        const std::string who = "ip:10.0.1." + std::to_string(wrong);
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        desk.pairing.pair_start(who);
        desk.pairing.pair_confirm(desk.code() == "999999" ? "000000" : "999999", who);
    }
}

// A press of the primary button where the user would click inside a window.
void press_at(QWidget* window, QPoint point) {
    // childAt gives the deepest child under the point, and the press goes straight to it in that
    // child's own coordinates. The point (-1, -1) from centre_of lies outside the window, so
    // childAt finds nothing and the assertion fails.
    QWidget* target = window->childAt(point);
    ASSERT_NE(target, nullptr);
    const QPointF local = target->mapFrom(window, QPointF(point));
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Returns the centre of the label's geometry, or (-1, -1) when no label shows the text.
QPoint centre_of(QWidget* notice, const QString& text) {
    QLabel* label = label_with_text(notice, text);
    return label ? label->geometry().center() : QPoint(-1, -1);
}

// When pairing closes, its notice takes the code overlay's place. Refused requests leave that
// single notice as it is. Only a press on "ROUVRIR L'APPAIRAGE" reopens pairing, hides the notice
// and logs the reopening, after which a new request gets a code overlay again.
TEST(ClosedPairing, TheScreenSaysSoAndOnlyTheNoticesButtonReopensIt) {
    WindowDesk desk;
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    close_pairing(desk);
    desk.host.cycle();
    QWidget* notice = desk.host.state().pairing_closed;
    ASSERT_NE(notice, nullptr);
    EXPECT_THAT(visible_windows(), ElementsAre(notice)) << "in place of the code overlay";
    EXPECT_THAT(texts_of(notice),
                ::testing::IsSupersetOf({"APPAIRAGE BLOQUÉ", "Trop de codes faux ont été essayés.",
                                         "ROUVRIR L'APPAIRAGE"}));

    // Each refused ask waits PAIR_DRAW_GAP first, so the refusal comes from the closed pairing and
    // not from asking too soon.
    for (int ask = 0; ask < 3; ++ask) {
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        EXPECT_FALSE(desk.pairing.pair_start("ip:10.0.0.9"));
        desk.host.cycle();
    }
    EXPECT_THAT(visible_windows(), ElementsAre(notice)) << "phones asking leave one notice";

    press_at(notice, centre_of(notice, "ROUVRIR L'APPAIRAGE"));
    EXPECT_FALSE(desk.pairing.closed());
    EXPECT_THAT(visible_windows(), IsEmpty());
    EXPECT_EQ(desk.log.lines().back(), "appairage rouvert depuis l'ordinateur");
    desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
    EXPECT_TRUE(desk.pairing.pair_start("ip:10.0.0.2"));
    desk.host.cycle();
    ASSERT_TRUE(desk.host.state().code);
    EXPECT_THAT(visible_windows(), ElementsAre(desk.host.state().code.data()));
}

// The user clicks a notice away without reading it: pairing must stay closed, or a notice that
// an attacker can bring up would hand him new guesses.
TEST(ClosedPairing, APressElsewhereOnTheNoticeOnlyDismissesIt) {
    // Each case uses a fresh desk closed with no code on screen. A press anywhere but the reopen
    // button must hide the notice, keep pairing closed, keep refusing requests and write no
    // reopening log line.
    struct Case {
        const char* name;
        std::function<QPoint(QWidget*)> where;
    };
    const std::vector<Case> cases = {
        {"its title", [](QWidget* n) { return centre_of(n, "APPAIRAGE BLOQUÉ"); }},
        {"its reason",
         [](QWidget* n) { return centre_of(n, "Trop de codes faux ont été essayés."); }},
        {"an empty corner", [](QWidget* n) { return QPoint(n->width() - 3, n->height() - 3); }},
        {"its close mark", [](QWidget* n) { return centre_of(n, "✕"); }},
    };
    for (const Case& c : cases) {
        WindowDesk desk;
        close_pairing(desk);
        desk.host.cycle();
        QWidget* notice = desk.host.state().pairing_closed;
        ASSERT_NE(notice, nullptr) << c.name;
        press_at(notice, c.where(notice));
        EXPECT_THAT(visible_windows(), IsEmpty()) << c.name;
        EXPECT_TRUE(desk.pairing.closed()) << c.name;
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        EXPECT_FALSE(desk.pairing.pair_start("ip:10.0.0.2")) << c.name << ": still refused, 429";
        EXPECT_THAT(desk.log.lines(), Not(Contains("appairage rouvert depuis l'ordinateur")))
            << c.name;
    }
}

// Once the notice is dismissed, refused requests never show it again, even after ten of them. Only
// a fresh closing, after reopen_pairing has opened pairing again, makes a new notice.
TEST(ClosedPairing, OnceDismissedRefusedPhonesNeverBringItBackUntilPairingClosesAgain) {
    WindowDesk desk;
    close_pairing(desk);
    desk.host.cycle();
    press_close_mark(desk.host.state().pairing_closed);

    for (int ask = 0; ask < 10; ++ask) {
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        EXPECT_FALSE(desk.pairing.pair_start("ip:10.0.0.9"));
        desk.host.cycle();
        EXPECT_THAT(visible_windows(), IsEmpty()) << "refused request " << ask + 1;
    }

    desk.host.reopen_pairing(); // as the welcome window's new QR code does
    close_pairing(desk);
    desk.host.cycle();
    ASSERT_TRUE(desk.host.state().pairing_closed) << "a new closing is news again";
    EXPECT_THAT(visible_windows(), ElementsAre(desk.host.state().pairing_closed.data()));
}

// The toast replaces the code overlay while the code itself stays valid. Its texts are exactly
// "SORVANEL" and the message. It lives 2500 ms, so it is still up at 2499 ms and gone at 2500 ms.
TEST(Toast, RemovesTheOverlayAndDisappearsAfter2500ms) {
    WindowDesk desk;
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    desk.gui.put("toast", "TÉLÉPHONE DÉCONNECTÉ");
    desk.host.cycle();

    EXPECT_FALSE(desk.host.state().code);
    EXPECT_TRUE(desk.code()) << "the code itself stays on offer";
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_THAT(texts_of(visible_windows().front()),
                ElementsAre("SORVANEL", "TÉLÉPHONE DÉCONNECTÉ"));

    desk.timers.advance(2499ms);
    EXPECT_THAT(visible_windows(), SizeIs(1));
    desk.timers.advance(1ms);
    EXPECT_THAT(visible_windows(), IsEmpty());
}

// UN starts at 0 ms and ends at 2500 ms. DEUX starts at 1000 ms and ends at 3500 ms. So after 1000
// + 1500 ms only DEUX is left, and 1000 ms later nothing is.
TEST(Toast, TwoToastsEachEndOnTheirOwnTimerAndALaterOverlayLeavesThem) {
    WindowDesk desk;
    desk.gui.put("toast", "UN");
    desk.host.cycle();
    desk.timers.advance(1000ms);
    desk.gui.put("toast", "DEUX");
    desk.gui.put("code", "123456");
    desk.host.cycle();
    // The pairing record holds no code, so the cycle's expiry step closes this overlay:
    // only the toasts are left.
    EXPECT_THAT(visible_windows(), SizeIs(2));

    desk.timers.advance(1500ms);
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_THAT(texts_of(visible_windows().front()), Contains("DEUX"));
    desk.timers.advance(1000ms);
    EXPECT_THAT(visible_windows(), IsEmpty());
}

// A code overlay shown after a toast leaves the toast in place, so two windows are up.
TEST(Toast, ALaterOverlayDoesNotCloseIt) {
    WindowDesk desk;
    desk.gui.put("toast", "UN");
    desk.host.cycle();
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    EXPECT_THAT(visible_windows(), SizeIs(2));
}

// The toast's numeric argument fails, and the error is logged with the prefix "fenetre :
// TypeError: ". The code queued behind it shows up only at the next cycle, and a single pending
// timer proves the cycling went on.
TEST(Failures, ACommandThatFailsIsLoggedAndTheQueueGoesOn) {
    WindowDesk desk;
    desk.host.start(false);
    desk.gui.put("toast", 123456); // not a text
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.timers.advance(150ms);
    EXPECT_THAT(desk.log.lines(), ElementsAre(StartsWith("fenetre : TypeError: ")));
    EXPECT_THAT(visible_windows(), IsEmpty());

    desk.timers.advance(150ms);
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_THAT(texts_of(visible_windows().front()),
                Contains(spaced_code(*desk.code()).toStdString()));
    EXPECT_EQ(desk.timers.pending(), 1u) << "the cycle goes on after the failure";
}

// The builder's error is logged once as "fenetre : OSError: ..." and the command is dropped, so
// the second cycle does not call the builder again.
TEST(Failures, AFailingWelcomeBuilderIsLoggedAndDropped) {
    WindowDesk desk;
    int attempts = 0;
    desk.host.set_welcome_builder([&] {
        ++attempts;
        throw Error(ErrorKind::OS, "icone illisible");
    });
    desk.gui.put("welcome");
    desk.host.cycle();
    desk.host.cycle();
    EXPECT_EQ(attempts, 1);
    EXPECT_THAT(desk.log.lines(), ElementsAre("fenetre : OSError: icone illisible"));
}

// A welcome window as Part of the host's state, with handlers that record their calls.
struct WelcomeDesk : WindowDesk {
    // The builder closes any earlier welcome window first, then shows a new top-level child of the
    // host's root and installs handlers that record their calls in calls. The lambdas capture
    // this, and the host they are given to is part of the same object.
    WelcomeDesk() {
        host.set_welcome_builder([this] {
            host.close_welcome();
            auto* window = new QWidget(host.root(), Qt::Window);
            window->show();
            host.state().welcome = window;
            host.state().on_scanned = [this] { calls.push_back("scanned"); };
            host.state().on_paired = [this] { calls.push_back("paired"); };
        });
    }
    std::vector<std::string> calls;
};

// "scanned" and "paired" that arrive while no welcome window exists are dropped. Two cycles after
// the window appears, calls is still empty, so nothing was kept for later. Only commands that
// arrive while the window is up reach the handlers, in queue order.
TEST(Welcome, ScannedAndPairedWithoutAWelcomeWindowAreDroppedNotReplayed) {
    WelcomeDesk desk;
    desk.gui.put("scanned");
    desk.gui.put("paired");
    desk.host.cycle();
    EXPECT_THAT(visible_windows(), IsEmpty());

    desk.gui.put("welcome");
    desk.host.cycle();
    desk.host.cycle();
    EXPECT_THAT(desk.calls, IsEmpty());

    desk.gui.put("scanned");
    desk.gui.put("paired");
    desk.host.cycle();
    EXPECT_THAT(desk.calls, ElementsAre("scanned", "paired"));
}

// A handler that throws writes no log line, and "paired" after close_welcome is dropped just as
// quietly. Both cases leave calls and the log empty.
TEST(Welcome, FailingHandlersAndAClosedWindowAreSilent) {
    WelcomeDesk desk;
    desk.gui.put("welcome");
    desk.host.cycle();
    desk.host.state().on_scanned = [] { throw std::runtime_error("fenetre detruite"); };
    desk.gui.put("scanned");
    desk.host.cycle();

    desk.host.close_welcome();
    desk.gui.put("paired");
    desk.host.cycle();
    EXPECT_THAT(desk.calls, IsEmpty());
    EXPECT_THAT(desk.log.lines(), IsEmpty());
    EXPECT_THAT(visible_windows(), IsEmpty());
}

// Because the builder closes the earlier window before making the new one, only the newer window
// stays visible.
TEST(Welcome, EachWelcomeBuildsANewWindowInPlaceOfTheOld) {
    WelcomeDesk desk;
    desk.gui.put("welcome");
    desk.host.cycle();
    QPointer<QWidget> first = desk.host.state().welcome;
    desk.gui.put("welcome");
    desk.host.cycle();
    ASSERT_THAT(visible_windows(), SizeIs(1));
    EXPECT_NE(visible_windows().front(), first);
}

// desk.ended counts the ending calls. quit_app logs "arret demande", hides both the welcome window
// and the code overlay, and ends exactly once.
TEST(Quit, LogsHidesEveryWindowAndEndsTheProcess) {
    WelcomeDesk desk;
    desk.gui.put("welcome");
    desk.gui.put("code", "123456");
    desk.host.cycle();
    desk.host.quit_app();
    EXPECT_THAT(desk.log.lines(), ElementsAre("arret demande"));
    EXPECT_THAT(visible_windows(), IsEmpty());
    EXPECT_EQ(desk.ended, 1);
}

// The "threadsafe" death test style runs the statement in a fresh copy of the test program. There,
// end_now must exit with status 0 while the busy thread is still spinning. running is never set to
// false, so only the end of the process stops that thread.
TEST(QuitDeathTest, TheRealEndExitsWithStatusZeroWhileOtherThreadsRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> running{true};
            std::thread busy([&] {
                while (running)
                    std::this_thread::yield();
            });
            end_now();
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace sorvanel::ui
