#pragma once

#include "rtc/event_loop.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanel::rtc {

// Public STUN servers, "host:port": webrtcbin takes one, the first that resolves in time; the
// second stands in when the first cannot be resolved.
inline const std::vector<std::string> DEFAULT_STUN = {"stun.l.google.com:19302",
                                                      "stun.cloudflare.com:3478"};

// webrtcbin's form of one STUN server, "stun://address:port".
using StunUri = std::string;

// Resolves the STUN servers on the loop thread, all at once, and reports the first of them in
// list order that resolved to an IPv4 address before the deadline, or an empty text. webrtcbin
// stalls its gathering on a name it cannot resolve, so it is only ever given an address.
class StunLookup : public std::enable_shared_from_this<StunLookup> {
public:
    using Done = std::function<void(const StunUri&)>;

    // Starts on the loop thread; done runs there once, unless cancel came first.
    static std::shared_ptr<StunLookup>
    start(EventLoop& loop, const std::vector<std::string>& servers, double deadline, Done done);
    ~StunLookup();
    void cancel();

private:
    struct Server {
        std::string host;
        std::string port;
        std::optional<StunUri> uri; // set once its lookup finished: the address, or empty
    };

    StunLookup(std::vector<Server> servers, Done done);
    static void resolved(GObject* resolver, GAsyncResult* result, gpointer data);
    void settle(bool deadline_passed);

    std::vector<Server> servers_;
    Done done_;
    GCancellable* cancellable_;
    std::unique_ptr<Timer> deadline_;
};

} // namespace sorvanel::rtc
