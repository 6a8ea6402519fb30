// What reaches the computer through a broker: payloads on the room's "up" topic. A phone that
// knows the room key has made a session beforehand and presented its token, so sealed inputs
// reach the JSON decoding, the session protocol and the commands behind it. The first byte
// chooses the path of the rest, modulo 3:
//   0  messages one per line, each sealed under the session at the next counter;
//   1  one payload as the broker delivers it, unopened (forged, replayed or cut messages);
//   2  one message sealed under the room key, as a key exchange request travels.

#include "relay/relay.h"
#include "relay/relay_desk.h"
#include "relay/session_protocol.h"

#include "app/prefs.h"
#include "input/fake/fake_backend.h"
#include "support/temp_dir.h"
#include "support/test_phone.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sorvanel::fuzzing {
namespace {

LogFn ignore() {
    return [](const std::string&) {};
}

// The session protocol with everything it reaches, fresh for each input, and a paired phone.
struct ProtocolDesk {
    explicit ProtocolDesk(const std::filesystem::path& prefs_path)
        : prefs(prefs_path), control(prefs, gui, clock, ignore()),
          pairing(control, gui, clock, ignore()),
          playback(backend, control, clock, ignore(), Json{{"lissage", false}}),
          protocol({control, pairing, playback, gui, clock, ignore(), "Bureau", {}}) {
        auto guard = control.lock();
        token = control.add_new_token(guard);
    }

    FakeClock clock;
    UiQueue gui;
    app::Prefs prefs;
    control::Control control;
    control::Pairing pairing;
    input::FakeBackend backend;
    playback::Playback playback;
    relay::SessionProtocol protocol;
    std::string token;
};

// The relay of one room on one fake broker, living for the whole run: its key exchange costs
// far more than an input, so the phone's session is made once and its counter runs on.
class RelayWorld {
public:
    RelayWorld()
        : key_(relay::new_key()),
          relay_(
              key_,
              [this](const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                     const control::ReplyFn& reply) {
                  desk_->protocol.relay_message(message, record, reply);
              },
              ignore(), {Json::array({"a", 1883, "tcp"})}, IDENTITY, clock_,
              [this](const relay::BrokerRow& broker, const std::string& client_id,
                     relay::TransportEvents events) -> std::unique_ptr<relay::Transport> {
                  broker_ = std::make_shared<relay::testing::FakeTransport>(broker, client_id,
                                                                            std::move(events));
                  return std::make_unique<relay::testing::SharedTransport>(broker_);
              }),
          phone_(key_, relay::fingerprint(IDENTITY)) {
        relay_.start();
        broker_->events.connected(0);
        broker_->events.message(phone_.dh_request());
        auto reply = phone_.open_room(broker_->payloads().back());
        if (!reply || !phone_.accept(*reply))
            std::abort();
    }

    void run(const std::uint8_t* data, std::size_t size) {
        std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
        ProtocolDesk desk(home_ / "prefs.json");
        desk_ = &desk;
        clock_.advance(1);
        deliver(phone_.seal_raw(++counter_, R"({"token": ")" + desk.token + R"("})"));
        switch (data[0] % 3) {
        case 0:
            for (;;) {
                const auto end = rest.find('\n');
                deliver(phone_.seal_raw(++counter_, std::string(rest.substr(0, end))));
                if (end == std::string_view::npos)
                    break;
                rest.remove_prefix(end + 1);
            }
            break;
        case 1:
            deliver(std::string(rest));
            break;
        default:
            deliver(phone_.seal_room(++counter_, std::string(rest)));
        }
        broker_->published.clear();
        desk_ = nullptr;
        std::filesystem::remove(home_ / "prefs.json");
    }

private:
    static inline const std::string IDENTITY = std::string(62, '5') + "0a";

    void deliver(const std::string& payload) { broker_->events.message(payload); }

    sorvanel::testing::TempDir home_;
    FakeClock clock_;
    const std::string key_;
    std::shared_ptr<relay::testing::FakeTransport> broker_;
    ProtocolDesk* desk_ = nullptr;
    relay::Relay relay_;
    sorvanel::testing::PhoneCrypto phone_;
    std::uint32_t counter_ = 0;
};

} // namespace
} // namespace sorvanel::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static sorvanel::fuzzing::RelayWorld world;
    world.run(data, size);
    return 0;
}
