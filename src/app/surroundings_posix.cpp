#include "app/facts.h"

#include <cstdlib>
#include <unistd.h>

#ifdef __APPLE__
// From dyld: the path this program was started by.
extern "C" int _NSGetExecutablePath(char* buffer, uint32_t* size);
#endif

namespace sorvanel::app {

namespace fs = std::filesystem;

namespace {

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

} // namespace sorvanel::app
