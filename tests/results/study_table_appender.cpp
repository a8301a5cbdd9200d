// SPDX-License-Identifier: GPL-3.0-or-later
// Appends sessions to a results folder as one running copy of the program would; two of these
// run at once in the study table test. Arguments: folder, tag, count, a file to wait for.
#include "ResultsStore.h"
#include "SessionFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5)
        return 2;
    const QString folder = args.at(1);
    const std::string tag = args.at(2).toStdString();
    const int count = args.at(3).toInt();

    // Both copies start together, so that their appends really overlap.
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(args.at(4))) {
        if (deadline.hasExpired())
            return 3;
        QThread::msleep(1);
    }

    // Rows of several kilobytes, longer than any single write the system keeps whole.
    std::string padding;
    for (int k = 0; k < 3000; ++k)
        padding += "ж";
    for (int i = 0; i < count; ++i) {
        const vzp::WallTime start{2026, 12, 22, 10, i / 60, i % 60, 0, 3 * 3600};
        const vzp::CompletedSession session = vzp::test::completedSession(
            tag + std::to_string(i), tag + "-" + std::to_string(i) + "-" + padding,
            vzp::RegionalSettings{}, start);
        vzp::ResultsStore store(folder);
        // A table busy for longer than the store waits is tried again, as the window does.
        vzp::Result<> saved = store.finishSession(session);
        for (int attempt = 0; !saved && attempt < 50; ++attempt)
            saved = store.finishSession(session);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.failure().toStdString().c_str());
            return 1;
        }
    }
    return 0;
}
