// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"
#include "ports/Result.h"

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;

namespace vzp {

// How the viewer exports the results folder as a workbook; the application supplies the writer.
struct WorkbookExport {
    // Writes the folder's tables into the file. Empty: this build cannot, and no button shows.
    std::function<Result<>(const QString& folder, const QString& filePath)> write;
    // Asks where to save; an empty answer means cancelled. Empty: the system's save dialog.
    std::function<QString(QWidget* parent, const QString& suggested)> choosePath;
};

// The operator's read-only look at the current session's protocol and where it is saved.
class ProtocolViewer : public QDialog {
    Q_OBJECT
public:
    ProtocolViewer(const ProtocolLines& lines, const QString& filePath, const QString& folder,
                   QWidget* parent = nullptr, WorkbookExport workbookExport = {});

    void exportWorkbook(); // «Экспорт в Excel…»
    // What waits for the database, and why; empty hides the line.
    void setDatabaseStatus(const QString& text);

private:
    QString m_folder;
    WorkbookExport m_export;
    QLabel* m_exportStatus = nullptr;
    QLabel* m_databaseStatus = nullptr;
};

} // namespace vzp
