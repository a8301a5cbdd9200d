// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reprint.h"

#include "SessionClock.h"

#include <QDir>
#include <QFile>

namespace vzp {

namespace {

constexpr int ExitBadFile = 2;
// Far larger than any raw data file; a bigger one is not ours and is not read into memory.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

void append(ProtocolLines& lines, const ProtocolLines& block) {
    lines.insert(lines.end(), block.begin(), block.end());
}

} // namespace

ProtocolLines protocolOf(const csv::RawSession& session, const RegionalSettings& regional) {
    ProtocolLines lines = protocolBlockA(session.identity.code, session.identity.name,
                                         session.identity.start, regional);
    append(lines, protocolBlockB(durationSeconds(0, session.instructionMs), regional));
    append(lines, protocolBlockCHead(session.end, durationSeconds(0, session.totalMs), regional));
    append(lines,
           protocolBlockCRest(session.score, session.answers, session.answerTimes, regional));
    return lines;
}

int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err) {
    const QString shown = QDir::toNativeSeparators(csvPath);
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "Не удалось открыть файл «" << shown << "»: " << file.errorString() << ".\n";
        return ExitBadFile;
    }
    if (file.size() > MaxFileBytes) {
        err << "«" << shown << "»: это не файл исходных данных DELK.VZP-5 (слишком большой).\n";
        return ExitBadFile;
    }
    const QByteArray bytes = file.readAll();
    const auto parsed = csv::parseRawData(bytes);
    if (const auto* error = std::get_if<csv::ParseError>(&parsed)) {
        err << "«" << shown << "», строка " << error->line << ": " << error->message << ".\n";
        return ExitBadFile;
    }
    const auto& session = std::get<csv::RawSession>(parsed);
    if (session.status != SessionStatus::Completed) {
        // What existed when the session was cut short: blocks A and B.
        ProtocolLines lines = protocolBlockA(session.identity.code, session.identity.name,
                                             session.identity.start, regional);
        append(lines, protocolBlockB(durationSeconds(0, session.instructionMs), regional));
        for (const std::string& line : lines)
            out << QString::fromStdString(line) << '\n';
        out.flush();
        err << "«" << shown << "»: сеанс прерван после " << session.tasksDone << " из " << TaskCount
            << " заданий; протокол без результатов.\n";
        err.flush();
        return 0;
    }
    for (const std::string& line : protocolOf(session, regional))
        out << QString::fromStdString(line) << '\n';
    out.flush();
    return 0;
}

} // namespace vzp
