#include "app/facts.h"

#include "common/files.h"

#include <algorithm>
#include <cctype>

namespace sorvanel::app {

namespace fs = std::filesystem;

namespace {

std::string env_or(const Surroundings& where, const std::string& key, const std::string& fallback) {
    auto it = where.env.find(key);
    return it == where.env.end() || it->second.empty() ? fallback : it->second;
}

fs::path data_folder(const Surroundings& where) {
    const std::string home = env_or(where, "HOME", "");
    switch (where.system) {
    case System::Mac:
        return utf8_path(home) / "Library" / "Application Support" / "Sorvanel";
    case System::Windows:
        return utf8_path(env_or(where, "APPDATA", home)) / "Sorvanel";
    case System::Linux:
        break;
    }
    return utf8_path(env_or(where, "XDG_CONFIG_HOME", utf8_text(utf8_path(home) / ".config"))) /
           "Sorvanel";
}

// The phone application sits beside the executable in a build tree, and under
// <prefix>/share/sorvanel in an installed one.
fs::path resource_folder(const fs::path& exe) {
    fs::path beside = exe.parent_path();
    fs::path shared = beside.parent_path() / "share" / "sorvanel";
    std::error_code ec;
    if (!fs::is_directory(beside / "web", ec) && fs::is_directory(shared / "web", ec))
        return shared;
    return beside;
}

} // namespace

Facts Facts::derive(const Surroundings& where) {
    Facts facts;
    facts.IS_MAC = where.system == System::Mac;
    facts.IS_WIN = where.system == System::Windows;
    facts.FROZEN = where.frozen;
    std::string lowered = utf8_text(where.exe);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    facts.PACKAGED = facts.FROZEN && lowered.find("\\windowsapps\\") != std::string::npos;
    facts.RES = resource_folder(where.exe);
    facts.WEB = facts.RES / "web";
    facts.DATA = data_folder(where);
    facts.LOG_PATH = facts.DATA / "sorvanel.log";
    facts.EXE = where.exe;
    facts.HOST = where.host;
    facts.PREFS_PATH = facts.DATA / "prefs.json";
    facts.HOTKEY = facts.IS_MAC ? "Ctrl+Option+X" : "Ctrl+Alt+X";
    facts.LINE_END = facts.IS_WIN ? "\r\n" : "\n";
    return facts;
}

void create_data_folder(const Facts& facts) {
    fs::create_directories(facts.DATA);
}

} // namespace sorvanel::app
