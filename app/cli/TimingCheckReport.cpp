// SPDX-License-Identifier: GPL-3.0-or-later
// The timing check's report as text: where it ran, then each cycle's phases against nominal.
#include "TimingCheckReport.h"

#include "TimingCheck.h"

#include <QStringList>

namespace vzp {

namespace {

// Turns the marks of a timing run into a plain text report. timingCheckReport has the cycles
// summarised at the presenter's rate, then collects lines: the setup, a table with a row per
// phase, and a comma-separated line per cycle. The small helpers decide how a missing value looks:
// words for a rate or a phase without data, a dash for unknown frame counts, an empty field in the
// cycle lines. Times in microseconds become milliseconds with three decimals in the table, so
// 16683 reads 16.683.
QString ms(std::int64_t us) {
    return QString::number(static_cast<double>(us) / 1000.0, 'f', 3);
}

QString hz(double rate) {
    return rate > 0 ? QStringLiteral("%1 Гц").arg(rate, 0, 'f', 3) : QStringLiteral("нет данных");
}

QString frames(const PhaseSpread& spread) {
    if (spread.framesMin < 0)
        return QStringLiteral("—");
    // One number when every cycle took the same count, otherwise a range: 60 and 61 give "60–61".
    return spread.framesMin == spread.framesMax
               ? QString::number(spread.framesMin)
               : QStringLiteral("%1–%2").arg(spread.framesMin).arg(spread.framesMax);
}

QString row(const QString& name, const PhaseSpread& spread, bool judged) {
    if (spread.count == 0)
        return QStringLiteral("%1  нет данных").arg(name, -8);
    // A negative width pads on the right, a positive one on the left. The header in
    // timingCheckReport repeats these widths, so change both together or the columns no longer
    // line up.
    return QStringLiteral("%1  %2  %3  %4  %5  %6")
        .arg(name, -8)
        .arg(frames(spread), 7)
        .arg(ms(spread.minUs), 10)
        .arg(ms(spread.medianUs), 10)
        .arg(ms(spread.maxUs), 10)
        .arg(judged ? QString::number(spread.offByMoreThanAFrame) : QStringLiteral("—"), 8);
}

// A negative value means there is none; the field stays empty but keeps its commas, so later
// columns do not shift.
QString optional(std::int64_t value) {
    return value >= 0 ? QString::number(value) : QString();
}

// Zero padding keeps the width fixed, as in "2024-03-05 09:07:03", so file names made from it sort
// by time.
QString stamp(const WallTime& t) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'))
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

} // namespace

QString timingCheckReport(const TimingCheckSetup& setup, const std::vector<PhaseMarks>& cycles) {
    const TimingCheckFigures figures = summariseTimingCheck(cycles, setup.presenterHz);
    QStringList lines;
    lines << QStringLiteral("Проверка времени показа, DELK.VZP-5 %1").arg(setup.version)
          << QStringLiteral("Дата: %1").arg(stamp(setup.when))
          << QStringLiteral("Циклов: %1 (надпись 1 с, числа 2 с, строка ответа 1 с)")
                 .arg(cycles.size())
          << QStringLiteral("Показ: %1").arg(setup.presenter);
    if (!setup.presenterNote.isEmpty())
        lines << QStringLiteral("Почему не лучше: %1").arg(setup.presenterNote);
    // The screen's name and maker go into one arg() call, which replaces both markers in a single
    // pass: a "%5" inside the name stays plain text.
    lines << QStringLiteral("Частота обновления: измеренная %1, по которой шёл показ %2, режима "
                            "экрана %3")
                 .arg(hz(figures.measuredHz), hz(setup.presenterHz), hz(setup.modeHz))
          << QStringLiteral("Экран: %1 × %2 пикс., масштаб %3, «%4»%5")
                 .arg(setup.widthPx)
                 .arg(setup.heightPx)
                 .arg(setup.scale, 0, 'f', 2)
                 .arg(setup.screenName, setup.screenMaker.isEmpty()
                                            ? QString()
                                            : QStringLiteral(", ") + setup.screenMaker)
          << QStringLiteral("Фотодатчик: %1")
                 .arg(setup.photodiode.isEmpty()
                          ? QStringLiteral("нет")
                          : QStringLiteral("белый квадрат, угол ") + setup.photodiode)
          << QString()
          << QStringLiteral("%1  %2  %3  %4  %5  %6")
                 .arg(QStringLiteral("Фаза"), -8)
                 .arg(QStringLiteral("кадров"), 7)
                 .arg(QStringLiteral("мин, мс"), 10)
                 .arg(QStringLiteral("медиана"), 10)
                 .arg(QStringLiteral("макс, мс"), 10)
                 .arg(QStringLiteral(">1 кадра"), 8)
          << row(QStringLiteral("Надпись"), figures.caption, true)
          << row(QStringLiteral("Числа"), figures.exposure, true)
          << row(QStringLiteral("Ответ"), figures.answer, false) << QString()
          << QStringLiteral("Циклы (поля исходных данных):")
          << QStringLiteral("cycle,caption_ms,exposure_ms,answer_period_ms,caption_onset_us,"
                            "exposure_onset_us,answer_onset_us,caption_frames,exposure_frames");
    int n = 0;
    for (const PhaseMarks& m : cycles) {
        // The order of the values must match the header line above, which names the nine columns.
        lines << QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
                     .arg(++n)
                     .arg(optional(m.captionMs()), optional(m.exposureMs()),
                          optional(m.answerPeriodMs()))
                     .arg(m.captionOnsetUs)
                     .arg(m.exposureOnsetUs)
                     .arg(m.answerOnsetUs)
                     .arg(optional(m.captionFrames()), optional(m.exposureFrames()));
    }
    return lines.join(u'\n') + u'\n';
}

QString timingCheckFileName(const WallTime& when) {
    // Windows does not allow colons in file names, so the time gets hyphens:
    // "timing-check_2024-03-05_09-07-03.txt". Two reports stamped with the same second get the
    // same name.
    return QStringLiteral("timing-check_%1.txt")
        .arg(stamp(when).replace(u' ', u'_').replace(u':', u'-'));
}

} // namespace vzp
