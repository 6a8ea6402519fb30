#pragma once

#include <cstddef>
#include <string>
#include <system_error>

// The socket calls of the local server, the one place where systems differ: POSIX descriptors
// and signals in net_posix.cpp, Winsock in net_windows.cpp. Sockets are ints on every system;
// a Winsock handle fits one, and the invalid socket is -1 there too.
namespace sorvanel::server::net {

// Readies the system's sockets for this process; any number of calls, from any thread.
void start();

// The error of the calling thread's last failed socket call.
std::error_code last_error();
// The call may simply be made again.
bool retry(const std::error_code& error);
// The system ran out of descriptors or memory: making the call again at once would spin.
bool exhausted(const std::error_code& error);

// A TCP socket that no process the program starts inherits; -1 on failure.
int open_stream();
// On the listening socket, before binding: no other process may take the port while this one
// holds it, and a restarted copy binds while its predecessor's connections linger.
bool hold_port_alone(int listener);
// Binds to the IPv4 address and port and listens; throws std::system_error when the system
// refuses.
void bind_and_listen(int listener, const std::string& host, int port);
// The port a bound socket holds; 0 when the system cannot tell.
int local_port(int fd);
// Accepts one connection, with the IPv4 address it came from; -1 on failure.
int accept_peer(int listener, std::string& peer_ip);
void close(int fd);
// Ends the connection both ways at once; the socket stays open for its owner to close.
void shutdown_both(int fd);

enum class Ready { Read, Write };
// Waits up to timeout_ms (-1: without limit) until the socket is ready; true when it is,
// false at the time-out. Throws std::system_error on failure.
bool wait(int fd, Ready what, int timeout_ms);
// At most size bytes, without blocking once wait() said the socket is ready; the count, 0 at
// the end of the stream, or -1 with last_error() set. Writing to a closed peer never raises a
// signal.
long receive(int fd, char* data, std::size_t size);
long send_some(int fd, const char* data, std::size_t size);

void set_no_delay(int fd);
// The system probes a silent peer, unseen by the phone, and gives the connection up.
void keep_alive(int fd);

// Makes room for the descriptors the server may hold at once, where the system limits them.
void raise_descriptor_limit();

} // namespace sorvanel::server::net
