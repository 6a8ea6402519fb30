#pragma once

#include "common/errors.h"
#include "ui/link.h"
#include "ui/palette.h"

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <functional>

namespace sorvanel::ui {

// What the host lends every window of the program: the text families, the label and link
// makers, the dark title bar, and the route of callback failures to the log.
class Kit {
public:
    Kit(QString fam, QString digits, LogFn log);

    const QString& fam() const { return fam_; }
    const QString& digits() const { return digits_; }

    // Runs a window callback. A failure is logged as "fenetre : {error}" and goes no further:
    // an exception must never unwind through the toolkit's event loop.
    void guard(const std::function<void()>& callback) const;
    std::function<void()> guarded(std::function<void()> callback) const;

    // A text on BG in the text family; the caller sets wrapping, alignment and layout.
    QLabel* label(QWidget* parent, const QString& text, int size, const QColor& colour = INK,
                  QFont::Weight weight = QFont::Normal) const;

    // A size-10 label with the hand cursor that runs `command` on a press of the primary
    // button; INK under the pointer, `colour` otherwise.
    Link* link(QWidget* parent, const QString& text, std::function<void()> command,
               const QColor& colour = INK2) const;

    // A size-9 bold caption in BG on INK, padded, with the hand cursor, that runs `command` on a
    // press of the primary button.
    Pressable* button(QWidget* parent, const QString& text, QMargins padding,
                      std::function<void()> command) const;

    // Windows only: asks for a dark title bar; best effort, silent on failure.
    void dark_titlebar(QWidget* window) const;

private:
    QString fam_;
    QString digits_;
    LogFn log_;
};

// Text and background of a label; the background stays BG like every label's.
void set_text_colour(QLabel* label, const QColor& colour);
void set_colours(QLabel* label, const QColor& text, const QColor& background);

} // namespace sorvanel::ui
