// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vzp {

// What the broker grants at most.
struct RealtimeLimits {
    int maxRealtimePriority = 0;
    int minNiceLevel = 0;
};

// A request's outcome; a refusal says why, in English, for the log.
struct BrokerReply {
    bool granted = false;
    QString refusal;
};

// The desktop's real-time broker, which grants a thread of the program the scheduling the
// program may not take itself (rtkit on a Linux desktop, as audio programs use it). Threads are
// named by their kernel thread id.
class RealtimeBroker {
public:
    virtual ~RealtimeBroker() = default;

    // For the log: "rtkit".
    virtual QString name() const = 0;
    // Begins a conversation: it and the requests after it together take a bounded time. Empty,
    // with the reason in `refusal`, when the broker cannot be reached.
    virtual std::optional<RealtimeLimits> limits(QString& refusal) = 0;
    // Real-time round-robin scheduling at `priority`.
    virtual BrokerReply makeRealtime(std::uint64_t threadId, int priority) = 0;
    virtual BrokerReply makeHighPriority(std::uint64_t threadId, int nice) = 0;
};

} // namespace vzp
