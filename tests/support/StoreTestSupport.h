// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of the results store, its lock and the next start's recovery share: files read
// back, a disk that fills, a process that is gone.

#include "CsvDialect.h"
#include "FailingDevice.h"
#include "ResultsStore.h"
#include "SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace vzp::storetest {

// The records of a table the test expects to parse; none when it does not.
inline QList<csv::Record> tableRecords(const Result<QList<csv::Record>>& parsed) {
    return parsed.ok() ? parsed.value() : QList<csv::Record>();
}

inline const WallTime Start{2026, 12, 22, 10, 15, 30, 250, 3 * 3600};

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline QByteArray joined(const ProtocolLines& lines) {
    QByteArray bytes;
    for (const std::string& line : lines)
        bytes += QByteArray::fromStdString(line) + '\n';
    return bytes;
}

// A store whose writes fail while `failing` is set: after `budget` bytes the disk is full.
struct SwitchableDisk {
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);
    qint64 budget = 0;
    // Files written in full once `failing` is set, before the disk is full.
    int healthyFirst = 0;

    ResultsStore::Devices devices() const {
        ResultsStore::Devices d;
        d.file = [flag = failing, budget = budget,
                  healthy = std::make_shared<int>(healthyFirst)]() -> std::unique_ptr<QFile> {
            if (*flag && (*healthy)-- <= 0)
                return std::make_unique<test::FailingDevice<QFile>>(budget);
            return std::make_unique<QFile>();
        };
        return d;
    }
};

// Files in the folder, hidden ones too, with their sizes: what a later run would find.
inline QStringList listing(const QString& folder) {
    QStringList entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos)
        entries << QStringLiteral("%1 %2").arg(info.fileName()).arg(info.size());
    return entries;
}

// The session as it stands after `tasks` answer periods.
// A process id that no process has any more.
inline qint64 deadProcessId() {
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    gone.waitForStarted();
    const qint64 pid = gone.processId();
    gone.kill();
    gone.waitForFinished();
    return pid;
}

inline CompletedSession runningSession(const CompletedSession& whole, int tasks) {
    CompletedSession running = whole;
    running.status = SessionStatus::Running;
    running.tasksDone = tasks;
    running.protocol = test::firstLines(whole.protocol, 4);
    return running;
}

// A small file system of the test's own, so that the disk really fills up.
class SmallDisk {
public:
    explicit SmallDisk(const QString& where)
        : m_path(where) {
#ifndef Q_OS_WIN
        if (::geteuid() == 0 && QDir().mkpath(where))
            m_mounted =
                ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, "size=64k") == 0;
#endif
    }
    ~SmallDisk() {
#ifndef Q_OS_WIN
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
#endif
    }
    bool mounted() const {
        return m_mounted;
    }
    // Takes all the room that is left.
    void fill() const {
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The last page or so: byte by byte.
        while (filler.write("x", 1) == 1 && filler.flush()) {
        }
    }
    void makeRoom() const {
        QFile::remove(m_path + QStringLiteral("/filler"));
    }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace vzp::storetest
