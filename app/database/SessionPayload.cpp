// SPDX-License-Identifier: GPL-3.0-or-later
// A session read back from its files, ready to insert: its study-table row, raw data and protocol.
#include "SessionPayload.h"

#include "Columns.h"
#include "CsvDialect.h"
#include "DataPackage.h"
#include "DurableFile.h"
#include "RawDataFile.h"
#include "StudyTableFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vzp::db {

namespace {

constexpr qint64 MaxRawBytes = 4 * 1024 * 1024;
constexpr qint64 MaxTableBytes = 256 * 1024 * 1024;
constexpr qint64 MaxProtocolBytes = 64 * 1024;
constexpr int MaxStudyTables = 99;

QJsonObject rowObject(const QList<schema::Column>& columns, const QStringList& fields) {
    QJsonObject row;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const schema::Column& column = columns.at(i);
        const QString value = i < fields.size() ? fields.at(i) : QString();
        if (value.isEmpty()) {
            row.insert(column.name, QJsonValue::Null);
            continue;
        }
        const bool freeText =
            column.type == schema::Type::String && column.values.isEmpty() && !column.uuid;
        row.insert(column.name, freeText ? csv::unguardText(value) : value);
    }
    return row;
}

QList<csv::Record> records(const QByteArray& bytes) {
    const Result<QList<csv::Record>> parsed = csv::parse(bytes);
    if (!parsed)
        return {};
    QList<csv::Record> rows = parsed.value();
    while (!rows.isEmpty() && rows.last().fields == QStringList{QString()})
        rows.removeLast();
    return rows;
}

} // namespace

Result<SessionPayload> readSessionPayload(const QString& folder, const QString& baseName) {
    const QDir dir(folder);
    const QString protocolName = baseName + QStringLiteral(".txt");
    const QString rawName = baseName + QStringLiteral(".csv");

    SessionPayload payload;
    payload.baseName = baseName;

    QString rawId;
    QJsonArray rawRows;
    if (durable::nameTaken(dir.filePath(rawName))) {
        const std::optional<QByteArray> bytes =
            durable::readRegularFile(dir.filePath(rawName), MaxRawBytes);
        if (!bytes)
            return Failure{QStringLiteral("файл «%1» не прочитан").arg(rawName)};
        const Result<csv::RawSession> parsed = csv::parseRawData(*bytes);
        if (!parsed)
            return Failure{QStringLiteral("файл «%1»: %2").arg(rawName, parsed.failure())};
        if (parsed->status == SessionStatus::Running)
            return Failure{QStringLiteral("сеанс «%1» ещё не закончен").arg(baseName)};
        const QList<csv::Record> rows = records(*bytes);
        if (rows.isEmpty() || rows.first().fields != csv::rawDataHeader())
            return Failure{
                QStringLiteral("файл «%1» записан другой версией программы").arg(rawName)};
        rawId = parsed->sessionId;
        const QList<schema::Column> columns = schema::rawDataColumns();
        for (const csv::Record& row : rows.mid(1))
            rawRows.append(rowObject(columns, row.fields));
    }

    // The study table that has today's header holds the whole row.
    const QStringList header = csv::studyTableHeader();
    const qsizetype protocolColumn = header.indexOf(QStringLiteral("protocol_file"));
    std::optional<QStringList> studyRow;
    for (int n = 1; n <= MaxStudyTables && !studyRow; ++n) {
        const QString table = dir.filePath(schema::studyTableFileName(n));
        if (!durable::nameTaken(table))
            break;
        const QList<csv::Record> rows =
            records(durable::readRegularFile(table, MaxTableBytes).value_or(QByteArray()));
        if (rows.isEmpty() || rows.first().fields != header)
            continue;
        for (const csv::Record& row : rows.mid(1)) {
            if (row.fields.size() != header.size())
                continue;
            if ((!rawId.isEmpty() && row.fields.first() == rawId) ||
                (rawId.isEmpty() &&
                 csv::unguardText(row.fields.at(protocolColumn)) == protocolName)) {
                studyRow = row.fields;
                break;
            }
        }
    }
    if (!studyRow)
        return Failure{
            QStringLiteral("у сеанса «%1» ещё нет строки в таблице results.csv").arg(baseName)};
    payload.sessionId = studyRow->first();

    const QString protocolPath = dir.filePath(protocolName);
    if (durable::nameTaken(protocolPath)) {
        const std::optional<QByteArray> bytes =
            durable::readRegularFile(protocolPath, MaxProtocolBytes);
        if (!bytes)
            return Failure{QStringLiteral("файл «%1» не прочитан").arg(protocolName)};
        payload.protocolFile = protocolName;
        payload.protocol = QString::fromUtf8(*bytes);
    }
    payload.study = QJsonDocument(rowObject(schema::studyTableColumns(), *studyRow))
                        .toJson(QJsonDocument::Compact);
    payload.raw = QJsonDocument(rawRows).toJson(QJsonDocument::Compact);
    return payload;
}

} // namespace vzp::db
