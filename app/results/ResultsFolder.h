// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataPackage.h"
#include "DurableFile.h"
#include "Protocol.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

// What the store and the recovery at the next start share of a results folder: its names, its
// limits, and how a name in it is looked up.
namespace vzp::folder {

inline const QString StudyTableName = QLatin1String(schema::StudyTableFileName);
// Held by a copy while it appends one row.
inline const QString StudyTableLockName = QStringLiteral("results.csv.lock");
// The wait is short, so that the window never stands still for it; a busy table is tried again
// later.
inline constexpr int LockWaitMs = 300;
// Far larger than any raw data file; a bigger one is not ours.
inline constexpr qint64 MaxRawBytes = 4 * 1024 * 1024;
// A study table keeps growing; this is thousands of years of sessions.
inline constexpr qint64 MaxTableBytes = 256 * 1024 * 1024;
// Each version that adds study-table columns starts one more table beside the older ones.
inline constexpr int MaxStudyTables = 99;
// Left by an append that found the table's last line cut short by another copy: the next start
// looks through the whole table.
inline const QString TableCheckMark = QStringLiteral(".results.csv.check");
// Left when the folder's description could not be written: the next start makes it anew.
inline const QString StaleDescription = QStringLiteral(".datapackage.json.stale");

// The results folder as a session or a start sees it.
struct View {
    const durable::HeldFolder& held;
    QString path;                   // as the operator knows it
    durable::DeviceFactory devices; // how the bytes are written

    // Through the held folder, when it is held.
    QString lookup(const QString& name) const {
        return held.held() ? held.filePath(name) : QDir(path).filePath(name);
    }
    QString text() const { return QDir::toNativeSeparators(path); }
};

// A regular file of the folder's own, never a link.
bool plainFile(const QString& path);
QByteArray readSmallFile(const QString& path, qint64 limit = MaxRawBytes);

// A protocol file: its lines with this system's line ends.
QByteArray protocolBytes(const ProtocolLines& lines);
// The protocol's lines, without their line ends.
QList<QByteArray> protocolLinesOf(const QByteArray& bytes);

// A table's header: its first line, read alone (a header is a few hundred bytes).
QStringList headerOf(const QString& path);

} // namespace vzp::folder
