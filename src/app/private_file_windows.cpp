#include "app/private_file.h"

#include "common/encoding.h"
#include "common/secure.h"

#include <windows.h>

namespace sorvanel::app {

namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// The data folder lies in the user's own profile, which other users cannot read: a new file
// there inherits that.
HANDLE create_new(const std::filesystem::path& temp) {
    return CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

} // namespace

std::error_code replace_file_privately(const std::filesystem::path& path,
                                       const std::string& temp_prefix, std::string_view bytes) {
    const std::filesystem::path temp =
        path.parent_path() / (temp_prefix + hex_encode(secure_random_bytes(6)));
    HANDLE file = create_new(temp);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    std::error_code error;
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr))
        error = last_error();
    else if (wrote != bytes.size())
        error = std::make_error_code(std::errc::no_space_on_device);
    else if (!FlushFileBuffers(file))
        error = last_error();
    if (!CloseHandle(file) && !error)
        error = last_error();
    if (!error && !MoveFileExW(temp.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = last_error();
    if (error)
        DeleteFileW(temp.c_str());
    return error;
}

} // namespace sorvanel::app
