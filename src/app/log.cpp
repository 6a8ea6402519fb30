#include "app/log.h"

#include "common/errors.h"
#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace sorvanel::app {

namespace fs = std::filesystem;

Log::Log(fs::path path, std::string line_end)
    : path_(std::move(path)), line_end_(std::move(line_end)) {}

void Log::operator()(const std::string& message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

    std::lock_guard lock(mutex_);
    std::error_code ec;
    auto size = fs::file_size(path_, ec);
    if (!ec && size > MAX_BYTES)
        fs::remove(path_, ec);
    errno = 0;
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (out) {
        out << stamp << message << line_end_;
        out.close();
    }
    if (!out.fail()) {
        failing_ = false;
    } else if (!failing_) {
        failing_ = true;
        const std::string why =
            "journal impossible : " + utf8_text(path_) + " : " +
            describe(std::system_error(errno ? errno : EIO, std::generic_category())) + line_end_;
        std::fputs(why.c_str(), stderr);
    }
}

} // namespace sorvanel::app
