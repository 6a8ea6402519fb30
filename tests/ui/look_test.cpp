// How the windows look and where they sit: families, corner, the overlay's and the toast's
// texts, and the link's colours and press.

#include "ui/corner.h"
#include "ui/fonts.h"
#include "ui/overlay.h"
#include "window_desk.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvanel::ui {
namespace {

using ::testing::ElementsAre;
using testing::label_with_text;
using ::testing::SizeIs;
using testing::visible_windows;
using testing::WindowDesk;

// The result follows a fixed order of preference, not the order of the installed list. Futura wins
// though listed last, then Century Gothic, then Segoe UI, while DejaVu Sans and Arial are never
// picked. Matching is case-sensitive, so "futura" falls back to the default, as does an empty
// list.
TEST(TextFamily, FirstPreferredInstalledFamilyElseTheDefault) {
    struct Case {
        QStringList installed;
        QString chosen;
    };
    const std::vector<Case> cases = {
        {{"DejaVu Sans", "Segoe UI", "Century Gothic", "Futura"}, "Futura"},
        {{"Segoe UI", "Century Gothic"}, "Century Gothic"},
        {{"Arial", "Segoe UI"}, "Segoe UI"},
        {{"DejaVu Sans", "futura"}, "Default Sans"},
        {{}, "Default Sans"},
    };
    // Each failure message carries the installed list joined by commas, so a failing row can be
    // told apart.
    for (const Case& c : cases)
        EXPECT_EQ(choose_text_family(c.installed, "Default Sans"), c.chosen)
            << c.installed.join(",").toStdString();
}

TEST(DigitsFamily, AskedForByNamePerSystem) {
    EXPECT_EQ(digits_family(app::System::Mac), "DIN Alternate");
    EXPECT_EQ(digits_family(app::System::Windows), "Bahnschrift");
    EXPECT_EQ(digits_family(app::System::Linux), "Bahnschrift");
}

// On Windows the corner stays at 12 from the screen's top even under a 30 px top panel. On Linux
// the same panel moves it to 42, the available area's top plus 12. The Mac row under that panel
// gives 36. The second-screen row shows that the offset is added to the screen's own origin: 1920
// + 12 = 1932.
TEST(CornerPosition, OffsetsPerSystem) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect under_top_panel(0, 30, 1920, 1050);
    const QRect second_screen(1920, 0, 1280, 1024);
    struct Case {
        app::System system;
        QRect screen, available;
        QPoint corner;
    };
    const std::vector<Case> cases = {
        {app::System::Windows, screen, screen, {12, 12}},
        {app::System::Windows, screen, under_top_panel, {12, 12}},
        {app::System::Mac, screen, under_top_panel, {12, 36}},
        {app::System::Linux, screen, screen, {12, 12}},
        {app::System::Linux, screen, under_top_panel, {12, 42}},
        {app::System::Linux, second_screen, second_screen, {1932, 12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corner_position(c.system, c.screen, c.available), c.corner);
}

// A six-digit code is split after its third digit, and a three-digit code comes back unchanged
// with no trailing blank.
TEST(SpacedCode, ThreeDigitsABlankAndTheRest) {
    EXPECT_EQ(spaced_code("012345"), "012 345");
    EXPECT_EQ(spaced_code("123"), "123");
}

// Where the corner windows below are expected: the primary screen's available top-left moved 12 px
// right and 12 px down, the rule the Linux rows of the table follow.
QPoint expected_corner() {
    return QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(12, 12);
}

QColor text_colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

struct LabelLook {
    QString text;
    QPoint top_left;
    QString family;
    int points;
    QColor colour;
};

// Checks every listed label, plus the normal weight and the BG window colour that each must share.
// An ASSERT here returns only from this helper, so a missing label skips the labels after it but
// not the rest of the calling test.
void expect_looks(const QWidget* window, const std::vector<LabelLook>& looks) {
    for (const LabelLook& look : looks) {
        const QLabel* label = label_with_text(window, look.text);
        ASSERT_NE(label, nullptr) << look.text.toStdString();
        EXPECT_EQ(label->pos(), look.top_left) << look.text.toStdString();
        EXPECT_EQ(label->font().family(), look.family) << look.text.toStdString();
        EXPECT_EQ(label->font().pointSize(), look.points) << look.text.toStdString();
        EXPECT_EQ(label->font().weight(), QFont::Normal) << look.text.toStdString();
        EXPECT_EQ(text_colour(label), look.colour) << look.text.toStdString();
        EXPECT_EQ(label->palette().color(QPalette::Window), BG) << look.text.toStdString();
    }
}

void expect_corner_window(const QWidget* window, QSize size, qreal opacity) {
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->pos(), expected_corner());
    // The toolkit keeps opacity in 256 steps.
    EXPECT_NEAR(window->windowOpacity(), opacity, 1.0 / 255);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(window->palette().color(QPalette::Window), BG);
}

TEST(CodeOverlay, SizePlaceAndTexts) {
    WindowDesk desk;
    desk.pairing.pair_start(); // a code on offer, so that the cycle keeps the overlay
    desk.ui();
    desk.gui.put("code", "012345");
    desk.host.cycle();

    ASSERT_THAT(visible_windows(), SizeIs(1));
    const QWidget* overlay = visible_windows().front();
    expect_corner_window(overlay, {200, 74}, 0.78);
    // No preferred family is installed here: the texts use the toolkit's default.
    const QString fam = QApplication::font().family();
    // The 8 pt INK2 header sits at (12, 8). The code, split by spaced_code, sits at (10, 24) in 26
    // pt Bahnschrift, the family digits_family names on Windows and Linux.
    expect_looks(overlay, {{"CODE SORVANEL", {12, 8}, fam, 8, INK2},
                           {"012 345", {10, 24}, "Bahnschrift", 26, INK}});

    const Link* mark = testing::find_link(overlay);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), "✕");
    EXPECT_EQ(mark->font().family(), fam);
    EXPECT_EQ(mark->font().pointSize(), 10);
    EXPECT_EQ(text_colour(mark), INK2);
    // QRect::right() is the last pixel column, left + width - 1, so adding 1 gives the edge just
    // past the mark. That edge must be 194, six pixels inside the 200-wide overlay.
    EXPECT_EQ(mark->geometry().right() + 1, 200 - 6);
    EXPECT_EQ(mark->y(), 4);
    EXPECT_EQ(mark->cursor().shape(), Qt::PointingHandCursor);
}

TEST(Toast, SizePlaceAndTexts) {
    WindowDesk desk;
    desk.gui.put("toast", "TÉLÉPHONE DÉCONNECTÉ");
    desk.host.cycle();

    ASSERT_THAT(visible_windows(), SizeIs(1));
    const QWidget* toast = visible_windows().front();
    expect_corner_window(toast, {240, 52}, 0.85);
    const QString fam = QApplication::font().family();
    expect_looks(toast, {{"SORVANEL", {12, 8}, fam, 8, INK2},
                         {"TÉLÉPHONE DÉCONNECTÉ", {12, 24}, fam, 10, INK}});
}

TEST(Toast, ALongTextStaysOnOneLineCutByTheEdge) {
    WindowDesk desk;
    const std::string text(80, 'W');
    desk.gui.put("toast", text);
    desk.host.cycle();

    const QLabel* label = label_with_text(visible_windows().front(), QString::fromStdString(text));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->wordWrap());
    // Wider than the 228 px to the right of the label's x of 12, so the label runs past the
    // window's right edge, which cuts the text.
    EXPECT_GT(label->width(), 240 - 12);
    EXPECT_EQ(label->height(), label->sizeHint().height());
}

// Members are built in declaration order, so log exists before kit takes log.fn(). The kit gets
// Sans as its text family and Bahnschrift as its digits family, and parent hosts each test's
// links.
struct LinkDesk : testing::ToolkitReady {
    control::testing::LogLines log;
    Kit kit{"Sans", "Bahnschrift", log.fn()};
    QWidget parent;
};

// Sends the press synchronously at local (2, 2), with the given button as both the changing and
// the held button, so the command has run by the time this returns.
void send_press(Link* link, Qt::MouseButton button) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)),
                      button, button, Qt::NoModifier);
    QApplication::sendEvent(link, &press);
}

// A link rests in its own colour, BLUE here, turns INK while the pointer is over it and goes back
// to BLUE on leave.
TEST(LinkLabel, InkUnderThePointerAndItsOwnColourAfter) {
    LinkDesk desk;
    Link* link = desk.kit.link(
        &desk.parent, "QUITTER", [] {}, BLUE);
    EXPECT_EQ(text_colour(link), BLUE);
    EXPECT_EQ(link->font().pointSize(), 10);

    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(text_colour(link), INK);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(text_colour(link), BLUE);
}

TEST(LinkLabel, OnlyThePrimaryButtonRunsTheCommand) {
    LinkDesk desk;
    int runs = 0;
    Link* link = desk.kit.link(&desk.parent, "X", [&] { ++runs; });
    send_press(link, Qt::RightButton);
    EXPECT_EQ(runs, 0);
    send_press(link, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST(LinkLabel, AFailingCommandIsLoggedAndTheLinkStillWorks) {
    LinkDesk desk;
    int runs = 0;
    Link* link = desk.kit.link(&desk.parent, "X", [&] {
        if (++runs == 1)
            throw Error(ErrorKind::OS, "pas de navigateur");
    });
    send_press(link, Qt::LeftButton);
    send_press(link, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    // The failure is logged once, as the window prefix, the error kind's name and its message. The
    // exception does not reach the test, since the second press is still sent and runs.
    EXPECT_THAT(desk.log.lines(), ElementsAre("fenetre : OSError: pas de navigateur"));
}

} // namespace
} // namespace sorvanel::ui
