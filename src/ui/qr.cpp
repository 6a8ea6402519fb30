#include "ui/qr.h"

#include "ui/palette.h"

#include <QPainter>

#include <qrcodegen.hpp>

#include <algorithm>

namespace sorvanel::ui {

std::optional<QrMatrix> qr_matrix(const std::string& text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    try {
        // encodeText would raise the level when room is left; the level stays L on purpose,
        // so the smallest version, with the largest modules, is always the one drawn.
        const QrCode code =
            QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), QrCode::Ecc::LOW,
                                   QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
        const int n = code.getSize();
        if (n <= 0)
            return std::nullopt;
        QrMatrix matrix(n, std::vector<bool>(n));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                matrix[y][x] = code.getModule(x, y);
        return matrix;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QrGeometry qr_geometry(int modules) {
    const int cell = std::max(3, QR_BOX / (modules + 2 * QR_QUIET));
    return {cell, (modules + 2 * QR_QUIET) * cell};
}

std::vector<QRect> dark_runs(const QrMatrix& matrix, int cell) {
    std::vector<QRect> runs;
    const int n = static_cast<int>(matrix.size());
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n;) {
            if (!matrix[y][x]) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < n && matrix[y][x])
                ++x;
            runs.emplace_back(QPoint((x0 + QR_QUIET) * cell, (y + QR_QUIET) * cell),
                              QSize((x - x0) * cell, cell));
        }
    }
    return runs;
}

QrCanvas::QrCanvas(QWidget* parent, std::vector<QRect> runs, int side) : QWidget(parent) {
    redraw(std::move(runs), side);
}

void QrCanvas::redraw(std::vector<QRect> runs, int side) {
    runs_ = std::move(runs);
    setFixedSize(side, side);
}

void QrCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Whole-pixel rectangles: edges stay sharp at every scaling a camera may meet.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), Qt::white);
    for (const QRect& run : runs_)
        painter.fillRect(run, Qt::black);
}

QrBox::QrBox(QWidget* parent, const Kit& kit) : QWidget(parent), kit_(kit) {
    setFixedSize(QR_BOX, QR_BOX);
}

void QrBox::draw_qr(const std::string& text) {
    if (shown_ == text)
        return;
    shown_ = text;
    delete fallback_;

    const auto matrix = qr_matrix(text);
    if (!matrix) {
        // The next code that fits gets a fresh canvas.
        delete canvas_;
        fallback_ = kit_.label(this, QString::fromStdString(text), 10, INK);
        fallback_->setWordWrap(true);
        fallback_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fallback_->setFixedSize(QR_BOX, QR_BOX);
        fallback_->move(0, 0);
        fallback_->show();
        return;
    }
    const QrGeometry geometry = qr_geometry(static_cast<int>(matrix->size()));
    auto runs = dark_runs(*matrix, geometry.cell);
    if (canvas_) {
        canvas_->redraw(std::move(runs), geometry.side);
    } else {
        canvas_ = new QrCanvas(this, std::move(runs), geometry.side);
        canvas_->move(0, 0);
        canvas_->show();
    }
    // Drawn now, not at the next idle moment: the code on screen is what a camera may be
    // reading.
    canvas_->repaint();
}

} // namespace sorvanel::ui
