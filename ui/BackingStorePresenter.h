// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/Presenter.h"

#include <QRegion>
#include <cstdint>
#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace vzp {

// The monotonic clock in microseconds (CLOCK_MONOTONIC).
std::int64_t monotonicNowUs();

// Paints a screen as its widgets will look once the step has run: the surface's background,
// then each widget's part of the region with its coming caption. The painter is in the
// window's coordinates.
void paintScreen(QPainter& painter, const Screen& screen);

// Where there is no display server to schedule the change: the screen is rendered into the
// window's backing store ahead and copied up when shown. Its onset is the clock reading once
// the display server has carried the copy out, where `carriedOut` can wait for that (it sends
// the copy and returns when the server has done it); otherwise as the copy starts.
class BackingStorePresenter final : public Presenter {
public:
    explicit BackingStorePresenter(QWidget& window,
                                   std::function<std::int64_t()> nowUs = monotonicNowUs,
                                   std::function<void()> carriedOut = {});

    void prepare(const Screen& screen) override;
    bool show(int phase, std::int64_t atFrame = -1) override;
    void discard() override { m_preparedPhase = -1; }
    std::optional<Onset> lastOnset() const override { return m_lastOnset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    void warmUp(const std::vector<QWidget*>& widgets) override;
    std::int64_t nowUs() const override { return m_nowUs(); }

private:
    QWidget& m_window;
    std::function<std::int64_t()> m_nowUs;
    std::function<void()> m_carriedOut;
    std::function<void(const Onset&)> m_onPresented;
    std::optional<Onset> m_lastOnset;
    int m_preparedPhase = -1; // none
    QRegion m_preparedRegion;
    QWidget* m_preparedSurface = nullptr;
};

} // namespace vzp
