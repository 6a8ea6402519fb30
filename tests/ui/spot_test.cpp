// The laser spot on the window thread: where it shows, what it takes of input, how it follows the
// laser, and that it leaves after the finger lifts; and the clamp that keeps it on the desktop.

#include "ui/spot.h"
#include "window_desk.h"

#include <QCoreApplication>
#include <QCursor>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sorvanel::ui {
namespace {

TEST(OntoScreens, KeepsThePointWhereAScreenShowsIt) {
    // A 1280x800 screen with a taller one on its right: a gap lies under the first.
    const QList<QRect> screens{{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    const struct {
        QPointF given, kept;
    } cases[] = {
        {{640, 400}, {640, 400}},     {{2000, 1000}, {2000, 1000}}, {{-30, 50}, {0, 50}},
        {{100, 900}, {100, 799}},     {{5000, -7}, {3199, 0}},      {{1279.5, 900}, {1280, 900}},
        {{1200.5, 10}, {1200.5, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onto_screens(c.given, screens), c.kept) << c.given.x() << "," << c.given.y();
}

QWidget* shown_spot() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowTitle() == "SORVANEL LASER" && window->isVisible())
            return window;
    return nullptr;
}

template <typename Check> bool while_events_run(Check check) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LaserSpot, ShowsAtThePointerFollowsTheLaserAndLeavesAfterTheLift) {
    testing::ensure_application();
    // The feed outlives the window, which lets go of it as it goes, as in the program.
    playback::SpotFeed feed;
    QWidget root;
    new LaserSpot(&root, feed);
    QCursor::setPos(200, 150);

    feed.styled({40, "#00ff00"});
    feed.touched();
    std::thread([&] { feed.moved(10, -5); }).join();
    QWidget* spot = nullptr;
    ASSERT_TRUE(while_events_run([&] { return (spot = shown_spot()) != nullptr; }));
    ASSERT_TRUE(while_events_run([&] { return spot->geometry().center() == QPoint(209, 144); }))
        << spot->geometry().x() << "," << spot->geometry().y();
    EXPECT_EQ(spot->size(), QSize(40, 40));
    const Qt::WindowFlags flags = spot->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_FALSE(spot->mask().isEmpty());

    feed.lifted();
    EXPECT_TRUE(while_events_run([] { return shown_spot() == nullptr; }));

    // The next touch starts again where the pointer is now.
    QCursor::setPos(600, 500);
    feed.touched();
    ASSERT_TRUE(while_events_run([&] { return shown_spot() != nullptr; }));
    EXPECT_EQ(shown_spot()->geometry().center(), QPoint(599, 499));
}

} // namespace
} // namespace sorvanel::ui
