/*
 * Tests the trust that TlsTrust hands to TLS clients. TlsTrust::in_folder looks for cacert.pem in
 * a data folder, and extra_roots() names that file only when it holds certificates. apply()
 * configures either Paho's MQTTAsync_SSLOptions or a curl handle. The curl tests fetch from a real
 * `openssl s_server` whose certificate comes from a test CA, so the verification outcome is
 * checked end to end.
 */
#include "relay/tls_trust.h"
#include "support/child.h"
#include "support/ports.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

namespace sorvanel::relay {
namespace {

using sorvanel::testing::TempDir;
using sorvanel::testing::TestCa;

TEST(TlsTrust, TheExtraRootsFileCountsOnlyWhenItHoldsCertificates) {
    TestCa ca;
    TempDir data;
    EXPECT_FALSE(TlsTrust::in_folder(data.path()).extra_roots());
    // A default-made TlsTrust has no folder, so it has no extra roots either.
    EXPECT_FALSE(TlsTrust().extra_roots());
    // A cacert.pem with no PEM certificate in it is ignored, as if it were absent.
    sorvanel::testing::write_file(data / "cacert.pem", "not a certificate\n");
    EXPECT_FALSE(TlsTrust::in_folder(data.path()).extra_roots());
    sorvanel::testing::write_file(data / "cacert.pem", sorvanel::testing::read_file(ca.ca()));
    EXPECT_EQ(TlsTrust::in_folder(data.path()).extra_roots(), data / "cacert.pem");
}

TEST(TlsTrust, PahoKeepsTheSystemRootsBesideTheExtraOnes) {
    TestCa ca;
    TempDir data;
    TlsTrust without = TlsTrust::in_folder(data.path());
    MQTTAsync_SSLOptions options = MQTTAsync_SSLOptions_initializer;
    without.apply(options);
    // Without the file, trustStore and CApath are left null while server verification stays on.
    EXPECT_EQ(options.trustStore, nullptr);
    EXPECT_EQ(options.CApath, nullptr);
    EXPECT_EQ(options.enableServerCertAuth, 1);
    EXPECT_EQ(options.verify, 1);

    sorvanel::testing::write_file(data / "cacert.pem", sorvanel::testing::read_file(ca.ca()));
    TlsTrust with = TlsTrust::in_folder(data.path());
    with.apply(options);
    EXPECT_EQ(std::string(options.trustStore), (data / "cacert.pem").string());
    // CApath is pointed at OpenSSL's default certificate directory, so the system roots stay
    // trusted alongside the extra file.
    EXPECT_EQ(std::string(options.CApath), X509_get_default_cert_dir());
}

// An HTTPS server of the test, with a certificate for "localhost" from the test CA.
class TlsServer {
public:
    // `-www` makes s_server answer any HTTPS GET with a status page, enough for curl to finish a
    // request.
    explicit TlsServer(const TestCa& ca) : port_(sorvanel::testing::free_port()) {
        process_.start({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                        "127.0.0.1:" + std::to_string(port_), "-cert", ca.cert().string(), "-key",
                        ca.key().string()},
                       dir_ / "output");
        // Waiting for the port to accept keeps the tests from racing the server's start-up.
        if (!sorvanel::testing::wait_accepting("127.0.0.1", {port_}))
            throw std::runtime_error("openssl s_server does not listen");
    }
    int port() const { return port_; }

private:
    // Members are destroyed in reverse order, so process_ goes before the folder that holds its
    // output.
    TempDir dir_;
    int port_;
    sorvanel::testing::Child process_;
};

CURLcode fetch(const std::string& url, const TlsTrust* trust) {
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The five-second limit bounds a handshake that never completes.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    if (trust)
        trust->apply(handle);
    CURLcode result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return result;
}

TEST(TlsTrust, CurlTrustsTheExtraRootsAndVerifiesTheHostName) {
    TestCa ca;
    TempDir data;
    TlsServer server(ca);
    const std::string port = std::to_string(server.port());
    const TlsTrust none = TlsTrust::in_folder(data.path());
    // The test CA is not among the system roots, so verification fails.
    EXPECT_EQ(fetch("https://localhost:" + port + "/", &none), CURLE_PEER_FAILED_VERIFICATION);

    sorvanel::testing::write_file(data / "cacert.pem", sorvanel::testing::read_file(ca.ca()));
    const TlsTrust trust = TlsTrust::in_folder(data.path());
    EXPECT_EQ(fetch("https://localhost:" + port + "/", &trust), CURLE_OK);
    // The certificate names localhost, so reaching the server by address fails the host name check
    // even with a trusted root.
    EXPECT_EQ(fetch("https://127.0.0.1:" + port + "/", &trust), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(fetch("https://localhost:" + port + "/", nullptr), CURLE_PEER_FAILED_VERIFICATION);
}

// Where the system keeps its roots in a store OpenSSL does not read (Windows), curl is handed the
// store's roots, host names still verified.
TEST(TlsTrust, CurlTrustsTheSystemStoresRoots) {
    TestCa ca;
    TempDir data;
    TlsServer server(ca);
    const std::string port = std::to_string(server.port());
    // The second argument carries PEM roots as if read from the system's store.
    const TlsTrust trust = TlsTrust::in_folder(data.path(), sorvanel::testing::read_file(ca.ca()));
    EXPECT_EQ(fetch("https://localhost:" + port + "/", &trust), CURLE_OK);
    EXPECT_EQ(fetch("https://127.0.0.1:" + port + "/", &trust), CURLE_PEER_FAILED_VERIFICATION);
    const TlsTrust other = TlsTrust::in_folder(
        data.path(), sorvanel::testing::read_file(TestCa("another-test-ca").ca()));
    // Roots from an unrelated CA cannot verify the server's chain.
    EXPECT_EQ(fetch("https://localhost:" + port + "/", &other), CURLE_PEER_FAILED_VERIFICATION);
}

} // namespace
} // namespace sorvanel::relay
