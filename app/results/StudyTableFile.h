// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CsvDialect.h"
#include "SessionResult.h"

#include <QString>
#include <QStringList>

// The study table: one row per session, completed or interrupted.
namespace vzp::csv {

QStringList studyTableHeader();
// The row's fields under today's header; an older table takes as many of them as its header
// names, since columns are only ever added at the end.
QStringList studyTableFields(const CompletedSession& session, const QString& sessionId,
                             const QString& protocolFileName);

} // namespace vzp::csv
