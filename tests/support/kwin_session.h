#pragma once

// A headless KWin of the test's own, on a session bus of its own, that grants fake input and
// window management to the programs named in desktop entries of the session's data folder:
// KWin reads the grants from the desktop entries on XDG_DATA_DIRS when it starts.

#include "support/eventually.h"
#include "support/shell.h"
#include "support/sway_session.h"
#include "support/temp_dir.h"
#include "support/x11_session.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanel::testing {

class KwinSession {
public:
    static constexpr int WIDTH = 1280, HEIGHT = 800;

    // granted are the executables KWin gives its restricted protocols to.
    explicit KwinSession(const std::vector<std::filesystem::path>& granted) {
        const auto& dir = folder_.path();
        auto runtime = dir / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        for (std::size_t i = 0; i < granted.size(); ++i)
            write_file(dir / ("data/applications/sorvanel-test-" + std::to_string(i) + ".desktop"),
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Sorvanel test\n"
                       "Exec=" +
                           granted[i].string() +
                           "\n"
                           "NoDisplay=true\n"
                           "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
                           "org_kde_plasma_window_management\n");
        // The installed binary carries a file capability that this sandbox refuses to run;
        // KWin knows itself by its name, so the copy keeps it.
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::copy_file("/usr/bin/kwin_wayland", dir / "bin/kwin_wayland");

        bus_ = "unix:path=" + (runtime / "bus").string();
        wayland_ = (runtime / "kwin-test").string();
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "HOME=" + (dir / "home").string(),
            "XDG_CONFIG_HOME=" + (dir / "home/config").string(),
            "XDG_DATA_HOME=" + (dir / "home/data").string(),
            "XDG_CACHE_HOME=" + (dir / "home/cache").string(),
            "XDG_STATE_HOME=" + (dir / "home/state").string(),
            "XDG_DATA_DIRS=" + (dir / "data").string() + ":/usr/local/share:/usr/share",
            "DBUS_SESSION_BUS_ADDRESS=" + bus_,
            "KWIN_COMPOSE=Q",
            "WAYLAND_DISPLAY=",
            "DISPLAY=",
        };
        bus_process_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                      "--nofork", "--address=" + bus_},
                             env);
        if (!eventually([&] { return std::filesystem::exists(runtime / "bus"); }))
            throw std::runtime_error("the session bus did not start");
        process_.emplace(std::vector<std::string>{(dir / "bin/kwin_wayland").string(), "--virtual",
                                                  "--width", std::to_string(WIDTH), "--height",
                                                  std::to_string(HEIGHT), "--socket", "kwin-test",
                                                  "--no-lockscreen", "--xwayland"},
                         env);
        // The shortcut service is the last part of KWin to come up.
        bool started = eventually(
            [&] {
                return std::filesystem::exists(wayland_) &&
                       output_of("dbus-send --bus=" + bus_ +
                                 " --print-reply --dest=org.freedesktop.DBus / "
                                 "org.freedesktop.DBus.NameHasOwner "
                                 "string:org.kde.kglobalaccel 2>/dev/null")
                               .value_or("")
                               .find("boolean true") != std::string::npos;
            },
            std::chrono::seconds(30));
        if (!started)
            throw std::runtime_error("KWin did not start");
    }

    // An absolute socket path, which needs no runtime folder of the client's own.
    const std::string& wayland_display() const { return wayland_; }
    const std::string& bus_address() const { return bus_; }
    // The variables a client of this session needs.
    std::vector<std::string> client_env() const {
        return {"WAYLAND_DISPLAY=" + wayland_, "DBUS_SESSION_BUS_ADDRESS=" + bus_,
                "DISPLAY=", "XDG_RUNTIME_DIR=" + (folder_.path() / "runtime").string()};
    }

private:
    TempDir folder_;
    std::string bus_, wayland_;
    std::optional<ChildProcess> bus_process_;
    std::optional<ChildProcess> process_;
};

// The path of the running test program, for KWin to grant it its protocols.
inline std::filesystem::path this_program() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

#ifdef SORVANEL_WAYLAND_PROBE
// The Wayland test window of sway_session.h, as a client of this KWin.
inline ReportingWindow wayland_probe(const KwinSession& kwin, const std::string& title) {
    return ReportingWindow({SORVANEL_WAYLAND_PROBE, "--title", title}, kwin.client_env());
}
#endif

} // namespace sorvanel::testing
