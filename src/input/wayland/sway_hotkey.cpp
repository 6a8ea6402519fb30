#include "input/wayland/sway_hotkey.h"

#include "common/json_text.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace sorvanel::input::wayland {

namespace {

constexpr char MAGIC[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t HEADER = sizeof MAGIC + 8;

void read_exactly(int fd, char* into, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::read(fd, into, size);
        if (got <= 0)
            throw Error(ErrorKind::Connection, "canal de commande de sway ferme");
        into += got;
        size -= static_cast<std::size_t>(got);
    }
}

// Whether sway's answer to a command or a subscription says every part succeeded.
bool succeeded(const std::string& answer) {
    Json parsed = Json::parse(answer, nullptr, false);
    if (parsed.is_object())
        return parsed.value("success", false);
    if (!parsed.is_array() || parsed.empty())
        return false;
    for (const Json& part : parsed)
        if (!part.is_object() || !part.value("success", false))
            return false;
    return true;
}

} // namespace

SwayIpc::SwayIpc(const std::string& socket_path)
    : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || socket_path.size() >= sizeof address.sun_path) {
        if (fd_ >= 0)
            ::close(fd_);
        throw Error(ErrorKind::OS, "canal de commande de sway inaccessible");
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw Error(ErrorKind::Connection, "canal de commande de sway injoignable");
    }
}

SwayIpc::~SwayIpc() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SwayIpc::shut_down() {
    ::shutdown(fd_, SHUT_RDWR);
}

void SwayIpc::send(std::uint32_t type, const std::string& payload) {
    std::string message(MAGIC, sizeof MAGIC);
    auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size()))
        throw Error(ErrorKind::Connection, "canal de commande de sway ferme");
}

std::string SwayIpc::receive(std::uint32_t& type) {
    char header[HEADER];
    read_exactly(fd_, header, HEADER);
    if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0)
        throw Error(ErrorKind::Value, "reponse de sway illisible");
    std::uint32_t length = 0;
    std::memcpy(&length, header + sizeof MAGIC, 4);
    std::memcpy(&type, header + sizeof MAGIC + 4, 4);
    std::string payload(length, '\0');
    read_exactly(fd_, payload.data(), length);
    return payload;
}

SwayHotkey::SwayHotkey(const std::string& socket_path, std::function<void()> on_hotkey, LogFn log)
    : on_hotkey_(std::move(on_hotkey)), log_(std::move(log)),
      events_(std::make_unique<SwayIpc>(socket_path)) {
    std::uint32_t type = 0;
    events_->send(SwayIpc::SUBSCRIBE, "[\"binding\"]");
    if (!succeeded(events_->receive(type)))
        throw Error(ErrorKind::Runtime, "sway refuse l'abonnement aux raccourcis");
    SwayIpc commands(socket_path);
    commands.send(SwayIpc::RUN_COMMAND, std::string("bindsym Ctrl+Alt+x ") + COMMAND);
    if (!succeeded(commands.receive(type)))
        throw Error(ErrorKind::Runtime, "sway refuse le raccourci");
    thread_ = std::thread([this] { run(); });
}

SwayHotkey::~SwayHotkey() {
    stopping_ = true;
    events_->shut_down();
    thread_.join();
}

void SwayHotkey::run() {
    try {
        while (true) {
            std::uint32_t type = 0;
            std::string event = events_->receive(type);
            if (type != SwayIpc::BINDING_EVENT)
                continue;
            Json parsed = Json::parse(event, nullptr, false);
            if (parsed.is_object() && parsed.value("change", "") == "run" &&
                parsed.contains("binding") && parsed["binding"].is_object() &&
                parsed["binding"].value("command", "") == COMMAND)
                on_hotkey_();
        }
    } catch (const std::exception& error) {
        if (!stopping_)
            log_("raccourci Ctrl+Alt+X arrete : " + describe(error));
    }
}

} // namespace sorvanel::input::wayland
