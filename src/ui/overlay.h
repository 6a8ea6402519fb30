#pragma once

#include "ui/kit.h"

#include <QWidget>

#include <functional>
#include <string>

namespace sorvanel::ui {

inline constexpr QSize CODE_SIZE{200, 74};
inline constexpr qreal CODE_OPACITY = 0.78;
inline constexpr QSize TOAST_SIZE{240, 52};
inline constexpr qreal TOAST_OPACITY = 0.85;

// "123456" is read out as "123 456".
QString spaced_code(const std::string& code);

// The code overlay, shown; its close mark runs `close`.
QWidget* build_code_overlay(QWidget* root, const Kit& kit, const std::string& code,
                            std::function<void()> close);

inline constexpr QSize CLOSED_SIZE{260, 74};

// The notice that pairing is closed after too many wrong codes, shown. Its button runs `reopen`;
// a press anywhere else on it runs `close`.
QWidget* build_closed_notice(QWidget* root, const Kit& kit, std::function<void()> reopen,
                             std::function<void()> close);

// The toast, shown; its owner decides when it goes.
QWidget* build_toast(QWidget* root, const Kit& kit, const std::string& text);

} // namespace sorvanel::ui
