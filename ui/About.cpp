// SPDX-License-Identifier: GPL-3.0-or-later
// The About box's look: the program's name with its shadow, the version, the icon, OK.
#include "About.h"

#include "WindowLook.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace vzp {

namespace {

// A bold caption with its shadow a pixel to the lower right.
class ShadowLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        const int flags = static_cast<int>(alignment()) | Qt::TextWordWrap;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawText(rect().translated(1, 1), flags, text());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), flags, text());
    }
};

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    return label;
}

} // namespace

TAboutBox::TAboutBox(std::function<void()> onConfirmed, QWidget* parent)
    : QDialog(parent)
    , m_onConfirmed(std::move(onConfirmed)) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setModal(false);
    setFont(designFont(QStringLiteral("MS Sans Serif"), 11));
    setFixedSize(298, 225);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel2"));
    panel->setGeometry(8, 8, 281, 185);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(2);

    auto* web = new ShadowLabel(QStringLiteral("DELK.VZP-5"), panel);
    web->setObjectName(QStringLiteral("WebLabel"));
    web->setGeometry(56, 10, 185, 15);
    QFont bold = font();
    bold.setBold(true);
    web->setFont(bold);
    web->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    web->setWordWrap(true);
    web->setToolTip(QStringLiteral("RX Library Web Site"));

    m_icon = new QLabel(panel);
    m_icon->setObjectName(QStringLiteral("AppIcon"));
    m_icon->setGeometry(12, 8, 32, 32);
    m_icon->setToolTip(QStringLiteral("Click twice here!"));

    addLabel(panel, "Label3",
             QStringLiteral("Диагностика продуктивности\nзрительной оперативной памяти\nна числа "
                            "(DELK.VZP-5)"),
             {69, 28, 167, 39}, Qt::AlignHCenter | Qt::AlignTop);
    addLabel(panel, "Label1", QStringLiteral(" Version 1.01"), {13, 76, 139, 13});
    addLabel(panel, "Label2", QStringLiteral("Свободная реализация теста"), {13, 95, 152, 13});

    auto* bevel = new QFrame(panel);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setGeometry(5, 120, 271, 2);
    bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    addLabel(panel, "Label4", QStringLiteral("Contact points are: "), {16, 128, 250, 13},
             Qt::AlignHCenter | Qt::AlignTop);
    addLabel(panel, "Label5", QStringLiteral("см. файл README программы"), {16, 147, 250, 13},
             Qt::AlignHCenter | Qt::AlignTop);
    auto* mail = addLabel(panel, "Label6", QStringLiteral("вопросы — разработчикам проекта"),
                          {8, 164, 250, 13}, Qt::AlignHCenter | Qt::AlignTop);
    mail->setWordWrap(true);

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    m_okButton->setGeometry(111, 196, 75, 25);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::showEvent(QShowEvent* event) {
    if (m_icon->pixmap().isNull()) {
        setWindowIcon(programIcon());
        m_icon->setPixmap(programIcon().pixmap(32, 32));
    }
    QDialog::showEvent(event);
}

void TAboutBox::OKButtonClick() {
    hide();
    if (m_onConfirmed)
        m_onConfirmed();
}

void TAboutBox::showCentred() {
    if (isVisible())
        return;
    show();
    move(screen()->availableGeometry().center() - rect().center());
    activateWindow();
}

} // namespace vzp
