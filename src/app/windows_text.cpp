#include "app/windows_text.h"

namespace sorvanel::app {

namespace {

bool separator(char c) {
    return c == '\\' || c == '/';
}

bool drive_letter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Lower-cases ASCII letters and the two-byte UTF-8 forms of Latin-1's upper-case letters
// (U+00C0 to U+00DE but the multiplication sign); every other byte stays.
std::string folded(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '/') {
            out += '\\';
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < path.size()) {
            unsigned char next = static_cast<unsigned char>(path[++i]);
            bool upper = next >= 0x80 && next <= 0x9E && next != 0x97;
            out += static_cast<char>(c);
            out += static_cast<char>(upper ? next + 0x20 : next);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool windows_absolute(const std::string& path) {
    if (drive_letter(path))
        return path.size() >= 3 && separator(path[2]);
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string windows_join(const std::string& a, const std::string& b) {
    if (a.empty() || separator(a.back()))
        return a + b;
    return a + "\\" + b;
}

std::string windows_folder(const std::string& path) {
    auto last = path.find_last_of("\\/");
    if (last == std::string::npos)
        return "";
    std::string folder = path.substr(0, last);
    if (folder.size() == 2 && drive_letter(folder))
        folder += path[last];
    return folder;
}

bool windows_same_path(const std::string& a, const std::string& b) {
    return folded(a) == folded(b);
}

std::string windows_quote(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args) {
    std::string line = "\"" + exe + "\"";
    for (const auto& argument : args)
        line += " " + windows_quote(argument);
    return line;
}

} // namespace sorvanel::app
