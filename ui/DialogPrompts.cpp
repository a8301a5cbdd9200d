// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's warnings and the question for another results folder, as message boxes.
#include "DialogPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

namespace vzp {

namespace {

// The cursor may be hidden for the test; a dialog for the operator needs it.
class VisibleCursor {
public:
    VisibleCursor() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~VisibleCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

void DialogPrompts::warn(const QString& message) {
    VisibleCursor cursor;
    QMessageBox::warning(m_parent, QStringLiteral("DELK.VZP-5"), message);
}

std::optional<QString> DialogPrompts::askOtherFolder(const QString& message) {
    VisibleCursor cursor;
    if (QMessageBox::question(m_parent, QStringLiteral("DELK.VZP-5"), message) != QMessageBox::Yes)
        return std::nullopt;
    const QString path = QFileDialog::getExistingDirectory(
        m_parent, QStringLiteral("Папка для файлов сеанса"),
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace vzp
