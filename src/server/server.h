#pragma once

#include "server/connection_pool.h"
#include "server/socket.h"

#include <functional>
#include <string>

namespace sorvanel::server {

using ConnectionHandler = std::function<void(Connection)>;

// The listening socket. Binding at construction makes the port itself the single-instance
// lock: a second copy fails here and hands over to the first.
class Server {
public:
    // server_bind: binds and listens at once; throws std::system_error when the system refuses.
    // Port 0 binds a port the system chooses, which port() then gives.
    Server(const std::string& host, int port);

    // Accepts until the process ends; each connection runs on a detached thread of its own. A
    // connection for which no thread can be made is closed, and accepting goes on.
    [[noreturn]] void serve_forever(ConnectionHandler handler);
    // serve_forever on a background thread; the server must live until the process ends.
    void start(ConnectionHandler handler);

    int port() const { return port_; }

private:
    Socket listener_;
    int port_;
    ConnectionPool anonymous_;
};

// Desktops start a program with a soft limit of 1,024 descriptors and a far higher hard one:
// asks for DESCRIPTOR_SOFT_LIMIT, never above the hard limit. Failure leaves the limit as it was.
void raise_descriptor_limit();

} // namespace sorvanel::server
