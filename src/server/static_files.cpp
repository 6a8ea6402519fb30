/*
 * Maps file names to Content-Type values and request paths to files in the web folder. Paths are
 * resolved lexically, and any that lead outside the folder or to something other than a regular
 * file are refused.
 */
#include "server/static_files.h"

#include "common/files.h"

#include <algorithm>
#include <map>

namespace sorvanel::server {

namespace fs = std::filesystem;

std::string mime_type(const std::string& file_name) {
    static const std::map<std::string, std::string> TYPES = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
    };
    // The extension starts at the last dot and is matched with its case: "a.tar.js" gives ".js",
    // while "a.HTML" and a name without a dot give application/octet-stream.
    std::size_t dot = file_name.rfind('.');
    if (dot != std::string::npos) {
        auto found = TYPES.find(file_name.substr(dot));
        if (found != TYPES.end())
            return found->second;
    }
    return "application/octet-stream";
}

namespace {

// Lexically normal, without the empty last element a trailing separator leaves.
fs::path normal(const fs::path& path) {
    fs::path result = path.lexically_normal();
    if (!result.empty() && !result.has_filename())
        result = result.parent_path();
    return result;
}

// Folder elements are compared whole, so with folder /w, /w/a is inside, but /w itself and /wx are
// not, because the candidate needs at least one element more.
bool lies_inside(const fs::path& folder, const fs::path& candidate) {
    auto [in_folder, in_candidate] =
        std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
    return in_folder == folder.end() && in_candidate != candidate.end();
}

} // namespace

std::optional<fs::path> static_file(const fs::path& web, const std::string& request_path) {
    if (request_path.find('\0') != std::string::npos)
        return std::nullopt;
    std::string relative = request_path == "/" ? "/index.html" : request_path;
    // The leading slashes go so that joining does not replace the folder with an absolute path. A
    // path of only slashes becomes empty, resolves to the folder itself, and is refused.
    relative.erase(0, relative.find_first_not_of('/'));
    const fs::path folder = normal(fs::absolute(web));
    const fs::path candidate = normal(folder / utf8_path(relative));
    std::error_code ec;
    if (!lies_inside(folder, candidate) || !fs::is_regular_file(candidate, ec))
        return std::nullopt;
    return candidate;
}

} // namespace sorvanel::server
