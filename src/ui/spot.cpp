#include "ui/spot.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvanel::ui {

QPointF onto_screens(QPointF point, const QList<QRect>& screens) {
    QPointF nearest = point;
    double best = std::numeric_limits<double>::infinity();
    for (const QRect& screen : screens) {
        const QPointF inside(std::clamp<double>(point.x(), screen.left(), screen.right()),
                             std::clamp<double>(point.y(), screen.top(), screen.bottom()));
        const double distance = std::hypot(inside.x() - point.x(), inside.y() - point.y());
        if (distance < best) {
            best = distance;
            nearest = inside;
        }
    }
    return nearest;
}

SpotWindow::SpotWindow(QWidget* root)
    // Bypassing the window manager keeps the spot out of its focus, stacking and task bar
    // rules on X11; elsewhere the other flags say the same to the system.
    : QWidget(root, Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                        Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                        Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    setWindowTitle("SORVANEL LASER");
    set_style({});
}

void SpotWindow::set_style(const playback::SpotStyle& style) {
    const QPointF centre = geometry().center();
    color_ = QColor(QString::fromStdString(style.color));
    setFixedSize(style.size, style.size);
    // A shaped window, not a translucent one: round with or without a compositor.
    setMask(QRegion(rect(), QRegion::Ellipse));
    if (isVisible())
        center_on(centre);
    update();
}

void SpotWindow::center_on(QPointF point) {
    move(static_cast<int>(std::lround(point.x())) - width() / 2,
         static_cast<int>(std::lround(point.y())) - height() / 2);
}

void SpotWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color_);
    // A lighter core, as a real laser dot has, so the spot reads as light and not as a sticker.
    const int core = std::max(2, width() / 3);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.lighter(160));
    painter.drawEllipse(QRectF((width() - core) / 2.0, (height() - core) / 2.0, core, core));
}

LaserSpot::LaserSpot(QWidget* root, playback::SpotFeed& feed)
    : QObject(root), feed_(feed), window_(new SpotWindow(root)), fade_(window_, "windowOpacity") {
    linger_.setSingleShot(true);
    linger_.setInterval(SPOT_LINGER);
    connect(&linger_, &QTimer::timeout, this, [this] { fade_out(); });
    abandoned_.setSingleShot(true);
    abandoned_.setInterval(SPOT_ABANDONED);
    connect(&abandoned_, &QTimer::timeout, this, [this] { hide_spot(); });
    fade_.setDuration(static_cast<int>(SPOT_FADE.count()));
    fade_.setStartValue(1.0);
    fade_.setEndValue(0.0);
    connect(&fade_, &QPropertyAnimation::finished, this, [this] { hide_spot(); });
    // The feed's threads only ask for a call here; the window is touched on this thread.
    feed_.on_news([this] {
        QMetaObject::invokeMethod(
            this, [this] { take_news(); }, Qt::QueuedConnection);
    });
}

LaserSpot::~LaserSpot() {
    feed_.on_news({});
}

void LaserSpot::take_news() {
    const playback::SpotNews news = feed_.take();
    // A Wayland compositor places windows itself and tells no client where the pointer is: a
    // spot there would sit wherever the compositor put it, so none shows.
    if (QGuiApplication::platformName().startsWith("wayland"))
        return;
    if (news.style)
        window_->set_style(*news.style);
    if (news.touched) {
        fade_.stop();
        linger_.stop();
        abandoned_.start();
        window_->setWindowOpacity(1.0);
        if (!window_->isVisible()) {
            at_ = QCursor::pos();
            window_->center_on(at_);
            window_->show();
        }
        // A slide show that came to the front since must not cover the spot.
        window_->raise();
    }
    if (!window_->isVisible())
        return;
    if (news.dx != 0 || news.dy != 0) {
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens.push_back(screen->geometry());
        // Motion comes in the pointer's pixels, the screen's own; windows are placed in Qt's,
        // which a scaled screen makes larger.
        const QScreen* here = window_->screen();
        const double scale = here ? here->devicePixelRatio() : 1.0;
        at_ = onto_screens(at_ + QPointF(news.dx, news.dy) / scale, screens);
        window_->center_on(at_);
    }
    if (news.lifted)
        linger_.start();
}

void LaserSpot::fade_out() {
    fade_.start();
}

void LaserSpot::hide_spot() {
    fade_.stop();
    linger_.stop();
    abandoned_.stop();
    window_->hide();
}

} // namespace sorvanel::ui
