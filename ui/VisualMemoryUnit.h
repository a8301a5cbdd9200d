// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The test's main window, TForm1, and the session record it owns.
//
// One window, three full-size panels stacked on top of each other: PaPassword (operator sign-in,
// then subject registration), paInstr (instruction and practice, later the closing message) and
// paTest (the five tasks). A screen change raises one panel; ScreenState tells the keyboard
// which screen is up. A session flows:
//   About box OK -> BtnEnterClick (sign-in, registration, session start: protocol block A,
//   practice screen) -> F1/bbTest -> bbTestClick (block B) -> TimerTimer/ShowPhase cycles
//   caption, exposure, answer period five times -> FinishTest (scoring, block C).
// Keys reach FormKeyDown before the focused control; answer fields report key releases to
// CurrencyEdit8KeyUp, which records Answers. The engine computes scores and protocol text; the
// results keeper hands the protocol to the results sink after every block and the raw data
// after every answer period. Clock, timer, desktop services,
// operator check, results sink and prompts are injected, so tests drive a whole session.
//
// The window holds the flow and switches the panels; what is not flow has its own class:
//   FormLayout     every control, its place and font, the grid, each step's widgets
//   TimedScreens   the presenter, the screens queued per phase, their onsets, the repaint held
//                  until a screen is up; it reports onsets and period starts back for the record
//   SystemMenu     the window's menu, its keys and its commands
//   WindowKeys     which key press is the window's, and Russian typed by the keys' places
//   TimingRounds   the timing check's rounds of the test without a subject
//   ResultsKeeper  the protocol lines, what is on disk, what the operator is told
//
// The design's names, kept where the design has them:
//   FormCreate / FormClose   the window is made: desktop prepared / closed: desktop given back
//   WMSysCommand             a command of the window menu (About, close)
//   BtnEnterClick            sign-in, then registration; opens the session (protocol block A)
//   BtnExitClick             leaves without a session
//   bbTestClick              F1 or «Тест»: the practice ends, block B, the first caption
//   TimerTimer / ShowPhase   the timer's tick moves the cycle on; a phase's widgets go up
//   CurrencyEdit8KeyUp       a key released in an answer field: Answers, CurrentField
//   FormKeyDown              every key first (F1, Enter, arrows, the window menu's keys)
//   FinishTest               scoring, block C, the closing message
//   bbFinishClick            «Enter - Закончить»: the answer period ends, the next caption
//   ScreenState              which screen has the keyboard (ScreenStates: ssSignIn…)
//   Answers / AnswerTimes    what was typed per task and position / each answer period in s
//   TaskPause, ExposureTime, AnswerTime   the caption in ms, the numbers and the answers in s
//                                         (TaskPauseMs, ExposureTimeMs, AnswerTimeMs beside them)

#include "FormLayout.h"
#include "Protocol.h"
#include "ProtocolViewer.h"
#include "RegionalSettings.h"
#include "ResultsKeeper.h"
#include "Session.h"
#include "SessionClock.h"
#include "SystemMenu.h"
#include "TimedScreens.h"
#include "TimingRounds.h"
#include "WindowKeys.h"
#include "ports/Commands.h"
#include "ports/IntervalTimer.h"
#include "ports/OperatorCheck.h"
#include "ports/OperatorPrompts.h"
#include "ports/Presenter.h"
#include "ports/ResultsSink.h"
#include "ports/SessionUpload.h"

#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

class QLabel;

namespace vzp {

class DesktopServices;
class NumericEdit;
class TAboutBox;

struct FormSeams {
    DesktopServices& desktop;
    SessionClock& clock;
    IntervalTimer& timer;
    const OperatorCheck& operatorCheck;
    OperatorPrompts& prompts;
    ResultsSink* results = nullptr; // none: the protocol stays in memory only
    std::function<RegionalSettings()> regional = [] { return RegionalSettings{}; };
    SessionUpload* upload = nullptr; // none: the sessions stay in the results folder only
};

// Later: the window is made with its three panels empty, which is all its first frame shows,
// and its controls come with buildControls(), or with the first step that needs them.
enum class Controls { Now, Later };

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(FormSeams seams, QWidget* parent = nullptr);
    TForm1(FormSeams seams, Controls controls, QWidget* parent = nullptr);
    ~TForm1() override;

    void setAboutBox(TAboutBox* aboutBox);
    // The protocol window's «Экспорт в Excel…»; without it that window has no such button.
    void setWorkbookExport(WorkbookExport workbookExport) {
        m_workbookExport = std::move(workbookExport);
    }
    // Centred on a window larger than the design, or at the design's top-left corner.
    void setPlacement(Placement placement);
    const FormLayout& layout() const { return m_ui; }
    // What puts the test's screens on the display, in place of the window's own backing store.
    void usePresenter(std::unique_ptr<Presenter> presenter) {
        m_timed.usePresenter(std::move(presenter));
    }
    // Every control of the three screens, once; with Controls::Now the constructor did it.
    void buildControls();

    void FormCreate();
    void FormClose();
    void WMSysCommand(int commandId);
    void AboutConfirmed(); // the About box's OK, after it has hidden itself
    void BtnEnterClick();
    void BtnExitClick();
    void bbTestClick();
    void TimerTimer();
    void ShowPhase(int phase);
    void bbFinishClick();
    void FinishTest();
    void CurrencyEdit8KeyUp(int& key);
    void FormKeyDown(int key);

    // The window's own stand-in for the title bar's menu.
    void openSystemMenu(const QPoint& globalPos);
    void showProtocolViewer();

    const SessionRecord& session() const { return m_session; }
    const ProtocolLines& protocol() const;
    NumericEdit* answerField(int position) const { return m_ui.AnswerFields[position]; }
    QLabel* numberPanel(int position) const { return m_ui.NumberPanels[position]; }
    QWidget* frontPanel() const { return m_front; }
    // Where the timed screens go, in the window's coordinates: all any of them changes.
    QRegion timedRegion() const { return m_timed.timedRegion(); }

    // The timing check: the test's screens without a subject, in rounds of the five tasks.
    using TimingCheckRun = vzp::TimingCheckRun;
    void startTimingCheck(TimingCheckRun run);
    // A square in that corner of the test screen for a photodiode: white from each timed
    // screen's onset for a few refreshes, black otherwise.
    void setPhotodiode(Qt::Corner corner) { m_timed.setPhotodiode(corner); }
    QWidget* photodiode() const { return m_timed.photodiode(); }
    const Presenter& presenter() const { return m_timed.presenter(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void bringToFront(QWidget* panel);
    void revealEntryControls();
    void switchToRegistration();
    // Tries the results folder; the entry panel shows what is wrong with it.
    void checkResultsFolder();
    void startSession();
    void buildPracticeScreen();
    void moveFocusToCurrentField();
    // Once, before the first subject: what of the screen is not as the test was made for.
    void tellOperatorOfTheScreen();
    // The screen the next tick shows is rendered ahead, shortly before it: the change on screen
    // is then only a copy.
    void prepareNextScreen();
    void beginTimingRound();

    FormSeams m_seams;
    WorkbookExport m_workbookExport;
    bool m_screenTold = false;
    FormLayout m_ui;
    SessionRecord m_session;
    ResultsKeeper m_keeper;
    SessionIdentity m_identity;
    std::string m_operatorName; // as typed at the sign-in that was accepted
    WallTime m_endWall;

    TimingRounds m_rounds;
    TAboutBox* m_aboutBox = nullptr;
    QWidget* m_front = nullptr;
    TimedScreens m_timed;
    SystemMenu m_systemMenu;
    WindowKeys m_keys;
};

} // namespace vzp
