// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/Result.h"

#include <QString>

namespace vzp {

// Whether this build can write workbooks (it needs libxlsxwriter).
bool xlsxExportAvailable();

// The study table and the raw data of every session in the results folder, as one .xlsx
// workbook with a sheet each: numbers as numbers, times as date-times (the local time the files
// hold; the UTC offset stays in the CSV), the header row frozen. The CSV files stay the record;
// the workbook replaces any file of that name only once it is complete.
Result<> exportXlsx(const QString& folder, const QString& outPath);

} // namespace vzp
