// The process's entry: set-up in a fixed order, the command line, the single-instance hand-over,
// then the background services. Every failure that escapes ends in the crash handler.

#include "app/cli.h"
#include "app/config.h"
#include "app/crash.h"
#include "app/facts.h"
#include "app/log.h"
#include "app/loopback.h"
#include "app/prefs.h"
#include "server/server.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace sorvanel::app {

namespace {

// The single instances of the process, built before main runs its steps.
struct Process {
    Facts facts;
    std::unique_ptr<Log> log;
    Json cfg;
    std::unique_ptr<Prefs> prefs;
    std::string name;

    LogFn log_fn() const {
        return [log = log.get()](const std::string& message) { (*log)(message); };
    }
};

Process set_up() {
    Process process;
    process.facts = Facts::derive(Surroundings::of_this_process());
    create_data_folder(process.facts);
    process.log = std::make_unique<Log>(process.facts.LOG_PATH, process.facts.LINE_END);
    process.cfg = load_cfg(process.facts, process.log_fn());
    process.prefs = std::make_unique<Prefs>(process.facts.PREFS_PATH);
    process.name = display_name(process.cfg, process.facts.HOST);
    return process;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i)
        text += (i ? " " : "") + args[i];
    return text;
}

int run(const std::vector<std::string>& args) {
    Process process = set_up();
    attach_crash_log(process.log_fn());
    Log& log = *process.log;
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
        return 0;
    }

    log("lancement " + facts.EXE.string() + " " + joined(options.args));

    std::unique_ptr<server::Server> server;
    try {
        server = std::make_unique<server::Server>("0.0.0.0", options.port);
    } catch (const std::system_error&) {
        if (!loopback_request(options.port, "/api/show"))
            log("port " + std::to_string(options.port) + " occupe par un autre programme");
        return 0;
    }

    log(facts.APP + " " + facts.VERSION + " demarre sur le port " +
        std::to_string(options.port) + " (" + process.name + ")");

    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

} // namespace

} // namespace sorvanel::app

int main(int argc, char** argv) {
    sorvanel::app::install_crash_handler();
    return sorvanel::app::run(std::vector<std::string>(argv + 1, argv + argc));
}
