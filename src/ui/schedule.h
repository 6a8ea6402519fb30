#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace sorvanel::ui {

// Runs a task once on the window thread after a delay, unless its context object is gone by
// then (a toast's timer dies with the toast). Tests replace it to move time by hand.
using Schedule =
    std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()>)>;

// The toolkit's own single-shot timers.
Schedule qt_schedule();

} // namespace sorvanel::ui
