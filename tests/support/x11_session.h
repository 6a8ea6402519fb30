#pragma once

// X servers, a window manager and a recording test window, each started by the test process
// that uses them and stopped with it, so that no test depends on a display already running.

#include "support/eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvanel::testing {

using namespace std::chrono_literals;

// A helper program run for the length of a test; it dies with the test process even when the
// test crashes, and is stopped with SIGTERM otherwise.
class ChildProcess {
public:
    // extra_env entries replace variables of the same name. keep_fd stays open in the child.
    ChildProcess(std::vector<std::string> args, std::vector<std::string> extra_env = {},
                 int keep_fd = -1, int stdout_fd = -1) {
        std::vector<std::string> env = extra_env;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            bool replaced = false;
            for (const auto& extra : extra_env)
                replaced |=
                    text.substr(0, text.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
            if (!replaced)
                env.push_back(text);
        }
        std::vector<char*> argv, envp;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::dup2(null_fd, STDIN_FILENO);
            if (keep_fd >= 0)
                ::fcntl(keep_fd, F_SETFD, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(null_fd);
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    ~ChildProcess() {
        if (!exited_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Whether it ended within the deadline.
    bool wait_exit(std::chrono::milliseconds deadline = 5s) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (!exited_ && std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                exited_ = true;
            else
                std::this_thread::sleep_for(5ms);
        }
        return exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Reads one line from fd, waiting at most until the deadline; nothing when none came.
inline std::optional<std::string> read_line(int fd, std::string& buffer,
                                            std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[512];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// A test window whose standard output the test reads line by line; it has started once it
// says "ready".
class ReportingWindow {
public:
    ReportingWindow(std::vector<std::string> args, std::vector<std::string> env) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        process_.emplace(std::move(args), std::move(env), -1, out[1]);
        ::close(out[1]);
        fd_ = out[0];
        auto ready = next(std::chrono::seconds(15));
        if (!ready || !ready->starts_with("ready"))
            throw std::runtime_error("test window did not start");
        ready_ = *ready;
    }
    ~ReportingWindow() { ::close(fd_); }
    ReportingWindow(const ReportingWindow&) = delete;
    ReportingWindow& operator=(const ReportingWindow&) = delete;

    std::optional<std::string> next(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        return read_line(fd_, buffer_, deadline);
    }
    // The next line that starts with prefix, skipping others; nothing when none came in time.
    std::optional<std::string>
    next_starting(const std::string& prefix,
                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (auto line = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                   until - std::chrono::steady_clock::now())))
            if (line->starts_with(prefix))
                return line;
        return std::nullopt;
    }
    // The next count lines, fewer if they do not come.
    std::vector<std::string> next_lines(std::size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count)
            if (auto line = next())
                lines.push_back(*line);
            else
                break;
        return lines;
    }
    // The "ready" line, with what the window says of itself after the word.
    const std::string& ready_line() const { return ready_; }
    pid_t pid() const { return process_->pid(); }
    bool wait_exit() { return process_->wait_exit(); }

private:
    std::optional<ChildProcess> process_;
    int fd_ = -1;
    std::string buffer_;
    std::string ready_;
};

// An X server of the test's own: Xvfb, or Xephyr shown inside another server.
class XServer {
public:
    static constexpr int WIDTH = 1280, HEIGHT = 800;

    explicit XServer(int width = WIDTH, int height = HEIGHT) {
        start({"/usr/bin/Xvfb", "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
              {});
    }
    // Xephyr nested in parent at its top left corner: its own devices are real, not XTest,
    // and move when something moves the pointer over its window in parent.
    XServer(const XServer& parent, int width, int height) {
        start({"/usr/bin/Xephyr", "-screen", std::to_string(width) + "x" + std::to_string(height),
               "-nolisten", "tcp", "-ac"},
              {"DISPLAY=" + parent.name()});
    }

    const std::string& name() const { return name_; }

private:
    void start(std::vector<std::string> args, std::vector<std::string> env) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        args.insert(args.begin() + 1, {"-displayfd", std::to_string(ready[1])});
        process_.emplace(args, env, ready[1]);
        ::close(ready[1]);
        std::string buffer;
        auto number = read_line(ready[0], buffer, 15s);
        ::close(ready[0]);
        if (!number)
            throw std::runtime_error("X server did not start: " + args[0]);
        name_ = ":" + *number;
    }

    std::optional<ChildProcess> process_;
    std::string name_;
};

// A connection of the test's own, to read back what the server did.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_)
            throw std::runtime_error("cannot open " + display);
    }
    ~XClient() { XCloseDisplay(display_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    std::pair<int, int> pointer() const {
        Window root_return, child;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, root(), &root_return, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    // Through XTest, as a device would move it.
    void move_pointer(int x, int y) const {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XSync(display_, False);
    }
    void press_key(KeySym keysym, bool pressed) const {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), pressed, CurrentTime);
        XSync(display_, False);
    }
    std::vector<unsigned long> window_property(Window window, const char* name, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                               type, &actual, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return values;
    }

private:
    Display* display_;
};

// Openbox on a server, ready once it manages windows: it announces itself before it has
// finished starting, and a window mapped in between is never managed.
class WindowManager {
public:
    explicit WindowManager(const XServer& server)
        : process_({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + server.name()}) {
        XClient client(server.name());
        Window window = XCreateSimpleWindow(client.get(), client.root(), 0, 0, 10, 10, 0, 0, 0);
        auto managed = [&] {
            auto clients = client.window_property(client.root(), "_NET_CLIENT_LIST", XA_WINDOW);
            return std::find(clients.begin(), clients.end(), window) != clients.end();
        };
        bool ready = false;
        for (int attempt = 0; attempt < 30 && !ready; ++attempt) {
            XUnmapWindow(client.get(), window);
            XMapWindow(client.get(), window);
            XSync(client.get(), False);
            ready = eventually(managed, 500ms);
        }
        XDestroyWindow(client.get(), window);
        XSync(client.get(), False);
        if (!ready)
            throw std::runtime_error("openbox did not start");
        eventually([&] { return !managed(); });
    }

private:
    ChildProcess process_;
};

#ifdef SORVANEL_X11_PROBE
// A test window that writes each event it receives as a line on its standard output:
//   "ready <id>"  "key <modifiers+><text or keysym name>"  "press <button>"  "release <button>"
//   "closing" when the window manager asks it to close.
// Options: --title T, --no-pid (leaves _NET_WM_PID unset), --skip-taskbar, --dock.
// SORVANEL_X11_PROBE names the program (target sorvanel_x11_probe of tests/input).
class Probe : public ReportingWindow {
public:
    Probe(const XServer& server, std::vector<std::string> options = {})
        : ReportingWindow(with_program(std::move(options)), {"DISPLAY=" + server.name()}),
          window_(std::stoul(ready_line().substr(6))) {}

    Window window() const { return window_; }

private:
    static std::vector<std::string> with_program(std::vector<std::string> options) {
        options.insert(options.begin(), SORVANEL_X11_PROBE);
        return options;
    }

    Window window_;
};

#endif // SORVANEL_X11_PROBE

} // namespace sorvanel::testing
