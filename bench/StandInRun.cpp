// SPDX-License-Identifier: GPL-3.0-or-later
// The test screen shown the plain Qt way, with a Qt timer: the yardstick for the real window.
#include "StandInRun.h"

#include "WindowLook.h"

#include <QEventLoop>
#include <QLabel>
#include <QScreen>

namespace vzp::bench {

namespace {

constexpr int Gap = 250; // ms with nothing shown, as the quickest answer period

} // namespace

StandInRun::StandInRun(Qt::TimerType type, int cycles)
    : m_cycles(cycles) {
    setObjectName(QStringLiteral("StandIn"));
    setAutoFillBackground(true);
    m_caption = new QLabel(QStringLiteral("Задание 1"), this);
    m_caption->setGeometry(320, 296, 346, 84);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFont(designFont(QStringLiteral("Arial"), 69, true));
    QPalette green = m_caption->palette();
    green.setColor(QPalette::WindowText, Green);
    m_caption->setPalette(green);
    m_caption->hide();
    for (int p = 0; p < 9; ++p) {
        auto* panel = new QLabel(QString::number(11 + 7 * p), this);
        panel->setFont(pointFont(QStringLiteral("Arial"), 70));
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(2);
        panel->setGeometry(163 + 248 * (p % 3), 36 + 184 * (p / 3), 170, 150);
        panel->hide();
        m_panels[p] = panel;
    }
    m_timer.setTimerType(type);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StandInRun::step);
}

Rect StandInRun::onScreenRect(const QWidget* w) const {
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    return {origin.x(), origin.y(), w->width(), w->height()};
}

void StandInRun::run() {
    setGeometry(screen()->availableGeometry());
    show();
    QEventLoop loop;
    QTimer::singleShot(500, this, [this] {
        m_area.push_back(onScreenRect(m_caption));
        for (QLabel* panel : m_panels)
            m_area.push_back(onScreenRect(panel));
        step();
    });
    while (m_cycle < m_cycles)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    hide();
}

void StandInRun::step() {
    const std::int64_t now = monotonicNs();
    switch (m_phase) {
    case 0:
        m_caption->setText(QStringLiteral("Задание %1").arg(m_cycle % 5 + 1));
        m_caption->show();
        m_captionMark = now;
        m_timer.start(1000);
        break;
    case 1:
        m_caption->hide();
        for (QLabel* panel : m_panels)
            panel->show();
        m_exposureMark = now;
        m_captions.push_back({{m_captionMark, m_area}, {now, m_area}, 1000});
        m_timer.start(2000);
        break;
    default:
        for (QLabel* panel : m_panels)
            panel->hide();
        m_exposures.push_back({{m_exposureMark, m_area}, {now, m_area}, 2000});
        ++m_cycle;
        if (m_cycle < m_cycles)
            m_timer.start(Gap);
        break;
    }
    m_phase = (m_phase + 1) % 3;
}

} // namespace vzp::bench
