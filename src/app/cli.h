#pragma once

#include <string>
#include <variant>
#include <vector>

namespace sorvanel::app {

struct Options {
    bool hidden = false;
    bool no_autostart = false;
    bool uninstall = false;
    int port = 0;
    std::vector<std::string> args; // as given, without the program path
};

// The parser's own way out: help (status 0, usage on standard output) or an error (status 2,
// usage and error on standard error).
struct CliExit {
    int status;
    std::string out;
    std::string err;
};

std::variant<Options, CliExit> parse_command_line(const std::vector<std::string>& args,
                                                  int default_port);

} // namespace sorvanel::app
