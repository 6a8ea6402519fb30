#pragma once

#include "input/backend.h"

namespace sorvanel::input {

// Stands in when no backend can run here, so that the rest of the program still works: every
// injection fails with the reason, and there are no windows to list.
class UnavailableBackend final : public InputBackend {
public:
    explicit UnavailableBackend(std::string reason);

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
    [[noreturn]] void refuse() const;

    std::string reason_;
};

} // namespace sorvanel::input
