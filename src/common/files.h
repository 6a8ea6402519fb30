#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanel {

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Paths to and from UTF-8 text, the program's one form of text. Windows keeps paths in UTF-16
// and its narrow forms follow the code page, which cannot spell every user's folder.
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

} // namespace sorvanel
