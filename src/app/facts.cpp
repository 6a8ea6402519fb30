#include "app/facts.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

#ifdef __APPLE__
// From dyld: the path this program was started by.
extern "C" int _NSGetExecutablePath(char* buffer, uint32_t* size);
#endif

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
    case System::Mac: return fs::path(home) / "Library" / "Application Support" / "Sorvanel";
    case System::Windows: return fs::path(env_or(where, "APPDATA", home)) / "Sorvanel";
    case System::Linux: break;
    }
    return fs::path(env_or(where, "XDG_CONFIG_HOME", (fs::path(home) / ".config").string())) /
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

// Empty when the system cannot tell.
fs::path running_executable() {
    std::error_code ec;
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string started_by(size, '\0');
    if (_NSGetExecutablePath(started_by.data(), &size) != 0)
        return {};
    fs::path exe = fs::canonical(started_by.c_str(), ec);
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#endif
    return ec ? fs::path() : exe;
}

} // namespace

Surroundings Surroundings::of_this_process(bool frozen) {
    Surroundings where;
    where.exe = running_executable();
    if (where.exe.empty())
        where.exe = fs::absolute(fs::path("sorvanel"));
    for (const char* key : {"HOME", "XDG_CONFIG_HOME", "APPDATA"})
        if (const char* value = std::getenv(key))
            where.env[key] = value;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        where.host = host;
    where.frozen = frozen;
    return where;
}

Facts Facts::derive(const Surroundings& where) {
    Facts facts;
    facts.IS_MAC = where.system == System::Mac;
    facts.IS_WIN = where.system == System::Windows;
    facts.FROZEN = where.frozen;
    std::string lowered = where.exe.string();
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

void create_data_folder(const Facts& facts) { fs::create_directories(facts.DATA); }

} // namespace sorvanel::app
