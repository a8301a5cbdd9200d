// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CompositorGrid.h"
#include "MonotonicClock.h"
#include "ports/Presenter.h"

#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace vzp {

// A compositor that composes once per refresh and says when: a copy made right at one of its
// refreshes is in the next composition, however late in the refresh the timer came.
class RefreshSource {
public:
    virtual ~RefreshSource() = default;
    // The refreshes as the compositor reports them now; nothing, with why, where it reports
    // none.
    virtual std::optional<CompositorGrid> grid(QString& why) = 0;
    // The grid's counter now; in microseconds it is the presenter's clock.
    virtual std::int64_t nowTicks() const = 0;
    // Returns at that tick, as exactly as the system allows.
    virtual void waitUntil(std::int64_t ticks) = 0;
    // After each copy: the copy leaves for the compositor now, not at the next event.
    virtual void copied() = 0;
};

// The device pixels the widgets painting a region of logical pixels can change, at a device
// pixel ratio.
QRegion devicePixels(const QRegion& logical, qreal ratio);

// The logical pixels that touch the region's device pixels. At a fractional ratio an edge
// falls inside a device pixel, which a clip to the region itself may leave unpainted while a
// copy of the region takes it: painted through this, every pixel copied has its screen's look.
QRegion paintedCover(const QRegion& logical, qreal ratio);

// Paints a screen as its widgets will look once the step has run: the surface's background,
// then each widget's part of the region with its coming caption, through every device pixel
// the region touches. The painter is in the window's coordinates.
void paintScreen(QPainter& painter, const Screen& screen);

// Where there is no display server to schedule the change: the screen is rendered into the
// window's backing store ahead and copied up when shown. Its onset is the clock reading once
// the display server has carried the copy out, where `carriedOut` can wait for that (it sends
// the copy and returns when the server has done it); otherwise as the copy starts. Where a
// compositor reports its refreshes, each copy is made at the first refresh from its call and
// that refresh is its onset.
class BackingStorePresenter final : public Presenter {
public:
    explicit BackingStorePresenter(QWidget& window,
                                   std::function<std::int64_t()> nowUs = MonotonicClock::nowUs,
                                   std::function<void()> carriedOut = {});
    BackingStorePresenter(QWidget& window, std::function<std::int64_t()> nowUs,
                          std::unique_ptr<RefreshSource> refreshes);

    void prepare(const Screen& screen) override;
    bool show(int phase, std::int64_t atFrame = -1) override;
    void discard() override { m_preparedPhase = -1; }
    std::optional<Onset> lastOnset() const override { return m_lastOnset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    void warmUp(const std::vector<QWidget*>& widgets) override;
    std::int64_t nowUs() const override { return m_nowUs(); }
    bool copiesAtRefresh() const override { return m_refreshes != nullptr; }
    double refreshHz() const override { return m_grid ? m_grid->rateHz() : 0; }

    // Why the last copy was made at once rather than at a refresh; empty when it was not.
    QString unalignedBecause() const { return m_unaligned; }

private:
    // The onset of a copy made now, or at the next refresh.
    Onset copy(int phase);

    QWidget& m_window;
    std::function<std::int64_t()> m_nowUs;
    std::function<void()> m_carriedOut;
    std::function<void(const Onset&)> m_onPresented;
    std::optional<Onset> m_lastOnset;
    int m_preparedPhase = -1; // none
    QRegion m_preparedRegion;
    QWidget* m_preparedSurface = nullptr;
    std::unique_ptr<RefreshSource> m_refreshes;
    std::optional<CompositorGrid> m_grid; // as it was at the last copy
    QString m_unaligned;
    bool m_announced = false;
    // The last copy's refresh, from which the next one's frame is counted.
    std::int64_t m_lastFrame = -1;
    std::int64_t m_lastRefreshTicks = 0;
};

} // namespace vzp
