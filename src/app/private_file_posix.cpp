#include "app/private_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace sorvanel::app {

std::error_code replace_file_privately(const std::filesystem::path& path,
                                       const std::string& temp_prefix, std::string_view bytes) {
    std::string temp = (path.parent_path() / (temp_prefix + "XXXXXX")).string();
    int fd = mkstemp(temp.data()); // created with mode 0600
    if (fd < 0)
        return {errno, std::generic_category()};
    int error = 0;
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote != static_cast<ssize_t>(bytes.size()))
        error = wrote < 0 ? errno : ENOSPC;
    else if (fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(temp.c_str());
    return {error, std::generic_category()};
}

} // namespace sorvanel::app
