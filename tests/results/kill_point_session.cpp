// SPDX-License-Identifier: GPL-3.0-or-later
// One session written to a results folder as the window writes it, for the kill-point test to
// kill at one of its syncs or renames. Arguments: folder, how the session ends (completed,
// interrupted: closed during task 3, early: closed on the practice screen).
#include "ResultsStore.h"
#include "SessionFixture.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    const QString ending = args.at(2);
    const vzp::CompletedSession whole =
        vzp::test::completedSession("KP", "Убит У.У.", vzp::test::russianSettings(),
                                    vzp::WallTime{2026, 12, 22, 11, 0, 0, 0, 3 * 3600});
    vzp::ResultsStore store(args.at(1));
    auto report = [](const vzp::Result<>& saved) {
        if (!saved)
            std::fprintf(stderr, "%s\n", saved.failure().toLocal8Bit().constData());
        return saved.ok();
    };
    bool ok = report(store.beginSession(whole.identity, vzp::test::firstLines(whole.protocol, 3)));
    if (ending == u"early") {
        vzp::CompletedSession closed = whole;
        closed.protocol = vzp::test::firstLines(whole.protocol, 3);
        closed.status = vzp::SessionStatus::Interrupted;
        closed.tasksDone = 0;
        closed.record = vzp::SessionRecord{};
        return report(store.finishSession(closed)) && ok ? 0 : 1;
    }
    ok = report(store.saveProtocol(vzp::test::firstLines(whole.protocol, 4))) && ok;
    const int tasks = ending == u"completed" ? vzp::TaskCount - 1 : 2;
    for (int t = 1; t <= tasks; ++t) {
        vzp::CompletedSession running = whole;
        running.status = vzp::SessionStatus::Running;
        running.tasksDone = t;
        running.protocol = vzp::test::firstLines(whole.protocol, 4);
        ok = report(store.saveProgress(running)) && ok;
    }
    vzp::CompletedSession last = whole;
    if (ending != u"completed") {
        last.status = vzp::SessionStatus::Interrupted;
        last.tasksDone = tasks;
        last.protocol = vzp::test::firstLines(whole.protocol, 4);
    }
    ok = report(store.finishSession(last)) && ok;
    return ok ? 0 : 1;
}
