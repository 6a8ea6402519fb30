#pragma once

#include "app/prefs.h"
#include "common/clock.h"
#include "ui/desktop.h"
#include "ui/host.h"
#include "ui/status.h"
#include "ui/welcome_window.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvanel::ui {

inline constexpr std::chrono::milliseconds FIRST_PAINT{300};
inline constexpr std::chrono::milliseconds PAINT_GAP{1000};
inline constexpr std::chrono::milliseconds ON_TOP_FOR{400};
inline constexpr std::chrono::milliseconds NEW_CODE_LOOK{4000};

// The relay and the rest of the process as the welcome window sees them. Every member may be
// empty: the window then works without a relay, and its QR code carries the local address.
struct WelcomeServices {
    // The link the QR code carries, given the local address; `direct` asks for the local form.
    std::function<std::string(const std::string& local_address, bool direct)> phone_link;
    // A new relay key: every phone disconnected, the relay restarted in the background.
    std::function<void()> new_link;
    // The current relay, read once per paint; none when the relay is off or unavailable.
    std::function<std::optional<RelayView>()> relay;
    std::function<std::optional<bool>()> app_page_ok;
    std::function<double()> new_qr_at;
    std::function<bool()> relay_locked;
    std::function<void()> unlock_relay;
    std::function<void()> disconnect_all;
    // Removes the program from the computer; empty where removal does not exist.
    std::function<void()> uninstall;
};

// The process facts and settings the window shows or follows.
struct WelcomeSetup {
    std::string app;           // window title
    std::string name;          // the computer's display name
    std::string host;          // host name, for the address when no local one is found
    std::filesystem::path web; // the phone application's folder, with its icon
    std::string hotkey;
    bool packaged = false; // a store package: removal belongs to the system's settings
    bool mail = false;     // the row that sends the phone link by mail
    std::string app_url;   // the phone application's page
    std::string site;      // the product's web site, for the support page
    // What the user must accept on this computer before a phone can drive it (a desktop's
    // permission dialog); shown in place of the window's message. Empty when nothing.
    std::string input_notice;
};

// The welcome window's behaviour: it builds the window on the host's "welcome", follows the
// pairing, keeps the QR code and the status line up to date, and runs the window's commands.
// Lives as long as the host, as a child of its root.
class Welcome : public QObject {
public:
    Welcome(WindowHost& host, WelcomeSetup setup, WelcomeServices services, app::Prefs& prefs,
            const Clock& clock, LogFn log, Desktop desktop = system_desktop());

    void show_welcome_win();
    void on_scanned();
    void on_paired();
    void reset_link();
    void send();
    void uninstall();
    void paint_net(bool loop = true);
    void do_unlock();

    // The window now shown, if any.
    WelcomeWindow* window() const;
    const std::string& lan() const { return lan_; }
    const std::string& url() const { return url_; }

private:
    WelcomeActions actions();
    void follow_closed_pairing(WelcomeWindow* window);
    std::string current_link() const;
    bool relay_locked() const;
    void open(const std::string& link);
    void place(WelcomeWindow* window);

    WindowHost& host_;
    WelcomeSetup setup_;
    WelcomeServices services_;
    app::Prefs& prefs_;
    const Clock& clock_;
    LogFn log_;
    Desktop desktop_;
    QImage icon_;
    QPointer<WelcomeWindow> window_;
    std::string lan_;
    std::string url_;
};

} // namespace sorvanel::ui
