#include "common/store_roots.h"

#include "common/encoding.h"
#include "common/store_roots_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <vector>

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

// A self-signed root of the tests' own, as DER in base64.
const char* const TEST_ROOT =
    "MIIBkTCCATegAwIBAgIUZ6LZuM9LUwKIp6hsyPPgFnRjmQYwCgYIKoZIzj0EAwIwHjEcMBoGA1UEAwwTc29ydmFuZW"
    "wtc3RvcmUtdGVzdDAeFw0yNjEyMTgwMzExMTFaFw0zNjEyMTUwMzExMTFaMB4xHDAaBgNVBAMME3NvcnZhbmVsLXN0"
    "b3JlLXRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASYZJuqv7f2AVFGjztShAm5BszjsN9eWvDxBpx8kUxP/p"
    "4XPdQHiRv7aONSDaEEohO72D1MJ+wWOzeQVV1kM47Jo1MwUTAdBgNVHQ4EFgQUkG/0cknWX72nJ4FTychIhvWrNPow"
    "HwYDVR0jBBgwFoAUkG/0cknWX72nJ4FTychIhvWrNPowDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAi"
    "EArx6HtkgYCWQaqBqe84TW+SqiJi4+GKck1agXIOt4ZGcCIDOyzhephXBbl81nr/hv4/GSvB7vgxWo1kGguA5bElBi";

struct Trust {
    const char* name;
    // The usages the store gives the root; nothing: none set.
    std::optional<std::vector<const char*>> usages;
    bool disallowed;
    bool handed_over;
};

// OpenSSL trusts a root for every purpose: a root that Windows keeps for other uses only, or
// distrusts, must not reach it.
TEST(SystemStoreRoots, OnlyRootsWindowsTrustsForServersReachOpenSsl) {
    const std::string der = base64_decode(TEST_ROOT);
    const Trust cases[] = {
        {"no usages set", std::nullopt, false, true},
        {"server authentication", std::vector{szOID_PKIX_KP_SERVER_AUTH}, false, true},
        {"code signing only", std::vector{szOID_PKIX_KP_CODE_SIGNING}, false, false},
        {"disabled for all purposes", std::vector<const char*>{}, false, false},
        {"disallowed", std::nullopt, true, false},
    };
    for (const Trust& c : cases) {
        HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        HCERTSTORE disallowed = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        PCCERT_CONTEXT root = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            roots, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &root));
        if (c.usages) {
            std::vector<LPSTR> names;
            for (const char* usage : *c.usages)
                names.push_back(const_cast<LPSTR>(usage));
            CERT_ENHKEY_USAGE usage{static_cast<DWORD>(names.size()), names.data()};
            BYTE encoded[256];
            DWORD size = sizeof encoded;
            ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage,
                                          encoded, &size));
            CRYPT_DATA_BLOB blob{size, encoded};
            ASSERT_TRUE(
                CertSetCertificateContextProperty(root, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob));
        }
        if (c.disallowed) {
            ASSERT_TRUE(
                CertAddCertificateContextToStore(disallowed, root, CERT_STORE_ADD_ALWAYS, nullptr));
        }
        const std::string pem = server_roots_pem(roots, disallowed);
        EXPECT_EQ(!pem.empty(), c.handed_over) << c.name;
        CertFreeCertificateContext(root);
        CertCloseStore(disallowed, 0);
        CertCloseStore(roots, 0);
    }
}

} // namespace
} // namespace sorvanel
