#pragma once

#include <cstdio>
#include <regex>
#include <string>

namespace sorvanel::testing {

// The six digits that the program's code overlay shows on an X display, read from the
// overlay's title "CODE SORVANEL 123 456" as a screen reader would; empty when none shows.
inline std::string overlay_code(const std::string& display) {
    std::string titles;
    const std::string command = "DISPLAY=" + display +
                                " xdotool search --onlyvisible --name '^CODE SORVANEL ' "
                                "getwindowname %@ 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            titles += buffer;
        ::pclose(pipe);
    }
    static const std::regex CODE("CODE SORVANEL (\\d{3}) (\\d{3})");
    std::smatch match;
    return std::regex_search(titles, match, CODE) ? match.str(1) + match.str(2) : "";
}

} // namespace sorvanel::testing
