#include "app/install.h"

#include "app/autostart_files.h"
#include "app/windows_text.h"

#include <filesystem>

namespace sorvanel::app {

namespace {

const std::string RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sorvanel";
const std::string DIR_KEY = "Software\\Sorvanel";
const std::string START_MENU = "Microsoft\\Windows\\Start Menu\\Programs";

constexpr double QUIT_GRACE_SECONDS = 1.5;
constexpr double SHORTCUT_TIMEOUT_SECONDS = 20;

// The paths travel in the child's environment, never in the command text, so that no character
// of a path can change what the command does.
const std::string SHORTCUT_COMMAND =
    "powershell -NoProfile -NonInteractive -Command \""
    "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:VLNK);"
    "$s.TargetPath=$env:VEXE;"
    "$s.WorkingDirectory=(Split-Path $env:VEXE);"
    "$s.Description='Sorvanel';"
    "$s.Save()\"";
// About two seconds for this process to end and let go of its executable, then the executable,
// then its folder if nothing else is left in it.
const std::string DELETE_COMMAND =
    "cmd /c ping -n 3 127.0.0.1 >nul & del /f /q \"%VEXE%\" & rmdir \"%VDIR%\"";

std::string utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

Installer::Installer(Facts facts, Environment env, SystemOps ops, LogFn log)
    : facts_(std::move(facts)), env_(std::move(env)), ops_(ops), log_(std::move(log)),
      rules_(facts_.IS_WIN   ? Rules::Windows
             : facts_.IS_MAC ? Rules::Mac
                             : Rules::Linux),
      exe_(utf8(facts_.EXE)), install_dir_(find_install_dir()),
      installed_(join(install_dir_, "Sorvanel.exe")) {}

std::string Installer::env(const std::string& name) const {
    auto it = env_.find(name);
    return it == env_.end() ? "" : it->second;
}

std::string Installer::join(const std::string& a, const std::string& b) const {
    if (rules_ == Rules::Windows)
        return windows_join(a, b);
    if (a.empty() || a.back() == '/')
        return a + b;
    return a + "/" + b;
}

std::string Installer::find_install_dir() const {
    if (rules_ == Rules::Windows) {
        std::optional<std::string> chosen;
        try {
            chosen = ops_.registry->text(DIR_KEY, "InstallDir");
        } catch (const std::exception&) {
        }
        if (chosen && windows_absolute(*chosen))
            return *chosen;
    }
    std::string base = env("LOCALAPPDATA");
    if (base.empty())
        base = utf8(facts_.DATA);
    return join(join(base, "Programs"), "Sorvanel");
}

bool Installer::ensure_installed(int port, const std::vector<std::string>& argv) {
    if (!facts_.FROZEN || rules_ != Rules::Windows || facts_.PACKAGED ||
        windows_same_path(exe_, installed_))
        return false;
    if (ops_.processes->ask_to_quit(port))
        ops_.processes->pause(QUIT_GRACE_SECONDS);
    try {
        ops_.files.make_folders(install_dir_);
        ops_.files.copy(exe_, installed_);
        log_("installe dans " + installed_);
        ops_.processes->start(windows_command_line(installed_, argv), {});
    } catch (const std::exception& error) {
        // Installing is a convenience: whatever stops it, the program runs where it is.
        log_("installation impossible, lancement sur place : " + describe(error));
        return false;
    }
    return true;
}

void Installer::set_autostart(bool on) {
    if (facts_.PACKAGED)
        return;
    try {
        switch (rules_) {
        case Rules::Mac: {
            const std::string agents = join(join(env("HOME"), "Library"), "LaunchAgents");
            const std::string agent = join(agents, "app.sorvanel.plist");
            if (on) {
                const std::string text = launch_agent_plist(exe_);
                ops_.files.make_folders(agents);
                ops_.files.write(agent, text);
            } else {
                ops_.files.remove(agent);
            }
            return;
        }
        case Rules::Linux: {
            std::string config = env("XDG_CONFIG_HOME");
            if (config.empty())
                config = join(env("HOME"), ".config");
            const std::string folder = join(config, "autostart");
            const std::string entry = join(folder, "sorvanel.desktop");
            if (on) {
                const std::string text = autostart_entry(exe_);
                ops_.files.make_folders(folder);
                ops_.files.write(entry, text);
            } else {
                ops_.files.remove(entry);
            }
            break;
        }
        case Rules::Windows: {
            if (on)
                ops_.registry->set_text(RUN_KEY, facts_.APP, "\"" + exe_ + "\" --hidden");
            else
                ops_.registry->remove_value(RUN_KEY, facts_.APP);
            ops_.files.remove(join(env("APPDATA"), START_MENU + "\\Startup\\Sorvanel.lnk"));
            break;
        }
        }
        set_start_menu(on);
    } catch (const std::exception& error) {
        log_("demarrage auto impossible : " + describe(error));
    }
}

void Installer::set_start_menu(bool on) {
    if (rules_ == Rules::Linux) {
        std::string data = env("XDG_DATA_HOME");
        if (data.empty())
            data = join(join(env("HOME"), ".local"), "share");
        const std::string folder = join(data, "applications");
        const std::string entry = join(folder, "sorvanel.desktop");
        if (on) {
            const std::string text = menu_entry(exe_, utf8(facts_.WEB / "icon-192.png"));
            ops_.files.make_folders(folder);
            ops_.files.write(entry, text);
        } else {
            ops_.files.remove(entry);
        }
        return;
    }
    const std::string shortcut = join(env("APPDATA"), START_MENU + "\\Sorvanel.lnk");
    if (!on) {
        ops_.files.remove(shortcut);
        try {
            ops_.registry->remove_key(UNINSTALL_KEY);
        } catch (const std::exception&) {
        }
        return;
    }
    ops_.processes->run(SHORTCUT_COMMAND, {{"VLNK", shortcut}, {"VEXE", exe_}},
                        SHORTCUT_TIMEOUT_SECONDS);
    Registry& registry = *ops_.registry;
    registry.set_text(UNINSTALL_KEY, "DisplayName", facts_.APP);
    registry.set_text(UNINSTALL_KEY, "DisplayVersion", facts_.VERSION);
    registry.set_text(UNINSTALL_KEY, "Publisher", facts_.APP);
    registry.set_text(UNINSTALL_KEY, "DisplayIcon", exe_);
    registry.set_text(UNINSTALL_KEY, "InstallLocation", windows_folder(exe_));
    registry.set_text(UNINSTALL_KEY, "UninstallString", "\"" + exe_ + "\" --uninstall");
    registry.set_number(UNINSTALL_KEY, "NoModify", 1);
    registry.set_number(UNINSTALL_KEY, "NoRepair", 1);
}

void Installer::uninstall_all() {
    set_autostart(false);
    try {
        ops_.files.remove_tree(utf8(facts_.DATA));
    } catch (const std::exception&) {
    }
    if (rules_ != Rules::Windows)
        return;
    try {
        if (!facts_.PACKAGED)
            ops_.registry->remove_key(DIR_KEY);
    } catch (const std::exception&) {
    }
    if (facts_.FROZEN && windows_same_path(exe_, installed_)) {
        try {
            ops_.processes->start(DELETE_COMMAND, {{"VEXE", installed_}, {"VDIR", install_dir_}});
        } catch (const std::exception&) {
        }
    }
}

} // namespace sorvanel::app
