// The status line's seven rows: which address the QR code carries and what the line says,
// from the relay's state, the page check, the last new link and the relay lockout.

#include "ui/palette.h"
#include "ui/status.h"

#include <gtest/gtest.h>

namespace sorvanel::ui {
namespace {

// A fixed wall time in seconds; every relay start and link time below is an offset from it.
constexpr double NOW = 1'700'000'000.0;

// A connected relay that started started_ago seconds before NOW, with online of brokers relays
// reached.
RelayView up(double started_ago, int online = 2, int brokers = 3) {
    return {online, brokers, NOW - started_ago, true};
}
// A relay that started started_ago seconds before NOW with none of its 3 brokers reached.
RelayView down(double started_ago) {
    return {0, 3, NOW - started_ago, false};
}

const QString WIFI_ONLY = "● WI-FI SEULEMENT";
const QString PAGE_DOWN = "● PAGE DU TÉLÉPHONE PAS EN LIGNE : QR WI-FI (MÊME WI-FI QUE CE PC)";
const QString LOCKED = "● TROP DE CODES FAUX PAR INTERNET : APPAIRAGE BLOQUÉ";
const QString NEW_LINK = "● NOUVEAU QR CODE : CONNEXION AUX RELAIS…";
const QString NO_INTERNET = "● PAS D'INTERNET : QR WI-FI (MÊME WI-FI QUE CE PC)";
const QString SEARCHING = "● INTERNET : RECHERCHE…";

// No relay gives WIFI_ONLY even when locked. A failed page check gives PAGE_DOWN and beats the
// lockout, and the lockout line needs the relay up with a good page. A link under 20 s old gives
// NEW_LINK unless the relay started after it. An up relay with a good page is ready. An unchecked
// page, or a relay down for at most 15 s, means searching, and beyond 15 s it is NO_INTERNET. Only
// WIFI_ONLY, PAGE_DOWN and NO_INTERNET put the local address in the QR code.
TEST(NetStatus, TheFirstRowThatHoldsDecides) {
    struct Case {
        const char* name;
        StatusInputs in;
        QrCarries carries;
        QString text;
        QColor colour;
    };
    const double just_now = NOW - 5;
    // Boundaries: a link 19.9 s old still counts as new but one 20 s old does not, so that row's
    // relay, down 20 s, gives NO_INTERNET. A relay down exactly 15 s is still searching, at 15.5 s
    // it is not.
    const std::vector<Case> cases = {
        {"relay off", {{}, true, 0, false, NOW}, QrCarries::Lan, WIFI_ONLY, INK3},
        {"relay off, locked", {{}, {}, 0, true, NOW}, QrCarries::Lan, WIFI_ONLY, INK3},
        {"page down", {up(60), false, 0, false, NOW}, QrCarries::Lan, PAGE_DOWN, ALERT},
        {"page down beats lockout",
         {up(60), false, 0, true, NOW},
         QrCarries::Lan,
         PAGE_DOWN,
         ALERT},
        {"lockout while connected", {up(60), true, 0, true, NOW}, QrCarries::Link, LOCKED, ALERT},
        {"old relay still up after a new link",
         {up(60), true, just_now, false, NOW},
         QrCarries::Link,
         NEW_LINK,
         INK3},
        {"new relay not connected yet",
         {down(4), true, just_now, false, NOW},
         QrCarries::Link,
         NEW_LINK,
         INK3},
        {"new link 19.9 s ago",
         {down(19.9), true, NOW - 19.9, false, NOW},
         QrCarries::Link,
         NEW_LINK,
         INK3},
        {"new link 20 s ago, still no broker",
         {down(20), true, NOW - 20, false, NOW},
         QrCarries::Lan,
         NO_INTERNET,
         ALERT},
        {"new relay connected",
         {up(4), true, just_now, false, NOW},
         QrCarries::Link,
         "● INTERNET : PRÊT (2/3 RELAIS)",
         BLUE},
        {"ready, every broker",
         {up(60, 3, 3), true, 0, false, NOW},
         QrCarries::Link,
         "● INTERNET : PRÊT (3/3 RELAIS)",
         BLUE},
        {"searching 10 s", {down(10), {}, 0, false, NOW}, QrCarries::Link, SEARCHING, INK3},
        {"searching exactly 15 s", {down(15), {}, 0, false, NOW}, QrCarries::Link, SEARCHING, INK3},
        {"no broker after 15 s",
         {down(15.5), {}, 0, false, NOW},
         QrCarries::Lan,
         NO_INTERNET,
         ALERT},
        {"connected, page not checked yet",
         {up(60), {}, 0, false, NOW},
         QrCarries::Link,
         SEARCHING,
         INK3},
        {"lockout, relay down 5 s",
         {down(5), true, 0, true, NOW},
         QrCarries::Link,
         SEARCHING,
         INK3},
        {"lockout, relay down 30 s",
         {down(30), true, 0, true, NOW},
         QrCarries::Lan,
         NO_INTERNET,
         ALERT},
        {"lockout, relay down after a new link",
         {down(3), true, NOW - 3, true, NOW},
         QrCarries::Link,
         NEW_LINK,
         INK3},
    };
    for (const Case& c : cases) {
        const NetStatus status = net_status(c.in);
        EXPECT_EQ(status.carries, c.carries) << c.name;
        EXPECT_EQ(status.text, c.text) << c.name;
        EXPECT_EQ(status.colour, c.colour) << c.name;
    }
}

} // namespace
} // namespace sorvanel::ui
