// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the results' files differ in from one system to the next, besides DurableFile's calls:
// one implementation per system (SystemFilesPosix.cpp, SystemFilesWindows.cpp).

#include "ports/Result.h"

#include <QByteArray>
#include <QString>

namespace vzp::sys {

// How a text file meant for people ends its lines: "\r\n" where Notepad reads it.
QByteArray textLineEnd();
// What such a file starts with: Notepad-style readers take a file without a UTF-8 mark for the
// ANSI code page.
QByteArray textFileStart();

// Whether a file name in the system's narrow encoding can miss characters of the real one (the
// ANSI code page of Windows cannot hold every folder's name): a library that opens files by
// narrow names must then be given names made of ASCII alone.
bool narrowFileNamesLossy();

// From now on, every file and folder the process makes is readable by the user alone (0600,
// 0700): the results hold the subjects' data. Nothing on Windows, where the user's profile
// keeps them.
void keepNewFilesPrivate();

// A regular file's bytes, at most limit + 1 of them; a folder, device or pipe is refused with
// `notRegular` and never waited on. Other failures name the file (`shown`) and the cause.
Result<QByteArray> readRegularFileUpTo(const QString& path, qint64 limit, const QString& shown,
                                       const QString& notRegular);

// While it lives, the C library formats this thread's numbers with a decimal point whatever
// the program's locale: Debian's libxlsxwriter writes numbers with printf. (The Windows build's
// library formats them itself.)
class PointDecimals {
public:
    PointDecimals();
    ~PointDecimals();
    PointDecimals(const PointDecimals&) = delete;
    PointDecimals& operator=(const PointDecimals&) = delete;

    bool active() const;

private:
    void* m_point = nullptr;
    void* m_previous = nullptr;
};

} // namespace vzp::sys
