#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorvanel::server {

// The "Content-Type" for a file name, chosen by its extension with letter case.
std::string mime_type(const std::string& file_name);

// The file that a request path names inside the web folder: "/" means "/index.html", leading
// "/" go, "." and ".." are resolved. Nothing when the result leaves the folder or is not a
// regular file.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& web,
                                                 const std::string& request_path);

} // namespace sorvanel::server
