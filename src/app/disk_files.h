#pragma once

#include "app/system_ops.h"

namespace sorvanel::app {

// Files through the standard library, which speaks each system's own paths.
class DiskFiles final : public Files {
public:
    void make_folders(const std::string& path) override;
    void write(const std::string& path, const std::string& bytes) override;
    void copy(const std::string& from, const std::string& to) override;
    void remove(const std::string& path) override;
    void remove_tree(const std::string& path) override;
};

} // namespace sorvanel::app
