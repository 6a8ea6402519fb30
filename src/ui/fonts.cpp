#include "ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>

#include <array>

namespace sorvanel::ui {

QString choose_text_family(const QStringList& installed, const QString& fallback) {
    static const std::array<QString, 3> preferred = {"Futura", "Century Gothic", "Segoe UI"};
    for (const QString& family : preferred)
        if (installed.contains(family))
            return family;
    return fallback;
}

QString installed_text_family() {
    return choose_text_family(QFontDatabase::families(), QApplication::font().family());
}

QString digits_family(app::System system) {
    return system == app::System::Mac ? "DIN Alternate" : "Bahnschrift";
}

QFont make_font(const QString& family, int point_size, QFont::Weight weight) {
    QFont font(family);
    // A family that is not installed falls back to a sans-serif face, like the ones asked for.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(point_size);
    font.setWeight(weight);
    return font;
}

} // namespace sorvanel::ui
