// "config.json" as a user or an installer may leave it: the reader and everything the program
// takes from the configuration at its start (port, display name, switches, peers, brokers).

#include "app/config.h"
#include "relay/brokers.h"
#include "support/temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Errors the program reports for a bad value; anything else escaping is a finding.
template <typename Step> void reported(Step step) {
    try {
        step();
    } catch (const sorvanel::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvanel;
    static const testing::TempDir dir;
    const auto path = dir / "config.json";
    testing::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    const std::optional<Json> cfg = app::read_json_object(path);
    if (!cfg)
        return 0;
    reported([&] { app::config_port(*cfg); });
    app::display_name(*cfg, "salon.maison.lan");
    for (const char* key : {"lissage", "relay", "direct", "app_check", "mail"}) {
        app::switch_on(*cfg, key);
        app::switch_set(*cfg, key);
    }
    printed(cfg->value("peers", Json()));
    for (const Json& row : relay::relay_rows(cfg->value("relays", Json()))) {
        relay::row_host(row);
        reported([&] { relay::broker_row(row); });
    }
    return 0;
}
