#include "common/store_roots.h"

#include "common/encoding.h"

#include <gtest/gtest.h>

#include <regex>

namespace sorvanel {
namespace {

// Windows keeps its roots in a store of its own; what the program hands OpenSSL from it must be
// PEM that OpenSSL reads: whole blocks, each a base64 certificate (a DER sequence).
TEST(SystemStoreRoots, TheWindowsStoreAsCertificatesOpenSslReads) {
    const std::string pem = system_store_roots();
    const std::regex block("-----BEGIN CERTIFICATE-----\r?\n([A-Za-z0-9+/=\r\n]+?)"
                           "-----END CERTIFICATE-----\r?\n");
    std::size_t certificates = 0;
    std::size_t covered = 0;
    for (auto it = std::sregex_iterator(pem.begin(), pem.end(), block);
         it != std::sregex_iterator(); ++it) {
        std::string base64 = (*it)[1];
        std::erase_if(base64, [](char c) { return c == '\r' || c == '\n'; });
        const std::string der = base64_decode(base64);
        ASSERT_GT(der.size(), 100u);
        EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);
        covered += it->length();
        ++certificates;
    }
    EXPECT_GT(certificates, 0u);
    EXPECT_EQ(covered, pem.size()) << "text outside the certificates' blocks";
}

} // namespace
} // namespace sorvanel
