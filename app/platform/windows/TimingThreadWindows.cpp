// SPDX-License-Identifier: GPL-3.0-or-later
// The timing thread on Windows: the performance counter, the multimedia class scheduler, and
// the system timer at 1 ms while wakes are due.
#include "MonotonicClock.h"
#include "TimingThreadOs.h"

#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <thread>
#include <windows.h>
// After windows.h: the multimedia timer and the multimedia class scheduler.
#include <avrt.h>
#include <mmsystem.h>

namespace vzp {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Windows sleeps in whole timer periods (1 ms at best), so the last stretch is spun longer
// than elsewhere; spun, never yielded.
constexpr std::int64_t SpinUs = 2000;

enum class Priority { RealTime, RaisedNice, Normal };

// The timing thread in the multimedia class scheduler's "Pro Audio" task, as audio programs
// run theirs; where that service is off, the highest priority of its own.
Priority raise(HANDLE& task) {
    DWORD taskIndex = 0;
    task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task) {
        AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL);
        return Priority::RealTime;
    }
    if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        return Priority::RaisedNice;
    return Priority::Normal;
}

class WindowsTiming final : public TimingOs {
public:
    WindowsTiming()
        : m_owner(OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE,
                             GetCurrentThreadId())) {}

    ~WindowsTiming() override {
        wakesDue(false);
        if (m_owner)
            CloseHandle(m_owner);
    }

    std::int64_t nowUs() const override { return MonotonicClock::nowUs(); } // as the onsets

    // The standard clock may count from elsewhere: the same distance from now on it.
    std::chrono::steady_clock::time_point steadyAt(std::int64_t us) const override {
        return std::chrono::steady_clock::now() + std::chrono::microseconds(us - nowUs());
    }

    // Under wine the answer row took longer than 10 ms to render, and its tick came 2-8 ms
    // late.
    std::int64_t leadUs() const override { return 30000; }

    void waitUntil(std::int64_t us) override {
        std::this_thread::sleep_until(steadyAt(us - SpinUs));
        while (nowUs() < us)
            cpuRelax();
    }

    void raiseTimingThread() override {
        Priority priority = raise(m_task);
        {
            std::lock_guard lock(m_ownerMutex);
            m_priority = priority;
        }
        switch (priority) {
        case Priority::RealTime:
            qInfo("Timing: the timing thread runs in the multimedia class scheduler (Pro Audio, "
                  "critical); the timer period is 1 ms while the test runs");
            break;
        case Priority::RaisedNice:
            qInfo("Timing: no multimedia class scheduler; the timing thread runs time-critical; "
                  "the timer period is 1 ms while the test runs");
            break;
        case Priority::Normal:
            qInfo("Timing: no raised priority allowed; the timing thread runs at ordinary "
                  "priority; the timer period is 1 ms while the test runs");
            break;
        }
    }

    void hurryOwner() override {
        std::lock_guard lock(m_ownerMutex);
        if (m_owner && m_priority != Priority::Normal && !m_ownerHurried.exchange(true))
            SetThreadPriority(m_owner, THREAD_PRIORITY_HIGHEST);
    }

    void relaxOwner() override {
        std::lock_guard lock(m_ownerMutex);
        if (m_owner && m_ownerHurried.exchange(false))
            SetThreadPriority(m_owner, THREAD_PRIORITY_NORMAL);
    }

    // The system timer at 1 ms while wakes are due, so that sleeps end within a millisecond;
    // given back when none is, as it costs the whole system power.
    void wakesDue(bool due) override {
        if (due == m_periodHeld)
            return;
        m_periodHeld = due;
        if (due)
            timeBeginPeriod(1);
        else
            timeEndPeriod(1);
    }

private:
    HANDLE m_owner = nullptr; // the window's thread
    HANDLE m_task = nullptr;  // the timing thread's multimedia task
    std::mutex m_ownerMutex;
    Priority m_priority = Priority::Normal;
    std::atomic<bool> m_ownerHurried{false};
    bool m_periodHeld = false;
};

} // namespace

std::unique_ptr<TimingOs> makeTimingOs(TimingPriority) {
    return std::make_unique<WindowsTiming>();
}

} // namespace vzp
