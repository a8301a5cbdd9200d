// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DatabaseLink.h"
#include "ports/Result.h"

namespace vzp::db {

// The ended session of the results folder whose files are named `baseName`.{txt,csv}: its row
// of the study table, its raw data rows and its protocol, as the files hold them (an empty cell
// is a null, free text without the spreadsheet guard). Fails, saying why, while the session has
// no study-table row yet or when its files are not the program's.
Result<SessionPayload> readSessionPayload(const QString& folder, const QString& baseName);

} // namespace vzp::db
