// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QTranslator>

namespace vzp {

// Loads Qt's own Russian texts (standard buttons, the file dialog) into translator and installs
// it in the application. The program speaks Russian whatever the system's language is.
Result<> installQtRussian(QTranslator& translator);

} // namespace vzp
