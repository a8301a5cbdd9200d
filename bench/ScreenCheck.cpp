// SPDX-License-Identifier: GPL-3.0-or-later
// A screen as the X server showed it against the widgets' own render of it, pixel by pixel.
#include "ScreenCheck.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>

namespace vzp::bench {

ScreenComparison compareScreens(const QImage& shownIn, const QImage& expectedIn) {
    ScreenComparison result;
    if (shownIn.isNull() || expectedIn.isNull() || shownIn.size() != expectedIn.size()) {
        result.differing =
            std::max(shownIn.width() * shownIn.height(), expectedIn.width() * expectedIn.height());
        result.largestChannel = 255;
        return result;
    }
    const QImage shown = shownIn.convertToFormat(QImage::Format_RGB32);
    const QImage expected = expectedIn.convertToFormat(QImage::Format_RGB32);
    result.diff = QImage(expected.size(), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(result.diff.scanLine(y));
        for (int x = 0; x < expected.width(); ++x) {
            const int delta =
                std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                          std::abs(qBlue(a[x]) - qBlue(b[x]))});
            result.largestChannel = std::max(result.largestChannel, delta);
            if (delta > ChannelTolerance) {
                ++result.differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                const int grey = qGray(b[x]) / 3 + 128;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    result.whole = result.differing <= DifferingAllowed;
    return result;
}

void writeScreens(const QString& folder, const QString& name, const QImage& shown,
                  const QImage& expected, const QImage& diff) {
    const QDir dir(folder);
    shown.save(dir.filePath(name + QStringLiteral("-shown.png")));
    expected.save(dir.filePath(name + QStringLiteral("-expected.png")));
    if (!diff.isNull())
        diff.save(dir.filePath(name + QStringLiteral("-diff.png")));
}

} // namespace vzp::bench
