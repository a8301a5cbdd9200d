// SPDX-License-Identifier: GPL-3.0-or-later
#include "DamageWatcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace vzp::bench {

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

DamageWatcher::~DamageWatcher() {
    stop();
}

std::string DamageWatcher::start(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return "cannot open the X display";
    int eventBase = 0;
    int errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return "the X server has no DAMAGE extension";
    }
    // The version handshake comes before any other request of the extension.
    int major = 0;
    int minor = 0;
    XDamageQueryVersion(display, &major, &minor);
    // Raw rectangles: one event per drawing request, no region to subtract, nothing coalesced.
    const Damage damage =
        XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
    XSync(display, False);
    m_events.reserve(1 << 16);
    m_thread = std::thread([this, display, damage, eventBase] { run(display, damage, eventBase); });
    return {};
}

void DamageWatcher::stop() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    m_thread.join();
}

std::vector<DamageEvent> DamageWatcher::events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
}

void DamageWatcher::run(void* handle, unsigned long damage, int eventBase) {
    // Under load the program and the hogs share their cores; the observer watches from another.
    if (const char* cpu = std::getenv("VZP_OBSERVER_CPU"); cpu && *cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(std::atoi(cpu), &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    auto* display = static_cast<Display*>(handle);
    // Spins instead of sleeping in poll(): a wake-up from sleep costs a varying part of a
    // millisecond, and that would be counted against the program under test.
    while (!m_stop) {
        if (XEventsQueued(display, QueuedAfterReading) == 0)
            continue;
        XEvent event;
        XNextEvent(display, &event);
        const std::int64_t arrived = monotonicNs();
        if (event.type != eventBase + XDamageNotify)
            continue;
        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
        const std::lock_guard lock(m_mutex);
        m_events.push_back(
            {arrived, notify.area.x, notify.area.y, notify.area.width, notify.area.height});
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
}

} // namespace vzp::bench
