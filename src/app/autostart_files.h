#pragma once

#include <string>

namespace sorvanel::app {

// The texts of the files that start the program at log-in and list it among the user's
// applications. Each holds the executable's path whatever characters it has; a path that such a
// file cannot carry at all (bytes that are not UTF-8, control characters) throws ValueError.

// macOS launch agent: "app.sorvanel" runs the executable with "--hidden" at load.
std::string launch_agent_plist(const std::string& exe);

// Freedesktop entries: the autostart one passes "--hidden"; the menu one carries the icon.
std::string autostart_entry(const std::string& exe);
std::string menu_entry(const std::string& exe, const std::string& icon);

} // namespace sorvanel::app
