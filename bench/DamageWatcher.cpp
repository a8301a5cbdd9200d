// SPDX-License-Identifier: GPL-3.0-or-later
// The X server's damage and read-backs, on a connection and a thread of the benchmark's own.
#include "DamageWatcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <cstdlib>
#include <cstring>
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

std::string DamageWatcher::start(const char* displayName, unsigned long window) {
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
    const Damage damage = XDamageCreate(display, window ? window : DefaultRootWindow(display),
                                        XDamageReportRawRectangles);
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

ReadBack DamageWatcher::readBack(int x, int y, int width, int height) {
    if (!m_thread.joinable())
        return {};
    std::unique_lock lock(m_readMutex);
    m_readArea[0] = x;
    m_readArea[1] = y;
    m_readArea[2] = width;
    m_readArea[3] = height;
    m_readReady = false;
    m_readAsked = true;
    m_readDone.wait(lock, [this] { return m_readReady; });
    return std::move(m_read);
}

void DamageWatcher::serveReadBack(void* handle) {
    auto* display = static_cast<Display*>(handle);
    const std::lock_guard lock(m_readMutex);
    ReadBack read;
    XImage* image = XGetImage(display, DefaultRootWindow(display), m_readArea[0], m_readArea[1],
                              static_cast<unsigned>(m_readArea[2]),
                              static_cast<unsigned>(m_readArea[3]), AllPlanes, ZPixmap);
    read.ns = monotonicNs();
    if (image) {
        read.width = image->width;
        read.height = image->height;
        read.pixels.resize(static_cast<std::size_t>(read.width) * read.height);
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int row = 0; row < read.height; ++row) {
            std::uint32_t* out = read.pixels.data() + static_cast<std::size_t>(row) * read.width;
            if (direct) // the usual 24-bit TrueColor layout; pixel by pixel is too slow here
                std::memcpy(out,
                            image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                            static_cast<std::size_t>(read.width) * 4);
            else
                for (int col = 0; col < read.width; ++col)
                    out[col] = static_cast<std::uint32_t>(XGetPixel(image, col, row));
            for (int col = 0; col < read.width; ++col)
                out[col] &= 0xffffffU;
        }
        XDestroyImage(image);
    }
    m_read = std::move(read);
    m_readReady = true;
    m_readAsked = false;
    m_readDone.notify_all();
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
        if (m_readAsked)
            serveReadBack(display);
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
    if (m_readAsked)
        serveReadBack(display); // nobody waits for ever
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
}

} // namespace vzp::bench
