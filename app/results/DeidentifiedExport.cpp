// SPDX-License-Identifier: GPL-3.0-or-later
// The shareable copy written file by file, each row cut down before it is written.
#include "DeidentifiedExport.h"

#include "CsvDialect.h"
#include "DataPackage.h"
#include "DurableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace vzp {

namespace {

// A study table keeps growing; this is thousands of years of sessions.
constexpr qint64 MaxTableBytes = 256 * 1024 * 1024;

// Names are compared exactly and case-sensitively with the header, so a column spelled differently
// passes through to the copy. A new column that identifies someone has to be added here.
const QStringList& droppedColumns() {
    static const QStringList columns{QStringLiteral("name"), QStringLiteral("operator"),
                                     QStringLiteral("computer"), QStringLiteral("protocol_file")};
    return columns;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

struct Copy {
    QStringList header;
    QByteArray bytes;
    QString sessionId; // of a raw data file: its first row's
};

// Works on the whole file in memory and returns either the complete reduced table or a failure,
// never part of one. A file with only a header gives that header and an empty sessionId.
Result<Copy> deidentified(const QString& path) {
    const QString shown = native(path);
    const std::optional<QByteArray> bytes = durable::readRegularFile(path, MaxTableBytes);
    if (!bytes)
        return Failure{QStringLiteral("не удалось прочитать файл «%1»").arg(shown)};
    const Result<QList<csv::Record>> parsed = csv::parse(*bytes);
    if (!parsed)
        return Failure{QStringLiteral("«%1», %2").arg(shown, parsed.failure())};
    const QList<csv::Record>& records = parsed.value();
    if (records.isEmpty())
        return Failure{QStringLiteral("файл «%1» пуст").arg(shown)};
    const QStringList& header = records.first().fields;
    // Both hold positions in the source header, not in the shortened row, so they can index the
    // source records directly. The header "code,name,session_start" gives kept {0, 2} and times
    // {2}.
    QList<qsizetype> kept;
    QSet<qsizetype> times;
    Copy copy;
    for (qsizetype c = 0; c < header.size(); ++c) {
        if (droppedColumns().contains(header.at(c)))
            continue;
        kept << c;
        copy.header << header.at(c);
        if (header.at(c) == u"session_start" || header.at(c) == u"session_end")
            times.insert(c);
    }
    copy.bytes = csv::record(copy.header);
    for (const csv::Record& record : records.mid(1)) {
        // This has to come before the field count check, which would otherwise refuse a table of
        // several columns over one blank line.
        if (record.fields == QStringList{QString()})
            continue; // a blank line, as an editor may leave at the end
        // Equal counts keep the at(c) below in range, and a row whose values may have shifted into
        // other columns stops the export.
        if (record.fields.size() != header.size())
            return Failure{
                QStringLiteral("«%1», %2")
                    .arg(shown, csv::failureAt(record.line, QStringLiteral("%1 полей вместо %2")
                                                                .arg(record.fields.size())
                                                                .arg(header.size()))
                                    .text)};
        QStringList fields;
        for (qsizetype c : kept) {
            QString value = record.fields.at(c);
            if (times.contains(c) && !value.isEmpty()) {
                // Parsed only to prove that the text is a time; the result is not used. An empty
                // time skips this and stays empty.
                const std::optional<WallTime> time = csv::parseIsoTime(value);
                if (!time)
                    return Failure{
                        QStringLiteral("«%1», %2")
                            .arg(shown, csv::failureAt(
                                            record.line,
                                            QStringLiteral("недопустимое время «%1» в столбце %2")
                                                .arg(value, header.at(c)))
                                            .text)};
                // Cutting the text instead of converting it avoids any time zone shift:
                // "2024-05-17T23:40:00" becomes "2024-05-17".
                value = value.left(10); // the day, as the session's own clock had it
            }
            fields << value;
        }
        // Takes the first kept column, and goes on to later rows while that value is empty.
        if (copy.sessionId.isEmpty() && !fields.isEmpty())
            copy.sessionId = fields.first();
        copy.bytes += csv::record(fields);
    }
    return copy;
}

} // namespace

Result<int> exportDeidentified(const QString& folder, const QString& outFolder) {
    // Causes are passed without a full stop, since the sentence built here adds its own.
    auto failed = [&](const QString& cause) {
        return Failure{QStringLiteral("Обезличенная копия папки «%1» не записана: %2.")
                           .arg(native(folder), cause)};
    };
    if (!QFileInfo(folder).isDir())
        return failed(QStringLiteral("нет такой папки"));
    // Canonical form needs an existing folder, hence the check above. The target may not exist
    // yet, so it is only made absolute and cleaned.
    const QString source = QDir(folder).canonicalPath();
    const QString target = QDir::cleanPath(QDir::current().absoluteFilePath(outFolder));
    if (QFileInfo(target).isSymLink())
        return failed(
            QStringLiteral("на месте папки «%1» стоит символическая ссылка").arg(native(target)));
    if (QFileInfo::exists(target)) {
        if (!QFileInfo(target).isDir())
            return failed(QStringLiteral("«%1» — не папка").arg(native(target)));
        // Hidden and system entries count too, so a lone dot file makes the folder not empty.
        if (!QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot))
            return failed(QStringLiteral("папка «%1» не пуста; укажите новую или пустую папку")
                              .arg(native(target)));
        if (QDir(target).canonicalPath() == source)
            return failed(QStringLiteral("копию нельзя писать в ту же папку"));
    }
    // Listed before the target is made, so a source without tables leaves no new folder behind.
    const QList<schema::TableFile> files = schema::tableFilesIn(folder);
    if (files.isEmpty())
        return failed(QStringLiteral("в ней нет таблицы results.csv и файлов исходных данных"));
    if (Result<> made = durable::makeFolder(target); !made)
        return failed(made.failure());

    QList<schema::TableFile> written;
    QSet<QString> taken;
    // The first failure ends the export. Tables already written stay in the target, which a second
    // run then refuses as not empty.
    for (const schema::TableFile& file : files) {
        const Result<Copy> copy = deidentified(QDir(folder).filePath(file.fileName));
        if (!copy)
            return failed(copy.failure());
        // A raw data file's name holds the time of day and the code; its session names it.
        QString name = file.fileName;
        if (!file.studyTable) {
            const QString base =
                copy->sessionId.isEmpty() ? QStringLiteral("session") : copy->sessionId;
            name = base + QStringLiteral(".csv");
            // Several files can share one session: for "S1" they become S1.csv, S1-2.csv and
            // S1-3.csv, in the order listed.
            for (int n = 2; taken.contains(name) || schema::studyTableNumber(name) > 0; ++n)
                name = base + QStringLiteral("-%1.csv").arg(n);
        }
        taken.insert(name);
        if (Result<> saved = durable::replaceContents(QDir(target).filePath(name), copy->bytes);
            !saved)
            return failed(saved.failure());
        // Records the reduced header, not the source's, so the package describes the columns the
        // copy really has.
        written << schema::TableFile{name, copy->header, file.studyTable, file.number, false};
    }
    // Built last and from the written list, so it names only tables already in place.
    const QByteArray package =
        schema::dataPackage(written, QDateTime::currentDateTime(), schema::Detail::Deidentified);
    if (Result<> saved = durable::replaceContents(
            QDir(target).filePath(QLatin1String(schema::DataPackageFileName)), package);
        !saved)
        return failed(saved.failure());
    return static_cast<int>(written.size());
}

} // namespace vzp
