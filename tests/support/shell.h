#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace sorvanel::testing {

// What a shell command printed, without its last line end; nothing when it failed.
inline std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string text;
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, got);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace sorvanel::testing
