// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's lines, block by block, in the regional settings' dates, times and decimals.
#include "Protocol.h"

#include "ProtocolFormat.h"
#include "StimulusSets.h"

#include <cstddef>

namespace vzp {

namespace {

std::string twoDigits(int value) {
    std::string text = formatInt(value, 2);
    if (text.front() == ' ') {
        text.front() = '0';
    }
    return text;
}

std::string yearText(int year, bool fourDigits) {
    if (!fourDigits) {
        return twoDigits(((year % 100) + 100) % 100);
    }
    std::string text = formatInt(year, 4);
    for (char& c : text) {
        if (c == ' ') {
            c = '0';
        }
    }
    return text;
}

std::size_t runLength(std::string_view pattern, std::size_t from) {
    std::size_t end = from;
    while (end < pattern.size() && pattern[end] == pattern[from]) {
        ++end;
    }
    return end - from;
}

std::string dateText(const WallTime& when, const RegionalSettings& regional) {
    const std::string_view pattern = regional.shortDatePattern;
    std::string text;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // '' is a literal quote, inside quoted text or out of it.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                text.push_back('\'');
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text.push_back(pattern[i++]);
            }
            continue;
        }
        const std::size_t run = runLength(pattern, i);
        if (c == 'M' && run >= 3) {
            const std::size_t used = run >= 4 ? 4 : 3;
            const auto& names = used == 4 ? regional.longMonthNames : regional.shortMonthNames;
            const std::string& name =
                when.month >= 1 && when.month <= 12 ? names[std::size_t(when.month - 1)] : "";
            text += name.empty() ? twoDigits(when.month) : name;
            i += used;
        } else if (c == 'd' || c == 'M') {
            const int value = c == 'd' ? when.day : when.month;
            const std::size_t used = run >= 2 ? 2 : 1;
            text += used == 2 ? twoDigits(value) : formatInt(value, 0);
            i += used;
        } else if (c == 'y' && run >= 2) {
            const std::size_t used = run >= 4 ? 4 : 2;
            text += yearText(when.year, used == 4);
            i += used;
        } else {
            text.push_back(c);
            ++i;
        }
    }
    return text;
}

} // namespace

std::string timeText(const WallTime& when, const RegionalSettings& regional) {
    int hour = when.hour;
    if (regional.twelveHour) {
        hour %= 12;
        if (hour == 0) {
            hour = 12;
        }
    }
    std::string text = regional.hourLeadingZero ? twoDigits(hour) : formatInt(hour, 0);
    text += regional.timeSeparator;
    text += twoDigits(when.minute);
    text += regional.timeSeparator;
    text += twoDigits(when.second);
    if (regional.twelveHour) {
        const std::string& designator =
            when.hour < 12 ? regional.amDesignator : regional.pmDesignator;
        if (!designator.empty()) {
            text =
                regional.designatorBeforeTime ? designator + ' ' + text : text + ' ' + designator;
        }
    }
    return text;
}

std::string dateTimeText(const WallTime& when, const RegionalSettings& regional) {
    std::string text = dateText(when, regional);
    if (when.hour != 0 || when.minute != 0 || when.second != 0) {
        text += ' ';
        text += timeText(when, regional);
    }
    return text;
}

ProtocolLines protocolBlockA(std::string_view code, std::string_view name, const WallTime& now,
                             const RegionalSettings& regional) {
    return {
        "Результаты выполнения теста VZP5 - Продуктивность оперативной памяти на числа",
        "Код: " + std::string(code) + "  Имя: " + std::string(name) +
            "  Дата ПФО: " + dateTimeText(now, regional),
        std::string(code),
    };
}

ProtocolLines protocolBlockB(double instructionSeconds, const RegionalSettings& regional) {
    return {"Время изучения инструкции " +
            formatFixed(instructionSeconds, 3, 0, regional.decimalSymbol) + " сек"};
}

ProtocolLines protocolBlockCHead(const WallTime& end, double totalSeconds,
                                 const RegionalSettings& regional) {
    return {
        "Время окончания теста : " + timeText(end, regional),
        "Общее время выполнения : " + formatFixed(totalSeconds, 3, 0, regional.decimalSymbol) +
            " сек",
    };
}

ProtocolLines protocolBlockCRest(const SessionScore& score, const AnswerMatrix& answers,
                                 const AnswerTimeList& answerTimes,
                                 const RegionalSettings& regional) {
    const std::string_view sep = regional.decimalSymbol;
    const auto seriesLine = [sep](std::string_view label, const SeriesStats& stats) {
        return std::string(label) + " : Mean = " + formatFixed(stats.Mean, 2, 1, sep) +
               ",  SD = " + formatFixed(stats.SD, 2, 1, sep) +
               ",  V = " + formatFixed(stats.V, 1, 0, sep) + "%";
    };

    ProtocolLines lines;
    lines.reserve(27);
    lines.push_back("Время экспозиции " + formatFixed(ExposureTime, 1, 0, sep) +
                    " сек. Время для ответов " + formatFixed(AnswerTime, 1, 0, sep) + " сек.");
    lines.push_back(seriesLine("N[+]", score.NPlusSeries));
    lines.push_back(seriesLine("Time", score.TimeSeries));
    lines.push_back(formatFixed(score.NPlusSeries.Mean, 3, 2, sep));
    lines.push_back(formatFixed(score.NPlusSeries.SD, 3, 2, sep));
    lines.emplace_back();
    lines.emplace_back("Статистика ответов по 5 наборам (N) из 9 чисел");
    lines.emplace_back(
        "(Num - общее число ответов, N[+/-] - число +/- ответов, Time - время ответов (сек)");
    lines.push_back(formatText(" N", 2) + formatText("Num", 5) + formatText("N[+]", 5) +
                    formatText("N[-]", 5) + formatText("Time", 5));
    for (int t = 1; t <= TaskCount; ++t) {
        const TaskScore& task = score.task(t);
        lines.push_back(formatInt(t, 2) + formatInt(task.Num, 4) + formatInt(task.NPlus, 5) +
                        formatInt(task.NMinus, 5) + formatFixed(answerTimes[t], 5, 0, sep));
    }
    lines.emplace_back();
    lines.emplace_back("Развернутая таблица ответов");

    std::string header;
    for (int t = 1; t <= TaskCount; ++t) {
        header += "      Набор " + formatInt(t, 2);
    }
    lines.push_back(std::move(header));

    // The first group also heads the row numbers, so it is written out whole.
    std::string columns = " N   Num  Key [ ]";
    for (int t = 2; t <= TaskCount; ++t) {
        columns += formatText("Num", 5) + formatText("Key", 5) + formatText("[ ]", 4);
    }
    lines.push_back(std::move(columns));

    for (int i = 1; i <= PositionCount; ++i) {
        std::string row = formatInt(i, 2);
        for (int t = 1; t <= TaskCount; ++t) {
            const char mark = score.task(t).Marks[static_cast<std::size_t>(i - 1)];
            row += formatInt(answers(t, i), 6) + formatInt(stimulus(t, i), 5) +
                   formatText(std::string_view(&mark, 1), 3);
        }
        lines.push_back(std::move(row));
    }
    return lines;
}

ProtocolLines protocolOf(const ProtocolSource& source, const RegionalSettings& regional) {
    ProtocolLines lines = protocolBlockA(source.code, source.name, source.start, regional);
    const auto append = [&lines](const ProtocolLines& block) {
        lines.insert(lines.end(), block.begin(), block.end());
    };
    if (!source.instructionMs)
        return lines;
    append(protocolBlockB(durationSeconds(0, *source.instructionMs), regional));
    if (!source.completion)
        return lines;
    const ProtocolSource::Completion& done = *source.completion;
    append(protocolBlockCHead(done.end, durationSeconds(0, done.totalMs), regional));
    append(protocolBlockCRest(scoreSession(done.answers, done.answerTimes), done.answers,
                              done.answerTimes, regional));
    return lines;
}

} // namespace vzp
