// SPDX-License-Identifier: GPL-3.0-or-later
// The design's fonts and colours made from installed families, and the program's icon.
#include "WindowLook.h"

namespace vzp {

QFont designFont(const QString& family, int pixelHeight, bool bold) {
    QFont font(family);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QFont pointFont(const QString& family, int points, bool bold) {
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QIcon programIcon() {
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 32, 48, 64, 128, 256})
            i.addFile(QStringLiteral(":/icons/delk-vzp5-%1.png").arg(size), QSize(size, size));
        return i;
    }();
    return icon;
}

void installFontSubstitutions() {
    // fontconfig maps Arial, Courier New and Times New Roman to Liberation by itself, but
    // "MS Sans Serif" to the much wider DejaVu Sans.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"),
                              QStringLiteral("Liberation Serif"));
}

} // namespace vzp
