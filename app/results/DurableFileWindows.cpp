// SPDX-License-Identifier: GPL-3.0-or-later
// The durable files' system calls on Windows: reparse points are refused, renames are written
// through, folders are held without delete sharing and locks are byte-range locks.
#include "DurableFile.h"
#include "DurableFileOs.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <io.h>
#include <string>
#include <windows.h>

namespace vzp::durable {

namespace {

// The W calls get a UTF-16 path with backslashes: "C:/a/b" is passed as "C:\a\b".
std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE handleOf(OsHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Maps Win32 codes to errno values so that a cause gets its wording from the same reason(int) as
// everywhere else. A file held open by another program (sharing violation) reads as denied access;
// a code not listed is shown by its number.
QString windowsReason(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return reason(ENOSPC);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return reason(EACCES);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return reason(ENOENT);
    case ERROR_WRITE_PROTECT:
        return reason(EROFS);
    default:
        return QStringLiteral("системная ошибка %1").arg(error);
    }
}

} // namespace

bool isLink(const QString& path) {
    // The attributes are those of the link itself, so a dangling one is found too. The failure
    // value has all bits set and would pass the reparse test, hence the comparison before it.
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<> syncFolder(const QString& path) {
    Q_UNUSED(path); // a rename written through is on the disk already
    return success();
}

Result<> syncFile(QFileDevice& file) {
    // Flush hands Qt's buffer to the system first; _commit then forces the system's buffers to
    // disk. It takes a C runtime descriptor and reports through errno, not GetLastError().
    if (!file.flush())
        return Failure{reason(file.errorString())};
    if (::_commit(file.handle()) != 0)
        return Failure{reason(errno)};
    return success();
}

bool removeIfAbandoned(const QString& path) {
    // A file another process has open for writing cannot be removed here.
    return QFile::remove(path);
}

Result<> HeldFolder::open() {
    // Backup semantics are what lets CreateFileW open a folder at all. Leaving out
    // FILE_SHARE_DELETE is the hold itself: renaming or removing the folder fails until the handle
    // is closed. m_lookup is left alone, since the path cannot come to mean another folder
    // meanwhile.
    HANDLE handle =
        ::CreateFileW(wide(m_path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failure{windowsReason(::GetLastError())};
    m_handle = reinterpret_cast<OsHandle>(handle);
    return success();
}

FileLock::Attempt FileLock::attempt() {
    // Asked before the open, because OPEN_ALWAYS creates a missing file and the answer would then
    // be yes every time.
    const bool existed = QFileInfo::exists(m_path);
    // Delete sharing lets the name be removed while the handle is still open, the order finish()
    // promises.
    HANDLE handle = ::CreateFileW(wide(m_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Attempt::HeldElsewhere;
    // The zeroed structure gives the offset: one byte at position 0 is locked. The call returns at
    // once when another handle has it, and take() may retry on Busy.
    OVERLAPPED at{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        ::CloseHandle(handle);
        return Attempt::Busy;
    }
    // The lock lives as long as this handle, so it is kept open from here on.
    m_handle = reinterpret_cast<OsHandle>(handle);
    m_created = !existed;
    // Written from the start, then cut at the write position: 40 new bytes over 60 old ones leave
    // 40, with no old tail.
    const QByteArray bytes = lockContents();
    DWORD written = 0;
    ::SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    ::WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    ::SetEndOfFile(handle);
    return Attempt::Taken;
}

namespace os {

std::optional<QString> reasonFromSystemText(const QString& text) {
    Q_UNUSED(text); // Windows words its messages in the user's language
    return std::nullopt;
}

QString makeFolderReason(const QString& missing) {
    Q_UNUSED(missing);
    return reason(EACCES);
}

Result<> openTemporary(QFile& file, const QString& temporary) {
    file.setFileName(temporary);
    // NewOnly fails if the name exists. Qt opens files without delete sharing, so the open file
    // itself keeps removeIfAbandoned() from deleting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return Failure{reason(file.errorString())};
    return success();
}

void discard(QFile& file, const QString& temporary) {
    file.close(); // an open file cannot be removed here
    QFile::remove(temporary);
}

Result<> checkSize(QFile& file, qint64 size) {
    Q_UNUSED(file);
    Q_UNUSED(size);
    return success();
}

Result<> moveIntoPlace(QFile& file, const QString& temporary, const QString& path) {
    // Closed before the move, since Windows will not rename a file that is open without delete
    // sharing. An error while closing still counts as a failed write.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        const QString cause = reason(file.errorString());
        QFile::remove(temporary);
        return Failure{cause};
    }
    // Checked again just before the move: a link planted meanwhile is not replaced blindly.
    if (isLink(path)) {
        QFile::remove(temporary);
        return Failure{LinkRefused};
    }
    if (!::MoveFileExW(wide(temporary).c_str(), wide(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved before the removal, whose own system calls can overwrite the last error.
        const DWORD error = ::GetLastError();
        QFile::remove(temporary);
        return Failure{windowsReason(error)};
    }
    return success();
}

Result<AppendTarget> openForAppend(QFile& file, const QString& path) {
    if (isLink(path))
        return Failure{LinkRefused};
    AppendTarget target;
    // Must come before the open, which creates a missing file.
    target.created = !QFileInfo::exists(path);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return Failure{reason(file.errorString())};
    target.previousSize = file.size();
    if (target.previousSize > 0) {
        // Reads just the last byte through a second file object: with 120 bytes it seeks to 119. A
        // "\r\n" ending counts as a line end too. An empty file skips this and keeps the default
        // of true.
        QFile reader(path);
        if (!reader.open(QIODevice::ReadOnly) || !reader.seek(target.previousSize - 1))
            return Failure{reason(reader.errorString())};
        target.endsInLineEnd = reader.read(1) == "\n";
    }
    return target;
}

void cutBack(QFile& file, qint64 size) {
    [[maybe_unused]] const bool cut = file.resize(size);
}

bool openRegular(QFile& file, const QString& path) {
    if (!QFileInfo(path).isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

void forEachName(const QString& folder, const std::function<void(std::string_view)>& each) {
    // Hidden and system entries have to be asked for, or entryList() leaves them out.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray bytes = QFile::encodeName(name);
        // The view points into `bytes`, which dies with this pass of the loop; a callback that
        // keeps the name must copy it.
        each(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
}

Result<Creation> createNew(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.close();
        return Creation::Created;
    }
    // Looked up after the failed open, just to tell a taken name from another failure. The NewOnly
    // open alone decides who gets the name, so there is no gap between check and creation.
    if (nameTaken(path))
        return Creation::Exists;
    return Failure{reason(file.errorString())};
}

void close(OsHandle handle) {
    if (handle != NoHandle)
        ::CloseHandle(handleOf(handle));
}

void removeName(const QString& path) {
    ::DeleteFileW(wide(path).c_str());
}

Result<> rewrite(OsHandle handle, const QByteArray& bytes) {
    DWORD written = 0;
    ::SetFilePointer(handleOf(handle), 0, nullptr, FILE_BEGIN);
    // The order matters: write, cut the old tail at the write position, then flush both to disk.
    // The first step that fails stops the rest.
    if (!::WriteFile(handleOf(handle), bytes.constData(), DWORD(bytes.size()), &written, nullptr) ||
        written != DWORD(bytes.size()) || !::SetEndOfFile(handleOf(handle)) ||
        !::FlushFileBuffers(handleOf(handle)))
        return Failure{windowsReason(::GetLastError())};
    return success();
}

} // namespace os
} // namespace vzp::durable
