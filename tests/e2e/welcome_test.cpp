// The real program's welcome window on an X server with openbox: where it appears, what its QR
// code carries when read by a real decoder, the hand-over from a second start, and the lines
// that follow a phone's pairing. Screenshots cropped to the window stay in screenshots/ of the
// build folder.

// Xlib's macros clash with GoogleTest's and Qt's names: both first.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "common/encoding.h"
#include "support/mosquitto.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/x11_session.h"
#include "ui/lan.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvanel::testing {
namespace {

const std::filesystem::path SCREENSHOTS = UI_SCREENSHOTS;

std::string this_host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The program's colours, as the screen shows them.
const QColor INK(0xF2, 0xF2, 0xF0), INK3(0x4A, 0x4A, 0x4E), BLUE(0x0A, 0x84, 0xFF);

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int count(const QImage& shot, QRect area, QColor colour) {
    int found = 0;
    area &= shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            found += near(shot.pixelColor(x, y), colour);
    return found;
}

// The white square of the QR code inside `area`.
QRect white_area(const QImage& shot, QRect area) {
    QRect white;
    area &= shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixel(x, y) == qRgb(255, 255, 255))
                white |= QRect(x, y, 1, 1);
    return white;
}

// The QR box's white square, found below the header, whose mark has white in it.
QRect qr_square(const QImage& shot, QRect client) {
    return white_area(shot, client.adjusted(0, 90, 0, 0));
}

// The status line under the QR box and its two lines, once painted.
bool status_painted(const QImage& shot, QRect client) {
    const QRect qr = qr_square(shot, client);
    return qr.width() > 100 && count(shot, QRect(qr.left(), qr.top() + 295, 240, 50), INK3) > 3;
}

// The tools the test asks run for a while at most: one stuck on the X server gives up, and the
// wait around it asks again, instead of holding the test until its time-out.
const std::string BOUNDED = "timeout 5";

struct Placed {
    QRect client; // the window's own area on the screen
    QRect frame;  // with the window manager's decorations
};

class WelcomeOnScreen : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(SCREENSHOTS); }

    // The program under its own home, on this test's screen.
    std::unique_ptr<Program> start(const TempDir& home, std::vector<std::string> args,
                                   const std::string& config = R"({"relay": false})") {
        write_file(home / "config/Sorvanel/config.json", config);
        args.insert(args.end(), {"--no-autostart", "--port", std::to_string(port)});
        auto program = std::make_unique<Program>(
            home, args, std::vector<std::string>{"DISPLAY=" + server.name()});
        EXPECT_TRUE(program->wait_listening(port));
        return program;
    }

    std::optional<Window> welcome_window() const {
        const auto found =
            output_of("DISPLAY=" + server.name() + " " + BOUNDED +
                      " xdotool search --onlyvisible --name '^Sorvanel$' 2>/dev/null");
        if (!found || found->empty() || found->find('\n') != std::string::npos)
            return std::nullopt;
        return std::stoul(*found);
    }

    // Once the window manager has framed it.
    std::optional<Placed> placed(Window window) const {
        const auto extents = x.window_property(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        XWindowAttributes attributes{};
        if (extents.size() != 4 || !XGetWindowAttributes(x.get(), window, &attributes))
            return std::nullopt;
        int left = 0, top = 0;
        Window child = None;
        XTranslateCoordinates(x.get(), window, x.root(), 0, 0, &left, &top, &child);
        const QRect client(left, top, attributes.width, attributes.height);
        const QRect frame =
            client.adjusted(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                            static_cast<int>(extents[1]), static_cast<int>(extents[3]));
        return Placed{client, frame};
    }

    std::optional<Placed> wait_for_window() const {
        std::optional<Placed> where;
        eventually(
            [&] {
                const auto window = welcome_window();
                where = window ? placed(*window) : std::nullopt;
                return where.has_value();
            },
            15s);
        return where;
    }

    QImage screenshot(const std::filesystem::path& path) const {
        if (std::system(("DISPLAY=" + server.name() + " " + BOUNDED + " import -window root " +
                         path.string() + " >/dev/null 2>&1")
                            .c_str()) != 0)
            return {};
        return QImage(QString::fromStdString(path.string()));
    }

    // The text the screen's QR code carries, read by zbar from a screenshot.
    std::optional<std::string> qr_text(const std::filesystem::path& shot) const {
        return output_of(BOUNDED + " zbarimg --quiet --raw " + shot.string() + " 2>/dev/null");
    }

    // A screenshot once `ready` holds for it, cropped to the window into `name`.
    QImage settled_shot(const Placed& where, const std::string& name,
                        const std::function<bool(const QImage&)>& ready) const {
        QImage shot;
        eventually(
            [&] {
                shot = screenshot(scratch / "screen.png");
                return !shot.isNull() && ready(shot);
            },
            10s);
        if (!shot.isNull())
            shot.copy(where.frame).save(QString::fromStdString((SCREENSHOTS / name).string()));
        return shot;
    }

    XServer server;
    WindowManager manager{server};
    XClient x{server.name()};
    int port = free_port();
    TempDir scratch;
};

TEST_F(WelcomeOnScreen, AtStartCentredOneThirdDownWithTheLocalAddressInItsQrCode) {
    TempDir home;
    auto program = start(home, {});
    const auto where = wait_for_window();
    ASSERT_TRUE(where) << "the welcome window appears at start";
    EXPECT_EQ(where->frame.x(), (XServer::WIDTH - where->client.width()) / 2);
    EXPECT_EQ(where->frame.y(), (XServer::HEIGHT - where->client.height()) / 3);

    const std::string local = ui::lan_address(port, this_host());
    std::optional<std::string> carried;
    const QImage shot = settled_shot(*where, "welcome.png", [&](const QImage& shot) {
        carried = qr_text(scratch / "screen.png");
        return carried.has_value() && status_painted(shot, where->client);
    });
    EXPECT_EQ(carried, local) << "relay off: the local address";
    EXPECT_TRUE(status_painted(shot, where->client)) << "● WI-FI SEULEMENT in INK3";

    // On top only at first: then an ordinary window, still shown.
    const Window window = *welcome_window();
    const Atom above = XInternAtom(x.get(), "_NET_WM_STATE_ABOVE", False);
    EXPECT_TRUE(eventually([&] {
        const auto state = x.window_property(window, "_NET_WM_STATE", XA_ATOM);
        return std::find(state.begin(), state.end(), above) == state.end();
    }));
    EXPECT_EQ(welcome_window(), window);
    EXPECT_EQ(read_file(home / "config/Sorvanel/sorvanel.log").find("fenetre :"),
              std::string::npos);
}

// With the relay on, the code carries the phone page's link with this computer's local
// address inside; while no broker answers, only for the time it takes to look for one.
TEST_F(WelcomeOnScreen, RelayOnTheQrCodeCarriesThePhoneLinkOrFallsBackToTheLocalAddress) {
    Mosquitto broker;
    const std::string local = ui::lan_address(port, this_host());
    const std::string in_link = "&l=" + form_encode(local.substr(local.find("//") + 2));
    for (const bool reachable : {true, false}) {
        if (!reachable)
            broker.kill();
        TempDir home;
        auto program = start(home, {},
                             "{\"app_check\": false, \"relays\": [[\"127.0.0.1\", " +
                                 std::to_string(broker.tcp_port()) + ", \"tcp\", \"\", false]]}");
        const auto where = wait_for_window();
        ASSERT_TRUE(where);
        std::optional<std::string> carried;
        settled_shot(*where, reachable ? "welcome-relay.png" : "welcome-searching.png",
                     [&](const QImage&) {
                         carried = qr_text(scratch / "screen.png");
                         return carried.has_value();
                     });
        ASSERT_TRUE(carried);
        EXPECT_TRUE(carried->starts_with("https://sorvanel.github.io/#k=")) << *carried;
        EXPECT_NE(carried->find(in_link), std::string::npos) << *carried;
        if (reachable)
            continue;
        EXPECT_TRUE(eventually(
            [&] {
                screenshot(scratch / "screen.png");
                return qr_text(scratch / "screen.png") == local;
            },
            25s))
            << "no broker after the search: the local address";
    }
}

TEST_F(WelcomeOnScreen, AHiddenStartShowsNothingUntilASecondStartBringsTheWindow) {
    TempDir home;
    auto program = start(home, {"--hidden"});
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(welcome_window()) << "hidden: no window";

    TempDir other_home;
    Program second(other_home, {"--no-autostart", "--port", std::to_string(port)},
                   {"DISPLAY=" + server.name()});
    EXPECT_EQ(second.wait(), 0) << "the second copy hands over and leaves";
    EXPECT_TRUE(wait_for_window()) << "the running copy shows its welcome window";

    Program third(other_home, {"--no-autostart", "--port", std::to_string(port)},
                  {"DISPLAY=" + server.name()});
    EXPECT_EQ(third.wait(), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(eventually([&] { return welcome_window().has_value(); }))
        << "still exactly one welcome window";
}

std::string post(int port, const std::string& path, const std::string& body = "{}") {
    return output_of("curl -s -X POST -H 'Content-Type: application/json' -d '" + body +
                     "' http://127.0.0.1:" + std::to_string(port) + path)
        .value_or("");
}

TEST_F(WelcomeOnScreen, ScannedAndPairedChangeTheLinesUnderTheCode) {
    TempDir home;
    auto program = start(home, {});
    const auto where = wait_for_window();
    ASSERT_TRUE(where);
    QRect qr;
    const QImage first = settled_shot(*where, "welcome-first.png", [&](const QImage& shot) {
        qr = qr_square(shot, where->client);
        return status_painted(shot, where->client);
    });
    // The two lines under the 240-pixel box, and the FERMER corner of the footer.
    const QRect lines(qr.left(), qr.top() + 240, 240, 50);
    const QRect footer_right(where->client.right() - 200, where->client.bottom() - 130, 160, 80);
    EXPECT_GT(count(first, lines, INK3), 0) << "SCANNE-MOI in INK3";
    EXPECT_EQ(count(first, lines, BLUE), 0);
    const int ink_before = count(first, footer_right, INK);

    // Small text is mostly anti-aliased: a few pixels in the exact colour are enough.
    post(port, "/api/pair/start");
    const QImage scanned = settled_shot(*where, "welcome-scanned.png", [&](const QImage& shot) {
        return count(shot, lines, BLUE) > 3;
    });
    EXPECT_GT(count(scanned, lines, BLUE), 3) << "✓  QR CODE SCANNÉ in BLUE";

    std::optional<std::string> title;
    ASSERT_TRUE(eventually(
        [&] {
            title = output_of("DISPLAY=" + server.name() +
                              " xdotool search --onlyvisible --name '^CODE SORVANEL ' "
                              "getwindowname 2>/dev/null");
            return title && title->size() == std::string("CODE SORVANEL 123 456").size();
        },
        10s))
        << "the overlay shows the code";
    const std::string code = title->substr(14, 3) + title->substr(18, 3);
    EXPECT_NE(post(port, "/api/pair/confirm", R"({"code": ")" + code + R"("})").find("token"),
              std::string::npos);

    const QImage paired = settled_shot(*where, "welcome-paired.png", [&](const QImage& shot) {
        return count(shot, footer_right, INK) > ink_before + 1000;
    });
    EXPECT_GT(count(paired, footer_right, INK), ink_before + 1000) << "FERMER shows in INK";
    EXPECT_GT(count(paired, lines, BLUE), 3) << "✓  SYNCHRONISÉ in BLUE";
}

TEST_F(WelcomeOnScreen, TheMailRowMakesTheWindowTallerAndKeepsItsPlace) {
    TempDir plain_home;
    std::optional<Placed> plain;
    {
        auto program = start(plain_home, {});
        plain = wait_for_window();
        ASSERT_TRUE(plain);
    }
    TempDir home;
    write_file(home / "config/Sorvanel/prefs.json", R"({"email": "lea@example.fr"})");
    port = free_port();
    auto program = start(home, {}, R"({"relay": false, "mail": true})");
    std::optional<Placed> where;
    ASSERT_TRUE(eventually(
        [&] {
            where = wait_for_window();
            return where && where->client.height() != plain->client.height();
        },
        10s));
    EXPECT_GT(where->client.height(), plain->client.height() + 60);
    EXPECT_EQ(where->frame.y(), (XServer::HEIGHT - where->client.height()) / 3);
    const QImage shot = settled_shot(*where, "welcome-mail.png", [&](const QImage& shot) {
        return status_painted(shot, where->client);
    });
    EXPECT_TRUE(status_painted(shot, where->client));
    EXPECT_TRUE(qr_text(scratch / "screen.png").has_value());
}

} // namespace
} // namespace sorvanel::testing
