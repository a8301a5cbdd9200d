// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Analysis.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <vector>

class QLabel;

namespace vzp::bench {

// The test screen's caption and nine number panels, shown and hidden the plain way: a Qt timer
// of the given type, show()/hide(), and the event loop's own repaint.
class StandInRun : public QWidget {
public:
    StandInRun(Qt::TimerType type, int cycles);

    // Runs every cycle; returns the captions and the exposures.
    void run();
    const std::vector<PhaseSample>& captions() const { return m_captions; }
    const std::vector<PhaseSample>& exposures() const { return m_exposures; }

private:
    void step();
    Rect onScreenRect(const QWidget* w) const;

    QTimer m_timer;
    QLabel* m_caption = nullptr;
    std::array<QLabel*, 9> m_panels{};
    std::vector<Rect> m_area;
    int m_cycles = 0;
    int m_cycle = 0;
    int m_phase = 0;
    std::int64_t m_captionMark = 0;
    std::int64_t m_exposureMark = 0;
    std::vector<PhaseSample> m_captions;
    std::vector<PhaseSample> m_exposures;
};

} // namespace vzp::bench
