// The process entry, above every module: set-up in a fixed order, the command line, the
// single-instance hand-over, then the background services. Every failure that escapes ends in
// the crash handler.

#include "app/bundled_plugins.h"
#include "app/cli.h"
#include "app/config.h"
#include "app/crash.h"
#include "app/facts.h"
#include "app/install.h"
#include "app/log.h"
#include "app/loopback.h"
#include "app/prefs.h"
#include "app/system_ops.h"
#include "common/clock.h"
#include "common/ui_queue.h"
#include "control/control.h"
#include "control/pairing.h"
#include "input/factory.h"
#include "playback/playback.h"
#include "relay/lifecycle.h"
#include "relay/session_protocol.h"
#include "relay/tls_trust.h"
#include "rtc/direct.h"
#include "server/handler.h"
#include "server/server.h"
#include "ui/gui.h"
#include "ui/spot.h"
#include "ui/welcome.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace sorvanel::app {

namespace {

// DIRECT: the direct link manager, made by the first start of the relay and kept for the
// process's life; read by the relay's threads, the window thread and the disconnection timer.
class DirectLink {
public:
    // Tried once, on a thread of its own: GStreamer's first start in a new home scans every
    // plugin, seconds on a slow machine, while the program already serves and shows its windows
    // (an offer arriving meanwhile is refused, and the phone stays on the relay). A system
    // without the WebRTC elements says so once and runs on the relay.
    void make(control::SessionHandler handler, LogFn log) {
        std::thread([this, handler = std::move(handler), log = std::move(log)] {
            std::lock_guard lock(making_);
            if (!tried_)
                DIRECT_ = rtc::make(handler, log).release();
            tried_ = true;
        }).detach();
    }
    bool offer(const std::string& sdp, const std::shared_ptr<control::PhoneSession>& record,
               const control::ReplyFn& reply) {
        rtc::Direct* direct = DIRECT_.load();
        if (direct)
            direct->offer(sdp, record, reply);
        return direct != nullptr;
    }
    void close_all() {
        if (rtc::Direct* direct = DIRECT_.load())
            direct->close_all();
    }

private:
    std::mutex making_;
    bool tried_ = false;
    std::atomic<rtc::Direct*> DIRECT_{nullptr}; // never freed: the process ends by exiting
};

// The single instances of the process, built in this order before main runs its steps, and
// never destroyed: the process ends by exiting at once.
struct Process {
    Facts facts = Facts::derive(Surroundings::of_this_process(SORVANEL_FROZEN));
    bool data_ready = (create_data_folder(facts), true);
    Log log{facts.LOG_PATH, facts.LINE_END};
    LogFn log_fn = [this](const std::string& message) { log(message); };
    // What the backend has to say (why it cannot run) waits for the command line to be read,
    // so that a usage error logs nothing and the first line is always the start line.
    std::vector<std::string> backend_notes;
    std::unique_ptr<input::InputBackend> inp =
        input::make_backend([this](const std::string& note) { backend_notes.push_back(note); });
    Json cfg = load_cfg(facts, log_fn);
    Prefs prefs{facts.PREFS_PATH, log_fn};
    std::string name = display_name(cfg, facts.HOST);
    Installer installer{facts, install_environment(), this_system_ops(), log_fn};
    SystemClock clock;
    UiQueue gui;
    control::Control control{prefs, gui, clock, log_fn};
    control::Pairing pairing{control, gui, clock, log_fn};
    playback::Playback playback{*inp, control, clock, log_fn, cfg};
    server::Handler handler{
        server::Site{facts.APP, facts.VERSION, name, cfg.value("peers", Json()), facts.WEB},
        server::Services{control, pairing, *inp, playback, gui, clock, log_fn,
                         [] { std::_Exit(0); }}};
    DirectLink direct;
    relay::SessionProtocol protocol{
        {control, pairing, playback, gui, clock, log_fn, name,
         [this](const std::string& sdp, const auto& record, const control::ReplyFn& reply) {
             return direct.offer(sdp, record, reply);
         }}};
    relay::RelayLifecycle relay{
        {prefs,
         control,
         protocol,
         cfg,
         name,
         relay::TlsTrust::in_folder(facts.DATA),
         clock,
         log_fn,
         relay::DirectHooks{.start = [this] { direct.make(session_handler(), log_fn); },
                            .close_all = [this] { direct.close_all(); }},
         {}}};

    control::SessionHandler session_handler() {
        return [this](const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                      const control::ReplyFn& reply) {
            protocol.relay_message(message, record, reply);
        };
    }

    Process() {
        control.set_hooks(
            {.close_direct = [this] { direct.close_all(); },
             .clear_smoother = [this] { playback.clear(); },
             .release_all = [this] { inp->release_all(); },
             .run_later = {},
             .release_all_but = [this](const std::string& token) { inp->release_all_but(token); },
             .forget_unpaired =
                 [this] {
                     handler.close_unpaired_websockets();
                     relay.forget_unpaired();
                 }});
    }
};

// What the welcome window reads and does, all of it safe to call from the window thread.
ui::WelcomeServices welcome_services(Process& process) {
    ui::WelcomeServices services;
    relay::RelayLifecycle& lifecycle = process.relay;
    relay::SessionProtocol& protocol = process.protocol;
    services.phone_link = [&lifecycle](const std::string& local, bool direct) {
        return lifecycle.phone_link(local, direct);
    };
    services.new_link = [&lifecycle] { lifecycle.new_link(); };
    services.relay = [&lifecycle]() -> std::optional<ui::RelayView> {
        const std::shared_ptr<relay::Relay> current = lifecycle.relay();
        if (!current)
            return std::nullopt;
        return ui::RelayView{static_cast<int>(current->online().size()),
                             static_cast<int>(current->brokers().size()), current->t0(),
                             current->connected()};
    };
    services.app_page_ok = [&lifecycle] { return lifecycle.app_page_ok(); };
    services.new_qr_at = [&lifecycle] { return lifecycle.new_qr_at(); };
    services.relay_locked = [&protocol] { return protocol.relay_locked(); };
    services.unlock_relay = [&protocol] { protocol.unlock_relay(); };
    services.disconnect_all = [&process] { process.control.disconnect_all(); };
    services.uninstall = [&process] { process.installer.uninstall_all(); };
    return services;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i)
        text += (i ? " " : "") + args[i];
    return text;
}

int run(const std::vector<std::string>& args) {
    auto& process = *new Process; // lives as long as the process
    attach_crash_log(process.log_fn);
    Log& log = process.log;
    const Facts& facts = process.facts;

    auto parsed = parse_command_line(args, config_port(process.cfg));
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    const Options& options = std::get<Options>(parsed);

    if (options.uninstall) {
        // The running copy exits 0.3 s after answering; leave it time to let go of its files.
        if (loopback_request(options.port, "/api/quit"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        process.installer.uninstall_all();
        return 0;
    }

    log("lancement " + facts.EXE.string() + " " + joined(options.args));
    set_environment(bundled_gstreamer(facts));
    for (const auto& note : process.backend_notes)
        log(note);
    if (!options.no_autostart && process.installer.ensure_installed(options.port, options.args))
        return 0;

    server::Server* server = nullptr; // once bound, lives as long as the process
    try {
        server = new server::Server("0.0.0.0", options.port);
    } catch (const std::system_error&) {
        if (!loopback_request(options.port, "/api/show"))
            log("port " + std::to_string(options.port) + " occupe par un autre programme");
        return 0;
    }
    process.prefs.remove_leftovers();
    if (facts.FROZEN && !facts.PACKAGED && !options.no_autostart)
        process.installer.set_autostart(true);
    // Without the Accessibility permission macOS drops injected input unseen: its settings page
    // opens now, before any phone can try.
    if constexpr (THIS_SYSTEM == System::Mac)
        process.inp->accessibility_ok(true);
    server->start([&process](server::Connection connection) {
        process.handler.serve(std::move(connection));
    });
    process.relay.start_relay();

    process.inp->watch(
        [&process] { process.control.real_moved(); },
        [&process] { std::thread([&process] { process.control.disconnect_all(); }).detach(); },
        process.log_fn);

    log(facts.APP + " " + facts.VERSION + " demarre sur le port " + std::to_string(options.port) +
        " (" + process.name + ")");

    if constexpr (THIS_SYSTEM == System::Linux) {
        // Without a display the toolkit would abort; paired phones can still drive the computer.
        auto unset = [](const char* name) {
            const char* value = std::getenv(name);
            return !value || !*value;
        };
        if (unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
            log("aucun ecran : fenetres invisibles");
            if (unset("QT_QPA_PLATFORM"))
                set_environment({{"QT_QPA_PLATFORM", "offscreen"}});
        }
    }
    const ui::WelcomeServices services = welcome_services(process);
    ui::WelcomeSetup setup{.app = facts.APP,
                           .name = process.name,
                           .host = facts.HOST,
                           .web = facts.WEB,
                           .hotkey = facts.HOTKEY,
                           .packaged = facts.PACKAGED,
                           .mail = switch_set(process.cfg, "mail"),
                           .app_url = process.relay.app_url(),
                           .site = relay::PRODUCT_SITE,
                           .input_notice = process.inp->input_notice()};
    auto add_welcome = [&process, services, setup](ui::WindowHost& host) {
        // Children of the host's root: they live as long as the window thread.
        new ui::Welcome(host, setup, services, process.prefs, process.clock, process.log_fn);
        new ui::LaserSpot(host.root(), process.playback.spot_feed());
    };
    ui::gui({.gui = process.gui,
             .pairing = process.pairing,
             .log = process.log_fn,
             .add_windows = add_welcome},
            options.port, !options.hidden);
}

} // namespace

} // namespace sorvanel::app

int main(int argc, char** argv) {
    sorvanel::app::install_crash_handler();
    sorvanel::server::raise_descriptor_limit();
    return sorvanel::app::run(std::vector<std::string>(argv + 1, argv + argc));
}
