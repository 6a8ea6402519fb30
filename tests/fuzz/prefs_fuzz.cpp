// "prefs.json" as a crash, a full disk or another program may leave it: the reader, the paired
// phones' tokens taken from it, the relay's stored key and identity, and writing a key back
// into whatever was read.

#include "app/prefs.h"
#include "common/clock.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "relay/crypto.h"
#include "support/temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvanel;
    static const testing::TempDir dir;
    const auto path = dir / "prefs.json";
    testing::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    app::Prefs prefs(path);
    FakeClock clock;
    UiQueue gui;
    control::Control control(prefs, gui, clock, [](const std::string&) {});
    const Json all = prefs.prefs();
    // The relay keeps a stored key or identity only when it reads as one.
    for (const char* key : {"relay_key", "relay_id"}) {
        const Json stored = all.value(key, Json());
        if (!stored.is_string())
            continue;
        try {
            relay::unb64u(stored.get<std::string>());
            relay::identity_secret(stored.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    control.save_tokens(true);
    prefs.set_pref("email", all.value("email", Json()));
    return 0;
}
