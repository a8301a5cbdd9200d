// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of screens per phase, the onsets it hears of, the repaint held back meanwhile, and
// the photodiode's square lit with each screen.
#include "TimedScreens.h"

#include "BackingStorePresenter.h"
#include "FormLayout.h"
#include "NumericEdit.h"
#include "StimulusSets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace vzp {

namespace {

// Should the display never report a screen, the widgets' repaint resumes after this.
constexpr int RepaintHoldLimitMs = 250;

// Where a widget lies in its window, the backing store's coordinates.
QRect inWindow(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

constexpr int screenOf(Phase phase) {
    return static_cast<int>(phase);
}

QString captionOf(int task) {
    return QStringLiteral("Задание %1").arg(task);
}

} // namespace

TimedScreens::TimedScreens(TimedScreensSeams seams)
    : m_seams(std::move(seams)) {
    // Onsets on the session's own clock.
    SessionClock& clock = m_seams.clock;
    usePresenter(std::make_unique<BackingStorePresenter>(m_seams.window,
                                                         [&clock] { return clock.nowUs(); }));
    qApp->installEventFilter(this);
}

TimedScreens::~TimedScreens() = default;

void TimedScreens::usePresenter(std::unique_ptr<Presenter> presenter) {
    m_presenter = std::move(presenter);
    m_presenter->setOnPresented([this](const Onset& onset) { screenPresented(onset); });
}

QRegion TimedScreens::timedRegion() const {
    // Every timed screen covers the same area, whatever it hides or shows: the display server
    // takes the same time to put each one up, so that time cancels between one onset and the
    // next. The area is only what any of them can change: the server copies it in software on
    // some displays, and the time that takes varies with its size.
    QRegion region;
    for (const auto& [widget, shape] : m_timedShapes)
        region += shape.translated(inWindow(widget).topLeft());
    return region;
}

DisplayFacts TimedScreens::displayFacts(double desktopHz) const {
    DisplayFacts display;
    display.designScale = m_seams.layout.deviceScale();
    display.presenter = m_presenter->kind();
    const QScreen* shownOn = m_seams.window.screen();
    if (!shownOn)
        return display;
    const double ratio = m_seams.window.devicePixelRatioF();
    const QSize device = (QSizeF(shownOn->geometry().size()) * ratio).toSize();
    display.widthPx = device.width();
    display.heightPx = device.height();
    display.devicePixelRatio = ratio;
    display.widthMm = shownOn->physicalSize().width();
    display.heightMm = shownOn->physicalSize().height();
    display.refreshHz = desktopHz > 0 ? desktopHz : shownOn->refreshRate();
    return display;
}

std::vector<std::pair<const QWidget*, QRegion>> TimedScreens::timedShapes() const {
    // A label changes only where its text can go, and a panel's raised frame where it is drawn;
    // the fields, the button and the picture change throughout.
    auto textShape = [](const QLabel* label, const QStringList& texts) {
        const QFontMetrics metrics(label->font());
        QRect ink;
        for (const QString& text : texts) {
            // The line as the label lays it out, and the glyphs' own extent on its baseline.
            const QRect line = metrics.boundingRect(label->contentsRect(),
                                                    static_cast<int>(label->alignment()), text);
            ink |= metrics.tightBoundingRect(text).translated(line.left(),
                                                              line.top() + metrics.ascent());
        }
        // Room for smoothed edges and for rounding in the layout.
        const int margin = std::max(2, metrics.height() / 32);
        QRegion shape = ink.adjusted(-margin, -margin, margin, margin) & label->rect();
        return shape + (QRegion(label->rect()) - QRegion(label->contentsRect()));
    };
    const FormLayout& ui = m_seams.layout;
    std::vector<std::pair<const QWidget*, QRegion>> shapes;
    QStringList captions;
    for (int task = 1; task <= TaskCount; ++task)
        captions << captionOf(task);
    shapes.emplace_back(ui.stNumTask, textShape(ui.stNumTask, captions));
    for (int p = 1; p <= PositionCount; ++p) {
        QStringList numbers;
        for (int task = 1; task <= TaskCount; ++task)
            numbers << QString::number(stimulus(task, p));
        shapes.emplace_back(ui.NumberPanels[p], textShape(ui.NumberPanels[p], numbers));
        shapes.emplace_back(ui.AnswerFields[p], QRegion(ui.AnswerFields[p]->rect()));
    }
    shapes.emplace_back(ui.bbFinish, QRegion(ui.bbFinish->rect()));
    shapes.emplace_back(ui.imLeftRight, QRegion(ui.imLeftRight->rect()));
    if (m_photodiode)
        shapes.emplace_back(m_photodiode, QRegion(m_photodiode->rect()));
    return shapes;
}

void TimedScreens::showPracticeRest() {
    const FormLayout& ui = m_seams.layout;
    if (m_photodiodeCorner)
        placePhotodiode();
    m_timedShapes = timedShapes(); // the test's fonts and sizes are set now
    // A hidden field cannot take the keyboard, so the answer row made ahead would show its
    // first field without the focus frame and cursor it has once up: their look is taken now,
    // before anything is painted.
    m_focusedFieldLook = {};
    NumericEdit* first = ui.AnswerFields[1];
    first->show();
    first->setFocus();
    if (first->hasFocus())
        m_focusedFieldLook = first->grab().toImage();
    first->hide();
    // Fonts, glyphs and styles load on first use: here, not in the last milliseconds before a
    // tick, where the next screen is rendered.
    std::vector<QWidget*> timed{ui.stNumTask, ui.bbFinish, ui.imLeftRight};
    for (int p = 1; p <= PositionCount; ++p) {
        timed.push_back(ui.NumberPanels[p]);
        timed.push_back(ui.AnswerFields[p]);
    }
    m_presenter->warmUp(timed);
    m_queued = {};
    m_timedPhase = -1;
    // A copy puts the rest up at once; where screens wait for a refresh, the rest takes one of
    // its own and the caption is queued for the next, once the rest's is known.
    prepareScreen({PracticeRestScreen,
                   QRegion(inWindow(ui.paTest)) - timedRegion(),
                   ui.paTest,
                   {{ui.paTest, QString(), QImage()}}});
    m_captionAfterRest = showPrepared(PracticeRestScreen, 0) && m_presenter->countsFrames();
}

void TimedScreens::showFirstCaption(int task) {
    const FormLayout& ui = m_seams.layout;
    prepareScreen(
        {screenOf(Phase::Caption), timedRegion(), ui.paTest, {{ui.paTest, QString(), QImage()}}});
    // The caption's second starts when it is up, however long the copy took.
    if (m_captionAfterRest) {
        m_shownTask[0] = task;
        m_onsets[0].reset();
        holdRepaintUntilPresented(0);
    } else if (showPrepared(0, task)) {
        holdRepaintUntilPresented(0);
    }
    lightPhotodiode(true);
}

void TimedScreens::tickComing() {
    // The caption's second is nearly over: should the rest's report still come, the caption is
    // left to the widgets, and what is made now for the next step is not dropped for it.
    m_captionAfterRest = false;
}

void TimedScreens::prepare(Phase phase, int task) {
    // A screen already handed to the display for its frame is not made again.
    if (!m_queued[screenOf(phase)])
        prepareScreen(phaseScreen(phase, task));
}

bool TimedScreens::showAt(Phase phase, int task) {
    m_timedPhase = -1;
    const bool shown = showPrepared(screenOf(phase), task);
    if (shown)
        holdRepaintUntilPresented(screenOf(phase));
    lightPhotodiode(true);
    return shown;
}

void TimedScreens::phaseStarted(Phase phase, int task) {
    m_timedPhase = screenOf(phase);
    if (m_onsets[m_timedPhase]) {
        startPeriodAt(*m_onsets[m_timedPhase]);
        return;
    }
    // Until the display reports it, or where it never will: the tick's own reading.
    m_seams.onPeriodStart(phase, task, m_seams.clock.nowMs());
}

void TimedScreens::finish() {
    releaseRepaint();
    m_timedPhase = -1;
    if (m_photodiode)
        m_photodiode->hide();
}

void TimedScreens::discard() {
    m_presenter->discard();
}

void TimedScreens::blankForClose() {
    const FormLayout& ui = m_seams.layout;
    // Such a screen is covered the way it came, through the presenter: the window's own
    // repaint does not reach what the display server put up for it.
    m_presenter->setOnPresented([this, &ui](const Onset& onset) {
        if (onset.phase < 0 || onset.phase > 2)
            return;
        m_presenter->prepare({PracticeRestScreen, timedRegion(), ui.paTest, {}});
        static_cast<void>(m_presenter->show(PracticeRestScreen));
    });
    m_presenter->discard();
    releaseRepaint();
    for (QWidget* shown : ui.paTest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        shown->hide();
    m_seams.window.repaint();
    // The window system takes the repainted window at its next update request.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

Screen TimedScreens::phaseScreen(Phase phase, int task) const {
    // What the step shows, with the captions it gives them for the task.
    const FormLayout& ui = m_seams.layout;
    Screen screen{screenOf(phase), timedRegion(), ui.paTest, {}};
    if (phase == Phase::Exposure) {
        for (int p = 1; p <= PositionCount; ++p)
            screen.shown.push_back(
                {ui.NumberPanels[p], QString::number(stimulus(task, p)), QImage()});
    } else if (phase == Phase::Answer) {
        // The first field has the keyboard, with its frame and text cursor, from the onset on.
        for (int p = 1; p <= PositionCount; ++p)
            screen.shown.push_back(
                {ui.AnswerFields[p], QString(), p == 1 ? m_focusedFieldLook : QImage()});
        screen.shown.push_back({ui.bbFinish, QString(), QImage()});
        screen.shown.push_back({ui.imLeftRight, QString(), QImage()});
    } else {
        screen.shown.push_back({ui.stNumTask, captionOf(task), QImage()});
    }
    if (m_photodiode)
        screen.shown.push_back({m_photodiode, QString(), m_photodiodeLit});
    return screen;
}

void TimedScreens::prepareScreen(const Screen& screen) {
    if (m_seams.testInFront())
        m_presenter->prepare(screen);
    else
        m_presenter->discard();
}

bool TimedScreens::showPrepared(int screen, int task) {
    if (m_queued[screen]) { // on its way since the last screen's onset
        m_queued[screen] = false;
        return true;
    }
    // The copy reports its onset from inside show(): what it belongs to is known first.
    m_shownTask[screen] = task;
    m_onsets[screen].reset();
    return m_presenter->show(screen);
}

void TimedScreens::screenPresented(const Onset& onset) {
    const int screen = onset.phase;
    if (screen == PracticeRestScreen && m_captionAfterRest) {
        // The rest is up: the caption at the refresh after it.
        m_captionAfterRest = false;
        if (m_seams.screenState() == ssShowing && onset.frame >= 0 &&
            m_presenter->show(0, onset.frame + 1))
            return;
        releaseRepaint(); // the widgets put the caption up themselves
        return;
    }
    if (screen < 0 || screen > 2)
        return;
    const int task = m_shownTask[screen];
    if (task < 1 || task > TaskCount)
        return;
    m_onsets[screen] = onset;
    const auto phase = static_cast<Phase>(screen);
    m_seams.onOnset(phase, task, onset);
    if (m_heldPhase == screen)
        releaseRepaint();

    const std::int32_t state = m_seams.screenState();
    const bool testRunning = state == ssShowing || state == ssAnswer;
    if (phase != Phase::Answer && testRunning && m_presenter->countsFrames() && onset.frame >= 0 &&
        onset.refreshHz > 0) {
        // The numbers a whole number of refreshes after the caption, the answer row after the
        // numbers: queued now, long before their frame.
        const int next = screen + 1;
        const int nominalMs = phase == Phase::Caption ? TaskPause : ExposureTimeMs;
        prepareScreen(phaseScreen(static_cast<Phase>(next), task));
        m_shownTask[next] = task;
        m_onsets[next].reset();
        // The frame nearest to the intended onset on the clock the screens go up on.
        m_queued[next] = m_presenter->show(
            next, nearestFrame(onset.frame, nominalMs * 1000LL, 1e6 / onset.refreshHz));
    }
    if (m_photodiode) {
        // Lit from the onset for three refreshes at 60 Hz; the widget follows the copy.
        constexpr int LitMs = 50;
        const unsigned flash = ++m_photodiodeFlash;
        QTimer::singleShot(LitMs, this, [this, flash] {
            if (flash == m_photodiodeFlash)
                lightPhotodiode(false);
        });
    }
    if (screen == m_timedPhase)
        startPeriodAt(onset);
}

void TimedScreens::startPeriodAt(const Onset& onset) {
    const int screen = onset.phase;
    // A copy's period counts from when it was sent: the next one takes as long to reach the
    // display.
    std::int64_t from = onset.sentUs > 0 ? onset.sentUs : onset.monotonicUs;
    // The next screen is already on its way to its frame; the tick only brings the widgets
    // along, and comes half a refresh before it.
    // A copy made at the first refresh from its tick is nearest its whole frames the same way.
    if (onset.refreshHz > 0 && ((screen < 2 && m_queued[screen + 1]) ||
                                (m_presenter->copiesAtRefresh() && onset.frame >= 0)))
        from -= std::llround(500'000.0 / onset.refreshHz);
    m_seams.timer.countFrom(from);
    // The onsets are read on the session's own clock: one reading, one rounding.
    m_seams.onPeriodStart(static_cast<Phase>(screen), m_shownTask[screen],
                          msOfUs(onset.monotonicUs));
}

void TimedScreens::holdRepaintUntilPresented(int screen) {
    if (!m_presenter->countsFrames() || m_onsets[screen])
        return;
    m_heldPhase = screen;
    const unsigned hold = ++m_holdCount;
    QTimer::singleShot(RepaintHoldLimitMs, this, [this, hold] {
        if (hold == m_holdCount)
            releaseRepaint();
    });
}

void TimedScreens::releaseRepaint() {
    if (m_heldPhase < 0)
        return;
    m_heldPhase = -1;
    if (!m_repaintDeferred)
        return;
    // Everything the widgets marked while held goes up now, in one flush.
    m_repaintDeferred = false;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&m_seams.window, &request);
}

bool TimedScreens::eventFilter(QObject* watched, QEvent* event) {
    // Held, the window's repaint waits: what the widgets mark stays marked and goes up on
    // release. Disabling updates instead would drop those marks, and with them every later
    // change the widgets make.
    if (event->type() == QEvent::UpdateRequest && m_heldPhase >= 0 &&
        (watched == &m_seams.window || watched == m_seams.window.windowHandle())) {
        m_repaintDeferred = true;
        return true;
    }
    return false;
}

void TimedScreens::placePhotodiode() {
    QWidget* surface = m_seams.layout.paTest;
    if (!m_photodiode) {
        m_photodiode = new QWidget(surface);
        m_photodiode->setObjectName(QStringLiteral("Photodiode"));
        m_photodiode->setAutoFillBackground(true);
    }
    // Large enough for a photodiode's window, off the numbers and the answer row.
    constexpr int Side = 64;
    const QRect area = surface->rect();
    const Qt::Corner corner = *m_photodiodeCorner;
    const int x = corner == Qt::TopLeftCorner || corner == Qt::BottomLeftCorner
                      ? area.left()
                      : area.right() + 1 - Side;
    const int y = corner == Qt::TopLeftCorner || corner == Qt::TopRightCorner
                      ? area.top()
                      : area.bottom() + 1 - Side;
    m_photodiode->setGeometry(x, y, Side, Side);
    m_photodiodeLit =
        QImage(m_photodiode->size() * m_photodiode->devicePixelRatioF(), QImage::Format_RGB32);
    m_photodiodeLit.setDevicePixelRatio(m_photodiode->devicePixelRatioF());
    m_photodiodeLit.fill(Qt::white);
    lightPhotodiode(false);
    m_photodiode->show();
    m_photodiode->raise();
}

void TimedScreens::lightPhotodiode(bool lit) {
    if (!m_photodiode)
        return;
    QPalette palette = m_photodiode->palette();
    palette.setColor(QPalette::Window, lit ? Qt::white : Qt::black);
    m_photodiode->setPalette(palette);
}

} // namespace vzp
