#include "app/disk_files.h"
#include "app/system_ops.h"

#include <cstdlib>

namespace sorvanel::app {

// macOS and Linux register the program with files alone.
SystemOps this_system_ops() {
    static DiskFiles files;
    return SystemOps{files};
}

Environment install_environment() {
    Environment env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        if (const char* value = std::getenv(name))
            env[name] = value;
    return env;
}

void set_environment(const Environment& variables) {
    for (const auto& [name, value] : variables)
        ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace sorvanel::app
