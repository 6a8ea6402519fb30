#include "ui/host.h"

#include "ui/fonts.h"
#include "ui/overlay.h"

#include <cstdlib>

namespace sorvanel::ui {

void end_now() {
    std::_Exit(0);
}

namespace {

// Closing must not free a window inside one of its own callbacks (the close mark's press):
// it disappears now and is freed once control is back in the event loop.
void dispose(QWidget* window) {
    window->hide();
    window->deleteLater();
}

} // namespace

WindowHost::WindowHost(UiQueue& gui, control::Pairing& pairing, LogFn log, int port,
                       EndProcess end_process, Schedule schedule)
    : gui_(gui), pairing_(pairing), log_(std::move(log)), port_(port),
      end_process_(std::move(end_process)), schedule_(std::move(schedule)),
      kit_(installed_text_family(), digits_family(), log_), root_(std::make_unique<QWidget>()) {
    root_->hide();
}

WindowHost::~WindowHost() = default;

void WindowHost::start(bool show_welcome) {
    if (show_welcome)
        gui_.put("welcome");
    after(POLL_GAP, root_.get(), [this] { poll(); });
}

void WindowHost::poll() {
    // Scheduled first, so that nothing in this cycle can stop the next one.
    after(POLL_GAP, root_.get(), [this] { poll(); });
    cycle();
}

void WindowHost::cycle() {
    take_queued();
    while (!backlog_.empty()) {
        const UiCommand next = std::move(backlog_.front());
        backlog_.pop_front();
        try {
            handle(next);
        } catch (...) {
            // The failing command is dropped; the ones behind it wait for the next cycle.
            log_("fenetre : " + describe(std::current_exception()));
            break;
        }
    }
    kit_.guard([this] { expire_code(); });
}

void WindowHost::take_queued() {
    // Only what is queued when the cycle starts: threads that queue faster than windows can be
    // made must not keep this thread in one cycle.
    for (UiCommand& command : gui_.take_all()) {
        // Each code replaces the one before it on the overlay, so of a run only the last shows.
        if (command.command == "code" && !backlog_.empty() && backlog_.back().command == "code")
            backlog_.back() = std::move(command);
        else
            backlog_.push_back(std::move(command));
    }
}

void WindowHost::expire_code() {
    const bool offered = pairing_.expire_code();
    if (state_.code && !offered)
        close_code();
}

void WindowHost::handle(const UiCommand& command) {
    const std::string& name = command.command;
    if (name == "code")
        show_code(command.argument.get<std::string>());
    else if (name == "hide_code")
        close_code();
    else if (name == "pair_closed")
        show_pairing_closed();
    else if (name == "toast")
        show_toast(command.argument.get<std::string>());
    else if (name == "welcome" && build_welcome_)
        build_welcome_();
    else if (name == "scanned")
        run_welcome_handler(state_.on_scanned);
    else if (name == "paired")
        run_welcome_handler(state_.on_paired);
}

void WindowHost::run_welcome_handler(const std::function<void()>& handler) {
    // Without a welcome window the news is dropped, not kept for one that opens later.
    if (!state_.welcome || !handler)
        return;
    try {
        handler();
    } catch (...) {
        // A handler that meets a window already gone has nothing left to update.
    }
}

void WindowHost::show_code(const std::string& code) {
    // Requesters joining the code on screen must not make the overlay flicker.
    if (state_.code && code == code_shown_)
        return;
    close_code();
    state_.code = build_code_overlay(root_.get(), kit_, code, [this] { close_code(); });
    code_shown_ = code;
}

void WindowHost::close_code() {
    if (state_.code)
        dispose(state_.code);
    state_.code = nullptr;
}

void WindowHost::show_pairing_closed() {
    // One notice at a time; pairing tells the screen once each time it closes.
    if (state_.pairing_closed)
        return;
    close_code();
    state_.pairing_closed = build_closed_notice(
        root_.get(), kit_, [this] { reopen_pairing(); }, [this] { close_pairing_closed(); });
}

void WindowHost::close_pairing_closed() {
    if (state_.pairing_closed)
        dispose(state_.pairing_closed);
    state_.pairing_closed = nullptr;
}

void WindowHost::reopen_pairing() {
    pairing_.reopen();
    close_pairing_closed();
}

void WindowHost::show_toast(const std::string& text) {
    close_code();
    QWidget* toast = build_toast(root_.get(), kit_, text);
    after(TOAST_LIFE, toast, [toast] { dispose(toast); });
}

void WindowHost::close_welcome() {
    if (state_.welcome)
        dispose(state_.welcome);
    state_.welcome = nullptr;
}

void WindowHost::quit_app() {
    log_("arret demande");
    for (QObject* child : root_->children())
        if (auto* window = qobject_cast<QWidget*>(child))
            window->hide();
    end_process_();
}

void WindowHost::set_welcome_builder(std::function<void()> build) {
    build_welcome_ = std::move(build);
}

void WindowHost::after(std::chrono::milliseconds delay, QObject* context,
                       std::function<void()> task) {
    schedule_(delay, context, kit_.guarded(std::move(task)));
}

} // namespace sorvanel::ui
