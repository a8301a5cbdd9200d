// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The test's timed screens: each step's screen is made ahead and put up through the presenter,
// each period counts from when the display reports its screen up, and meanwhile the window's own
// repaint waits, so that it cannot put the new state up early. The window says what is due
// (prepare, showAt, phaseStarted); this says when a screen went up and when a period starts, and
// the window writes both into the session record.

#include "CycleRules.h"
#include "SessionClock.h"
#include "ports/IntervalTimer.h"
#include "ports/Presenter.h"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace vzp {

class FormLayout;

// The presenter's number for the practice screen's rest: all of the test screen but the timed
// area, put up as the test starts, before the first caption; not timed itself.
inline constexpr int PracticeRestScreen = 3;

// Everything the timed screens use, as the window hands it over.
struct TimedScreensSeams {
    QWidget& window;          // whose repaint waits; the screens are in its coordinates
    const FormLayout& layout; // the test panel and the widgets its screens show
    IntervalTimer& timer;     // told from when each period counts
    SessionClock& clock;      // a period's start where no onset is known
    // Which screen has the keyboard (ScreenState), and whether the test panel is in front:
    // nothing is made for a test panel behind the others.
    std::function<std::int32_t()> screenState;
    std::function<bool()> testInFront;
    // A task's screen for that phase has reached the display.
    std::function<void(Phase, int task, const Onset&)> onOnset;
    // The phase's period starts at that reading of the session's clock.
    std::function<void(Phase, int task, std::int64_t ms)> onPeriodStart;
};

class TimedScreens final : public QObject {
    Q_OBJECT
public:
    // Starts with the window's own backing store as the presenter.
    explicit TimedScreens(TimedScreensSeams seams);
    ~TimedScreens() override;

    void usePresenter(std::unique_ptr<Presenter> presenter);
    const Presenter& presenter() const { return *m_presenter; }
    // A square in that corner of the test screen for a photodiode: white from each timed
    // screen's onset for a few refreshes, black otherwise.
    void setPhotodiode(Qt::Corner corner) { m_photodiodeCorner = corner; }
    QWidget* photodiode() const { return m_photodiode; }
    // Where the timed screens go, in the window's coordinates: all any of them changes.
    QRegion timedRegion() const;
    // The screen the test is shown on, for the results; desktopHz: the refresh rate the desktop
    // reports for it, 0 where it reports none.
    DisplayFacts displayFacts(double desktopHz) const;

    // The test panel is in front with the test's widgets and fonts: its timed area is measured,
    // and all of the practice screen but that area goes up first, so nothing of it is left when
    // the caption's second starts.
    void showPracticeRest();
    // The first caption, over the whole test panel: at once, or where screens wait for a
    // refresh, at the one after the rest's.
    void showFirstCaption(int task);
    // The tick comes soon: a caption still waiting for the rest's report is left to the widgets.
    void tickComing();
    // Renders the phase's screen for the task ahead, unless one is already on its way.
    void prepare(Phase phase, int task);
    // Puts up the screen made for the phase: true where it went up or was already queued for
    // its frame; no period runs until phaseStarted.
    bool showAt(Phase phase, int task);
    // The phase's widgets are in place: its period counts from its screen's onset, or from now
    // until the display reports it.
    void phaseStarted(Phase phase, int task);
    // The test is over: the window repaints itself again.
    void finish();
    // A screen made ahead would have the places the widgets had.
    void discard();
    // The window closes over a running test: the test panel is emptied and repainted, and
    // emptied again should a screen already on its way to the display still reach it.
    void blankForClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<const QWidget*, QRegion>> timedShapes() const;
    Screen phaseScreen(Phase phase, int task) const;
    void prepareScreen(const Screen& screen);
    bool showPrepared(int screen, int task);
    // A screen has reached the display: it goes into the record, and the period it starts
    // counts from it. Where the display counts frames, the next timed screen is queued at once
    // for its frame, so a late wake of the program cannot move it.
    void screenPresented(const Onset& onset);
    void startPeriodAt(const Onset& onset);
    // Where the screen goes up at a refresh still to come, the widgets' own repaint waits for
    // it.
    void holdRepaintUntilPresented(int screen);
    void releaseRepaint();
    void placePhotodiode();
    void lightPhotodiode(bool lit);

    TimedScreensSeams m_seams;
    std::unique_ptr<Presenter> m_presenter;
    // Per screen: the task it was last shown for, and its onset once reported.
    std::array<int, 4> m_shownTask{};
    std::array<std::optional<Onset>, 4> m_onsets{};
    int m_timedPhase = -1;          // the phase whose widgets are up and whose period runs
    std::array<bool, 4> m_queued{}; // handed to the display ahead, for its frame
    // Where each timed widget can change, in its own coordinates: set once the test's fonts are.
    std::vector<std::pair<const QWidget*, QRegion>> m_timedShapes;
    QImage m_focusedFieldLook; // the first answer field as it looks with the keyboard
    int m_heldPhase = -1;      // the repaint waits for this screen
    bool m_repaintDeferred = false;
    // The first caption waits for the practice screen's rest to be up.
    bool m_captionAfterRest = false;
    unsigned m_holdCount = 0;

    std::optional<Qt::Corner> m_photodiodeCorner;
    QWidget* m_photodiode = nullptr;
    QImage m_photodiodeLit; // how the square looks in a timed screen
    unsigned m_photodiodeFlash = 0;
};

} // namespace vzp
