// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vzp::bench {

// One damaged rectangle in root-window coordinates, stamped on CLOCK_MONOTONIC when it arrived.
struct DamageEvent {
    std::int64_t ns = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Watches the whole screen from a connection of its own, on a thread of its own, so what it
// records is what the X server drew, not what the program under test believes it drew.
class DamageWatcher {
public:
    DamageWatcher() = default;
    DamageWatcher(const DamageWatcher&) = delete;
    DamageWatcher& operator=(const DamageWatcher&) = delete;
    ~DamageWatcher();

    // Empty string: the error, if the display or its DAMAGE extension is missing.
    std::string start(const char* displayName);
    void stop();
    std::vector<DamageEvent> events() const;

private:
    void run(void* display, unsigned long damage, int eventBase);

    mutable std::mutex m_mutex;
    std::vector<DamageEvent> m_events;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::int64_t monotonicNs();

} // namespace vzp::bench
