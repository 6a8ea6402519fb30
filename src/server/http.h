#pragma once

#include "common/json_text.h"
#include "server/fd_stream.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanel::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;    // as received, query included
    HeaderList headers;    // as received
    std::string body;      // at most MAX_BODY bytes
    bool body_cut = false; // the declared body was longer than MAX_BODY
    bool keep_alive = true;

    // The first header of that name, compared without letter case; empty when absent.
    std::string header(std::string_view name) const;
    // The target up to its first "?", not percent-decoded.
    std::string path() const;
};

struct HttpAnswer {
    int status = 200;
    HeaderList headers;
    std::string body;
    bool close = false; // the connection ends once this answer is written

    // A JSON answer: CORS headers, "no-store", the body in UTF-8 with ", " and ": ".
    static HttpAnswer json(int status, const Json& body);
    static HttpAnswer error(int status, const std::string& message);
};

// The headers that let any web page, public ones included, call this private address.
const HeaderList& cors_headers();

// The answer as bytes on the wire, with "Server", "Date" (from wall_seconds) and
// "Content-Length" added.
std::string render(const HttpAnswer& answer, const std::string& server_token, double wall_seconds);

// The date form HTTP requires: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(double wall_seconds);

// What reading the next request gave.
struct ReadOutcome {
    enum class Kind {
        Request,   // a whole request, body read (and cut) by the rules
        Closed,    // the peer closed between requests
        Refused,   // malformed: answer `refusal` and close
        Abandoned, // close without an answer (stalled, cut off, or an unusable Content-Length)
    };
    Kind kind = Kind::Closed;
    HttpRequest request;
    HttpAnswer refusal;
};

// Reads requests one after the other from a connection. The first byte of each request must
// arrive within IDLE_DEADLINE; once a request has begun, its header and body must arrive within
// REQUEST_READ_DEADLINE.
class HttpReader {
public:
    explicit HttpReader(FdStream& stream);
    ~HttpReader();
    HttpReader(const HttpReader&) = delete;
    HttpReader& operator=(const HttpReader&) = delete;

    ReadOutcome next();
    // Bytes received beyond the last request, handed back to the stream for whoever reads
    // next (the WebSocket session after an upgrade).
    void hand_back_buffered();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sorvanel::server
