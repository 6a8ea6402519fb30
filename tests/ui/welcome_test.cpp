// The welcome window with fake relay services, a fake clock and hand-driven timers: its first
// look, place and brief stay on top, the status paints, the pairing looks and `synced`, the new
// QR code, the mail row, its links and the uninstall question.

#include "ui/palette.h"
#include "ui/welcome.h"
#include "window_desk.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sorvanel::ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::label_with_text;
using testing::WindowDesk;

QColor text_colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}
// The fill behind a label's text, which tells FERMER's active look (INK) from its hidden one (BG).
QColor background(const QLabel* label) {
    return label->palette().color(QPalette::Window);
}

// Sends a left press synchronously at local (2, 2). On a null label the ASSERT returns from this
// helper only, failing the test without a crash.
void press(QLabel* label) {
    ASSERT_NE(label, nullptr);
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &event);
}

// The relay side as the window reads it, set by each test.
struct FakeRelay {
    // Empty means no relay at all, which makes the phone link the local address.
    std::optional<RelayView> view;
    // Empty until the page has been checked, then whether it answered.
    std::optional<bool> page_ok;
    // Wall time of the last new link, 0 while none has been made.
    double new_qr_at = 0;
    bool locked = false;
    // Raised by each new link and written into the relay phone link after k=, so the first link
    // ends in k=1.
    int key = 1;
    int unlocks = 0;
};

// The window's outside world is this struct's state. The services read and change relay, and the
// desktop callbacks record each link opened and each question asked. They answer with open_works
// and answer_yes as these stand at call time, so a test may change them after construction.
struct WelcomeDesk : WindowDesk {
    explicit WelcomeDesk(WelcomeSetup setup_ = base_setup()) : setup(std::move(setup_)) {
        welcome =
            new Welcome(host, setup, services(), prefs, clock, log.fn(),
                        Desktop{[this](const std::string& link) {
                                    opened.push_back(link);
                                    return open_works;
                                },
                                [this](QWidget* parent, const QString& title, const QString& text) {
                                    questions.push_back({parent, title, text});
                                    return answer_yes;
                                }});
    }

    // No icon under web, no store package and no mail row. app_url ends in a double slash, yet the
    // page links built from it use a single one.
    static WelcomeSetup base_setup() {
        return {.app = "Sorvanel",
                .name = "Bureau de Léa",
                .host = "poste-lea",
                .web = "/nonexistent",
                .hotkey = "Ctrl+Alt+X",
                .packaged = false,
                .mail = false,
                .app_url = "https://example.test/app//",
                .site = "https://example.test"};
    }

    WelcomeServices services() {
        return {
            .phone_link =
                [this](const std::string& local, bool direct) {
                    // A direct link, or no relay at all, gives the local address unchanged.
                    if (direct || !relay.view)
                        return local;
                    return "https://example.test/app/#k=" + std::to_string(relay.key);
                },
            .new_link =
                [this] {
                    // The raised key makes the next phone link end in k=2, and the new link is
                    // stamped with the fake clock's wall time.
                    ++relay.key;
                    relay.new_qr_at = clock.wall();
                },
            .relay = [this] { return relay.view; },
            .app_page_ok = [this] { return relay.page_ok; },
            .new_qr_at = [this] { return relay.new_qr_at; },
            .relay_locked = [this] { return relay.locked; },
            .unlock_relay =
                [this] {
                    ++relay.unlocks;
                    relay.locked = false;
                },
            .disconnect_all = [this] { disconnect_thread = std::this_thread::get_id(); },
            .uninstall = [this] { ++removals; },
        };
    }

    // Asks for the welcome window and runs one host cycle, which builds it. Each call returns the
    // window current at that moment, and a second call replaces it.
    WelcomeWindow* build() {
        gui.put("welcome");
        host.cycle();
        return welcome->window();
    }
    QLabel* text(const QString& shown) { return label_with_text(welcome->window(), shown); }
    // The text the QR box shows, or empty while it shows none.
    std::string qr() { return welcome->window()->qr()->shown().value_or(""); }
    QString net() { return welcome->window()->net()->text(); }
    // Time passes on both the clock and the timers.
    void wait(std::chrono::milliseconds step) {
        // The clock counts seconds as a double, so 1500 ms moves it by 1.5; the timers take the
        // same step.
        clock.advance(step.count() / 1000.0);
        timers.advance(step);
    }

    struct Question {
        QWidget* parent;
        QString title, text;
    };
    WelcomeSetup setup;
    FakeRelay relay;
    std::vector<std::string> opened;
    bool open_works = true;
    std::vector<Question> questions;
    bool answer_yes = false;
    // Atomic because disconnect_all writes it on another thread while the test thread polls it.
    std::atomic<std::thread::id> disconnect_thread{};
    int removals = 0;
    Welcome* welcome = nullptr;
};

// The window starts unpaired and not synced, fixed in size, with an empty status line and no mail
// row. With no relay, both the message and the QR code give the local address.
TEST(WelcomeWindow, FirstLook) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(desk.host.state().welcome, window);
    EXPECT_FALSE(desk.host.state().synced);
    EXPECT_EQ(window->windowTitle(), "Sorvanel");
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";

    EXPECT_EQ(window->scan1()->text(), "SCANNE-MOI");
    EXPECT_EQ(text_colour(window->scan1()), INK3);
    EXPECT_EQ(window->scan2()->text(), "avec l'appareil photo du téléphone");
    EXPECT_EQ(text_colour(window->scan2()), INK2);
    // The second scan line is exactly two line spacings of its own font tall.
    EXPECT_EQ(window->scan2()->height(), 2 * window->scan2()->fontMetrics().lineSpacing());
    EXPECT_EQ(window->net()->text(), "") << "empty until the first paint";
    EXPECT_EQ(window->unlock()->text(), "");
    EXPECT_EQ(window->mail_entry(), nullptr) << "no mail row unless asked for";
    EXPECT_EQ(window->message()->text().toStdString(),
              "Pas d'internet ? Même Wi-Fi que ce PC : ouvre " + desk.welcome->lan() +
                  " sur le téléphone.");
    EXPECT_EQ(desk.qr(), desk.welcome->lan()) << "no relay: the QR code carries the local address";

    EXPECT_NE(desk.text("ACTIF SUR BUREAU DE LÉA"), nullptr);
    EXPECT_NE(desk.text("S O R V A N E L"), nullptr);
    EXPECT_EQ(desk.text("S O R V A N E L")->font().weight(), QFont::Bold);
    // Each of these texts must belong to a Link, not a plain label.
    for (const char* link :
         {"NOUVEAU QR CODE", "DÉCONNECTER LE TÉLÉPHONE", "DÉSINSTALLER", "QUITTER SORVANEL",
          "PASSER À PRO", "♥ NOUS SOUTENIR", "CONFIDENTIALITÉ"})
        EXPECT_NE(dynamic_cast<Link*>(desk.text(link)), nullptr) << link;
    EXPECT_EQ(text_colour(desk.text("PASSER À PRO")), BLUE);
    EXPECT_EQ(text_colour(desk.text("QUITTER SORVANEL")), INK3);

    // FERMER is there, drawn in the background's colour, and does nothing.
    EXPECT_EQ(window->ok()->text(), "FERMER");
    EXPECT_EQ(text_colour(window->ok()), BG);
    EXPECT_EQ(background(window->ok()), BG);
    // No pointing hand, and a press leaves the window open while no phone is paired.
    EXPECT_NE(window->ok()->cursor().shape(), Qt::PointingHandCursor);
    press(window->ok());
    EXPECT_EQ(desk.host.state().welcome, window);
}

// A notice from the setup replaces the message in BLUE and outlasts the paints at 300 ms and 1300
// ms.
TEST(WelcomeWindow, WhatTheDesktopAsksOfTheUserTakesTheMessagesPlace) {
    WelcomeSetup setup = WelcomeDesk::base_setup();
    setup.input_notice = "Accepte la demande du bureau.";
    WelcomeDesk desk(setup);
    WelcomeWindow* window = desk.build();
    ASSERT_NE(window, nullptr);
    desk.wait(std::chrono::milliseconds(1500));
    EXPECT_EQ(window->message()->text(), "Accepte la demande du bureau.") << "kept by the paints";
    EXPECT_EQ(text_colour(window->message()), BLUE);
}

// x is centred on the screen's full geometry, and y lies a third of the spare height down, by
// integer division. For instance, a 1920 × 1080 screen and a 400 × 300 window give (760, 260). The
// stay-on-top hint lasts exactly 400 ms, and the window stays shown after.
TEST(WelcomeWindow, CentredAcrossAndOneThirdDownOnTopFor400ms) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos().x(), (screen.width() - window->width()) / 2);
    EXPECT_EQ(window->pos().y(), (screen.height() - window->height()) / 3);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    desk.timers.advance(399ms);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    desk.timers.advance(1ms);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->isVisible());
}

// The icon is white with a red pixel every sixth step down the diagonal. The 30 px mark keeps one
// source pixel in six, so mark pixel (i, i) is source (6i, 6i), red for every i, and (1, 0) stays
// white. A blend of each 6 × 6 block would not give this.
TEST(WelcomeWindow, TheIconAndItsMarkOneInSixPixels) {
    sorvanel::testing::TempDir web;
    QImage icon(180, 180, QImage::Format_ARGB32);
    icon.fill(Qt::white);
    for (int i = 0; i < 180; i += 6)
        icon.setPixel(i, i, qRgb(255, 0, 0));
    // Saved as icon-180.png in a temporary web directory, which the setup then points to.
    ASSERT_TRUE(icon.save(QString::fromStdString((web / "icon-180.png").string())));
    WelcomeSetup setup = WelcomeDesk::base_setup();
    setup.web = web.path();
    WelcomeDesk desk(setup);
    WelcomeWindow* window = desk.build();
    EXPECT_FALSE(window->windowIcon().isNull());

    const QPixmap mark = header_mark(icon, 1.0);
    ASSERT_EQ(mark.size(), QSize(30, 30));
    const QImage kept = mark.toImage();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(kept.pixel(i, i), qRgb(255, 0, 0)) << i;
    EXPECT_EQ(kept.pixel(1, 0), qRgb(255, 255, 255));
    // At scale 2 the pixmap holds more pixels, but its device-independent size stays 30 × 30.
    EXPECT_EQ(header_mark(icon, 2.0).deviceIndependentSize(), QSizeF(30, 30))
        << "denser on a high-density screen, the same size to the eye";

    // Exactly one label, the header mark, carries a picture.
    int pictures = 0;
    for (const QLabel* label : window->findChildren<QLabel*>())
        pictures += !label->pixmap().isNull();
    EXPECT_EQ(pictures, 1);
}

// base_setup's web directory does not exist, so no label gets a picture.
TEST(WelcomeWindow, WithoutItsIconNoMark) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    for (const QLabel* label : window->findChildren<QLabel*>())
        EXPECT_TRUE(label->pixmap().isNull());
}

// The relay starts at build and never connects, so the phone link k=1 is drawn at once. The first
// paint comes at 300 ms, then one each second.
TEST(StatusPaint, FirstAfter300msThenEverySecondFollowingTheRelay) {
    WelcomeDesk desk;
    desk.relay.view = RelayView{0, 3, desk.clock.wall(), false};
    desk.build();
    const std::string link = desk.welcome->url();
    EXPECT_EQ(link, "https://example.test/app/#k=1");
    EXPECT_EQ(desk.qr(), link) << "the phone link is drawn at once";

    desk.wait(299ms);
    EXPECT_EQ(desk.net(), "");
    desk.wait(1ms);
    EXPECT_EQ(desk.net(), "● INTERNET : RECHERCHE…");
    EXPECT_EQ(text_colour(desk.welcome->window()->net()), INK3);

    // Now 15.3 s after the relay's start, past 15 s, so the line turns to no internet and the QR
    // code to the local address.
    desk.wait(15s);
    EXPECT_EQ(desk.net(), "● PAS D'INTERNET : QR WI-FI (MÊME WI-FI QUE CE PC)");
    EXPECT_EQ(desk.qr(), desk.welcome->lan());

    // Keeping t0 changes only the connection, not how long the relay has run.
    desk.relay.view = RelayView{2, 3, desk.relay.view->t0, true};
    desk.wait(1s);
    EXPECT_EQ(desk.net(), "● INTERNET : RECHERCHE…") << "the page is not checked yet";
    EXPECT_EQ(desk.qr(), link);
    desk.relay.page_ok = true;
    desk.wait(1s);
    EXPECT_EQ(desk.net(), "● INTERNET : PRÊT (2/3 RELAIS)");
    EXPECT_EQ(text_colour(desk.welcome->window()->net()), BLUE);
    // A failed page check puts the QR code back on the local address and the line in ALERT.
    desk.relay.page_ok = false;
    desk.wait(1s);
    EXPECT_EQ(desk.qr(), desk.welcome->lan());
    EXPECT_EQ(text_colour(desk.welcome->window()->net()), ALERT);
}

// The 1300 ms wait covers the paints at 300 ms and 1300 ms. Five more paints of the same
// Wi-Fi-only status must not repaint the QR canvas, the status line or the unlock link.
TEST(StatusPaint, AnUnchangedStatusRedrawsNothing) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    desk.wait(1300ms);
    // Flushes the first draws' paints before the counter is installed.
    QApplication::processEvents();
    testing::PaintCounter counter;
    window->qr()->canvas()->installEventFilter(&counter);
    window->net()->installEventFilter(&counter);
    window->unlock()->installEventFilter(&counter);
    for (int second = 0; second < 5; ++second) {
        desk.wait(1s);
        QApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(desk.net(), "● WI-FI SEULEMENT");
}

TEST(StatusPaint, StopsOnceTheWindowIsNoLongerTheWelcomeWindow) {
    WelcomeDesk desk;
    desk.build();
    desk.wait(2s);
    EXPECT_EQ(desk.net(), "● WI-FI SEULEMENT");
    EXPECT_EQ(desk.timers.pending(), 1u) << "one next paint";
    // Once the window is closed, the cycle schedules no further paint.
    desk.host.close_welcome();
    desk.wait(2s);
    EXPECT_EQ(desk.timers.pending(), 0u);

    // A rebuilt window has one paint cycle, not two.
    desk.build();
    // Two builds in a row still leave one pending timer, so the replaced window's cycle has ended.
    desk.build();
    desk.wait(2s);
    EXPECT_EQ(desk.timers.pending(), 1u);
}

// While the relay is down the line stays searching, yet the unlock link already shows, with a hand
// cursor and a BLUE rest colour. Only with the relay up and the page good does the line name the
// lockout.
TEST(StatusPaint, LockoutShowsTheUnlockLinkWhichEmptiesAtOnceAfterUse) {
    WelcomeDesk desk;
    desk.relay.view = RelayView{0, 3, desk.clock.wall(), false};
    desk.relay.locked = true;
    WelcomeWindow* window = desk.build();
    desk.wait(300ms);
    EXPECT_EQ(desk.net(), "● INTERNET : RECHERCHE…") << "relay down: the lockout is not the line";
    EXPECT_EQ(window->unlock()->text(), "DÉBLOQUER L'APPAIRAGE PAR INTERNET");
    EXPECT_EQ(window->unlock()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dynamic_cast<Link*>(window->unlock())->rest_colour(), BLUE);

    desk.relay.view = RelayView{1, 3, desk.relay.view->t0, true};
    desk.relay.page_ok = true;
    desk.wait(1s);
    EXPECT_EQ(desk.net(), "● TROP DE CODES FAUX PAR INTERNET : APPAIRAGE BLOQUÉ");

    // A press unlocks once, empties the link, drops the hand cursor and repaints the line at once,
    // without waiting for the next paint.
    press(window->unlock());
    EXPECT_EQ(desk.relay.unlocks, 1);
    EXPECT_EQ(window->unlock()->text(), "");
    EXPECT_EQ(window->unlock()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(desk.net(), "● INTERNET : PRÊT (1/3 RELAIS)");

    press(window->unlock());
    EXPECT_EQ(desk.relay.unlocks, 1) << "the empty link is inert";
}

TEST(PairingLooks, ScannedThenPairedThenScannedAgain) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    desk.pairing.pair_start("ip:10.0.0.2");
    desk.host.cycle();
    EXPECT_EQ(window->scan1()->text(), "✓  QR CODE SCANNÉ");
    EXPECT_EQ(text_colour(window->scan1()), BLUE);
    EXPECT_EQ(window->scan2()->text(),
              "Tape sur le téléphone le code affiché en haut à gauche de l'écran.");
    EXPECT_EQ(text_colour(window->scan2()), INK);
    EXPECT_FALSE(desk.host.state().synced);

    // The code on offer after the scan; the test takes it to be present.
    const std::string code = *desk.code();
    {
        // The guard holds the control lock for the confirm only and is released at the closing
        // brace, before the host cycle.
        auto guard = desk.control.lock();
        ASSERT_TRUE(desk.pairing.pair_confirm(guard, code, "ip:10.0.0.2"));
    }
    desk.host.cycle();
    EXPECT_TRUE(desk.host.state().synced);
    EXPECT_EQ(window->scan1()->text(), "✓  SYNCHRONISÉ");
    EXPECT_EQ(window->scan2()->text(),
              "Le téléphone et l'ordinateur sont reliés. Ctrl+Alt+X le déconnecte.");
    EXPECT_EQ(window->footer()->text(),
              "C'est bon, tu peux fermer cette fenêtre : Sorvanel reste actif en arrière-plan\n"
              "et se relance tout seul avec l'ordinateur.");
    EXPECT_EQ(text_colour(window->footer()), INK);
    EXPECT_EQ(text_colour(window->ok()), BG);
    EXPECT_EQ(background(window->ok()), INK);
    EXPECT_EQ(window->ok()->cursor().shape(), Qt::PointingHandCursor);

    desk.pairing.pair_start("ip:10.0.0.3");
    desk.host.cycle();
    EXPECT_EQ(window->scan1()->text(), "✓  SYNCHRONISÉ") << "a scan after pairing changes nothing";

    press(window->ok());
    EXPECT_EQ(desk.host.state().welcome, nullptr) << "FERMER closes once a phone is paired";
}

// The relay started 100 s before the build. The new link, pressed at 0.3 s, is drawn at once with
// k=2, and the relay predates it.
TEST(NewQrCode, ANewLinkTheNewCodeLookFor4sThenTheFirstLook) {
    WelcomeDesk desk;
    desk.relay.view = RelayView{3, 3, desk.clock.wall() - 100, true};
    desk.relay.page_ok = true;
    WelcomeWindow* window = desk.build();
    desk.wait(300ms);
    EXPECT_EQ(desk.net(), "● INTERNET : PRÊT (3/3 RELAIS)");

    press(desk.text("NOUVEAU QR CODE"));
    EXPECT_EQ(desk.welcome->url(), "https://example.test/app/#k=2");
    EXPECT_EQ(desk.qr(), "https://example.test/app/#k=2") << "drawn at once";
    EXPECT_EQ(desk.net(), "● NOUVEAU QR CODE : CONNEXION AUX RELAIS…");
    EXPECT_EQ(window->scan1()->text(), "✓  NOUVEAU QR CODE");
    EXPECT_EQ(window->scan2()->text(),
              "L'ancien ne marche plus : les téléphones doivent scanner celui-ci.");

    // The new-code look lasts exactly 4 s: still there at 3.9 s, gone at 4 s.
    desk.wait(3900ms);
    EXPECT_EQ(window->scan1()->text(), "✓  NOUVEAU QR CODE");
    desk.wait(100ms);
    EXPECT_EQ(window->scan1()->text(), "SCANNE-MOI");
    EXPECT_EQ(text_colour(window->scan1()), INK3);
    EXPECT_EQ(desk.net(), "● NOUVEAU QR CODE : CONNEXION AUX RELAIS…")
        << "the old relay, started before the new link, for 20 s";
    // Now 0.3 + 4 + 16 = 20.3 s on the clock, 20 s after the new link, which no longer counts as
    // new, so the running relay is ready again.
    desk.wait(16s);
    EXPECT_EQ(desk.net(), "● INTERNET : PRÊT (3/3 RELAIS)");
}

// Spends the program's whole budget of wrong codes, as requesters through the relay would.
void close_pairing(WelcomeDesk& desk) {
    for (int wrong = 0; wrong < control::Pairing::WRONG_CODES; ++wrong) {
        const std::string who = "relay:" + std::to_string(wrong);
        desk.clock.advance(control::Pairing::PAIR_DRAW_GAP);
        desk.pairing.pair_start(who);
        desk.pairing.pair_confirm(desk.code() == "999999" ? "000000" : "999999", who);
    }
    desk.host.cycle();
}

TEST(NewQrCode, ReopensPairingClosedByTooManyWrongCodes) {
    WelcomeDesk desk;
    desk.build();
    close_pairing(desk);
    ASSERT_TRUE(desk.pairing.closed());
    ASSERT_TRUE(desk.host.state().pairing_closed);

    // A new QR code lifts both the pairing lock and the host's closed-pairing notice.
    press(desk.text("NOUVEAU QR CODE"));
    EXPECT_FALSE(desk.pairing.closed());
    EXPECT_FALSE(desk.host.state().pairing_closed) << "the notice goes with the lock";
}

// The notice in the corner may be dismissed long before the user comes to pair a phone.
TEST(PairingLooks, AClosedPairingSaysSoUnderTheQrCodeUntilReopened) {
    // A phone is paired first. Once the next paint runs, the closing shows under the QR code even
    // with the corner notice dismissed, and FERMER stays active.
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    desk.gui.put("paired");
    desk.host.cycle();
    close_pairing(desk);
    desk.host.close_pairing_closed();
    desk.wait(1s);
    EXPECT_EQ(window->scan1()->text(), "APPAIRAGE BLOQUÉ");
    EXPECT_EQ(text_colour(window->scan1()), ALERT);
    EXPECT_EQ(window->scan2()->text(),
              "Trop de codes faux ont été essayés. NOUVEAU QR CODE le rouvre.");
    EXPECT_EQ(background(window->ok()), INK) << "the phone paired before still lets FERMER close";

    // Rebuilding shows the closing before any paint. It also resets synced, so after reopening the
    // look is the first one, not the synced one.
    window = desk.build();
    EXPECT_EQ(window->scan1()->text(), "APPAIRAGE BLOQUÉ") << "a window opened later, at once";

    desk.host.reopen_pairing();
    desk.wait(1s);
    EXPECT_EQ(window->scan1()->text(), "SCANNE-MOI");
}

// A pairing during the 4 s new-code look wins: after 5 s the window still shows synced.
TEST(NewQrCode, APairingWithinThe4sKeepsThePairedLook) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    press(desk.text("NOUVEAU QR CODE"));
    desk.gui.put("paired");
    desk.host.cycle();
    desk.wait(5s);
    EXPECT_EQ(window->scan1()->text(), "✓  SYNCHRONISÉ");
    EXPECT_TRUE(desk.host.state().synced);
}

// A new QR code after a pairing drops synced. FERMER's fill goes back to BG, the footer to INK2,
// and a press no longer closes the window.
TEST(NewQrCode, AfterAPairingSyncedIsFalseAndFermerHidesAgain) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    desk.gui.put("paired");
    desk.host.cycle();
    press(desk.text("NOUVEAU QR CODE"));
    EXPECT_FALSE(desk.host.state().synced);
    EXPECT_EQ(background(window->ok()), BG);
    EXPECT_EQ(text_colour(window->footer()), INK2);
    press(window->ok());
    EXPECT_EQ(desk.host.state().welcome, window) << "FERMER inert again";
}

TEST(Rebuild, ASecondWelcomeReplacesTheWindowAndResetsSynced) {
    WelcomeDesk desk;
    // QPointer turns null if the first window is deleted, so the visibility check below holds
    // whether it was deleted or only hidden.
    QPointer<WelcomeWindow> first = desk.build();
    desk.gui.put("paired");
    desk.host.cycle();
    WelcomeWindow* second = desk.build();
    EXPECT_NE(second, first.data());
    EXPECT_FALSE(first && first->isVisible());
    EXPECT_FALSE(desk.host.state().synced);
    EXPECT_EQ(second->scan1()->text(), "SCANNE-MOI");
    desk.gui.put("scanned");
    desk.host.cycle();
    EXPECT_EQ(second->scan1()->text(), "✓  QR CODE SCANNÉ");
}

TEST(Rebuild, TheTitleBarCloseButtonClosesTheWelcomeWindow) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    // Closing the window directly clears the host's welcome window, as FERMER does once a phone is
    // paired.
    window->close();
    EXPECT_EQ(desk.host.state().welcome, nullptr);
    EXPECT_FALSE(window->isVisible());
}

WelcomeSetup with_mail() {
    WelcomeSetup setup = WelcomeDesk::base_setup();
    setup.mail = true;
    return setup;
}

TEST(MailRow, ShownWhenAskedWithTheSavedAddress) {
    WelcomeDesk desk(with_mail());
    // The saved email preference fills the entry. ENVOYER is BG on INK, bold, with a hand cursor.
    desk.prefs.set_pref("email", "lea@example.fr");
    WelcomeWindow* window = desk.build();
    ASSERT_NE(window->mail_entry(), nullptr);
    EXPECT_EQ(window->mail_entry()->text(), "lea@example.fr");
    EXPECT_EQ(window->mail_entry()->font().pointSize(), 13);
    EXPECT_NE(desk.text("PAS D'APPAREIL PHOTO ? REÇOIS LE LIEN PAR MAIL"), nullptr);
    QLabel* send = desk.text("ENVOYER");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(text_colour(send), BG);
    EXPECT_EQ(background(send), INK);
    EXPECT_EQ(send->font().weight(), QFont::Bold);
    EXPECT_EQ(send->cursor().shape(), Qt::PointingHandCursor);
}

TEST(MailRow, TheInsertionCursorIsBlue) {
    WelcomeDesk desk(with_mail());
    WelcomeWindow* window = desk.build();
    Entry* entry = window->mail_entry();
    entry->setText("lea@example.fr");
    // The caret is drawn only in a focused entry of the active window, so both are set and events
    // run before the grab. More than 5 pixels exactly equal to BLUE means the caret is drawn in
    // blue.
    QApplication::setActiveWindow(window);
    entry->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(entry->hasFocus());
    ASSERT_TRUE(entry->caret_shown());
    // Nothing else in the entry is blue while no text is selected.
    const QImage drawn = entry->grab().toImage();
    int blue = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            blue += drawn.pixelColor(x, y) == BLUE;
    EXPECT_GT(blue, 5);
}

// A refused address only writes the ALERT message: nothing is opened, no preference is saved, and
// the typed text is kept.
TEST(MailRow, ABadAddressIsRefusedAndNothingElseHappens) {
    WelcomeDesk desk(with_mail());
    WelcomeWindow* window = desk.build();
    window->mail_entry()->setText("lea@example");
    press(desk.text("ENVOYER"));
    EXPECT_EQ(window->message()->text(), "Cette adresse mail ne semble pas valide.");
    EXPECT_EQ(text_colour(window->message()), ALERT);
    EXPECT_THAT(desk.opened, IsEmpty());
    EXPECT_FALSE(desk.prefs.prefs().contains("email"));
    EXPECT_EQ(window->mail_entry()->text(), "lea@example") << "the typed text stays";
}

// Return acts as ENVOYER: the trimmed address is saved and one mailto link is opened. With no
// relay the body carries the local http address, which gives http%3A//.
TEST(MailRow, ReturnSavesTheAddressAndOpensTheMailProgram) {
    WelcomeDesk desk(with_mail());
    WelcomeWindow* window = desk.build();
    window->mail_entry()->setText("  lea@example.fr ");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window->mail_entry(), &enter);
    EXPECT_EQ(desk.prefs.prefs().value("email", ""), "lea@example.fr");
    ASSERT_EQ(desk.opened.size(), 1u);
    EXPECT_TRUE(desk.opened.front().starts_with(
        "mailto:lea%40example.fr?subject=Ton%20lien%20Sorvanel&body=Ouvre%20ce%20lien"));
    EXPECT_NE(desk.opened.front().find("%0A%0Ahttp%3A//"), std::string::npos)
        << "the link the QR code carries";
    EXPECT_EQ(window->message()->text(),
              "Ton logiciel de mail s'ouvre avec le message prêt : clique sur Envoyer.");
    EXPECT_EQ(text_colour(window->message()), BLUE);
}

// The address is saved even when no mail program opens, and the message turns ALERT.
TEST(MailRow, NoMailProgramSaysSoButTheAddressIsSaved) {
    WelcomeDesk desk(with_mail());
    desk.open_works = false;
    WelcomeWindow* window = desk.build();
    window->mail_entry()->setText("lea@example.fr");
    press(desk.text("ENVOYER"));
    EXPECT_EQ(window->message()->text(),
              "Aucun logiciel de mail sur cet ordinateur. Scanne plutôt le QR code.");
    EXPECT_EQ(text_colour(window->message()), ALERT);
    EXPECT_EQ(desk.prefs.prefs().value("email", ""), "lea@example.fr");
}

TEST(Links, WebPagesOpenInTheBrowser) {
    WelcomeDesk desk;
    desk.build();
    press(desk.text("PASSER À PRO"));
    press(desk.text("♥ NOUS SOUTENIR"));
    press(desk.text("CONFIDENTIALITÉ"));
    // The page links join app_url's path without its double slash; the support page hangs off site
    // instead.
    EXPECT_THAT(desk.opened, ElementsAre("https://example.test/app/telecharger/#pro",
                                         "https://example.test/soutenir/",
                                         "https://example.test/app/confidentialite/"));
}

TEST(Links, DisconnectRunsOnAnotherThreadAndQuitEndsTheProcess) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    press(desk.text("DÉCONNECTER LE TÉLÉPHONE"));
    // Polls up to 500 × 10 ms = 5 s for disconnect_all to record a thread, which must not be the
    // test's own.
    for (int i = 0; i < 500 && desk.disconnect_thread.load() == std::thread::id(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(desk.disconnect_thread.load(), std::thread::id());
    EXPECT_NE(desk.disconnect_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(desk.host.state().welcome, window);

    // Quitting counts one end and logs the stop request.
    press(desk.text("QUITTER SORVANEL"));
    EXPECT_EQ(desk.ended, 1);
    EXPECT_THAT(desk.log.lines(), ElementsAre("arret demande"));
}

// The question is asked with the window as its parent. A no changes nothing, and a yes uninstalls,
// logs the confirmation, then ends the program.
TEST(Uninstall, TheQuestionAndItsAnswers) {
    WelcomeDesk desk;
    WelcomeWindow* window = desk.build();
    press(desk.text("DÉSINSTALLER"));
    ASSERT_EQ(desk.questions.size(), 1u);
    EXPECT_EQ(desk.questions[0].parent, window);
    EXPECT_EQ(desk.questions[0].title, "Désinstaller Sorvanel");
    EXPECT_EQ(desk.questions[0].text,
              "Sorvanel va être retiré de cet ordinateur : le programme, son lancement "
              "automatique, le raccourci du menu Démarrer et ses réglages.\n\n"
              "Les téléphones reliés seront déconnectés ; pour réutiliser Sorvanel, il faudra "
              "le réinstaller et rescanner son QR code.\n\n"
              "Désinstaller Sorvanel maintenant ?");
    EXPECT_EQ(desk.ended, 0) << "no: nothing happens";
    EXPECT_THAT(desk.log.lines(), IsEmpty());

    desk.answer_yes = true;
    press(desk.text("DÉSINSTALLER"));
    EXPECT_EQ(desk.removals, 1);
    EXPECT_EQ(desk.ended, 1);
    EXPECT_THAT(desk.log.lines(),
                ElementsAre("desinstallation confirmee depuis la fenetre", "arret demande"));
}

// A packaged install asks nothing and opens the system's list of applications, without ending the
// program.
TEST(Uninstall, AStorePackageOpensTheSystemsListOfApplications) {
    WelcomeSetup setup = WelcomeDesk::base_setup();
    setup.packaged = true;
    WelcomeDesk desk(setup);
    desk.build();
    press(desk.text("DÉSINSTALLER"));
    EXPECT_THAT(desk.questions, IsEmpty());
    EXPECT_THAT(desk.opened, ElementsAre("ms-settings:appsfeatures"));
    EXPECT_EQ(desk.ended, 0);
}

} // namespace
} // namespace sorvanel::ui
