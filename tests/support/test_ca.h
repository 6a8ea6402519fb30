#pragma once

#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sorvanel::testing {

// A certificate authority made for one test with the openssl command, and a server certificate
// it signed for the name "localhost" only, so that a client reaching 127.0.0.1 must refuse it.
class TestCa {
public:
    // Authorities of one test tell each other apart by name, as a verifier does.
    explicit TestCa(const std::string& name = "sorvanel-test-ca") {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=" +
            name + " -keyout ca.key -out ca.pem");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
            "/CN=localhost"
            " -keyout server.key -out server.csr");
        write_file(dir_ / "san.ext", "subjectAltName=DNS:localhost\n");
        run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile san.ext -out server.pem");
    }

    std::filesystem::path ca() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert() const { return dir_ / "server.pem"; }
    std::filesystem::path key() const { return dir_ / "server.key"; }

private:
    void run(const std::string& command) {
        const std::string line = "cd '" + dir_.path().string() + "' && " + command + " 2>/dev/null";
        if (std::system(line.c_str()) != 0)
            throw std::runtime_error("openssl failed: " + command);
    }

    TempDir dir_;
};

} // namespace sorvanel::testing
