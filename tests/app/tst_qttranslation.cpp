// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's standard buttons in Russian once its translation is installed.
#include "QtTranslation.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>

using namespace vzp;

class QtTranslationTest : public QObject {
    Q_OBJECT

private slots:
    void standardButtonsSpeakRussian();
};

void QtTranslationTest::standardButtonsSpeakRussian() {
    const QString file =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
    if (!QFileInfo::exists(file))
        QSKIP("Qt's Russian translation is not installed (qt6-translations-l10n)");

    QDialogButtonBox before(QDialogButtonBox::Yes | QDialogButtonBox::No);
    QCOMPARE(before.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Yes"));

    QTranslator translator;
    const Result<> installed = installQtRussian(translator);
    QVERIFY2(installed.ok(), qPrintable(installed.failure()));
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Close |
                         QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    QCOMPARE(box.button(QDialogButtonBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    QCOMPARE(box.button(QDialogButtonBox::Close)->text().remove(u'&'), QStringLiteral("Закрыть"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
}

QTEST_MAIN(QtTranslationTest)
#include "tst_qttranslation.moc"
