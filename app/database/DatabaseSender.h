// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DatabaseLink.h"
#include "DatabaseOutbox.h"
#include "ports/SessionUpload.h"

#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vzp::db {

// Sends the results folder's waiting sessions to the database: each one listed in the outbox
// when it begins, taken off only when the database has acknowledged it. The window's calls
// return at once; the sending is done by a worker thread of its own, one round at a time.
class DatabaseSender final : public SessionUpload {
public:
    using LinkFactory = std::function<std::unique_ptr<DatabaseLink>()>;

    struct Report {
        int sent = 0;
        int waiting = 0;     // ended sessions still not in the database
        QStringList reasons; // why, each once
    };

    // `unusable`: the configuration cannot work (says why); every session then waits with it.
    DatabaseSender(QString folder, LinkFactory links, QString unusable = {});
    ~DatabaseSender() override;
    DatabaseSender(const DatabaseSender&) = delete;
    DatabaseSender& operator=(const DatabaseSender&) = delete;

    void sessionBegun(const QString& protocolFilePath) override;
    void sessionEnded(const QString& protocolFilePath) override;
    QString waitingText(bool settle) override;

    // A round in the background, as at a start.
    void sendInBackground();
    // One round now, on the caller's thread: what a command line waits for.
    Report sendNow();
    // Waits for the background round under way, if any.
    void settle();
    Report lastReport() const;
    // Why the configured database cannot be used at all; empty when it can be tried.
    QString unusable() const { return m_unusable; }

private:
    void work();
    Report round();
    static QString baseNameOf(const QString& protocolFilePath);

    QString m_folder;
    LinkFactory m_links;
    QString m_unusable;
    DatabaseOutbox m_outbox;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;
    bool m_busy = false;
    bool m_stopping = false;
    std::set<QString> m_running; // begun here and not ended: not waiting yet
    std::set<QString> m_listed;  // added to the outbox by this process
    QString m_listProblem;       // the outbox could not be written
    Report m_last;
    std::mutex m_roundMutex; // one round at a time, whoever runs it
    std::thread m_worker;
};

} // namespace vzp::db
