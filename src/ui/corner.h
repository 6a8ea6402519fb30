#pragma once

#include "app/facts.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace sorvanel::ui {

// Where the overlay and the toast put their top-left corner. On Linux the offsets count from
// the screen's available area, so that a top panel does not hide them.
QPoint corner_position(app::System system, const QRect& screen, const QRect& available);

// A frameless, always-on-top, see-through window on BG at the corner of the primary screen,
// owned by `root`. It never takes the keyboard focus: the phone types into the window the
// user was working in. Not shown yet: the caller fills it first.
QWidget* corner_window(QWidget* root, QSize size, qreal opacity);

} // namespace sorvanel::ui
