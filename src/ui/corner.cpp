/*
 * Places and builds the small frameless windows that show at a screen corner. corner_window gives
 * a not-yet-shown widget, already moved to corner_position on the primary screen.
 */
#include "ui/corner.h"

#include "ui/palette.h"

#include <QGuiApplication>
#include <QScreen>

namespace sorvanel::ui {

QPoint corner_position(app::System system, const QRect& screen, const QRect& available) {
    switch (system) {
    case app::System::Mac:
        // macOS and Windows count from the full screen geometry, not the available area.
        return screen.topLeft() + QPoint(12, 36);
    case app::System::Windows:
        return screen.topLeft() + QPoint(12, 12);
    case app::System::Linux:
        break;
    }
    // Linux, and any value not listed, uses the available area: one starting at (0, 28) gives (12,
    // 40).
    return available.topLeft() + QPoint(12, 12);
}

QWidget* corner_window(QWidget* root, QSize size, qreal opacity) {
    // Tool: no taskbar entry for a window that comes and goes on its own.
    auto* window = new QWidget(root, Qt::Window | Qt::Tool | Qt::FramelessWindowHint |
                                         Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Keeps the Tool window visible on macOS while the application is not active.
    window->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    window->setFixedSize(size);
    window->setWindowOpacity(opacity);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, BG);
    window->setPalette(palette);
    // Without auto-fill the palette's Window colour would not be painted.
    window->setAutoFillBackground(true);
    const QScreen* screen = QGuiApplication::primaryScreen();
    window->move(
        corner_position(app::THIS_SYSTEM, screen->geometry(), screen->availableGeometry()));
    return window;
}

} // namespace sorvanel::ui
