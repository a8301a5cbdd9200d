// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/IntervalTimer.h"
#include "seams/RealtimeBroker.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

namespace vzp {

// What the precise timer waits with: the monotonic clock, an early wake handed to the timer's
// thread, and an exact wait for the last stretch. Tests give one that moves on command.
class WakeSource {
public:
    virtual ~WakeSource() = default;
    virtual std::int64_t nowUs() const = 0; // CLOCK_MONOTONIC
    // The wake handler runs on the timer's thread at about that moment; a new call replaces
    // the last.
    virtual void wakeAt(std::int64_t monotonicUs) = 0;
    virtual void cancel() = 0;
    // Returns at that moment, as exactly as the system allows.
    virtual void waitUntil(std::int64_t monotonicUs) = 0;
    // The tick's urgent work is done.
    virtual void tickDone() {}
    virtual void setOnWake(std::function<void()> handler) = 0;
};

// The timing thread's own requests to the kernel for itself. Tests grant or refuse them, as
// where neither root nor RLIMIT_RTPRIO allows real-time scheduling.
class OwnScheduling {
public:
    virtual ~OwnScheduling() = default;
    virtual bool setFifo(int priority) = 0;
    virtual int nice() = 0;
    virtual bool setNice(int nice) = 0;
};

// Who may raise the timing thread besides the kernel's own permission.
struct TimingPriority {
    // Asked when SCHED_FIFO is refused; must outlive the timer.
    RealtimeBroker* broker = nullptr;
    // Empty: the kernel's.
    std::unique_ptr<OwnScheduling> own;
};

// The production timer. The durations are the measurement, so it wakes well before the
// deadline, lets the window render the screen the tick will show, and waits out the rest to
// the microsecond. A period counts from its tick, or from when its screen reached the display,
// never from however far a handler has got.
class PreciseTimer final : public QObject, public IntervalTimer {
    Q_OBJECT
public:
    // Waits on a timing thread of its own, at the highest priority the system grants.
    explicit PreciseTimer(QObject* parent = nullptr);
    explicit PreciseTimer(TimingPriority priority, QObject* parent = nullptr);
    explicit PreciseTimer(std::unique_ptr<WakeSource> source, QObject* parent = nullptr);
    ~PreciseTimer() override;

    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setOnTimeout(std::function<void()> handler) override { m_handler = std::move(handler); }
    void setOnAboutToTick(std::function<void()> handler) override {
        m_aboutToTick = std::move(handler);
    }
    void countFrom(std::int64_t monotonicUs) override;

    // The next tick's moment, CLOCK_MONOTONIC microseconds.
    std::int64_t deadlineUs() const { return m_deadline; }

    // How early the wake comes: room for the wake's own delay and for rendering the next
    // screen ahead. Under wine the answer row took longer than 10 ms to render, and its tick came
    // 2-8 ms late.
#if defined(Q_OS_WIN)
    static constexpr std::int64_t LeadUs = 30000;
#else
    static constexpr std::int64_t LeadUs = 10000;
#endif

private:
    void arm(std::int64_t fromUs);
    void schedule();
    void onWake();

    std::unique_ptr<WakeSource> m_source;
    std::function<void()> m_handler;
    std::function<void()> m_aboutToTick;
    std::int64_t m_deadline = 0;
    // While the handler runs: the moment of its tick, from which a restart counts.
    std::int64_t m_tick = 0;
    bool m_inTick = false;
    bool m_rearmed = false;
    int m_interval = 1000;
    bool m_enabled = false;
};

} // namespace vzp
