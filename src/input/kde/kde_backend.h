#pragma once

#include "input/backend.h"
#include "input/kde/clipboard.h"
#include "input/kde/fake_input.h"
#include "input/kde/global_shortcut.h"
#include "input/kde/plasma_windows.h"
#include "input/kde/seat_layout.h"
#include "input/wayland/outputs.h"
#include "input/wayland/session.h"

#include <memory>
#include <optional>

namespace sorvanel::input::kde {

// The backend of a KDE Plasma session: KWin's fake input device for pointer and keys, its
// clipboard for the characters the keyboard layout lacks, Plasma's window management for the
// switcher and KDE's shortcut service for the hotkey. KWin offers fake input only to programs
// that a desktop entry grants it to.
class KdeBackend final : public InputBackend {
public:
    // The global KWin grants to programs whose desktop entry names it.
    static constexpr const char* FAKE_INPUT = "org_kde_kwin_fake_input";

    // An empty name means the WAYLAND_DISPLAY variable. Fails with the reason KWin cannot serve.
    explicit KdeBackend(const std::string& display_name = "");
    ~KdeBackend() override;

    // To the pixel (x, y) of the space spanning every output.
    void move_to(double x, double y);
    void combo(const std::vector<std::string>& keys) override;
    Json list_windows() override;
    bool watch(std::function<void()> on_real_move, std::function<void()> on_hotkey,
               LogFn log) override;
    bool accessibility_ok(bool ask = true) override;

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

private:
    // Presses each key with its modifiers, in runs that may_go_on lets out; false once it has
    // refused. Call with the session's lock held.
    bool type_keys(const std::vector<LayoutKeys::Press>& presses,
                   const std::function<bool()>& may_go_on);

    wayland::Session session_;
    wl_proxy* seat_ = nullptr;
    std::optional<wayland::Outputs> outputs_;
    std::optional<FakeInput> input_;
    std::optional<SeatLayout> layout_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<PlasmaWindows> windows_;
    std::mutex watch_mutex_;
    std::unique_ptr<GlobalShortcut> hotkey_;
    bool watch_started_ = false;
};

} // namespace sorvanel::input::kde
