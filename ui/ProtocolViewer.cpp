// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProtocolViewer.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vzp {

ProtocolViewer::ProtocolViewer(const ProtocolLines& lines, const QString& filePath,
                               const QString& folder, QWidget* parent)
    : QDialog(parent) {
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

    auto* path = new QLabel(filePath.isEmpty() ? QStringLiteral("Протокол ещё не сохранён.")
                                               : QStringLiteral("Файл: %1").arg(filePath),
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
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(path);
    layout->addWidget(buttons);
}

} // namespace vzp
