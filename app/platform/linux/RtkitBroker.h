// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/RealtimeBroker.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <optional>

class QDBusMessage;

namespace vzp {

// The desktop's rtkit-daemon (org.freedesktop.RealtimeKit1), which grants real-time scheduling
// to the threads of programs that may not take it themselves, as PipeWire and PulseAudio ask it
// for theirs. Connects when first asked, on a connection of its own, and answers from any
// thread. A missing bus or a missing rtkit is a refusal, quickly.
class RtkitBroker final : public RealtimeBroker {
public:
    // The system bus.
    RtkitBroker();
    // Any bus, by its address; `budget` is how long one conversation may take in all.
    explicit RtkitBroker(QString busAddress,
                         std::chrono::milliseconds budget = std::chrono::milliseconds(1000));
    ~RtkitBroker() override;
    RtkitBroker(const RtkitBroker&) = delete;
    RtkitBroker& operator=(const RtkitBroker&) = delete;

    QString name() const override;
    std::optional<RealtimeLimits> limits(QString& refusal) override;
    BrokerReply makeRealtime(std::uint64_t threadId, int priority) override;
    BrokerReply makeHighPriority(std::uint64_t threadId, int nice) override;

private:
    bool connect(QString& refusal);
    // The reply, or an error reply of our own when the budget is spent.
    QDBusMessage call(const QDBusMessage& message);
    std::optional<qint64> property(const QString& name, QString& refusal);

    QString m_address; // empty: the system bus
    std::chrono::milliseconds m_budget;
    QString m_connectionName;
    std::optional<QDBusConnection> m_connection;
    QDeadlineTimer m_deadline;
    qint64 m_rttimeMaxUs = 0;
};

} // namespace vzp
