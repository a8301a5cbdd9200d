// SPDX-License-Identifier: GPL-3.0-or-later
// The two tables of columns, one entry per column, that the writers, the package and the
// codebook all read.
#include "Columns.h"

#include "Session.h"

#include <initializer_list>

namespace vzp::schema {

namespace {

// One entry per column, or per group of columns repeated for every task: "%1" in a name stands
// for the task's number. Written with the members' names, so that an entry says what each value
// is and leaves out what it does not have.
struct Entry {
    const char* name = "";
    Type type = Type::String;
    const char* unit = "";
    const char* description = "";
    std::optional<double> minimum = std::nullopt;
    std::optional<double> maximum = std::nullopt;
    std::initializer_list<const char*> values = {};
    const char* emptyMeans = "";
    bool perTask = false;
    bool uuid = false;
};

constexpr double MaxPerTask = PositionCount;

const Entry SessionId{
    .name = "session_id",
    .type = Type::String,
    .description = "Identifies the session; the same in its raw data and its study-table row.",
    .uuid = true,
};
const Entry Code{
    .name = "code",
    .type = Type::String,
    .description =
        "The subject's code as typed. Text a spreadsheet would take for a formula (starting with = "
        "+ - @, a tab or a carriage return, blanks in front or not) and text starting with an "
        "apostrophe get one leading apostrophe more; take one away to read it back. The Excel "
        "workbook of the export shows the code as typed, without that apostrophe; --reprint and "
        "the start's recovery read both forms.",
    .emptyMeans = "no code was typed",
};
const Entry Name{
    .name = "name",
    .type = Type::String,
    .description = "The subject's surname and initials as typed, guarded as the code is.",
    .emptyMeans =
        "no name was typed, or the setting StoreNames=protocol keeps names in the protocol only",
};
const Entry SessionStart{
    .name = "session_start",
    .type = Type::DateTime,
    .description = "When the subject was registered: ISO 8601 local time with milliseconds and the "
                   "UTC offset, e.g. 2026-12-22T10:15:30.250+03:00.",
};
const Entry InstructionS{
    .name = "instruction_s",
    .type = Type::Number,
    .unit = "s",
    .description = "Time from registration to the start of the first task (reading the instruction "
                   "and practising), three decimals.",
    .minimum = 0.0,
};
Entry withEmpty(Entry entry, const char* emptyMeans) {
    entry.emptyMeans = emptyMeans;
    return entry;
}
const Entry TotalS{
    .name = "total_s",
    .type = Type::Number,
    .unit = "s",
    .description = "Time from registration to the end of the fifth task, three decimals.",
    .minimum = 0.0,
    .emptyMeans = "the session did not reach its end (see status)",
};

const Entry RawData[] = {
    SessionId,
    Code,
    Name,
    SessionStart,
    {
        .name = "session_end",
        .type = Type::DateTime,
        .description = "When the fifth answer period ended, in the same form as session_start.",
        .emptyMeans = "the session did not reach its end (see status)",
    },
    {
        .name = "task",
        .type = Type::Integer,
        .description = "The task, 1 to 5.",
        .minimum = 1.0,
        .maximum = double(TaskCount),
    },
    {
        .name = "position",
        .type = Type::Integer,
        .description = "The stimulus position within the task, 1 to 9; also the number of the "
                       "answer field on this row.",
        .minimum = 1.0,
        .maximum = MaxPerTask,
    },
    {
        .name = "key",
        .type = Type::Integer,
        .description = "The two-digit number shown at this position of this task.",
        .minimum = 10.0,
        .maximum = 99.0,
    },
    {
        .name = "answer",
        .type = Type::Integer,
        .description =
            "The number the subject typed into answer field `position` of this task. It is not "
            "compared with the key of the same row: any field may hold any number shown.",
        .minimum = 0.0,
        .maximum = 99.0,
        .emptyMeans = "the field was left empty (files written before empty cells wrote 0)",
    },
    {
        .name = "key_recalled",
        .type = Type::String,
        .description = "Whether the key of this row (the number shown at this position) was typed "
                       "into any answer field of the task: + recalled, - not recalled. It says "
                       "nothing about the answer on the same row.",
        .values = {"+", "-"},
        .emptyMeans = "the task has no answer at all",
    },
    {
        .name = "answer_time_s",
        .type = Type::Number,
        .unit = "s",
        .description = "The task's answer time: from the start of the answer period until Enter or "
                       "the 5 s limit, three decimals; the same on all nine rows of the task.",
        .minimum = 0.0,
    },
    {
        .name = "caption_ms",
        .type = Type::Integer,
        .unit = "ms",
        .description = "Measured duration of the task's caption \"Задание N\" (nominal 1000 ms): "
                       "from its onset on the display to the numbers' onset (see onset_source).",
        .minimum = 0.0,
        .emptyMeans = "not measured",
    },
    {
        .name = "exposure_ms",
        .type = Type::Integer,
        .unit = "ms",
        .description = "Measured duration of the nine numbers on screen (nominal 2000 ms): from "
                       "their onset to the answer row's.",
        .minimum = 0.0,
        .emptyMeans = "not measured",
    },
    {
        .name = "answer_period_ms",
        .type = Type::Integer,
        .unit = "ms",
        .description =
            "Measured duration of the answer period (at most 5000 ms and the timer's lateness).",
        .minimum = 0.0,
        .emptyMeans = "not measured",
    },
    InstructionS,
    TotalS,
    {
        .name = "status",
        .type = Type::String,
        .description =
            "Where the session stood when the file was written: incomplete while it runs (the file "
            "is rewritten after every answer period with the tasks finished so far), completed "
            "after the fifth task, interrupted when it was cut short (the window closed, a new "
            "session started, or the program ended and the next start found it). Files written "
            "before this column were all completed.",
        .values = {"incomplete", "completed", "interrupted"},
    },
    // When each screen of the task reached the display. Added after status: files written
    // before them end there.
    {
        .name = "caption_onset_us",
        .type = Type::Integer,
        .unit = "µs",
        .description =
            "When the task's caption reached the display: the display server's timestamp of the "
            "refresh it was shown at, or the clock read as the copy to the window was done (see "
            "onset_source); the machine's monotonic clock (CLOCK_MONOTONIC), comparable only "
            "within one session. caption_ms is the exposure's onset minus this one.",
        .minimum = 0.0,
        .emptyMeans = "not reported (files written before this column, or a screen never shown)",
    },
    {
        .name = "exposure_onset_us",
        .type = Type::Integer,
        .unit = "µs",
        .description =
            "When the nine numbers reached the display, on the same clock as caption_onset_us.",
        .minimum = 0.0,
        .emptyMeans = "not reported",
    },
    {
        .name = "answer_onset_us",
        .type = Type::Integer,
        .unit = "µs",
        .description = "When the answer row reached the display, on the same clock; the answer "
                       "time counts from here.",
        .minimum = 0.0,
        .emptyMeans = "not reported",
    },
    {
        .name = "onset_source",
        .type = Type::String,
        .description =
            "Who told the onsets: display_server, the X server's Present extension reporting the "
            "refresh each screen was shown at (the screens are then scheduled for their refresh), "
            "or on Windows the swap chain's frame statistics; copy_clock, the program's clock read "
            "once the X server had carried out the copy to the window (where the server has no "
            "Present, or its frames did not come steadily enough to count on; on Windows: the "
            "compositor's refresh the copy was made at).",
        .values = {"display_server", "copy_clock"},
        .emptyMeans = "not reported",
    },
    {
        .name = "caption_frames",
        .type = Type::Integer,
        .unit = "frames",
        .description =
            "How many refreshes of the display the caption lasted (from its refresh to the "
            "numbers'); 1000 ms times the refresh rate, rounded, when none was missed.",
        .minimum = 0.0,
        .emptyMeans = "the display does not count frames (copy_clock), or not reported",
    },
    {
        .name = "exposure_frames",
        .type = Type::Integer,
        .unit = "frames",
        .description = "How many refreshes the nine numbers lasted; 2000 ms times the refresh "
                       "rate, rounded, when none was missed.",
        .minimum = 0.0,
        .emptyMeans = "the display does not count frames, or not reported",
    },
    {
        .name = "refresh_hz",
        .type = Type::Number,
        .unit = "Hz",
        .description = "The rate of the clock the screens went up on, as the program measured it "
                       "from the X server's frame reports (never the output mode's nominal rate, "
                       "which may differ), three decimals.",
        .minimum = 0.0,
        .emptyMeans = "not known (copy_clock)",
    },
    // The screen the test was shown on; the same on every row. Added after refresh_hz: files
    // written before them end there.
    {
        .name = "design_scale",
        .type = Type::Number,
        .description =
            "Device pixels per pixel of the design (1028 × 753 pixels of a 96-dpi monitor) the "
            "test was drawn at: 1 where the design was drawn as made, whatever the desktop's "
            "scaling; below 1 where the screen had too little room and the whole design was shrunk "
            "to fit, numbers and fields with it. Four decimals.",
        .minimum = 0.0,
        .maximum = 1.0,
        .emptyMeans = "not reported (files written before this column)",
    },
    {
        .name = "screen_width_px",
        .type = Type::Integer,
        .unit = "px",
        .description = "The width of the screen the window was on, in device pixels.",
        .minimum = 1.0,
        .emptyMeans = "not reported",
    },
    {
        .name = "screen_height_px",
        .type = Type::Integer,
        .unit = "px",
        .description = "The height of that screen, in device pixels.",
        .minimum = 1.0,
        .emptyMeans = "not reported",
    },
    {
        .name = "device_pixel_ratio",
        .type = Type::Number,
        .description =
            "The desktop's scaling of that screen, device pixels per logical pixel: 1 at a scaling "
            "of 100 per cent, 1.25 at 125, 1.5 at 150, 2 at 200. Four decimals.",
        .minimum = 0.0,
        .emptyMeans = "not reported",
    },
    {
        .name = "screen_width_mm",
        .type = Type::Number,
        .unit = "mm",
        .description =
            "The screen's physical width as the display reports it (from its EDID), one decimal.",
        .minimum = 0.0,
        .emptyMeans = "not known to the system, or not reported",
    },
    {
        .name = "screen_height_mm",
        .type = Type::Number,
        .unit = "mm",
        .description = "The screen's physical height as the display reports it, one decimal.",
        .minimum = 0.0,
        .emptyMeans = "not known to the system, or not reported",
    },
    {
        .name = "screen_refresh_hz",
        .type = Type::Number,
        .unit = "Hz",
        .description = "The refresh rate the system reports for the screen (RandR on X11, the "
                       "desktop window manager on Windows), three decimals; refresh_hz is the rate "
                       "the frames were counted at.",
        .minimum = 0.0,
        .emptyMeans = "not known to the system, or not reported",
    },
    {
        .name = "presenter",
        .type = Type::String,
        .description = "How the screens were put up: x11_present, handed to the X server's Present "
                       "extension for a refresh; dxgi_flip, flipped through a DXGI swap chain at "
                       "a refresh of the compositor (Windows); window_copy, the window's own "
                       "repaint copied to the display as soon as it was drawn (on Windows at the "
                       "compositor's refresh). onset_source says who timed them.",
        .emptyMeans = "not reported",
    },
    {
        .name = "off_nominal",
        .type = Type::String,
        .description =
            "Which of the task's timed phases lasted more than one refresh off its nominal time "
            "(caption_ms against 1000, exposure_ms against 2000; a refresh is 1000 / refresh_hz "
            "ms, or 1000 / 60 ms where refresh_hz is empty): none, caption, exposure or both. "
            "Such a task did not show the subject what the test prescribes.",
        .values = {"none", "caption", "exposure", "both"},
        .emptyMeans = "caption_ms or exposure_ms not measured",
    },
};

const Entry StudyTable[] = {
    SessionId,
    Code,
    Name,
    SessionStart,
    withEmpty(InstructionS, "the session ended on the practice screen, or was killed before its "
                            "first answer period and finished off at a later start, which has only "
                            "its protocol (status interrupted, tasks_done 0)"),
    TotalS,
    {
        .name = "num_%1",
        .type = Type::Integer,
        .description = "Task %1: answers given (fields not left empty).",
        .minimum = 0.0,
        .maximum = MaxPerTask,
        .emptyMeans = "the session was interrupted before task %1 ended",
        .perTask = true,
    },
    {
        .name = "nplus_%1",
        .type = Type::Integer,
        .description = "Task %1: numbers shown that were recalled (N+).",
        .minimum = 0.0,
        .maximum = MaxPerTask,
        .emptyMeans = "the session was interrupted before task %1 ended",
        .perTask = true,
    },
    {
        .name = "nminus_%1",
        .type = Type::Integer,
        .description = "Task %1: answers that are not a number shown, or repeat one (N-).",
        .minimum = 0.0,
        .maximum = MaxPerTask,
        .emptyMeans = "the session was interrupted before task %1 ended",
        .perTask = true,
    },
    {
        .name = "time_%1_s",
        .type = Type::Number,
        .unit = "s",
        .description = "Task %1: the answer time, three decimals.",
        .minimum = 0.0,
        .emptyMeans = "the session was interrupted before task %1 ended",
        .perTask = true,
    },
    {
        .name = "nplus_mean",
        .type = Type::Number,
        .description = "Mean of N+ over the five tasks, four decimals.",
        .minimum = 0.0,
        .emptyMeans = "the session was interrupted: the series has fewer than five tasks",
    },
    {
        .name = "nplus_sd",
        .type = Type::Number,
        .description =
            "Standard deviation of N+ over the five tasks, the sample form (divisor n - 1 = 4).",
        .minimum = 0.0,
        .emptyMeans = "not defined, or the session was interrupted",
    },
    {
        .name = "nplus_v",
        .type = Type::Number,
        .unit = "%",
        .description = "Coefficient of variation of N+ (SD / mean, per cent); 0 where the mean is "
                       "0 (no number recalled), as the protocol prints it.",
        .minimum = 0.0,
        .emptyMeans = "not defined, or the session was interrupted",
    },
    {
        .name = "time_mean_s",
        .type = Type::Number,
        .unit = "s",
        .description = "Mean answer time over the five tasks, four decimals.",
        .minimum = 0.0,
        .emptyMeans = "the session was interrupted: the series has fewer than five tasks",
    },
    {
        .name = "time_sd_s",
        .type = Type::Number,
        .unit = "s",
        .description =
            "Standard deviation of the answer times, the sample form (divisor n - 1 = 4).",
        .minimum = 0.0,
        .emptyMeans = "not defined, or the session was interrupted",
    },
    {
        .name = "time_v",
        .type = Type::Number,
        .unit = "%",
        .description =
            "Coefficient of variation of the answer times (per cent); 0 where the mean is 0.",
        .minimum = 0.0,
        .emptyMeans = "not defined, or the session was interrupted",
    },
    {
        .name = "protocol_file",
        .type = Type::String,
        .description = "The name of the session's protocol file in the same folder; the raw data "
                       "file has the same name with .csv.",
        .emptyMeans = "the protocol could not be saved",
    },
    {
        .name = "status",
        .type = Type::String,
        .description = "completed: all five tasks; interrupted: the session was cut short (the "
                       "window closed, a new session started, or the program ended and the next "
                       "start found it), and only its finished tasks have scores.",
        .values = {"completed", "interrupted"},
    },
    {
        .name = "tasks_done",
        .type = Type::Integer,
        .description = "How many tasks the session finished, 0 to 5.",
        .minimum = 0.0,
        .maximum = double(TaskCount),
    },
    {
        .name = "program_version",
        .type = Type::String,
        .description = "The version of DELK.VZP-5 that wrote the row (for a session finished off "
                       "at a later start: the version of that start), e.g. 1.01.",
    },
    {
        .name = "operator",
        .type = Type::String,
        .description =
            "The user name the operator signed in with, guarded as the code is. A session finished "
            "off at a later start has it empty: the raw data does not record it.",
        .emptyMeans = "no operator is configured (sign-in with empty fields), or the session was "
                      "finished off at a later start",
    },
    {
        .name = "computer",
        .type = Type::String,
        .description =
            "The name of the computer that wrote the row (its host name), guarded as the code is.",
        .emptyMeans = "the system did not give a name",
    },
    // What an exclusion rule on the display's timing needs, without opening the raw data.
    {
        .name = "presenter",
        .type = Type::String,
        .description = "Who told the onsets of the session's screens, as onset_source of its raw "
                       "data: display_server, copy_clock, or mixed when the tasks differ.",
        .values = {"display_server", "copy_clock", "mixed"},
        .emptyMeans = "not reported, or no task was done",
    },
    {
        .name = "refresh_hz",
        .type = Type::Number,
        .unit = "Hz",
        .description = "The display's refresh rate as the program took it for the first task that "
                       "has one, three decimals.",
        .minimum = 0.0,
        .emptyMeans = "not known (copy_clock), or no task was done",
    },
    {
        .name = "caption_ms_min",
        .type = Type::Integer,
        .unit = "ms",
        .description = "The shortest caption_ms of the tasks done (nominal 1000 ms).",
        .minimum = 0.0,
        .emptyMeans = "not measured, or no task was done",
    },
    {
        .name = "caption_ms_max",
        .type = Type::Integer,
        .unit = "ms",
        .description = "The longest caption_ms of the tasks done.",
        .minimum = 0.0,
        .emptyMeans = "not measured, or no task was done",
    },
    {
        .name = "exposure_ms_min",
        .type = Type::Integer,
        .unit = "ms",
        .description = "The shortest exposure_ms of the tasks done (nominal 2000 ms).",
        .minimum = 0.0,
        .emptyMeans = "not measured, or no task was done",
    },
    {
        .name = "exposure_ms_max",
        .type = Type::Integer,
        .unit = "ms",
        .description = "The longest exposure_ms of the tasks done.",
        .minimum = 0.0,
        .emptyMeans = "not measured, or no task was done",
    },
    {
        .name = "session_of_code",
        .type = Type::Integer,
        .description = "Which session of this code the row is in this table: 1 for the first, 2 "
                       "for a retest, and so on (codes compared as written).",
        .minimum = 1.0,
    },
    {
        .name = "off_nominal_phases",
        .type = Type::Integer,
        .description = "How many captions and exposures of the session's finished tasks lasted "
                       "more than one refresh off their nominal time (see off_nominal in the raw "
                       "data); 0 when every phase was timed as prescribed.",
        .minimum = 0.0,
        .maximum = double(2 * TaskCount),
        .emptyMeans = "no caption or exposure was measured, or no task was done",
    },
};

Column columnOf(const Entry& e, int task) {
    auto expand = [task](const char* text) {
        const QString s = QString::fromUtf8(text);
        return task > 0 ? s.arg(task) : s;
    };
    Column c;
    c.name = expand(e.name);
    c.type = e.type;
    c.unit = QString::fromUtf8(e.unit);
    c.description = expand(e.description);
    c.minimum = e.minimum;
    c.maximum = e.maximum;
    for (const char* v : e.values)
        c.values << QString::fromUtf8(v);
    c.emptyMeans = expand(e.emptyMeans);
    c.uuid = e.uuid;
    return c;
}

template <std::size_t N> QList<Column> expand(const Entry (&entries)[N]) {
    QList<Column> columns;
    for (std::size_t i = 0; i < N;) {
        if (!entries[i].perTask) {
            columns << columnOf(entries[i++], 0);
            continue;
        }
        std::size_t end = i;
        while (end < N && entries[end].perTask)
            ++end;
        for (int t = 1; t <= TaskCount; ++t) {
            for (std::size_t k = i; k < end; ++k)
                columns << columnOf(entries[k], t);
        }
        i = end;
    }
    return columns;
}

} // namespace

QStringList namesOf(const QList<Column>& columns) {
    QStringList names;
    for (const Column& c : columns)
        names << c.name;
    return names;
}

bool isStudyTableHeader(const QStringList& header) {
    return !header.isEmpty() && header == namesOf(studyTableColumns()).mid(0, header.size());
}

QList<Column> rawDataColumns() {
    return expand(RawData);
}

QList<Column> studyTableColumns() {
    return expand(StudyTable);
}

QStringList rawDataHeaderBeforeOnsets() {
    QStringList header = namesOf(rawDataColumns());
    header.resize(header.indexOf(QStringLiteral("caption_onset_us")));
    return header;
}

QStringList rawDataHeaderBeforeOffNominal() {
    QStringList header = namesOf(rawDataColumns());
    header.resize(header.indexOf(QStringLiteral("off_nominal")));
    return header;
}

QStringList rawDataHeaderBeforeDisplay() {
    QStringList header = namesOf(rawDataColumns());
    header.resize(header.indexOf(QStringLiteral("design_scale")));
    return header;
}

QStringList olderRawDataHeader() {
    QStringList header = rawDataHeaderBeforeOnsets();
    header.removeAll(QStringLiteral("status"));
    header.replace(header.indexOf(QStringLiteral("key_recalled")), QStringLiteral("mark"));
    return header;
}

QString typeName(Type type) {
    switch (type) {
    case Type::String:
        return QStringLiteral("string");
    case Type::Integer:
        return QStringLiteral("integer");
    case Type::Number:
        return QStringLiteral("number");
    case Type::DateTime:
        return QStringLiteral("datetime");
    }
    return QStringLiteral("string");
}

} // namespace vzp::schema
