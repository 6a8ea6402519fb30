#pragma once

#include <QColor>
#include <QLineEdit>
#include <QTimer>

namespace sorvanel::ui {

// A one-line entry whose insertion cursor has a colour of its own. The toolkit draws the
// cursor in the text's colour: here its own is made zero-wide and this one blinks in its place.
class Entry : public QLineEdit {
public:
    Entry(QWidget* parent, const QString& text, QColor caret);

    bool caret_shown() const { return caret_on_ && hasFocus(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restart_blink();
    QRect caret_rect() const;

    QColor caret_;
    QTimer blink_;
    bool caret_on_ = true;
};

} // namespace sorvanel::ui
