// SPDX-License-Identifier: GPL-3.0-or-later
// One window per display: the display's key, and a second copy refused while the first runs.
#include "InstanceLock.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;

using Environment = QHash<QString, QString>;
Q_DECLARE_METATYPE(Environment)

namespace {

std::function<QString(const char*)> reading(const Environment& environment) {
    return [environment](const char* name) { return environment.value(QLatin1String(name)); };
}

} // namespace

// Which display a copy would cover, and that a second lock on it is refused while the first is
// held.
class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    void displayKey_data();
    void displayKey();
    void secondCopyOnOneDisplayIsRefused();
};

void TestInstanceLock::displayKey_data() {
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QString>("key");
    QTest::newRow("X display") << Environment{{"DISPLAY", ":0"}} << "_0";
    QTest::newRow("a screen number names the same display")
        << Environment{{"DISPLAY", ":0.1"}} << "_0";
    QTest::newRow("another display, another lock") << Environment{{"DISPLAY", ":12"}} << "_12";
    QTest::newRow("remote display: host kept, made safe for a file name")
        << Environment{{"DISPLAY", "host/unix:3.0"}} << "host_unix_3";
    QTest::newRow("Wayland without X")
        << Environment{{"WAYLAND_DISPLAY", "wayland-0"}} << "wayland-0";
    QTest::newRow("offscreen covers no screen")
        << Environment{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}} << "";
    QTest::newRow("minimal covers no screen")
        << Environment{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "minimal:enable_fonts"}} << "";
    QTest::newRow("platform chosen by name still on the display")
        << Environment{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}} << "_0";
    QTest::newRow("no display at all") << Environment{} << "";
}

void TestInstanceLock::displayKey() {
    QFETCH(Environment, environment);
    QFETCH(QString, key);
    QCOMPARE(InstanceLock::displayKey(reading(environment)), key);
}

void TestInstanceLock::secondCopyOnOneDisplayIsRefused() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    {
        InstanceLock first(folder.path(), QStringLiteral("_0"));
        const Result<InstanceLock::State> taken = first.take();
        QVERIFY2(taken, qPrintable(taken.failure()));
        QCOMPARE(taken.value(), InstanceLock::State::Taken);

        InstanceLock second(folder.path(), QStringLiteral("_0"));
        const Result<InstanceLock::State> refused = second.take();
        QVERIFY2(refused, qPrintable(refused.failure()));
        QCOMPARE(refused.value(), InstanceLock::State::HeldByRunningCopy);

        InstanceLock elsewhere(folder.path(), QStringLiteral("_1"));
        const Result<InstanceLock::State> other = elsewhere.take();
        QVERIFY2(other, qPrintable(other.failure()));
        QCOMPARE(other.value(), InstanceLock::State::Taken);
    }
    // Closed: nothing is left behind, and the next copy opens.
    QVERIFY(QDir(folder.path()).isEmpty());
    InstanceLock next(folder.path(), QStringLiteral("_0"));
    const Result<InstanceLock::State> taken = next.take();
    QVERIFY2(taken && taken.value() == InstanceLock::State::Taken, qPrintable(taken.failure()));
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
