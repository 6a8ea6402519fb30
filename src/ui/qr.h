#pragma once

#include "ui/kit.h"

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace sorvanel::ui {

inline constexpr int QR_BOX = 240; // px, the box's side whatever it holds
inline constexpr int QR_QUIET = 3; // modules of white around the code

// Dark modules, row by row, of the smallest level-L code that holds the text; none when no
// version does or the encoder fails.
using QrMatrix = std::vector<std::vector<bool>>;
std::optional<QrMatrix> qr_matrix(const std::string& text);

struct QrGeometry {
    int cell; // px per module
    int side; // px of the whole drawing, quiet zone included
};
QrGeometry qr_geometry(int modules);

// One rectangle per maximal horizontal run of dark modules: far fewer shapes than modules.
std::vector<QRect> dark_runs(const QrMatrix& matrix, int cell);

// The white square with the code's dark runs.
class QrCanvas : public QWidget {
public:
    QrCanvas(QWidget* parent, std::vector<QRect> runs, int side);
    void redraw(std::vector<QRect> runs, int side);
    const std::vector<QRect>& runs() const { return runs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QRect> runs_;
};

// The welcome window's QR box: the code of a text, or the text itself when no code holds it.
class QrBox : public QWidget {
public:
    QrBox(QWidget* parent, const Kit& kit);

    // Does nothing when `text` is what the box shows already.
    void draw_qr(const std::string& text);

    const std::optional<std::string>& shown() const { return shown_; }
    QrCanvas* canvas() const { return canvas_; }
    QLabel* fallback() const { return fallback_; }

private:
    const Kit& kit_;
    std::optional<std::string> shown_;
    QPointer<QrCanvas> canvas_;
    QPointer<QLabel> fallback_;
};

} // namespace sorvanel::ui
