// SPDX-License-Identifier: GPL-3.0-or-later
// Asks rtkit over D-Bus for a thread's real-time priority, within the limits it sets.
#include "RtkitBroker.h"

#include <QAtomicInteger>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <utility>

namespace vzp {

namespace {

const QString Service = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString Path = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString Interface = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");

// rtkit's own default, and more than the timing thread could ever need.
constexpr qint64 RealtimeCpuUs = 200'000;

QString connectionName() {
    static QAtomicInteger<int> count;
    return QStringLiteral("vzp-rtkit-%1").arg(count.fetchAndAddRelaxed(1));
}

QString errorText(const QDBusMessage& reply) {
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// rtkit grants real-time scheduling only to a process whose RLIMIT_RTTIME is no higher than it
// allows, so that a runaway real-time thread is stopped (SIGKILL at the limit). The timing
// thread spins well under a millisecond between its sleeps, nowhere near it.
bool limitRealtimeCpu(qint64 maxUs, QString& refusal) {
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        refusal = QStringLiteral("RLIMIT_RTTIME: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    rlim_t wanted = static_cast<rlim_t>(maxUs > 0 ? std::min(maxUs, RealtimeCpuUs) : RealtimeCpuUs);
    if (current.rlim_max != RLIM_INFINITY)
        wanted = std::min(wanted, current.rlim_max);
    const rlimit limit{wanted, wanted};
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        refusal = QStringLiteral("RLIMIT_RTTIME: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

} // namespace

RtkitBroker::RtkitBroker()
    : RtkitBroker(QString()) {}

RtkitBroker::RtkitBroker(QString busAddress, std::chrono::milliseconds budget)
    : m_address(std::move(busAddress))
    , m_budget(budget)
    , m_connectionName(connectionName()) {}

RtkitBroker::~RtkitBroker() {
    if (!m_connection)
        return;
    m_connection.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString RtkitBroker::name() const {
    return QStringLiteral("rtkit");
}

bool RtkitBroker::connect(QString& refusal) {
    if (!m_connection) {
        // A connection of its own, by name: usable from whichever thread asks, the timing
        // thread among them, without an event loop there.
        m_connection =
            m_address.isEmpty()
                ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName)
                : QDBusConnection::connectToBus(m_address, m_connectionName);
    }
    if (m_connection->isConnected())
        return true;
    const QString reason = m_connection->lastError().message();
    refusal = QStringLiteral("no D-Bus ") +
              (m_address.isEmpty() ? QStringLiteral("system bus") : m_address) +
              (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    return false;
}

QDBusMessage RtkitBroker::call(const QDBusMessage& message) {
    const qint64 leftMs = m_deadline.remainingTime();
    if (leftMs == 0)
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
            QStringLiteral("no answer within %1 ms").arg(m_budget.count()));
    QDBusMessage reply =
        m_connection->call(message, QDBus::Block, static_cast<int>(std::max<qint64>(leftMs, 1)));
    // A broker that let one request go unanswered is not waited for again.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        m_deadline = QDeadlineTimer(0);
    return reply;
}

std::optional<qint64> RtkitBroker::property(const QString& name, QString& refusal) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(Service, Path, Properties, QStringLiteral("Get"));
    get << Interface << name;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        refusal = name + QStringLiteral(": ") + errorText(reply);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value =
        qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toLongLong(&ok);
    if (!ok) {
        refusal = name + QStringLiteral(": not a number");
        return std::nullopt;
    }
    return value;
}

std::optional<RealtimeLimits> RtkitBroker::limits(QString& refusal) {
    m_deadline = QDeadlineTimer(m_budget);
    if (!connect(refusal))
        return std::nullopt;
    const std::optional<qint64> maxPriority =
        property(QStringLiteral("MaxRealtimePriority"), refusal);
    if (!maxPriority)
        return std::nullopt;
    const std::optional<qint64> minNice = property(QStringLiteral("MinNiceLevel"), refusal);
    if (!minNice)
        return std::nullopt;
    const std::optional<qint64> rttimeMax = property(QStringLiteral("RTTimeUSecMax"), refusal);
    if (!rttimeMax)
        return std::nullopt;
    m_rttimeMaxUs = *rttimeMax;
    return RealtimeLimits{static_cast<int>(*maxPriority), static_cast<int>(*minNice)};
}

BrokerReply RtkitBroker::makeRealtime(std::uint64_t threadId, int priority) {
    QString refusal;
    if (!connect(refusal) || !limitRealtimeCpu(m_rttimeMaxUs, refusal))
        return {false, refusal};
    QDBusMessage request = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                          QStringLiteral("MakeThreadRealtime"));
    request << QVariant::fromValue<qulonglong>(threadId)
            << QVariant::fromValue<uint>(static_cast<uint>(priority));
    const QDBusMessage reply = call(request);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, {}};
    return {false, errorText(reply)};
}

BrokerReply RtkitBroker::makeHighPriority(std::uint64_t threadId, int nice) {
    QString refusal;
    if (!connect(refusal))
        return {false, refusal};
    QDBusMessage request = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                          QStringLiteral("MakeThreadHighPriority"));
    request << QVariant::fromValue<qulonglong>(threadId) << QVariant::fromValue<int>(nice);
    const QDBusMessage reply = call(request);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, {}};
    return {false, errorText(reply)};
}

} // namespace vzp
