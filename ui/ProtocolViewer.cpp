// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol window: the lines, where they are saved, the database's state, the export.
#include "ProtocolViewer.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vzp {

ProtocolViewer::ProtocolViewer(const ProtocolLines& lines, const QString& filePath,
                               const QString& folder, QWidget* parent,
                               WorkbookExport workbookExport)
    : QDialog(parent)
    , m_folder(folder)
    , m_export(std::move(workbookExport)) {
    setObjectName(QStringLiteral("ProtocolViewer"));
    setWindowTitle(QStringLiteral("Протокол"));
    resize(760, 640);

    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("ProtocolText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList all;
    for (const std::string& line : lines)
        all << QString::fromStdString(line);
    text->setPlainText(all.join(QLatin1Char('\n')));

    auto* path = new QLabel(
        filePath.isEmpty() ? QStringLiteral("Протокол ещё не сохранён.")
                           : QStringLiteral("Файл: %1").arg(QDir::toNativeSeparators(filePath)),
        this);
    path->setObjectName(QStringLiteral("ProtocolPath"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* open = buttons->addButton(QStringLiteral("Открыть папку результатов"),
                                           QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("OpenResultsFolder"));
    open->setEnabled(!folder.isEmpty());
    connect(open, &QPushButton::clicked, this,
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    if (m_export.write) {
        QPushButton* excel =
            buttons->addButton(QStringLiteral("Экспорт в Excel…"), QDialogButtonBox::ActionRole);
        excel->setObjectName(QStringLiteral("ExportToExcel"));
        excel->setEnabled(!folder.isEmpty());
        connect(excel, &QPushButton::clicked, this, &ProtocolViewer::exportWorkbook);
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_exportStatus = new QLabel(this);
    m_exportStatus->setObjectName(QStringLiteral("ExportStatus"));
    m_exportStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_exportStatus->setWordWrap(true);
    m_exportStatus->hide();

    m_databaseStatus = new QLabel(this);
    m_databaseStatus->setObjectName(QStringLiteral("DatabaseStatus"));
    m_databaseStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_databaseStatus->setWordWrap(true);
    m_databaseStatus->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(path);
    layout->addWidget(m_databaseStatus);
    layout->addWidget(m_exportStatus);
    layout->addWidget(buttons);
}

void ProtocolViewer::setDatabaseStatus(const QString& text) {
    m_databaseStatus->setText(text);
    m_databaseStatus->setVisible(!text.isEmpty());
}

void ProtocolViewer::exportWorkbook() {
    if (!m_export.write || m_folder.isEmpty())
        return;
    const QString suggested = QDir(m_folder).filePath(QStringLiteral("results.xlsx"));
    QString path =
        m_export.choosePath
            ? m_export.choosePath(this, suggested)
            : QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт в Excel"), suggested,
                                           QStringLiteral("Книга Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    const Result<> written = m_export.write(m_folder, path);
    m_exportStatus->setText(
        written.ok()
            ? QStringLiteral("Книга Excel сохранена: %1").arg(QDir::toNativeSeparators(path))
            : written.failure());
    m_exportStatus->show();
}

} // namespace vzp
