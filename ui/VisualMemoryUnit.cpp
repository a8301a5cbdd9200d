// SPDX-License-Identifier: GPL-3.0-or-later
#include "VisualMemoryUnit.h"

#include "About.h"
#include "BackingStorePresenter.h"
#include "CycleRules.h"
#include "KeyCodes.h"
#include "NumericEdit.h"
#include "ProtocolViewer.h"
#include "RussianKeys.h"
#include "StimulusSets.h"
#include "WindowLook.h"
#include "ports/DesktopServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vzp {

namespace {

const QString Title = QStringLiteral("DELK.VZP-5");

// The practice screen's rest, around the test area, as the test begins: not timed.
constexpr int PracticeRestPhase = 3;
// Should the display never report a screen, the widgets' repaint resumes after this.
constexpr int RepaintHoldLimitMs = 250;

// A control that is not shown cannot take the keyboard; the request is dropped.
void focusIfShown(QWidget* widget) {
    if (widget->isVisible())
        widget->setFocus();
}

// Where a widget lies in its window, the backing store's coordinates.
QRect inWindow(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

} // namespace

TForm1::TForm1(FormSeams seams, QWidget* parent)
    : TForm1(std::move(seams), Controls::Now, parent) {}

TForm1::TForm1(FormSeams seams, Controls controls, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_seams(std::move(seams))
    , m_keeper(m_seams.results, m_seams.prompts, nullptr, m_seams.upload) {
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
    // Onsets on the session's own clock.
    SessionClock& clock = m_seams.clock;
    usePresenter(
        std::make_unique<BackingStorePresenter>(*this, [&clock] { return clock.nowUs(); }));

    m_seams.timer.setOnTimeout([this] { TimerTimer(); });
    m_seams.timer.setOnAboutToTick([this] { prepareNextScreen(); });
    qApp->installEventFilter(this);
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

void TForm1::usePresenter(std::unique_ptr<Presenter> presenter) {
    m_presenter = std::move(presenter);
    m_presenter->setOnPresented([this](const Onset& onset) { screenPresented(onset); });
}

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
    const auto window = static_cast<NativeWindow>(winId());
    desktop.appendSystemMenuSeparator(window, AboutCommandId);
    desktop.appendSystemMenuItem(window, AboutCommandId, "О программе");
    desktop.appendSystemMenuItem(window, ProtocolCommandId, "Протокол");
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
    if (m_front == m_ui.paTest) {
        // Such a screen is covered the way it came, through the presenter: the window's own
        // repaint does not reach what the display server put up for it.
        m_presenter->setOnPresented([this](const Onset& onset) {
            if (onset.phase < 0 || onset.phase > 2)
                return;
            m_presenter->prepare({PracticeRestPhase, timedRegion(), m_ui.paTest, {}});
            static_cast<void>(m_presenter->show(PracticeRestPhase));
        });
        m_presenter->discard();
        releaseRepaint();
        for (QWidget* shown : m_ui.paTest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            shown->hide();
        repaint();
        // The window system takes the repainted window at its next update request.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_keeper.windowClosing(m_session, tasksDone(), m_seams.clock.wallNow());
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
    // A screen made ahead has the places the widgets had.
    if (m_presenter)
        m_presenter->discard();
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

int TForm1::tasksDone() const {
    switch (m_session.ScreenState) {
    case ssShowing:
    case ssAnswer:
        return m_session.CurrentTask - 1;
    case ssFinished:
        return TaskCount;
    default:
        return 0;
    }
}

void TForm1::WMSysCommand(int commandId) {
    if (commandId == AboutCommandId && m_aboutBox && !m_aboutBox->isVisible()) {
        m_aboutBox->show();
        m_aboutBox->move(m_aboutBox->screen()->availableGeometry().center() -
                         m_aboutBox->rect().center());
        m_aboutBox->activateWindow();
    }
    if (commandId == ProtocolCommandId)
        showProtocolViewer();
    if (commandId == CloseCommandId)
        close();
}

void TForm1::openSystemMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("SystemMenu"));
    for (const SystemMenuItem& item :
         m_seams.desktop.systemMenuItems(static_cast<NativeWindow>(winId()))) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        action->setData(item.id);
        if (item.id == CloseCommandId)
            action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    }
    if (QAction* chosen = menu.exec(globalPos))
        WMSysCommand(chosen->data().toInt());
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
    QStringList notes;
    if (m_ui.shrunk())
        notes << FormLayout::shrunkNotice(m_ui.deviceScale());
    if (!m_seams.desktop.hidesPanels())
        notes << FormLayout::panelsNotice();
    if (!notes.isEmpty())
        m_seams.prompts.warn(notes.join(QStringLiteral("\n\n")));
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
    m_russianByKey = !m_seams.desktop.holdsKeyboardLayout();
    m_registrationGroup = -1;
    m_ui.layoutHint->setText(m_russianByKey || m_seams.desktop.keyboardLayoutActive("00000419")
                                 ? QString()
                                 : FormLayout::russianLayoutHint());
    m_ui.layoutHint->setVisible(!m_ui.layoutHint->text().isEmpty());
    m_session.RegistrationMode = true;
    m_ui.EditPassword->setEchoMode(QLineEdit::Normal);
    m_ui.EditPassword->clear();
    m_ui.EditUser->clear();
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
    // A repeated session start lays a new set over the old one; the old set stays owned by the
    // window but is put out of the way of the keyboard.
    for (int p = 1; p <= PositionCount; ++p) {
        if (m_numberPanels[p])
            m_numberPanels[p]->hide();
        if (m_answerFields[p])
            m_answerFields[p]->hide();
    }
    // The same separator the protocol writes the answers with.
    const QString decimal = QString::fromStdString(m_seams.regional().decimalSymbol);
    const QChar separator = decimal.isEmpty() ? QChar(u'.') : decimal.at(0);
    for (int p = 1; p <= PositionCount; ++p) {
        QLabel* panel =
            m_ui.newNumberPanel(p, QString::number(stimulus(m_session.CurrentTask, p)), m_ui.gbIn1);
        panel->show();
        m_numberPanels[p] = panel;

        NumericEdit* field = m_ui.newAnswerField(p, separator);
        connect(field, &NumericEdit::keyUp, this,
                [this](int& key, Qt::KeyboardModifiers) { CurrencyEdit8KeyUp(key); });
        m_answerFields[p] = field;
    }
    for (int p = 1; p <= PositionCount; ++p) {
        m_answerFields[p]->setParent(m_ui.gbIn2);
        m_answerFields[p]->show();
    }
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
    const QFont panelFont = pointFont(QStringLiteral("Arial"), 70);
    const QFont fieldFont = pointFont(QStringLiteral("Arial"), 52);
    for (int p = 1; p <= PositionCount; ++p) {
        QLabel* panel = m_numberPanels[p];
        m_ui.setFont(panel, panelFont);
        panel->setText(QString::number(stimulus(m_session.CurrentTask, p)));
        panel->hide();
        panel->setParent(m_ui.paTest);
        m_ui.place(panel, FormLayout::numberPanelRect(Grid::Test, p));

        NumericEdit* field = m_answerFields[p];
        m_ui.setFont(field, fieldFont);
        field->hide();
        field->setValue(0);
    }
    for (int p = 1; p <= PositionCount; ++p) {
        m_answerFields[p]->setParent(m_ui.paTest);
        m_ui.place(m_answerFields[p], FormLayout::answerFieldRect(Grid::Test, p));
    }
    if (m_photodiodeCorner)
        placePhotodiode();
    m_timedShapes = timedShapes(); // the test's fonts and sizes are set now
    noteDisplay();
    m_seams.desktop.showCursor(false);
    m_ui.bbTest->hide();
    m_ui.gbIn1->hide();
    m_ui.gbIn2->hide();
    bringToFront(m_ui.paTest);
    m_ui.paTest->show();
    // A hidden field cannot take the keyboard, so the answer row made ahead would show its
    // first field without the focus frame and cursor it has once up: their look is taken now,
    // before anything is painted.
    m_focusedFieldLook = {};
    NumericEdit* first = m_answerFields[1];
    first->show();
    first->setFocus();
    if (first->hasFocus())
        m_focusedFieldLook = first->grab().toImage();
    first->hide();
    // Fonts, glyphs and styles load on first use: here, not in the last milliseconds before a
    // tick, where the next screen is rendered.
    std::vector<QWidget*> timed{m_ui.stNumTask, m_ui.bbFinish, m_ui.imLeftRight};
    for (int p = 1; p <= PositionCount; ++p) {
        timed.push_back(m_numberPanels[p]);
        timed.push_back(m_answerFields[p]);
    }
    m_presenter->warmUp(timed);
    m_queued = {};
    m_timedPhase = -1;
    // The practice screen goes first, but for the timed area: that follows with the caption,
    // so nothing of the practice screen is left when the caption's second starts. A copy puts
    // the rest up at once; where screens wait for a refresh, the rest takes one of its own and
    // the caption is queued for the next, once the rest's is known.
    const QRegion testArea = timedRegion();
    prepareScreen({PracticeRestPhase,
                   QRegion(inWindow(m_ui.paTest)) - testArea,
                   m_ui.paTest,
                   {{m_ui.paTest, QString(), QImage()}}});
    m_captionAfterRest = showPreparedScreen(PracticeRestPhase, 0) && m_presenter->countsFrames();
    setFocus(); // no answer field is up until the first answer period
    m_session.CyclePhase = 0;
    m_session.ScreenState = ssShowing;
    m_ui.stNumTask->setText(QStringLiteral("Задание %1").arg(m_session.CurrentTask));
    m_ui.stNumTask->show();
    prepareScreen({0, testArea, m_ui.paTest, {{m_ui.paTest, QString(), QImage()}}});
    // The caption's second starts when it is up, however long the copy took.
    if (m_captionAfterRest) {
        m_shownTask[0] = m_session.CurrentTask;
        m_onsets[0].reset();
        holdRepaintUntilPresented(0);
    } else if (showPreparedScreen(0, m_session.CurrentTask)) {
        holdRepaintUntilPresented(0);
    }
    lightPhotodiode(true);
    m_seams.timer.setInterval(TaskPause);
    m_seams.timer.setEnabled(true);
    phaseStarted(0);
}

void TForm1::TimerTimer() {
    m_session.CyclePhase = nextPhase(m_session.CyclePhase);
    ShowPhase(m_session.CyclePhase);
}

void TForm1::ShowPhase(int phase) {
    IntervalTimer& timer = m_seams.timer;
    // At a tick the screen this step builds is ready: it goes up first, at the tick itself,
    // and the steps below bring the widgets to the same state.
    m_timedPhase = -1;
    const bool shownAtTick =
        showPreparedScreen(phase, phase == 0 ? m_session.CurrentTask + 1 : m_session.CurrentTask);
    if (shownAtTick)
        holdRepaintUntilPresented(phase);
    if (phase >= 0 && phase <= 2)
        lightPhotodiode(true);
    switch (phase) {
    case 1:
        timer.setEnabled(false);
        m_ui.stNumTask->hide();
        m_session.ScreenState = ssShowing;
        for (int p = 1; p <= PositionCount; ++p) {
            m_numberPanels[p]->setText(QString::number(stimulus(m_session.CurrentTask, p)));
            m_numberPanels[p]->show();
        }
        timer.setInterval(ExposureTime * 1000);
        timer.setEnabled(true);
        phaseStarted(1);
        break;
    case 2:
        timer.setEnabled(false);
        m_session.ScreenState = ssAnswer;
        for (int p = 1; p <= PositionCount; ++p) {
            m_answerFields[p]->show();
            m_numberPanels[p]->hide();
        }
        m_answerFields[1]->setFocus();
        m_session.CurrentField = 1;
        m_ui.bbFinish->show();
        m_ui.imLeftRight->show();
        timer.setInterval(AnswerTime * 1000);
        timer.setEnabled(true);
        phaseStarted(2);
        if (m_check) {
            const int task = m_session.CurrentTask;
            QTimer::singleShot(m_check->answerMs, this, [this, task] {
                if (m_check && m_session.ScreenState == ssAnswer && m_session.CurrentTask == task)
                    bbFinishClick();
            });
        }
        // Enter may end the period at any moment: where a screen made ahead stays off the
        // window, the next caption is made now, and Enter only has to show it, as a tick does.
        if (m_presenter->preparesOffWindow() && m_session.CurrentTask < TaskCount)
            prepareScreen(phaseScreen(0, m_session.CurrentTask + 1));
        break;
    case 0: {
        if (m_session.CurrentTask >= TaskCount || timingCheckComplete()) {
            FinishTest();
            return;
        }
        timer.setEnabled(false);
        markAnswerEnd();
        ++m_session.CurrentTask;
        setWindowTitle(QString::number(m_session.CurrentTask));
        for (int p = 1; p <= PositionCount; ++p) {
            m_answerFields[p]->hide();
            m_answerFields[p]->setValue(0);
        }
        m_ui.bbFinish->hide();
        m_ui.imLeftRight->hide();
        m_ui.stNumTask->setText(QStringLiteral("Задание %1").arg(m_session.CurrentTask));
        m_ui.stNumTask->show();
        // Enter or bbFinish: the caption goes up first and its second counts from then.
        if (!shownAtTick) {
            prepareScreen(phaseScreen(0, m_session.CurrentTask));
            if (showPreparedScreen(0, m_session.CurrentTask))
                holdRepaintUntilPresented(0);
        }
        m_session.ScreenState = ssShowing;
        timer.setInterval(TaskPause);
        timer.setEnabled(true);
        phaseStarted(0);
        // The caption is on screen and its second runs: the finished tasks go to disk now.
        m_keeper.saveProgress(m_session, m_session.CurrentTask - 1);
        break;
    }
    default:
        break;
    }
}

QRegion TForm1::timedRegion() const {
    // Every timed screen covers the same area, whatever it hides or shows: the display server
    // takes the same time to put each one up, so that time cancels between one onset and the
    // next. The area is only what any of them can change: the server copies it in software on
    // some displays, and the time that takes varies with its size.
    QRegion region;
    for (const auto& [widget, shape] : m_timedShapes)
        region += shape.translated(inWindow(widget).topLeft());
    return region;
}

std::vector<std::pair<const QWidget*, QRegion>> TForm1::timedShapes() const {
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
    std::vector<std::pair<const QWidget*, QRegion>> shapes;
    QStringList captions;
    for (int task = 1; task <= TaskCount; ++task)
        captions << QStringLiteral("Задание %1").arg(task);
    shapes.emplace_back(m_ui.stNumTask, textShape(m_ui.stNumTask, captions));
    for (int p = 1; p <= PositionCount; ++p) {
        QStringList numbers;
        for (int task = 1; task <= TaskCount; ++task)
            numbers << QString::number(stimulus(task, p));
        shapes.emplace_back(m_numberPanels[p], textShape(m_numberPanels[p], numbers));
        shapes.emplace_back(m_answerFields[p], QRegion(m_answerFields[p]->rect()));
    }
    shapes.emplace_back(m_ui.bbFinish, QRegion(m_ui.bbFinish->rect()));
    shapes.emplace_back(m_ui.imLeftRight, QRegion(m_ui.imLeftRight->rect()));
    if (m_photodiode)
        shapes.emplace_back(m_photodiode, QRegion(m_photodiode->rect()));
    return shapes;
}

void TForm1::prepareNextScreen() {
    // The caption's second is nearly over: should the rest's report still come, the caption is
    // left to the widgets, and what is made now for the next step is not dropped for it.
    m_captionAfterRest = false;
    const bool testRunning =
        m_session.ScreenState == ssShowing || m_session.ScreenState == ssAnswer;
    const int next = nextPhase(m_session.CyclePhase);
    // Completion changes the whole window, and nothing on it is timed. A screen already
    // handed to the display for its frame is not made again.
    if (testRunning && !(next == 0 && m_session.CurrentTask >= TaskCount) && !m_queued[next])
        prepareScreen(
            phaseScreen(next, next == 0 ? m_session.CurrentTask + 1 : m_session.CurrentTask));
}

Screen TForm1::phaseScreen(int phase, int task) const {
    // What the step shows, with the captions it gives them for the task.
    Screen screen{phase, timedRegion(), m_ui.paTest, {}};
    if (phase == 1) {
        for (int p = 1; p <= PositionCount; ++p)
            screen.shown.push_back(
                {m_numberPanels[p], QString::number(stimulus(task, p)), QImage()});
    } else if (phase == 2) {
        // The first field has the keyboard, with its frame and text cursor, from the onset on.
        for (int p = 1; p <= PositionCount; ++p)
            screen.shown.push_back(
                {m_answerFields[p], QString(), p == 1 ? m_focusedFieldLook : QImage()});
        screen.shown.push_back({m_ui.bbFinish, QString(), QImage()});
        screen.shown.push_back({m_ui.imLeftRight, QString(), QImage()});
    } else {
        screen.shown.push_back({m_ui.stNumTask, QStringLiteral("Задание %1").arg(task), QImage()});
    }
    if (m_photodiode)
        screen.shown.push_back({m_photodiode, QString(), m_photodiodeLit});
    return screen;
}

void TForm1::prepareScreen(const Screen& screen) {
    if (m_front == m_ui.paTest)
        m_presenter->prepare(screen);
    else
        m_presenter->discard();
}

bool TForm1::showPreparedScreen(int phase, int task) {
    if (m_queued[phase]) { // on its way since the last screen's onset
        m_queued[phase] = false;
        return true;
    }
    // The copy reports its onset from inside show(): what it belongs to is known first.
    m_shownTask[phase] = task;
    m_onsets[phase].reset();
    return m_presenter->show(phase);
}

void TForm1::screenPresented(const Onset& onset) {
    const int phase = onset.phase;
    if (phase == PracticeRestPhase && m_captionAfterRest) {
        // The rest is up: the caption at the refresh after it.
        m_captionAfterRest = false;
        if (m_session.ScreenState == ssShowing && onset.frame >= 0 &&
            m_presenter->show(0, onset.frame + 1))
            return;
        releaseRepaint(); // the widgets put the caption up themselves
        return;
    }
    if (phase < 0 || phase > 2)
        return;
    const int task = m_shownTask[phase];
    if (task < 1 || task > TaskCount)
        return;
    m_onsets[phase] = onset;
    PhaseMarks& marks = m_session.Phases[task - 1];
    std::int64_t PhaseMarks::*const onsetUs[] = {
        &PhaseMarks::captionOnsetUs, &PhaseMarks::exposureOnsetUs, &PhaseMarks::answerOnsetUs};
    std::int64_t PhaseMarks::*const frame[] = {
        &PhaseMarks::captionFrame, &PhaseMarks::exposureFrame, &PhaseMarks::answerFrame};
    marks.*onsetUs[phase] = onset.monotonicUs;
    marks.*frame[phase] = onset.frame;
    marks.onsetSource =
        onset.fromDisplayServer ? OnsetSource::DisplayServer : OnsetSource::CopyClock;
    marks.refreshHz = onset.refreshHz;
    if (m_heldPhase == phase)
        releaseRepaint();

    const bool testRunning =
        m_session.ScreenState == ssShowing || m_session.ScreenState == ssAnswer;
    if (phase < 2 && testRunning && m_presenter->countsFrames() && onset.frame >= 0 &&
        onset.refreshHz > 0) {
        // The numbers a whole number of refreshes after the caption, the answer row after the
        // numbers: queued now, long before their frame.
        const int next = phase + 1;
        const int nominalMs = phase == 0 ? TaskPause : ExposureTime * 1000;
        prepareScreen(phaseScreen(next, task));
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
    if (phase == m_timedPhase)
        startPeriodAt(onset);
}

void TForm1::phaseStarted(int phase) {
    m_timedPhase = phase;
    if (m_onsets[phase]) {
        startPeriodAt(*m_onsets[phase]);
        return;
    }
    // Until the display reports it, or where it never will: the tick's own reading.
    const std::int64_t now = m_seams.clock.nowMs();
    if (phase == 0)
        markPhase(&PhaseMarks::captionStartMs, now);
    else if (phase == 1)
        markPhase(&PhaseMarks::exposureStartMs, now);
    else {
        m_session.PhaseStartMs = now;
        markPhase(&PhaseMarks::answerStartMs, now);
    }
}

void TForm1::startPeriodAt(const Onset& onset) {
    const int phase = onset.phase;
    // A copy's period counts from when it was sent: the next one takes as long to reach the
    // display.
    std::int64_t from = onset.sentUs > 0 ? onset.sentUs : onset.monotonicUs;
    // The next screen is already on its way to its frame; the tick only brings the widgets
    // along, and comes half a refresh before it.
    // A copy made at the first refresh from its tick is nearest its whole frames the same way.
    if (onset.refreshHz > 0 && ((phase < 2 && m_queued[phase + 1]) ||
                                (m_presenter->copiesAtRefresh() && onset.frame >= 0)))
        from -= std::llround(500'000.0 / onset.refreshHz);
    m_seams.timer.countFrom(from);
    // The onsets are read on the session's own clock: one reading, one rounding.
    const std::int64_t ms = msOfUs(onset.monotonicUs);
    PhaseMarks& marks = m_session.Phases[m_shownTask[phase] - 1];
    if (phase == 0)
        marks.captionStartMs = ms;
    else if (phase == 1)
        marks.exposureStartMs = ms;
    else {
        marks.answerStartMs = ms;
        m_session.PhaseStartMs = ms;
    }
}

void TForm1::markAnswerEnd() {
    const std::int64_t us = m_seams.clock.nowUs();
    m_session.NowMs = msOfUs(us);
    markPhase(&PhaseMarks::answerEndMs, m_session.NowMs);
    markPhase(&PhaseMarks::answerEndUs, us);
    // The answer time is the answer period the record holds, to the millisecond: from the
    // answer row's onset where it is known.
    const int task = m_session.CurrentTask;
    if (task < 1 || task > TaskCount)
        return;
    const std::int64_t periodMs = m_session.Phases[task - 1].answerPeriodMs();
    m_session.AnswerTimes[task] = periodMs >= 0
                                      ? static_cast<double>(periodMs) / 1000.0
                                      : durationSeconds(m_session.PhaseStartMs, m_session.NowMs);
}

void TForm1::holdRepaintUntilPresented(int phase) {
    if (!m_presenter->countsFrames() || m_onsets[phase])
        return;
    m_heldPhase = phase;
    const unsigned hold = ++m_holdCount;
    QTimer::singleShot(RepaintHoldLimitMs, this, [this, hold] {
        if (hold == m_holdCount)
            releaseRepaint();
    });
}

void TForm1::releaseRepaint() {
    if (m_heldPhase < 0)
        return;
    m_heldPhase = -1;
    if (!m_repaintDeferred)
        return;
    // Everything the widgets marked while held goes up now, in one flush.
    m_repaintDeferred = false;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(this, &request);
}

void TForm1::bbFinishClick() {
    m_session.CyclePhase = 0;
    ShowPhase(0);
}

void TForm1::FinishTest() {
    releaseRepaint();
    m_timedPhase = -1;
    markAnswerEnd();
    m_session.FinishMs = m_session.NowMs;
    const double total = durationSeconds(m_session.SessionStartMs, m_session.NowMs);
    for (int p = 1; p <= PositionCount; ++p)
        m_answerFields[p]->hide();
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
    if (m_photodiode)
        m_photodiode->hide();
    if (m_check) {
        for (int t = 0; t < m_session.CurrentTask && int(m_checkMarks.size()) < m_check->cycles;
             ++t)
            m_checkMarks.push_back(m_session.Phases[t]);
        if (int(m_checkMarks.size()) < m_check->cycles) {
            QTimer::singleShot(0, this, [this] { beginTimingRound(); });
        } else {
            const auto done = std::move(m_check->done);
            m_check.reset();
            if (done)
                done(m_checkMarks);
        }
    }
}

void TForm1::startTimingCheck(TimingCheckRun run) {
    m_check = std::move(run);
    m_checkMarks.clear();
    beginTimingRound();
}

void TForm1::beginTimingRound() {
    buildControls();
    m_ui.EditUser->setText(QStringLiteral("timing-check"));
    m_ui.EditPassword->setText(QStringLiteral("timing-check"));
    startSession();
    bbTestClick();
}

bool TForm1::timingCheckComplete() const {
    return m_check && int(m_checkMarks.size()) + m_session.CurrentTask >= m_check->cycles;
}

void TForm1::placePhotodiode() {
    if (!m_photodiode) {
        m_photodiode = new QWidget(m_ui.paTest);
        m_photodiode->setObjectName(QStringLiteral("Photodiode"));
        m_photodiode->setAutoFillBackground(true);
    }
    // Large enough for a photodiode's window, off the numbers and the answer row.
    constexpr int Side = 64;
    const QRect area = m_ui.paTest->rect();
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

void TForm1::lightPhotodiode(bool lit) {
    if (!m_photodiode)
        return;
    QPalette palette = m_photodiode->palette();
    palette.setColor(QPalette::Window, lit ? Qt::white : Qt::black);
    m_photodiode->setPalette(palette);
}

void TForm1::CurrencyEdit8KeyUp(int& key) {
    NumericEdit* field = m_answerFields[m_session.CurrentField];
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
    NumericEdit* field = m_answerFields[m_session.CurrentField];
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

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Held, the window's repaint waits: what the widgets mark stays marked and goes up on
    // release. Disabling updates instead would drop those marks, and with them every later
    // change the widgets make.
    if (event->type() == QEvent::UpdateRequest && m_heldPhase >= 0 &&
        (watched == this || watched == windowHandle())) {
        m_repaintDeferred = true;
        return true;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this)
        return false;
    // Only the first delivery: the one to the focused widget, or to the window itself.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == this ? widget != focus : widget != this)
        return false;

    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const bool alt = keyEvent->modifiers() & Qt::AltModifier;
    // Alt+Space, which some desktops keep for their own window menu, and the keys no desktop
    // takes: the Menu key and Shift+F10, which open the system menu on the design's platform too.
    const bool shift = keyEvent->modifiers() & Qt::ShiftModifier;
    if ((alt && keyEvent->key() == Qt::Key_Space) || keyEvent->key() == Qt::Key_Menu ||
        (shift && keyEvent->key() == Qt::Key_F10)) {
        openSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (alt && keyEvent->key() == Qt::Key_F4) {
        WMSysCommand(CloseCommandId);
        return true;
    }
    const int key = virtualKeyCode(keyEvent);
    if (key == keys::Enter && qobject_cast<QAbstractButton*>(focus))
        return false; // the focused button takes it
    if (key != 0)
        FormKeyDown(key);
    if (typeRussian(keyEvent, focus))
        return true;
    // The instruction box keeps Tab: it does not move the focus out of it.
    const bool tab = keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab;
    return tab && widget == m_ui.mInstruction;
}

void TForm1::noteDisplay() {
    DisplayFacts& display = m_session.Display;
    display = {};
    display.designScale = m_ui.deviceScale();
    display.presenter = m_presenter->kind();
    const QScreen* shownOn = screen();
    if (!shownOn)
        return;
    const double ratio = devicePixelRatioF();
    const QSize device = (QSizeF(shownOn->geometry().size()) * ratio).toSize();
    display.widthPx = device.width();
    display.heightPx = device.height();
    display.devicePixelRatio = ratio;
    display.widthMm = shownOn->physicalSize().width();
    display.heightMm = shownOn->physicalSize().height();
    const double desktopHz = m_seams.desktop.displayRefreshHz(static_cast<NativeWindow>(winId()));
    display.refreshHz = desktopHz > 0 ? desktopHz : shownOn->refreshRate();
}

bool TForm1::typeRussian(const QKeyEvent* event, QWidget* focus) {
    if (!m_russianByKey || m_session.ScreenState != ssRegistration)
        return false;
    auto* field = qobject_cast<QLineEdit*>(focus);
    if (field == nullptr || (field != m_ui.EditUser && field != m_ui.EditPassword))
        return false;
    const auto state = static_cast<std::uint32_t>(event->nativeModifiers());
    const int group = keyboardGroupOf(state);
    if (m_registrationGroup < 0) {
        m_registrationGroup = group;
    } else if (group != m_registrationGroup) {
        // The person has switched the layout: from now on the keyboard types what it shows.
        m_russianByKey = false;
        return false;
    }
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QString typed = event->text();
    // A layout that types Cyrillic itself needs no help.
    if (event->modifiers() & chords || typed.size() != 1 || typed.at(0).unicode() < 0x20 ||
        typed.at(0).unicode() > 0x7e)
        return false;
    const QString russian =
        russianKeyText(event->nativeScanCode(), (event->modifiers() & Qt::ShiftModifier) != 0,
                       (state & XLockMask) != 0);
    if (russian.isEmpty())
        return false;
    field->insert(russian);
    return true;
}

void TForm1::markPhase(std::int64_t PhaseMarks::*mark, std::int64_t ms) {
    if (m_session.CurrentTask >= 1 && m_session.CurrentTask <= TaskCount)
        m_session.Phases[m_session.CurrentTask - 1].*mark = ms;
}

void TForm1::showProtocolViewer() {
    ProtocolViewer viewer(protocol(), m_keeper.protocolFilePath(), m_keeper.resultsFolder(), this,
                          m_workbookExport);
    viewer.setDatabaseStatus(m_keeper.uploadWaiting());
    viewer.exec();
}

} // namespace vzp
