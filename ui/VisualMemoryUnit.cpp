// SPDX-License-Identifier: GPL-3.0-or-later
#include "VisualMemoryUnit.h"

#include "About.h"
#include "DesktopServices.h"
#include "NumericEdit.h"
#include "ProtocolViewer.h"
#include "StimulusSets.h"
#include "WindowLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QWindow>
#include <cmath>
#include <utility>
#include <vector>

namespace vzp {

namespace {

const QString Title = QStringLiteral("DELK.VZP-5");

const char* const InstructionLines[] = {
    "В этом задании в течение 30 секунд Вам будут предъявлены 12 двузначных чисел (см. пример",
    "на Панели [А]). Ваша задача запомнить как можно больше чисел и в течение 1 минуты воспро-",
    "извести их в произвольной последовательности (см. Панель [B]).",
    "",
    "Для тренировки введите числа с Панели [A] в поля панели [В]. При вводе числа курсор авто-",
    "матически переходит в новое поле. Вы можете всегда вернуться и исправить введенное число",
    "используя клавиши клавиатуры [<-] и [->]. Если Вы закончите ввод чисел раньше 1 минуты,",
    "нажмите \"мышью\" на клавишу [Enter-Закончить] или на кнопку [Enter].",
    "",
    "Напоминаем! Важно только правильное воспроизведение чисел. Порядок воспроизведения не",
    "имеет значения. Во время выполнения теста вести какие-либо записи запрещено!",
    "",
    "Если у Вас нет вопросов, нажмите на клавишу [F1] или кнопку [F1-Тест] для начала работы.",
};

const char* const ClosingLines[] = {
    "",
    "",
    "Тест закончен. Спасибо за работу.",
    "",
    "Спокойно сидите в кресле, пока не получите новых инструкций от психолога.",
    "",
    "Внимание! Просьба не разговаривать и не вертеться.",
};

constexpr int KeyEnter = 13;
constexpr int KeyEsc = 27;
constexpr int KeyLeft = 37;
constexpr int KeyRight = 39;
constexpr int KeyF1 = 112;

bool isDigitKey(int key) {
    // Keypad digits count as digits too: they show in the field, so they must be recorded.
    return (key >= 48 && key <= 57) || (key >= 96 && key <= 105);
}

std::int32_t roundHalfToEven(double value) {
    const double down = std::floor(value);
    const double fraction = value - down;
    double result = down;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(down, 2.0) != 0.0))
        result = down + 1;
    return static_cast<std::int32_t>(result);
}

// A control that is not shown cannot take the keyboard; the request is dropped.
void focusIfShown(QWidget* widget) {
    if (widget->isVisible())
        widget->setFocus();
}

QFrame* makePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::NoFrame);
    panel->setAutoFillBackground(true);
    return panel;
}

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry,
                        const QFont& font) {
    auto* button = named(new QPushButton(caption, parent), name);
    button->setGeometry(geometry);
    button->setFont(font);
    // Enter presses a focused button, as on the desktop the window imitates.
    button->setAutoDefault(true);
    return button;
}

// Where a widget lies in its window, the backing store's coordinates.
QRect inWindow(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

QIcon glyph(const QString& colour) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/glyphs/check-%1.png").arg(colour), {}, QIcon::Normal);
    icon.addFile(QStringLiteral(":/glyphs/check-%1-disabled.png").arg(colour), {}, QIcon::Disabled);
    return icon;
}

} // namespace

TForm1::TForm1(FormSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_seams(std::move(seams))
    , m_keeper(m_seams.results, m_seams.prompts) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Title);
    setWindowIcon(programIcon());
    setFont(designFont(QStringLiteral("MS Sans Serif"), 11));
    resize(1028, 753);
    // Before the entry controls are revealed the window itself holds the focus, so no key can
    // reach a control of a screen that is not up.
    setFocusPolicy(Qt::StrongFocus);

    buildTestPanel();
    buildInstructionPanel();
    buildEntryPanel();

    m_seams.timer.setOnTimeout([this] { TimerTimer(); });
    m_seams.timer.setOnAboutToTick([this] { prepareNextScreen(); });
    qApp->installEventFilter(this);
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildEntryPanel() {
    PaPassword = makePanel(this, "PaPassword");
    const QFont font16 = designFont(QStringLiteral("MS Sans Serif"), 16);

    GroupBoxUser = named(new QGroupBox(QStringLiteral("Введите имя пользователя"), PaPassword),
                         "GroupBoxUser");
    GroupBoxUser->setGeometry(303, 208, 338, 73);
    GroupBoxPasswrd =
        named(new QGroupBox(QStringLiteral("Введите пароль"), PaPassword), "GroupBoxPasswrd");
    GroupBoxPasswrd->setGeometry(303, 296, 338, 73);
    for (QGroupBox* box : {GroupBoxUser, GroupBoxPasswrd}) {
        box->setFont(font16);
        setTextColour(box, Maroon);
    }

    EditUser = named(new QLineEdit(GroupBoxUser), "EditUser");
    EditPassword = named(new QLineEdit(GroupBoxPasswrd), "EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    for (QLineEdit* edit : {EditUser, EditPassword}) {
        edit->setGeometry(16, 28, 305, 28);
        edit->setFont(font16);
        setTextColour(edit, Qt::black);
    }

    BtnEnter = makeButton(PaPassword, "BtnEnter", QStringLiteral("Enter - Ввод"),
                          {272, 408, 145, 33}, font16);
    BtnEnter->setIcon(glyph(QStringLiteral("green")));
    BtnExit = makeButton(PaPassword, "BtnExit", QStringLiteral("Esc - Выход"), {528, 408, 145, 33},
                         font16);
    BtnExit->setIcon(glyph(QStringLiteral("red")));
    connect(BtnEnter, &QPushButton::clicked, this, &TForm1::BtnEnterClick);
    connect(BtnExit, &QPushButton::clicked, this, &TForm1::BtnExitClick);

    setTabOrder(BtnEnter, BtnExit);
    setTabOrder(BtnExit, EditUser);
    setTabOrder(EditUser, EditPassword);

    for (QWidget* w :
         std::initializer_list<QWidget*>{GroupBoxUser, GroupBoxPasswrd, BtnExit, BtnEnter})
        w->hide();
}

void TForm1::buildInstructionPanel() {
    paInstr = makePanel(this, "paInstr");

    gbInstr = named(new QGroupBox(QStringLiteral("Инструкция к заданию"), paInstr), "gbInstr");
    gbInstr->setGeometry(4, 4, 1015, 337);
    gbInstr->setFont(designFont(QStringLiteral("Arial"), 19));
    setTextColour(gbInstr, Maroon);

    mInstruction = named(new QTextEdit(gbInstr), "mInstruction");
    mInstruction->setGeometry(6, 24, 1002, 305);
    mInstruction->setReadOnly(true);
    mInstruction->setAcceptRichText(false);
    mInstruction->setTabChangesFocus(false);
    mInstruction->setLineWrapMode(QTextEdit::NoWrap);
    mInstruction->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mInstruction->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mInstruction->setFont(designFont(QStringLiteral("Courier New"), 19));
    QPalette white = mInstruction->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    mInstruction->setPalette(white);
    QStringList lines;
    for (const char* line : InstructionLines)
        lines << QString::fromUtf8(line);
    mInstruction->setPlainText(lines.join(QLatin1Char('\n')));

    paExample = makePanel(paInstr, "paExample");
    paExample->setGeometry(0, 352, 1025, 393);

    bbTest = makeButton(paExample, "bbTest", QStringLiteral("F1 - Тест"), {865, 340, 145, 40},
                        designFont(QStringLiteral("Times New Roman"), 24, true));
    setTextColour(bbTest, Maroon);
    connect(bbTest, &QPushButton::clicked, this, &TForm1::bbTestClick);

    const QFont groupFont = designFont(QStringLiteral("Arial"), 16, true);
    gbIn1 =
        named(new QGroupBox(QStringLiteral(" А. Запоминание чисел (30 сек) "), paExample), "gbIn1");
    gbIn1->setGeometry(8, 8, 497, 315);
    gbIn2 = named(new QGroupBox(QStringLiteral(" В. Воспроизведение чисел (60 сек) "), paExample),
                  "gbIn2");
    gbIn2->setGeometry(520, 8, 498, 315);
    for (QGroupBox* box : {gbIn1, gbIn2}) {
        box->setFont(groupFont);
        setTextColour(box, Maroon);
    }

    Image2 = named(new QLabel(gbIn2), "Image2");
    Image2->setGeometry(228, 248, 48, 22);
    Image2->setPixmap(QPixmap(QStringLiteral(":/pictures/left-right-keys.png")));

    bbEnterInstr =
        makeButton(gbIn2, "bbEnterInstr", QStringLiteral("Enter - Закончить"), {344, 253, 137, 28},
                   designFont(QStringLiteral("MS Sans Serif"), 13, true));
    setTextColour(bbEnterInstr, Maroon);
}

void TForm1::buildTestPanel() {
    paTest = makePanel(this, "paTest");

    stNumTask = named(new QLabel(QStringLiteral("Задание 1"), paTest), "stNumTask");
    stNumTask->setGeometry(320, 296, 346, 84);
    stNumTask->setAlignment(Qt::AlignCenter);
    stNumTask->setFont(designFont(QStringLiteral("Arial"), 69, true));
    setTextColour(stNumTask, Green);
    stNumTask->hide();

    bbFinish =
        makeButton(paTest, "bbFinish", QStringLiteral("Enter - Закончить"), {806, 691, 171, 30},
                   designFont(QStringLiteral("MS Sans Serif"), 16, true));
    setTextColour(bbFinish, Maroon);
    bbFinish->setFocusPolicy(Qt::NoFocus); // the answer fields keep the keyboard
    connect(bbFinish, &QPushButton::clicked, this, &TForm1::bbFinishClick);
    bbFinish->hide();

    imLeftRight = named(new QLabel(paTest), "imLeftRight");
    imLeftRight->setGeometry(478, 688, 48, 22);
    imLeftRight->setPixmap(QPixmap(QStringLiteral(":/pictures/left-right-keys.png")));
    imLeftRight->hide();
}

void TForm1::FormCreate() {
    DesktopServices& desktop = m_seams.desktop;
    desktop.playSoundResource("ID_start");
    desktop.activateKeyboardLayout("00000409");
    m_session.RegistrationMode = false;
    bringToFront(PaPassword);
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
    for (QWidget* panel : {PaPassword, paInstr, paTest})
        panel->setGeometry(rect());
}

void TForm1::bringToFront(QWidget* panel) {
    // Screens behind the front one are disabled as well as covered, so the focus chain and the
    // keyboard never reach a control the user cannot see.
    for (QWidget* other : {PaPassword, paInstr, paTest})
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
    // The operator hears of an unusable results folder now, before any subject data is typed.
    m_keeper.checkFolder();
    BtnEnterClick();
}

void TForm1::revealEntryControls() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{GroupBoxUser, GroupBoxPasswrd, BtnExit, BtnEnter})
        w->show();
}

void TForm1::BtnEnterClick() {
    const bool userFilled = !EditUser->text().isEmpty();
    const bool nameFilled = !EditPassword->text().isEmpty();
    if (m_session.RegistrationMode) {
        if (userFilled && nameFilled)
            startSession();
        else
            focusIfShown(EditPassword);
        return;
    }
    if (m_seams.operatorCheck.accepts(EditUser->text().toStdString(),
                                      EditPassword->text().toStdString())) {
        switchToRegistration();
    } else {
        EditPassword->clear();
        focusIfShown(EditPassword);
    }
}

void TForm1::switchToRegistration() {
    m_seams.desktop.activateKeyboardLayout("00000419");
    m_session.RegistrationMode = true;
    EditPassword->setEchoMode(QLineEdit::Normal);
    EditPassword->clear();
    EditUser->clear();
    m_session.ScreenState = ssRegistration;
    focusIfShown(EditUser);
    GroupBoxUser->setTitle(QStringLiteral("Введите код обследуемого"));
    GroupBoxPasswrd->setTitle(QStringLiteral("Введите Фамилию И.О. обследуемого"));
}

void TForm1::startSession() {
    m_identity = {EditUser->text().toStdString(), EditPassword->text().toStdString(),
                  m_seams.clock.wallNow()};
    const SessionRecord previous = m_session;
    m_session.CurrentTask = 0;
    buildPracticeScreen();
    bringToFront(paInstr);
    m_session.ScreenState = ssPractice;
    m_session.CurrentField = 1;
    m_session.Answers.clear();
    m_session.AnswerTimes = {};
    m_session.Phases = {};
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
    const QChar separator = QLocale::system().decimalPoint().at(0);
    for (int p = 1; p <= PositionCount; ++p) {
        const int r = (p - 1) / 3;
        const int c = (p - 1) % 3;
        auto* panel = new QLabel(QString::number(stimulus(m_session.CurrentTask, p)), gbIn1);
        panel->setObjectName(QStringLiteral("NumberPanel%1").arg(p));
        panel->setFont(pointFont(QStringLiteral("Arial"), 18));
        setTextColour(panel, Qt::black);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(2);
        panel->setGeometry(96 + 104 * c, 48 + 80 * r, 70, 65);
        panel->show();
        m_numberPanels[p] = panel;

        auto* field = new NumericEdit;
        field->setObjectName(QStringLiteral("AnswerField%1").arg(p));
        field->setFont(pointFont(QStringLiteral("Arial"), 20));
        field->setRange(0, 99);
        field->setTag(p);
        field->setDecimalSeparator(separator);
        field->setDisplayAlignment(Qt::AlignHCenter);
        QPalette white = field->palette();
        white.setColor(QPalette::Base, Qt::white);
        white.setColor(QPalette::Text, QApplication::palette().color(QPalette::Text));
        field->setPalette(white);
        field->setGeometry(24 + 51 * (p - 1), 188, 45, 40);
        connect(field, &NumericEdit::keyUp, this,
                [this](int& key, Qt::KeyboardModifiers) { CurrencyEdit8KeyUp(key); });
        m_answerFields[p] = field;
    }
    for (int p = 1; p <= PositionCount; ++p) {
        m_answerFields[p]->setParent(gbIn2);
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
        const int r = (p - 1) / 3;
        const int c = (p - 1) % 3;
        QLabel* panel = m_numberPanels[p];
        panel->setFont(panelFont);
        panel->setText(QString::number(stimulus(m_session.CurrentTask, p)));
        panel->hide();
        panel->setParent(paTest);
        panel->setGeometry(163 + 248 * c, 36 + 184 * r, 170, 150);

        NumericEdit* field = m_answerFields[p];
        field->setGeometry(16 + 112 * (p - 1), 560, 105, 85);
        field->setFont(fieldFont);
        field->hide();
        field->setValue(0);
    }
    for (int p = 1; p <= PositionCount; ++p)
        m_answerFields[p]->setParent(paTest);
    m_seams.desktop.showCursor(false);
    bbTest->hide();
    gbIn1->hide();
    gbIn2->hide();
    bringToFront(paTest);
    paTest->show();
    warmUpTestScreen();
    // The practice screen goes now, but for the area of the caption and the numbers: that
    // follows with the caption as its second starts.
    const QRegion testArea = phaseRegion(1);
    renderAhead(0, QRegion(inWindow(paTest)) - testArea, {{paTest, QString()}});
    showPreparedScreen(0);
    setFocus(); // no answer field is up until the first answer period
    m_session.CyclePhase = 0;
    m_session.ScreenState = ssShowing;
    stNumTask->setText(QStringLiteral("Задание %1").arg(m_session.CurrentTask));
    stNumTask->show();
    renderAhead(0, testArea, {{paTest, QString()}});
    m_seams.timer.setInterval(TaskPause);
    m_seams.timer.setEnabled(true);
    showPreparedScreen(0); // as the caption's second starts
    markPhase(&PhaseMarks::captionStartMs, m_seams.clock.nowMs());
}

void TForm1::TimerTimer() {
    m_session.CyclePhase = m_session.CyclePhase == 2 ? 0 : m_session.CyclePhase + 1;
    ShowPhase(m_session.CyclePhase);
}

void TForm1::ShowPhase(int phase) {
    IntervalTimer& timer = m_seams.timer;
    // At a tick the screen this step builds is ready: it goes up first, at the tick itself,
    // and the steps below bring the widgets to the same state.
    const bool shownAtTick = showPreparedScreen(phase);
    switch (phase) {
    case 1:
        timer.setEnabled(false);
        stNumTask->hide();
        m_session.ScreenState = ssShowing;
        for (int p = 1; p <= PositionCount; ++p) {
            m_numberPanels[p]->setText(QString::number(stimulus(m_session.CurrentTask, p)));
            m_numberPanels[p]->show();
        }
        timer.setInterval(ExposureTime * 1000);
        timer.setEnabled(true);
        markPhase(&PhaseMarks::exposureStartMs, m_seams.clock.nowMs());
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
        bbFinish->show();
        imLeftRight->show();
        m_session.PhaseStartMs = m_seams.clock.nowMs();
        markPhase(&PhaseMarks::answerStartMs, m_session.PhaseStartMs);
        timer.setInterval(AnswerTime * 1000);
        timer.setEnabled(true);
        break;
    case 0:
        if (m_session.CurrentTask >= TaskCount) {
            FinishTest();
            return;
        }
        timer.setEnabled(false);
        m_session.NowMs = m_seams.clock.nowMs();
        markPhase(&PhaseMarks::answerEndMs, m_session.NowMs);
        m_session.AnswerTimes[m_session.CurrentTask] =
            durationSeconds(m_session.PhaseStartMs, m_session.NowMs);
        ++m_session.CurrentTask;
        setWindowTitle(QString::number(m_session.CurrentTask));
        for (int p = 1; p <= PositionCount; ++p) {
            m_answerFields[p]->hide();
            m_answerFields[p]->setValue(0);
        }
        bbFinish->hide();
        imLeftRight->hide();
        stNumTask->setText(QStringLiteral("Задание %1").arg(m_session.CurrentTask));
        stNumTask->show();
        if (!shownAtTick) // Enter or bbFinish: up on screen as the caption's second starts
            prepareScreen(0, m_session.CurrentTask);
        m_session.ScreenState = ssShowing;
        timer.setInterval(TaskPause);
        timer.setEnabled(true);
        showPreparedScreen(0);
        markPhase(&PhaseMarks::captionStartMs, m_seams.clock.nowMs());
        // The caption is on screen and its second runs: the finished tasks go to disk now.
        m_keeper.saveProgress(m_session, m_session.CurrentTask - 1);
        break;
    default:
        break;
    }
}

QRegion TForm1::phaseRegion(int phase) const {
    // Phase 1 swaps the caption for the panels, 2 the panels for the answer row, 0 the answer
    // row for the caption.
    QRegion region;
    if (phase != 2)
        region += inWindow(stNumTask);
    for (int p = 1; p <= PositionCount; ++p) {
        if (phase != 0)
            region += inWindow(m_numberPanels[p]);
        if (phase != 1)
            region += inWindow(m_answerFields[p]);
    }
    if (phase != 1) {
        region += inWindow(bbFinish);
        region += inWindow(imLeftRight);
    }
    return region;
}

void TForm1::prepareNextScreen() {
    const bool testRunning =
        m_session.ScreenState == ssShowing || m_session.ScreenState == ssAnswer;
    const int next = m_session.CyclePhase == 2 ? 0 : m_session.CyclePhase + 1;
    // Completion changes the whole window, and nothing on it is timed.
    if (testRunning && !(next == 0 && m_session.CurrentTask >= TaskCount))
        prepareScreen(next, next == 0 ? m_session.CurrentTask + 1 : m_session.CurrentTask);
}

void TForm1::prepareScreen(int phase, int task) {
    // What the step shows, with the captions it gives them for the task.
    std::vector<std::pair<QWidget*, QString>> shown;
    if (phase == 1) {
        for (int p = 1; p <= PositionCount; ++p)
            shown.emplace_back(m_numberPanels[p], QString::number(stimulus(task, p)));
    } else if (phase == 2) {
        for (int p = 1; p <= PositionCount; ++p)
            shown.emplace_back(m_answerFields[p], QString());
        shown.emplace_back(bbFinish, QString());
        shown.emplace_back(imLeftRight, QString());
    } else {
        shown.emplace_back(stNumTask, QStringLiteral("Задание %1").arg(task));
    }
    renderAhead(phase, phaseRegion(phase), shown);
}

void TForm1::renderAhead(int phase, const QRegion& region,
                         const std::vector<std::pair<QWidget*, QString>>& shown) {
    m_preparedPhase = -1;
    QBackingStore* store = backingStore();
    if (!store || !windowHandle() || !isVisible() || m_front != paTest)
        return;
    store->beginPaint(region);
    {
        QPainter painter(store->paintDevice());
        painter.setClipRegion(region);
        painter.fillRect(region.boundingRect(), paTest->palette().brush(paTest->backgroundRole()));
        for (const auto& [widget, caption] : shown) {
            // A label renders with the caption it is about to get, then keeps its own.
            auto* label = qobject_cast<QLabel*>(widget);
            const QString own = label ? label->text() : QString();
            if (label && !caption.isEmpty())
                label->setText(caption);
            // Only the part in the region; render() puts that part's corner at the offset.
            const QRect at = inWindow(widget);
            const QRegion part = region.translated(-at.topLeft()) & widget->rect();
            widget->render(&painter, at.topLeft() + part.boundingRect().topLeft(), part,
                           widget->autoFillBackground()
                               ? QWidget::DrawWindowBackground | QWidget::DrawChildren
                               : QWidget::DrawChildren);
            if (label && !caption.isEmpty())
                label->setText(own);
        }
    }
    store->endPaint();
    m_preparedPhase = phase;
    m_preparedRegion = region;
}

bool TForm1::showPreparedScreen(int phase) {
    if (m_preparedPhase < 0)
        return false;
    const bool ready = m_preparedPhase == phase;
    m_preparedPhase = -1;
    if (ready) {
        backingStore()->flush(m_preparedRegion, windowHandle());
        return true;
    }
    // Rendered for another step: the widgets draw that part again from what they are.
    paTest->update(m_preparedRegion.translated(-paTest->pos()));
    return false;
}

void TForm1::warmUpTestScreen() {
    // Fonts, glyphs and styles load on first use: here, not in the last milliseconds before a
    // tick, where the next screen is rendered.
    QImage scratch(size(), QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (int p = 1; p <= PositionCount; ++p) {
        m_numberPanels[p]->render(&painter, inWindow(m_numberPanels[p]).topLeft());
        m_answerFields[p]->render(&painter, inWindow(m_answerFields[p]).topLeft());
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{stNumTask, bbFinish, imLeftRight})
        widget->render(&painter, inWindow(widget).topLeft());
}

void TForm1::bbFinishClick() {
    m_session.CyclePhase = 0;
    ShowPhase(0);
}

void TForm1::FinishTest() {
    m_session.NowMs = m_seams.clock.nowMs();
    m_session.FinishMs = m_session.NowMs;
    markPhase(&PhaseMarks::answerEndMs, m_session.NowMs);
    m_session.AnswerTimes[m_session.CurrentTask] =
        durationSeconds(m_session.PhaseStartMs, m_session.NowMs);
    const double total = durationSeconds(m_session.SessionStartMs, m_session.NowMs);
    for (int p = 1; p <= PositionCount; ++p)
        m_answerFields[p]->hide();
    m_seams.desktop.showCursor(true);
    m_seams.timer.setEnabled(false);
    m_session.ScreenState = ssFinished;
    m_seams.desktop.playSoundResource("ID_Finish");
    bringToFront(paInstr);
    gbInstr->setTitle(QStringLiteral("Инструкция."));

    mInstruction->setUpdatesEnabled(false);
    mInstruction->clear();
    QFont closing = mInstruction->font();
    closing.setPointSize(24);
    closing.setBold(true);
    mInstruction->setFont(closing);
    QPalette blue = mInstruction->palette();
    blue.setColor(QPalette::Text, Blue);
    mInstruction->setPalette(blue);
    // At this size the longest line is wider than the box; wrapped, the subject can read it all.
    mInstruction->setLineWrapMode(QTextEdit::WidgetWidth);
    QStringList lines;
    for (const char* line : ClosingLines)
        lines << QString::fromUtf8(line);
    mInstruction->setPlainText(lines.join(QLatin1Char('\n')));
    mInstruction->selectAll();
    mInstruction->setAlignment(Qt::AlignHCenter);
    mInstruction->moveCursor(QTextCursor::Start);
    mInstruction->setUpdatesEnabled(true);

    const RegionalSettings regional = m_seams.regional();
    m_endWall = m_seams.clock.wallNow(); // one reading: line 5 and the raw data agree
    m_keeper.append(protocolBlockCHead(m_endWall, total, regional));
    const SessionScore score = scoreSession(m_session.Answers, m_session.AnswerTimes);
    m_keeper.append(protocolBlockCRest(score, m_session.Answers, m_session.AnswerTimes, regional));
    // The closing message reaches the screen before anything waits for the disk.
    repaint();
    m_keeper.complete(m_session, score, m_endWall);
}

void TForm1::CurrencyEdit8KeyUp(int& key) {
    NumericEdit* field = m_answerFields[m_session.CurrentField];
    if (!field) {
        key = 0;
        return;
    }
    const bool filled = field->text().size() >= 2;
    auto advance = [this] {
        m_session.CurrentField = m_session.CurrentField >= 9 ? 1 : m_session.CurrentField + 1;
        moveFocusToCurrentField();
    };
    if (key == KeyLeft) {
        m_session.CurrentField = m_session.CurrentField <= 1 ? 9 : m_session.CurrentField - 1;
        moveFocusToCurrentField();
    } else if (key == KeyRight && filled) {
        advance();
    } else if (isDigitKey(key) && filled) {
        if (m_session.ScreenState == ssAnswer)
            m_session.Answers(m_session.CurrentTask, m_session.CurrentField) =
                roundHalfToEven(field->value());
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
        if (key == KeyEnter)
            BtnEnterClick();
        else if (key == KeyEsc)
            BtnExitClick();
    } else if (state == ssPractice) {
        if (key == KeyF1)
            bbTestClick();
    } else if (state == ssAnswer) {
        if (key == KeyEnter)
            bbFinishClick();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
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
    if (alt && keyEvent->key() == Qt::Key_Space) {
        openSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (alt && keyEvent->key() == Qt::Key_F4) {
        WMSysCommand(CloseCommandId);
        return true;
    }
    const int key = virtualKeyCode(keyEvent);
    if (key == KeyEnter && qobject_cast<QAbstractButton*>(focus))
        return false; // the focused button takes it
    if (key != 0)
        FormKeyDown(key);
    // The instruction box keeps Tab: it does not move the focus out of it.
    const bool tab = keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab;
    return tab && widget == mInstruction;
}

void TForm1::markPhase(std::int64_t PhaseMarks::*mark, std::int64_t ms) {
    if (m_session.CurrentTask >= 1 && m_session.CurrentTask <= TaskCount)
        m_session.Phases[m_session.CurrentTask - 1].*mark = ms;
}

void TForm1::showProtocolViewer() {
    ProtocolViewer viewer(protocol(), m_keeper.protocolFilePath(), m_keeper.resultsFolder(), this);
    viewer.exec();
}

} // namespace vzp
