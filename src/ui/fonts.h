#pragma once

#include "app/facts.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace sorvanel::ui {

// The text family: the first preferred family that is installed, else the toolkit's default.
QString choose_text_family(const QStringList& installed, const QString& fallback);

// The text family for this machine, from the families the toolkit lists.
QString installed_text_family();

// The digits family is asked for by name; where it is missing the font matcher substitutes.
QString digits_family(app::System system = app::THIS_SYSTEM);

QFont make_font(const QString& family, int point_size, QFont::Weight weight = QFont::Normal);

} // namespace sorvanel::ui
