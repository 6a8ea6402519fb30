#pragma once

#include "support/shell.h"

#include <regex>
#include <string>

namespace sorvanel::testing {

// The six digits of the overlay's title "CODE SORVANEL 123 456" among window titles; empty when
// none shows.
inline std::string code_in_titles(const std::string& titles) {
    static const std::regex CODE("CODE SORVANEL (\\d{3}) (\\d{3})");
    std::smatch match;
    return std::regex_search(titles, match, CODE) ? match.str(1) + match.str(2) : "";
}

// The code the program's overlay shows on an X display, read from its title as a screen reader
// would.
inline std::string overlay_code(const std::string& display) {
    // xdotool fails when no window matches: that is no code.
    return code_in_titles(
        output_of("DISPLAY=" + display +
                  " xdotool search --onlyvisible --name '^CODE SORVANEL ' getwindowname %@ "
                  "2>/dev/null")
            .value_or(""));
}

// The code the overlay shows on a sway desktop, from the window tree sway's IPC socket gives.
inline std::string sway_overlay_code(const std::string& sway_socket) {
    return code_in_titles(
        output_of("SWAYSOCK='" + sway_socket + "' swaymsg -t get_tree 2>/dev/null").value_or(""));
}

} // namespace sorvanel::testing
