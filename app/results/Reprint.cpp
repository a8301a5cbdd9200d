// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the raw data file, then prints the protocol the engine makes of it.
#include "Reprint.h"

#include "RawDataFile.h"
#include "SystemFiles.h"
#include "ports/Result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vzp {

namespace {

constexpr int ExitBadFile = 2;
// Far larger than any raw data file; a bigger one is not ours and is not read into memory.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

QString notRawData(const QString& shown) {
    return QStringLiteral("«%1»: это не файл исходных данных DELK.VZP-5 (не обычный файл: папка, "
                          "устройство или канал).")
        .arg(shown);
}

QString tooLarge(const QString& shown) {
    return QStringLiteral("«%1»: это не файл исходных данных DELK.VZP-5 (слишком большой).")
        .arg(shown);
}

// Only a regular file is read, and no more of it than a raw data file can hold: a device would
// never end and a named pipe would wait for a writer.
Result<QByteArray> readRawDataFile(const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    Result<QByteArray> read =
        sys::readRegularFileUpTo(path, MaxFileBytes, shown, notRawData(shown));
    if (!read)
        return read;
    const QByteArray& bytes = read.value();
    if (bytes.size() > MaxFileBytes)
        return Failure{tooLarge(shown)};
    return bytes;
}

} // namespace

int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err) {
    const QString shown = QDir::toNativeSeparators(csvPath);
    const Result<QByteArray> read = readRawDataFile(csvPath);
    if (!read.ok()) {
        err << read.failure() << '\n';
        return ExitBadFile;
    }
    const Result<csv::RawSession> parsed = csv::parseRawData(read.value());
    if (!parsed.ok()) {
        err << "«" << shown << "», " << parsed.failure() << ".\n";
        return ExitBadFile;
    }
    const csv::RawSession& session = parsed.value();
    // A session cut short has the blocks that existed then: A and B.
    for (const std::string& line : protocolOf(csv::protocolSourceOf(session), regional))
        out << QString::fromStdString(line) << '\n';
    out.flush();
    if (session.status != SessionStatus::Completed) {
        err << "«" << shown << "»: сеанс прерван после " << session.tasksDone << " из " << TaskCount
            << " заданий; протокол без результатов.\n";
        err.flush();
    }
    return 0;
}

} // namespace vzp
