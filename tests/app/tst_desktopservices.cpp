// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the Linux desktop services that need no X server: the stand-in system menu
// (which the recording fake must model the same way), the cursor counter, and doing nothing
// where there is no X11 connection.
#include "RecordingDesktopServices.h"
#include "SignalRestore.h"
#include "X11DesktopServices.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace vzp {
// Found by QCOMPARE through argument-dependent lookup, for readable failures.
char* toString(const std::vector<SystemMenuItem>& items) {
    QByteArray text;
    for (const auto& item : items) {
        text += item.separator ? QByteArray("---") : QByteArray::fromStdString(item.text);
        text += "(" + QByteArray::number(item.id) + ") ";
    }
    return qstrdup(text.constData());
}
} // namespace vzp

class TestDesktopServices : public QObject {
    Q_OBJECT

private slots:
    void systemMenuListsCloseThenAppendedItems_data();
    void systemMenuListsCloseThenAppendedItems();
    void cursorIsHiddenWhileCounterIsNegative_data();
    void cursorIsHiddenWhileCounterIsNegative();
    void restoreShowsTheCursor();
    void withoutX11TaskbarAndLayoutAreLeftAlone();
    void signalsWithoutAPipeAreLeftAsTheyWere();
};

namespace {

bool cursorHidden() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::BlankCursor;
}

std::unique_ptr<vzp::DesktopServices> make(const QString& kind) {
    if (kind == QLatin1String("fake"))
        return std::make_unique<vzp::test::RecordingDesktopServices>();
    return std::make_unique<vzp::X11DesktopServices>();
}

} // namespace

void TestDesktopServices::systemMenuListsCloseThenAppendedItems_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("X11 stand-in menu") << QStringLiteral("x11");
    QTest::newRow("recording fake models it the same") << QStringLiteral("fake");
}

void TestDesktopServices::systemMenuListsCloseThenAppendedItems() {
    QFETCH(QString, kind);
    const auto services = make(kind);
    const vzp::NativeWindow form = 0x1001;
    const vzp::NativeWindow other = 0x2002;
    const vzp::SystemMenuItem close{vzp::CloseCommandId, "Закрыть", false};
    using Items = std::vector<vzp::SystemMenuItem>;

    QCOMPARE(services->systemMenuItems(form), Items{close});

    services->appendSystemMenuSeparator(form, vzp::AboutCommandId);
    services->appendSystemMenuItem(form, vzp::AboutCommandId, "О программе");
    services->appendSystemMenuItem(form, 2000, "Протокол");
    const Items expected{close,
                         {vzp::AboutCommandId, "", true},
                         {vzp::AboutCommandId, "О программе", false},
                         {2000, "Протокол", false}};
    QCOMPARE(services->systemMenuItems(form), expected);
    QCOMPARE(services->systemMenuItems(other), Items{close});
}

void TestDesktopServices::cursorIsHiddenWhileCounterIsNegative_data() {
    QTest::addColumn<QList<bool>>("steps"); // true: show, false: hide
    QTest::addColumn<QList<int>>("counters");

    QTest::newRow("one hide hides") << QList<bool>{false} << QList<int>{-1};
    QTest::newRow("show after hide shows again") << QList<bool>{false, true} << QList<int>{-1, 0};
    QTest::newRow("show at close after a completed test keeps it visible")
        << QList<bool>{false, true, true} << QList<int>{-1, 0, 1};
    QTest::newRow("an extra show means one hide no longer hides")
        << QList<bool>{true, false} << QList<int>{1, 0};
    QTest::newRow("two hides need two shows")
        << QList<bool>{false, false, true, true} << QList<int>{-1, -2, -1, 0};
}

void TestDesktopServices::cursorIsHiddenWhileCounterIsNegative() {
    QFETCH(QList<bool>, steps);
    QFETCH(QList<int>, counters);
    vzp::X11DesktopServices services;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QCOMPARE(services.showCursor(steps[i]), counters[i]);
        QCOMPARE(cursorHidden(), counters[i] < 0);
    }
    services.restore();
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestDesktopServices::restoreShowsTheCursor() {
    {
        vzp::X11DesktopServices services;
        services.showCursor(false);
        services.showCursor(false);
        services.restore();
        QVERIFY(!cursorHidden());
        QCOMPARE(services.showCursor(false), -1);
        QVERIFY(cursorHidden());
    } // the destructor restores too
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestDesktopServices::withoutX11TaskbarAndLayoutAreLeftAlone() {
    QVERIFY(QGuiApplication::platformName() != QLatin1String("xcb"));
    vzp::X11DesktopServices services;
    services.activateKeyboardLayout("00000419");
    QCOMPARE(services.findTaskbar(), vzp::NativeWindow{0});
    services.showWindow(0, false);
    services.showWindow(0x1234, false);
    services.restore();
}

// No descriptor left for the pipe: start() says so and leaves every signal as it found it; a
// later start succeeds.
void TestDesktopServices::signalsWithoutAPipeAreLeftAsTheyWere() {
    struct sigaction before = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &before), 0);
    rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = ::fcntl(0, F_DUPFD, 0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    {
        vzp::SignalRestore refused;
        rlimit tight = limit;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree); // not even one more descriptor
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const vzp::Result<> started = refused.start();
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        QVERIFY(!started);
        QVERIFY2(started.failure().contains(QStringLiteral("открыто слишком много файлов")),
                 qPrintable(started.failure()));
        struct sigaction during = {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &during), 0);
        QVERIFY(during.sa_handler == before.sa_handler);
    }
    vzp::SignalRestore second;
    const vzp::Result<> started = second.start();
    QVERIFY2(started.ok(), qPrintable(started.failure()));
    struct sigaction taken = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &taken), 0);
    QVERIFY(taken.sa_handler != before.sa_handler);
}

QTEST_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
