#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace sorvanel::testing {

// A fresh folder under /tmp (or another folder), removed with everything in it when the test ends.
class TempDir {
public:
    // Names are drawn until one is new; creating the folder is what claims the name, on every
    // system.
    explicit TempDir(const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
        static thread_local std::mt19937_64 draw{std::random_device{}()};
        do
            path_ = under / ("sorvanel-" + std::to_string(draw() % 1000000000));
        while (!std::filesystem::create_directory(path_));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace sorvanel::testing
