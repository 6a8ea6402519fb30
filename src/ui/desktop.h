#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

namespace sorvanel::ui {

// What the welcome window asks of the desktop around it.
struct Desktop {
    // Opens a web address or a mailto: link with the desktop's default handler; false when
    // nothing could be started.
    std::function<bool(const std::string& link)> open;
    // A modal yes/no question with a warning icon, "no" by default; true on "yes".
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;
};

Desktop system_desktop();

} // namespace sorvanel::ui
