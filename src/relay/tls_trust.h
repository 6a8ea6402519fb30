#pragma once

#include <MQTTAsync.h>
#include <curl/curl.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sorvanel::relay {

// Which root certificates a TLS client trusts: the system's always, plus the extra roots
// ("cacert.pem" in the data folder) when that file is there, for brokers or pages whose
// authority the system does not know. Host names are always verified.
class TlsTrust {
public:
    static constexpr const char* EXTRA_ROOTS_NAME = "cacert.pem";

    // The system's roots only.
    TlsTrust() = default;
    // The system's roots and those in `extra_roots`, when that file can be read.
    explicit TlsTrust(std::filesystem::path extra_roots);
    static TlsTrust in_folder(const std::filesystem::path& data_folder);

    // The extra roots file, when it holds at least one certificate right now; a file that
    // cannot be read is ignored, so a broken file never takes the system's roots away.
    std::optional<std::filesystem::path> extra_roots() const;

    // Points the options at this object's strings: it must outlive their use.
    void apply(MQTTAsync_SSLOptions& options);
    // Points the handle at this object, through its TLS set-up callback: it must outlive the
    // handle's transfers.
    void apply(CURL* handle) const;

private:
    std::optional<std::filesystem::path> extra_;
    std::string trust_store_;
};

} // namespace sorvanel::relay
