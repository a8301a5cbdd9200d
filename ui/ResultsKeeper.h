// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/OperatorPrompts.h"
#include "ports/ResultsSink.h"
#include "ports/SessionUpload.h"

#include <QObject>
#include <QStringList>
#include <future>
#include <optional>

namespace vzp {

// The window's side of saving: the session's protocol lines, what of the session is on disk
// and what is not, and what the operator is told. The subject never sees a message: problems
// found during the test are kept and put to the operator when the window is being closed.
class ResultsKeeper final : public QObject {
    Q_OBJECT
public:
    // How long a busy study table is given before the next try, and how many tries.
    static constexpr int RetryDelayMs = 2000;
    static constexpr int RetryCount = 5;

    // `upload`: where ended sessions are also sent, once their files are written; may be null.
    ResultsKeeper(ResultsSink* sink, OperatorPrompts& prompts, QObject* parent = nullptr,
                  SessionUpload* upload = nullptr);
    ~ResultsKeeper() override;

    // The results folder is tried when the entry panel appears and again as a session is about
    // to start, while the operator is still at the keyboard. A problem is told once, when it is
    // first found; the same one found again is only returned.
    Result<> checkFolder();

    // A session still open ends as interrupted first, with its own files. Nothing is told here:
    // the subject is at the practice screen by then; a protocol the folder refused is kept with
    // the rest that is not on disk, for the operator when the window closes.
    void beginSession(const SessionIdentity& identity, const ProtocolLines& blockA,
                      const SessionRecord& previousRecord);
    void append(const ProtocolLines& lines);
    void saveProtocol();
    // After an answer period: the raw data of the tasks finished so far. Written by a worker
    // thread, so that the screen never waits for the disk; every other call waits for it.
    void saveProgress(const SessionRecord& record, int tasksDone);
    // At completion, once the closing message is up.
    void complete(const SessionRecord& record, const SessionScore& score, const WallTime& end);
    // The window is being closed: a running session ends as interrupted, whatever is not on
    // disk is tried once more and then offered to the operator for another folder.
    void windowClosing(const SessionRecord& record, int tasksDone, const WallTime& now);

    const ProtocolLines& protocol() const { return m_protocol; }
    bool sessionOpen() const { return m_open; }
    bool everythingSaved() const {
        settleProgress();
        return problems().isEmpty();
    }
    // What is not on disk: one line per failure, each once.
    QStringList problems() const;
    QString protocolFilePath() const;
    QString resultsFolder() const;
    // How many sessions wait for the database and why; empty when none does or none is set.
    QString uploadWaiting() const;

private:
    void finish(const CompletedSession& session);
    void retryFinish();
    // One write of the ended session's files; a failure is kept for the operator and tried
    // again later while tries are left.
    void tryFinish();
    void allSaved(); // the session's files are all on disk: nothing is left to report
    CompletedSession snapshot(const SessionRecord& record, int tasksDone, SessionStatus status,
                              const WallTime& end) const;
    void offerCopies();
    // Waits for the worker's write and takes its outcome.
    void settleProgress() const;

    ResultsSink* m_sink;
    SessionUpload* m_upload;
    OperatorPrompts& m_prompts;
    ProtocolLines m_protocol;
    SessionIdentity m_identity;
    bool m_open = false;                     // begun, neither completed nor interrupted yet
    std::optional<CompletedSession> m_final; // ended, its files not all on disk
    QString m_folderTold;                    // the folder's problem the operator was last told of
    QString m_protocolProblem;
    mutable QString m_progressProblem;
    mutable std::future<Result<>> m_progress; // the worker's write, while it runs
    QString m_finishProblem;
    QStringList m_earlier; // what an earlier session of this run could not save
    int m_retriesLeft = 0;
    bool m_retryScheduled = false;
};

} // namespace vzp
