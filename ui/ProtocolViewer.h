// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"

#include <QDialog>
#include <QString>

namespace vzp {

// The operator's read-only look at the current session's protocol and where it is saved.
class ProtocolViewer : public QDialog {
    Q_OBJECT
public:
    ProtocolViewer(const ProtocolLines& lines, const QString& filePath, const QString& folder,
                   QWidget* parent = nullptr);
};

} // namespace vzp
