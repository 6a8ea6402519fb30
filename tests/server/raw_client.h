/*
 * Wraps a TCP socket to the server under test so tests can send exact HTTP requests and WebSocket
 * frames and parse what comes back. Received bytes collect in buffer_ and are taken from its
 * front, so answer(), frame(), text() and closed_by_server() all read one shared stream in arrival
 * order. A test typically calls upgrade() first and then frame() or text(). Bytes that arrive with
 * the 101 answer stay buffered and are read as frames later. fill() is the only place that reads
 * from the socket, and each of its waits is capped by WAIT_MS.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvanel::testing {

// A parsed HTTP answer. When a header name appears twice, the later value replaces the earlier
// one, and operator[] returns an empty string for a missing header.
struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    bool has(const std::string& name) const { return headers.contains(name); }
    std::string operator[](const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

struct RawFrame {
    int opcode = 0;
    std::string payload;
};

// A plain TCP client that writes bytes exactly as given and reads answers and frames back.
// Every wait is bounded, so a server that never answers fails the test instead of hanging it.
class RawClient {
public:
    // This caps each single wait in fill(), not the whole call, so an answer that trickles in over
    // several reads can take longer in total.
    static constexpr int WAIT_MS = 5000;

    // Giving from binds the socket's source address with port zero, so the kernel chooses the
    // local port. This lets a test connect from an address such as 10.88.0.1.
    RawClient(int port, const std::string& from = "", const std::string& to = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                throw std::runtime_error("bind " + from + ": " + std::strerror(errno));
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        // Turning off Nagle's delay sends small writes at once, so split requests reach the server
        // as separate pieces.
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Loops because send may write only part of the bytes. MSG_NOSIGNAL makes writing to a closed
    // peer return an error here instead of raising SIGPIPE.
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t count = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (count <= 0)
                throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(count);
        }
    }

    // One HTTP answer, its body read by "Content-Length"; nothing when the connection ends
    // first or nothing comes in time.
    std::optional<RawAnswer> answer() {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return std::nullopt;
        RawAnswer answer;
        // The head keeps the CRLF after the last header line so every line ends in "\r\n", and the
        // erase also drops the blank line.
        std::string head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        // Characters 9 to 11 of "HTTP/1.1 200 OK" give "200".
        answer.status = std::stoi(head.substr(9, 3));
        // Skips the status line, so only header lines are parsed.
        std::size_t line = head.find("\r\n") + 2;
        while (line < head.size()) {
            std::size_t next = head.find("\r\n", line);
            std::string field = head.substr(line, next - line);
            std::size_t colon = field.find(':');
            std::string name = field.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            answer.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
            line = next + 2;
        }
        // With no Content-Length the body is empty. Bytes after the body stay in buffer_ for the
        // next answer() or frame().
        std::size_t length =
            answer.has("content-length") ? std::stoul(answer["content-length"]) : 0;
        while (buffer_.size() < length)
            if (!fill())
                return std::nullopt;
        answer.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return answer;
    }

    // Sends one request and reads its answer.
    std::optional<RawAnswer> request(const std::string& method, const std::string& target,
                                     const std::string& body = "",
                                     const std::string& extra_headers = "") {
        // Each line in extra_headers must end in "\r\n", and Content-Length is added only for
        // POST.
        std::string text = method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + extra_headers;
        if (method == "POST")
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        send(text + "\r\n" + body);
        return answer();
    }

    // True when the server has closed the connection with nothing left to read; false when
    // something arrives or the connection stays silent but open.
    bool closed_by_server(int wait_ms = WAIT_MS) {
        // Bytes already buffered mean the stream still has data, so the connection does not count
        // as closed.
        if (!buffer_.empty())
            return false;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, wait_ms) <= 0)
            return false;
        char byte;
        // A received byte goes back into buffer_ so later reads still see it. A recv of zero means
        // an orderly close, and a negative result also counts as closed.
        ssize_t count = ::recv(fd_, &byte, 1, 0);
        if (count > 0)
            buffer_.push_back(byte);
        return count <= 0;
    }

    // A frame as the phone writes it: FIN set, masked unless told otherwise.
    void send_frame(const std::string& payload, int opcode = 1, bool masked = true) {
        // Sets 0x80 (FIN) plus the opcode, where 1 is text.
        std::string frame(1, static_cast<char>(0x80 | opcode));
        const char mask_bit = masked ? static_cast<char>(0x80) : 0;
        // Examples: 100 bytes takes one length byte; 300 takes 126 then 0x01 0x2C; 70000 takes 127
        // then eight big-endian bytes.
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(mask_bit | payload.size()));
        } else if (payload.size() < 65536) {
            frame.push_back(static_cast<char>(mask_bit | 126));
            frame.push_back(static_cast<char>(payload.size() >> 8));
            frame.push_back(static_cast<char>(payload.size()));
        } else {
            frame.push_back(static_cast<char>(mask_bit | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.push_back(
                    static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift));
        }
        std::string body = payload;
        if (masked) {
            // The fixed key is written after the length, and payload byte i is XORed with key[i %
            // 4].
            const char key[4] = {0x12, 0x34, 0x56, 0x78};
            frame.append(key, 4);
            for (std::size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>(body[i] ^ key[i % 4]);
        }
        send(frame + body);
    }

    std::optional<RawFrame> frame() {
        while (buffer_.size() < 2)
            if (!fill())
                return std::nullopt;
        RawFrame frame;
        frame.opcode = buffer_[0] & 0x0F;
        // The mask bit is cleared, the FIN bit is not checked, and payload bytes are taken exactly
        // as sent.
        std::uint64_t length = static_cast<unsigned char>(buffer_[1]) & 0x7F;
        std::size_t header = 2;
        if (length >= 126) {
            // Length code 126 means a 2-byte length follows and 127 means an 8-byte length
            // follows, both read big-endian.
            header += length == 126 ? 2 : 8;
            while (buffer_.size() < header)
                if (!fill())
                    return std::nullopt;
            length = 0;
            for (std::size_t i = 2; i < header; ++i)
                length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
        }
        while (buffer_.size() < header + length)
            if (!fill())
                return std::nullopt;
        frame.payload = buffer_.substr(header, length);
        buffer_.erase(0, header + length);
        return frame;
    }

    // The payload of the next text frame; empty when none comes.
    std::string text() {
        auto next = frame();
        // A frame that is not text, such as close or ping, is still consumed and yields "".
        return next && next->opcode == 1 ? next->payload : "";
    }

    // Opens "/ws" and reads the 101.
    std::optional<RawAnswer> upgrade(const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
        return request("GET", "/ws", "",
                       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                           "\r\nSec-WebSocket-Version: 13\r\n");
    }

    int fd() const { return fd_; }

private:
    // Returns false on timeout, poll failure, close or recv error. Otherwise it appends up to 64
    // KiB from one recv.
    bool fill() {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, WAIT_MS) <= 0)
            return false;
        char chunk[65536];
        ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int fd_ = -1;
    // Bytes received but not yet parsed, shared by every reader in this class.
    std::string buffer_;
};

} // namespace sorvanel::testing
