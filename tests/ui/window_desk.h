#pragma once

#include "control/desk.h"
#include "ui/host.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

namespace sorvanel::ui::testing {

// The toolkit on its offscreen platform, made once for the whole test program.
inline void ensure_application() {
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char program[] = "ui_tests";
        static char* argv[] = {program, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
}

// The host's timers, moved by hand: a task runs when the test advances past its due time,
// and not at all if its context object is gone by then.
class ManualTimers {
public:
    Schedule schedule() {
        return
            [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
                pending_.push_back({now_ + delay, QPointer<QObject>(context), std::move(task)});
            };
    }

    void advance(std::chrono::milliseconds step) {
        const auto until = now_ + step;
        for (;;) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->due <= until && (next == pending_.end() || it->due < next->due))
                    next = it;
            if (next == pending_.end())
                break;
            Pending due = std::move(*next);
            pending_.erase(next);
            now_ = due.due;
            if (due.context)
                due.task();
        }
        now_ = until;
    }

    std::size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> task;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Pending> pending_;
};

struct ToolkitReady {
    ToolkitReady() { ensure_application(); }
};

// A window host with a real pairing record, a fake clock and hand-driven timers.
struct WindowDesk : ToolkitReady, control::testing::Desk {
    WindowDesk()
        : host(
              gui, pairing, log.fn(), 8765, [this] { ++ended; }, timers.schedule()) {}

    ManualTimers timers;
    int ended = 0;
    WindowHost host;

    std::optional<std::string> code() {
        auto guard = control.lock();
        return pairing.PAIR.code;
    }
};

// Counts the paint events of the widgets it is installed on.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// The program's windows that are on screen now.
inline std::vector<QWidget*> visible_windows() {
    std::vector<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            shown.push_back(window);
    return shown;
}

inline std::vector<std::string> texts_of(const QWidget* window) {
    std::vector<std::string> texts;
    for (const QLabel* label : window->findChildren<QLabel*>())
        texts.push_back(label->text().toStdString());
    return texts;
}

// Link has no meta-object of its own, so it is told from other labels by its C++ type.
inline Link* find_link(const QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (auto* link = dynamic_cast<Link*>(label))
            return link;
    return nullptr;
}

inline QLabel* label_with_text(const QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

} // namespace sorvanel::ui::testing
