/*
 * Builds the welcome window's widgets and switches their texts and colours between pairing looks;
 * every command goes back to the caller through WelcomeActions. The constructor lays out header,
 * QR column, steps, optional mail row, message, footer and links, then applies the First look. The
 * layout is fixed-size, so labels hold fixed heights and the unlock line reserves its room, which
 * keeps the window from changing size when texts change. set_look, set_status, set_unlock_shown
 * and set_message only change texts and colours of widgets that already exist. Closing by the
 * title bar is refused here and handed to the close action.
 */
#include "ui/welcome_window.h"

#include "ui/entry.h"
#include "ui/fonts.h"
#include "ui/palette.h"

#include <QBoxLayout>
#include <QCloseEvent>

namespace sorvanel::ui {

// First, and any value the switch does not return for, gets the default "scan me" lines below.
ScanLines scan_lines(PairingLook look, const QString& hotkey) {
    switch (look) {
    case PairingLook::Scanned:
        return {"✓  QR CODE SCANNÉ", BLUE,
                "Tape sur le téléphone le code affiché en haut à gauche de l'écran.", INK};
    case PairingLook::Paired:
        return {"✓  SYNCHRONISÉ", BLUE,
                "Le téléphone et l'ordinateur sont reliés. " + hotkey + " le déconnecte.", INK};
    case PairingLook::NewCode:
        return {"✓  NOUVEAU QR CODE", BLUE,
                "L'ancien ne marche plus : les téléphones doivent scanner celui-ci.", INK};
    case PairingLook::Closed:
        return {"APPAIRAGE BLOQUÉ", ALERT,
                "Trop de codes faux ont été essayés. NOUVEAU QR CODE le rouvre.", INK};
    case PairingLook::First:
        break;
    }
    return {"SCANNE-MOI", INK3, "avec l'appareil photo du téléphone", INK2};
}

// Samples the icon every step pixels without smoothing. Example: at ratio 1 the step is 6, so a
// 180-pixel icon gives 30 pixels at ratio 1. At ratio 2 the step is 3, giving 60 pixels at ratio
// 2, still 30 logical. At ratio 1.5 the step is 4, giving 45 pixels at ratio 1.5. Ratios above 6
// give a step of 0, which is clamped to 1.
QPixmap header_mark(const QImage& icon, qreal device_pixel_ratio) {
    if (icon.isNull())
        return {};
    const int step = std::max(1, static_cast<int>(6 / device_pixel_ratio));
    // Converting once lets pixel() read whatever format the icon was loaded in.
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    QImage mark(source.width() / step, source.height() / step, QImage::Format_ARGB32);
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            mark.setPixel(x, y, source.pixel(x * step, y * step));
    // 6 / step brings the sampled image back to one sixth of the icon in logical pixels.
    mark.setDevicePixelRatio(6.0 / step);
    return QPixmap::fromImage(mark);
}

namespace {

const QString FIRST_FOOTER = "Garde cette fenêtre ouverte : scanne le QR code avec ton téléphone,\n"
                             "puis tape le code qui s'affiche en haut à gauche de l'écran.";
const QString PAIRED_FOOTER = "C'est bon, tu peux fermer cette fenêtre : Sorvanel reste actif en "
                              "arrière-plan\net se relance tout seul avec l'ordinateur.";
const QString UNLOCK_TEXT = "DÉBLOQUER L'APPAIRAGE PAR INTERNET";

QWidget* filled(QWidget* parent, const QColor& colour) {
    auto* block = new QWidget(parent);
    QPalette palette = block->palette();
    palette.setColor(QPalette::Window, colour);
    block->setPalette(palette);
    // Without auto-fill the palette's Window colour is never painted, and the block stays
    // invisible.
    block->setAutoFillBackground(true);
    return block;
}

// A one-pixel line as wide as the layout that holds it.
QWidget* rule(QWidget* parent) {
    QWidget* line = filled(parent, RULE);
    line->setFixedHeight(1);
    return line;
}

// Wrapped at `width`; `lines` > 0 keeps that many lines of height whatever the text.
void wrap(QLabel* label, int width, int lines = 0) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFixedWidth(width);
    // Both heights are fixed when wrap is called. A label whose text changes later keeps this
    // height; set_message measures its label again for this reason.
    label->setFixedHeight(lines > 0 ? lines * label->fontMetrics().lineSpacing()
                                    : label->heightForWidth(width));
}

// A layout without margins of its own: the spaces are the ones the window asks for.
template <typename Layout> Layout* bare(QWidget* owner = nullptr) {
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QWidget* holder(QWidget* parent, QLayout* layout) {
    auto* widget = new QWidget(parent);
    widget->setLayout(layout);
    return widget;
}

struct Step {
    const char* number;
    const char* title;
    const char* detail;
};

// Laid out in this order in the right column.
const Step STEPS[] = {
    {"1", "Scanne le QR code",
     "Wi-Fi, 4G ou 5G : le téléphone n'a pas besoin d'être sur le même réseau."},
    {"2", "Ajoute Sorvanel à l'écran d'accueil", "Le téléphone te guide en trois gestes."},
    {"3", "Tape le code affiché en haut à gauche",
     "Une seule fois : ensuite, ouvre l'icône et pilote."},
};

} // namespace

WelcomeWindow::WelcomeWindow(QWidget* root, const Kit& kit, const WelcomeTexts& texts,
                             WelcomeActions actions)
    : QWidget(root, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      kit_(kit), actions_(std::move(actions)), hotkey_(texts.hotkey) {
    setWindowTitle(texts.app);
    if (!texts.icon.isNull())
        setWindowIcon(QPixmap::fromImage(texts.icon));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, BG);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* body = bare<QVBoxLayout>(this);
    body->setContentsMargins(40, 34, 40, 34);
    // The window is as large as its content and cannot be resized.
    body->setSizeConstraint(QLayout::SetFixedSize);

    body->addWidget(header(texts));
    body->addSpacing(20);
    body->addWidget(rule(this));
    body->addSpacing(28);

    auto* columns = bare<QHBoxLayout>();
    columns->addWidget(left_column(), 0, Qt::AlignTop);
    columns->addSpacing(40);
    columns->addWidget(right_column(), 0, Qt::AlignTop);
    columns->addStretch();
    body->addLayout(columns);

    // Without the mail row, mail_entry_ stays null, and typed_mail returns an empty string.
    if (texts.mail) {
        body->addSpacing(30);
        body->addWidget(rule(this));
        body->addSpacing(18);
        body->addWidget(mail_row(texts.saved_mail));
        body->addSpacing(8);
    } else {
        body->addSpacing(24);
    }
    // The default message stays until set_message replaces it.
    msg_ = kit_.label(
        this, "Pas d'internet ? Même Wi-Fi que ce PC : ouvre " + texts.lan + " sur le téléphone.",
        9, INK3);
    wrap(msg_, 560);
    body->addWidget(msg_);

    body->addSpacing(26);
    body->addWidget(rule(this));
    body->addSpacing(16);
    body->addWidget(footer_row());
    body->addSpacing(14);
    body->addWidget(links_rows());

    // Must come last: set_look writes scan1_, scan2_, foot_txt_ and ok_, which exist only once the
    // columns and footer are built.
    set_look(PairingLook::First);
}

QWidget* WelcomeWindow::header(const WelcomeTexts& texts) {
    auto* row = bare<QHBoxLayout>();
    auto* widget = holder(this, row);
    const QPixmap mark = header_mark(texts.icon, devicePixelRatioF());
    if (!mark.isNull()) {
        auto* image = new QLabel(widget);
        image->setPixmap(mark);
        row->addWidget(image, 0, Qt::AlignVCenter);
        row->addSpacing(12);
    }
    row->addWidget(kit_.label(widget, "S O R V A N E L", 12, INK, QFont::Bold), 0,
                   Qt::AlignVCenter);
    row->addStretch();
    QWidget* square = filled(widget, BLUE);
    square->setFixedSize(7, 7);
    row->addWidget(square, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(kit_.label(widget, "ACTIF SUR " + texts.name.toUpper(), 8, INK2), 0,
                   Qt::AlignVCenter);
    return widget;
}

QWidget* WelcomeWindow::left_column() {
    auto* column = bare<QVBoxLayout>();
    auto* widget = holder(this, column);
    qr_ = new QrBox(widget, kit_);
    column->addWidget(qr_);
    column->addSpacing(12);
    scan1_ = kit_.label(widget, "", 8, INK3);
    column->addWidget(scan1_);
    scan2_ = kit_.label(widget, "", 10, INK2);
    // Two lines of height whatever the look, so the QR column keeps its height across looks and
    // statuses.
    wrap(scan2_, QR_BOX, 2);
    column->addWidget(scan2_);
    column->addSpacing(10);
    net_ = kit_.label(widget, "", 8, INK3);
    wrap(net_, QR_BOX, 2);
    column->addWidget(net_);
    column->addSpacing(6);
    // Starts empty. Its text and hand cursor appear only through set_unlock_shown.
    unlock_ = kit_.link(widget, "", actions_.unlock, BLUE);
    unlock_->setCursor(Qt::ArrowCursor);
    // Room for its line even while empty, so that the window keeps its size when it shows.
    unlock_->setMinimumHeight(unlock_->fontMetrics().lineSpacing());
    column->addWidget(unlock_);
    return widget;
}

QWidget* WelcomeWindow::right_column() {
    auto* column = bare<QVBoxLayout>();
    auto* widget = holder(this, column);
    column->addWidget(kit_.label(widget, "Ton téléphone devient", 22, INK));
    column->addWidget(kit_.label(widget, "la souris de ce PC.", 22, INK2));
    column->addSpacing(22);
    for (const Step& step : STEPS) {
        // Compares addresses to put spacing between steps, never before the first one.
        if (&step != STEPS)
            column->addSpacing(14);
        auto* row = bare<QHBoxLayout>();
        QLabel* number = kit_.label(widget, step.number, 18, BLUE);
        number->setFont(make_font(kit_.digits(), 18));
        number->adjustSize();
        row->addWidget(number, 0, Qt::AlignTop);
        row->addSpacing(16);
        auto* stacked = bare<QVBoxLayout>();
        stacked->addWidget(kit_.label(widget, step.title, 12, INK));
        QLabel* detail = kit_.label(widget, step.detail, 9, INK2);
        wrap(detail, 280);
        stacked->addWidget(detail);
        row->addLayout(stacked);
        row->addStretch();
        column->addLayout(row);
    }
    return widget;
}

QWidget* WelcomeWindow::mail_row(const QString& saved) {
    auto* rows = bare<QVBoxLayout>();
    auto* widget = holder(this, rows);
    rows->addWidget(kit_.label(widget, "PAS D'APPAREIL PHOTO ? REÇOIS LE LIEN PAR MAIL", 8, INK3));
    rows->addSpacing(10);
    auto* row = bare<QHBoxLayout>();
    mail_entry_ = new Entry(widget, saved, BLUE);
    mail_entry_->setFont(make_font(kit_.fam(), 13));
    mail_entry_->setFrame(false);
    mail_entry_->setAttribute(Qt::WA_MacShowFocusRect, false);
    mail_entry_->setTextMargins(7, 7, 7, 7);
    QPalette palette = mail_entry_->palette();
    palette.setColor(QPalette::Base, QColor(0x0E, 0x0E, 0x10));
    palette.setColor(QPalette::Text, INK);
    palette.setColor(QPalette::Highlight, BLUE);
    palette.setColor(QPalette::HighlightedText, INK);
    mail_entry_->setPalette(palette);
    // Room for 34 digits of the chosen font plus the 7-pixel text margin on each side.
    mail_entry_->setFixedWidth(34 * mail_entry_->fontMetrics().horizontalAdvance('0') + 2 * 7);
    // Return in the field sends, like the ENVOYER button next to it.
    connect(mail_entry_, &QLineEdit::returnPressed, this, kit_.guarded(actions_.send));
    row->addWidget(mail_entry_);
    row->addSpacing(10);
    row->addWidget(kit_.button(widget, "ENVOYER", {18, 8, 18, 8}, actions_.send));
    row->addStretch();
    rows->addLayout(row);
    return widget;
}

QWidget* WelcomeWindow::footer_row() {
    auto* row = bare<QHBoxLayout>();
    auto* widget = holder(this, row);
    foot_txt_ = kit_.label(widget, FIRST_FOOTER, 9, INK2);
    row->addWidget(foot_txt_, 0, Qt::AlignVCenter);
    row->addStretch();
    ok_ = kit_.button(widget, "FERMER", {22, 10, 22, 10}, actions_.ok);
    row->addWidget(ok_, 0, Qt::AlignVCenter);
    return widget;
}

QWidget* WelcomeWindow::links_rows() {
    auto* rows = bare<QVBoxLayout>();
    auto* widget = holder(this, rows);
    // Three spaces in a label give a fixed gap between links. addStretch pushes the last links of
    // each row to the right.
    auto spacer = [&] { return kit_.label(widget, "   ", 8); };

    auto* first = bare<QHBoxLayout>();
    first->addWidget(kit_.link(widget, "NOUVEAU QR CODE", actions_.new_code, INK3));
    first->addWidget(spacer());
    first->addWidget(kit_.link(widget, "DÉCONNECTER LE TÉLÉPHONE", actions_.disconnect, INK3));
    first->addStretch();
    first->addWidget(kit_.link(widget, "DÉSINSTALLER", actions_.uninstall, INK3));
    first->addWidget(spacer());
    first->addWidget(spacer());
    first->addWidget(kit_.link(widget, "QUITTER SORVANEL", actions_.quit, INK3));
    rows->addLayout(first);
    rows->addSpacing(8);

    auto* second = bare<QHBoxLayout>();
    second->addWidget(kit_.link(widget, "PASSER À PRO", actions_.pro, BLUE));
    second->addWidget(spacer());
    second->addWidget(kit_.link(widget, "♥ NOUS SOUTENIR", actions_.support, BLUE));
    second->addStretch();
    second->addWidget(kit_.link(widget, "CONFIDENTIALITÉ", actions_.privacy, INK3));
    rows->addLayout(second);
    return widget;
}

void WelcomeWindow::set_look(PairingLook look) {
    // Stored even for Closed, so follow_closed_pairing can tell the window is already showing it.
    look_ = look;
    const ScanLines lines = scan_lines(look, hotkey_);
    scan1_->setText(lines.scan1);
    set_text_colour(scan1_, lines.scan1_colour);
    // scan1_ is not wrapped, so it is resized to its new text.
    scan1_->adjustSize();
    scan2_->setText(lines.scan2);
    set_text_colour(scan2_, lines.scan2_colour);

    // Closed pairing stops new phones only: one paired before still lets the window close.
    if (look == PairingLook::Closed)
        return;
    const bool paired = look == PairingLook::Paired;
    foot_txt_->setText(paired ? PAIRED_FOOTER : FIRST_FOOTER);
    set_text_colour(foot_txt_, paired ? INK : INK2);
    // Until a phone pairs, FERMER is there but drawn in the background's colour.
    set_colours(ok_, BG, paired ? INK : BG);
    ok_->setCursor(paired ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WelcomeWindow::set_status(const NetStatus& status) {
    net_->setText(status.text);
    set_text_colour(net_, status.colour);
}

void WelcomeWindow::set_unlock_shown(bool shown) {
    const QString text = shown ? UNLOCK_TEXT : QString();
    // Skips the write when nothing changes. paint_net calls this on every repaint.
    if (unlock_->text() == text)
        return;
    unlock_->setText(text);
    unlock_->setCursor(shown ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WelcomeWindow::set_message(const QString& text, const QColor& colour) {
    msg_->setText(text);
    set_text_colour(msg_, colour);
    // The width stays at the 560 set by wrap. Only the height follows the new text.
    msg_->setFixedHeight(msg_->heightForWidth(msg_->width()));
}

QString WelcomeWindow::typed_mail() const {
    return mail_entry_ ? mail_entry_->text() : QString();
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
    // The host decides how its welcome window goes away.
    event->ignore();
    kit_.guard(actions_.close);
}

} // namespace sorvanel::ui
