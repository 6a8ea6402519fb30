#pragma once

#include <string>
#include <vector>

namespace sorvanel::app {

// Windows paths and command lines as text, so that their rules hold and are tested on any
// system. Paths are UTF-8; "\" and "/" both separate.

bool windows_absolute(const std::string& path);
// "a" then "b" with one separator between them; an empty "a" gives "b".
std::string windows_join(const std::string& a, const std::string& b);
// The folder that holds `path`; a drive's root keeps its separator ("C:\").
std::string windows_folder(const std::string& path);
// Equal once letters are folded to lower case and "/" counts as "\". Folding covers ASCII and
// Latin-1 letters, the ones the system's own folding changes in every user's path we expect.
bool windows_same_path(const std::string& a, const std::string& b);
// One argument as the C runtime's command-line parser reads it back.
std::string windows_quote(const std::string& argument);
// The executable in double quotes, then each argument quoted as needed.
std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args);

} // namespace sorvanel::app
