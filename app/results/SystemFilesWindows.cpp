// SPDX-License-Identifier: GPL-3.0-or-later
// Windows' text files (CRLF, a UTF-8 mark) and its plain reads; the profile keeps files private.
#include "SystemFiles.h"

#include <QFile>
#include <QFileInfo>

namespace vzp::sys {

// Gives Windows' answers to what SystemFiles.h asks of each system, with Qt's file classes doing
// the reading. Keeping files private and writing decimal points take no work here, so those
// functions are empty or report ready.
QByteArray textLineEnd() {
    return QByteArrayLiteral("\r\n");
}

QByteArray textFileStart() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

bool narrowFileNamesLossy() {
    return true;
}

void keepNewFilesPrivate() {}

Result<QByteArray> readRegularFileUpTo(const QString& path, qint64 limit, const QString& shown,
                                       const QString& notRegular) {
    const QFileInfo info(path);
    // A name that does not exist passes this check, so that the failed open below can report it as
    // not found.
    if (info.exists() && !info.isFile())
        return Failure{notRegular};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{QStringLiteral("Не удалось открыть файл «%1»: %2.")
                           .arg(shown, info.exists() ? QStringLiteral("нет прав на чтение")
                                                     : QStringLiteral("файл не найден"))};
    }
    // One byte past the limit tells a file that is too long from one that just fits: with a limit
    // of 100, a longer file gives 101 bytes.
    const QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("Не удалось прочитать файл «%1».").arg(shown)};
    return bytes;
}

PointDecimals::PointDecimals() = default;
PointDecimals::~PointDecimals() = default;

bool PointDecimals::active() const {
    return true;
}

} // namespace vzp::sys
