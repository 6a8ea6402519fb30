#pragma once

#include <string>

namespace sorvanel::app {

// The texts of the files that start the program at log-in and list it among the user's
// applications. Each holds the executable's path whatever characters it has; a path that such a
// file cannot carry at all (bytes that are not UTF-8, control characters) throws ValueError.

// macOS launch agent: "app.sorvanel" runs the executable with "--hidden" at load.
std::string launch_agent_plist(const std::string& exe);

// The restricted protocols of KWin the program needs, as desktop entries grant them.
inline constexpr const char* KDE_WAYLAND_INTERFACES =
    "org_kde_kwin_fake_input,org_kde_plasma_window_management";

// Freedesktop entries: the autostart one passes "--hidden"; the menu one carries the icon and
// KWin's grant.
std::string autostart_entry(const std::string& exe);
std::string menu_entry(const std::string& exe, const std::string& icon);

} // namespace sorvanel::app
