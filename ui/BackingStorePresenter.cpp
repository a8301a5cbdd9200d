// SPDX-License-Identifier: GPL-3.0-or-later
// Screens painted into the window's backing store ahead and flushed at their moment, at a
// compositor's refresh where it reports them; the clock reads of each onset.
#include "BackingStorePresenter.h"

#include <QBackingStore>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace vzp {

namespace {

// Where a widget lies in its window, the backing store's coordinates.
QRect inWindow(const QWidget* widget) {
    return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

} // namespace

QRegion devicePixels(const QRegion& logical, qreal ratio) {
    if (ratio == 1.0)
        return logical;
    // One device pixel more on every side: a line drawn along a logical pixel's edge is
    // rasterized half a device pixel on, and at a fractional ratio lands in the next one.
    QRegion device;
    for (const QRect& r : logical) {
        const QPoint topLeft(int(std::floor(r.x() * ratio)) - 1,
                             int(std::floor(r.y() * ratio)) - 1);
        const QPoint end(int(std::ceil((r.x() + r.width()) * ratio)) + 1,
                         int(std::ceil((r.y() + r.height()) * ratio)) + 1);
        device += QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    }
    return device;
}

QRegion paintedCover(const QRegion& logical, qreal ratio) {
    if (ratio == 1.0)
        return logical;
    QRegion cover;
    for (const QRect& r : devicePixels(logical, ratio)) {
        const QPoint topLeft(int(std::floor(r.x() / ratio)), int(std::floor(r.y() / ratio)));
        const QPoint end(int(std::ceil((r.x() + r.width()) / ratio)),
                         int(std::ceil((r.y() + r.height()) / ratio)));
        cover += QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
    }
    return cover;
}

void paintScreen(QPainter& painter, const Screen& screen) {
    const QRegion region = paintedCover(screen.region, painter.device()->devicePixelRatioF());
    painter.setClipRegion(region);
    if (screen.surface)
        painter.fillRect(region.boundingRect(),
                         screen.surface->palette().brush(screen.surface->backgroundRole()));
    for (const auto& [widget, caption, look] : screen.shown) {
        const QRect at = inWindow(widget);
        if (!look.isNull()) {
            painter.drawImage(at.topLeft(), look);
            continue;
        }
        // A label renders with the caption it is about to get, then keeps its own.
        auto* label = qobject_cast<QLabel*>(widget);
        const QString own = label ? label->text() : QString();
        if (label && !caption.isEmpty())
            label->setText(caption);
        // Only the part in the region; render() puts that part's corner at the offset.
        const QRegion part = region.translated(-at.topLeft()) & widget->rect();
        widget->render(&painter, at.topLeft() + part.boundingRect().topLeft(), part,
                       widget->autoFillBackground()
                           ? QWidget::DrawWindowBackground | QWidget::DrawChildren
                           : QWidget::DrawChildren);
        if (label && !caption.isEmpty())
            label->setText(own);
    }
}

BackingStorePresenter::BackingStorePresenter(QWidget& window, std::function<std::int64_t()> nowUs,
                                             std::function<void()> carriedOut)
    : m_window(window)
    , m_nowUs(std::move(nowUs))
    , m_carriedOut(std::move(carriedOut)) {}

BackingStorePresenter::BackingStorePresenter(QWidget& window, std::function<std::int64_t()> nowUs,
                                             std::unique_ptr<RefreshSource> refreshes)
    : m_window(window)
    , m_nowUs(std::move(nowUs))
    , m_refreshes(std::move(refreshes)) {}

void BackingStorePresenter::prepare(const Screen& screen) {
    m_preparedPhase = -1;
    QBackingStore* store = m_window.backingStore();
    if (!store || !m_window.windowHandle() || !m_window.isVisible())
        return;
    // The store maps what is flushed to device pixels by rounding each edge to the nearest:
    // flushed whole, the cover takes every device pixel the region touches.
    const QRegion cover = paintedCover(screen.region, m_window.devicePixelRatioF());
    store->beginPaint(cover);
    {
        QPainter painter(store->paintDevice());
        paintScreen(painter, screen);
    }
    store->endPaint();
    m_preparedPhase = screen.phase;
    m_preparedRegion = cover;
    m_preparedSurface = screen.surface;
}

bool BackingStorePresenter::show(int phase, std::int64_t atFrame) {
    static_cast<void>(atFrame); // no frames here: shown now
    if (m_preparedPhase < 0)
        return false;
    const bool ready = m_preparedPhase == phase;
    m_preparedPhase = -1;
    if (ready) {
        m_lastOnset = copy(phase);
        if (m_onPresented)
            m_onPresented(*m_lastOnset);
        return true;
    }
    // Rendered for another step: the widgets draw that part again from what they are.
    if (m_preparedSurface)
        m_preparedSurface->update(
            m_preparedRegion.translated(-inWindow(m_preparedSurface).topLeft()));
    else
        m_window.update(m_preparedRegion);
    return false;
}

Onset BackingStorePresenter::copy(int phase) {
    QString why;
    const std::optional<CompositorGrid> grid =
        m_refreshes ? m_refreshes->grid(why) : std::optional<CompositorGrid>();
    // Said once, and again whenever it changes.
    if (m_refreshes && (!m_announced || why != m_unaligned)) {
        if (grid && grid->valid())
            qInfo("Timing: screens copied at the compositor's refreshes (%.3f Hz)", grid->rateHz());
        else
            qInfo("Timing: screens copied at once, not at a refresh: %s", qUtf8Printable(why));
        m_unaligned = why;
        m_announced = true;
    }
    if (grid && grid->valid()) {
        m_grid = grid;
        const std::int64_t refresh = grid->firstRefreshFrom(m_refreshes->nowTicks());
        m_refreshes->waitUntil(refresh);
        m_window.backingStore()->flush(m_preparedRegion, m_window.windowHandle());
        m_refreshes->copied();
        m_lastFrame =
            m_lastFrame < 0 ? 0 : m_lastFrame + grid->refreshesBetween(m_lastRefreshTicks, refresh);
        m_lastRefreshTicks = refresh;
        return Onset{
            ticksToUs(refresh, grid->ticksPerSecond), false, m_lastFrame, grid->rateHz(), phase, 0};
    }
    m_grid.reset();
    m_lastFrame = -1;
    // Without a word from the server, the copy's start is the closest moment there is.
    const std::int64_t sent = m_nowUs();
    m_window.backingStore()->flush(m_preparedRegion, m_window.windowHandle());
    std::int64_t onset = sent;
    if (m_carriedOut) {
        m_carriedOut();
        onset = m_nowUs();
    } else if (m_refreshes) {
        m_refreshes->copied();
    }
    return Onset{onset, false, -1, 0, phase, sent};
}

void BackingStorePresenter::warmUp(const std::vector<QWidget*>& widgets) {
    QImage scratch(m_window.size(), QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (QWidget* widget : widgets)
        widget->render(&painter, inWindow(widget).topLeft());
}

} // namespace vzp
