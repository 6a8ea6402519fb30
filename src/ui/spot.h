#pragma once

#include "playback/laser.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPropertyAnimation>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace sorvanel::ui {

// After the finger lifts, the spot stays long enough for the room to see where it ended...
inline constexpr std::chrono::milliseconds SPOT_LINGER{800};
// ...then fades out rather than blinking away.
inline constexpr std::chrono::milliseconds SPOT_FADE{250};
// A phone that vanished with its finger on the pad does not leave the spot on the slides.
inline constexpr std::chrono::seconds SPOT_ABANDONED{15};

// The point of the screens nearest to `point`: like the pointer, the spot never leaves the
// desktop, even where screens of different sizes leave gaps in it.
QPointF onto_screens(QPointF point, const QList<QRect>& screens);

// The round spot itself: on top of everything, taking neither the keyboard nor clicks, in no
// task bar, so the slide show keeps the focus and a click lands on the window underneath.
class SpotWindow : public QWidget {
public:
    explicit SpotWindow(QWidget* root);

    void set_style(const playback::SpotStyle& style);
    void center_on(QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// Shows the spot the phone's laser moves: it appears where the pointer is at the first touch,
// follows the laser's smoother, and fades out a little after the finger lifts. Lives on the
// window thread; other threads only tell the feed.
class LaserSpot : public QObject {
public:
    LaserSpot(QWidget* root, playback::SpotFeed& feed);
    ~LaserSpot() override;

private:
    void take_news();
    void fade_out();
    void hide_spot();

    playback::SpotFeed& feed_;
    SpotWindow* window_;
    QPointF at_;
    QTimer linger_;
    QTimer abandoned_;
    QPropertyAnimation fade_;
};

} // namespace sorvanel::ui
