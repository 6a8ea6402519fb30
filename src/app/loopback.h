#pragma once

#include <string>

namespace sorvanel::app {

// POSTs {} to http://127.0.0.1:{port}{path} within 3 s. True only when a 2xx answer arrives in
// time; the body is not read.
bool loopback_request(int port, const std::string& path);

} // namespace sorvanel::app
