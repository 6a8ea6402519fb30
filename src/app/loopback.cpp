#include "app/loopback.h"

#include <curl/curl.h>

namespace sorvanel::app {

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

} // namespace

bool loopback_request(int port, const std::string& path) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 2L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    long status = 0;
    bool answered = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                    status >= 200 && status < 300;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answered;
}

} // namespace sorvanel::app
