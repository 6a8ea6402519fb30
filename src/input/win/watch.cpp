#include "input/win/watch.h"

#include <string>

namespace sorvanel::input::win {

namespace {

constexpr int HC_ACTION = 0;
constexpr int HOTKEY_ID = 1;
constexpr std::uint32_t MOD_ALT = 0x0001;
constexpr std::uint32_t MOD_CONTROL = 0x0002;
// Holding the keys down must not disconnect again and again.
constexpr std::uint32_t MOD_NOREPEAT = 0x4000;
constexpr std::uint32_t KEY_X = 88;

} // namespace

bool is_real_move(int code, std::uint32_t message, std::uint32_t flags) {
    return code == HC_ACTION && message == WM_MOUSEMOVE_MESSAGE && !(flags & LLMHF_INJECTED_FLAG);
}

void run_watch(WinOps& ops, const std::function<void()>& on_real_move,
               const std::function<void()>& on_hotkey, const LogFn& log) {
    bool hooked = ops.install_mouse_hook(
        [on_real_move](int code, std::uint32_t message, std::uint32_t flags) {
            if (!is_real_move(code, message, flags))
                return;
            try {
                on_real_move();
            } catch (...) {
                // The hook runs for every mouse event of the desktop: it must pass each one on.
            }
        });
    bool hotkey = ops.register_hotkey(HOTKEY_ID, MOD_ALT | MOD_CONTROL | MOD_NOREPEAT, KEY_X);
    log(std::string("vraie souris prioritaire : ") + (hooked ? "oui" : "NON") +
        " ; raccourci Ctrl+Alt+X : " + (hotkey ? "oui" : "NON (deja pris)"));
    std::uint32_t message = 0;
    while (ops.get_message(message) > 0) {
        if (message == WM_HOTKEY_MESSAGE) {
            log("raccourci Ctrl+Alt+X");
            on_hotkey();
        }
    }
}

} // namespace sorvanel::input::win
