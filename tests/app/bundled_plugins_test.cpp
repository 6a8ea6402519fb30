#include "app/bundled_plugins.h"

#include "common/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace sorvanel::app {
namespace {

using testing::TempDir;
using testing::write_file;

// A portable folder as the Windows zip lays it out: the program, the phone application, and
// GStreamer's plugins.
Facts portable_copy(const TempDir& folder, bool with_plugins) {
    write_file(folder / "Sorvanel.exe", "");
    write_file(folder / "web" / "index.html", "");
    if (with_plugins)
        write_file(folder.path() / "lib" / "gstreamer-1.0" / "libgstwebrtc.dll", "");
    Surroundings where;
    where.exe = folder / "Sorvanel.exe";
    where.env = {{"HOME", utf8_text(folder / "home")}, {"APPDATA", utf8_text(folder / "home")}};
    return Facts::derive(where);
}

TEST(BundledGStreamer, ThePluginsBesideTheProgramAndNoOthers) {
    TempDir folder;
    const Facts facts = portable_copy(folder, true);
    const Environment settings = bundled_gstreamer(facts);
    EXPECT_EQ(settings, (Environment{
                            {"GST_PLUGIN_SYSTEM_PATH_1_0",
                             utf8_text(folder.path() / "lib" / "gstreamer-1.0")},
                            {"GST_REGISTRY_1_0", utf8_text(facts.DATA / "gstreamer-registry.bin")},
                        }));
}

TEST(BundledGStreamer, NothingForAProgramThatCarriesNoPlugins) {
    TempDir folder;
    EXPECT_EQ(bundled_gstreamer(portable_copy(folder, false)), Environment{});
}

// The variables reach the system's own copy of the environment, where the libraries read them,
// with text beyond ASCII intact: a user's folder is often named with an accent.
TEST(ProcessEnvironment, SetVariablesReadBackThroughTheSystem) {
    const Environment before = install_environment();
    const std::string folder = "C:/Users/Zoé Hélène/Sorvanel";
    set_environment({{"HOME", folder}});
    EXPECT_EQ(install_environment()["HOME"], folder);
    set_environment({{"HOME", before.contains("HOME") ? before.at("HOME") : ""}});
}

} // namespace
} // namespace sorvanel::app
