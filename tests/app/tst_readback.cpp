// SPDX-License-Identifier: GPL-3.0-or-later
// What the subject sees: a whole session on a real X server, with the real timer and clock, and
// at each screen the window's pixels read back from the server (the root window, as a
// screenshot reads it) compared with the widgets' own render of that screen. Each timed screen
// is read at its onset, before the window may repaint anything, and again once it has settled.
#include "About.h"
#include "BackingStorePresenter.h"
#include "FormFakes.h"
#include "NumericEdit.h"
#include "PreciseTimer.h"
#include "RecordingDesktopServices.h"
#include "SystemClock.h"
#include "VisualMemoryUnit.h"
#include "X11PresentPresenter.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace vzp;
using namespace vzp::test;

namespace {

// Smoothed glyph edges come from one renderer on both sides; a channel may still differ by a
// step where the server converts. Anything more is a different screen.
constexpr int ChannelTolerance = 8;
constexpr int PixelTolerance = 0;
constexpr int PracticeRestPhase = 3;

QImage onDisplay(const QWidget& window) {
    const QPoint at = window.mapToGlobal(QPoint(0, 0));
    return window.screen()
        ->grabWindow(0, at.x(), at.y(), window.width(), window.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage rendered(QWidget& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ beyond the tolerance; written out with both images where any does.
int differingPixels(const QImage& display, const QImage& widgets, const QString& name) {
    if (display.size() != widgets.size())
        return display.width() * display.height();
    QImage diff(display.size(), QImage::Format_RGB32);
    diff.fill(Qt::black);
    int count = 0;
    for (int y = 0; y < display.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(display.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(widgets.constScanLine(y));
        for (int x = 0; x < display.width(); ++x) {
            const int d =
                std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                          std::abs(qBlue(a[x]) - qBlue(b[x]))});
            if (d > ChannelTolerance) {
                ++count;
                diff.setPixel(x, y, qRgb(255, 0, 255));
            }
        }
    }
    if (count > PixelTolerance) {
        const QString dir = qEnvironmentVariable("VZP_READBACK_OUT", QDir::currentPath());
        QDir().mkpath(dir);
        display.save(dir + u'/' + name + QStringLiteral("-display.png"));
        widgets.save(dir + u'/' + name + QStringLiteral("-widgets.png"));
        diff.save(dir + u'/' + name + QStringLiteral("-diff.png"));
    }
    return count;
}

// Passes everything through; reads the display back at each onset, before the window hears
// of it (and so before it may repaint). Planted: the practice screen's rest is never shown.
class WatchingPresenter final : public Presenter {
public:
    WatchingPresenter(std::unique_ptr<Presenter> inner, QWidget& window, bool dropRest)
        : m_inner(std::move(inner))
        , m_window(window)
        , m_dropRest(dropRest) {}

    void prepare(const Screen& screen) override {
        if (m_dropRest && screen.phase == PracticeRestPhase)
            return;
        m_inner->prepare(screen);
    }
    bool show(int phase, std::int64_t atFrame) override {
        if (m_dropRest && phase == PracticeRestPhase)
            return false;
        return m_inner->show(phase, atFrame);
    }
    void discard() override { m_inner->discard(); }
    std::optional<Onset> lastOnset() const override { return m_inner->lastOnset(); }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_inner->setOnPresented([this, handler = std::move(handler)](const Onset& onset) {
            if (onset.phase >= 0 && onset.phase <= 2)
                atOnset.push_back({onset.phase, onDisplay(m_window)});
            handler(onset);
        });
    }
    bool countsFrames() const override { return m_inner->countsFrames(); }
    bool preparesOffWindow() const override { return m_inner->preparesOffWindow(); }
    double refreshHz() const override { return m_inner->refreshHz(); }
    std::int64_t nowUs() const override { return m_inner->nowUs(); }
    void warmUp(const std::vector<QWidget*>& widgets) override { m_inner->warmUp(widgets); }

    struct Read {
        int phase;
        QImage display;
    };
    std::vector<Read> atOnset;

private:
    std::unique_ptr<Presenter> m_inner;
    QWidget& m_window;
    bool m_dropRest;
};

struct RealSession {
    explicit RealSession(const QString& path, bool dropRest = false) {
        form = std::make_unique<TForm1>(
            FormSeams{desktop, clock, timer, operatorCheck, prompts, &results});
        about = std::make_unique<TAboutBox>([this] { form->AboutConfirmed(); });
        form->setAboutBox(about.get());
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const auto id = static_cast<std::uint32_t>(form->winId());
        std::unique_ptr<Presenter> inner;
        if (path == QLatin1String("present")) {
            std::unique_ptr<X11PresentLink> link = X11PresentLink::open(id);
            QVERIFY2(link, "the X server has Present");
            inner = std::make_unique<X11PresentPresenter>(*form, std::move(link));
        } else if (path == QLatin1String("copy")) {
            std::unique_ptr<X11WindowLink> link = X11WindowLink::open(id);
            QVERIFY(link);
            inner = std::make_unique<X11CopyPresenter>(*form, std::move(link));
        } else {
            inner = std::make_unique<BackingStorePresenter>(
                *form, [this] { return clock.nowUs(); }, x11CopyCarriedOut());
        }
        auto watching = std::make_unique<WatchingPresenter>(std::move(inner), *form, dropRest);
        watcher = watching.get();
        form->usePresenter(std::move(watching));
        QTest::qWait(300); // the first frames, and the refresh measured where it must be
    }
    ~RealSession() {
        if (form && form->isVisible())
            form->close();
    }

    void key(Qt::Key k) { QTest::keyClick(static_cast<QWidget*>(nullptr), k); }
    void start() {
        form->WMSysCommand(AboutCommandId);
        QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("OKButton")),
                          Qt::LeftButton);
        form->findChild<QLineEdit*>(QStringLiteral("EditUser"))->setText(QStringLiteral("RB-1"));
        auto* name = form->findChild<QLineEdit*>(QStringLiteral("EditPassword"));
        name->setText(QStringLiteral("Иванов И.И."));
        name->setFocus();
        key(Qt::Key_Return);
    }
    // Waits for the screen of that phase to be reported, then for it to settle.
    bool waitForOnset(int phase, std::size_t count) {
        const bool reached = QTest::qWaitFor(
            [&] {
                return watcher->atOnset.size() >= count && watcher->atOnset.back().phase == phase;
            },
            5000);
        QTest::qWait(150);
        return reached;
    }

    SystemClock clock;
    PreciseTimer timer;
    RecordingDesktopServices desktop;
    FixedOperator operatorCheck;
    RecordingPrompts prompts;
    MemoryResults results;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TAboutBox> about;
    WatchingPresenter* watcher = nullptr;
};

} // namespace

class ReadBackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyScreenIsWholeOnTheDisplay_data();
    void everyScreenIsWholeOnTheDisplay();
    void aCaptionWithoutTheRestOfTheWindowIsSeen_data();
    void aCaptionWithoutTheRestOfTheWindowIsSeen();

private:
    void compareNow(RealSession& s, const QString& name);
};

void ReadBackTest::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    QApplication::setCursorFlashTime(0); // the text cursor stays as it is drawn
}

void ReadBackTest::compareNow(RealSession& s, const QString& name) {
    const QImage widgets = rendered(*s.form);
    QCOMPARE(differingPixels(onDisplay(*s.form), widgets, name), 0);
}

void ReadBackTest::everyScreenIsWholeOnTheDisplay_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("present") << QStringLiteral("present");
    QTest::newRow("copy") << QStringLiteral("copy");
    QTest::newRow("backing store") << QStringLiteral("backing store");
}

void ReadBackTest::everyScreenIsWholeOnTheDisplay() {
    QFETCH(QString, path);
    RealSession s(path);
    if (QTest::currentTestFailed())
        return;
    const QString tag = path.simplified().replace(u' ', u'-');
    s.start();
    QTest::qWait(300);
    QCOMPARE(s.form->session().ScreenState, ssPractice);
    compareNow(s, tag + QStringLiteral("-practice"));

    const QStringList phaseNames{QStringLiteral("caption"), QStringLiteral("numbers"),
                                 QStringLiteral("answer")};
    std::size_t onsets = 0;
    s.key(Qt::Key_F1);
    for (int task = 1; task <= TaskCount; ++task) {
        for (int phase = 0; phase <= 2; ++phase) {
            QVERIFY2(s.waitForOnset(phase, ++onsets), "the screen was reported");
            if (task != 1 && task != TaskCount)
                continue;
            const QString name =
                QStringLiteral("%1-task%2-%3").arg(tag).arg(task).arg(phaseNames[phase]);
            // Whole at its onset, and still the same once the window has repainted.
            const QImage widgets = rendered(*s.form);
            QCOMPARE(differingPixels(s.watcher->atOnset.back().display, widgets,
                                     name + QStringLiteral("-onset")),
                     0);
            compareNow(s, name);
        }
        if (task == 1) {
            // What the subject types is in its field, with the focus on the next one.
            QTest::keyClicks(static_cast<QWidget*>(nullptr), QStringLiteral("1425"));
            QTest::qWait(100);
            QCOMPARE(s.form->session().Answers(1, 1), 14);
            QCOMPARE(s.form->session().Answers(1, 2), 25);
            QCOMPARE(s.form->answerField(1)->text(), QStringLiteral("14"));
            compareNow(s, tag + QStringLiteral("-task1-typed"));
        }
        s.key(Qt::Key_Return);
    }
    QVERIFY(QTest::qWaitFor([&] { return s.form->session().ScreenState == ssFinished; }, 2000));
    QTest::qWait(300);
    compareNow(s, tag + QStringLiteral("-closing"));

    // The record agrees with itself: every phase timed from its screen's onset, each length
    // rounded once from them, and each answer time the period the subject had.
    for (int task = 1; task <= TaskCount; ++task) {
        const PhaseMarks& marks = s.form->session().Phases[task - 1];
        QVERIFY(marks.captionOnsetUs > 0 && marks.exposureOnsetUs > marks.captionOnsetUs &&
                marks.answerOnsetUs > marks.exposureOnsetUs);
        QCOMPARE(marks.answerStartMs, msOfUs(marks.answerOnsetUs));
        const double answerMs = s.form->session().AnswerTimes[task] * 1000.0;
        QVERIFY(answerMs >= 0);
        QVERIFY2(std::abs(answerMs - static_cast<double>(marks.answerPeriodMs())) <= 1.0,
                 qPrintable(QStringLiteral("task %1: answer time %2 ms, period %3 ms")
                                .arg(task)
                                .arg(answerMs)
                                .arg(marks.answerPeriodMs())));
    }
}

void ReadBackTest::aCaptionWithoutTheRestOfTheWindowIsSeen_data() {
    everyScreenIsWholeOnTheDisplay_data();
}

void ReadBackTest::aCaptionWithoutTheRestOfTheWindowIsSeen() {
    QFETCH(QString, path);
    RealSession s(path, true);
    if (QTest::currentTestFailed())
        return;
    s.start();
    QTest::qWait(300);
    s.key(Qt::Key_F1);
    QVERIFY(s.waitForOnset(0, 1));
    // The practice screen is still there around the caption: the comparison must see it.
    const QString dir = qEnvironmentVariable("VZP_READBACK_OUT", QDir::currentPath());
    qputenv("VZP_READBACK_OUT", (dir + QStringLiteral("/planted")).toLocal8Bit());
    const int differing = differingPixels(s.watcher->atOnset.back().display, rendered(*s.form),
                                          path.simplified().replace(u' ', u'-'));
    qputenv("VZP_READBACK_OUT", dir.toLocal8Bit());
    QVERIFY2(differing > 10'000, qPrintable(QString::number(differing)));
}

QTEST_MAIN(ReadBackTest)
#include "tst_readback.moc"
