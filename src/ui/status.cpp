/*
 * Turns one snapshot of relay state into the status line and the address the QR code carries.
 * Cases are tried in a fixed order and the first match wins, so an offline phone page or a locked
 * pairing outranks the new-link grace.
 */
#include "ui/status.h"

#include "ui/palette.h"

namespace sorvanel::ui {

NetStatus net_status(const StatusInputs& in) {
    if (!in.relay)
        return {QrCarries::Lan, "● WI-FI SEULEMENT", INK3};
    const RelayView& relay = *in.relay;
    if (relay.connected && in.app_page_ok == false)
        return {QrCarries::Lan,
                "● PAGE DU TÉLÉPHONE PAS EN LIGNE : QR WI-FI (MÊME WI-FI QUE CE PC)", ALERT};
    if (relay.connected && in.relay_locked)
        return {QrCarries::Link, "● TROP DE CODES FAUX PAR INTERNET : APPAIRAGE BLOQUÉ", ALERT};
    // Example: new link at 100 s, now 110 s, which is under 20 s. A relay client started at 90 s
    // predates the link, so the line still reads as connecting.
    if (in.now - in.new_qr_at < NEW_LINK_GRACE && (relay.t0 < in.new_qr_at || !relay.connected))
        return {QrCarries::Link, "● NOUVEAU QR CODE : CONNEXION AUX RELAIS…", INK3};
    if (relay.connected && in.app_page_ok == true)
        return {QrCarries::Link,
                QString("● INTERNET : PRÊT (%1/%2 RELAIS)").arg(relay.online).arg(relay.brokers),
                BLUE};
    if (!relay.connected && in.now - relay.t0 > SEARCH_GRACE)
        return {QrCarries::Lan, "● PAS D'INTERNET : QR WI-FI (MÊME WI-FI QUE CE PC)", ALERT};
    return {QrCarries::Link, "● INTERNET : RECHERCHE…", INK3};
}

} // namespace sorvanel::ui
