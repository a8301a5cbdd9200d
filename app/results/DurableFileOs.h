// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What DurableFile.cpp asks of the system: one implementation per system
// (DurableFilePosix.cpp, DurableFileWindows.cpp), the build compiles only its own.

#include "DurableFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>

namespace vzp::durable {

// Shared with the systems' files.
extern const QString LinkRefused;
extern const QString NotAFile;
extern const QString MoreNames;
QByteArray lockContents(); // who holds a lock: process, program, computer, a line each

namespace os {

// The cause in a text a Qt class passed on from the system, where the system's own words are
// known; nothing where they are not.
std::optional<QString> reasonFromSystemText(const QString& text);
// Why the folder `missing` could not be made, the parent being a folder.
QString makeFolderReason(const QString& missing);

// A new file, opened for writing only if nothing has that name, and held while it is written.
Result<> openTemporary(QFile& file, const QString& temporary);
// Removes the temporary and closes it, in the order the system allows.
void discard(QFile& file, const QString& temporary);
// What the disk holds is the size written, where the system can tell.
Result<> checkSize(QFile& file, qint64 size);
// Renames the written, synced temporary over `path`; whatever fails, the temporary is gone.
Result<> moveIntoPlace(QFile& file, const QString& temporary, const QString& path);

struct AppendTarget {
    qint64 previousSize = 0;
    bool created = false;      // nothing had the name before
    bool endsInLineEnd = true; // of a file that is not empty
};
// The file at `path`, opened for appending: a regular file with one name, never a link.
Result<AppendTarget> openForAppend(QFile& file, const QString& path);
// Cuts what an append left in the file back to its size before.
void cutBack(QFile& file, qint64 size);

// A regular file opened for reading, without waiting for a writer and never through a link.
bool openRegular(QFile& file, const QString& path);

// Every name in the folder, the hidden ones included.
void forEachName(const QString& folder, const std::function<void(std::string_view)>& each);

Result<Creation> createNew(const QString& path);

void close(OsHandle handle);
void removeName(const QString& path);
// The lock file's contents replaced by `bytes`, synced.
Result<> rewrite(OsHandle handle, const QByteArray& bytes);

} // namespace os
} // namespace vzp::durable
