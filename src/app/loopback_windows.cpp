// The loopback request over plain Winsock: the Windows build has no HTTP client library, and one
// POST to this machine needs none.

#include "app/loopback.h"

#include <winsock2.h>

#include <mstcpip.h>

#include <cctype>
#include <chrono>
#include <string>

namespace sorvanel::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(3);

// Winsock for the life of one request; the system counts starts and cleanups.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (ready_)
            WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

class Connection {
public:
    Connection() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Connection() {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects without blocking past the deadline.
    bool open(int port, Clock::time_point deadline) {
        if (socket_ == INVALID_SOCKET)
            return false;
        // Windows meets a refused connection with new attempts for about a second, where the
        // quit request must fail at once when no copy runs. Systems without the setting ignore it.
        TCP_INITIAL_RTO_PARAMETERS no_retry{TCP_INITIAL_RTO_UNSPECIFIED_RTT,
                                            TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
        DWORD returned = 0;
        WSAIoctl(socket_, SIO_TCP_INITIAL_RTO, &no_retry, sizeof no_retry, nullptr, 0, &returned,
                 nullptr, nullptr);
        u_long non_blocking = 1;
        ioctlsocket(socket_, FIONBIO, &non_blocking);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket_, &writable);
        FD_SET(socket_, &failed);
        timeval wait = remaining(deadline);
        if (select(0, nullptr, &writable, &failed, &wait) != 1 || FD_ISSET(socket_, &failed))
            return false;
        non_blocking = 0;
        ioctlsocket(socket_, FIONBIO, &non_blocking);
        return true;
    }

    bool send_all(const std::string& bytes, Clock::time_point deadline) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (!limit(SO_SNDTIMEO, deadline))
                return false;
            int count =
                ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
            if (count <= 0)
                return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The answer's first line, or nothing when it does not arrive whole before the deadline.
    std::string status_line(Clock::time_point deadline) {
        std::string received;
        while (received.find("\r\n") == std::string::npos) {
            if (!limit(SO_RCVTIMEO, deadline))
                return {};
            char chunk[256];
            int count = ::recv(socket_, chunk, sizeof chunk, 0);
            if (count <= 0)
                return {};
            received.append(chunk, static_cast<std::size_t>(count));
        }
        return received.substr(0, received.find("\r\n"));
    }

private:
    static timeval remaining(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() < 0)
            left = {};
        return timeval{static_cast<long>(left.count() / 1000000),
                       static_cast<long>(left.count() % 1000000)};
    }

    // Bounds the next blocking call by what is left until the deadline.
    bool limit(int option, Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        DWORD milliseconds = static_cast<DWORD>(left.count());
        return setsockopt(socket_, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                          sizeof milliseconds) == 0;
    }

    SOCKET socket_;
};

bool success_status(const std::string& line) {
    // "HTTP/1.1 200 OK": the code follows the first blank.
    auto blank = line.find(' ');
    return line.rfind("HTTP/", 0) == 0 && blank != std::string::npos && line.size() >= blank + 4 &&
           line[blank + 1] == '2' && std::isdigit(static_cast<unsigned char>(line[blank + 2])) &&
           std::isdigit(static_cast<unsigned char>(line[blank + 3]));
}

} // namespace

bool loopback_request(int port, const std::string& path) {
    const auto deadline = Clock::now() + REQUEST_TIMEOUT;
    WinsockSession winsock;
    if (!winsock.ready())
        return false;
    Connection connection;
    const std::string request = "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                "Connection: close\r\n\r\n{}";
    return connection.open(port, deadline) && connection.send_all(request, deadline) &&
           success_status(connection.status_line(deadline));
}

} // namespace sorvanel::app
