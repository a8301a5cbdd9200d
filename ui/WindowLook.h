// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace vzp {

inline const QColor Maroon(128, 0, 0);
inline const QColor Green(0, 128, 0);
inline const QColor Blue(0, 0, 255);

// Character height in pixels, as the windows were designed.
QFont designFont(const QString& family, int pixelHeight, bool bold = false);
QFont pointFont(const QString& family, int points, bool bold = false);
QIcon programIcon();
// Maps the design's Windows families to installed metric-compatible ones with Cyrillic.
void installFontSubstitutions();

} // namespace vzp
