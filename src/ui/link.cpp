/*
 * Gives labels click and hover behaviour: Pressable runs its command on a primary-button press and
 * accepts that event, and Link turns INK while the pointer is over it and returns to its rest
 * colour on leave.
 */
#include "ui/link.h"

#include "ui/kit.h"
#include "ui/palette.h"

#include <QMouseEvent>

namespace sorvanel::ui {

Pressable::Pressable(QWidget* parent, std::function<void()> command)
    : QLabel(parent), command_(std::move(command)) {}

void Pressable::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        command_();
        return;
    }
    QLabel::mousePressEvent(event);
}

Link::Link(QWidget* parent, std::function<void()> command, QColor rest_colour)
    : Pressable(parent, std::move(command)), rest_colour_(rest_colour) {}

void Link::enterEvent(QEnterEvent* event) {
    set_text_colour(this, INK);
    QLabel::enterEvent(event);
}

void Link::leaveEvent(QEvent* event) {
    set_text_colour(this, rest_colour_);
    QLabel::leaveEvent(event);
}

} // namespace sorvanel::ui
