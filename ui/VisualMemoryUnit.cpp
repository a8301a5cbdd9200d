// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1's handlers: the session's flow from sign-in to the closing message, screen by screen.
#include "VisualMemoryUnit.h"

#include "About.h"
#include "CycleRules.h"
#include "KeyCodes.h"
#include "NumericEdit.h"
#include "ProtocolViewer.h"
#include "WindowLook.h"
#include "ports/DesktopServices.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <utility>

namespace vzp {

namespace {

const QString Title = QStringLiteral("DELK.VZP-5");

// A control that is not shown cannot take the keyboard; the request is dropped.
void focusIfShown(QWidget* widget) {
    if (widget->isVisible())
        widget->setFocus();
}

} // namespace

TForm1::TForm1(FormSeams seams, QWidget* parent)
    : TForm1(std::move(seams), Controls::Now, parent) {}

TForm1::TForm1(FormSeams seams, Controls controls, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_seams(std::move(seams))
    , m_keeper(m_seams.results, m_seams.prompts, nullptr, m_seams.upload)
    , m_timed({*this, m_ui, m_seams.timer, m_seams.clock, [this] { return m_session.ScreenState; },
               [this] { return m_front == m_ui.paTest; },
               [this](Phase phase, int task, const Onset& onset) {
                   recordOnset(m_session, phase, task, onset.monotonicUs, onset.frame,
                               onset.fromDisplayServer ? OnsetSource::DisplayServer
                                                       : OnsetSource::CopyClock,
                               onset.refreshHz);
               },
               [this](Phase phase, int task, std::int64_t ms) {
                   recordPeriodStart(m_session, phase, task, ms);
               }})
    , m_systemMenu(*this, m_seams.desktop,
                   {[this] {
                        if (m_aboutBox)
                            m_aboutBox->showCentred();
                    },
                    [this] { showProtocolViewer(); }, [this] { close(); }})
    , m_keys(
          *this, m_ui, m_systemMenu, [this] { return m_session.ScreenState; },
          [this](int key) { FormKeyDown(key); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Title);
    resize(1028, 753);
    // Before the entry controls are revealed the window itself holds the focus, so no key can
    // reach a control of a screen that is not up.
    setFocusPolicy(Qt::StrongFocus);

    m_ui.setupPanels(this);
    m_ui.setFont(this, designFont(QStringLiteral("MS Sans Serif"), 11));
    if (controls == Controls::Now)
        buildControls();
    m_seams.timer.setOnTimeout([this] { TimerTimer(); });
    m_seams.timer.setOnAboutToTick([this] { prepareNextScreen(); });
    FormCreate();
}

void TForm1::buildControls() {
    if (m_ui.controlsBuilt())
        return;
    m_ui.setupControls();
    setWindowIcon(programIcon());
    connect(m_ui.BtnEnter, &QPushButton::clicked, this, &TForm1::BtnEnterClick);
    connect(m_ui.BtnExit, &QPushButton::clicked, this, &TForm1::BtnExitClick);
    connect(m_ui.bbTest, &QPushButton::clicked, this, &TForm1::bbTestClick);
    connect(m_ui.bbFinish, &QPushButton::clicked, this, &TForm1::bbFinishClick);
    m_ui.fitTo(size());
}

TForm1::~TForm1() = default;

void TForm1::setPlacement(Placement placement) {
    m_ui.setPlacement(placement);
    m_ui.fitTo(size());
}

void TForm1::FormCreate() {
    DesktopServices& desktop = m_seams.desktop;
    desktop.playSoundResource("ID_start");
    desktop.activateKeyboardLayout("00000409");
    m_session.RegistrationMode = false;
    bringToFront(m_ui.PaPassword);
    m_systemMenu.addItems();
    if (const NativeWindow taskbar = desktop.findTaskbar())
        desktop.showWindow(taskbar, false);
}

void TForm1::FormClose() {
    DesktopServices& desktop = m_seams.desktop;
    if (const NativeWindow taskbar = desktop.findTaskbar())
        desktop.showWindow(taskbar, true);
    desktop.showCursor(true);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing never waits for the subject: a running session ends here as interrupted, and
    // what the results folder refused is put to the operator.
    m_seams.timer.setEnabled(false);
    // The keeper may put a question to the operator: not over the subject's numbers. The test
    // screen is emptied and repainted first, and emptied again should a screen already handed to
    // the display for a later refresh still reach it.
    if (m_front == m_ui.paTest)
        m_timed.blankForClose();
    m_keeper.windowClosing(m_session, tasksDone(m_session), m_seams.clock.wallNow());
    FormClose();
    event->accept();
    if (m_aboutBox)
        m_aboutBox->hide();
}

void TForm1::BtnExitClick() {
    close();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_ui.fitTo(size());
    m_timed.discard();
}

void TForm1::bringToFront(QWidget* panel) {
    // Screens behind the front one are disabled as well as covered, so the focus chain and the
    // keyboard never reach a control the user cannot see.
    for (QWidget* other : {m_ui.PaPassword, m_ui.paInstr, m_ui.paTest})
        other->setEnabled(other == panel);
    panel->raise();
    m_front = panel;
}

const ProtocolLines& TForm1::protocol() const {
    return m_keeper.protocol();
}

void TForm1::WMSysCommand(int commandId) {
    m_systemMenu.run(commandId);
}

void TForm1::openSystemMenu(const QPoint& globalPos) {
    m_systemMenu.open(globalPos);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    openSystemMenu(event->globalPos());
}

void TForm1::setAboutBox(TAboutBox* aboutBox) {
    m_aboutBox = aboutBox;
    // As a desktop does when a window closes, the keyboard goes back to the main window.
    connect(aboutBox, &QDialog::finished, this, [this] { activateWindow(); });
}

void TForm1::AboutConfirmed() {
    activateWindow();
    // Once the test has begun the box only closes: a new session would orphan the running one.
    const auto state = m_session.ScreenState;
    if (state == ssShowing || state == ssAnswer || state == ssFinished)
        return;
    revealEntryControls();
    tellOperatorOfTheScreen();
    // The operator hears of an unusable results folder now, before any subject data is typed.
    checkResultsFolder();
    BtnEnterClick();
}

void TForm1::tellOperatorOfTheScreen() {
    if (m_screenTold)
        return;
    m_screenTold = true;
    const QString notice = m_ui.screenNotice(m_seams.desktop.hidesPanels());
    if (!notice.isEmpty())
        m_seams.prompts.warn(notice);
}

void TForm1::checkResultsFolder() {
    const Result<> checked = m_keeper.checkFolder();
    m_ui.folderProblem->setText(checked.failure());
    m_ui.folderProblem->setVisible(!checked);
}

void TForm1::revealEntryControls() {
    buildControls();
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui.GroupBoxUser, m_ui.GroupBoxPasswrd,
                                                      m_ui.BtnExit, m_ui.BtnEnter})
        w->show();
}

void TForm1::BtnEnterClick() {
    buildControls();
    const bool userFilled = !m_ui.EditUser->text().isEmpty();
    const bool nameFilled = !m_ui.EditPassword->text().isEmpty();
    if (m_session.RegistrationMode) {
        if (userFilled && nameFilled)
            startSession();
        else
            focusIfShown(m_ui.EditPassword);
        return;
    }
    if (m_seams.operatorCheck.accepts(m_ui.EditUser->text().toStdString(),
                                      m_ui.EditPassword->text().toStdString())) {
        m_operatorName = m_ui.EditUser->text().toStdString();
        switchToRegistration();
    } else {
        m_ui.EditPassword->clear();
        focusIfShown(m_ui.EditPassword);
    }
}

void TForm1::switchToRegistration() {
    m_seams.desktop.activateKeyboardLayout("00000419");
    // Where the desktop will not keep the layout, the registration fields type Russian by the
    // keys' places, until the person switches the keyboard's layout themselves.
    m_keys.typeRussianByKey(!m_seams.desktop.holdsKeyboardLayout());
    m_ui.layoutHint->setText(m_keys.typesRussianByKey() ||
                                     m_seams.desktop.keyboardLayoutActive("00000419")
                                 ? QString()
                                 : FormLayout::russianLayoutHint());
    m_ui.layoutHint->setVisible(!m_ui.layoutHint->text().isEmpty());
    m_session.RegistrationMode = true;
    m_ui.showRegistration();
    m_session.ScreenState = ssRegistration;
    focusIfShown(m_ui.EditUser);
    m_ui.GroupBoxUser->setTitle(QStringLiteral("Введите код обследуемого"));
    m_ui.GroupBoxPasswrd->setTitle(QStringLiteral("Введите Фамилию И.О. обследуемого"));
}

void TForm1::startSession() {
    // Once the practice screen is up the subject is reading: whatever the folder says now is
    // said while the entry panel is still in front.
    checkResultsFolder();
    m_identity = {m_ui.EditUser->text().toStdString(), m_ui.EditPassword->text().toStdString(),
                  m_seams.clock.wallNow(), m_operatorName};
    const SessionRecord previous = m_session;
    m_session.CurrentTask = 0;
    buildPracticeScreen();
    bringToFront(m_ui.paInstr);
    m_session.ScreenState = ssPractice;
    m_session.CurrentField = 1;
    m_session.Answers.clear();
    m_session.AnswerTimes = {};
    m_session.Phases = {};
    m_session.Display = {};
    moveFocusToCurrentField();
    const std::int64_t now = m_seams.clock.nowMs();
    m_session.SessionStartMs = now;
    m_session.PhaseStartMs = now;

    // A session still open on the practice screen ends as interrupted; this one gets its own
    // files.
    m_keeper.beginSession(
        m_identity,
        protocolBlockA(m_identity.code, m_identity.name, m_identity.start, m_seams.regional()),
        previous);
}

void TForm1::buildPracticeScreen() {
    // The same separator the protocol writes the answers with.
    const QString decimal = QString::fromStdString(m_seams.regional().decimalSymbol);
    const QChar separator = decimal.isEmpty() ? QChar(u'.') : decimal.at(0);
    m_ui.newPracticeGrid(m_session.CurrentTask, separator);
    for (int p = 1; p <= PositionCount; ++p)
        connect(m_ui.AnswerFields[p], &NumericEdit::keyUp, this,
                [this](int& key, Qt::KeyboardModifiers) { CurrencyEdit8KeyUp(key); });
}

void TForm1::bbTestClick() {
    // The test relies on a started session: its panels, fields and time stamps.
    if (m_session.ScreenState != ssPractice)
        return;
    m_session.NowMs = m_seams.clock.nowMs();
    m_session.TestStartMs = m_session.NowMs;
    m_keeper.append(protocolBlockB(durationSeconds(m_session.PhaseStartMs, m_session.NowMs),
                                   m_seams.regional()));
    m_keeper.saveProtocol();
    m_session.CurrentTask = 1;
    m_ui.moveGridToTest(m_session.CurrentTask);
    m_session.Display =
        m_timed.displayFacts(m_seams.desktop.displayRefreshHz(static_cast<NativeWindow>(winId())));
    m_seams.desktop.showCursor(false);
    m_ui.bbTest->hide();
    m_ui.gbIn1->hide();
    m_ui.gbIn2->hide();
    bringToFront(m_ui.paTest);
    m_ui.paTest->show();
    m_timed.showPracticeRest();
    setFocus(); // no answer field is up until the first answer period
    m_session.CyclePhase = 0;
    m_session.ScreenState = ssShowing;
    m_ui.showCaption(m_session.CurrentTask);
    m_timed.showFirstCaption(m_session.CurrentTask);
    m_seams.timer.setInterval(TaskPause);
    m_seams.timer.setEnabled(true);
    m_timed.phaseStarted(Phase::Caption, m_session.CurrentTask);
}

void TForm1::TimerTimer() {
    m_session.CyclePhase = nextPhase(m_session.CyclePhase);
    ShowPhase(m_session.CyclePhase);
}

void TForm1::ShowPhase(int phase) {
    if (phase < 0 || phase > 2)
        return;
    IntervalTimer& timer = m_seams.timer;
    const int task = m_session.CurrentTask;
    // At a tick the screen this step builds is ready: it goes up first, at the tick itself,
    // and the steps below bring the widgets to the same state.
    const auto step = static_cast<Phase>(phase);
    const bool shownAtTick = m_timed.showAt(step, step == Phase::Caption ? task + 1 : task);
    switch (step) {
    case Phase::Exposure:
        timer.setEnabled(false);
        m_session.ScreenState = ssShowing;
        m_ui.showNumbers(task);
        timer.setInterval(ExposureTime * 1000);
        timer.setEnabled(true);
        m_timed.phaseStarted(Phase::Exposure, task);
        break;
    case Phase::Answer:
        timer.setEnabled(false);
        m_session.ScreenState = ssAnswer;
        m_session.CurrentField = 1;
        m_ui.showAnswerRow();
        timer.setInterval(AnswerTime * 1000);
        timer.setEnabled(true);
        m_timed.phaseStarted(Phase::Answer, task);
        m_rounds.answerRowUp([this, task] {
            if (m_session.ScreenState == ssAnswer && m_session.CurrentTask == task)
                bbFinishClick();
        });
        // Enter may end the period at any moment: where a screen made ahead stays off the
        // window, the next caption is made now, and Enter only has to show it, as a tick does.
        if (m_timed.presenter().preparesOffWindow() && task < TaskCount)
            m_timed.prepare(Phase::Caption, task + 1);
        break;
    case Phase::Caption:
        if (task >= TaskCount || m_rounds.complete(task)) {
            FinishTest();
            return;
        }
        timer.setEnabled(false);
        recordAnswerEnd(m_session, m_seams.clock.nowUs());
        ++m_session.CurrentTask;
        setWindowTitle(QString::number(m_session.CurrentTask));
        m_ui.hideAnswerRow();
        m_ui.showCaption(m_session.CurrentTask);
        // Enter or bbFinish: the caption goes up first and its second counts from then.
        if (!shownAtTick) {
            m_timed.prepare(Phase::Caption, m_session.CurrentTask);
            m_timed.showAt(Phase::Caption, m_session.CurrentTask);
        }
        m_session.ScreenState = ssShowing;
        timer.setInterval(TaskPause);
        timer.setEnabled(true);
        m_timed.phaseStarted(Phase::Caption, m_session.CurrentTask);
        // The caption is on screen and its second runs: the finished tasks go to disk now.
        m_keeper.saveProgress(m_session, m_session.CurrentTask - 1);
        break;
    }
}

void TForm1::prepareNextScreen() {
    m_timed.tickComing();
    const bool testRunning =
        m_session.ScreenState == ssShowing || m_session.ScreenState == ssAnswer;
    const int next = nextPhase(m_session.CyclePhase);
    // Completion changes the whole window, and nothing on it is timed.
    if (testRunning && !(next == 0 && m_session.CurrentTask >= TaskCount))
        m_timed.prepare(static_cast<Phase>(next),
                        next == 0 ? m_session.CurrentTask + 1 : m_session.CurrentTask);
}

void TForm1::bbFinishClick() {
    m_session.CyclePhase = 0;
    ShowPhase(0);
}

void TForm1::FinishTest() {
    m_timed.finish();
    recordAnswerEnd(m_session, m_seams.clock.nowUs());
    m_session.FinishMs = m_session.NowMs;
    const double total = durationSeconds(m_session.SessionStartMs, m_session.NowMs);
    for (int p = 1; p <= PositionCount; ++p)
        m_ui.AnswerFields[p]->hide();
    m_seams.desktop.showCursor(true);
    m_seams.timer.setEnabled(false);
    m_session.ScreenState = ssFinished;
    m_seams.desktop.playSoundResource("ID_Finish");
    bringToFront(m_ui.paInstr);
    m_ui.gbInstr->setTitle(QStringLiteral("Инструкция."));

    m_ui.showClosingMessage();

    const RegionalSettings regional = m_seams.regional();
    m_endWall = m_seams.clock.wallNow(); // one reading: line 5 and the raw data agree
    m_keeper.append(protocolBlockCHead(m_endWall, total, regional));
    const SessionScore score = scoreSession(m_session.Answers, m_session.AnswerTimes);
    m_keeper.append(protocolBlockCRest(score, m_session.Answers, m_session.AnswerTimes, regional));
    // The closing message reaches the screen before anything waits for the disk.
    repaint();
    m_keeper.complete(m_session, score, m_endWall);
    if (m_rounds.roundFinished(m_session))
        QTimer::singleShot(0, this, [this] { beginTimingRound(); });
}

void TForm1::startTimingCheck(TimingCheckRun run) {
    m_rounds.start(std::move(run));
    beginTimingRound();
}

void TForm1::beginTimingRound() {
    buildControls();
    m_ui.EditUser->setText(QStringLiteral("timing-check"));
    m_ui.EditPassword->setText(QStringLiteral("timing-check"));
    startSession();
    bbTestClick();
}

void TForm1::CurrencyEdit8KeyUp(int& key) {
    NumericEdit* field = m_ui.AnswerFields[m_session.CurrentField];
    if (!field) {
        key = 0;
        return;
    }
    const bool filled = field->text().size() >= 2;
    auto advance = [this] {
        m_session.CurrentField = nextField(m_session.CurrentField);
        moveFocusToCurrentField();
    };
    if (key == keys::Left) {
        m_session.CurrentField = previousField(m_session.CurrentField);
        moveFocusToCurrentField();
    } else if (key == keys::Right && filled) {
        advance();
    } else if (keys::isDigit(key) && filled) {
        if (m_session.ScreenState == ssAnswer)
            m_session.Answers(m_session.CurrentTask, m_session.CurrentField) =
                recordedValue(field->value());
        advance();
    }
    key = 0;
}

void TForm1::moveFocusToCurrentField() {
    NumericEdit* field = m_ui.AnswerFields[m_session.CurrentField];
    field->setFocus();
    field->selectAll();
}

void TForm1::FormKeyDown(int key) {
    const auto state = static_cast<std::uint32_t>(m_session.ScreenState);
    if (state < 2) {
        if (key == keys::Enter)
            BtnEnterClick();
        else if (key == keys::Esc)
            BtnExitClick();
    } else if (state == ssPractice) {
        if (key == keys::F1)
            bbTestClick();
    } else if (state == ssAnswer) {
        if (key == keys::Enter)
            bbFinishClick();
    }
}

void TForm1::showProtocolViewer() {
    ProtocolViewer viewer(protocol(), m_keeper.protocolFilePath(), m_keeper.resultsFolder(), this,
                          m_workbookExport);
    viewer.setDatabaseStatus(m_keeper.uploadWaiting());
    viewer.exec();
}

} // namespace vzp
