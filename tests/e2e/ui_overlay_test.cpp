// The real program on an X server with a window manager and a compositor: the code overlay that
// a phone's request brings up, and the toast of the disconnect shortcut, read back from
// screenshots of the whole screen.

#include "server/raw_client.h"
#include "support/program.h"
#include "support/shell.h"
#include "support/temp_dir.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvanel::testing {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path SCREENSHOTS = UI_SCREENSHOTS;

// A process of the test's own, killed when the test ends.
class Child {
public:
    Child(std::vector<std::string> args, const std::vector<std::string>& extra_env,
          const std::filesystem::path& output, std::optional<int> keep_fd = std::nullopt) {
        std::vector<std::string> env(extra_env);
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (keep_fd)
            posix_spawn_file_actions_adddup2(&actions, *keep_fd, *keep_fd);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// Runs a command to its end; true when it exits with status 0.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Polls `ready` until it holds or the deadline passes: the X server, the window manager and
// the program under test start on their own time.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline = 15s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (ready())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return ready();
}

// The smallest rectangle holding every pixel that differs from the background.
QRect painted_area(const QImage& shot, QRgb background) {
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != background)
                area |= QRect(x, y, 1, 1);
    return area;
}

// Xvfb with openbox and xcompmgr, on a display number the server picks itself.
class Desktop {
public:
    Desktop() {
        int fds[2];
        failure_ = "Xvfb did not start";
        if (::pipe(fds) != 0)
            return;
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                               "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      std::vector<std::string>{}, dir_ / "xvfb.log", fds[1]);
        ::close(fds[1]);
        char number[16] = {};
        const ssize_t got = ::read(fds[0], number, sizeof number - 1);
        ::close(fds[0]);
        if (got <= 0)
            return;
        display_ = ":" + std::string(number, number + got - (number[got - 1] == '\n'));
        const std::vector<std::string> env = {"DISPLAY=" + display_};
        openbox_.emplace(std::vector<std::string>{"openbox"}, env, dir_ / "openbox.log");
        if (!eventually(
                [&] { return run(x("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q '#'")); },
                BRING_UP)) {
            failure_ = "openbox did not manage the screen" + state_of(*openbox_, "openbox.log");
            return;
        }
        // The compositor is at work once it has painted the root in its own plain colour.
        const auto bare = plain_colour();
        xcompmgr_.emplace(std::vector<std::string>{"xcompmgr"}, env, dir_ / "xcompmgr.log");
        std::optional<QRgb> painted;
        if (!eventually(
                [&] {
                    painted = plain_colour();
                    return painted && painted != bare;
                },
                BRING_UP)) {
            failure_ = "xcompmgr did not paint the screen (it shows " + colour_text(painted) +
                       ", " + colour_text(bare) + " before it started)" +
                       state_of(*xcompmgr_, "xcompmgr.log");
            return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    // Why the desktop is not ready, to be shown with the failure.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    // A shell command run against this display.
    std::string x(const std::string& command) const {
        return "DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1";
    }

    std::optional<std::string> output(const std::string& command) const {
        return output_of("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
    }

    std::optional<std::string> active_window() const { return output("xdotool getactivewindow"); }

    QImage screenshot(const std::filesystem::path& path) const {
        if (!run(x("import -window root " + path.string())))
            return {};
        return QImage(QString::fromStdString(path.string()));
    }

    // The screen's colour when nothing is drawn on it.
    std::optional<QRgb> plain_colour() const {
        const QImage shot = screenshot(dir_ / "plain.png");
        if (shot.isNull())
            return std::nullopt;
        const QRgb colour = shot.pixel(shot.width() / 2, shot.height() / 2);
        if (!painted_area(shot, colour).isEmpty())
            return std::nullopt;
        return colour;
    }

private:
    // A loaded machine may take long to start three programs; a working one never waits it out.
    static constexpr std::chrono::milliseconds BRING_UP = 40s;

    static std::string colour_text(std::optional<QRgb> colour) {
        return colour ? QColor(*colour).name().toStdString() : "no plain colour";
    }

    std::string state_of(const Child& child, const std::string& log) const {
        return std::string(child.running() ? "; it runs" : "; it has exited") +
               "; its log: " + output_of("tail -c 600 " + (dir_ / log).string()).value_or("");
    }

    TempDir dir_;
    std::string display_;
    std::optional<Child> xvfb_, openbox_, xcompmgr_;
    bool ready_ = false;
    std::string failure_;
};

// A colour seen through a window of the given opacity over the background.
QColor blend(QColor over, QColor under, double opacity) {
    auto mix = [&](int a, int b) {
        return static_cast<int>(a * opacity + b * (1 - opacity) + 0.5);
    };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether some pixel in `area` shows `colour`.
bool shows(const QImage& shot, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(shot.pixelColor(x, y), colour))
                return true;
    return false;
}

const QColor BG(0x00, 0x00, 0x00), INK(0xF2, 0xF2, 0xF0), INK2(0x8A, 0x8A, 0x8E);

// The real program under the desktop, started hidden, with a phone that has asked for a code.
struct Corner {
    explicit Corner(const Desktop& desktop)
        : program(home, {"--hidden", "--no-autostart", "--port", std::to_string(port)},
                  {"DISPLAY=" + desktop.display()}) {
        EXPECT_TRUE(program.wait_listening(port));
        EXPECT_TRUE(run("curl -s -f -X POST http://127.0.0.1:" + std::to_string(port) +
                        "/api/pair/start > /dev/null"));
    }

    TempDir home;
    int port = free_port();
    Program program;
};

class CornerWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        std::filesystem::create_directories(SCREENSHOTS);
        const auto plain = desktop.plain_colour();
        ASSERT_TRUE(plain) << "the screen starts empty";
        background = *plain;
    }

    // Waits for a window of `size` at the corner, blended by the compositor at `opacity`;
    // the last screenshot is kept at `path`.
    QImage wait_for_window(const std::filesystem::path& path, QSize size, double opacity) {
        QImage shot;
        eventually([&] {
            shot = desktop.screenshot(path);
            return !shot.isNull() && painted_area(shot, background).size() == size &&
                   near(shot.pixelColor(14, 12 + size.height() - 2),
                        blend(BG, QColor(background), opacity));
        });
        return shot;
    }

    Desktop desktop;
    QRgb background = 0;
    TempDir logs;
    std::filesystem::path desktop_log = logs / "clients.log";
};

TEST_F(CornerWindows, TheCodeOverlaySitsAtTheCornerWithItsColours) {
    Corner corner(desktop);
    const QImage shot = wait_for_window(SCREENSHOTS / "overlay.png", {200, 74}, 0.78);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(painted_area(shot, background), QRect(12, 12, 200, 74));

    const QColor under = QColor(background);
    EXPECT_TRUE(near(shot.pixelColor(14, 84), blend(BG, under, 0.78)))
        << "window background at opacity 0.78";
    EXPECT_TRUE(shows(shot, QRect(12 + 10, 12 + 24, 150, 40), blend(INK, under, 0.78)))
        << "the digits in INK";
    EXPECT_TRUE(shows(shot, QRect(12 + 12, 12 + 8, 110, 14), blend(INK2, under, 0.78)))
        << "the caption in INK2";
    EXPECT_TRUE(shows(shot, QRect(12 + 170, 12 + 4, 24, 18), blend(INK2, under, 0.78)))
        << "the close mark in INK2 at the top right";
}

TEST_F(CornerWindows, TheToastTakesTheOverlaysPlaceAndGoesAway) {
    Corner corner(desktop);
    wait_for_window(corner.home / "overlay.png", {200, 74}, 0.78);
    // The disconnect shortcut, as the user presses it.
    ASSERT_TRUE(run(desktop.x("xdotool key ctrl+alt+x")));
    const QImage shot = wait_for_window(SCREENSHOTS / "toast.png", {240, 52}, 0.85);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(painted_area(shot, background), QRect(12, 12, 240, 52));

    const QColor under = QColor(background);
    EXPECT_TRUE(near(shot.pixelColor(14, 62), blend(BG, under, 0.85)))
        << "window background at opacity 0.85";
    EXPECT_TRUE(shows(shot, QRect(12 + 12, 12 + 24, 200, 20), blend(INK, under, 0.85)))
        << "the text in INK";
    EXPECT_TRUE(shows(shot, QRect(12 + 12, 12 + 8, 80, 14), blend(INK2, under, 0.85)))
        << "the caption in INK2";

    QRect left;
    EXPECT_TRUE(eventually([&] {
        const QImage later = desktop.screenshot(corner.home / "after-toast.png");
        left = later.isNull() ? QRect(0, 0, 1, 1) : painted_area(later, background);
        return left.isEmpty();
    })) << "the toast goes after 2.5 s and the overlay does not come back; left: "
        << left.x() << "," << left.y() << " " << left.width() << "x" << left.height();
    EXPECT_FALSE(corner.program.wait(0ms)) << "the program keeps running";
}

// POST /api/pair/start from one loopback address on a kept-alive connection, 2,000 times a
// second, for as long as it lives; a connection the program closes is opened again.
class PairStartFlood {
public:
    PairStartFlood(int port, const std::string& from)
        : thread_([this, port, from] {
              std::optional<RawClient> client;
              for (auto next = std::chrono::steady_clock::now(); !stop_; next += 500us) {
                  try {
                      if (!client)
                          client.emplace(port, from);
                      const auto answer = client->request("POST", "/api/pair/start", "");
                      if (answer && answer->status == 200)
                          ++answered_;
                      else
                          client.reset();
                  } catch (const std::exception&) {
                      client.reset();
                  }
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~PairStartFlood() {
        stop_ = true;
        thread_.join();
    }

    int answered() const { return answered_; }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<int> answered_ = 0;
    std::thread thread_;
};

TEST_F(CornerWindows, AFloodOfCodeRequestsLeavesTheWindowsAnsweringAndTheLastCodeShown) {
    Corner corner(desktop);
    wait_for_window(corner.home / "overlay.png", {200, 74}, 0.78);
    const auto shown_titles = [&](const std::string& pattern) {
        return desktop.output("xdotool search --onlyvisible --name '" + pattern +
                              "' getwindowname %@");
    };
    std::optional<std::string> welcome, titles;
    std::chrono::duration<double, std::milli> welcome_after{};
    {
        PairStartFlood first(corner.port, "127.0.0.1");
        PairStartFlood second(corner.port, "127.0.0.2");
        std::this_thread::sleep_for(1s);
        // The welcome window asked for during the flood comes up while the flood goes on.
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(run("curl -s -f -X POST http://127.0.0.1:" + std::to_string(corner.port) +
                        "/api/show > /dev/null"));
        EXPECT_TRUE(eventually([&] { return (welcome = shown_titles("^Sorvanel$")).has_value(); }))
            << "the window thread is still at the flood's commands";
        welcome_after = std::chrono::steady_clock::now() - asked;
        titles = shown_titles("^CODE SORVANEL ");
        EXPECT_GT(first.answered(), 1000);
        EXPECT_GT(second.answered(), 1000);
    }
    ASSERT_FALSE(corner.program.wait(0ms)) << "the program keeps running";
    std::cout << "welcome window shown " << welcome_after.count()
              << " ms after it was asked for, during the flood\n";
    ASSERT_TRUE(titles) << "the overlay is on screen";
    EXPECT_EQ(std::count(titles->begin(), titles->end(), '\n'), 0) << "one overlay: " << *titles;

    const std::string code = titles->substr(14, 3) + titles->substr(18, 3);
    RawClient phone(corner.port, "127.0.0.2");
    const auto paired =
        phone.request("POST", "/api/pair/confirm", R"({"code": ")" + code + R"("})");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->status, 200) << "the overlay shows the code a phone can type";
}

TEST_F(CornerWindows, WrongCodesClosePairingUntilTheNoticesButtonAndAClickElsewhereOnlyHidesIt) {
    Corner corner(desktop);
    const auto start = [&](const std::string& from) {
        return RawClient(corner.port, from).request("POST", "/api/pair/start", "");
    };
    // Five wrong codes from each address of `subnet`, new addresses until pairing closes.
    const auto close_pairing = [&](const std::string& subnet) {
        for (int address = 10; address < 60; ++address) {
            std::this_thread::sleep_for(2100ms); // a new code at most every 2 s
            RawClient phone(corner.port, subnet + std::to_string(address));
            phone.request("POST", "/api/pair/start", "");
            for (int attempt = 0; attempt < 5; ++attempt) {
                auto answer = phone.request("POST", "/api/pair/confirm", R"({"code": "x"})");
                if (answer && answer->status == 429)
                    return true;
            }
        }
        return false;
    };
    const auto notice_shown = [&] {
        return desktop.output("xdotool search --onlyvisible --name '^APPAIRAGE BLOQUÉ$'")
            .has_value();
    };

    ASSERT_TRUE(close_pairing("127.0.1."))
        << "pairing closes after a bounded number of wrong codes";
    EXPECT_EQ(start("127.0.2.1")->status, 429) << "a phone asking meanwhile";
    const QImage shot = wait_for_window(SCREENSHOTS / "pairing-closed.png", {260, 74}, 0.78);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(notice_shown()) << "the notice says why, in words";

    // The notice sits at (12, 12): its button "ROUVRIR L'APPAIRAGE" starts 44 pixels down.
    ASSERT_TRUE(run(desktop.x("xdotool mousemove 60 66 click 1")));
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(2s);
        return start("127.0.2.1")->status == 200;
    })) << "the notice's button reopens pairing";

    ASSERT_TRUE(close_pairing("127.0.3.")) << "closed a second time";
    EXPECT_TRUE(eventually(notice_shown)) << "a new closing brings the notice back";
    // On the line that says why: the user clicks the notice away.
    ASSERT_TRUE(run(desktop.x("xdotool mousemove 60 44 click 1")));
    EXPECT_TRUE(eventually([&] { return !notice_shown(); }));
    EXPECT_EQ(start("127.0.2.1")->status, 429) << "dismissing the notice is not reopening";
}

TEST_F(CornerWindows, TheOverlayLeavesTheKeyboardFocusWhereItWas) {
    Child other({"xlogo", "-geometry", "300x300+400+300"}, {"DISPLAY=" + desktop.display()},
                desktop_log);
    std::optional<std::string> focused;
    ASSERT_TRUE(eventually([&] {
        focused = desktop.active_window();
        return focused && focused == desktop.output("xdotool search --onlyvisible --class xlogo");
    })) << "the other window has the focus";

    Corner corner(desktop);
    ASSERT_TRUE(eventually([&] {
        return desktop.output("xdotool search --onlyvisible --classname sorvanel").has_value();
    }));
    EXPECT_EQ(desktop.active_window(), focused) << "the phone types into the user's window";
}

} // namespace
} // namespace sorvanel::testing
