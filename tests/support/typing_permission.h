#pragma once

#include "common/encoding.h"
#include "input/backend.h"

#include <cstddef>
#include <mutex>
#include <string>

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

} // namespace sorvanel::testing
