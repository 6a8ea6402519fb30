/*
 * Builds the labels, links and buttons that windows use, in the kit's text family and the
 * program's palette, and routes every window callback through guard so a thrown exception ends in
 * the log. Link and button commands are wrapped by guarded before the widget stores them, so each
 * press runs inside guard.
 */
#include "ui/kit.h"

#include "ui/fonts.h"

#ifdef _WIN32
#include "ui/dark_titlebar_win.h"
#endif

namespace sorvanel::ui {

Kit::Kit(QString fam, QString digits, LogFn log)
    : fam_(std::move(fam)), digits_(std::move(digits)), log_(std::move(log)) {}

void Kit::guard(const std::function<void()>& callback) const {
    try {
        // catch (...) takes any thrown value, not only std::exception, and describe turns the
        // current one into the logged text.
        callback();
    } catch (...) {
        log_("fenetre : " + describe(std::current_exception()));
    }
}

std::function<void()> Kit::guarded(std::function<void()> callback) const {
    // The lambda captures this, so the returned function must not outlive the Kit.
    return [this, callback = std::move(callback)] { guard(callback); };
}

namespace {

// Autofill paints the palette's Window colour, BG, behind the text; adjustSize comes last so the
// size fits the final text and font.
void dress(QLabel* label, const QString& text, const QFont& font, const QColor& colour) {
    label->setText(text);
    label->setFont(font);
    label->setAutoFillBackground(true);
    set_text_colour(label, colour);
    label->adjustSize();
}

} // namespace

QLabel* Kit::label(QWidget* parent, const QString& text, int size, const QColor& colour,
                   QFont::Weight weight) const {
    auto* label = new QLabel(parent);
    dress(label, text, make_font(fam_, size, weight), colour);
    return label;
}

Link* Kit::link(QWidget* parent, const QString& text, std::function<void()> command,
                const QColor& colour) const {
    auto* link = new Link(parent, guarded(std::move(command)), colour);
    dress(link, text, make_font(fam_, 10), colour);
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

Pressable* Kit::button(QWidget* parent, const QString& text, QMargins padding,
                       std::function<void()> command) const {
    auto* button = new Pressable(parent, guarded(std::move(command)));
    button->setText(text);
    button->setFont(make_font(fam_, 9, QFont::Bold));
    button->setContentsMargins(padding);
    button->setAutoFillBackground(true);
    // Inverted from a label: BG text on an INK fill.
    set_colours(button, BG, INK);
    button->setCursor(Qt::PointingHandCursor);
    button->adjustSize();
    return button;
}

void Kit::dark_titlebar([[maybe_unused]] QWidget* window) const {
#ifdef _WIN32
    // winId() makes the toolkit create the native window if it does not exist yet.
    set_dark_titlebar(static_cast<std::uintptr_t>(window->winId()));
#endif
}

void set_text_colour(QLabel* label, const QColor& colour) {
    set_colours(label, colour, BG);
}

void set_colours(QLabel* label, const QColor& text, const QColor& background) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Window, background);
    label->setPalette(palette);
}

} // namespace sorvanel::ui
