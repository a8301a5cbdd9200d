// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/RealtimeBroker.h"
#include "ports/WakeSource.h"

#include <memory>

namespace vzp {

// The timing thread's own requests to the kernel for itself. Tests grant or refuse them, as
// where neither root nor RLIMIT_RTPRIO allows real-time scheduling.
class OwnScheduling {
public:
    virtual ~OwnScheduling() = default;
    virtual bool setFifo(int priority) = 0;
    virtual int nice() = 0;
    virtual bool setNice(int nice) = 0;
};

// Who may raise the timing thread besides the kernel's own permission. Windows asks its
// multimedia class scheduler instead and uses neither.
struct TimingPriority {
    // Asked when SCHED_FIFO is refused; must outlive the timing thread.
    RealtimeBroker* broker = nullptr;
    // Empty: the kernel's.
    std::unique_ptr<OwnScheduling> own;
};

// A thread of its own sleeps to each early wake on the monotonic clock and hands it to the
// thread that made it (the window's). Where real-time scheduling is allowed, the window's
// thread runs real-time from the wake until its tick's work is done, so a busy machine cannot
// hold it back. The thread runs at the highest priority the system grants.
std::unique_ptr<WakeSource> makeTimingThread(TimingPriority priority = {});

} // namespace vzp
