#pragma once

#include "support/shell.h"

#include <regex>
#include <string>

namespace sorvanel::testing {

// The six digits that the program's code overlay shows on an X display, read from the
// overlay's title "CODE SORVANEL 123 456" as a screen reader would; empty when none shows.
inline std::string overlay_code(const std::string& display) {
    // xdotool fails when no window matches: that is no code.
    const std::string titles =
        output_of("DISPLAY=" + display +
                  " xdotool search --onlyvisible --name '^CODE SORVANEL ' getwindowname %@ "
                  "2>/dev/null")
            .value_or("");
    static const std::regex CODE("CODE SORVANEL (\\d{3}) (\\d{3})");
    std::smatch match;
    return std::regex_search(titles, match, CODE) ? match.str(1) + match.str(2) : "";
}

} // namespace sorvanel::testing
