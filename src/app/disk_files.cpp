#include "app/disk_files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace sorvanel::app {

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

void DiskFiles::make_folders(const std::string& path) {
    fs::create_directories(native(path));
}

void DiskFiles::write(const std::string& path, const std::string& bytes) {
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        throw fs::filesystem_error("ecriture impossible", native(path),
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
}

void DiskFiles::copy(const std::string& from, const std::string& to) {
    fs::copy_file(native(from), native(to), fs::copy_options::overwrite_existing);
    fs::last_write_time(native(to), fs::last_write_time(native(from)));
}

void DiskFiles::remove(const std::string& path) {
    fs::remove(native(path));
}

void DiskFiles::remove_tree(const std::string& path) {
    fs::remove_all(native(path));
}

} // namespace sorvanel::app
