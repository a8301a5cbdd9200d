// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace vzp {

// The About box: names the test and its version, and its OK is the operator's way in.
// Modeless, created hidden, shown and hidden for the whole run, never re-created.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // onConfirmed runs after the box has hidden itself (the entry panel's next step).
    explicit TAboutBox(std::function<void()> onConfirmed, QWidget* parent = nullptr);

    void OKButtonClick();
    // Up in the middle of its screen, with the keyboard; one already up stays as it is.
    void showCentred();

protected:
    // The program's icon, here and on the title bar, is read when the box is first shown.
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_onConfirmed;
    QPushButton* m_okButton = nullptr;
    QLabel* m_icon = nullptr;
};

} // namespace vzp
