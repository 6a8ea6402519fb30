#include "input/wayland/paste_typing.h"

#include "input/wayland/tunables.h"

namespace sorvanel::input::wayland {

PasteTyping::PasteTyping(LentClipboard& clipboard, std::function<void()> press_paste)
    : clipboard_(clipboard), press_paste_(std::move(press_paste)) {}

void PasteTyping::type(const std::string& text) {
    clipboard_.lend(text);
    try {
        press_paste_();
    } catch (...) {
        clipboard_.give_back();
        throw;
    }
    // An application that never reads (no text field has the focus) must not keep the user's
    // clipboard away for long.
    clipboard_.wait_read(PASTE_READ_WAIT);
    clipboard_.give_back();
}

} // namespace sorvanel::input::wayland
