#pragma once

#include "common/encoding.h"
#include "input/backend.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sorvanel::testing {

// A phone's permission to type, which the test takes away the way a disconnection does, counting
// how often a backend was let go on until then.
class TypingPermission {
public:
    input::ButtonOwner owner() {
        return {.token = "phone", .drives = [this] {
                    std::lock_guard lock(mutex_);
                    granted_ += allowed_;
                    return allowed_;
                }};
    }

    // Takes the permission away; how often it was granted before.
    std::size_t revoke() {
        std::lock_guard lock(mutex_);
        allowed_ = false;
        return granted_;
    }

private:
    std::mutex mutex_;
    bool allowed_ = true;
    std::size_t granted_ = 0;
};

// count distinct CJK characters: none of them on a keyboard, so each one costs a remap.
inline std::string distinct_cjk(std::size_t count) {
    std::string text;
    for (char32_t character = U'一'; character < U'一' + count; ++character)
        text += utf8_units(character);
    return text;
}

struct TypedAfterRevocation {
    std::size_t typed;   // keys that reached the window
    std::size_t granted; // how often the backend was let go on before the revocation
};

// Types count distinct CJK characters through backend's text action on a thread of its own,
// takes the permission away 200 ms after probe saw the first key, and counts the keys up to a
// "z" typed once the text has returned. None when no key reached the probe at all.
template <class Backend, class Probe>
std::optional<TypedAfterRevocation> type_then_revoke(Backend& backend, Probe& probe,
                                                     std::size_t count) {
    TypingPermission permission;
    std::thread typing([&] {
        backend.do_action("text", {{"text", distinct_cjk(count)}}, permission.owner());
    });
    if (!probe.next_starting("key ")) {
        permission.revoke();
        typing.join();
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t granted = permission.revoke();
    typing.join();
    backend.combo({"z"});
    std::size_t typed = 1; // the first, read above
    std::optional<std::string> line;
    while ((line = probe.next_starting("key ")) && *line != "key z")
        ++typed;
    return TypedAfterRevocation{typed, granted};
}

} // namespace sorvanel::testing
