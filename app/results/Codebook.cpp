// SPDX-License-Identifier: GPL-3.0-or-later
// The codebook page, made from the column tables.
#include "Codebook.h"

#include "Columns.h"

namespace vzp::schema {

QString codebookMarkdown() {
    QString out;
    auto table = [&out](const QString& title, const QString& intro, const QList<Column>& columns) {
        out += QStringLiteral("## %1\n\n%2\n\n").arg(title, intro);
        out += QStringLiteral("| column | type | unit | allowed values | empty cell | meaning |\n");
        out += QStringLiteral("|---|---|---|---|---|---|\n");
        for (const Column& c : columns) {
            QString allowed;
            if (!c.values.isEmpty()) {
                QStringList quoted;
                for (const QString& v : c.values)
                    quoted << u'`' + v + u'`';
                allowed = quoted.join(QStringLiteral(", "));
            } else if (c.minimum && c.maximum) {
                allowed = QStringLiteral("%1 to %2").arg(*c.minimum).arg(*c.maximum);
            } else if (c.minimum) {
                allowed = QStringLiteral("≥ %1").arg(*c.minimum);
            } else if (c.uuid) {
                allowed = QStringLiteral("UUID");
            } else if (c.type == Type::DateTime) {
                allowed = QStringLiteral("ISO 8601 with offset");
            }
            out += QStringLiteral("| `%1` | %2 | %3 | %4 | %5 | %6 |\n")
                       .arg(c.name, typeName(c.type), c.unit, allowed,
                            c.emptyMeans.isEmpty() ? QStringLiteral("never empty") : c.emptyMeans,
                            QString(c.description).replace(u'|', QStringLiteral("\\|")));
        }
        out += u'\n';
    };
    out += QStringLiteral(
        "# Codebook of the results files\n\n"
        "Made from the column tables in `app/results/Columns.cpp`, which also give the files their "
        "headers and `datapackage.json` (a Frictionless Data package, Table Schema, written into "
        "the results folder next to them) its fields; the `codebook` test checks that this page "
        "is what the tables say. Both "
        "files are CSV: UTF-8 without a byte-order mark (files of earlier versions start with "
        "one, and `datapackage.json` declares those `utf-8-sig`), comma-separated, CRLF line "
        "ends, fields quoted with `\"` where needed, a point as the decimal mark. An empty cell "
        "is the only missing value. Columns are only ever added at the end. Times are written "
        "as `%Y-%m-%dT%H:%M:%S.%f%z` with three decimals of the second and the offset with a "
        "colon, e.g. `2026-12-22T10:15:30.250+03:00`; `datapackage.json` declares that "
        "pattern, so a validator rejects any other form.\n\n"
        "Codes, names, operators and computer names that a spreadsheet would run as a formula "
        "are written with one apostrophe more in the CSV files (`'=1+2`); the Excel workbook "
        "(`--export-xlsx`) shows them as typed (`=1+2`, as text). With `StoreNames=protocol` "
        "the `name` cells are empty and the name is only in the protocol; "
        "`--export-deidentified` copies a folder without names, operator, computer and protocol "
        "file names, the times cut to the day, with its own `datapackage.json`.\n\n");
    table(QStringLiteral("Raw data: `YYYY-MM-DD_HH-MM-SS_<code>.csv`"),
          QStringLiteral("One file per session, one row per task (1–5) and stimulus position "
                         "(1–9) of the tasks done: 45 rows for a completed session, 9 × "
                         "`tasks_done` for one cut short. Key: `session_id`, `task`, "
                         "`position`. Older raw data "
                         "files call `key_recalled` `mark` and write `0` for no answer; "
                         "`--reprint` reads both forms."),
          rawDataColumns());
    table(QStringLiteral("Study table: `results.csv`"),
          QStringLiteral(
              "One row per session, appended. Key: `session_id`. A `results.csv` written by an "
              "older version has fewer columns (it ends with `protocol_file`, or with "
              "`tasks_done`). It is never rewritten: each new session's row is appended to it "
              "with only the columns its header names, and the same row with every column goes "
              "into `results-2.csv` beside it (into `results-3.csv` when `results-2.csv` is "
              "older too, and so on). So `results.csv` keeps every session under its own header, "
              "and the newest table holds every column of the sessions since the update; "
              "`datapackage.json` describes each table by its own header, and the Excel export "
              "joins them by `session_id`, one row per session."),
          studyTableColumns());
    return out;
}

} // namespace vzp::schema
