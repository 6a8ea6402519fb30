#pragma once

// A headless sway of the test's own, with XWayland, and test windows on it that report what
// reaches them. sway refuses to run as root, so it and its X clients run as the unprivileged
// uid; root test processes can still reach its sockets.

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanel::testing {

// The unprivileged user sway and its X clients run as.
inline constexpr uid_t SWAY_USER = 65534;

// Runs a program as SWAY_USER. Changing user clears the signal that ends a child with the
// test process, so it is asked for again.
inline std::vector<std::string> as_sway_user(std::vector<std::string> args) {
    std::string id = std::to_string(SWAY_USER);
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                               "--clear-groups", "--pdeathsig=KILL"});
    return args;
}

class SwaySession {
public:
    static constexpr int WIDTH = 1280, HEIGHT = 800;

    SwaySession() {
        const auto& dir = runtime_.path();
        if (::chown(dir.c_str(), SWAY_USER, SWAY_USER) != 0)
            throw std::runtime_error("cannot hand the runtime folder over");
        // One window fills the output with no border, so its pixels are the output's.
        write_file(dir / "config",
                   "output HEADLESS-1 mode " + std::to_string(WIDTH) + "x" +
                       std::to_string(HEIGHT) +
                       "\n"
                       "default_border none\n"
                       "focus_follows_mouse no\n"
                       "xwayland enable\n"
                       "exec sh -c 'echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display.tmp\" && "
                       "mv \"$XDG_RUNTIME_DIR/x-display.tmp\" \"$XDG_RUNTIME_DIR/x-display\"'\n");
        ipc_ = (dir / "sway-ipc.sock").string();
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + dir.string(), "HOME=" + dir.string(), "WLR_BACKENDS=headless",
            "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1",
            // sway puts its IPC socket where this says, so an inherited value must not stay.
            "SWAYSOCK=" + ipc_, "WAYLAND_DISPLAY=", "DISPLAY="};
        process_.emplace(as_sway_user({"/usr/bin/sway", "-c", (dir / "config").string()}), env);
        bool started = eventually(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                    std::string name = entry.path().filename().string();
                    if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                        wayland_ = entry.path().string();
                }
                return !wayland_.empty() && std::filesystem::exists(ipc_) &&
                       std::filesystem::exists(dir / "x-display");
            },
            std::chrono::seconds(20));
        if (!started)
            throw std::runtime_error("sway did not start");
        x_display_ = read_file(dir / "x-display");
        while (!x_display_.empty() && x_display_.back() == '\n')
            x_display_.pop_back();
    }

    // An absolute socket path, which needs no runtime folder of the client's own.
    const std::string& wayland_display() const { return wayland_; }
    const std::string& sway_socket() const { return ipc_; }
    const std::string& x_display() const { return x_display_; }
    // The variables a client of this session needs.
    std::vector<std::string> client_env() const {
        return {"WAYLAND_DISPLAY=" + wayland_, "SWAYSOCK=" + ipc_, "DISPLAY=" + x_display_,
                "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    }

private:
    TempDir runtime_;
    std::optional<ChildProcess> process_;
    std::string wayland_, ipc_, x_display_;
};

#ifdef SORVANEL_WAYLAND_PROBE
// The Wayland test window (target sorvanel_wayland_probe of tests/input); its lines:
//   "ready"  "focus"  "unfocus"  "enter X Y"  "motion X Y"  "press CODE"  "release CODE"
//   "scroll vertical|horizontal VALUE discrete N|smooth"  "key <modifiers+><text or keysym>"
//   "paste TEXT" after a Ctrl+V, with the clipboard's text;
//   "closing" when the compositor asks it to close.
inline ReportingWindow wayland_probe(const SwaySession& sway, const std::string& title) {
    return ReportingWindow({SORVANEL_WAYLAND_PROBE, "--title", title}, sway.client_env());
}
#endif

#ifdef SORVANEL_X11_PROBE
// The X11 test window of x11_session.h, as an XWayland client of the session.
inline ReportingWindow xwayland_probe(const SwaySession& sway, const std::string& title) {
    return ReportingWindow(as_sway_user({SORVANEL_X11_PROBE, "--title", title}), sway.client_env());
}
#endif

} // namespace sorvanel::testing
