// SPDX-License-Identifier: GPL-3.0-or-later
// The timing thread on Linux: CLOCK_MONOTONIC, an absolute clock_nanosleep, SCHED_FIFO where
// allowed, else the desktop's real-time broker, else the lowest nice value allowed.
#include "MonotonicClock.h"
#include "TimingThreadOs.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vzp {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The last stretch is spun, never yielded: a yield under load gives the core away for a whole
// time slice.
constexpr std::int64_t SpinUs = 300;
constexpr int FifoPriority = 10;

// How urgent the timing may be made, as far as the system allows.
enum class Priority { RealTime, RaisedNice, Normal };

pid_t threadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// SCHED_FIFO at that priority; 0: back to ordinary scheduling.
bool setFifo(pthread_t thread, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(thread,
                                 priority > 0 ? (SCHED_FIFO | SCHED_RESET_ON_FORK) : SCHED_OTHER,
                                 &param) == 0;
}

class KernelScheduling final : public OwnScheduling {
public:
    bool setFifo(int priority) override { return vzp::setFifo(pthread_self(), priority); }
    int nice() override { return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId())); }
    bool setNice(int nice) override {
        return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), nice) == 0;
    }
};

// What the timing thread got, and from whom.
struct Raised {
    Priority priority = Priority::Normal;
    int level = 0; // the real-time priority, or the nice value
    bool byBroker = false;
    QString brokerRefusal; // why the broker gave less, or nothing
};

// Raises the calling thread as far as allowed: real-time by itself, else real-time through the
// broker, else the lowest nice value, from the broker or by itself.
Raised raise(OwnScheduling& own, RealtimeBroker* broker) {
    if (own.setFifo(FifoPriority))
        return {Priority::RealTime, FifoPriority, false, {}};
    const int ownNice = own.nice();
    constexpr int LowestNice = -20;
    QString refusal;
    if (broker) {
        const auto tid = static_cast<std::uint64_t>(threadId());
        if (const std::optional<RealtimeLimits> limits = broker->limits(refusal)) {
            const int priority = std::min(FifoPriority, limits->maxRealtimePriority);
            BrokerReply realtime{false, QStringLiteral("it allows no real-time priority")};
            if (priority >= 1)
                realtime = broker->makeRealtime(tid, priority);
            if (realtime.granted)
                return {Priority::RealTime, priority, true, {}};
            refusal = QStringLiteral("real-time refused: ") + realtime.refusal;
            const int nice = std::max(limits->minNiceLevel, LowestNice);
            if (nice < ownNice) {
                const BrokerReply high = broker->makeHighPriority(tid, nice);
                if (high.granted)
                    return {Priority::RaisedNice, nice, true, refusal};
                refusal += QStringLiteral("; nice %1 refused: ").arg(nice) + high.refusal;
            }
        }
    }
    for (int wanted : {LowestNice, -15, -10, -5, -1}) {
        if (wanted >= ownNice)
            break;
        if (own.setNice(wanted))
            return {Priority::RaisedNice, wanted, false, refusal};
    }
    return {Priority::Normal, ownNice, false, refusal};
}

// The one line that says what the timing thread got.
QString describe(const Raised& raised, const RealtimeBroker* broker) {
    const QString name = broker ? broker->name() : QString();
    const QString brokerSaid = raised.brokerRefusal.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (the desktop's real-time broker, %1: %2)")
                                         .arg(name, raised.brokerRefusal);
    switch (raised.priority) {
    case Priority::RealTime:
        if (raised.byBroker)
            return QStringLiteral("Timing: real-time scheduling (SCHED_RR %1) for the timing "
                                  "thread, granted by the desktop's real-time broker (%2); the "
                                  "window keeps its priority")
                .arg(raised.level)
                .arg(name);
        return QStringLiteral("Timing: real-time scheduling (SCHED_FIFO %1) for the timing "
                              "thread, and for the window from each early wake to its tick")
            .arg(raised.level);
    case Priority::RaisedNice:
        if (raised.byBroker)
            return QStringLiteral("Timing: no real-time scheduling; the timing thread runs at "
                                  "nice %1, granted by the desktop's real-time broker (%2; %3)")
                .arg(raised.level)
                .arg(name, raised.brokerRefusal);
        return QStringLiteral("Timing: no real-time scheduling; the timing thread runs at nice %1")
                   .arg(raised.level) +
               brokerSaid;
    case Priority::Normal:
        break;
    }
    return QStringLiteral("Timing: no real-time scheduling and no raised priority allowed; the "
                          "timing thread runs at ordinary priority (nice %1)")
               .arg(raised.level) +
           brokerSaid;
}

class LinuxTiming final : public TimingOs {
public:
    explicit LinuxTiming(TimingPriority priority)
        : m_broker(priority.broker)
        , m_own(std::move(priority.own))
        , m_owner(pthread_self())
        , m_ownerId(threadId())
        , m_ownerNice(getpriority(PRIO_PROCESS, static_cast<id_t>(m_ownerId))) {
        if (!m_own)
            m_own = std::make_unique<KernelScheduling>();
    }

    std::int64_t nowUs() const override { return MonotonicClock::nowUs(); }

    // The standard library's steady clock is CLOCK_MONOTONIC here.
    std::chrono::steady_clock::time_point steadyAt(std::int64_t us) const override {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
    }

    // Room for the wake's own delay and for rendering the next screen ahead.
    std::int64_t leadUs() const override { return 10000; }

    void waitUntil(std::int64_t us) override {
        const std::int64_t sleepTo = us - SpinUs;
        // MonotonicClock reads CLOCK_MONOTONIC here: its readings are clock_nanosleep's times.
        if (MonotonicClock::nowUs() < sleepTo) {
            timespec at{static_cast<time_t>(sleepTo / 1'000'000),
                        static_cast<long>(sleepTo % 1'000'000) * 1000};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
        while (MonotonicClock::nowUs() < us)
            cpuRelax();
    }

    void raiseTimingThread() override {
        pthread_setname_np(pthread_self(), "vzp-timing");
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const Raised raised = raise(*m_own, m_broker);
        {
            std::lock_guard lock(m_ownerMutex);
            m_priority = raised.priority;
            // What the broker grants is for this thread only: the window's thread would need
            // the permission itself.
            m_mayHurryOwner = !raised.byBroker;
        }
        qInfo("%s", qUtf8Printable(describe(raised, m_broker)));
    }

    void hurryOwner() override {
        std::lock_guard lock(m_ownerMutex);
        if (!m_mayHurryOwner)
            return;
        if (m_priority == Priority::RealTime && !m_ownerHurried.exchange(true))
            setFifo(m_owner, FifoPriority);
        else if (m_priority == Priority::RaisedNice && !m_ownerHurried.exchange(true))
            setpriority(PRIO_PROCESS, static_cast<id_t>(m_ownerId), -10);
    }

    void relaxOwner() override {
        std::lock_guard lock(m_ownerMutex);
        if (!m_ownerHurried.exchange(false))
            return;
        if (m_priority == Priority::RealTime)
            setFifo(m_owner, 0);
        else if (m_priority == Priority::RaisedNice)
            setpriority(PRIO_PROCESS, static_cast<id_t>(m_ownerId), m_ownerNice);
    }

private:
    RealtimeBroker* m_broker;
    std::unique_ptr<OwnScheduling> m_own;
    // Who raises and who lowers the window's thread take turns.
    std::mutex m_ownerMutex;
    Priority m_priority = Priority::Normal;
    bool m_mayHurryOwner = false;
    std::atomic<bool> m_ownerHurried{false};
    pthread_t m_owner;
    pid_t m_ownerId;
    int m_ownerNice;
};

} // namespace

std::unique_ptr<TimingOs> makeTimingOs(TimingPriority priority) {
    return std::make_unique<LinuxTiming>(std::move(priority));
}

} // namespace vzp
