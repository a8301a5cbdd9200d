// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackingStorePresenter.h"
#include "FlipStatistics.h"
#include "ports/Presenter.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vzp {

// Why the screens are copied rather than flipped, in the log's words and the report's.
struct CopyReason {
    QString log;
    QString report;
    bool empty() const { return log.isEmpty(); }
};

// Which presenter is asked for.
enum class FlipAsked {
    WithStatistics,
    // The chain where it gives no statistics as well, its onsets then the refreshes the
    // presents were made at (to show the chain's path where statistics are missing, as under
    // wine).
    Forced,
    Copy, // the copy on the compositor's grid only
};

// Shows the timed screens through a flip-model swap chain of its own child window over the
// timed area, so the window's own painting and the chain never share a surface: each screen is
// made ahead into a texture, flipped up with Present(1, 0) at the first refresh of the
// compositor's grid from its call, and its onset is the refresh the swap chain's frame
// statistics say it went up at (the count of the present matched, its counter reading). Between
// the timed screens, whatever the widgets repaint under the child is flipped up after them.
//
// Where there is no device, no chain, or no statistics (wine answers E_NOTIMPL; a display mode
// change makes them disjoint; a lost device), the screens go back to the copy on the
// compositor's grid, the child window goes, and the log says why. Waits are bounded: a
// report that does not come within a quarter of a second is taken as none.
class DxgiFlipPresenter final : public QObject, public Presenter {
public:
    // The device, the child window and its swap chain.
    struct Chain;

    DxgiFlipPresenter(QWidget& window, std::function<std::int64_t()> nowUs,
                      FlipAsked asked = FlipAsked::WithStatistics);
    ~DxgiFlipPresenter() override;

    void prepare(const Screen& screen) override;
    bool show(int phase, std::int64_t atFrame = -1) override;
    void discard() override;
    std::optional<Onset> lastOnset() const override { return m_lastOnset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    bool preparesOffWindow() const override { return !copying(); }
    bool copiesAtRefresh() const override {
        return copying() ? m_copy->copiesAtRefresh() : m_grid.has_value();
    }
    double refreshHz() const override {
        return copying() ? m_copy->refreshHz() : (m_grid ? m_grid->rateHz() : 0);
    }
    const char* kind() const override { return copying() ? m_copy->kind() : "dxgi_flip"; }
    std::int64_t nowUs() const override { return m_nowUs(); }
    void warmUp(const std::vector<QWidget*>& widgets) override { m_copy->warmUp(widgets); }

    // Why the screens are copied; empty while they are flipped.
    const CopyReason& copyingBecause() const { return m_copyReason; }
    // Why, where the chain shows them, the onsets are not the statistics' (forced without them).
    const CopyReason& unreportedBecause() const { return m_unreported; }
    const BackingStorePresenter& copy() const { return *m_copy; }
    bool copying() const { return !m_copyReason.empty(); }

    // Flips up what the window shows under the child window, once nothing is awaited.
    void mirrorSoon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending {
        std::uint32_t presentCount = 0;
        int phase = -1;
        std::int64_t madeAtTicks = 0; // the refresh it was made at (the call's moment)
        std::int64_t waitedUs = 0;    // since when its report is awaited
    };

    static bool isTimedPhase(int phase);
    void copyFromNowOn(const CopyReason& reason);
    // The child window at the timed area, the chain at its size; false when that failed.
    bool placeAt(const QRect& devicePixels);
    void mirror();
    void pollStatistics();
    void presented(Onset onset, int source);
    // The onset of a present made at that refresh where no statistics tell it.
    Onset gridOnset(int phase, std::int64_t madeAtTicks);

    QWidget& m_window;
    std::function<std::int64_t()> m_nowUs;
    std::unique_ptr<BackingStorePresenter> m_copy;
    std::unique_ptr<RefreshSource> m_refreshes;
    std::unique_ptr<Chain> m_chain;
    std::function<void(const Onset&)> m_onPresented;
    std::optional<Onset> m_lastOnset;
    std::optional<Onset> m_lastReported; // kept while a screen's report is out
    std::optional<CompositorGrid> m_grid;
    CopyReason m_copyReason;
    CopyReason m_unreported;
    std::int64_t m_ticksPerSecond = 0;
    bool m_childShown = false;
    bool m_placed = false;         // the child is at the timed screens' area
    bool m_preparedByCopy = false; // the screen made ahead is the copy's
    bool m_mirrorDue = false;
    bool m_mirrorPosted = false;
    // The screen made ahead, as it was asked for (to be copied instead, should the chain go).
    std::optional<Screen> m_preparedScreen;
    QImage m_preparedImage;
    QRect m_area;        // the child window's, device pixels of the window's client area
    QRect m_logicalArea; // the timed screens' bounding box it was placed for, logical pixels
    std::optional<Pending> m_pending;
    QTimer m_poll;
    FlipReports m_reports;
    // Frames counted on without a jump where the onsets change hands (statistics, grid, copy).
    int m_frameSource = -1;
    std::int64_t m_frameOffset = 0;
    std::int64_t m_gridFrame = -1;
    std::int64_t m_gridFrameTicks = 0;
};

// The presenter the Windows program shows its screens through: the swap chain where it gives
// frame statistics, the copy on the compositor's grid otherwise; VZP_PRESENTER=copy asks for
// the copy, VZP_PRESENTER=flip for the chain even without statistics. Says in the log which.
std::unique_ptr<Presenter> makeWindowsPresenter(QWidget& window,
                                                std::function<std::int64_t()> nowUs);

// How the screens reached the display, for the timing check's report, and why not better.
QString windowsPresenterText(const Presenter& presenter, QString& note);

} // namespace vzp
