// SPDX-License-Identifier: GPL-3.0-or-later
// The folder's datapackage.json: which files it holds, found by their headers, and how each
// column reads, from the column tables.
#include "DataPackage.h"

#include "Columns.h"
#include "CsvDialect.h"
#include "DurableFile.h"
#include "Version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace vzp::schema {

namespace {

// Builds the JSON that describes a folder's CSV files and keeps it up to date. TableFile entries
// carry the data: tableFilesIn() makes them from the headers on disk, filesDescribedBy() from an
// earlier package, and dataPackage() turns either list into resources whose fields come from the
// column tables. describeInDataPackage() prefers the earlier package, so that a new session does
// not mean opening every raw file again; writeDataPackage() scans the folder afresh. As the
// package is read back, its name, paths, encodings and field names must stay in the form
// filesDescribedBy() looks for.
QJsonObject fieldOf(const Column& c, Detail detail) {
    // Only a time reads differently in the de-identified copy: its type becomes date, the
    // description says so first, and the strptime format is left out, since it would demand a time
    // of day.
    const bool day = c.type == Type::DateTime && detail == Detail::Deidentified;
    QJsonObject field{{"name", c.name}, {"type", day ? QStringLiteral("date") : typeName(c.type)}};
    QString description =
        day ? QStringLiteral("The day only, YYYY-MM-DD (the copy cuts every time to its day). ") +
                  c.description
            : c.description;
    if (!c.unit.isEmpty()) {
        field["unit"] = c.unit;
        description += QStringLiteral(" Unit: %1.").arg(c.unit);
    }
    if (!c.emptyMeans.isEmpty())
        description += QStringLiteral(" Empty: %1.").arg(c.emptyMeans);
    field["description"] = description;
    if (c.type == Type::DateTime && !day)
        field["format"] = QLatin1String(DateTimePattern);
    if (c.uuid)
        field["format"] = "uuid";
    QJsonObject constraints;
    // One entry in the column table decides both: a column that says what an empty cell means may
    // be empty, one that says nothing is required.
    if (c.emptyMeans.isEmpty())
        constraints["required"] = true;
    if (c.minimum)
        constraints["minimum"] = *c.minimum;
    if (c.maximum)
        constraints["maximum"] = *c.maximum;
    if (!c.values.isEmpty())
        constraints["enum"] = QJsonArray::fromStringList(c.values);
    if (!constraints.isEmpty())
        field["constraints"] = constraints;
    return field;
}

// Keeps the place of a column that the table lacks. The fields have to follow the file's header
// one for one, so leaving it out would shift every later column; string claims nothing about the
// cells.
QJsonObject undescribedField(const QString& name) {
    return QJsonObject{{"name", name},
                       {"type", "string"},
                       {"description", "A column this version of the program does not know."}};
}

// An empty list stands for every way of having no header: a file that does not open, no line end
// in the first 8 KB, or a line that does not parse. Callers compare the result with the known
// headers. The mark is set only once the file is open, so callers start it at false.
QStringList headerOf(const QString& path, bool* byteOrderMark = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray start = file.read(8 * 1024); // a header is a few hundred bytes
    if (byteOrderMark)
        *byteOrderMark = start.startsWith(csv::ByteOrderMark);
    const qsizetype end = start.indexOf('\n');
    if (end < 0)
        return {};
    // Besides dropping the data rows, the cut removes a UTF-8 sequence that the 8 KB limit may
    // have split, for which parse() would refuse the whole piece.
    start.truncate(end + 1);
    const Result<QList<csv::Record>> parsed = csv::parse(start);
    if (parsed && !parsed.value().isEmpty())
        return parsed.value().first().fields;
    return {};
}

// The path is a single name for a study table and an array of names for raw data files, which
// share one schema here.
QJsonObject resourceOf(const QString& name, const QString& title, const QJsonValue& path,
                       const QStringList& header, bool studyTable, bool byteOrderMark,
                       Detail detail) {
    const QList<Column> known = studyTable ? studyTableColumns() : rawDataColumns();
    QJsonArray fields;
    // Goes by the file's header, not by the table, so an older file with fewer columns gets just
    // the fields it has, in its own order.
    for (const QString& column : header) {
        // An older raw data file calls key_recalled "mark".
        const QString knownName =
            !studyTable && column == u"mark" ? QStringLiteral("key_recalled") : column;
        const auto it = std::find_if(known.begin(), known.end(),
                                     [&knownName](const Column& c) { return c.name == knownName; });
        if (it == known.end()) {
            fields.append(undescribedField(column));
            continue;
        }
        // A copy of the entry takes the name used in the file: "mark" gets the type and
        // description of key_recalled but stays "mark", because the field names must match the
        // header and filesDescribedBy() rebuilds the header from them.
        Column described = *it;
        described.name = column;
        fields.append(fieldOf(described, detail));
    }
    // A raw data resource spans many sessions' files, so task and position identify a row only
    // together with session_id; a study table has one row per session.
    const QJsonObject schema{{"fields", fields},
                             {"missingValues", QJsonArray{""}},
                             {"primaryKey", studyTable
                                                ? QJsonArray{"session_id"}
                                                : QJsonArray{"session_id", "task", "position"}}};
    // Has to agree with what csv::record() writes and csv::parse() takes: CRLF, quotes doubled
    // inside quotes, and blanks after a comma kept as part of the value.
    const QJsonObject dialect{{"delimiter", ","},           {"lineTerminator", "\r\n"},
                              {"quoteChar", "\""},          {"doubleQuote", true},
                              {"skipInitialSpace", false},  {"header", true},
                              {"caseSensitiveHeader", true}};
    return QJsonObject{{"name", name},
                       {"title", title},
                       {"path", path},
                       {"profile", "tabular-data-resource"},
                       {"format", "csv"},
                       {"mediatype", "text/csv"},
                       // Files of earlier versions start with a byte-order mark.
                       {"encoding", byteOrderMark ? "utf-8-sig" : "utf-8"},
                       {"dialect", dialect},
                       {"schema", schema}};
}

} // namespace

QByteArray dataPackage(const QList<TableFile>& files, const QDateTime& created, Detail detail) {
    QJsonArray resources;
    // Every raw data file of one header and encoding is one part of one resource: the package
    // grows by a file name per session, not by a schema.
    struct Kind {
        QStringList header;
        bool byteOrderMark = false;
        QStringList paths;
    };
    QList<Kind> kinds;
    for (const TableFile& file : files) {
        // Each study table is a resource of its own and is added right away, in the order of the
        // list; raw data files are only gathered here and follow after the loop.
        if (file.studyTable) {
            resources.append(
                resourceOf(file.number > 1 ? QStringLiteral("study-table-%1").arg(file.number)
                                           : QStringLiteral("study-table"),
                           QStringLiteral("Study table: one row per session") +
                               (file.header.size() < studyTableColumns().size()
                                    ? QStringLiteral(", with an older header")
                                    : QString()),
                           file.fileName, file.header, true, file.byteOrderMark, detail));
            continue;
        }
        // The mark counts as well as the header, since a resource can state only one encoding for
        // all its paths.
        const auto kind = std::find_if(kinds.begin(), kinds.end(), [&file](const Kind& k) {
            return k.header == file.header && k.byteOrderMark == file.byteOrderMark;
        });
        if (kind == kinds.end())
            kinds.append(Kind{file.header, file.byteOrderMark, {file.fileName}});
        else
            kind->paths << file.fileName;
    }
    // Today's files first, then each older form.
    const QStringList today = namesOf(rawDataColumns());
    // Even numbers stand for the header's form and the added 1 for the mark, so halving the rank
    // gives the form back. The oldest header with a mark has rank 4 + 1 = 5, and 5 / 2 = 2 picks
    // "raw-data-first-release" below. A header not compared here falls under 6. A new form needs
    // its place both here and in the choice of names.
    auto rank = [&today](const Kind& k) {
        return (k.header == today                         ? 0
                : k.header == rawDataHeaderBeforeOnsets() ? 2
                : k.header == olderRawDataHeader()        ? 4
                                                          : 6) +
               (k.byteOrderMark ? 1 : 0);
    };
    // Kinds of equal rank keep the order in which their first files came, so the numbered names
    // below do not change between runs over the same list.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&rank](const Kind& a, const Kind& b) { return rank(a) < rank(b); });
    QSet<QString> names;
    for (Kind& kind : kinds) {
        const int r = rank(kind);
        QString name = r / 2 == 0   ? QStringLiteral("raw-data")
                       : r / 2 == 1 ? QStringLiteral("raw-data-before-onsets")
                       : r / 2 == 2 ? QStringLiteral("raw-data-first-release")
                                    : QStringLiteral("raw-data-other");
        if (kind.byteOrderMark)
            name += QStringLiteral("-with-bom");
        // Several headers can share rank 6 and so the same name; the second becomes
        // "raw-data-other-2", the third "raw-data-other-3". Counting starts from the base each
        // time, or the suffixes would pile up.
        const QString base = name;
        for (int n = 2; names.contains(name); ++n)
            name = base + u'-' + QString::number(n);
        names.insert(name);
        // Listed in order already, but for the file just added: a sort is seldom needed.
        if (!std::is_sorted(kind.paths.cbegin(), kind.paths.cend()))
            kind.paths.sort();
        // Only neighbours are compared, so this needs the sort above. It is what removes a file
        // name that a caller passed twice.
        kind.paths.erase(std::unique(kind.paths.begin(), kind.paths.end()), kind.paths.end());
        resources.append(
            resourceOf(name,
                       QStringLiteral("Raw data of the sessions: one file per session (each with "
                                      "its header), one row per task and stimulus position"),
                       QJsonArray::fromStringList(kind.paths), kind.header, false,
                       kind.byteOrderMark, detail));
    }
    // The copy's package has a name of its own, which filesDescribedBy() does not accept, so a
    // copy's package is never taken up as a list of files to extend.
    const bool copy = detail == Detail::Deidentified;
    const QJsonObject package{
        {"profile", "tabular-data-package"},
        {"name", copy ? "delk-vzp5-results-deidentified" : "delk-vzp5-results"},
        {"title", copy ? "DELK.VZP-5 results, de-identified: visual working memory for numbers"
                       : "DELK.VZP-5 results: visual working memory for numbers"},
        {"description",
         copy ? "A de-identified copy of a DELK.VZP-5 results folder: the study table (one row per "
                "session) and each session's raw data (one row per task and stimulus position), "
                "without the subject's name, the operator, the computer and the protocol file "
                "names; times are cut to the day, raw data files are named by their session_id. "
                "Decimals use a point."
              : "The results folder of DELK.VZP-5: the study table results.csv (one row per "
                "session) and each session's raw data (one row per task and stimulus position). "
                "The protocols (.txt) are text for people and are not described here. Times are "
                "ISO 8601 with the UTC offset; decimals use a point."},
        {"created", created.toUTC().toString(Qt::ISODate)},
        {"sources",
         QJsonArray{QJsonObject{
             {"title", QStringLiteral("%1 %2, the program that wrote the files")
                           .arg(QLatin1String(ApplicationName), QLatin1String(ApplicationVersion))},
             {"path", QLatin1String(Homepage)}}}},
        // No licence is granted until the study that owns the data sets one here.
        {"licenses",
         QJsonArray{QJsonObject{{"name", "other-closed"},
                                {"title", "Not licensed yet: the study sets its licence here"}}}},
        {"resources", resources}};
    return QJsonDocument(package).toJson(QJsonDocument::Indented);
}

// The number of a study table by its name, 0 for any other file: "results.csv" gives 1,
// "results-12.csv" gives 12, "results-012.csv" gives 0 because of the leading zero. Four digits at
// most keep toInt() from overflowing.
int studyTableNumber(const QString& fileName) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^results(?:-([1-9][0-9]{0,3}))?\.csv$)"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return 0;
    if (match.captured(1).isEmpty())
        return 1;
    const int number = match.captured(1).toInt();
    return number >= 2 ? number : 0; // results-1.csv would be a second results.csv
}

// The way back from studyTableNumber(): 1 is the plain name, and numbers start to show from 2.
// Expects a number of at least 1.
QString studyTableFileName(int number) {
    return number == 1 ? QLatin1String(StudyTableFileName)
                       : QStringLiteral("results-%1.csv").arg(number);
}

// Opens every CSV file in the folder for its header, so the cost grows with the number of
// sessions. A file whose header is not known is left out without a failure.
QList<TableFile> tableFilesIn(const QString& folder) {
    QList<TableFile> studyTables;
    QList<TableFile> rawFiles;
    const QStringList raw = namesOf(rawDataColumns());
    const QStringList olderRaw = olderRawDataHeader();
    const QStringList beforeOnsets = rawDataHeaderBeforeOnsets();
    const QStringList beforeDisplay = rawDataHeaderBeforeDisplay();
    const QStringList beforeOffNominal = rawDataHeaderBeforeOffNominal();
    // Names only, sorted here: QDir's sorting holds a file information record for each, and a
    // folder of years of sessions has a hundred thousand of them.
    const QDir dir(folder);
    QStringList names =
        dir.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    names.sort(Qt::CaseSensitive);
    for (const QString& name : names) {
        const QFileInfo info(dir.filePath(name));
        if (!info.isFile() || info.isSymLink())
            continue;
        bool byteOrderMark = false;
        const QStringList header = headerOf(info.filePath(), &byteOrderMark);
        // The name decides which kind of header is expected. A file named like a study table but
        // holding something else is left out, and is not tried as raw data.
        if (const int number = studyTableNumber(info.fileName()); number > 0) {
            // Columns are only ever added at the end: an older table starts the same way.
            if (isStudyTableHeader(header))
                studyTables.append(TableFile{info.fileName(), header, true, number, byteOrderMark});
        } else if (header == raw || header == olderRaw || header == beforeOnsets ||
                   header == beforeDisplay || header == beforeOffNominal) {
            // One shared copy of the header for every raw file, not one per session.
            rawFiles.append(TableFile{info.fileName(),
                                      header == raw             ? raw
                                      : header == olderRaw      ? olderRaw
                                      : header == beforeOnsets  ? beforeOnsets
                                      : header == beforeDisplay ? beforeDisplay
                                                                : beforeOffNominal,
                                      false, 0, byteOrderMark});
        }
    }
    // By number, as the order of names is another one: "results-10.csv" sorts before
    // "results-2.csv", and both before "results.csv". The raw data files keep the order of names
    // from the loop, which spares dataPackage() its sort.
    std::sort(studyTables.begin(), studyTables.end(),
              [](const TableFile& a, const TableFile& b) { return a.number < b.number; });
    return studyTables + rawFiles;
}

// Gives back the list from which dataPackage() made the package. Nothing is returned for broken
// JSON, another package name, missing resources or a single unfit path: the list is taken whole or
// not at all, and the caller then scans the folder. No resources at all is still a valid, empty
// list.
std::optional<QList<TableFile>> filesDescribedBy(const QByteArray& package) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(package, &error);
    const QJsonObject top = document.object();
    if (error.error != QJsonParseError::NoError || top.value("name") != "delk-vzp5-results" ||
        !top.value("resources").isArray())
        return std::nullopt;
    QList<TableFile> files;
    for (const QJsonValue& value : top.value("resources").toArray()) {
        const QJsonObject resource = value.toObject();
        QStringList header;
        for (const QJsonValue& field :
             resource.value("schema").toObject().value("fields").toArray())
            header << field.toObject().value("name").toString();
        // The same word that resourceOf() writes for files with a mark; changing it in one place
        // only would lose the mark on the next update.
        const bool byteOrderMark = resource.value("encoding") == "utf-8-sig";
        const QJsonValue path = resource.value("path");
        QStringList paths;
        if (path.isArray()) {
            const QJsonArray parts = path.toArray();
            paths.reserve(parts.size());
            for (const QJsonValue& part : parts)
                paths << part.toString();
        } else {
            paths << path.toString();
        }
        for (const QString& fileName : std::as_const(paths)) {
            if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\\'))
                return std::nullopt; // not as this program writes it
            const int number = studyTableNumber(fileName);
            files.append(TableFile{fileName, header, number > 0, number, byteOrderMark});
        }
    }
    return files;
}

// Adds the named raw data files to the folder's package and describes the study tables anew. The
// names are relative to the folder; shownFolder appears only in the failure's text, so it may
// differ from the folder written to.
Result<> describeInDataPackage(const QString& folder, const QStringList& rawFiles,
                               const QString& shownFolder) {
    const QString path = QDir(folder).filePath(QLatin1String(DataPackageFileName));
    // Getting no bytes back counts as having no package, whatever the reason: the folder is
    // scanned and a new package made.
    const std::optional<QByteArray> old = durable::readRegularFile(path, 256 * 1024 * 1024);
    std::optional<QList<TableFile>> files = old ? filesDescribedBy(*old) : std::nullopt;
    // The package's first making, kept.
    QDateTime created =
        old ? QDateTime::fromString(
                  QJsonDocument::fromJson(*old).object().value("created").toString(), Qt::ISODate)
            : QDateTime();
    // The old date stays only along with a usable list. A package that was not accepted is made
    // anew, so its date is dropped even if it reads well.
    if (!files || !created.isValid())
        created = QDateTime::currentDateTime();
    if (!files) {
        files = tableFilesIn(folder); // once: from then on the package lists the files
    } else {
        // The study tables are few; each is described by its header as it is now.
        QList<TableFile> tables;
        // Stops at the first number with no file, so a table after a gap is not reached. A table
        // that exists but has an unknown header is passed over and the count goes on.
        for (int n = 1; n <= 99; ++n) {
            const QString name = studyTableFileName(n);
            const QString table = QDir(folder).filePath(name);
            if (!QFileInfo::exists(table))
                break;
            bool byteOrderMark = false;
            const QStringList header = headerOf(table, &byteOrderMark);
            if (isStudyTableHeader(header))
                tables.append(TableFile{name, header, true, n, byteOrderMark});
        }
        // Entries for raw data files are carried over with the header and mark noted in the
        // package, without opening the files. The old study table entries are dropped, as the loop
        // above has just read them from disk.
        QList<TableFile> raw;
        QSet<QString> listed;
        for (const TableFile& file : std::as_const(*files)) {
            if (!file.studyTable) {
                raw << file;
                listed.insert(file.fileName);
            }
        }
        // A file already listed is not opened again. The set is not extended here, so a name given
        // twice is added twice and dataPackage() drops the repeat.
        for (const QString& name : rawFiles) {
            if (listed.contains(name))
                continue;
            bool byteOrderMark = false;
            const QStringList header = headerOf(QDir(folder).filePath(name), &byteOrderMark);
            if (header == namesOf(rawDataColumns()) || header == olderRawDataHeader() ||
                header == rawDataHeaderBeforeOnsets())
                raw.append(TableFile{name, header, false, 0, byteOrderMark});
        }
        files = tables + raw;
    }
    if (Result<> written = durable::replaceContents(path, dataPackage(*files, created)); !written) {
        return Failure{QStringLiteral("Не удалось записать описание данных «%1» в папку «%2»: %3.")
                           .arg(QLatin1String(DataPackageFileName),
                                QDir::toNativeSeparators(shownFolder), written.failure())};
    }
    return success();
}

// Makes the package from the folder alone: an earlier one is not read, so files that are gone
// disappear from the list and the creation time is now.
Result<> writeDataPackage(const QString& folder) {
    const QString path = QDir(folder).filePath(QLatin1String(DataPackageFileName));
    // The replace refuses a link at the name, so a planted one cannot redirect the write.
    if (Result<> written = durable::replaceContents(
            path, dataPackage(tableFilesIn(folder), QDateTime::currentDateTime()));
        !written) {
        return Failure{QStringLiteral("Не удалось записать описание данных «%1» в папку «%2»: %3.")
                           .arg(QLatin1String(DataPackageFileName),
                                QDir::toNativeSeparators(folder), written.failure())};
    }
    return success();
}

} // namespace vzp::schema
