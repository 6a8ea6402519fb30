#include "app/prefs.h"

#include "app/config.h"
#include "app/private_file.h"

#include <system_error>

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
    if (std::error_code error =
            replace_file_privately(path_, TEMP_PREFIX, json_text(all, JsonStyle::Spaced)))
        return failed(error);
    failing_ = false;
}

void Prefs::failed(std::error_code error) {
    if (!failing_ && log_)
        log_("preferences non enregistrees : " + describe(std::system_error(error)));
    failing_ = true;
}

} // namespace sorvanel::app
