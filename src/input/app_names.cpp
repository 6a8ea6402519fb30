/*
 * Maps executable paths to the names shown in the window list: executable_stem strips the folder
 * and the last extension, and app_name looks the result up case-insensitively in a fixed table.
 */
#include "input/app_names.h"

#include "input/key_names.h"

#include <map>

namespace sorvanel::input {

namespace {

const std::map<std::string, std::string>& app_names() {
    // Built once, on the first call, and never changed afterward.
    static const std::map<std::string, std::string> names = {
        {"chrome", "Chrome"},
        {"msedge", "Edge"},
        {"firefox", "Firefox"},
        {"explorer", "Explorateur"},
        {"code", "VS Code"},
        {"claude", "Claude"},
        {"spotify", "Spotify"},
        {"winword", "Word"},
        {"excel", "Excel"},
        {"powerpnt", "PowerPoint"},
        {"outlook", "Outlook"},
        {"vlc", "VLC"},
        {"applicationframehost", "Appli"},
        {"windowsterminal", "Terminal"},
        {"notepad", "Bloc-notes"},
        {"discord", "Discord"},
        {"photoshop", "Photoshop"},
        {"steam", "Steam"},
        // The same programs under the names their Linux builds run as.
        {"google-chrome", "Chrome"},
        {"google-chrome-stable", "Chrome"},
        {"firefox-esr", "Firefox"},
        {"firefox-bin", "Firefox"},
        {"code-insiders", "VS Code"},
        {"microsoft-edge", "Edge"},
    };
    return names;
}

} // namespace

std::string app_name(const std::string& executable) {
    // The lookup uses the lowered name, but a miss returns the name as given: "CHROME" gives
    // "Chrome", while "MyTool" stays "MyTool".
    auto known = app_names().find(ascii_lower(executable));
    return known == app_names().end() ? executable : known->second;
}

std::string executable_stem(const std::string& path) {
    // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    std::size_t dot = name.rfind('.');
    // A leading dot is not an extension: ".bashrc" stays as it is, while "archive.tar.gz" gives
    // "archive.tar".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace sorvanel::input
