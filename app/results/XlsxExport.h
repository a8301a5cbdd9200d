// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QString>
#include <QStringList>

namespace vzp {

// Whether this build can write workbooks (it needs libxlsxwriter).
bool xlsxExportAvailable();

// The study table and the raw data of every session in the results folder, as one .xlsx
// workbook with a sheet each: numbers as numbers, times as date-times (the local time the files
// hold; the UTC offset stays in the CSV), the header row frozen. The CSV files stay the record;
// the workbook replaces a regular file of that name only once it is complete, and never a
// link, a folder or a device. A sheet whose rows run out goes on in a second sheet.
struct WorkbookWritten {
    // Files of the program's own naming that could not be read, each with why: the book was
    // written without them.
    QStringList leftOut;
    int studySheets = 1;
    int rawSheets = 1;
};
// Excel's limit, the header row included.
inline constexpr qsizetype MaxSheetRows = 1048576;
Result<WorkbookWritten> exportXlsx(const QString& folder, const QString& outPath,
                                   qsizetype rowsPerSheet = MaxSheetRows);
// For the operator: the book was written, but without these files.
QString leftOutText(const QString& outPath, const QStringList& leftOut);

} // namespace vzp
