// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window's static layout, built once as a setupUi would: the three full-size panels,
// every control of the design with its geometry, font, colour and text, and the nine number
// panels and answer fields in their two positions (practice and test).
//
// The design is 1028×753 pixels of a 96-dpi monitor. It is drawn one design pixel to one device
// pixel wherever it fits, whatever scaling the desktop asks for, so the numbers keep their
// designed size in pixels; where it does not fit, the whole of it is scaled down uniformly until
// it does, never cut. On a larger window the design is centred: every rectangle the design gives
// a control on one of the three panels moves by the same offset, while the panels themselves keep
// filling the window. Placement::Design keeps the design's top-left corner.

#include "Session.h"

#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <array>
#include <vector>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace vzp {

class NumericEdit;

enum class Placement { Centred, Design };
enum class Grid { Practice, Test };

inline constexpr QSize DesignSize(1028, 753);

class FormLayout {
public:
    // Builds the panels on form; buttons are not connected.
    void setupUi(QWidget* form);
    // The same in two steps: the three panels, empty, which is all a first frame shows; then
    // every control on them, once, whenever it comes.
    void setupPanels(QWidget* form);
    void setupControls();
    bool controlsBuilt() const { return EditUser != nullptr; }

    // Logical pixels per design pixel in a window of this size (logical pixels) on a screen of
    // this device pixel ratio: one device pixel per design pixel, or less where that does not fit.
    static double scaleFor(QSize window, double devicePixelRatio);
    // The offset for a window of this size: half of what it has beyond the design, per axis.
    static QPoint offsetFor(QSize window, Placement placement, double scale = 1.0);
    // A designed rectangle on a panel at this scale and offset; edges are scaled, so controls
    // that touch in the design touch on the screen.
    static QRect scaled(const QRect& designed, double scale, QPoint offset = {});
    void setPlacement(Placement placement) { m_placement = placement; }
    Placement placement() const { return m_placement; }
    // Panels to the window's size, every designed rectangle moved for it.
    void fitTo(QSize window);
    QPoint offset() const { return m_offset; }
    // The scale in use, logical pixels per design pixel, and device pixels per design pixel: 1
    // where the design is drawn as it was made, below 1 where it had to be shrunk.
    double scale() const { return m_scale; }
    double deviceScale() const { return m_scale * m_devicePixelRatio; }
    bool shrunk() const { return deviceScale() < 1.0 - 1e-9; }

    // Position p (1..9) of a number panel or an answer field in the design.
    static QRect numberPanelRect(Grid grid, int position);
    static QRect answerFieldRect(Grid grid, int position);
    QLabel* newNumberPanel(int position, const QString& text, QWidget* parent);
    NumericEdit* newAnswerField(int position, QChar decimalSeparator);
    // A new grid on the practice screen with that task's numbers, as each session start makes
    // one; the old one stays owned by the window but is put out of the way of the keyboard.
    void newPracticeGrid(int task, QChar decimalSeparator);
    // The grid onto the test screen, at the test's places and font sizes: hidden, with that
    // task's numbers and empty fields.
    void moveGridToTest(int task);
    // Gives widget its designed rectangle at the scale in use, moved with the design when it
    // lies on a panel.
    void place(QWidget* widget, const QRect& designed);
    // Gives widget its designed font at the scale in use.
    void setFont(QWidget* widget, const QFont& designed);
    // The font a designed one is drawn with at the scale in use.
    QFont scaledFont(const QFont& designed) const;

    // The closing message in mInstruction, in place of the instruction.
    void showClosingMessage();
    // The entry panel asks for the subject's code and name.
    void showRegistration();
    // The test panel's widgets for each step: a task's caption; its numbers; the answer row
    // with its button and picture, the first field with the keyboard; the row hidden and empty.
    void showCaption(int task);
    void showNumbers(int task);
    void showAnswerRow();
    void hideAnswerRow();

    static QStringList instructionLines();
    static QStringList closingLines();
    // Told on the registration screen where the keyboard cannot be switched to Russian.
    static QString russianLayoutHint();
    // Told to the operator where the design had to be drawn smaller than it was made.
    static QString shrunkNotice(double deviceScale);
    // Told to the operator where the desktop keeps panels no program can hide.
    static QString panelsNotice();
    // What the operator is told of the screen before the first subject: what of it is not as the
    // test was made for; empty where all is.
    QString screenNotice(bool desktopHidesPanels) const;

    struct Placed {
        QPointer<QWidget> widget;
        QRect designed;
    };
    // Every control placed on one of the panels, with its designed rectangle.
    const std::vector<Placed>& placed() const { return m_placed; }

    QFrame* PaPassword = nullptr;
    QGroupBox* GroupBoxUser = nullptr;
    QGroupBox* GroupBoxPasswrd = nullptr;
    QLineEdit* EditUser = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* BtnEnter = nullptr;
    QPushButton* BtnExit = nullptr;
    QLabel* layoutHint = nullptr;    // how to type Russian where the keyboard has no such layout
    QLabel* folderProblem = nullptr; // why the results folder cannot take a session, if so

    QFrame* paInstr = nullptr;
    QGroupBox* gbInstr = nullptr;
    QTextEdit* mInstruction = nullptr;
    QFrame* paExample = nullptr;
    QPushButton* bbTest = nullptr;
    QGroupBox* gbIn1 = nullptr;
    QGroupBox* gbIn2 = nullptr;
    QLabel* Image2 = nullptr;
    QPushButton* bbEnterInstr = nullptr;

    QFrame* paTest = nullptr;
    QLabel* stNumTask = nullptr;
    QPushButton* bbFinish = nullptr;
    QLabel* imLeftRight = nullptr;

    // The grid: position p is element p; element 0 is unused.
    std::array<QLabel*, PositionCount + 1> NumberPanels{};
    std::array<NumericEdit*, PositionCount + 1> AnswerFields{};

private:
    void buildEntryPanel();
    void buildInstructionPanel();
    void buildTestPanel();
    bool onPanel(const QWidget* widget) const;
    void apply(const Placed& placed) const;
    void applyFont(QWidget* widget) const;
    void keepLineHeight(QTextEdit* box) const;

    QWidget* m_form = nullptr;
    Placement m_placement = Placement::Centred;
    QPoint m_offset;
    double m_scale = 1.0;
    double m_devicePixelRatio = 1.0;
    std::vector<Placed> m_placed;
};

} // namespace vzp
