#pragma once

#include <string>

namespace sorvanel::input {

// The display name of a program for the window list: a known lower-case executable name gives
// its familiar name, any other executable its own name with its case unchanged.
std::string app_name(const std::string& executable);

// An executable path reduced to its file name without folder and last extension ("" stays "").
std::string executable_stem(const std::string& path);

} // namespace sorvanel::input
