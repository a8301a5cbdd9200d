// SPDX-License-Identifier: GPL-3.0-or-later
// The results folder's names and limits, and the file reads the store and the recovery share.
#include "ResultsFolder.h"

#include "CsvDialect.h"
#include "SystemFiles.h"

#include <QFileInfo>

namespace vzp::folder {

namespace {

const QByteArray Utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

// QFileInfo follows symbolic links, so isFile() alone would also accept a link to a regular file.
bool plainFile(const QString& path) {
    return !durable::isLink(path) && QFileInfo(path).isFile();
}

// A failed read and an empty file both come back as empty bytes; a caller cannot tell them apart
// here.
QByteArray readSmallFile(const QString& path, qint64 limit) {
    return durable::readRegularFile(path, limit).value_or(QByteArray());
}

QByteArray protocolBytes(const ProtocolLines& lines) {
    QByteArray bytes = sys::textFileStart();
    const QByteArray lineEnd = sys::textLineEnd();
    for (const std::string& line : lines) {
        bytes += QByteArray::fromStdString(line);
        // The last line gets its end too: protocolLinesOf takes bytes without a final '\n' as cut
        // short and returns no lines.
        bytes += lineEnd;
    }
    return bytes;
}

QList<QByteArray> protocolLinesOf(const QByteArray& bytes) {
    if (!bytes.endsWith('\n'))
        return {};
    // A Windows copy starts its protocols with the byte order mark.
    const QByteArray text = bytes.startsWith(Utf8Mark) ? bytes.sliced(Utf8Mark.size()) : bytes;
    // Without the final '\n' chopped, split would add an empty last line: "a\nb\n" gives a and b.
    QList<QByteArray> lines = text.chopped(1).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// An empty list stands for an unreadable file, no line end in the first 64 KiB, or a failed parse;
// appendStudyRow treats it like today's header.
QStringList headerOf(const QString& path) {
    const std::optional<QByteArray> bytes = durable::readRegularFilePart(path, 64 * 1024, false);
    if (!bytes)
        return {};
    const qsizetype end = bytes->indexOf('\n');
    if (end < 0)
        return {};
    const Result<QList<csv::Record>> parsed = csv::parse(bytes->left(end + 1));
    if (!parsed || parsed.value().isEmpty())
        return {};
    return parsed.value().first().fields;
}

} // namespace vzp::folder
