#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <string>

namespace sorvanel {

// The certificates of `roots` that Windows trusts for servers, as PEM: OpenSSL trusts a root for
// every purpose, so none that `disallowed` holds goes over, nor one whose usages, as Windows or
// the user set them, leave out server authentication ("Disable all purposes" among them).
std::string server_roots_pem(HCERTSTORE roots, HCERTSTORE disallowed);

} // namespace sorvanel
