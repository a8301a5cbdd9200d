// SPDX-License-Identifier: GPL-3.0-or-later
// The disk operations under the results: why a write failed, in Russian, and all or nothing.
#include "DurableFile.h"
#include "QtTranslation.h"
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <algorithm>
#include <memory>

using namespace vzp;
using namespace vzp::storetest;

namespace {

// Takes fewer bytes than it is given and says nothing, as a write on a disk that fills does.
class ShortWrite final : public QFile {
public:
    explicit ShortWrite(bool unknown)
        : m_unknown(unknown) {}

protected:
    qint64 writeData(const char* data, qint64 length) override {
        if (m_unknown) {
            setErrorString(QCoreApplication::translate("QIODevice", "Unknown error"));
            return -1;
        }
        return QFile::writeData(data, std::min<qint64>(length, 7));
    }

private:
    bool m_unknown;
};

} // namespace

class DurableFileTest : public QObject {
    Q_OBJECT

private slots:
    void shortWriteIsAFullDisk_data();
    void shortWriteIsAFullDisk();
    void reasonsAreRussian_data();
    void reasonsAreRussian();
    void reasonsAreOursWhereQtTranslatesItsOwn_data();
    void reasonsAreOursWhereQtTranslatesItsOwn();
};

void DurableFileTest::reasonsAreRussian_data() {
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no room") << "No space left on device"
                             << "недостаточно места на диске";
    QTest::newRow("no rights") << "Permission denied"
                               << "нет прав на запись";
    QTest::newRow("Qt's own: a folder") << "file to open is a directory"
                                        << "на этом месте находится папка";
    QTest::newRow("missing") << "No such file or directory"
                             << "папка не найдена";
    // The system's own words, in whatever language its locale gives them.
    auto system = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    QTest::newRow("too big") << system(EFBIG) << "файл слишком велик для этого диска";
    QTest::newRow("a text that holds a shorter one")
        << system(ENXIO) << "устройство или адрес недоступны";
    QTest::newRow("a system text not in the list")
        << system(EBADF) << QStringLiteral("системная ошибка %1").arg(EBADF);
    QTest::newRow("Qt's words it does not explain") << "Unknown error"
                                                    << "непредвиденная ошибка файла";
    QTest::newRow("Windows in English: full") << "There is not enough space on the disk."
                                              << "недостаточно места на диске";
    QTest::newRow("Windows in English: no rights") << "Access is denied."
                                                   << "нет прав на запись";
    QTest::newRow("Windows in English: in use")
        << "The process cannot access the file because it is being used by another process."
        << "файл или устройство заняты";
    QTest::newRow("already Russian: kept") << "Файл занят сканером"
                                           << "Файл занят сканером";
}

void DurableFileTest::reasonsAreRussian() {
    QFETCH(QString, systemText);
    QFETCH(QString, expected);
    QCOMPARE(durable::reason(systemText), expected);
    // In the words a store message carries, whatever the locale.
    QFile missing(QDir::tempPath() + QStringLiteral("/no-such-folder-vzp/x"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QVERIFY(!durable::reason(missing.errorString()).contains(QStringLiteral("No such")));
}

void DurableFileTest::reasonsAreOursWhereQtTranslatesItsOwn_data() {
    QTest::addColumn<QString>("qtText"); // as Qt's file classes word it, before translation
    QTest::addColumn<QString>("expected");
    QTest::newRow("no room") << "No space left on device"
                             << "недостаточно места на диске";
    QTest::newRow("no rights") << "Permission denied"
                               << "нет прав на запись";
    QTest::newRow("missing") << "No such file or directory"
                             << "папка не найдена";
    QTest::newRow("too many files") << "Too many open files"
                                    << "открыто слишком много файлов";
}

// The program loads Qt's Russian translation, and Qt then words the commonest failures in its
// own Russian: the operator still reads the program's words for the cause.
void DurableFileTest::reasonsAreOursWhereQtTranslatesItsOwn() {
    QFETCH(QString, qtText);
    QFETCH(QString, expected);
    QTranslator translator;
    if (!installQtRussian(translator))
        QSKIP("Qt's Russian translation is not installed");
    const QString translated =
        QCoreApplication::translate("QIODevice", qtText.toUtf8().constData());
    const QString shown = durable::reason(translated);
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(translated != qtText, qPrintable(translated));
    QCOMPARE(shown, expected);
}

void DurableFileTest::shortWriteIsAFullDisk_data() {
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("russianQt");
    QTest::newRow("replace, short write") << false << false << false;
    QTest::newRow("replace, Qt's unknown error") << false << true << false;
    QTest::newRow("replace, Qt's unknown error in Russian") << false << true << true;
    QTest::newRow("append, short write") << true << false << false;
    QTest::newRow("append, Qt's unknown error in Russian") << true << true << true;
}

// A write that stops short with no error from the system is a full disk, and the operator reads
// so, not «Неизвестная ошибка».
void DurableFileTest::shortWriteIsAFullDisk() {
    QFETCH(bool, append);
    QFETCH(bool, unknown);
    QFETCH(bool, russianQt);
    QTranslator qtRussian;
    if (russianQt) {
        if (!installQtRussian(qtRussian).ok())
            QSKIP("Qt's Russian translation is not installed");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    const durable::DeviceFactory device = [unknown] {
        return std::make_unique<ShortWrite>(unknown);
    };
    const Result<> written =
        append ? durable::appendRecord(path, "h\r\n", "\r\n", "a,b,c,d,e,f,g,h,i\r\n", device)
               : durable::replaceContents(path, "a,b,c,d,e,f,g,h,i\r\n", device);
    if (russianQt)
        QCoreApplication::removeTranslator(&qtRussian);
    QVERIFY(!written.ok());
    QCOMPARE(written.failure(), QStringLiteral("недостаточно места на диске"));
    // All or nothing: no part of it is left.
    QCOMPARE(listing(dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(DurableFileTest)
#include "tst_durablefile.moc"
