#include "relay/tls_trust.h"

#include "common/files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvanel::relay {

namespace {

using X509Ptr = std::unique_ptr<X509, void (*)(X509*)>;

// Read by the program rather than by OpenSSL's C file calls, which take narrow paths only: a
// Windows user's data folder may be named beyond the system's code page.
std::vector<X509Ptr> read_certificates(const std::filesystem::path& path) {
    std::vector<X509Ptr> certificates;
    const std::optional<std::string> pem = read_file_bytes(path);
    if (!pem)
        return certificates;
    std::unique_ptr<BIO, int (*)(BIO*)> text(
        BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
    while (X509* certificate = PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr))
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

TlsTrust TlsTrust::in_folder(const std::filesystem::path& data_folder, std::string store_roots) {
    TlsTrust trust;
    trust.folder_ = data_folder;
    trust.store_roots_ = std::move(store_roots);
    return trust;
}

std::optional<std::filesystem::path> TlsTrust::extra_roots() const {
    if (!folder_ || read_certificates(*folder_ / EXTRA_ROOTS_NAME).empty())
        return std::nullopt;
    return *folder_ / EXTRA_ROOTS_NAME;
}

void TlsTrust::apply(MQTTAsync_SSLOptions& options) {
    options.enableServerCertAuth = 1;
    options.verify = 1;
    options.trustStore = nullptr;
    options.CApath = nullptr;
    // Paho reads roots from one file only: the store's, then the extra ones. Brokers connect on
    // threads of their own, and one may read the file while another would write it: it is
    // written only when its text changes.
    if (!store_roots_.empty() && folder_) {
        const std::filesystem::path file = *folder_ / STORE_ROOTS_NAME;
        const auto extra = extra_roots();
        const std::string roots =
            store_roots_ + (extra ? read_file_bytes(*extra).value_or("") : "");
        static std::mutex writing;
        std::lock_guard lock(writing);
        if (read_file_bytes(file) != roots)
            std::ofstream(file, std::ios::binary | std::ios::trunc) << roots;
        trust_store_ = utf8_text(file);
        options.trustStore = trust_store_.c_str();
        return;
    }
    // Paho trusts only the trust store once one is named, so the system's folder of roots is
    // named beside it to keep both.
    if (auto roots = extra_roots()) {
        trust_store_ = utf8_text(*roots);
        options.trustStore = trust_store_.c_str();
        options.CApath = X509_get_default_cert_dir();
    }
}

void TlsTrust::apply(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    if (!store_roots_.empty()) {
        curl_blob roots{const_cast<char*>(store_roots_.data()), store_roots_.size(),
                        CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &roots);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    // A cached store would skip the callback and keep yesterday's extra roots.
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

} // namespace sorvanel::relay
