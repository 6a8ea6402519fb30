#include "app/bundled_plugins.h"

#include "common/files.h"

namespace sorvanel::app {

Environment bundled_gstreamer(const Facts& facts) {
    const std::filesystem::path plugins = facts.RES / "lib" / "gstreamer-1.0";
    std::error_code ec;
    if (!std::filesystem::is_directory(plugins, ec))
        return {};
    return {{"GST_PLUGIN_SYSTEM_PATH_1_0", utf8_text(plugins)},
            {"GST_REGISTRY_1_0", utf8_text(facts.DATA / "gstreamer-registry.bin")}};
}

} // namespace sorvanel::app
