// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FrameClock.h"

#include <QImage>
#include <QRegion>
#include <QString>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace vzp {

// A widget as a screen shows it: with the caption it is about to get (empty: its own).
struct ShownWidget {
    QWidget* widget = nullptr;
    QString caption;
    // How it will look, where that differs from what it draws now (a field that will have the
    // keyboard); empty: as it draws.
    QImage look;
};

// What one step of the test puts on screen: a part of the window, the panel whose background
// fills it, and the widgets drawn there.
struct Screen {
    int phase = -1;
    QRegion region; // in the window's coordinates
    QWidget* surface = nullptr;
    std::vector<ShownWidget> shown;
};

// When a screen reached the display.
struct Onset {
    std::int64_t monotonicUs = 0;   // CLOCK_MONOTONIC
    bool fromDisplayServer = false; // the server's own report, not the copy's clock reading
    std::int64_t frame = -1;        // the display's frame counter; -1 where there are no frames
    double refreshHz = 0;           // 0: not known
    int phase = -1;                 // the screen's, as it was prepared
    // When a copy was sent, where that is earlier than monotonicUs (0: not told).
    std::int64_t sentUs = 0;
};

// How many refreshes of a clock at that rate last a duration: the nearest whole number, at
// least one.
inline std::int64_t framesFor(int ms, double refreshHz) {
    return refreshHz > 0 ? nearestFrame(0, ms * 1000LL, 1e6 / refreshHz) : 1;
}

// Puts the test's screens on the display: renders a screen ahead, while nothing is due, so
// that at its moment the change on the display is only a copy; shows it; and tells when it
// actually got there.
class Presenter {
public:
    virtual ~Presenter() = default;

    // Renders the screen ahead; replaces whatever was prepared before.
    virtual void prepare(const Screen& screen) = 0;
    // Shows the prepared screen of that phase now, or at that frame where the display counts
    // frames. False when none was prepared for the phase: then nothing is shown and the part
    // that was prepared for another is repainted by the widgets themselves.
    virtual bool show(int phase, std::int64_t atFrame = -1) = 0;
    // Drops a prepared screen that will not be shown.
    virtual void discard() = 0;
    // The last screen shown; nothing before the first, or while the display has not yet
    // confirmed it.
    virtual std::optional<Onset> lastOnset() const = 0;
    // Called once per shown screen when it is known to be on the display.
    virtual void setOnPresented(std::function<void(const Onset&)> handler) = 0;
    // Where this is true, a screen shown goes up at a refresh still to come, and its onset is
    // known only once the display reports it.
    virtual bool countsFrames() const { return false; }
    // Where this is true, a screen prepared ahead stays off the window until it is shown, so it
    // can be made long before its moment.
    virtual bool preparesOffWindow() const { return false; }
    // Where this is true, a screen shown is copied at the first refresh from the call, and that
    // refresh is its onset: a period that counts from half a refresh before it ends nearest a
    // whole number of refreshes on.
    virtual bool copiesAtRefresh() const { return false; }
    virtual double refreshHz() const { return 0; }
    // How the screens go up, as the raw data names it.
    virtual const char* kind() const { return "window_copy"; }
    // The clock the onsets are read on (CLOCK_MONOTONIC µs in production).
    virtual std::int64_t nowUs() const = 0;
    // Loads fonts, glyphs and styles of these widgets now rather than in the last moments
    // before a screen is due.
    virtual void warmUp(const std::vector<QWidget*>& widgets) = 0;
};

} // namespace vzp
