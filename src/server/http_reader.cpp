// The only place that sees Boost.Beast: it compiles slowly, so it stays behind HttpReader.

#include "common/errors.h"
#include "server/http.h"
#include "server/tunables.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

namespace sorvanel::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Beast's synchronous stream concept over FdStream, turning its exceptions into error codes.
class BeastStream {
public:
    // Holds a reference only, so the FdStream must outlive this wrapper; next() builds one on its
    // stack for a single chunked read.
    explicit BeastStream(FdStream& stream) : stream_(stream) {}

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        // Reads once, into the first non-empty buffer of the sequence. A short read is expected,
        // and Beast calls again for more.
        ec = {};
        auto first = boost::asio::buffer_sequence_begin(buffers);
        for (; first != boost::asio::buffer_sequence_end(buffers); ++first) {
            boost::asio::mutable_buffer buffer = *first;
            if (buffer.size() == 0)
                continue;
            try {
                std::size_t count =
                    stream_.read_some(static_cast<char*>(buffer.data()), buffer.size());
                // FdStream signals the end of the stream with a zero count; Beast tells that apart
                // from a short read only by eof.
                if (count == 0)
                    ec = boost::asio::error::eof;
                return count;
            } catch (const Error& error) {
                // A timeout gives timed_out, and every other Error gives connection_reset; next()
                // turns both into Abandoned.
                ec = error.kind() == ErrorKind::Timeout ? boost::asio::error::timed_out
                                                        : boost::asio::error::connection_reset;
                return 0;
            }
        }
        // Every buffer was empty: zero bytes and no error.
        return 0;
    }

    // The throwing form that the stream concept also requires; it raises the same code the
    // error-code form sets.
    template <class MutableBuffers> std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code ec;
        std::size_t count = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return count;
    }

private:
    FdStream& stream_;
};

// The view points into the buffer's storage and is valid only until the buffer is next prepared,
// committed or consumed.
std::string_view view(const beast::flat_buffer& buffer) {
    auto data = buffer.data();
    return {static_cast<const char*>(data.data()), data.size()};
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Where the header block ends (just past its empty line), or npos while it is incomplete.
std::size_t header_end(std::string_view data) {
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", the newline after "a\r" is followed by "\r\n", so
    // this returns at + 3, the full length. A bare "\n\n" ends the block as well.
    for (std::size_t at = data.find('\n'); at != std::string_view::npos;
         at = data.find('\n', at + 1)) {
        if (at + 1 < data.size() && data[at + 1] == '\n')
            return at + 2;
        if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n')
            return at + 3;
    }
    return std::string_view::npos;
}

// An empty "Content-Length" means no body; Beast would refuse it, so the line goes.
std::string without_empty_content_length(std::string_view block) {
    std::string kept;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        // A last line without a newline is kept whole.
        end = end == std::string_view::npos ? block.size() : end + 1;
        std::string_view line = block.substr(start, end - start);
        std::size_t colon = line.find(':');
        bool drop = false;
        // start > 0 skips the request line. The name is compared without regard to case, so
        // "content-LENGTH: \r\n" is dropped too.
        if (start > 0 && colon != std::string_view::npos &&
            lower(line.substr(0, colon)) == "content-length") {
            std::string_view value = line.substr(colon + 1);
            drop = std::all_of(value.begin(), value.end(), [](char c) {
                return c == ' ' || c == '\t' || c == '\r' || c == '\n';
            });
        }
        if (!drop)
            kept.append(line);
        start = end;
    }
    return kept;
}

// close is set so that the connection is not reused after an answer the request was never fully
// read for.
ReadOutcome refused(int status, const std::string& message) {
    ReadOutcome outcome;
    outcome.kind = ReadOutcome::Kind::Refused;
    outcome.refusal = HttpAnswer::error(status, message);
    outcome.refusal.close = true;
    return outcome;
}

ReadOutcome of_kind(ReadOutcome::Kind kind) {
    ReadOutcome outcome;
    outcome.kind = kind;
    return outcome;
}

ReadOutcome too_long_line() {
    return refused(414, "Requête trop longue");
}
ReadOutcome too_many_headers() {
    return refused(431, "En-têtes trop grands");
}
ReadOutcome bad_request() {
    return refused(400, "Requête invalide");
}

} // namespace

struct HttpReader::Impl {
    FdStream& stream;
    beast::flat_buffer buffer;

    // Reads what the socket has into the buffer; false at the end of the stream.
    bool fill() {
        // At most 4096 bytes per read. An Error thrown by the stream passes through to
        // HttpReader::next.
        auto space = buffer.prepare(4096);
        std::size_t count = stream.read_some(static_cast<char*>(space.data()), space.size());
        buffer.commit(count);
        return count > 0;
    }

    // Blank lines before a request are tolerated, as HTTP recommends.
    void skip_blank_lines() {
        std::string_view data = view(buffer);
        // For "\r\n\r\nGET", 4 bytes go. A buffer of only blank lines is emptied whole, and next()
        // then reads again.
        std::size_t blank = data.find_first_not_of("\r\n");
        buffer.consume(blank == std::string_view::npos ? data.size() : blank);
    }

    ReadOutcome next();
    ReadOutcome read_header(std::size_t& end);
    bool read_sized_body(std::size_t length, std::string& body);
};

// Reads until the header block is complete and sets end to its length. It stops with 414, 431 or
// Abandoned first, checking the limits on each pass, so an oversized line is refused before its
// newline arrives.
ReadOutcome HttpReader::Impl::read_header(std::size_t& end) {
    for (;;) {
        std::string_view data = view(buffer);
        end = header_end(data);
        std::size_t first_line = data.find('\n');
        // first_line is the index of the line's '\n', so the limit covers the request line and its
        // '\r'.
        if (first_line == std::string_view::npos ? data.size() > MAX_REQUEST_LINE
                                                 : first_line > MAX_REQUEST_LINE)
            return too_long_line();
        if (end != std::string_view::npos)
            return end > MAX_HEADER_BYTES ? too_many_headers()
                                          : of_kind(ReadOutcome::Kind::Request);
        // Checked before each read, so the buffer grows at most one read past the limit.
        if (data.size() > MAX_HEADER_BYTES)
            return too_many_headers();
        if (!fill())
            return of_kind(ReadOutcome::Kind::Abandoned);
    }
}

// Bytes past length stay in the buffer for the next request. The result is false when the stream
// ends first.
bool HttpReader::Impl::read_sized_body(std::size_t length, std::string& body) {
    while (buffer.size() < length)
        if (!fill())
            return false;
    body.assign(view(buffer).substr(0, length));
    buffer.consume(length);
    return true;
}

ReadOutcome HttpReader::Impl::next() {
    // The idle deadline covers the wait for a request's first byte. The tighter request deadline
    // starts only once bytes have come.
    stream.set_read_deadline(stream.clock().mono() + IDLE_DEADLINE);
    skip_blank_lines();
    while (buffer.size() == 0) {
        if (!fill())
            return of_kind(ReadOutcome::Kind::Closed);
        skip_blank_lines();
    }
    stream.set_read_deadline(stream.clock().mono() + REQUEST_READ_DEADLINE);

    std::size_t end = 0;
    ReadOutcome header = read_header(end);
    if (header.kind != ReadOutcome::Kind::Request)
        return header;
    std::string_view block = view(buffer).substr(0, end);
    // The newlines minus two (the request line's and the empty line's) count the header lines:
    // "GET / HTTP/1.1\r\nHost: a\r\n\r\n" has 3, so 1 header.
    if (std::count(block.begin(), block.end(), '\n') - 2 > static_cast<long>(MAX_HEADER_COUNT))
        return too_many_headers();

    http::request_parser<http::string_body> parser;
    // Not eager, so put stops once the header is parsed and the body stays for the code below.
    parser.eager(false);
    parser.header_limit(static_cast<std::uint32_t>(MAX_HEADER_BYTES + 2));
    // Declared lengths beyond the limit are cut rather than refused, so the limit applies to
    // chunked bodies only, below.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    std::string cleaned = without_empty_content_length(block);
    boost::system::error_code ec;
    // The cleaned copy is parsed, but end is the length in the buffer, so the header is consumed
    // in full even when a line was dropped.
    parser.put(boost::asio::buffer(cleaned), ec);
    buffer.consume(end);
    // A malformed length is abandoned without an answer, unlike the other parse errors.
    if (ec == http::error::bad_content_length)
        return of_kind(ReadOutcome::Kind::Abandoned);
    if (ec || !parser.is_header_done())
        return bad_request();

    ReadOutcome outcome;
    outcome.kind = ReadOutcome::Kind::Request;
    HttpRequest& request = outcome.request;
    // The fields are copied out because the parser and its message live only within this call.
    const auto& message = parser.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.keep_alive = message.keep_alive();

    // A coding that is not read would leave the body to be taken for the next request.
    if (!parser.chunked() && message.count(http::field::transfer_encoding) > 0)
        return bad_request();
    if (parser.chunked()) {
        // The shared buffer goes to http::read, so bytes after the final chunk stay there for the
        // next request.
        parser.body_limit(MAX_BODY);
        BeastStream beast_stream(stream);
        http::read(beast_stream, buffer, parser, ec);
        if (ec == http::error::body_limit) {
            return refused(413, "Corps de requête trop grand");
        }
        if (ec)
            return ec == boost::asio::error::timed_out || ec == boost::asio::error::eof ||
                           ec == boost::asio::error::connection_reset ||
                           ec == http::error::partial_message
                       ? of_kind(ReadOutcome::Kind::Abandoned)
                       : bad_request();
        request.body = parser.get().body();
        return outcome;
    }

    // No Content-Length means an empty body. With MAX_BODY at 1000 and 1500 declared, 1000 bytes
    // are read and body_cut is set.
    std::uint64_t declared = parser.content_length().value_or(0);
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(declared, MAX_BODY));
    if (!read_sized_body(length, request.body))
        return of_kind(ReadOutcome::Kind::Abandoned);
    if (declared > MAX_BODY) {
        // The rest of the body is never read, so nothing after it can be trusted as a request.
        request.body_cut = true;
        request.keep_alive = false;
    }
    return outcome;
}

HttpReader::HttpReader(FdStream& stream) : impl_(std::make_unique<Impl>(Impl{stream, {}})) {}

HttpReader::~HttpReader() = default;

ReadOutcome HttpReader::next() {
    try {
        // An Error from fill() or from setting a deadline surfaces here.
        return impl_->next();
    } catch (const Error&) {
        // A stalled or broken peer: the request is given up without an answer.
        return of_kind(ReadOutcome::Kind::Abandoned);
    }
}

void HttpReader::hand_back_buffered() {
    // Bytes read past the last request go back to the stream, so its next reader gets them; the
    // buffer is then emptied.
    impl_->stream.unread(std::string(view(impl_->buffer)));
    impl_->buffer.consume(impl_->buffer.size());
}

} // namespace sorvanel::server
