// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>

namespace vzp::db {

// The sessions of a results folder that the database has not acknowledged: a small file in the
// folder, replaced whole on every change, so that neither a kill nor a full disk leaves half a
// list. Programs sharing the folder take turns through a lock held only while the file changes.
class DatabaseOutbox {
public:
    static constexpr char FileName[] = "database-outbox.txt";

    struct Entry {
        QString baseName; // the session's files without extension
        QString reason;   // why the last try failed; empty before the first
    };

    explicit DatabaseOutbox(QString folder);

    QString filePath() const;
    // Missing: nothing waits.
    Result<QList<Entry>> read() const;
    Result<> add(const QString& baseName);
    // The sent ones leave the list; the others keep it with their new reasons.
    Result<> settle(const QStringList& sent, const QMap<QString, QString>& reasons);

private:
    template <class Change> Result<> change(Change&& edit);

    QString m_folder;
    // The window's thread and the sender's share one outbox: they take turns here, and other
    // processes through the lock file.
    std::mutex m_turn;
};

} // namespace vzp::db
