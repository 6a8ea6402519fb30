#pragma once

#include "common/store_roots.h"

#include <MQTTAsync.h>
#include <curl/curl.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sorvanel::relay {

// Which root certificates a TLS client trusts: the system's always, plus the extra roots
// ("cacert.pem" in the data folder) when that file is there, for brokers or pages whose
// authority the system does not know. Host names are always verified. Where the system keeps
// its roots in a store OpenSSL does not read (Windows), the store's roots are handed over: to
// curl as they are, to Paho in one file of the data folder ("store-roots.pem") that holds the
// extra roots too.
class TlsTrust {
public:
    static constexpr const char* EXTRA_ROOTS_NAME = "cacert.pem";
    static constexpr const char* STORE_ROOTS_NAME = "store-roots.pem";

    // The roots OpenSSL finds by itself only.
    TlsTrust() = default;
    // The system's roots and the extra roots of the data folder.
    static TlsTrust in_folder(const std::filesystem::path& data_folder,
                              std::string store_roots = system_store_roots());

    // The extra roots file, when it holds at least one certificate right now; a file that
    // cannot be read is ignored, so a broken file never takes the system's roots away.
    std::optional<std::filesystem::path> extra_roots() const;

    // Points the options at this object's strings: it must outlive their use.
    void apply(MQTTAsync_SSLOptions& options);
    // Points the handle at this object, through its TLS set-up callback: it must outlive the
    // handle's transfers.
    void apply(CURL* handle) const;

private:
    std::optional<std::filesystem::path> folder_;
    std::string store_roots_;
    std::string trust_store_;
};

} // namespace sorvanel::relay
