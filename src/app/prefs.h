#pragma once

#include "common/json_text.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace sorvanel::app {

// "prefs.json": the state that changes while the program runs. It holds secrets, so it is
// private to the user and replaced whole through a temporary file, never half-written.
class Prefs {
public:
    explicit Prefs(std::filesystem::path path) : path_(std::move(path)) {}

    // The whole object as the file holds it now; an unreadable file reads as {}.
    Json prefs();

    // Stores one key: an existing key keeps its place, a new key goes last. Write failures
    // are ignored.
    void set_pref(const std::string& key, const Json& value);

private:
    Json read_unlocked() const;
    void write_unlocked(const Json& all) const;

    std::filesystem::path path_;
    std::mutex lock_; // PREFS_LOCK
};

} // namespace sorvanel::app
