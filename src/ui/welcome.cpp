/*
 * Runs the welcome window for the host. The builder registered with the host closes any earlier
 * window, builds a new one wired to these actions, places it, keeps it on top briefly, then
 * repaints the network status every PAINT_GAP while that window stays current. Every delayed
 * callback first checks that its window is still the current one, so a timer left by a replaced
 * window does nothing. Pairing news arrives through callbacks stored in the host state. The relay
 * is reached only through the service functions, and each of them may be empty.
 */
#include "ui/welcome.h"

#include "ui/lan.h"
#include "ui/mail.h"
#include "ui/palette.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QWindow>

#include <thread>

namespace sorvanel::ui {

namespace {

const QString UNINSTALL_TITLE = "Désinstaller Sorvanel";
const QString UNINSTALL_QUESTION =
    "Sorvanel va être retiré de cet ordinateur : le programme, son lancement automatique, le "
    "raccourci du menu Démarrer et ses réglages.\n\n"
    "Les téléphones reliés seront déconnectés ; pour réutiliser Sorvanel, il faudra le "
    "réinstaller et rescanner son QR code.\n\n"
    "Désinstaller Sorvanel maintenant ?";

std::string without_trailing_slashes(std::string address) {
    while (address.ends_with('/'))
        address.pop_back();
    return address;
}

// Rounds down like the placement rule asks, also for a window larger than the screen.
int floor_div(int a, int b) {
    // C++ division truncates toward zero. Example: -7 / 2 gives -3 and -7 % 2 gives -1, so the
    // result is -4. A window wider than the screen therefore starts one more pixel to the left.
    return a / b - (a % b < 0 ? 1 : 0);
}

} // namespace

Welcome::Welcome(WindowHost& host, WelcomeSetup setup, WelcomeServices services, app::Prefs& prefs,
                 const Clock& clock, LogFn log, Desktop desktop)
    : QObject(host.root()), host_(host), setup_(std::move(setup)), services_(std::move(services)),
      prefs_(prefs), clock_(clock), log_(std::move(log)), desktop_(std::move(desktop)) {
    // From now on the host builds its welcome window through this object. The lambda captures
    // this, which is why the object lives as long as the host.
    host_.set_welcome_builder([this] { show_welcome_win(); });
}

WelcomeWindow* Welcome::window() const {
    return window_;
}

std::string Welcome::current_link() const {
    // With no phone_link service, the QR code carries the local address unchanged.
    return services_.phone_link ? services_.phone_link(lan_, false) : lan_;
}

bool Welcome::relay_locked() const {
    return services_.relay_locked && services_.relay_locked();
}

void Welcome::show_welcome_win() {
    // Only one welcome window exists at a time. The previous one goes before its replacement is
    // built.
    host_.close_welcome();
    const QImage icon((setup_.web / "icon-180.png").string().c_str());
    if (!icon.isNull())
        QApplication::setWindowIcon(QPixmap::fromImage(icon));
    // lan_ and url_ are worked out again on every show, so a changed port or relay link is picked
    // up.
    lan_ = lan_address(host_.port(), setup_.host);
    url_ = current_link();

    // A saved address that is not a string pre-fills nothing.
    const Json saved = prefs_.prefs().value("email", Json());
    WelcomeTexts texts{QString::fromStdString(setup_.app),
                       QString::fromStdString(setup_.name),
                       QString::fromStdString(setup_.hotkey),
                       QString::fromStdString(lan_),
                       setup_.mail,
                       saved.is_string() ? QString::fromStdString(saved.get<std::string>()) : "",
                       icon};
    auto* window = new WelcomeWindow(host_.root(), host_.kit(), texts, actions());
    window_ = window;
    if (!setup_.input_notice.empty())
        window->set_message(QString::fromStdString(setup_.input_notice), BLUE);
    HostState& state = host_.state();
    state.welcome = window;
    state.synced = false;
    // These capture this; the host calls them when a phone scans or pairs.
    state.on_scanned = [this] { on_scanned(); };
    state.on_paired = [this] { on_paired(); };

    // Runs before the first paint, so a window opened while pairing is closed shows the closed
    // look at once.
    follow_closed_pairing(window);
    window->qr()->draw_qr(url_);
    host_.kit().dark_titlebar(window);
    // The first status paint waits FIRST_PAINT. It also starts the repaint loop, because paint_net
    // defaults to loop = true.
    host_.after(FIRST_PAINT, window, [this, window] {
        if (window == window_)
            paint_net();
    });
    // Placed before show, so the window does not appear in one spot and then jump.
    place(window);
    window->show();
    window->raise();
    window->activateWindow();
    // The window was created with WindowStaysOnTopHint. After ON_TOP_FOR the hint is removed from
    // both the widget and its native window.
    host_.after(ON_TOP_FOR, window, [window] {
        // The window comes to the front once, then lets other windows cover it.
        const Qt::WindowFlags ordinary = window->windowFlags() & ~Qt::WindowStaysOnTopHint;
        window->overrideWindowFlags(ordinary);
        if (QWindow* handle = window->windowHandle())
            handle->setFlags(ordinary);
    });
}

void Welcome::place(WelcomeWindow* window) {
    // Forces the fixed-size layout to compute the window's size now, before it is first shown, so
    // the centring below uses the real width and height.
    window->layout()->activate();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    // Centred horizontally, and one third of the spare height down. Example: on a 1920×1080 screen
    // a window of 800×600 goes to (560, 160).
    window->move(area.x() + floor_div(area.width() - window->width(), 2),
                 area.y() + floor_div(area.height() - window->height(), 3));
}

WelcomeActions Welcome::actions() {
    WelcomeActions actions;
    actions.new_code = [this] { reset_link(); };
    actions.disconnect = [this] {
        if (!services_.disconnect_all)
            return;
        // Notifying phones may take a while; the window goes on meanwhile.
        std::thread([disconnect = services_.disconnect_all, log = log_] {
            try {
                disconnect();
            } catch (...) {
                log("fenetre : " + describe(std::current_exception()));
            }
        }).detach();
    };
    actions.uninstall = [this] { uninstall(); };
    actions.quit = [this] { host_.quit_app(); };
    actions.pro = [this] { open(without_trailing_slashes(setup_.app_url) + "/telecharger/#pro"); };
    actions.support = [this] { open(without_trailing_slashes(setup_.site) + "/soutenir/"); };
    actions.privacy = [this] {
        open(without_trailing_slashes(setup_.app_url) + "/confidentialite/");
    };
    actions.send = [this] { send(); };
    actions.unlock = [this] { do_unlock(); };
    // FERMER closes the window only once a phone has paired. Before that it does nothing.
    actions.ok = [this] {
        if (host_.state().synced)
            host_.close_welcome();
    };
    actions.close = [this] { host_.close_welcome(); };
    return actions;
}

void Welcome::open(const std::string& link) {
    desktop_.open(link);
}

void Welcome::on_scanned() {
    // A late "scanned" notice must not overwrite the Paired look.
    if (host_.state().synced || !window_)
        return;
    window_->set_look(PairingLook::Scanned);
}

void Welcome::on_paired() {
    host_.state().synced = true;
    if (window_)
        window_->set_look(PairingLook::Paired);
}

// Replaces the relay key, reopens pairing and shows the NewCode look for NEW_CODE_LOOK. The First
// look then returns, unless a phone paired meanwhile or the window was replaced.
void Welcome::reset_link() {
    WelcomeWindow* window = window_;
    if (!window)
        return;
    if (services_.new_link)
        services_.new_link();
    host_.reopen_pairing();
    url_ = current_link();
    host_.state().synced = false;
    window->set_look(PairingLook::NewCode);
    // false: the loop already started by the first paint keeps running, and a second loop would
    // double the repaints.
    paint_net(false);
    host_.after(NEW_CODE_LOOK, window, [this, window] {
        if (host_.state().welcome == window && !host_.state().synced)
            window->set_look(PairingLook::First);
    });
}

void Welcome::follow_closed_pairing(WelcomeWindow* window) {
    // Its notice may be long gone when the user comes to pair: the window says it in its place.
    const bool closed = host_.pairing_is_closed();
    // Changes the look only when it disagrees with the host. Once pairing reopens, the look
    // returns to Paired or First depending on synced.
    if (closed == (window->look() == PairingLook::Closed))
        return;
    if (closed)
        window->set_look(PairingLook::Closed);
    else
        window->set_look(host_.state().synced ? PairingLook::Paired : PairingLook::First);
}

void Welcome::paint_net(bool loop) {
    WelcomeWindow* window = window_;
    // Stops for a window that has been closed or is no longer the host's welcome window. This also
    // ends the repaint loop.
    if (!window || host_.state().welcome != window)
        return;
    // A missing service counts as absent: no relay, page not checked, no new link (0) and not
    // locked.
    const StatusInputs inputs{
        .relay = services_.relay ? services_.relay() : std::nullopt,
        .app_page_ok = services_.app_page_ok ? services_.app_page_ok() : std::nullopt,
        .new_qr_at = services_.new_qr_at ? services_.new_qr_at() : 0.0,
        .relay_locked = relay_locked(),
        .now = clock_.wall(),
    };
    const NetStatus status = net_status(inputs);
    // Lan in the status means the QR code falls back to the local address. Otherwise it carries
    // the relay link.
    window->qr()->draw_qr(status.carries == QrCarries::Lan ? lan_ : url_);
    window->set_status(status);
    window->set_unlock_shown(inputs.relay_locked);
    follow_closed_pairing(window);
    if (loop)
        host_.after(PAINT_GAP, window, [this, window] {
            if (window == window_)
                paint_net();
        });
}

void Welcome::do_unlock() {
    // Does nothing unless the relay reports itself locked.
    if (!relay_locked())
        return;
    if (services_.unlock_relay)
        services_.unlock_relay();
    paint_net(false);
}

void Welcome::send() {
    WelcomeWindow* window = window_;
    if (!window)
        return;
    const std::string address = trimmed(window->typed_mail().toStdString());
    if (!mail_address_ok(address)) {
        window->set_message("Cette adresse mail ne semble pas valide.", ALERT);
        return;
    }
    // The address is saved before the mail client opens, so it is kept even when no mail program
    // exists.
    prefs_.set_pref("email", address);
    if (desktop_.open(mailto_link(address, setup_.name, url_)))
        window->set_message(
            "Ton logiciel de mail s'ouvre avec le message prêt : clique sur Envoyer.", BLUE);
    else
        window->set_message("Aucun logiciel de mail sur cet ordinateur. Scanne plutôt le QR code.",
                            ALERT);
}

void Welcome::uninstall() {
    // A packaged install is removed by the system. Only the system's apps page opens, with no
    // question asked here.
    if (setup_.packaged) {
        open("ms-settings:appsfeatures");
        return;
    }
    // The question is parented to the welcome window when one is shown, and to the host's root
    // otherwise.
    QWidget* parent = window_ ? static_cast<QWidget*>(window_) : host_.root();
    if (!desktop_.ask(parent, UNINSTALL_TITLE, UNINSTALL_QUESTION))
        return;
    log_("desinstallation confirmee depuis la fenetre");
    if (services_.uninstall)
        services_.uninstall();
    // The program quits after the removal whether or not an uninstall service exists.
    host_.quit_app();
}

} // namespace sorvanel::ui
