#pragma once

#include "common/errors.h"
#include "common/json_text.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace sorvanel::app {

// "prefs.json": the state that changes while the program runs. It holds secrets, so it is
// private to the user and replaced whole through a temporary file, never half-written.
class Prefs {
public:
    explicit Prefs(std::filesystem::path path, LogFn log = {})
        : path_(std::move(path)), log_(std::move(log)) {}

    // The whole object as the file holds it now; an unreadable file reads as {}.
    Json prefs();

    // Stores one key: an existing key keeps its place, a new key goes last. A write that fails
    // loses the change; the first failure after a success is logged, so that a full or read-only
    // disk says why once instead of at every change.
    void set_pref(const std::string& key, const Json& value);

    // Temporary files of writers that were killed before their rename. Only the one copy of the
    // program that holds the port may call this: another copy's write would lose its file.
    void remove_leftovers();

private:
    Json read_unlocked() const;
    void write_unlocked(const Json& all);
    void failed(std::error_code error);

    std::filesystem::path path_;
    LogFn log_;
    std::mutex lock_; // PREFS_LOCK
    bool failing_ = false;
};

} // namespace sorvanel::app
