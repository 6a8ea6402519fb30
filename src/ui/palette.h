#pragma once

#include <QColor>

namespace sorvanel::ui {

// The program's colours, all opaque, fixed for the life of the process.
inline const QColor BG{0x00, 0x00, 0x00};    // every window, frame and label
inline const QColor INK{0xF2, 0xF2, 0xF0};   // main text; links under the pointer
inline const QColor INK2{0x8A, 0x8A, 0x8E};  // secondary text, captions, links at rest
inline const QColor INK3{0x4A, 0x4A, 0x4E};  // faint text and footer links
inline const QColor RULE{0x1C, 0x1C, 0x1F};  // one-pixel separators
inline const QColor BLUE{0x0A, 0x84, 0xFF};  // accent
inline const QColor ALERT{0xFF, 0x45, 0x3A}; // warnings and failures

} // namespace sorvanel::ui
