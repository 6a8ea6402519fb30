#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace sorvanel::app {

enum class System { Linux, Windows, Mac };

#if defined(_WIN32)
inline constexpr System THIS_SYSTEM = System::Windows;
#elif defined(__APPLE__)
inline constexpr System THIS_SYSTEM = System::Mac;
#else
inline constexpr System THIS_SYSTEM = System::Linux;
#endif

// What the facts are derived from, gathered once so that every system's rules can be tested
// from any system.
struct Surroundings {
    System system = THIS_SYSTEM;
    std::filesystem::path exe;                // absolute path of the running executable
    std::map<std::string, std::string> env;   // HOME, XDG_CONFIG_HOME, APPDATA when set
    std::string host;                         // host name as the system reports it
    bool frozen = false;                      // packaged release build

    static Surroundings of_this_process(bool frozen);
};

// The fixed facts of the process; read-only once built.
struct Facts {
    std::string APP = "Sorvanel";
    std::string VERSION = "2.3";
    bool IS_MAC = false;
    bool IS_WIN = false;
    bool FROZEN = false;
    bool PACKAGED = false;
    std::filesystem::path RES;
    std::filesystem::path WEB;
    std::filesystem::path DATA;
    std::filesystem::path LOG_PATH;
    std::filesystem::path EXE;
    std::string HOST;
    std::filesystem::path PREFS_PATH;
    std::string HOTKEY;
    std::string LINE_END; // the system's text line end

    static Facts derive(const Surroundings& where);
};

// Creates the data folder with any missing parents; throws std::filesystem_error on failure.
void create_data_folder(const Facts& facts);

} // namespace sorvanel::app
