// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DurableFile.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace vzp {

// The hidden file ".<session>.lock" beside a session's files, held locked while the session may
// still write under its name, so that another copy starting in the same folder does not take
// its files for a dead session's. The file stays until the session's files agree: one left
// behind that nobody holds marks a session to finish at the next start.
//
// Once its row is being appended, the lock says how long each study table was then: the row
// can only be after that. "rows: none" until then; an older version's lock says nothing, and
// every row is looked at.
class SessionLock {
public:
    static QString fileName(const QString& baseName);
    // The session a lock file's name is of; empty when the name is not a session's lock.
    static QString baseNameOf(const QString& fileName);

    // Taken at once or not at all.
    static std::unique_ptr<SessionLock> take(const QString& path,
                                             durable::FileLock::State* state = nullptr);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // Whether the file was made by this take, rather than left by a session before.
    bool created() const;
    // No row yet: a start that finds the lock left need not look for one.
    Result<> noteNoRows();
    // Each study table's name and length, in the order the tables are tried.
    Result<> noteRowsFrom(const QList<std::pair<QString, qint64>>& tableLengths);
    // Where the session that left the lock may have its rows: from each table's offset on; a
    // table not named holds none. Nothing when the lock does not say.
    std::optional<QMap<QString, qint64>> rowsNoted() const;
    // Removes the file, then lets go: nothing of the session is left to finish.
    void finish();

private:
    explicit SessionLock(std::unique_ptr<durable::FileLock> lock);
    std::unique_ptr<durable::FileLock> m_lock;
};

} // namespace vzp
