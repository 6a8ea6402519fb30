#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

namespace sorvanel::ui {

// A text that acts on a press of the primary button.
class Pressable : public QLabel {
public:
    Pressable(QWidget* parent, std::function<void()> command);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> command_;
};

// A pressable text that lights up under the pointer.
class Link : public Pressable {
public:
    Link(QWidget* parent, std::function<void()> command, QColor rest_colour);

    const QColor& rest_colour() const { return rest_colour_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor rest_colour_;
};

} // namespace sorvanel::ui
