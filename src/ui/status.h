#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace sorvanel::ui {

// What one paint reads of a relay client, taken once so that a swap cannot mix two relays.
struct RelayView {
    int online = 0;  // brokers connected now
    int brokers = 0; // brokers configured
    double t0 = 0;   // wall-clock start of this relay client
    bool connected = false;
};

// Everything the status line depends on, read from memory only: a paint never waits on the
// network.
struct StatusInputs {
    std::optional<RelayView> relay;  // none: the relay is off or unavailable
    std::optional<bool> app_page_ok; // none until the phone page has been checked
    double new_qr_at = 0;            // wall clock of the last new link, 0 before any
    bool relay_locked = false;       // relay pairing locked after too many wrong codes
    double now = 0;                  // wall clock
};

// Which address the QR code carries: the local one, or the phone link through the relay.
enum class QrCarries { Lan, Link };

struct NetStatus {
    QrCarries carries;
    QString text;
    QColor colour;
};

inline constexpr double NEW_LINK_GRACE = 20; // s a new link may spend reaching its relays
inline constexpr double SEARCH_GRACE = 15;   // s a relay may search before the QR falls back

NetStatus net_status(const StatusInputs& in);

} // namespace sorvanel::ui
