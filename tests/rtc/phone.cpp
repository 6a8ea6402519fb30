/*
 * Runs a WebRTC peer as a child process and talks to it over one end of a Unix socket pair, one
 * JSON object per line each way. The constructor picks the script by Stack, passes the child the
 * other end by its descriptor number, and keeps its own end in socket_. Commands go out through
 * command(). Every reader (offer, ping, flush, wait_text) goes through wait(), which drops events
 * that don't match and passes the same buffer_ to each read_line call.
 */
#include "rtc/phone.h"

#include "support/x11_session.h"

#include <sys/socket.h>

#include <csignal>

namespace sorvanel::rtc::testing {

struct PeerPhone::Process {
    sorvanel::testing::ChildProcess child;
};

PeerPhone::PeerPhone(Stack stack) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    socket_ = ends[0];
    const std::string fd = std::to_string(ends[1]);
    std::vector<std::string> command =
        stack == Stack::Aiortc
            ? std::vector<std::string>{"/usr/bin/python3", PHONE_SCRIPT, fd}
            : std::vector<std::string>{NODE_EXECUTABLE, CHROMIUM_PHONE_SCRIPT, fd, NODE_MODULES};
    // The parent closes its copy of ends[1] just after this, so only the child's copy of that end
    // stays open.
    process_.reset(new Process{sorvanel::testing::ChildProcess(command, {}, ends[1])});
    ::close(ends[1]);
}

// The constructor throws before socket_ is set, so a half-built object never closes -1 here.
PeerPhone::~PeerPhone() {
    ::close(socket_);
}

std::string PeerPhone::offer() {
    // Other events that arrive before the offer are read and dropped by wait().
    auto event = wait(has("offer"), 30s);
    if (!event)
        throw std::runtime_error("the phone made no offer");
    return (*event)["offer"].get<std::string>();
}

std::vector<double> PeerPhone::ping(int count) {
    command({{"ping", count}});
    auto event = wait(has("rtts"), 60s);
    // A timeout or a closed stream gives an empty vector rather than an exception, so a short
    // result is the caller's only sign of failure.
    return event ? (*event)["rtts"].get<std::vector<double>>() : std::vector<double>{};
}

// SIGKILL lets the process run no exit code, so nothing more comes over the socket.
void PeerPhone::kill() {
    ::kill(process_->child.pid(), SIGKILL);
}

std::optional<Json> PeerPhone::wait(const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds deadline) {
    // The deadline is fixed once and each read gets only the time left, so a stream of unmatched
    // events cannot stretch the total wait.
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // duration_cast truncates, so less than one millisecond left counts as zero and ends the
        // wait.
        if (left.count() <= 0)
            return std::nullopt;
        auto line = sorvanel::testing::read_line(socket_, buffer_, left);
        if (!line)
            return std::nullopt;
        Json event = Json::parse(*line);
        if (match(event))
            return event;
    }
}

bool PeerPhone::wait_text(const std::string& text, std::chrono::milliseconds deadline) {
    // value() with a default makes events without "message" compare as "": {"message": "hi"}
    // matches "hi", while {"open": true} matches only an empty text.
    return wait([&](const Json& event) { return event.value("message", "") == text; }, deadline)
        .has_value();
}

void PeerPhone::command(const Json& command) {
    // dump() escapes newlines inside strings, so the added newline is the only one and ends the
    // command.
    std::string line = command.dump() + "\n";
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE; a partial send
    // is treated as failure too.
    if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the phone is gone");
}

} // namespace sorvanel::rtc::testing
