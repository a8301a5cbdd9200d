// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vzp {

inline constexpr int SafeNameMaxBytes = 80;

// The subject's code as one file-name component that cannot leave the results folder and that
// every common file system accepts: no separators or reserved characters, no "..", no control
// characters, no leading dots, no trailing blanks or dots, no device names, at most maxBytes in
// UTF-8. An empty result becomes "без-кода".
QString safeFileNamePart(const QString& text, int maxBytes = SafeNameMaxBytes);

} // namespace vzp
