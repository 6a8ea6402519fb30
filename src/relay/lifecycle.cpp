/*
 * Keeps the relay's key and identity across restarts, builds the link a phone's QR code carries,
 * and starts, swaps and stops the relay. _stored serves the value already in use, then a readable
 * stored preference, and only then makes and stores a new one, all under stored_mutex_ so the
 * relay and the link share one value. new_link replaces both values, drops every phone and hands
 * the swap to a detached thread counted in swaps_running_, which the destructor waits on. RELAY is
 * read and replaced only under relay_mutex_, and SWAP keeps swaps from overlapping.
 */
#include "relay/lifecycle.h"

#include "app/config.h"
#include "common/encoding.h"
#include "relay/brokers.h"
#include "relay/crypto.h"

#include <thread>

namespace sorvanel::relay {

namespace {

// Falls back to PRODUCT_SITE when app_url is absent, not a string, or an empty string, so a value
// of another type never throws.
std::string configured_app_url(const Json& cfg) {
    const Json url = cfg.value("app_url", Json());
    return url.is_string() && !url.get<std::string>().empty() ? url.get<std::string>()
                                                              : PRODUCT_SITE;
}

// A key is readable only when unb64u decodes it to exactly 32 bytes; a decoding exception counts
// as unreadable, so _stored replaces the key instead of failing.
bool key_readable(const std::string& key) {
    try {
        return unb64u(key).size() == 32;
    } catch (const std::exception&) {
        return false;
    }
}

// The secret identity_secret returns is discarded: only whether it throws matters.
bool identity_readable(const std::string& identity) {
    try {
        identity_secret(identity);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Everything after the scheme's "//": host, colon and port.
std::string without_scheme(const std::string& address) {
    const auto slashes = address.find("//");
    return slashes == std::string::npos ? address : address.substr(slashes + 2);
}

// Strings are kept as they are and other entries become their Spaced JSON text, joined by single
// spaces; a missing or non-array setting gives an empty string, which phone_link then leaves out.
std::string phone_brokers(const Json& cfg) {
    const Json list = cfg.value("relays_phone", Json());
    std::string joined;
    if (!list.is_array())
        return joined;
    for (const Json& entry : list) {
        const std::string text =
            entry.is_string() ? entry.get<std::string>() : json_text(entry, JsonStyle::Spaced);
        joined += (joined.empty() ? "" : " ") + text;
    }
    return joined;
}

} // namespace

// Members initialize in declaration order: parts_ first, then app_url_ from parts_.cfg, then page_
// from app_url_. The trust lambda holds its own copy of parts_.trust. An empty transports factory
// is replaced by the Paho clients.
RelayLifecycle::RelayLifecycle(LifecycleParts parts)
    : parts_(std::move(parts)), app_url_(configured_app_url(parts_.cfg)),
      page_(
          app_url_, [trust = parts_.trust](CURL* handle) { trust.apply(handle); }, parts_.log) {
    if (!parts_.transports)
        parts_.transports = paho_transports(parts_.trust);
}

RelayLifecycle::~RelayLifecycle() {
    std::unique_lock lock(swaps_mutex_);
    // Blocks until swaps_running_ is back to zero, so no swap thread started by new_link still
    // uses this object.
    swaps_done_.wait(lock, [this] { return swaps_running_ == 0; });
}

bool RelayLifecycle::relay_on() const {
    return app::switch_on(parts_.cfg, "relay");
}

std::string RelayLifecycle::_stored(const std::string& key,
                                    const std::function<std::string()>& make,
                                    const std::function<bool(const std::string&)>& readable) {
    std::lock_guard lock(stored_mutex_);
    // A value already in use is returned before the preferences are read, so every caller after
    // the first gets the same value.
    if (auto known = in_use_.find(key); known != in_use_.end())
        return known->second;
    const Json stored = parts_.prefs.prefs().value(key, Json());
    // An unreadable stored value is logged and replaced; a missing or empty one is replaced
    // without a log line.
    if (stored.is_string() && !stored.get<std::string>().empty()) {
        if (readable(stored.get<std::string>()))
            return in_use_[key] = stored.get<std::string>();
        parts_.log("preference " + key + " illisible : remplacee (nouveau QR code)");
    }
    return _store(key, make());
}

// Callers hold stored_mutex_; the preference is written before in_use_ is updated.
std::string RelayLifecycle::_store(const std::string& key, const std::string& value) {
    parts_.prefs.set_pref(key, value);
    return in_use_[key] = value;
}

std::string RelayLifecycle::relay_key() {
    return _stored("relay_key", new_key, key_readable);
}

std::string RelayLifecycle::relay_identity() {
    return _stored("relay_id", new_identity, identity_readable);
}

std::string RelayLifecycle::phone_link(const std::string& local_address, bool direct) {
    // A direct link or a relay that is off gives the bare local address; otherwise app_url_ plus a
    // fragment of form-encoded k, f, n, l and, when relays_phone is set, b. Calling it may create
    // and store the key and identity.
    if (direct || !relay_on())
        return local_address;
    std::string fragment =
        "k=" + form_encode(relay_key()) + "&f=" + form_encode(fingerprint(relay_identity())) +
        "&n=" + form_encode(parts_.name) + "&l=" + form_encode(without_scheme(local_address));
    const std::string brokers = phone_brokers(parts_.cfg);
    if (!brokers.empty())
        fragment += "&b=" + form_encode(brokers);
    return app_url_ + "#" + fragment;
}

void RelayLifecycle::start_relay() {
    // The direct link is started even when the relay switch is off.
    if (parts_.direct.start && app::switch_on(parts_.cfg, "direct"))
        parts_.direct.start();
    if (!relay_on())
        return;
    SessionProtocol& protocol = parts_.protocol;
    // The handler holds protocol by reference, so parts_.protocol must outlive the relay.
    auto relay = std::make_shared<Relay>(
        relay_key(),
        [&protocol](const Json& message, const std::shared_ptr<control::PhoneSession>& record,
                    const control::ReplyFn& reply) {
            protocol.relay_message(message, record, reply);
        },
        parts_.log, relay_rows(parts_.cfg.value("relays", Json())), relay_identity(), parts_.clock,
        parts_.transports);
    // The relay is started before it is published in RELAY, so readers never get one whose clients
    // are not yet made.
    relay->start();
    {
        std::lock_guard lock(relay_mutex_);
        RELAY = relay;
    }
    // With app_check off the page counts as online and is never fetched; otherwise page_thread_
    // lets only the first call start a checking thread, so later swaps start none.
    if (!app::switch_on(parts_.cfg, "app_check")) {
        page_.assume_online();
    } else if (!page_thread_.exchange(true)) {
        std::thread([this] { page_.run(); }).detach();
    }
}

void RelayLifecycle::new_link() {
    {
        std::lock_guard lock(stored_mutex_);
        // Both values are replaced under one lock, so no caller of relay_key or relay_identity
        // sees the new key with the old identity.
        _store("relay_key", new_key());
        _store("relay_id", new_identity());
    }
    // Called from the window: slow phones must not hold it while they hear "kicked".
    parts_.control.drop_all_phones(control::Control::Notices::Background);
    parts_.protocol.clear_fails(parts_.control.lock());
    if (parts_.direct.close_all)
        parts_.direct.close_all();
    new_qr_at_ = parts_.clock.wall();
    {
        std::lock_guard lock(swaps_mutex_);
        // Counted before the thread exists, so the destructor cannot miss a swap that has not
        // begun yet.
        ++swaps_running_;
    }
    std::thread([this] {
        _swap_relay();
        // Notified under the lock: once it is let go, this thread touches nothing of ours.
        std::lock_guard lock(swaps_mutex_);
        --swaps_running_;
        swaps_done_.notify_all();
    }).detach();
    parts_.log("nouvelle cle : tous les telephones deconnectes");
}

void RelayLifecycle::_swap_relay() {
    // The new relay is started and published before the old one is stopped; SWAP keeps a second
    // swap from reading the relay the first is about to replace.
    std::lock_guard swap(SWAP);
    const std::shared_ptr<Relay> old = relay();
    start_relay();
    if (old)
        old->stop();
}

void RelayLifecycle::forget_unpaired() {
    const std::shared_ptr<Relay> current = relay();
    if (!current)
        return;
    control::Control& control = parts_.control;
    // The control lock is taken here and held while Relay::forget_unpaired takes the relay's own
    // lock, so the control lock never comes after a relay lock.
    auto guard = control.lock();
    current->forget_unpaired(
        guard, [&](const std::string& token) { return control.paired(guard, token); });
}

std::shared_ptr<Relay> RelayLifecycle::relay() const {
    std::lock_guard lock(relay_mutex_);
    return RELAY;
}

std::optional<bool> RelayLifecycle::app_page_ok() const {
    return page_.ok();
}

} // namespace sorvanel::relay
