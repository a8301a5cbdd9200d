// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What every column of the two CSV files holds. The headers the writers use, the codebook and
// the datapackage.json in the results folder all come from these tables, so a new column is one
// entry here (and its value in the writer).
namespace vzp::schema {

enum class Type { String, Integer, Number, DateTime };

struct Column {
    QString name;
    Type type = Type::String;
    QString unit;        // "s", "ms", "%"; empty when the value has none
    QString description; // what the value is
    std::optional<double> minimum;
    std::optional<double> maximum;
    QStringList values; // the only values allowed, when the column is a code
    QString emptyMeans; // what an empty cell says; empty: the cell is never empty
    bool uuid = false;
};

QList<Column> rawDataColumns();
QList<Column> studyTableColumns();
QStringList namesOf(const QList<Column>& columns);
// Whether a table's header is today's or an older one of this program (a start of today's):
// columns are only ever added at the end.
bool isStudyTableHeader(const QStringList& header);
// A raw data file written before the screens' onsets were kept: every column up to status.
QStringList rawDataHeaderBeforeOnsets();
// A raw data file written before the screen's facts were kept: every column up to refresh_hz.
QStringList rawDataHeaderBeforeDisplay();
// A raw data file written before the phases off their nominal time were flagged: every column
// up to presenter.
QStringList rawDataHeaderBeforeOffNominal();
// A raw data file written before the mark column got its present name and before the status
// column: every such session was completed.
QStringList olderRawDataHeader();

QString typeName(Type type); // Table Schema's name of the type

// How the CSV files write a moment, as Table Schema's datetime format (strptime's codes).
inline constexpr char DateTimePattern[] = "%Y-%m-%dT%H:%M:%S.%f%z";

} // namespace vzp::schema
