// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RegionalSettings.h"
#include "ResultsFolder.h"
#include "SessionLock.h"
#include "SessionResult.h"

#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// What a start does with the sessions a crash, a kill or a failed write left unfinished, over
// their own files: the raw data, the protocol and the study tables.
namespace vzp::recovery {

// Where each study table may hold rows of a session: from the offset on; a table not named
// holds none.
using RowsFrom = QMap<QString, qint64>;
// Every study table of the folder, from its start.
RowsFrom everyRow(const folder::View& folder);

// What a study table says of a session.
struct TableRow {
    QString table;
    QString status;
    QString tasksDone;
};
// The rows of the given sessions in the table, looked for from `from` on: the lines before it
// are never read.
QMultiMap<QString, TableRow> rowsOf(const QString& table, const QString& name,
                                    const QSet<QString>& sessions, qint64 from = 0);

// What a session's own files say of it.
struct Truth {
    CompletedSession session;
    QString sessionId;
    QString protocolName;
    QString rawName; // empty: the session has no raw data
};
// With its raw data and protocol made to agree: raw data still incomplete is marked
// interrupted, a completed session's protocol gets its last block. Nothing when there is
// nothing to finish or the files are not ours; what could not be written goes to `failures`.
std::optional<Truth> truthOf(const folder::View& folder, const QString& base, QStringList& failures,
                             const RegionalSettings& regional);

// A session a copy that died left unfinished, held by its lock while it is finished.
struct OpenSession {
    QString base;
    std::unique_ptr<SessionLock> lock;
    Truth truth;
    RowsFrom rowsFrom; // where its row may be
};
// The sessions whose lock files (among the folder's hidden names) no running copy holds: only
// these can be unfinished. A lock with nothing to finish goes, with an empty reservation; one
// whose files could not be mended stays for the next start.
std::vector<OpenSession> unfinishedSessions(const folder::View& folder,
                                            const QStringList& hiddenNames, QStringList& failures,
                                            const RegionalSettings& regional);

// The rows of the sessions (of the one named, when `sessionId` is not empty) that say
// otherwise than their files, by table.
QMap<QString, QSet<QString>> disagreeingRows(const folder::View& folder,
                                             const std::vector<OpenSession>& sessions,
                                             const QString& sessionId = {});

// Moves aside, out of every study table, the lines cut short or with the wrong number of
// fields and the rows of `rowsToReplace` (by session, per table): into "<table>.damaged-<time>"
// beside it, the table replaced whole without them. Only when a table's end is cut, a mark
// says another copy found it so, or `always`: otherwise no table is read. Returns what it did.
QStringList repairStudyTables(const folder::View& folder,
                              const QMap<QString, QSet<QString>>& rowsToReplace, bool always);

// What a kill left half made: hidden temporary files of this program that no writer holds, the
// folder probes, empty protocols reserved by a session that died before writing them.
void removeLeftovers(const folder::View& folder, const durable::FolderNames& names);

} // namespace vzp::recovery
