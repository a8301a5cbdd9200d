// SPDX-License-Identifier: GPL-3.0-or-later
// When each part of a session goes to the results sink, and what the operator is told of it.
#include "ResultsKeeper.h"

#include "Scoring.h"

#include <QDir>
#include <QTimer>
#include <algorithm>

namespace vzp {

ResultsKeeper::ResultsKeeper(ResultsSink* sink, OperatorPrompts& prompts, QObject* parent,
                             SessionUpload* upload)
    : QObject(parent)
    , m_sink(sink)
    , m_upload(sink ? upload : nullptr)
    , m_prompts(prompts) {}

ResultsKeeper::~ResultsKeeper() {
    settleProgress();
}

void ResultsKeeper::settleProgress() const {
    if (!m_progress.valid())
        return;
    m_progressProblem = m_progress.get().failure();
}

Result<> ResultsKeeper::checkFolder() {
    if (!m_sink)
        return success();
    settleProgress();
    Result<> checked = m_sink->checkFolder();
    if (!checked && checked.failure() != m_folderTold)
        m_prompts.warn(checked.failure());
    m_folderTold = checked.failure();
    return checked;
}

QStringList ResultsKeeper::problems() const {
    settleProgress();
    QStringList all = m_earlier;
    // A file that failed during the test and again at the end is named once.
    for (const QString& problem : {m_protocolProblem, m_progressProblem, m_finishProblem})
        all << problem.split(u'\n', Qt::SkipEmptyParts);
    all.removeDuplicates();
    return all;
}

QString ResultsKeeper::protocolFilePath() const {
    settleProgress();
    return m_sink ? m_sink->protocolFilePath() : QString();
}

QString ResultsKeeper::resultsFolder() const {
    return m_sink ? m_sink->resultsFolder() : QString();
}

QString ResultsKeeper::uploadWaiting() const {
    return m_upload ? m_upload->waitingText(false) : QString();
}

CompletedSession ResultsKeeper::snapshot(const SessionRecord& record, int tasksDone,
                                         SessionStatus status, const WallTime& end) const {
    return CompletedSession{m_identity,
                            end,
                            record,
                            scoreSession(record.Answers, record.AnswerTimes),
                            m_protocol,
                            status,
                            std::clamp(tasksDone, 0, TaskCount)};
}

void ResultsKeeper::beginSession(const SessionIdentity& identity, const ProtocolLines& blockA,
                                 const SessionRecord& previousRecord) {
    settleProgress();
    if (m_open) {
        // The session left on the practice screen keeps its own files, as interrupted.
        m_open = false;
        finish(snapshot(previousRecord, 0, SessionStatus::Interrupted, identity.start));
    }
    m_earlier = problems();
    m_protocolProblem.clear();
    m_progressProblem.clear();
    m_finishProblem.clear();
    m_final.reset();
    m_retriesLeft = 0;

    m_identity = identity;
    m_protocol = blockA;
    m_open = true;
    if (!m_sink)
        return;
    m_protocolProblem = m_sink->beginSession(identity, m_protocol).failure();
    if (m_upload && !m_sink->protocolFilePath().isEmpty())
        m_upload->sessionBegun(m_sink->protocolFilePath());
}

void ResultsKeeper::append(const ProtocolLines& lines) {
    m_protocol.insert(m_protocol.end(), lines.begin(), lines.end());
}

void ResultsKeeper::saveProtocol() {
    if (!m_sink || !m_open)
        return;
    settleProgress();
    m_protocolProblem = m_sink->saveProtocol(m_protocol).failure();
}

void ResultsKeeper::saveProgress(const SessionRecord& record, int tasksDone) {
    if (!m_sink || !m_open)
        return;
    settleProgress();
    // A copy of everything the write needs: the window goes on with the next task meanwhile.
    m_progress =
        std::async(std::launch::async,
                   [sink = m_sink, session = snapshot(record, tasksDone, SessionStatus::Running,
                                                      {})] { return sink->saveProgress(session); });
}

void ResultsKeeper::complete(const SessionRecord& record, const SessionScore& score,
                             const WallTime& end) {
    if (!m_open)
        return;
    m_open = false;
    CompletedSession session = snapshot(record, TaskCount, SessionStatus::Completed, end);
    session.score = score;
    finish(session);
}

void ResultsKeeper::finish(const CompletedSession& session) {
    m_final = session;
    if (!m_sink)
        return;
    settleProgress();
    // A busy study table is tried again while the subject reads the closing message.
    m_retriesLeft = RetryCount;
    tryFinish();
    // Whatever of it is on disk now: the sender reads the files, and a session whose row is
    // still missing waits for a later round.
    if (m_upload)
        m_upload->sessionEnded(m_sink->protocolFilePath());
}

void ResultsKeeper::retryFinish() {
    m_retryScheduled = false;
    if (!m_final || !m_sink || m_retriesLeft <= 0)
        return;
    --m_retriesLeft;
    tryFinish();
}

void ResultsKeeper::tryFinish() {
    const Result<> finished = m_sink->finishSession(*m_final);
    if (finished) {
        const bool retried = m_finishProblem.size() > 0;
        allSaved();
        if (retried && m_upload)
            m_upload->sessionEnded(m_sink->protocolFilePath());
        return;
    }
    m_finishProblem = finished.failure();
    if (m_retriesLeft > 0 && !m_retryScheduled) {
        m_retryScheduled = true;
        QTimer::singleShot(RetryDelayMs, this, &ResultsKeeper::retryFinish);
    }
}

void ResultsKeeper::allSaved() {
    m_final.reset();
    m_protocolProblem.clear();
    m_progressProblem.clear();
    m_finishProblem.clear();
}

void ResultsKeeper::windowClosing(const SessionRecord& record, int tasksDone, const WallTime& now) {
    settleProgress();
    if (m_open) {
        m_open = false;
        // No retries: the window goes now.
        finish(snapshot(record, tasksDone, SessionStatus::Interrupted, now));
    } else if (m_final && m_sink) {
        m_retriesLeft = 1;
        retryFinish();
    }
    m_retriesLeft = 0;
    if (!everythingSaved())
        offerCopies();
    if (m_upload) {
        if (const QString waiting = m_upload->waitingText(true); !waiting.isEmpty())
            m_prompts.warn(waiting);
    }
}

void ResultsKeeper::offerCopies() {
    if (!m_sink || !m_final) {
        m_prompts.warn(problems().join(u'\n'));
        return;
    }
    QString message = problems().join(u'\n');
    for (;;) {
        const auto folder = m_prompts.askOtherFolder(
            message + QStringLiteral("\n\nСохранить файлы сеанса (протокол, исходные данные и "
                                     "строку таблицы results.csv) в другую папку?"));
        if (!folder)
            return;
        const Result<> copied = m_sink->saveCopies(*folder, *m_final);
        if (copied) {
            m_prompts.warn(QStringLiteral("Файлы сеанса сохранены в папку «%1».")
                               .arg(QDir::toNativeSeparators(*folder)));
            allSaved();
            return;
        }
        message = copied.failure();
    }
}

} // namespace vzp
