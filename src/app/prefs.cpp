#include "app/prefs.h"

#include "app/config.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace sorvanel::app {

namespace {

const std::string TEMP_PREFIX = ".prefs.json.";

} // namespace

Json Prefs::prefs() {
    std::lock_guard lock(lock_);
    return read_unlocked();
}

void Prefs::set_pref(const std::string& key, const Json& value) {
    std::lock_guard lock(lock_);
    Json all = read_unlocked();
    all[key] = value;
    write_unlocked(all);
}

Json Prefs::read_unlocked() const {
    auto all = read_json_object(path_);
    return all ? *all : Json::object();
}

void Prefs::remove_leftovers() {
    std::lock_guard lock(lock_);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), ec))
        if (entry.path().filename().string().starts_with(TEMP_PREFIX))
            std::filesystem::remove(entry.path(), ec);
}

void Prefs::write_unlocked(const Json& all) {
    const std::string text = json_text(all, JsonStyle::Spaced);
    std::string temp = (path_.parent_path() / (TEMP_PREFIX + "XXXXXX")).string();
    int fd = mkstemp(temp.data()); // created with mode 0600
    if (fd < 0)
        return failed(errno);
    int error = 0;
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote != static_cast<ssize_t>(text.size()))
        error = wrote < 0 ? errno : ENOSPC;
    else if (fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(temp.c_str(), path_.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return failed(error);
    }
    failing_ = false;
}

void Prefs::failed(int error) {
    if (!failing_ && log_)
        log_("preferences non enregistrees : " +
             describe(std::system_error(error, std::generic_category())));
    failing_ = true;
}

} // namespace sorvanel::app
