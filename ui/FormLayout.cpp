// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls made, placed and sized at the scale in use; the texts of its screens.
#include "FormLayout.h"

#include "CycleRules.h"
#include "NumericEdit.h"
#include "StimulusSets.h"
#include "WindowLook.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <algorithm>
#include <cmath>

namespace vzp {

namespace {

// Builds three stacked panels with their controls and keeps every size in design pixels, turning
// it into screen geometry only when it is applied. place and setFont store the designed rectangle
// and font as properties on the widget; apply and applyFont read them through the current scale
// and offset. fitTo recomputes both for a window and walks the widget tree to apply them again.
// The panels must exist before the controls, and a practice grid must be made before it can be
// moved to the test panel or shown there. The show and hide methods then only switch widgets that
// already exist.
const char* const InstructionText[] = {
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

const char* const ClosingText[] = {
    "",
    "",
    "Тест закончен. Спасибо за работу.",
    "",
    "Спокойно сидите в кресле, пока не получите новых инструкций от психолога.",
    "",
    "Внимание! Просьба не разговаривать и не вертеться.",
};

// The gap the closing message keeps from the bottom of its box.
constexpr int ClosingBottomGap = 6;

// What each control was designed with, kept on the control so that a new scale reaches it.
constexpr char DesignRectProperty[] = "vzpDesignRect";
constexpr char DesignFontProperty[] = "vzpDesignFont";
// A monospaced text whose characters must take a whole number of design pixels each.
constexpr char DesignAdvanceProperty[] = "vzpDesignAdvance";
// Instruction characters, design pixels each: the longest line (89 characters) fits the box.
constexpr int InstructionAdvance = 11;

// The margin the design's text boxes keep around their text.
constexpr double DesignDocumentMargin = 4;

// Scales come out of divisions, so an exact comparison could miss one. At one, rectangles and
// fonts are used as designed, without rounding or conversion.
bool isOne(double scale) {
    return std::abs(scale - 1.0) < 1e-9;
}

// The array comes by reference and so keeps its length, which the loop needs. Empty strings become
// blank lines.
QStringList linesOf(const auto& text) {
    QStringList lines;
    for (const char* line : text)
        lines << QString::fromUtf8(line);
    return lines;
}

// The password field masks with '*', as the design has it, not the style's bullet.
class StarPasswordStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // The hint is returned as a character code; other hints go on to the proxied style.
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QFrame* makePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::NoFrame);
    // The panels overlap at full size. Without a filled background the one behind would show
    // through the one in front.
    panel->setAutoFillBackground(true);
    return panel;
}

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Labels and group boxes, buttons, and text fields draw their text from different palette roles,
// so all three are set and one call serves any of these controls.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Sets the font only as given. Callers follow with FormLayout::setFont, which records it on the
// button so that a later scale change reaches it.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QFont& font) {
    auto* button = named(new QPushButton(caption, parent), name);
    button->setFont(font);
    // Enter presses a focused button, as on the desktop the window imitates.
    button->setAutoDefault(true);
    return button;
}

// The colour is part of the resource name: green loads check-green.png, and
// check-green-disabled.png for the disabled state, which Qt would otherwise derive by itself.
QIcon glyph(const QString& colour) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/glyphs/check-%1.png").arg(colour), {}, QIcon::Normal);
    icon.addFile(QStringLiteral(":/glyphs/check-%1-disabled.png").arg(colour), {}, QIcon::Disabled);
    return icon;
}

} // namespace

QStringList FormLayout::instructionLines() {
    return linesOf(InstructionText);
}

QStringList FormLayout::closingLines() {
    return linesOf(ClosingText);
}

QString FormLayout::russianLayoutHint() {
    return QStringLiteral(
        "Русскую раскладку клавиатуры включить не удалось. Чтобы набрать фамилию по-русски, "
        "добавьте раскладку «Русская» в настройках клавиатуры рабочего стола (или командой "
        "«setxkbmap -layout us,ru» в терминале) и переключитесь на неё; иначе введите фамилию "
        "латинскими буквами.");
}

void FormLayout::setupUi(QWidget* form) {
    setupPanels(form);
    setupControls();
}

// The percentage is rounded down, so a scale of 0.996 reads 99 and a shrunken design is not
// reported as 100.
QString FormLayout::shrunkNotice(double deviceScale) {
    return QStringLiteral(
               "Экран меньше, чем нужно тесту: всё, что видит обследуемый, уменьшено до %1 % "
               "размера, для которого тест создан (1028 × 753 точек), и числа на экране меньше "
               "задуманных. Для обследования лучше экран с большим разрешением или меньший "
               "масштаб в настройках экрана.")
        .arg(std::floor(deviceScale * 100.0));
}

// Gives none, one or both notices, a blank line between them. The shrink test uses the scale of
// the last fitTo; before the first one the scale counts as 1 and nothing is reported as shrunk.
QString FormLayout::screenNotice(bool desktopHidesPanels) const {
    QStringList notes;
    if (shrunk())
        notes << shrunkNotice(deviceScale());
    if (!desktopHidesPanels)
        notes << panelsNotice();
    return notes.join(QStringLiteral("\n\n"));
}

QString FormLayout::panelsNotice() {
    return QStringLiteral(
        "Это сеанс Wayland: панели рабочего стола (верхняя панель, док) программа скрыть не "
        "может, и обследуемый будет видеть их во время теста. Чтобы на экране был только тест, "
        "войдите в сеанс «GNOME на Xorg» (выбор сеанса на экране входа в систему) или скройте "
        "панели средствами рабочего стола.");
}

// The form is kept because fitTo searches its widget tree and reads its pixel ratio, and
// scaledFont reads its dpi.
void FormLayout::setupPanels(QWidget* form) {
    m_form = form;
    // The last made lies in front.
    paTest = makePanel(form, "paTest");
    paInstr = makePanel(form, "paInstr");
    PaPassword = makePanel(form, "PaPassword");
}

void FormLayout::setupControls() {
    // A second call must not make a second set of controls. The panels have to exist by now: they
    // become the parents, and the loop below dereferences them.
    if (controlsBuilt())
        return;
    buildTestPanel();
    buildInstructionPanel();
    // Built last, because controlsBuilt looks at EditUser, which is made here: it turns true only
    // after the other two panels are complete.
    buildEntryPanel();
    // A child made on a panel already up stays hidden until shown, unlike one made before.
    for (QWidget* panel : std::initializer_list<QWidget*>{paTest, paInstr, PaPassword}) {
        if (!panel->isVisible())
            continue;
        // Direct children are enough, since showing a group box also shows the children in it that
        // were not explicitly hidden.
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // The attribute is set by any explicit show or hide, so controls that a builder hid on
            // purpose, such as the task caption, stay hidden.
            if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
    }
}

void FormLayout::buildEntryPanel() {
    const QFont font16 = designFont(QStringLiteral("MS Sans Serif"), 16);

    GroupBoxUser = named(new QGroupBox(QStringLiteral("Введите имя пользователя"), PaPassword),
                         "GroupBoxUser");
    place(GroupBoxUser, {303, 208, 338, 73});
    GroupBoxPasswrd =
        named(new QGroupBox(QStringLiteral("Введите пароль"), PaPassword), "GroupBoxPasswrd");
    place(GroupBoxPasswrd, {303, 296, 338, 73});
    for (QGroupBox* box : {GroupBoxUser, GroupBoxPasswrd}) {
        setFont(box, font16);
        setTextColour(box, Maroon);
    }

    EditUser = named(new QLineEdit(GroupBoxUser), "EditUser");
    EditPassword = named(new QLineEdit(GroupBoxPasswrd), "EditPassword");
    auto* stars = new StarPasswordStyle;
    // setStyle does not take ownership. As a child of the field, the style is deleted together
    // with it.
    stars->setParent(EditPassword);
    EditPassword->setStyle(stars);
    EditPassword->setEchoMode(QLineEdit::Password);
    for (QLineEdit* edit : {EditUser, EditPassword}) {
        // Both fields take the same rectangle because each is relative to its own group box. They
        // are not direct children of a panel, so they get no centring offset.
        place(edit, {16, 28, 305, 28});
        setFont(edit, font16);
        // Palettes pass from parent to child, so without this the typed text would take the maroon
        // of the group box.
        setTextColour(edit, Qt::black);
    }

    BtnEnter = makeButton(PaPassword, "BtnEnter", QStringLiteral("Enter - Ввод"), font16);
    setFont(BtnEnter, font16);
    place(BtnEnter, {272, 408, 145, 33});
    BtnEnter->setIcon(glyph(QStringLiteral("green")));
    BtnExit = makeButton(PaPassword, "BtnExit", QStringLiteral("Esc - Выход"), font16);
    setFont(BtnExit, font16);
    place(BtnExit, {528, 408, 145, 33});
    BtnExit->setIcon(glyph(QStringLiteral("red")));

    // What the operator is told on the entry panel, under its buttons; hidden until there is
    // something to say.
    auto notice = [this](const char* name, const QRect& rect) {
        auto* label = named(new QLabel(PaPassword), name);
        place(label, rect);
        setFont(label, designFont(QStringLiteral("MS Sans Serif"), 13));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        setTextColour(label, Maroon);
        // The explicit hide also keeps setupControls from showing the label on a panel that is
        // already up.
        label->hide();
        return label;
    };
    // The two notices can be up together: this one ends at 460 + 120 = 580 and the next starts at
    // 590 and ends at 740, inside the design's height of 753.
    layoutHint = notice("layoutHint", {152, 460, 640, 120});
    folderProblem = notice("folderProblem", {152, 590, 640, 150});

    // Each call puts its second widget right after its first, so the three calls have to follow
    // the chain: enter, exit, user, password.
    QWidget::setTabOrder(BtnEnter, BtnExit);
    QWidget::setTabOrder(BtnExit, EditUser);
    QWidget::setTabOrder(EditUser, EditPassword);

    // The panel starts without its entries. Hiding a group box hides the field inside it as well.
    for (QWidget* w :
         std::initializer_list<QWidget*>{GroupBoxUser, GroupBoxPasswrd, BtnExit, BtnEnter})
        w->hide();
}

void FormLayout::buildInstructionPanel() {
    gbInstr = named(new QGroupBox(QStringLiteral("Инструкция к заданию"), paInstr), "gbInstr");
    place(gbInstr, {4, 4, 1015, 337});
    setFont(gbInstr, designFont(QStringLiteral("Arial"), 19));
    setTextColour(gbInstr, Maroon);

    mInstruction = named(new QTextEdit(gbInstr), "mInstruction");
    place(mInstruction, {6, 24, 1002, 305});
    mInstruction->setReadOnly(true);
    mInstruction->setAcceptRichText(false);
    mInstruction->setTabChangesFocus(false);
    mInstruction->setLineWrapMode(QTextEdit::NoWrap);
    // With no scroll bars and no wrapping, text beyond the box cannot be scrolled to with a bar,
    // so the font and line height below have to make it fit.
    mInstruction->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mInstruction->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Glyphs fitted to whole pixels, as the design's platform draws them: 11 px per character
    // rather than 11.4, so that the longest line (89 characters) fits the box.
    QFont courier = designFont(QStringLiteral("Courier New"), 19);
    // 89 characters of 11 px take 979 of the box's 1002 px; at 11.4 px they would take about 1015
    // and be cut.
    courier.setHintingPreference(QFont::PreferFullHinting);
    // Set before the font, because setFont applies it at once and applyFont reads this property.
    mInstruction->setProperty(DesignAdvanceProperty, InstructionAdvance);
    setFont(mInstruction, courier);
    QPalette white = mInstruction->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    mInstruction->setPalette(white);
    mInstruction->setPlainText(instructionLines().join(QLatin1Char('\n')));
    // Line height belongs to the text's blocks. The setFont call above reached only the empty
    // document, so it is set again now that the lines exist.
    keepLineHeight(mInstruction);

    paExample = makePanel(paInstr, "paExample");
    // Lies on paInstr and so takes the centring offset; what is inside it moves along and must not
    // take the offset again.
    place(paExample, {0, 352, 1025, 393});

    bbTest = makeButton(paExample, "bbTest", QStringLiteral("F1 - Тест"),
                        designFont(QStringLiteral("Times New Roman"), 24, true));
    // The button still carries its designed font here, so reading it back records the design size.
    // After scaling the same call would record a font already scaled.
    setFont(bbTest, bbTest->font());
    place(bbTest, {865, 340, 145, 40});
    setTextColour(bbTest, Maroon);

    const QFont groupFont = designFont(QStringLiteral("Arial"), 16, true);
    gbIn1 =
        named(new QGroupBox(QStringLiteral(" А. Запоминание чисел (30 сек) "), paExample), "gbIn1");
    place(gbIn1, {8, 8, 497, 315});
    gbIn2 = named(new QGroupBox(QStringLiteral(" В. Воспроизведение чисел (60 сек) "), paExample),
                  "gbIn2");
    place(gbIn2, {520, 8, 498, 315});
    for (QGroupBox* box : {gbIn1, gbIn2}) {
        setFont(box, groupFont);
        setTextColour(box, Maroon);
    }

    Image2 = named(new QLabel(gbIn2), "Image2");
    // The picture is stretched to the label, so it follows the label's scaled rectangle.
    Image2->setScaledContents(true);
    place(Image2, {228, 248, 48, 22});
    Image2->setPixmap(QPixmap(QStringLiteral(":/pictures/left-right-keys.png")));

    bbEnterInstr = makeButton(gbIn2, "bbEnterInstr", QStringLiteral("Enter - Закончить"),
                              designFont(QStringLiteral("MS Sans Serif"), 13, true));
    setFont(bbEnterInstr, bbEnterInstr->font());
    place(bbEnterInstr, {344, 253, 137, 28});
    setTextColour(bbEnterInstr, Maroon);
}

// The caption, button and picture are all hidden explicitly, so they stay away when the panel is
// shown, until showCaption or showAnswerRow calls for them.
void FormLayout::buildTestPanel() {
    stNumTask = named(new QLabel(QStringLiteral("Задание 1"), paTest), "stNumTask");
    place(stNumTask, {320, 296, 346, 84});
    stNumTask->setAlignment(Qt::AlignCenter);
    setFont(stNumTask, designFont(QStringLiteral("Arial"), 69, true));
    setTextColour(stNumTask, Green);
    stNumTask->hide();

    bbFinish = makeButton(paTest, "bbFinish", QStringLiteral("Enter - Закончить"),
                          designFont(QStringLiteral("MS Sans Serif"), 16, true));
    setFont(bbFinish, bbFinish->font());
    place(bbFinish, {806, 691, 171, 30});
    setTextColour(bbFinish, Maroon);
    bbFinish->setFocusPolicy(Qt::NoFocus); // the answer fields keep the keyboard
    bbFinish->hide();

    imLeftRight = named(new QLabel(paTest), "imLeftRight");
    imLeftRight->setScaledContents(true);
    place(imLeftRight, {478, 688, 48, 22});
    imLeftRight->setPixmap(QPixmap(QStringLiteral(":/pictures/left-right-keys.png")));
    imLeftRight->hide();
}

// Takes the smallest of three limits. A 1280 × 720 window at ratio 1 allows 1, 1.245 and 0.956, so
// the height decides and the design shrinks. A 960 × 540 window at ratio 2 gives 0.5, one device
// pixel per design pixel. A ratio of zero or less counts as 1.
double FormLayout::scaleFor(QSize window, double devicePixelRatio) {
    const double asDesigned = devicePixelRatio > 0 ? 1.0 / devicePixelRatio : 1.0;
    return std::min({asDesigned, double(window.width()) / DesignSize.width(),
                     double(window.height()) / DesignSize.height()});
}

// For 1920 × 1080 at scale 1 the spare 892 × 327 gives an offset of 446, 163, as integer division
// drops the half.
QPoint FormLayout::offsetFor(QSize window, Placement placement, double scale) {
    if (placement == Placement::Design)
        return {};
    // The size goes through the same rounding as the controls. Should it come out larger than the
    // window, the offset stays at zero instead of turning negative.
    const QSize design = scaled(QRect(QPoint(0, 0), DesignSize), scale).size();
    return {std::max(0, (window.width() - design.width()) / 2),
            std::max(0, (window.height() - design.height()) / 2)};
}

// Both edges are rounded and the size is their difference. At scale 0.5, neighbours at 0 and 3,
// each 3 wide, get edges 0, 2 and 3, so they still touch; rounding each width to 2 would push the
// second one's end to 4.
QRect FormLayout::scaled(const QRect& designed, double scale, QPoint offset) {
    if (isOne(scale))
        return designed.translated(offset);
    auto at = [scale](int designPx) { return int(std::lround(designPx * scale)); };
    const QPoint topLeft(at(designed.left()), at(designed.top()));
    // The end is left plus width, since QRect::right() is one pixel less.
    const QPoint end(at(designed.left() + designed.width()),
                     at(designed.top() + designed.height()));
    return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())).translated(offset);
}

// Can be called again for each new window size: everything is worked out from the designed values,
// so rounding does not build up.
void FormLayout::fitTo(QSize window) {
    for (QWidget* panel : std::initializer_list<QWidget*>{PaPassword, paInstr, paTest})
        panel->setGeometry(QRect(QPoint(0, 0), window));
    m_devicePixelRatio = m_form ? m_form->devicePixelRatioF() : 1.0;
    const double scale = scaleFor(window, m_devicePixelRatio);
    // Compared before m_scale is overwritten. Fonts are remade only when the scale changed;
    // rectangles are applied each time, as the offset can change alone.
    const bool rescaled = !isOne(scale / m_scale);
    m_scale = scale;
    m_offset = offsetFor(window, m_placement, m_scale);
    // The pointers turn null when their widgets are deleted; such entries are dropped.
    std::erase_if(m_placed, [](const Placed& p) { return !p.widget; });
    if (!m_form)
        return;
    // The text's margin inside its box is the box's own, scaled with it.
    if (mInstruction)
        mInstruction->document()->setDocumentMargin(DesignDocumentMargin * m_scale);
    // The search covers all levels but leaves out the form itself, which is therefore added in
    // front. Widgets without the design properties are passed over.
    QList<QWidget*> widgets = m_form->findChildren<QWidget*>();
    widgets.prepend(m_form);
    for (QWidget* widget : widgets) {
        if (rescaled && widget->property(DesignFontProperty).isValid())
            applyFont(widget);
        const QVariant designed = widget->property(DesignRectProperty);
        if (designed.isValid())
            apply({widget, designed.toRect()});
    }
}

// Practice rectangles are relative to gbIn1, test rectangles to paTest. The steps include the
// gaps: 104 across for a panel 70 wide leaves 34, and 248 for 170 leaves 78.
QRect FormLayout::numberPanelRect(Grid grid, int position) {
    const auto [r, c] = gridCell(position);
    if (grid == Grid::Practice)
        return {96 + 104 * c, 48 + 80 * r, 70, 65};
    return {163 + 248 * c, 36 + 184 * r, 170, 150};
}

// Positions count from 1. On the test panel position 1 starts at 16 and position 9 at 16 + 112 × 8
// = 912, ending at 1017 within the design's 1028.
QRect FormLayout::answerFieldRect(Grid grid, int position) {
    if (grid == Grid::Practice)
        return {24 + 51 * (position - 1), 188, 45, 40};
    return {16 + 112 * (position - 1), 560, 105, 85};
}

// The panel gets its practice place and is not shown here; the caller does that.
QLabel* FormLayout::newNumberPanel(int position, const QString& text, QWidget* parent) {
    auto* panel = new QLabel(text, parent);
    panel->setObjectName(QStringLiteral("NumberPanel%1").arg(position));
    setFont(panel, pointFont(QStringLiteral("Arial"), 18));
    setTextColour(panel, Qt::black);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    place(panel, numberPanelRect(Grid::Practice, position));
    return panel;
}

// The field is made without a parent, so place adds no offset. newPracticeGrid gives it its parent
// and shows it.
NumericEdit* FormLayout::newAnswerField(int position, QChar decimalSeparator) {
    auto* field = new NumericEdit;
    field->setObjectName(QStringLiteral("AnswerField%1").arg(position));
    setFont(field, pointFont(QStringLiteral("Arial"), 20));
    field->setRange(0, 99);
    field->setTag(position);
    field->setDecimalSeparator(decimalSeparator);
    field->setDisplayAlignment(Qt::AlignHCenter);
    QPalette white = field->palette();
    white.setColor(QPalette::Base, Qt::white);
    // The application's own text colour is set explicitly so that the maroon of the group box is
    // not inherited.
    white.setColor(QPalette::Text, QApplication::palette().color(QPalette::Text));
    field->setPalette(white);
    place(field, answerFieldRect(Grid::Practice, position));
    return field;
}

// The slots are overwritten below, so the old widgets have to be hidden while they can still be
// reached. In the first call the slots are null.
void FormLayout::newPracticeGrid(int task, QChar decimalSeparator) {
    for (int p = 1; p <= PositionCount; ++p) {
        if (NumberPanels[p])
            NumberPanels[p]->hide();
        if (AnswerFields[p])
            AnswerFields[p]->hide();
    }
    for (int p = 1; p <= PositionCount; ++p) {
        NumberPanels[p] = newNumberPanel(p, QString::number(stimulus(task, p)), gbIn1);
        NumberPanels[p]->show();
        AnswerFields[p] = newAnswerField(p, decimalSeparator);
    }
    for (int p = 1; p <= PositionCount; ++p) {
        AnswerFields[p]->setParent(gbIn2);
        // A widget is hidden after setParent, so each field needs its own show.
        AnswerFields[p]->show();
    }
}

// Works on the widgets newPracticeGrid made and dereferences every slot, so that call has to come
// first.
void FormLayout::moveGridToTest(int task) {
    const QFont panelFont = pointFont(QStringLiteral("Arial"), 70);
    const QFont fieldFont = pointFont(QStringLiteral("Arial"), 52);
    for (int p = 1; p <= PositionCount; ++p) {
        QLabel* panel = NumberPanels[p];
        // Replaces the recorded design font too, so later scale changes start from the test size.
        setFont(panel, panelFont);
        panel->setText(QString::number(stimulus(task, p)));
        panel->hide();
        // The parent changes before place, which looks at it to decide whether the centring offset
        // applies.
        panel->setParent(paTest);
        place(panel, numberPanelRect(Grid::Test, p));

        NumericEdit* field = AnswerFields[p];
        setFont(field, fieldFont);
        field->hide();
        // Answers typed during practice must not carry over into the test.
        field->setValue(0);
    }
    // Each panel, then each field, in front of the one before.
    for (int p = 1; p <= PositionCount; ++p) {
        AnswerFields[p]->setParent(paTest);
        place(AnswerFields[p], answerFieldRect(Grid::Test, p));
    }
}

void FormLayout::showRegistration() {
    // The field that took the password now takes ordinary text, which should be readable. The
    // password itself is cleared next, or it would stand there in plain view.
    EditPassword->setEchoMode(QLineEdit::Normal);
    EditPassword->clear();
    EditUser->clear();
}

void FormLayout::showCaption(int task) {
    stNumTask->setText(QStringLiteral("Задание %1").arg(task));
    stNumTask->show();
}

void FormLayout::showNumbers(int task) {
    // The caption lies where the number panels go, so it leaves first.
    stNumTask->hide();
    for (int p = 1; p <= PositionCount; ++p) {
        // The text changes while the panel is still hidden, so the previous task's number does not
        // appear.
        NumberPanels[p]->setText(QString::number(stimulus(task, p)));
        NumberPanels[p]->show();
    }
}

void FormLayout::showAnswerRow() {
    for (int p = 1; p <= PositionCount; ++p) {
        AnswerFields[p]->show();
        NumberPanels[p]->hide();
    }
    // Element 0 stays null; the first field is element 1.
    AnswerFields[1]->setFocus();
    bbFinish->show();
    imLeftRight->show();
}

void FormLayout::hideAnswerRow() {
    for (int p = 1; p <= PositionCount; ++p) {
        AnswerFields[p]->hide();
        // This discards the answers, so a caller that needs them has to read them before hiding
        // the row.
        AnswerFields[p]->setValue(0);
    }
    bbFinish->hide();
    imLeftRight->hide();
}

// True only for direct children: deeper widgets move with their parent and would otherwise be
// shifted twice. The null check matters because a panel pointer is null before setup and would
// equal a missing parent.
bool FormLayout::onPanel(const QWidget* widget) const {
    const QWidget* parent = widget->parentWidget();
    return parent != nullptr && (parent == PaPassword || parent == paInstr || parent == paTest);
}

void FormLayout::apply(const Placed& placed) const {
    placed.widget->setGeometry(
        scaled(placed.designed, m_scale, onPanel(placed.widget) ? m_offset : QPoint()));
}

// Removing any earlier entry keeps one per widget, also when a number panel moves from its group
// box to the test panel. The property is what fitTo reads later.
void FormLayout::place(QWidget* widget, const QRect& designed) {
    std::erase_if(m_placed, [widget](const Placed& p) { return !p.widget || p.widget == widget; });
    widget->setProperty(DesignRectProperty, designed);
    if (onPanel(widget))
        m_placed.push_back({widget, designed});
    apply({widget, designed});
}

// Accepts a design font sized in pixels or points. An 18 pt font is 24 design pixels; at scale
// 0.75 on a 96-dpi screen it becomes 24 × 0.75 × 72 / 96 = 13.5 pt. Points are used for the result
// because they can be fractional, while pixel sizes are whole.
QFont FormLayout::scaledFont(const QFont& designed) const {
    if (isOne(m_scale))
        return designed;
    // Design pixels, the point sizes on the design's 96-dpi monitor.
    const double designPx =
        designed.pixelSize() > 0 ? designed.pixelSize() : designed.pointSizeF() * 96.0 / 72.0;
    const double dpi = m_form ? m_form->logicalDpiY() : 96.0;
    QFont font = designed;
    font.setPointSizeF(designPx * m_scale * 72.0 / dpi);
    return font;
}

// Expects the unscaled font. Passing a font already scaled would apply the scale twice.
void FormLayout::setFont(QWidget* widget, const QFont& designed) {
    widget->setProperty(DesignFontProperty, designed);
    applyFont(widget);
}

void FormLayout::applyFont(QWidget* widget) const {
    QFont font = scaledFont(widget->property(DesignFontProperty).value<QFont>());
    // A widget without this property yields 0, which skips both the letter spacing and the line
    // height.
    const int advance = widget->property(DesignAdvanceProperty).toInt();
    if (advance > 0 && !isOne(m_scale)) {
        // Scaled, the glyphs no longer fall on whole pixels: each character gets its designed
        // share of the width instead.
        font.setHintingPreference(QFont::PreferNoHinting);
        // Any spacing left in the font would be counted in the measurement below.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        // A single character's advance comes rounded; a long run tells the real one.
        constexpr int Run = 100;
        const qreal natural =
            QFontMetricsF(font, widget).horizontalAdvance(QString(Run, QLatin1Char('M'))) / Run;
        // The spacing makes up the difference to the designed share: at scale 0.75 the target is
        // 8.25 px, so a natural 8.55 gives -0.30 per character.
        font.setLetterSpacing(QFont::AbsoluteSpacing, advance * m_scale - natural);
    }
    widget->setFont(font);
    if (advance > 0)
        keepLineHeight(qobject_cast<QTextEdit*>(widget));
}

void FormLayout::keepLineHeight(QTextEdit* box) const {
    if (box == nullptr)
        return;
    // Small fonts get their line spacing rounded up to whole pixels: lines keep their designed
    // height instead, so every line of the text stays in its box.
    QTextBlockFormat format;
    if (isOne(m_scale)) {
        // Puts back normal spacing, which clears a fixed height left from an earlier scale.
        format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    } else {
        const QFont designed = box->property(DesignFontProperty).value<QFont>();
        // Measured on the designed font and then scaled, so the rounding of the small font does
        // not enter: a spacing of 22 px at 0.75 gives 16.5.
        format.setLineHeight(QFontMetricsF(designed, box).lineSpacing() * m_scale,
                             QTextBlockFormat::FixedHeight);
    }
    QTextCursor all(box->document());
    all.select(QTextCursor::Document);
    // Merging changes only the line height and leaves other block settings, such as alignment, as
    // they are.
    all.mergeBlockFormat(format);
}

void FormLayout::showClosingMessage() {
    // Repainting stays off until the end, so the half-built states are not seen.
    mInstruction->setUpdatesEnabled(false);
    mInstruction->clear();
    // Taken from the property because the widget's own font may already be scaled. Setting a point
    // size also drops any pixel size, so scaledFont then works from 24 pt, which is 32 design
    // pixels.
    QFont closing = mInstruction->property(DesignFontProperty).value<QFont>();
    closing.setPointSize(24);
    closing.setBold(true);
    // Wrapped, the characters keep their own width.
    mInstruction->setProperty(DesignAdvanceProperty, QVariant());
    setFont(mInstruction, closing);
    QPalette blue = mInstruction->palette();
    blue.setColor(QPalette::Text, Blue);
    mInstruction->setPalette(blue);
    // At this size the longest line is wider than the box; wrapped, the subject can read it all.
    mInstruction->setLineWrapMode(QTextEdit::WidgetWidth);
    mInstruction->setPlainText(closingLines().join(QLatin1Char('\n')));
    // Alignment applies to the selected paragraphs, so all are selected first; moving the cursor
    // afterwards drops the selection.
    mInstruction->selectAll();
    mInstruction->setAlignment(Qt::AlignHCenter);
    mInstruction->moveCursor(QTextCursor::Start);
    // Wrapped, the message is nearly as tall as the box. Its blank lines above give the top
    // its room, so the document's own top margin goes; where that is not enough, leading blank
    // lines give way, until the last line keeps clear of the bottom border.
    QTextDocument* document = mInstruction->document();
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setTopMargin(0);
    // frameFormat returned a copy, so the changed margin takes effect only once it is set back.
    document->rootFrame()->setFrameFormat(frame);
    const int room = mInstruction->viewport()->height() - ClosingBottomGap;
    // The height depends on where lines wrap, so the width is fixed before anything is measured.
    document->setTextWidth(mInstruction->viewport()->width());
    auto textBottom = [document] {
        return document->documentLayout()->blockBoundingRect(document->lastBlock()).bottom();
    };
    // Measured again after each removal. It stops once the text fits or the first line is not
    // blank; the message starts with two blank lines, so at most two go.
    while (textBottom() > room && document->blockCount() > 1 &&
           document->firstBlock().text().isEmpty()) {
        QTextCursor first(document->firstBlock());
        // The selection runs to the start of the next block and so includes the paragraph break;
        // without it the empty block would remain and the loop would not advance.
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    mInstruction->moveCursor(QTextCursor::Start);
    mInstruction->setUpdatesEnabled(true);
}

} // namespace vzp
