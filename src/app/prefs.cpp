#include "app/prefs.h"

#include "app/config.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace sorvanel::app {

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

void Prefs::write_unlocked(const Json& all) const {
    const std::string text = json_text(all, JsonStyle::Spaced);
    std::string temp = (path_.parent_path() / ".prefs.json.XXXXXX").string();
    int fd = mkstemp(temp.data()); // created with mode 0600
    if (fd < 0)
        return;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temp.c_str(), path_.c_str()) != 0)
        ::unlink(temp.c_str());
}

} // namespace sorvanel::app
