#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvanel::app {

// Replaces the file at `path` whole, so that no reader ever sees it half-written: the bytes go
// to a new file in the same folder, named `temp_prefix` and a unique ending, readable by the
// user alone, which then takes the old file's place. Returns the error of the step that failed
// (the new file removed again), or no error. One file per system.
std::error_code replace_file_privately(const std::filesystem::path& path,
                                       const std::string& temp_prefix, std::string_view bytes);

} // namespace sorvanel::app
