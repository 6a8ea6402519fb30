/*
 * Supplies the default Schedule: a toolkit single-shot timer tied to the context object.
 */
#include "ui/schedule.h"

#include <QTimer>

namespace sorvanel::ui {

Schedule qt_schedule() {
    return [](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
        QTimer::singleShot(delay, context, std::move(task));
    };
}

} // namespace sorvanel::ui
