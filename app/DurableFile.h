// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

// The disk operations the results rely on. Each returns the reason of a failure in Russian,
// or an empty string on success.
namespace vzp::durable {

// Why a system call failed, for people.
QString reason(int error);
// The same from an error text of Qt's file classes, which carry the system's own wording.
QString reason(const QString& systemText);

QString makeFolder(const QString& path);

// Makes a rename or a new file in the folder survive a power cut.
QString syncFolder(const QString& path);
QString syncFile(QFileDevice& file);

// Writes all bytes, commits (the old content stays whole until the rename), and syncs the
// folder. The file must not be open yet.
QString replaceContents(QSaveFile& file, const QByteArray& bytes);

enum class Creation { Created, Exists, Failed };
// Creates an empty file only if nothing has that name, so two processes never get one name.
Creation createExclusive(const QString& path, QString* failure);

} // namespace vzp::durable
