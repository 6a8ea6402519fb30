#pragma once

#include <string>

namespace sorvanel {

// The root certificates the system trusts, as PEM text, where the system keeps them in a store
// of its own that OpenSSL does not read (Windows' certificate store). Empty on the systems whose
// roots OpenSSL finds by itself.
std::string system_store_roots();

} // namespace sorvanel
