#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sorvanel::input::wayland {

// A clipboard the program can lend to a paste: it fills it with text, learns when an
// application has read that text, and puts back what the user had copied.
class LentClipboard {
public:
    virtual ~LentClipboard() = default;
    // Keeps what the clipboard holds, then holds text instead; returns once the desktop can
    // hand text to an application that asks.
    virtual void lend(const std::string& text) = 0;
    // Waits until an application has read the text, at most deadline; whether one did.
    virtual bool wait_read(std::chrono::milliseconds deadline) = 0;
    // Puts back what lend() kept, unless the user copied something else since.
    virtual void give_back() = 0;
};

// Types text that no key can type: the text goes on the clipboard, the paste key reaches the
// focused application, and the clipboard gets its contents back once the application has read.
class PasteTyping {
public:
    PasteTyping(LentClipboard& clipboard, std::function<void()> press_paste);
    void type(const std::string& text);

private:
    LentClipboard& clipboard_;
    std::function<void()> press_paste_;
};

} // namespace sorvanel::input::wayland
