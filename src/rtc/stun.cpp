/*
 * Picks one STUN server for webrtcbin by resolving "host:port" entries to IPv4 addresses. Every
 * lookup starts at once, and each result is recorded on its entry, then settle is tried. settle
 * reports the first entry in list order with an address, waiting while an earlier entry is still
 * pending, unless the deadline timer has fired, in which case pending entries are skipped. done
 * runs at most once; cancel or a settle clears it, stops the timer and cancels the remaining
 * lookups.
 */
#include "rtc/stun.h"

namespace sorvanel::rtc {

namespace {

// Keeps the lookup alive until each of its name lookups has reported, cancelled or not.
struct LookupRef {
    // A strong reference, so the lookup survives until every resolver callback has run, even after
    // the caller lets go of it.
    std::shared_ptr<StunLookup> lookup;
    std::size_t index;
};

} // namespace

StunLookup::StunLookup(std::vector<Server> servers, Done done)
    : servers_(std::move(servers)), done_(std::move(done)), cancellable_(g_cancellable_new()) {}

StunLookup::~StunLookup() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
}

std::shared_ptr<StunLookup> StunLookup::start(EventLoop& loop,
                                              const std::vector<std::string>& servers,
                                              double deadline, Done done) {
    std::vector<Server> parsed;
    for (const auto& server : servers) {
        // Splits at the last colon; for example "a:3478" gives host "a" and port "3478". An entry
        // with no colon is skipped.
        auto colon = server.rfind(':');
        if (colon != std::string::npos)
            parsed.push_back({server.substr(0, colon), server.substr(colon + 1), std::nullopt});
    }
    std::shared_ptr<StunLookup> lookup(new StunLookup(std::move(parsed), std::move(done)));
    // With no usable entry, done runs with an empty text before start returns.
    if (lookup->servers_.empty()) {
        lookup->settle(true);
        return lookup;
    }
    GResolver* resolver = g_resolver_get_default();
    for (std::size_t i = 0; i < lookup->servers_.size(); ++i)
        g_resolver_lookup_by_name_with_flags_async(
            resolver, lookup->servers_[i].host.c_str(), G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY,
            lookup->cancellable_, &StunLookup::resolved, new LookupRef{lookup, i});
    g_object_unref(resolver);
    std::weak_ptr<StunLookup> weak = lookup;
    // The timer holds only a weak reference, so it does not keep the lookup alive.
    lookup->deadline_ = std::make_unique<Timer>(loop, deadline, false, [weak] {
        if (auto self = weak.lock())
            self->settle(true);
    });
    return lookup;
}

void StunLookup::resolved(GObject* resolver, GAsyncResult* result, gpointer data) {
    // Owning the LookupRef frees it on every path, a cancelled lookup included.
    std::unique_ptr<LookupRef> ref(static_cast<LookupRef*>(data));
    GList* addresses =
        g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(resolver), result, nullptr);
    auto& self = ref->lookup;
    // After settle or cancel, done_ is null and a late result is ignored.
    if (self->done_) {
        auto& server = self->servers_[ref->index];
        // Empty marks the lookup finished without an address; a failed or cancelled lookup ends
        // here.
        server.uri = "";
        if (addresses) {
            // Only the first address returned is used.
            char* address = g_inet_address_to_string(G_INET_ADDRESS(addresses->data));
            server.uri = "stun://" + std::string(address) + ":" + server.port;
            g_free(address);
        }
        self->settle(false);
    }
    g_resolver_free_addresses(addresses);
}

void StunLookup::settle(bool deadline_passed) {
    if (!done_)
        return;
    StunUri chosen;
    for (const auto& server : servers_) {
        // For example, with entries A and B where only B has answered, this returns until the
        // deadline, then skips A and chooses B.
        if (!server.uri) {
            if (!deadline_passed)
                return; // an earlier server may still answer
            continue;
        }
        // An empty uri is a failed lookup and is passed over.
        if (!server.uri->empty()) {
            chosen = *server.uri;
            break;
        }
    }
    // done_ is moved out before cancel clears it, and is called last, after the timer and the
    // lookups have been stopped.
    auto done = std::move(done_);
    done_ = nullptr;
    cancel();
    done(chosen);
}

void StunLookup::cancel() {
    done_ = nullptr;
    deadline_.reset();
    g_cancellable_cancel(cancellable_);
}

} // namespace sorvanel::rtc
