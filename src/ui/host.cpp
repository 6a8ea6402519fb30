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
    while (auto next = gui_.try_take()) {
        try {
            handle(*next);
        } catch (...) {
            // The failing command is dropped; the ones behind it wait for the next cycle.
            log_("fenetre : " + describe(std::current_exception()));
            break;
        }
    }
    kit_.guard([this] { expire_code(); });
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
    close_code();
    state_.code = build_code_overlay(root_.get(), kit_, code, [this] { close_code(); });
}

void WindowHost::close_code() {
    if (state_.code)
        dispose(state_.code);
    state_.code = nullptr;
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
