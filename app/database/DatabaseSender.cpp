// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread that sends the outbox's sessions a round at a time, and what it reports.
#include "DatabaseSender.h"

#include "SessionPayload.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

namespace vzp::db {

DatabaseSender::DatabaseSender(QString folder, LinkFactory links, QString unusable)
    : m_folder(std::move(folder))
    , m_links(std::move(links))
    , m_unusable(std::move(unusable))
    , m_outbox(m_folder) {}

DatabaseSender::~DatabaseSender() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

QString DatabaseSender::baseNameOf(const QString& protocolFilePath) {
    return QFileInfo(protocolFilePath).completeBaseName();
}

void DatabaseSender::sessionBegun(const QString& protocolFilePath) {
    const QString base = baseNameOf(protocolFilePath);
    if (base.isEmpty())
        return;
    const Result<> added = m_outbox.add(base);
    std::lock_guard lock(m_mutex);
    m_running.insert(base);
    if (added) {
        m_listed.insert(base);
    } else {
        m_listProblem = added.failure();
    }
}

void DatabaseSender::sessionEnded(const QString& protocolFilePath) {
    const QString base = baseNameOf(protocolFilePath);
    bool listed = true;
    {
        std::lock_guard lock(m_mutex);
        if (!base.isEmpty()) {
            m_running.erase(base);
            listed = m_listed.count(base) > 0;
        }
    }
    // Listing it at the start failed: again now, or the session would never be sent.
    if (!listed) {
        const Result<> added = m_outbox.add(base);
        std::lock_guard lock(m_mutex);
        if (added) {
            m_listed.insert(base);
            m_listProblem.clear();
        } else {
            m_listProblem = added.failure();
        }
    }
    sendInBackground();
}

void DatabaseSender::sendInBackground() {
    std::lock_guard lock(m_mutex);
    m_requested = true;
    if (!m_worker.joinable())
        m_worker = std::thread(&DatabaseSender::work, this);
    m_changed.notify_all();
}

void DatabaseSender::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_requested || m_stopping; });
        if (m_stopping)
            return;
        m_requested = false;
        m_busy = true;
        lock.unlock();
        const Report report = round();
        lock.lock();
        m_last = report;
        m_busy = false;
        m_changed.notify_all();
    }
}

void DatabaseSender::settle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(
        lock, [this] { return (!m_busy && !m_requested) || m_stopping || !m_worker.joinable(); });
}

DatabaseSender::Report DatabaseSender::sendNow() {
    Report report = round();
    std::lock_guard lock(m_mutex);
    m_last = report;
    return report;
}

DatabaseSender::Report DatabaseSender::lastReport() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

DatabaseSender::Report DatabaseSender::round() {
    std::lock_guard roundLock(m_roundMutex);
    Report report;
    const Result<QList<DatabaseOutbox::Entry>> entries = m_outbox.read();
    if (!entries) {
        report.waiting = 1;
        report.reasons << entries.failure();
        return report;
    }
    std::set<QString> running;
    {
        std::lock_guard lock(m_mutex);
        running = m_running;
        if (!m_listProblem.isEmpty())
            report.reasons << m_listProblem;
    }
    QStringList sent;
    QMap<QString, QString> reasons;
    std::unique_ptr<DatabaseLink> link;
    QString stopReason = m_unusable;
    for (const DatabaseOutbox::Entry& entry : entries.value()) {
        if (running.count(entry.baseName))
            continue; // still under way here
        QString reason;
        if (!stopReason.isEmpty()) {
            reason = stopReason;
        } else if (Result<SessionPayload> payload = readSessionPayload(m_folder, entry.baseName);
                   !payload) {
            reason = payload.failure();
        } else {
            if (!link)
                link = m_links();
            const SendOutcome outcome = link->send(payload.value());
            if (outcome.stored) {
                sent << entry.baseName;
                ++report.sent;
                continue;
            }
            reason = outcome.reason;
            if (outcome.affectsAll)
                stopReason = reason;
        }
        reasons.insert(entry.baseName, reason);
        ++report.waiting;
        if (!report.reasons.contains(reason))
            report.reasons << reason;
    }
    if (Result<> settled = m_outbox.settle(sent, reasons); !settled) {
        // The database has them; the list does not say so yet, and the next round sends them
        // again, which changes nothing there.
        report.reasons << settled.failure();
    }
    return report;
}

QString DatabaseSender::waitingText(bool settleFirst) {
    if (settleFirst)
        settle();
    const Report report = lastReport();
    if (report.waiting == 0 && report.reasons.isEmpty())
        return {};
    return QStringLiteral("Сеансов, не отправленных в базу данных: %1.\nПричина: %2\nОни ждут в "
                          "очереди «%3» и будут отправлены после следующего сеанса или при "
                          "следующем запуске программы; сразу: DELKVisualMemory --sync.")
        .arg(report.waiting)
        .arg(report.reasons.join(QStringLiteral("; ")),
             QDir::toNativeSeparators(m_outbox.filePath()));
}

} // namespace vzp::db
