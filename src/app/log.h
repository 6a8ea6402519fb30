#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace sorvanel::app {

// The program's one log file: a line per event, opened and closed for every line, deleted once
// it grows past MAX_BYTES so that it never needs a rotation scheme.
class Log {
public:
    static constexpr std::uintmax_t MAX_BYTES = 200000;

    Log(std::filesystem::path path, std::string line_end);

    // Never fails: a line the file system refuses is lost. The first lost line after a written
    // one says why on the standard error, the only place left to say it.
    void operator()(const std::string& message);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string line_end_;
    std::mutex mutex_;
    bool failing_ = false;
};

} // namespace sorvanel::app
