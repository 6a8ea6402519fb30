/*
 * Builds HTTP answers and turns them into bytes. JSON answers carry the shared CORS headers and
 * no-store. render() writes the status line, Server and Date, then the answer's own headers, then
 * Content-Length and Connection where they apply. Request headers are looked up without letter
 * case.
 */
#include "server/http.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sorvanel::server {

namespace {

// Only the statuses this server sends have a phrase; any other status still renders, with
// "Unknown".
const char* reason_phrase(int status) {
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    default:
        return "Unknown";
    }
}

bool same_name(std::string_view a, std::string_view b) {
    // Lengths are compared first, then the names byte by byte through tolower, so "X-Token"
    // matches "x-token" and names of different lengths never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string HttpRequest::header(std::string_view name) const {
    // The first match wins, so later values of a repeated header are ignored. An absent header
    // gives the same empty text as one sent empty.
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return {};
}

std::string HttpRequest::path() const {
    // Without a "?", find gives npos and substr keeps the whole target; "/api/ping?x=1" gives
    // "/api/ping".
    return target.substr(0, target.find('?'));
}

const HeaderList& cors_headers() {
    // Built once, on first use, and shared by every answer; Max-Age lets a client reuse a
    // preflight answer for 600 seconds.
    static const HeaderList headers = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "X-Token, Content-Type"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Private-Network", "true"},
        {"Access-Control-Max-Age", "600"},
    };
    return headers;
}

HttpAnswer HttpAnswer::json(int status, const Json& body) {
    HttpAnswer answer;
    answer.status = status;
    answer.headers = cors_headers();
    answer.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.body = json_text(body, JsonStyle::SpacedUtf8);
    return answer;
}

HttpAnswer HttpAnswer::error(int status, const std::string& message) {
    return json(status, Json{{"error", message}});
}

std::string http_date(double wall_seconds) {
    // Spelled out here: strftime's names follow the process locale, which the window toolkit
    // may change.
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor drops fractions, so 1.9 seconds past the epoch prints as "Thu, 01 Jan 1970 00:00:01
    // GMT".
    std::time_t seconds = static_cast<std::time_t>(std::floor(wall_seconds));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The fixed form is 29 characters, which leaves room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday],
                  utc.tm_mday, MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::string render(const HttpAnswer& answer, const std::string& server_token, double wall_seconds) {
    std::string wire =
        "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
    wire += "Server: " + server_token + "\r\n";
    wire += "Date: " + http_date(wall_seconds) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        wire += name + ": " + value + "\r\n";
    // A 101 upgrade gets no Content-Length, since the channel's own frames follow the header.
    // Every other status gets the body's size, 0 included.
    if (answer.status != 101)
        wire += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // Connection: close is sent only when the answer asks for it; otherwise HTTP/1.1 keeps the
    // connection open by default.
    if (answer.close)
        wire += "Connection: close\r\n";
    wire += "\r\n";
    wire += answer.body;
    return wire;
}

} // namespace sorvanel::server
