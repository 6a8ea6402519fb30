/*
 * Tells whether the phone page at url_ loads and carries ROOM_LABEL. fetch makes one curl request
 * keeping only the first SEARCHED_BYTES of the body; step turns its result into ok_ and the pause
 * before the next try; run repeats step forever. ok_ holds -1 until the first result, then 1 or 0,
 * and is atomic as the checking thread writes it while others read it.
 */
#include "relay/page_check.h"

#include "relay/crypto.h"

#include <curl/curl.h>

#include <chrono>
#include <thread>

namespace sorvanel::relay {

namespace {

// Keeps the start of the body and stops the transfer once enough is there.
struct BodyStart {
    std::string text;
    bool cut = false;
};

// Example with 399000 bytes already kept: a 4000-byte chunk has room 1000, so 1000 bytes are
// appended, cut is set and returning 0 makes curl end with a write error. A chunk exactly filling
// the room also cuts.
size_t keep_start(char* data, size_t size, size_t count, void* target) {
    auto& body = *static_cast<BodyStart*>(target);
    const size_t bytes = size * count;
    const size_t room = PageCheck::SEARCHED_BYTES - body.text.size();
    body.text.append(data, std::min(bytes, room));
    if (bytes >= room) {
        body.cut = true;
        return 0; // ends the transfer: nothing later could change the answer
    }
    return bytes;
}

} // namespace

PageCheck::PageCheck(std::string url, CurlTrust trust, LogFn log)
    : url_(std::move(url)), trust_(std::move(trust)), log_(std::move(log)) {}

bool PageCheck::fetch() const {
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    BodyStart body;
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Sorvanel");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_start);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (trust_)
        trust_(curl);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A write error counts as an answer only when keep_start cut the body itself; the status is
    // that of the last response after redirects.
    const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && body.cut);
    return answered && status == 200 && body.text.find(ROOM_LABEL) != std::string::npos;
}

double PageCheck::step() {
    const bool online = fetch();
    // Before the first check ok() is empty, which never equals a bool, so the first result is
    // always logged.
    if (ok() != online)
        log_("page du telephone " + url_ + " : " + (online ? "en ligne" : "INJOIGNABLE"));
    ok_ = online ? 1 : 0;
    return online ? ONLINE_PAUSE : OFFLINE_PAUSE;
}

void PageCheck::run() {
    for (;;) {
        const double pause = step();
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
}

std::optional<bool> PageCheck::ok() const {
    const int value = ok_.load();
    if (value == UNKNOWN)
        return std::nullopt;
    return value == 1;
}

void PageCheck::assume_online() {
    ok_ = 1;
}

} // namespace sorvanel::relay
