#pragma once

#include "app/facts.h"
#include "app/system_ops.h"
#include "common/errors.h"

#include <string>
#include <vector>

namespace sorvanel::app {

// Self-installation, start at log-in and removal, with each system's rules: on Windows the
// install folder, the Run value, the Start menu shortcut and the uninstall entry; on macOS the
// launch agent; on Linux the freedesktop autostart and menu entries. What it touches goes
// through `ops`, so the rules of every system run on any of them.
class Installer {
public:
    // `env` holds the variables of `install_environment()`. The install folder is fixed here.
    Installer(Facts facts, Environment env, SystemOps ops, LogFn log);

    const std::string& install_dir() const { return install_dir_; }
    const std::string& installed() const { return installed_; }

    // True when the installed copy has been started in this one's place and this process must
    // end; false when it goes on where it is.
    bool ensure_installed(int port, const std::vector<std::string>& argv);

    // Never fails: a failure is logged and the caller goes on.
    void set_autostart(bool on = true);

    // Removes every registration and the data folder; on Windows, from the installed copy, also
    // schedules the deletion of the executable once this process has ended. Ignores failures.
    void uninstall_all();

private:
    enum class Rules { Linux, Windows, Mac };

    void set_start_menu(bool on);
    std::string join(const std::string& a, const std::string& b) const;
    std::string env(const std::string& name) const;
    std::string find_install_dir() const;

    Facts facts_;
    Environment env_;
    SystemOps ops_;
    LogFn log_;
    Rules rules_;
    std::string exe_;
    std::string install_dir_;
    std::string installed_;
};

} // namespace sorvanel::app
