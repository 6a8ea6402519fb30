/*
 * Draws its own blinking caret in a chosen colour. The proxy style hides the toolkit's caret, a
 * timer toggles caret_on_, and paintEvent draws a one-pixel bar while focused with no selection.
 * Focus changes, typing and cursor moves restart the blink so the caret reappears at once.
 */
#include "ui/entry.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionFrame>

namespace sorvanel::ui {

namespace {

class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        // A zero-width toolkit caret leaves only the custom one visible.
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

Entry::Entry(QWidget* parent, const QString& text, QColor caret)
    : QLineEdit(text, parent), caret_(caret) {
    auto* style = new NoCaretStyle;
    // setStyle does not take ownership; parenting frees the style with the entry.
    style->setParent(this);
    setStyle(style);
    const int flash = QApplication::cursorFlashTime();
    // Each tick toggles the caret, so half the flash time: 1000 ms gives a 500 ms tick; with
    // blinking disabled (0) the timer is never started.
    blink_.setInterval(flash > 0 ? flash / 2 : 500);
    blink_.callOnTimeout(this, [this] {
        caret_on_ = !caret_on_;
        // Repaints only the caret's strip.
        update(caret_rect());
    });
    // Typing or moving shows the caret at once, as the toolkit's own does.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restart_blink(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restart_blink(); });
}

QRect Entry::caret_rect() const {
    const QRect around = cursorRect();
    // One pixel wide at the centre of the toolkit's cursor rectangle, full height.
    return {around.center().x(), around.top(), 1, around.height()};
}

void Entry::restart_blink() {
    caret_on_ = true;
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        blink_.start();
    // A full repaint, since the caret may have moved away from the strip last drawn.
    update();
}

void Entry::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!caret_shown() || hasSelectedText())
        return;
    QPainter painter(this);
    painter.fillRect(caret_rect(), caret_);
}

void Entry::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    restart_blink();
}

void Entry::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Without focus caret_shown is false, so this repaint erases the caret.
    blink_.stop();
    update();
}

} // namespace sorvanel::ui
