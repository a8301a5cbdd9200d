// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;

namespace {

// Fewer rounds than the real ones keep the table fast; one test uses the real count.
constexpr int QuickIterations = 1000;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class AppSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void passwordIsNeverStoredInTheClear();
    void signIn_data();
    void signIn();
    void sameSecretGetsAnotherSalt();
    void damagedStoredPairRefusesEveryone_data();
    void damagedStoredPairRefusesEveryone();
    void clearingReturnsToTheEmptyPair();
    void unwritableFileIsReported();
    void placementSetting_data();
    void placementSetting();
};

void AppSettingsTest::passwordIsNeverStoredInTheClear() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    const QString password = QStringLiteral("Секрет-42 pass");
    {
        AppSettings settings(path);
        settings.setOperator(QStringLiteral("Оператор"), password);
        QCOMPARE(settings.save(), QString());
    }
    const QByteArray stored = readAll(path);
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(password.toUtf8()));
    QVERIFY(!stored.contains("42 pass"));
    QVERIFY(stored.contains("OperatorUser=Оператор"));
    QVERIFY(stored.contains("pbkdf2-sha256$100000$"));
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    const OperatorSettings check = AppSettings(path).operatorSettings();
    QVERIFY(check.configured());
    QVERIFY(check.accepts("Оператор", password.toStdString()));
    QVERIFY(!check.accepts("Оператор", "Секрет-42 pas"));
}

void AppSettingsTest::signIn_data() {
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default: both fields empty pass") << false << ""
                                                     << ""
                                                     << ""
                                                     << "" << true;
    QTest::newRow("default: a blank counts as text") << false << ""
                                                     << ""
                                                     << ""
                                                     << " " << false;
    QTest::newRow("default: a user name is refused") << false << ""
                                                     << ""
                                                     << "op"
                                                     << "" << false;
    QTest::newRow("configured: the pair passes") << true << "op"
                                                 << "pw"
                                                 << "op"
                                                 << "pw" << true;
    QTest::newRow("configured: wrong password") << true << "op"
                                                << "pw"
                                                << "op"
                                                << "pW" << false;
    QTest::newRow("configured: wrong user") << true << "op"
                                            << "pw"
                                            << "OP"
                                            << "pw" << false;
    QTest::newRow("configured: trailing blank matters") << true << "op"
                                                        << "pw"
                                                        << "op"
                                                        << "pw " << false;
    QTest::newRow("configured: empty fields refused") << true << "op"
                                                      << "pw"
                                                      << ""
                                                      << "" << false;
    QTest::newRow("configured: password alone refused") << true << "op"
                                                        << "pw"
                                                        << ""
                                                        << "pw" << false;
    QTest::newRow("configured: Cyrillic pair") << true << "Оператор"
                                               << "пароль"
                                               << "Оператор"
                                               << "пароль" << true;
    QTest::newRow("configured: empty user name") << true << ""
                                                 << "pw"
                                                 << ""
                                                 << "pw" << true;
}

void AppSettingsTest::signIn() {
    QFETCH(bool, configured);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, typedUser);
    QFETCH(QString, typedPassword);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    if (configured) {
        AppSettings settings(path);
        settings.setOperator(user, password, QuickIterations);
        QCOMPARE(settings.save(), QString());
    }
    const OperatorSettings check = AppSettings(path).operatorSettings();
    QCOMPARE(check.configured(), configured);
    QCOMPARE(check.problem(), QString());
    QCOMPARE(check.accepts(typedUser.toStdString(), typedPassword.toStdString()), accepted);
}

void AppSettingsTest::sameSecretGetsAnotherSalt() {
    const QString first = hashPassword(QStringLiteral("pw"), QuickIterations);
    const QString second = hashPassword(QStringLiteral("pw"), QuickIterations);
    QVERIFY(first != second);
    QVERIFY(OperatorSettings(QString(), first).accepts("", "pw"));
    QVERIFY(OperatorSettings(QString(), second).accepts("", "pw"));
}

void AppSettingsTest::damagedStoredPairRefusesEveryone_data() {
    QTest::addColumn<QString>("stored");
    const QString good = hashPassword(QStringLiteral("pw"), QuickIterations);
    const QStringList parts = good.split(u'$');
    auto with = [&parts](int index, const QString& value) {
        QStringList changed = parts;
        changed[index] = value;
        return changed.join(u'$');
    };
    QTest::newRow("password in the clear") << "pw";
    QTest::newRow("empty") << "";
    QTest::newRow("other scheme") << with(0, QStringLiteral("pbkdf2-sha1"));
    QTest::newRow("iterations not a number") << with(1, QStringLiteral("many"));
    QTest::newRow("zero iterations") << with(1, QStringLiteral("0"));
    QTest::newRow("iterations that would stall the sign-in")
        << with(1, QStringLiteral("2000000000"));
    QTest::newRow("salt not Base64") << with(2, QStringLiteral("!!!"));
    QTest::newRow("hash cut short") << with(3, parts.at(3).left(20));
    QTest::newRow("missing part") << QStringList(parts.mid(0, 3)).join(u'$');
}

void AppSettingsTest::damagedStoredPairRefusesEveryone() {
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue(QStringLiteral("OperatorUser"), QStringLiteral("op"));
        raw.setValue(QStringLiteral("OperatorPassword"), stored);
    }
    const OperatorSettings check = AppSettings(path).operatorSettings();
    QVERIFY(check.configured());
    QVERIFY(!check.problem().isEmpty());
    QVERIFY(!check.accepts("op", "pw"));
    QVERIFY(!check.accepts("op", stored.toStdString()));
    QVERIFY(!check.accepts("", ""));
}

void AppSettingsTest::clearingReturnsToTheEmptyPair() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    AppSettings settings(path);
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
    settings.setResultsFolder(QStringLiteral("/data/results"));
    QCOMPARE(settings.save(), QString());
    settings.clearOperator();
    QCOMPARE(settings.save(), QString());

    const AppSettings reread(path);
    QVERIFY(!reread.operatorSettings().configured());
    QVERIFY(reread.operatorSettings().accepts("", ""));
    QVERIFY(!reread.operatorSettings().accepts("op", "pw"));
    QCOMPARE(reread.resultsFolder(), QStringLiteral("/data/results"));
}

void AppSettingsTest::placementSetting_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("design");
    QTest::newRow("not set: centred") << QByteArray() << false;
    QTest::newRow("design") << QByteArray("Placement=design\n") << true;
    QTest::newRow("Design, spaced") << QByteArray("Placement= Design \n") << true;
    QTest::newRow("anything else: centred") << QByteArray("Placement=left\n") << false;
}

void AppSettingsTest::placementSetting() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, design);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\n" + ini);
    file.close();
    QCOMPARE(AppSettings(path).designPlacement(), design);
}

void AppSettingsTest::unwritableFileIsReported() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/settings.ini");
    AppSettings settings(path);
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), QuickIterations);
    const QString failure = settings.save();
    QVERIFY2(failure.contains(QStringLiteral("«%1»").arg(path)), qPrintable(failure));
}

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
