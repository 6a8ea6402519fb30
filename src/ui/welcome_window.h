#pragma once

#include "ui/entry.h"
#include "ui/kit.h"
#include "ui/qr.h"
#include "ui/status.h"

#include <QImage>
#include <QWidget>

#include <functional>

namespace sorvanel::ui {

// The four stages of pairing the window follows, each with its lines under the QR code, and
// pairing closed after too many wrong codes.
enum class PairingLook { First, Scanned, Paired, NewCode, Closed };

struct ScanLines {
    QString scan1;
    QColor scan1_colour;
    QString scan2;
    QColor scan2_colour;
};
ScanLines scan_lines(PairingLook look, const QString& hotkey);

// The fixed texts of one window.
struct WelcomeTexts {
    QString app;    // the title
    QString name;   // the computer's display name
    QString hotkey; // the disconnect shortcut as the user presses it
    QString lan;    // the local address
    bool mail = false;
    QString saved_mail;
    QImage icon; // null when it could not be loaded
};

// What the window's links and buttons do.
struct WelcomeActions {
    std::function<void()> new_code, disconnect, uninstall, quit;
    std::function<void()> pro, support, privacy;
    std::function<void()> send, unlock, ok, close;
};

// The header mark: one pixel in six of the 180-pixel icon, or denser on a high-density screen
// so that it stays 30 logical pixels without blurring.
QPixmap header_mark(const QImage& icon, qreal device_pixel_ratio);

// The welcome window's widgets and looks; what they do is the caller's.
class WelcomeWindow : public QWidget {
public:
    WelcomeWindow(QWidget* root, const Kit& kit, const WelcomeTexts& texts, WelcomeActions actions);

    QrBox* qr() const { return qr_; }
    void set_look(PairingLook look);
    PairingLook look() const { return look_; }
    void set_status(const NetStatus& status);
    void set_unlock_shown(bool shown);
    void set_message(const QString& text, const QColor& colour);
    QString typed_mail() const;

    QLabel* scan1() const { return scan1_; }
    QLabel* scan2() const { return scan2_; }
    QLabel* net() const { return net_; }
    QLabel* unlock() const { return unlock_; }
    QLabel* message() const { return msg_; }
    QLabel* footer() const { return foot_txt_; }
    QLabel* ok() const { return ok_; }
    Entry* mail_entry() const { return mail_entry_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* header(const WelcomeTexts& texts);
    QWidget* left_column();
    QWidget* right_column();
    QWidget* mail_row(const QString& saved);
    QWidget* footer_row();
    QWidget* links_rows();

    const Kit& kit_;
    WelcomeActions actions_;
    PairingLook look_ = PairingLook::First;
    QString hotkey_;
    QrBox* qr_ = nullptr;
    QLabel* scan1_ = nullptr;
    QLabel* scan2_ = nullptr;
    QLabel* net_ = nullptr;
    QLabel* unlock_ = nullptr;
    QLabel* msg_ = nullptr;
    QLabel* foot_txt_ = nullptr;
    QLabel* ok_ = nullptr;
    Entry* mail_entry_ = nullptr;
};

} // namespace sorvanel::ui
