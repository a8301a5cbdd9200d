// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackingStorePresenter.h"
#include "FrameClock.h"
#include "MonotonicClock.h"
#include "ports/Presenter.h"

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QWidget;
struct xcb_connection_t;
struct xcb_special_event;

namespace vzp {

// One presentation the X server has carried out, or one frame it has reported.
struct PresentCompletion {
    bool isPixmap = false; // false: the answer to a frame-count query
    std::uint32_t serial = 0;
    std::uint64_t msc = 0;   // the frame it was shown at
    std::uint64_t ustUs = 0; // when, CLOCK_MONOTONIC microseconds on the server's machine
};

// A connection of its own to the X server for one window: pixmaps made ahead there, copied
// to the window at their moment, with the server's acknowledgement read on this connection
// alone rather than through Qt's event reader.
class X11WindowLink {
public:
    // None when there is no X server.
    static std::unique_ptr<X11WindowLink> open(std::uint32_t window);
    virtual ~X11WindowLink();
    X11WindowLink(const X11WindowLink&) = delete;
    X11WindowLink& operator=(const X11WindowLink&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    std::uint32_t window() const { return m_window; }
    int fileDescriptor() const;
    std::uint8_t depth() const { return m_depth; }

    // A pixmap of the window's depth, holding the image, or only its part `part` (in the
    // image's coordinates; empty: all of it).
    std::uint32_t createPixmap(const QImage& image, const QRegion& part = QRegion());
    void freePixmap(std::uint32_t pixmap);
    // Copies the part `region` (window coordinates) of a pixmap whose corner goes to `at` to
    // the window now, and returns once the server has carried the copy out.
    void copyPixmap(std::uint32_t pixmap, const QRegion& region, QPoint at);

protected:
    X11WindowLink(xcb_connection_t* connection, std::uint32_t window);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_gc = 0;
    std::uint32_t m_copyGc = 0; // clipped to each copy's region
    std::uint8_t m_depth = 24;
};

// The window's link to the X server's Present extension: pixmaps go up at a target frame, and
// the server reports each frame and moment.
class X11PresentLink final : public X11WindowLink {
public:
    // None when there is no X server or it lacks Present. Without listening, no reports come.
    static std::unique_ptr<X11PresentLink> open(std::uint32_t window, bool listen = true);
    ~X11PresentLink() override;

    // The refresh rate of the output the window is on, where RandR knows it; 0 otherwise.
    double randrRefreshHz() const;

    // Shows the part `region` (window coordinates) of a pixmap whose corner goes to `at`, at
    // frame `targetMsc` (0: the next one). Returns the presentation's serial.
    std::uint32_t presentPixmap(std::uint32_t pixmap, const QRegion& region, QPoint at,
                                std::uint64_t targetMsc);
    // Asks for a report at that frame (0: the next one).
    std::uint32_t notifyMsc(std::uint64_t targetMsc);
    // The reports received so far, without waiting.
    std::optional<PresentCompletion> poll();
    // Waits for the next report; none when the connection broke.
    std::optional<PresentCompletion> waitForCompletion();

private:
    X11PresentLink(xcb_connection_t* connection, std::uint32_t window, bool listen);
    std::optional<PresentCompletion> decode(void* event);

    std::uint32_t m_eventId = 0;
    xcb_special_event* m_events = nullptr;
    std::uint32_t m_serial = 0;
};

// A screen made ahead as a pixmap on the X server, for the phase it was made for.
struct PixmapScreen {
    int phase = -1; // -1: none
    QRegion region; // in the window's coordinates
    QPoint at;      // where the pixmap's corner goes
    std::uint32_t pixmap = 0;
};

// What the two presenters below share: each screen made ahead as a pixmap on the X server, off
// the window until it is shown.
class PixmapPresenter : public Presenter {
public:
    ~PixmapPresenter() override;
    PixmapPresenter(const PixmapPresenter&) = delete;
    PixmapPresenter& operator=(const PixmapPresenter&) = delete;

    // Renders the screen and sends the part it shows to the server.
    void prepare(const Screen& screen) override;
    void discard() override;
    std::optional<Onset> lastOnset() const override { return m_lastOnset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    bool preparesOffWindow() const override { return true; }
    void warmUp(const std::vector<QWidget*>& widgets) override;
    std::int64_t nowUs() const override { return MonotonicClock::nowUs(); }

protected:
    PixmapPresenter(QWidget& window, std::unique_ptr<X11WindowLink> link);
    X11WindowLink& pixmapLink() const { return *m_pixmapLink; }
    // The screen is on the display: recorded, and told.
    void presented(const Onset& onset);

    QWidget& m_window;
    PixmapScreen m_prepared;
    std::optional<Onset> m_lastOnset;

private:
    std::unique_ptr<X11WindowLink> m_pixmapLink;
    std::function<void(const Onset&)> m_onPresented;
};

// What to do where the Present clock's frames do not come at steady times.
enum class UnsteadyClock {
    CountAnyway, // frames are counted on it all the same (to compare, or to test Present itself)
    CopyInstead, // the screens are copied to the window at their moments instead
};

// Hands each prepared screen to the X server with the frame it is to be shown at, so the
// server shows it on that refresh whatever the program's own scheduling is doing, and reads
// back when it was shown. Frames are counted on the Present clock's own rate, measured from
// its reports and checked as it runs: the clock may tick at another rate than the output's
// mode says (a dummy driver or XWayland at 60 Hz on a 75 or 144 Hz mode).
class X11PresentPresenter final : public PixmapPresenter {
public:
    X11PresentPresenter(QWidget& window, std::unique_ptr<X11PresentLink> link,
                        UnsteadyClock unsteady = UnsteadyClock::CountAnyway);
    ~X11PresentPresenter() override;

    void prepare(const Screen& screen) override;
    void discard() override;
    bool show(int phase, std::int64_t atFrame = -1) override;
    bool countsFrames() const override { return !m_copying; }
    double refreshHz() const override { return m_copying ? 0 : m_refreshHz; }
    const char* kind() const override { return m_copying ? "window_copy" : "x11_present"; }
    // The clock as last measured; no rate before the first measurement.
    ClockEstimate clockEstimate() const { return m_estimate; }
    // Why the screens are copied rather than queued for their frames; empty while they are not.
    QString copyingBecause() const { return m_copyingBecause; }

    // Reads what the server has reported; also run by the connection's socket.
    void readCompletions();

private:
    void handle(const PresentCompletion& completion);
    // A request sent may have read the server's reports off the socket into the connection's
    // queue, where the socket's notifier no longer sees them: they are read once the
    // caller's step is done.
    void readSoon();
    // Asks for a report of every frame of a run starting after `msc`.
    void askForRun(std::uint64_t msc, int frames);
    void judgeClock();
    void copyFromNowOn();

    X11PresentLink* m_link; // the base's
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_readPending = false; // a read of the queue is scheduled
    UnsteadyClock m_unsteady;
    double m_randrHz = 0;
    double m_refreshHz = 0; // the measured clock's; 0 until measured
    FrameClock m_clock;
    ClockEstimate m_estimate;
    bool m_judged = false;
    bool m_copyDue = false; // once nothing is on its way to a frame
    bool m_copying = false;
    QString m_copyingBecause;
    // The report that tells the frame count, and then the run of frames asked for.
    std::uint32_t m_countSerial = 0;
    std::uint32_t m_runFirstSerial = 0;
    std::uint32_t m_runLastSerial = 0;
    std::uint64_t m_runLastMsc = 0;
    // Shown, not yet reported: freed once on screen.
    struct InFlight {
        std::uint32_t serial;
        std::uint32_t pixmap;
        int phase;
    };
    std::deque<InFlight> m_inFlight;
};

// Where the server has no Present: each screen made ahead as a pixmap on the server, copied to
// the window at its moment, its onset read once the server has acknowledged the copy.
class X11CopyPresenter final : public PixmapPresenter {
public:
    X11CopyPresenter(QWidget& window, std::unique_ptr<X11WindowLink> link);

    bool show(int phase, std::int64_t atFrame = -1) override;
};

// Waits until the X server has carried out what Qt's connection has sent (a copy to the
// window); none where Qt does not run on X11.
std::function<void()> x11CopyCarriedOut();

// The Present presenter where the X server has it, falling back to the copy where its clock is
// not steady enough to count frames on (VZP_PRESENTER=present counts on it anyway); otherwise,
// or where VZP_PRESENTER=copy asks for it, the pixmap copy (the backing-store copy where no
// connection of its own can be had); says in the log which one it is.
std::unique_ptr<Presenter> makeX11Presenter(QWidget& window);

} // namespace vzp
