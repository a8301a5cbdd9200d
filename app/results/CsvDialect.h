// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionClock.h"
#include "WallTimeText.h"
#include "ports/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// How the results' CSV files are written and read: RFC 4180, UTF-8 with a byte-order mark, CRLF,
// comma separated, a point as the decimal mark, so that spreadsheet programs open them as they
// are.
namespace vzp::csv {

inline constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

QByteArray field(const QString& text);
QByteArray record(const QStringList& fields);

// Free text that a spreadsheet would run as a formula gets a leading apostrophe; reading takes
// exactly one away again, so the text comes back verbatim.
QString guardText(const QString& text);
QString unguardText(const QString& text);

using vzp::isoTime; // the results write moments one way, file names included
std::optional<WallTime> parseIsoTime(const QString& text);
QString seconds(std::int64_t milliseconds);                    // 12.345
std::optional<std::int64_t> parseSeconds(const QString& text); // back to milliseconds

struct Record {
    qsizetype line = 0; // where the record starts, 1-based
    QStringList fields;
};

// Every parser of these files fails with "строка N: cause", the line first, so that a caller
// puts the file's name in front.
Failure failureAt(qsizetype line, const QString& cause);

Result<QList<Record>> parse(const QByteArray& bytes);

} // namespace vzp::csv
