// SPDX-License-Identifier: GPL-3.0-or-later
// The lock file each session keeps until its files agree, and its note of where its row goes.
#include "SessionLock.h"

#include <QRegularExpression>

namespace vzp {

namespace {

constexpr char RowsNote[] = "rows:";

} // namespace

QString SessionLock::fileName(const QString& baseName) {
    return u'.' + baseName + QStringLiteral(".lock");
}

QString SessionLock::baseNameOf(const QString& fileName) {
    // The greedy middle lets a base name hold dots itself: ".2024-01-02_10-20-30_a.b.lock" gives
    // "2024-01-02_10-20-30_a.b".
    static const QRegularExpression lockPattern(
        QStringLiteral(R"(^\.([0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_.*)\.lock$)"));
    const QRegularExpressionMatch m = lockPattern.match(fileName);
    return m.hasMatch() ? m.captured(1) : QString();
}

std::unique_ptr<SessionLock> SessionLock::take(const QString& path,
                                               durable::FileLock::State* state) {
    std::unique_ptr<durable::FileLock> lock = durable::FileLock::take(path, state);
    if (!lock)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SessionLock>(new SessionLock(std::move(lock)));
}

SessionLock::SessionLock(std::unique_ptr<durable::FileLock> lock)
    : m_lock(std::move(lock)) {}

SessionLock::~SessionLock() = default;

bool SessionLock::created() const {
    return m_lock->created();
}

Result<> SessionLock::noteNoRows() {
    return m_lock->note(QByteArray(RowsNote) + QByteArrayLiteral(" none\n"));
}

// Builds one line, such as "rows: results.csv=120", that rowsNoted() can split again at the
// blanks.
Result<> SessionLock::noteRowsFrom(const QList<std::pair<QString, qint64>>& tableLengths) {
    QByteArray note = RowsNote;
    for (const auto& [name, length] : tableLengths)
        note += ' ' + name.toUtf8() + '=' + QByteArray::number(length);
    return m_lock->note(note + '\n');
}

// An empty map (from "rows: none") says that no table holds a row; nullopt says that no line gave
// an answer, so callers must keep the two apart.
std::optional<QMap<QString, qint64>> SessionLock::rowsNoted() const {
    for (const QByteArray& line : m_lock->previousContents().split('\n')) {
        if (!line.startsWith(RowsNote))
            continue;
        QMap<QString, qint64> from;
        // sizeof counts the closing zero too, hence the minus one: five characters are skipped.
        for (const QByteArray& part :
             line.mid(qsizetype(sizeof RowsNote) - 1).trimmed().split(' ')) {
            // The last '=' is the one noteRowsFrom() added, even if the name has its own. "none"
            // has no '=' and adds no entry.
            const qsizetype at = part.lastIndexOf('=');
            // A length that is not a number reads as 0, which means from the table's start.
            if (at > 0)
                from.insert(QString::fromUtf8(part.left(at)), part.mid(at + 1).toLongLong());
        }
        return from;
    }
    return std::nullopt;
}

void SessionLock::finish() {
    m_lock->finish();
}

} // namespace vzp
