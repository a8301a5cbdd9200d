// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox file read, changed and written whole under its lock.
#include "DatabaseOutbox.h"

#include "CsvDialect.h"
#include "DurableFile.h"

#include <QDir>
#include <QLockFile>

namespace vzp::db {

namespace {

constexpr qint64 MaxOutboxBytes = 16 * 1024 * 1024;
constexpr int LockWaitMs = 300;
const QStringList Header{QStringLiteral("session"), QStringLiteral("reason")};

QByteArray bytesOf(const QList<DatabaseOutbox::Entry>& entries) {
    QByteArray bytes = csv::record(Header);
    for (const DatabaseOutbox::Entry& entry : entries)
        bytes += csv::record({entry.baseName, entry.reason});
    return bytes;
}

} // namespace

DatabaseOutbox::DatabaseOutbox(QString folder)
    : m_folder(std::move(folder)) {}

QString DatabaseOutbox::filePath() const {
    return QDir(m_folder).filePath(QString::fromLatin1(FileName));
}

Result<QList<DatabaseOutbox::Entry>> DatabaseOutbox::read() const {
    const QString path = filePath();
    if (!durable::nameTaken(path))
        return QList<Entry>{};
    const std::optional<QByteArray> bytes = durable::readRegularFile(path, MaxOutboxBytes);
    if (!bytes)
        return Failure{QStringLiteral("очередь отправки «%1» не прочитана")
                           .arg(QDir::toNativeSeparators(path))};
    const Result<QList<csv::Record>> parsed = csv::parse(*bytes);
    if (!parsed || parsed->isEmpty() || parsed->first().fields != Header)
        return Failure{
            QStringLiteral("очередь отправки «%1» повреждена").arg(QDir::toNativeSeparators(path))};
    QList<Entry> entries;
    for (const csv::Record& row : parsed->mid(1)) {
        if (row.fields.size() == 2 && !row.fields.first().isEmpty())
            entries.append({row.fields.at(0), row.fields.at(1)});
    }
    return entries;
}

template <class Change> Result<> DatabaseOutbox::change(Change&& edit) {
    const std::lock_guard turn(m_turn);
    const QString path = filePath();
    const QString lockPath = QDir(m_folder).filePath(QStringLiteral(".database-outbox.lock"));
    if (durable::isLink(lockPath))
        return Failure{QStringLiteral("на месте файла «%1» ссылка").arg(lockPath)};
    QLockFile lock(lockPath);
    if (!lock.tryLock(LockWaitMs))
        return Failure{QStringLiteral("очередь отправки занята другой копией программы")};
    Result<QList<Entry>> entries = read();
    if (!entries)
        return Failure{entries.failure()};
    QList<Entry> list = entries.value();
    if (!edit(list))
        return success();
    if (Result<> written = durable::replaceContents(path, bytesOf(list)); !written)
        return Failure{QStringLiteral("очередь отправки «%1» не записана: %2")
                           .arg(QDir::toNativeSeparators(path), written.failure())};
    return success();
}

Result<> DatabaseOutbox::add(const QString& baseName) {
    return change([&baseName](QList<Entry>& list) {
        for (const Entry& entry : list) {
            if (entry.baseName == baseName)
                return false;
        }
        list.append({baseName, {}});
        return true;
    });
}

Result<> DatabaseOutbox::settle(const QStringList& sent, const QMap<QString, QString>& reasons) {
    return change([&](QList<Entry>& list) {
        const qsizetype before = list.size();
        list.removeIf([&sent](const Entry& entry) { return sent.contains(entry.baseName); });
        bool changed = list.size() != before;
        for (Entry& entry : list) {
            const auto reason = reasons.constFind(entry.baseName);
            if (reason != reasons.constEnd() && *reason != entry.reason) {
                entry.reason = *reason;
                changed = true;
            }
        }
        return changed;
    });
}

} // namespace vzp::db
