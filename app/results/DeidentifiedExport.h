// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QString>

namespace vzp {

// A copy of a results folder that can be shared: its study tables and raw data without the
// subject's name, the operator, the computer and the protocol file names (which hold the time
// of day), every time cut to its day, each raw data file named by its session, and a
// datapackage.json of its own. Protocols are not copied: they hold the name. The copy goes into
// a folder that is new or empty, so nothing of another export mixes in. Returns the number of
// tables written.
Result<int> exportDeidentified(const QString& folder, const QString& outFolder);

} // namespace vzp
