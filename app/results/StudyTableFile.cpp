// SPDX-License-Identifier: GPL-3.0-or-later
// A session's study-table row: scores, timings and identity, under the table's header.
#include "StudyTableFile.h"

#include "Columns.h"
#include "FrameClock.h"
#include "RawDataFile.h"
#include "Version.h"

#include <QSysInfo>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vzp::csv {

namespace {

QString number(std::int64_t value) {
    return QString::number(value);
}

// Locale-free, so a glibc locale with a decimal comma cannot change the file.
QString decimal(double value, int decimals) {
    if (!std::isfinite(value))
        return {};
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return {};
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

QString sourceText(OnsetSource source) {
    switch (source) {
    case OnsetSource::DisplayServer:
        return QStringLiteral("display_server");
    case OnsetSource::CopyClock:
        return QStringLiteral("copy_clock");
    case OnsetSource::None:
        break;
    }
    return {};
}

// presenter, refresh_hz and the caption's and exposure's shortest and longest, over the tasks
// done; empty where no task tells.
QStringList timingSummary(const SessionRecord& r, int tasks) {
    QString presenter;
    double refreshHz = 0;
    std::int64_t captionMin = -1, captionMax = -1, exposureMin = -1, exposureMax = -1;
    auto widen = [](std::int64_t value, std::int64_t& low, std::int64_t& high) {
        if (value < 0)
            return;
        low = low < 0 ? value : std::min(low, value);
        high = std::max(high, value);
    };
    for (int t = 1; t <= tasks; ++t) {
        const PhaseMarks& phases = r.Phases[static_cast<std::size_t>(t - 1)];
        if (const QString source = sourceText(phases.onsetSource); !source.isEmpty())
            presenter =
                presenter.isEmpty() || presenter == source ? source : QStringLiteral("mixed");
        if (refreshHz <= 0 && phases.refreshHz > 0)
            refreshHz = phases.refreshHz;
        widen(phases.captionMs(), captionMin, captionMax);
        widen(phases.exposureMs(), exposureMin, exposureMax);
    }
    auto ms = [](std::int64_t value) { return value >= 0 ? number(value) : QString(); };
    return {presenter,       refreshHz > 0 ? decimal(refreshHz, 3) : QString(),
            ms(captionMin),  ms(captionMax),
            ms(exposureMin), ms(exposureMax)};
}

// The captions and exposures more than a refresh off their nominal time; empty where none of
// them was measured.
QString offNominalCount(const SessionRecord& r, int tasks) {
    int measured = 0;
    int off = 0;
    for (int t = 1; t <= tasks; ++t) {
        const PhaseMarks& phases = r.Phases[static_cast<std::size_t>(t - 1)];
        const std::pair<std::int64_t, int> timed[] = {{phases.captionMs(), TaskPauseMs},
                                                      {phases.exposureMs(), ExposureTimeMs}};
        for (const auto& [ms, nominal] : timed) {
            if (ms < 0)
                continue;
            ++measured;
            off += offNominal(ms, nominal, phases.refreshHz) ? 1 : 0;
        }
    }
    return measured > 0 ? QString::number(off) : QString();
}

} // namespace

QStringList studyTableHeader() {
    return schema::namesOf(schema::studyTableColumns());
}

QStringList studyTableFields(const CompletedSession& session, const QString& sessionId,
                             const QString& protocolFileName) {
    const SessionRecord& r = session.record;
    const bool completed = session.status == SessionStatus::Completed;
    QStringList row{sessionId, guardText(QString::fromStdString(session.identity.code)),
                    guardText(QString::fromStdString(session.identity.name)),
                    isoTime(session.identity.start),
                    // None before the test started: the session ended on the practice screen.
                    r.TestStartMs != 0 ? seconds(r.TestStartMs - r.SessionStartMs) : QString(),
                    // No total time: the session did not reach its end.
                    completed ? seconds(r.FinishMs - r.SessionStartMs) : QString()};
    const int tasks = completed ? TaskCount : std::clamp(session.tasksDone, 0, TaskCount);
    for (int t = 1; t <= TaskCount; ++t) {
        if (t > tasks) {
            row << QString() << QString() << QString() << QString();
            continue;
        }
        const TaskScore& score = session.score.task(t);
        row << number(score.Num) << number(score.NPlus) << number(score.NMinus)
            << seconds(std::llround(r.AnswerTimes[t] * 1000.0));
    }
    // The series figures describe all tasks; an interrupted session has none.
    const SeriesStats& nplus = session.score.NPlusSeries;
    const SeriesStats& time = session.score.TimeSeries;
    auto stat = [completed](double value) { return completed ? decimal(value, 4) : QString(); };
    row << stat(nplus.Mean) << stat(nplus.SD) << stat(nplus.V) << stat(time.Mean) << stat(time.SD)
        << stat(time.V) << guardText(protocolFileName)
        << statusText(completed ? SessionStatus::Completed : SessionStatus::Interrupted)
        << number(tasks) << QString::fromLatin1(ApplicationVersion)
        << guardText(QString::fromStdString(session.identity.operatorName))
        << guardText(QSysInfo::machineHostName());
    row << timingSummary(r, tasks);
    row << QStringLiteral("1"); // session_of_code: the store counts the table's earlier rows
    row << offNominalCount(r, tasks);
    return row;
}

} // namespace vzp::csv
