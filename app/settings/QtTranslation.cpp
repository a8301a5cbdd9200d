// SPDX-License-Identifier: GPL-3.0-or-later
// Finds Qt's Russian catalogue beside the program or in Qt's own folder, and installs it.
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>

namespace vzp {

Result<> installQtRussian(QTranslator& translator) {
    // Where Qt is installed (Debian's qt6-translations-l10n), else beside the program as it is
    // shipped for Windows.
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/translations")};
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const QString& folder : folders) {
        if (translator.load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            if (!QCoreApplication::installTranslator(&translator))
                break;
            return success();
        }
    }
    return Failure{QStringLiteral("Перевод Qt на русский язык (qtbase_ru.qm) не найден в %1; "
                                  "кнопки стандартных окон будут на английском.")
                       .arg(QDir::toNativeSeparators(folders.join(QStringLiteral(", "))))};
}

} // namespace vzp
