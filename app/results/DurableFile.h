// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The disk operations the results rely on. A failure's text is the cause alone, in Russian
// ("недостаточно места на диске"); the caller names the file.
//
// Results are never written through a symbolic link (or, on Windows, any reparse point): a name
// that is a link is refused, and the link's target is left alone.
namespace vzp::durable {

// An open file or folder of the system: a descriptor, or a Windows handle (whose invalid value is
// -1 too).
using OsHandle = std::intptr_t;
inline constexpr OsHandle NoHandle = -1;

// Why a system call failed, for people.
QString reason(int error);
// The same from an error text of Qt's file classes, which carry the system's own wording.
QString reason(const QString& systemText);

// A path the file system would get other bytes for than the ones it was given (bytes that are
// not UTF-8 were read into it) is refused: it names another folder.
Result<> checkPath(const QString& path);

Result<> makeFolder(const QString& path);

// Makes a rename or a new file in the folder survive a power cut.
Result<> syncFolder(const QString& path);
Result<> syncFile(QFileDevice& file);

// True when the name is a symbolic link or reparse point, whether or not its target exists.
bool isLink(const QString& path);
// True when anything at all has that name, a dangling link included.
bool nameTaken(const QString& path);

// The device bytes go through; tests hand in one that fails. It is opened on a handle that
// the store has opened itself, without following links.
using DeviceFactory = std::function<std::unique_ptr<QFile>()>;

// Writes the bytes to a new file beside `path`, checks that all of them are there, syncs it and
// only then renames it over `path`, and syncs the folder. Whatever fails, the old content
// stays whole and the new file is removed again. A link at `path` is refused.
Result<> replaceContents(const QString& path, const QByteArray& bytes,
                         const DeviceFactory& device = {});

// Appends all of the bytes or none of them; a link at `path` is refused. `separator` goes
// first when the file does not end in a line end (a row cut off by a power cut must not
// swallow ours); `header` when the file is new or empty.
Result<> appendRecord(const QString& path, const QByteArray& header, const QByteArray& separator,
                      const QByteArray& bytes, const DeviceFactory& device = {});

// A regular file's bytes, at most `limit` of them; nothing for a link, a pipe, a device, a
// folder, a larger file or one that cannot be read. Never waits for a writer.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit);

// At most `limit` bytes of a regular file, from `offset` or from its end; nothing as above.
std::optional<QByteArray> readRegularFilePart(const QString& path, qint64 limit, bool fromEnd,
                                              qint64 offset = 0);

// What a start looks at in a folder of many sessions, read from the folder's names alone,
// without looking at any file: the hidden names, and the protocols (".txt") that have no raw
// data (".csv") of the same name beside them.
struct FolderNames {
    QStringList hidden;
    QStringList lonelyProtocols;
};
FolderNames namesIn(const QString& folder);

enum class Creation { Created, Exists };
// Creates an empty file only if nothing has that name, so two processes never get one name.
Result<Creation> createExclusive(const QString& path);

// Creates the folder, writes a small file there, syncs and removes it: what a session will
// need of the folder, tried before anyone relies on it.
Result<> probeFolder(const QString& path);

// Why a write that took fewer bytes than it was given stopped: the device's own error where
// it has one the system names, else a full disk (a short write with no error is one).
QString shortWriteReason(const QFileDevice& file);

// A temporary file of a replacement is held locked while it is written; a file of that naming
// that nobody holds was left by a copy that died. Removes it then, and says whether it did.
bool removeIfAbandoned(const QString& path);

// A folder held open while a session writes there. On Linux every name in it is looked up
// through the open folder (its /proc/self/fd path), so a folder renamed, removed or swapped for
// a link meanwhile gets nothing: what was checked is what is written. On Windows the folder is
// held without delete sharing, so it cannot be renamed or removed while it is held.
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens the folder as it is now; a folder that does not exist is not held.
    Result<> hold(const QString& path);
    void release();
    bool held() const;
    // Where a name in the folder is looked up: through the held folder, else by its path.
    QString filePath(const QString& name) const;
    QString lookupPath() const;

private:
    Result<> open(); // the system's part of hold()

    QString m_path;
    QString m_lookup;
    OsHandle m_handle = NoHandle;
};

// A lock file that a running copy holds locked (the system lets go of it when the process
// ends, however it ends). The file stays until the work it guards is done: one left behind
// marks what a copy did not finish. A lock that names another computer is never taken over.
class FileLock {
public:
    enum class State { Taken, HeldElsewhere, NotAFile };
    // Taken at once or not at all, unless `waitMs` allows retries.
    static std::unique_ptr<FileLock> take(const QString& path, State* state = nullptr,
                                          int waitMs = 0);
    ~FileLock(); // lets go; the file stays
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Removes the file, then lets go: the work is done.
    void finish();
    // Whether the file was made by this take, rather than left by someone before.
    bool created() const { return m_created; }
    // What the file held when it was taken: what a copy that died left in it.
    QByteArray previousContents() const { return m_previous; }
    // Replaces what the file says after its first lines (who holds it), synced: a note for
    // whoever finds the file left behind.
    Result<> note(const QByteArray& text);

private:
    // One try of take(): Busy is retried until the wait is over, Again at once.
    enum class Attempt { Taken, Busy, Again, NotAFile, HeldElsewhere };
    FileLock() = default;
    Attempt attempt(); // the system's part of take()

    QString m_path;
    bool m_created = false;
    QByteArray m_previous;
    OsHandle m_handle = NoHandle;
};

} // namespace vzp::durable
