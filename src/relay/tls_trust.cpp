#include "relay/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace sorvanel::relay {

namespace {

using X509Ptr = std::unique_ptr<X509, void (*)(X509*)>;

std::vector<X509Ptr> read_certificates(const std::filesystem::path& path) {
    std::vector<X509Ptr> certificates;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return certificates;
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate, X509_free);
    ERR_clear_error();
    return certificates;
}

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* trust) {
    auto roots = static_cast<const TlsTrust*>(trust)->extra_roots();
    if (!roots)
        return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const X509Ptr& certificate : read_certificates(*roots))
        X509_STORE_add_cert(store, certificate.get());
    ERR_clear_error();
    return CURLE_OK;
}

} // namespace

TlsTrust::TlsTrust(std::filesystem::path extra_roots) : extra_(std::move(extra_roots)) {}

TlsTrust TlsTrust::in_folder(const std::filesystem::path& data_folder) {
    return TlsTrust(data_folder / EXTRA_ROOTS_NAME);
}

std::optional<std::filesystem::path> TlsTrust::extra_roots() const {
    if (!extra_ || read_certificates(*extra_).empty())
        return std::nullopt;
    return extra_;
}

void TlsTrust::apply(MQTTAsync_SSLOptions& options) {
    options.enableServerCertAuth = 1;
    options.verify = 1;
    options.trustStore = nullptr;
    options.CApath = nullptr;
    // Paho trusts only the trust store once one is named, so the system's folder of roots is
    // named beside it to keep both.
    if (auto roots = extra_roots()) {
        trust_store_ = roots->string();
        options.trustStore = trust_store_.c_str();
        options.CApath = X509_get_default_cert_dir();
    }
}

void TlsTrust::apply(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    // A cached store would skip the callback and keep yesterday's extra roots.
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

} // namespace sorvanel::relay
