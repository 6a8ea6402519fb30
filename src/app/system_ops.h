#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sorvanel::app {

// The few system calls that installation makes, one small table per kind, so that every
// decision above them runs against a recording fake on any system. Paths are UTF-8 text in the
// form of the system whose rules the installer follows, which need not be the system it runs on.
// Every failure is thrown; the installer decides which ones matter.

class Files {
public:
    virtual ~Files() = default;
    // Creates the folder and any missing parents; an existing folder is fine.
    virtual void make_folders(const std::string& path) = 0;
    // Replaces the whole file.
    virtual void write(const std::string& path, const std::string& bytes) = 0;
    // Replaces the target and keeps the source's modification time.
    virtual void copy(const std::string& from, const std::string& to) = 0;
    // A missing file is no error.
    virtual void remove(const std::string& path) = 0;
    virtual void remove_tree(const std::string& path) = 0;
};

// The current user's hive (HKEY_CURRENT_USER) of the Windows registry.
class Registry {
public:
    virtual ~Registry() = default;
    // Nothing when the key or the value is missing or the value is not text.
    virtual std::optional<std::string> text(const std::string& key, const std::string& name) = 0;
    // Both create the key when it is missing.
    virtual void set_text(const std::string& key, const std::string& name,
                          const std::string& value) = 0;
    virtual void set_number(const std::string& key, const std::string& name,
                            std::uint32_t value) = 0;
    // A missing value is no error.
    virtual void remove_value(const std::string& key, const std::string& name) = 0;
    // Fails when the key is missing.
    virtual void remove_key(const std::string& key) = 0;
};

using Environment = std::map<std::string, std::string>;

// Windows processes, started from a whole command line as that system takes it.
class Processes {
public:
    virtual ~Processes() = default;
    // POSTs /api/quit to a copy that may be running on this port; true when it answered.
    virtual bool ask_to_quit(int port) = 0;
    virtual void pause(double seconds) = 0;
    // Starts without a console window, without waiting and without handing over any handle, in
    // a working folder that is none of the program's; `extra` is added to this process's
    // environment.
    virtual void start(const std::string& command_line, const Environment& extra) = 0;
    // As `start`, then waits for the end; past the deadline the child is ended and the call
    // fails with a time-out.
    virtual void run(const std::string& command_line, const Environment& extra,
                     double timeout_seconds) = 0;
};

// The tables of one system; registry and processes exist only on Windows.
struct SystemOps {
    Files& files;
    Registry* registry = nullptr;
    Processes* processes = nullptr;
};

// The real tables of the system this program was built for.
SystemOps this_system_ops();

// The variables installation reads (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, APPDATA, LOCALAPPDATA)
// as this process has them, in UTF-8.
Environment install_environment();

// Adds the variables to this process's environment, in the form the system's libraries read,
// replacing any of the same names.
void set_environment(const Environment& variables);

} // namespace sorvanel::app
