// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The results folder's own description, datapackage.json (Frictionless Data, Table Schema): the
// files it holds, each by its header, and what their columns hold.
namespace vzp::schema {

inline constexpr char DataPackageFileName[] = "datapackage.json";
inline constexpr char StudyTableFileName[] = "results.csv";

struct TableFile {
    QString fileName;   // inside the results folder
    QStringList header; // as the file has it: an older study table keeps its own columns
    bool studyTable = false;
    int number = 0;             // of a study table: 1 for results.csv, N for results-N.csv
    bool byteOrderMark = false; // as earlier versions wrote every file
};

// A study table with an older header is never rewritten: its rows go on under its own columns,
// and the rows with every column go into results-2.csv beside it (results-3.csv when that one
// is older too, and so on). 0 for any other name.
int studyTableNumber(const QString& fileName);
QString studyTableFileName(int number);

// The Frictionless Data package describing the given files: a resource per study table, and
// one per kind of raw data file (header and encoding) whose path lists all such files.
// Deidentified: the package of a copy made to share, whose times are cut to the day.
enum class Detail { Full, Deidentified };
QByteArray dataPackage(const QList<TableFile>& files, const QDateTime& created,
                       Detail detail = Detail::Full);

// The study table and every raw data file in the folder, by their headers; links and anything
// else that is not a regular file are left out.
QList<TableFile> tableFilesIn(const QString& folder);

// Writes dataPackage(tableFilesIn(folder)) into the folder, replacing the old one whole.
Result<> writeDataPackage(const QString& folder);

// The files a package of ours describes, as it lists them; nothing when it is not ours.
std::optional<QList<TableFile>> filesDescribedBy(const QByteArray& package);

// Adds the raw data files named (and any study table not yet described as it is) to the
// folder's datapackage.json, reading no other file; rebuilds it from the folder's files only
// when it is missing or not ours. `shownFolder` is the folder's name in a failure.
Result<> describeInDataPackage(const QString& folder, const QStringList& rawFiles,
                               const QString& shownFolder);

} // namespace vzp::schema
