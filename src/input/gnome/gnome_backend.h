#pragma once

#include "input/backend.h"
#include "input/gnome/portal_session.h"
#include "input/wayland/paste_typing.h"

#include <xkbcommon/xkbcommon.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace sorvanel::input::gnome {

// The backend of a GNOME session: input goes through the desktop's remote-desktop portal,
// which asks the user once for the life of the process. GNOME lets no program list or switch
// its windows, and tells no program of real mouse motion.
class GnomeBackend final : public InputBackend {
public:
    // What the log and the welcome window tell the user while the portal asks.
    static const std::string QUESTION_NOTICE;

    // Whether the session is GNOME's: the desktop says so, or mutter serves remote desktops.
    static bool desktop_is_gnome();

    // Fails when the session bus or the portal cannot be reached.
    GnomeBackend();
    ~GnomeBackend() override;

    // To the pixel (x, y) of the shared screen; needs the screen's stream.
    void move_to(double x, double y);
    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    // Asks the portal's question, once; the answer goes to log.
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;
    std::string input_notice() const override;

    // Waits until the user's answer is logged, at most deadline; whether input may flow.
    bool wait_granted(std::chrono::milliseconds deadline);

protected:
    void send_move(double dx, double dy) override;
    void send_scroll(double dy, double dx) override;
    void send_button(const std::string& button, bool pressed) override;
    void send_clicks(const std::string& button, int count) override;
    void send_text(const std::string& text, const std::function<bool()>& may_go_on) override;
    void alt_tab(int count) override;
    bool activate_window(std::int64_t id) override;
    void close_window(std::int64_t id) override;
    void minimize_window(std::int64_t id) override;
    std::string unknown_action_message() const override;

private:
    void key(std::uint32_t evdev_code, bool pressed);
    void keysym(xkb_keysym_t keysym, bool pressed);
    void answered(PortalSession::State state, const std::string& reason);

    PortalSession portal_;
    // The symbols the desktop's keymap types without AltGr; the others go through a paste.
    std::set<xkb_keysym_t> typable_;
    std::unique_ptr<wayland::LentClipboard> clipboard_;
    std::unique_ptr<wayland::PasteTyping> paste_;
    // Only one text at a time may lend the clipboard.
    std::mutex typing_mutex_;
    std::mutex answer_mutex_;
    std::condition_variable answer_changed_;
    LogFn log_;
    // Answers logged so far: the user's, then the session's end.
    int answers_ = 0;
};

} // namespace sorvanel::input::gnome
