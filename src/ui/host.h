#pragma once

#include "common/errors.h"
#include "common/ui_queue.h"
#include "control/pairing.h"
#include "ui/kit.h"
#include "ui/schedule.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace sorvanel::ui {

inline constexpr std::chrono::milliseconds POLL_GAP{150};
inline constexpr std::chrono::milliseconds TOAST_LIFE{2500};

// What the host knows of its windows. The welcome window fills `welcome`, `synced` and its
// two handlers each time it builds itself.
struct HostState {
    QPointer<QWidget> code;
    QPointer<QWidget> pairing_closed; // the notice that too many wrong codes closed pairing
    QPointer<QWidget> welcome;
    bool synced = false;
    std::function<void()> on_scanned;
    std::function<void()> on_paired;
};

// Ends the process; the real one exits at once with status 0.
using EndProcess = std::function<void()>;
void end_now();

// The window thread: drains the UI queue, expires the pairing code, and owns every window of
// the program under one hidden root. Needs the toolkit's application object to exist.
class WindowHost {
public:
    WindowHost(UiQueue& gui, control::Pairing& pairing, LogFn log, int port,
               EndProcess end_process = end_now, Schedule schedule = qt_schedule());
    ~WindowHost();

    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Asks for the welcome window when wanted and schedules the first cycle.
    void start(bool show_welcome);

    // One cycle, then the next one scheduled whatever happened.
    void poll();
    // One cycle: the queued commands in order, then the pairing code's expiry.
    void cycle();

    void show_code(const std::string& code);
    void close_code();
    void show_pairing_closed();
    void close_pairing_closed();
    // The person at the computer opens pairing again after too many wrong codes.
    void reopen_pairing();
    // Closed after too many wrong codes, whether or not its notice is still on screen.
    bool pairing_is_closed() const { return pairing_.closed(); }
    void show_toast(const std::string& text);
    void close_welcome();
    void quit_app();

    // How "welcome" builds the welcome window; until one is given, "welcome" is dropped.
    void set_welcome_builder(std::function<void()> build);

    // A window callback later on this thread, dropped if `context` is gone; failures logged.
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> task);

    HostState& state() { return state_; }
    const Kit& kit() const { return kit_; }
    QWidget* root() const { return root_.get(); }
    int port() const { return port_; }

private:
    void take_queued();
    void handle(const UiCommand& command);
    void run_welcome_handler(const std::function<void()>& handler);
    void expire_code();

    UiQueue& gui_;
    control::Pairing& pairing_;
    LogFn log_;
    int port_;
    EndProcess end_process_;
    Schedule schedule_;
    Kit kit_;
    std::unique_ptr<QWidget> root_;
    HostState state_;
    std::string code_shown_;        // the code on the overlay while there is one
    std::deque<UiCommand> backlog_; // taken off the queue, not handled yet
    std::function<void()> build_welcome_;
};

} // namespace sorvanel::ui
