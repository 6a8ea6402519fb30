#include "app/facts.h"
#include "app/wide_text.h"

#include "common/files.h"

namespace sorvanel::app {

namespace fs = std::filesystem;

namespace {

// Grows the buffer until the whole path fits; paths may pass MAX_PATH.
fs::path running_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

// The name other computers know this one by, as the system reports it.
std::string host_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    std::wstring name(size, L'\0');
    if (size == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size))
        return {};
    name.resize(size);
    return narrow(name);
}

} // namespace

Surroundings Surroundings::of_this_process(bool frozen) {
    Surroundings where;
    where.exe = running_executable();
    if (where.exe.empty())
        where.exe = fs::absolute(fs::path("Sorvanel.exe"));
    if (auto appdata = environment_variable("APPDATA"))
        where.env["APPDATA"] = *appdata;
    // The user's home folder is USERPROFILE here; HOME is a Unix habit.
    if (auto home = environment_variable("USERPROFILE"))
        where.env["HOME"] = *home;
    where.host = host_name();
    where.frozen = frozen;
    return where;
}

} // namespace sorvanel::app
