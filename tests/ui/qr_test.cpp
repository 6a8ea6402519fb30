// The QR box: level-L codes in the smallest version, the sizes that follow, runs of dark
// modules, the text shown in place of a code that no version holds, and no redrawing of the
// code already shown.

#include "ui/qr.h"
#include "window_desk.h"

#include <gtest/gtest.h>

namespace sorvanel::ui {
namespace {

using testing::PaintCounter;
using testing::ToolkitReady;

// Lowercase letters go in byte mode: these lengths fill the smallest versions of the table.
struct SizeCase {
    int length;
    int version;
    int modules;
    int cell;
    int side;
};
// Each row fits modules = 17 + 4 × version and side = (modules + 6) × cell, three quiet cells on
// each side: version 1 gives 21 modules and 27 × 8 = 216. The cell is the largest that keeps the
// side within 240 (27 × 9 = 243 is too wide) but never below 3. That floor is why version 15
// reaches 83 × 3 = 249.
const std::vector<SizeCase> SIZES = {
    {17, 1, 21, 8, 216},   {40, 3, 29, 6, 210},   {150, 7, 45, 4, 204},
    {260, 10, 57, 3, 189}, {440, 14, 73, 3, 237}, {500, 15, 77, 3, 249},
};

TEST(QrGeometry, CellAndSideFromTheModuleCount) {
    for (const SizeCase& c : SIZES) {
        const QrGeometry geometry = qr_geometry(c.modules);
        EXPECT_EQ(geometry.cell, c.cell) << "version " << c.version;
        EXPECT_EQ(geometry.side, c.side) << "version " << c.version;
    }
}

// Each length of letters lands in its row's version at level L. One letter past version 1's room
// gives 25 modules, version 2, and 3000 bytes give an empty result.
TEST(QrMatrix, LevelLInTheSmallestVersion) {
    for (const SizeCase& c : SIZES) {
        const auto matrix = qr_matrix(std::string(c.length, 'a'));
        ASSERT_TRUE(matrix) << c.length;
        EXPECT_EQ(matrix->size(), static_cast<std::size_t>(c.modules)) << c.length;
    }
    // One byte more than version 1 holds at level L moves to version 2.
    EXPECT_EQ(qr_matrix(std::string(18, 'a'))->size(), 25u);
    EXPECT_FALSE(qr_matrix(std::string(3000, 'a'))) << "more than version 40 holds";
}

// The modules that the runs paint, read back cell by cell.
QrMatrix painted(const std::vector<QRect>& runs, int modules, int cell) {
    // Rebuilds a matrix from runs. Each run must be one cell tall and start on the cell grid. Its
    // columns run from left / cell up to, not including, (right + 1) / cell, since QRect::right()
    // is inclusive, and rows and columns are shifted back by the quiet zone. at() throws on a run
    // outside the matrix.
    QrMatrix back(modules, std::vector<bool>(modules));
    for (const QRect& run : runs) {
        EXPECT_EQ(run.height(), cell);
        EXPECT_EQ(run.x() % cell, 0);
        for (int x = run.left() / cell; x < (run.right() + 1) / cell; ++x)
            back.at(run.top() / cell - QR_QUIET).at(x - QR_QUIET) = true;
    }
    return back;
}

// Runs are horizontal, one per maximal stretch of dark modules in a row, listed row by row from
// the left and offset by three cells. With cell 5, row 0's first two modules become (15, 15, 10,
// 5), the light row 1 gives no run, and the full row 3 gives (15, 30, 20, 5).
TEST(DarkRuns, EachMaximalRunIsOneRectangleInsideTheQuietZone) {
    const QrMatrix matrix = {{true, true, false, true},
                             {false, false, false, false},
                             {true, false, true, true},
                             {true, true, true, true}};
    const std::vector<QRect> runs = dark_runs(matrix, 5);
    const std::vector<QRect> expected = {QRect(15, 15, 10, 5), QRect(30, 15, 5, 5),
                                         QRect(15, 25, 5, 5), QRect(25, 25, 10, 5),
                                         QRect(15, 30, 20, 5)};
    EXPECT_EQ(runs, expected);

    const auto code = qr_matrix("http://192.168.1.20:8765");
    ASSERT_TRUE(code);
    const int n = static_cast<int>(code->size());
    // A real code drawn with cell 7 must read back module for module.
    EXPECT_EQ(painted(dark_runs(*code, 7), n, 7), *code);
}

// Members are built in declaration order, so box is made after the kit and window it needs. The
// constructor body then sizes and shows the window.
struct QrDesk : ToolkitReady {
    QrDesk() {
        window.resize(300, 300);
        window.show();
    }
    control::testing::LogLines log;
    Kit kit{"Sans", "Bahnschrift", log.fn()};
    QWidget window;
    QrBox* box = new QrBox(&window, kit);
};

// Each canvas takes its version's side at the box's origin, with runs one cell tall. The box stays
// 240 square, so version 15's 249 px canvas is cut.
TEST(QrBox, TheCanvasTakesTheSideOfEachVersionAndTheBoxKeeps240) {
    QrDesk desk;
    for (const SizeCase& c : SIZES) {
        desk.box->draw_qr(std::string(c.length, 'a'));
        ASSERT_NE(desk.box->canvas(), nullptr);
        EXPECT_EQ(desk.box->canvas()->size(), QSize(c.side, c.side)) << "version " << c.version;
        EXPECT_EQ(desk.box->canvas()->pos(), QPoint(0, 0));
        EXPECT_EQ(desk.box->canvas()->runs().front().height(), c.cell);
        EXPECT_EQ(desk.box->size(), QSize(240, 240)) << "a wider code is cut at the box's edge";
    }
}

TEST(QrBox, ATextNoVersionHoldsIsShownAsTextThenReplacedByTheNextCode) {
    QrDesk desk;
    desk.box->draw_qr("http://192.168.1.20:8765");
    const std::string too_long(3000, 'a');
    desk.box->draw_qr(too_long);
    EXPECT_EQ(desk.box->canvas(), nullptr);
    ASSERT_NE(desk.box->fallback(), nullptr);
    EXPECT_EQ(desk.box->fallback()->text().toStdString(), too_long);
    EXPECT_TRUE(desk.box->fallback()->wordWrap());
    EXPECT_EQ(desk.box->fallback()->width(), 240);
    EXPECT_EQ(desk.box->fallback()->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(desk.box->fallback()->font().pointSize(), 10);

    desk.box->draw_qr("http://192.168.1.20:8765");
    EXPECT_EQ(desk.box->fallback(), nullptr);
    ASSERT_NE(desk.box->canvas(), nullptr);
    // findChildren also finds hidden labels, so a count of 0 means the text label has left the
    // box, not merely been hidden.
    EXPECT_EQ(desk.box->findChildren<QLabel*>().size(), 0u) << "no trace of the text";
    EXPECT_EQ(desk.box->shown(), "http://192.168.1.20:8765");
}

TEST(QrBox, TheSameTextTwiceIsNotDrawnAgain) {
    QrDesk desk;
    desk.box->draw_qr("http://192.168.1.20:8765");
    // Lets the first draw's paint happen before the counter is installed, so only later paints
    // count.
    QApplication::processEvents();
    PaintCounter counter;
    desk.box->canvas()->installEventFilter(&counter);
    desk.box->draw_qr("http://192.168.1.20:8765");
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    desk.box->draw_qr("http://192.168.1.21:8765");
    QApplication::processEvents();
    EXPECT_GE(counter.paints, 1) << "a new text is drawn at once";
}

} // namespace
} // namespace sorvanel::ui
