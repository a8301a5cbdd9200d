// SPDX-License-Identifier: GPL-3.0-or-later
// The workbook written with libxlsxwriter (loaded when first needed) from the folder's CSV files.
#include "XlsxExport.h"

#include "Columns.h"
#include "CsvDialect.h"
#include "CsvReader.h"
#include "DataPackage.h"
#include "DurableFile.h"
#include "RawDataFile.h"
#include "SystemFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#ifdef VZP_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#ifdef VZP_XLSXWRITER_LIBRARY
#include <QLibrary>
#endif
#endif

namespace vzp {

#ifdef VZP_HAVE_XLSXWRITER

namespace {

// Turns a results folder's CSV tables into one Excel workbook, with the study rows on one sheet
// and the raw data on another, each going on in further sheets when full. The export reads the
// tables through once to find damage and each session's first place and newest row, then reads
// them again while it writes a draft in a temporary folder. A draft closed without error is then
// put in the target's place. Failures come back as Russian text. A build without
// VZP_HAVE_XLSXWRITER offers the same functions, but its export refuses at once.
constexpr qsizetype MaxCellText = 32767; // Excel's limit

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The parts of libxlsxwriter the export uses. Where it is loaded when first needed, the library
// and the cryptography library it brings stay out of the program's start and its memory.
struct XlsxWriter {
    // Each pointer takes its type from the library's own header, so a call that does not fit the
    // declared signature fails to compile. decltype does not evaluate the name, so these lines
    // alone do not make the program link to the library.
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::format_set_num_format) format_set_num_format = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::worksheet_write_datetime) worksheet_write_datetime = nullptr;
    decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
};

#ifdef VZP_XLSXWRITER_LIBRARY
template <typename F> bool resolve(QLibrary& library, const char* name, F& function) {
    // The first call loads the library if it is not loaded yet. A null pointer means that the
    // library or the name was not found.
    function = reinterpret_cast<F>(library.resolve(name));
    return function != nullptr;
}
#endif

Result<XlsxWriter> loadXlsxWriter() {
    XlsxWriter w;
#ifdef VZP_XLSXWRITER_LIBRARY
    // Static, so later exports use the library already loaded. Nothing here unloads it, which
    // keeps the pointers copied into the result valid.
    static QLibrary library(QStringLiteral(VZP_XLSXWRITER_LIBRARY));
    // The chain stops at the first name that fails, so errorString() below speaks of that one.
    const bool all = resolve(library, "workbook_new_opt", w.workbook_new_opt) &&
                     resolve(library, "workbook_add_format", w.workbook_add_format) &&
                     resolve(library, "workbook_add_worksheet", w.workbook_add_worksheet) &&
                     resolve(library, "workbook_close", w.workbook_close) &&
                     resolve(library, "format_set_bold", w.format_set_bold) &&
                     resolve(library, "format_set_num_format", w.format_set_num_format) &&
                     resolve(library, "worksheet_write_string", w.worksheet_write_string) &&
                     resolve(library, "worksheet_write_number", w.worksheet_write_number) &&
                     resolve(library, "worksheet_write_datetime", w.worksheet_write_datetime) &&
                     resolve(library, "worksheet_set_column", w.worksheet_set_column) &&
                     resolve(library, "worksheet_freeze_panes", w.worksheet_freeze_panes);
    if (!all)
        return Failure{QStringLiteral("не загружена библиотека libxlsxwriter (%1)")
                           .arg(library.errorString())};
#else
    // Filled by position: the order must stay that of the members of XlsxWriter.
    w = {&::workbook_new_opt,       &::workbook_add_format,    &::workbook_add_worksheet,
         &::workbook_close,         &::format_set_bold,        &::format_set_num_format,
         &::worksheet_write_string, &::worksheet_write_number, &::worksheet_write_datetime,
         &::worksheet_set_column,   &::worksheet_freeze_panes};
#endif
    return w;
}

// Written row by row in libxlsxwriter's constant-memory mode: each row goes to a temporary file
// as the next one starts, so the book takes the memory of one row whatever the folder holds.
class Workbook {
public:
    Workbook(const XlsxWriter& w, const QString& path, const QString& scratch)
        : m_w(w)
        , m_scratch(QFile::encodeName(scratch)) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // A bare pointer into the bytes m_scratch owns, so it is taken from the member and not
        // from a temporary. close() also reads m_scratch to name the folder in its message.
        options.tmpdir = m_scratch.data();
        options.use_zip64 = LXW_TRUE; // a large folder's raw data passes 4 GB unpacked
        m_book = m_w.workbook_new_opt(QFile::encodeName(path).constData(), &options);
        if (!m_book)
            return;
        m_bold = m_w.workbook_add_format(m_book);
        m_w.format_set_bold(m_bold);
        m_time = m_w.workbook_add_format(m_book);
        m_w.format_set_num_format(m_time, "yyyy-mm-dd hh:mm:ss.000");
    }
    ~Workbook() {
        // Reached with an open book when the export returns early. Closing is what frees the
        // library's memory, so it is done even then, and its result is dropped along with the
        // draft. After close() the pointer is null and nothing is left to do.
        if (m_book)
            m_w.workbook_close(m_book);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    bool opened() const { return m_book != nullptr; }

    // A sheet that goes on in "name (2)", "name (3)" … where one sheet's rows run out.
    class Sheet {
    public:
        // `rowsPerSheet` counts the header row. The lower bound of 2 leaves room for the header
        // and one row of data; with 0 or 1 no sheet could take a row. With 3, a sheet holds the
        // header and two rows, and the third row opens "name (2)".
        Sheet(Workbook& book, QString name, const QStringList& header,
              const QList<schema::Column>& columns, qsizetype rowsPerSheet)
            : m_book(book)
            , m_name(std::move(name))
            , m_header(header)
            , m_rowsPerSheet(std::clamp<qsizetype>(rowsPerSheet, 2, MaxSheetRows)) {
            // Types are found by title, not by position, so the header may be shorter than the
            // list of columns or in another order. The title "mark" takes the type of
            // key_recalled, and a title that matches no column has no type and its cells are
            // written as text.
            for (const QString& title : header) {
                const QString known = title == u"mark" ? QStringLiteral("key_recalled") : title;
                const auto it =
                    std::find_if(columns.begin(), columns.end(),
                                 [&known](const schema::Column& k) { return k.name == known; });
                m_types << (it == columns.end() ? std::nullopt
                                                : std::optional<schema::Column>(*it));
            }
        }

        int parts() const { return m_part; }

        // Returns an empty string on success and the error text otherwise. The sheet is begun by
        // the first row that needs it, so a full sheet is not followed by an empty one. Cells
        // beyond the header are dropped, and a row shorter than the header leaves the rest of its
        // cells empty.
        QString append(const QStringList& row) {
            if (!m_sheet || m_row >= m_rowsPerSheet) {
                if (QString problem = start(); !problem.isEmpty())
                    return problem;
            }
            for (qsizetype c = 0; c < row.size() && c < m_header.size(); ++c)
                m_book.writeCell(m_sheet, static_cast<lxw_row_t>(m_row), static_cast<lxw_col_t>(c),
                                 row.at(c), m_types.at(c));
            ++m_row;
            return {};
        }

        // A sheet with its header even where there are no rows.
        QString finish() { return m_sheet ? QString() : start(); }

    private:
        QString start() {
            // The part is counted before the sheet is named, so the first keeps the plain name and
            // the second gets "(2)".
            ++m_part;
            const QString name =
                m_part == 1 ? m_name : QStringLiteral("%1 (%2)").arg(m_name).arg(m_part);
            m_sheet = m_book.m_w.workbook_add_worksheet(m_book.m_book, name.toUtf8().constData());
            if (!m_sheet)
                return QStringLiteral("лист «%1» не создан").arg(name);
            for (qsizetype c = 0; c < m_header.size(); ++c) {
                const QString& title = m_header.at(c);
                const auto col = static_cast<lxw_col_t>(c);
                // 23 is the length of a moment written as yyyy-mm-dd hh:mm:ss.000. Other columns
                // follow their title: one of 12 letters gets a width of 14, one of 3 letters the
                // least width of 10.
                const bool time = m_types.at(c) && m_types.at(c)->type == schema::Type::DateTime;
                m_book.m_w.worksheet_set_column(
                    m_sheet, col, col, time ? 23 : std::max<double>(10, title.size() + 2), nullptr);
                // The header must go in before the sheet's first row of data: in constant-memory
                // mode a row already passed cannot be written to again.
                m_book.m_w.worksheet_write_string(m_sheet, 0, col, title.toUtf8().constData(),
                                                  m_book.m_bold);
            }
            m_book.m_w.worksheet_freeze_panes(m_sheet, 1, 0);
            m_row = 1;
            return {};
        }

        Workbook& m_book;
        QString m_name;
        QStringList m_header;
        qsizetype m_rowsPerSheet;
        QList<std::optional<schema::Column>> m_types;
        lxw_worksheet* m_sheet = nullptr;
        // The next row to write, counted from 0 with the header in row 0, so it is also the number
        // of rows the sheet already has.
        qsizetype m_row = 0;
        int m_part = 0;
    };

    // Writes the file; the error text when that fails, in Russian (the library's is English).
    QString close() {
        // Cleared first, because a value left by some earlier call would otherwise be reported as
        // the cause.
        errno = 0;
        const lxw_error error = m_w.workbook_close(m_book);
        const int cause = errno; // of the file call that failed, where there was one
        // The library frees the book even when closing fails, so the pointer is dropped before the
        // error is looked at; the destructor would otherwise close it a second time.
        m_book = nullptr;
        switch (error) {
        case LXW_NO_ERROR:
            return {};
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            return QStringLiteral("не хватает памяти");
        case LXW_ERROR_CREATING_XLSX_FILE:
        case LXW_ERROR_CREATING_TMPFILE:
        case LXW_ERROR_READING_TMPFILE:
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            // m_scratch is the temporary folder itself, and path() gives the folder that holds it:
            // for /data/tmp1 the message names /data, a folder the user can find and check.
            return QStringLiteral("её временная копия в папке «%1» не записана: %2")
                .arg(native(QFileInfo(QFile::decodeName(m_scratch)).path()),
                     cause != 0 ? durable::reason(cause) : QStringLiteral("ошибка записи"));
        default:
            return QStringLiteral("ошибка библиотеки libxlsxwriter %1").arg(int(error));
        }
    }

private:
    void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const QString& text,
                   const std::optional<schema::Column>& column) {
        // Writes one cell by its column's type. A value that does not read as its type is not
        // lost: it falls through to the end and is stored as text.
        if (text.isEmpty())
            return; // an empty cell stays empty: a missing value, not 0
        const schema::Type type = column ? column->type : schema::Type::String;
        if (type == schema::Type::Integer || type == schema::Type::Number) {
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (ok) {
                m_w.worksheet_write_number(ws, row, col, value, nullptr);
                return;
            }
        } else if (type == schema::Type::DateTime) {
            if (const auto t = csv::parseIsoTime(text)) {
                // Milliseconds go in as a fraction of the second: 30 s and 250 ms make 30.25. The
                // structure has no field for a UTC offset, so none reaches the cell.
                lxw_datetime value{t->year, t->month,  t->day,
                                   t->hour, t->minute, t->second + t->millisecond / 1000.0};
                m_w.worksheet_write_datetime(ws, row, col, &value, m_time);
                return;
            }
        }
        // A cell of a workbook is never run as a formula, so the text goes in as it was typed.
        const QString value = type == schema::Type::String ? csv::unguardText(text) : text;
        // The library refuses a longer string, which would leave the cell empty. The cut comes
        // before the encoding because the limit is in characters, not bytes: a Cyrillic letter
        // counts once here, though it takes two bytes in UTF-8.
        m_w.worksheet_write_string(ws, row, col, value.left(MaxCellText).toUtf8().constData(),
                                   nullptr);
    }

    // Only a reference: the XlsxWriter must outlive the book, whose destructor still calls through
    // it. exportXlsx keeps it in the outer scope for that.
    const XlsxWriter& m_w;
    QByteArray m_scratch;
    lxw_workbook* m_book = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_time = nullptr;
};

// The names the program gives its tables. What is left out of those is said; any other CSV
// file in the folder is not the program's.
bool programsOwnName(const QString& name) {
    // The stamp at the start has the form fileNameStamp gives, so 2026-12-22_10-15-30_a.csv
    // matches. A name without it passes only if studyTableNumber recognises it.
    static const QRegularExpression raw(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_.*\.csv$)"));
    return schema::studyTableNumber(name) > 0 || raw.match(name).hasMatch();
}

QString whyLeftOut(const QFileInfo& info) {
    // The link is asked about first, because isDir() and isFile() answer for what a link points
    // to. The last reason is reached by elimination, for a regular file that tableFilesIn did not
    // take.
    if (info.isSymLink())
        return QStringLiteral("символическая ссылка");
    if (info.isDir())
        return QStringLiteral("папка");
    if (!info.isFile())
        return QStringLiteral("не обычный файл (канал, устройство или сокет)");
    return QStringLiteral("заголовок не тот, что пишет программа");
}

// A session's rows in the study tables: the place it first had, and its newest row (a newer
// table has every column).
struct StudyRow {
    // Table numbers are places in the list `files` of exportXlsx, and an offset tells one row of a
    // table from another. Both passes must walk that list in the same order for these to keep
    // their meaning.
    int firstTable = 0;
    qint64 firstOffset = 0;
    int newestTable = 0;
    csv::Reader::Position newest;
};

class TableReader {
public:
    explicit TableReader(const QString& path)
        : m_file(path)
        , m_reader(m_file) {}
    Result<> open() {
        if (m_file.open(QIODevice::ReadOnly))
            return success();
        return Failure{QStringLiteral("не удалось открыть «%1»: %2")
                           .arg(native(m_file.fileName()), durable::reason(m_file.errorString()))};
    }
    csv::Reader::Position position() const { return m_reader.position(); }
    bool seek(csv::Reader::Position at) { return m_reader.seek(at); }
    // There are three outcomes: a failure, to which the file's name is added here, an empty
    // optional at the end of the table, or the next record. Callers must check for the failure
    // before they look at the value.
    Result<std::optional<csv::Record>> next() {
        Result<std::optional<csv::Record>> record = m_reader.next();
        if (!record)
            return Failure{
                QStringLiteral("«%1», %2").arg(native(m_file.fileName()), record.failure())};
        return record;
    }

private:
    // Declared before m_reader, which is constructed from it: members are initialised in the order
    // they are declared.
    QFile m_file;
    csv::Reader m_reader;
};

Result<> syncFileAt(const QString& path) {
    QFile file(path);
    // ReadWrite keeps the file's content, and ExistingOnly makes a missing draft an error instead
    // of creating an empty file under its name.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return Failure{durable::reason(file.errorString())};
    return durable::syncFile(file);
}

// Only a new name or a regular file is replaced: never a device, a pipe or a folder, never the
// target of a link.
QString targetProblem(const QString& outPath) {
    const QFileInfo target(outPath);
    // Asked before the other checks, which follow a link to its target. A link that leads nowhere
    // would otherwise look like a free name.
    if (target.isSymLink())
        return QStringLiteral("на месте файла стоит символическая ссылка");
    if (target.isDir())
        return QStringLiteral("это папка, а не файл");
    if (target.exists() && !target.isFile())
        return QStringLiteral("на месте файла стоит не обычный файл (устройство, канал или "
                              "сокет), и книга его не заменит");
    return {};
}

// A chunk at a time into a new file beside the target, which replaces it once complete.
Result<> copyOver(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return Failure{durable::reason(source.errorString())};
    // QSaveFile writes to a temporary file and takes the target's name only in commit(). Any
    // return before that discards the copy and leaves the old book as it was.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return Failure{durable::reason(target.errorString())};
    for (;;) {
        const QByteArray chunk = source.read(1024 * 1024);
        if (chunk.isEmpty())
            break;
        if (target.write(chunk) != chunk.size())
            return Failure{durable::reason(target.errorString())};
    }
    // An empty chunk ends the loop both at the end of the file and on a read error, so the two are
    // told apart here, before a partial copy could be committed.
    if (source.error() != QFileDevice::NoError)
        return Failure{durable::reason(source.errorString())};
    // Checked again because copying a large book takes time, and the name may have been taken
    // meanwhile.
    if (const QString problem = targetProblem(to); !problem.isEmpty())
        return Failure{problem};
    if (!target.commit())
        return Failure{durable::reason(target.errorString())};
    return success();
}

Result<> renameOver(const QString& from, const QString& to) {
    // Both names must lie on one file system, which holds because the draft's folder is made
    // inside the target's. The rename swaps the books in one step, so the name stands for the old
    // book or the new one, not for a part of either.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return Failure{durable::reason(errno)};
    return success();
}

} // namespace

bool xlsxExportAvailable() {
    return true;
}

QString leftOutText(const QString& outPath, const QStringList& leftOut) {
    return QStringLiteral("Книга Excel «%1» записана, но без файлов, которые не удалось "
                          "прочитать: %2.")
        .arg(native(outPath), leftOut.join(QStringLiteral("; ")));
}

// Succeeds with the number of sheets of each kind and the list of files left out. Files left out
// do not fail the export as long as one table can be read, but any error in a table that was
// accepted does. The folder of `outPath` must already exist, and `rowsPerSheet` is brought into
// range by Sheet.
Result<WorkbookWritten> exportXlsx(const QString& folder, const QString& outPath,
                                   qsizetype rowsPerSheet) {
    auto failed = [&outPath](const QString& cause) {
        return Failure{
            QStringLiteral("Книга Excel «%1» не записана: %2.").arg(native(outPath), cause)};
    };
    if (!QFileInfo(folder).isDir())
        return failed(QStringLiteral("нет папки результатов «%1»").arg(native(folder)));
    if (const QString problem = targetProblem(outPath); !problem.isEmpty())
        return failed(problem);
    const QString outFolder = QFileInfo(outPath).absolutePath();
    if (!QFileInfo(outFolder).isDir())
        return failed(QStringLiteral("нет папки «%1»").arg(native(outFolder)));

    const QList<schema::TableFile> files = schema::tableFilesIn(folder);
    WorkbookWritten written;
    {
        QSet<QString> taken;
        for (const schema::TableFile& file : files)
            taken.insert(file.fileName);
        // QDir::System brings in what a plain listing hides, such as broken links and pipes, so
        // that whyLeftOut can name them to the user.
        QDirIterator entries(folder, {QStringLiteral("*.csv")},
                             QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QStringList names;
        while (entries.hasNext()) {
            const QString name = QFileInfo(entries.next()).fileName();
            if (programsOwnName(name) && !taken.contains(name))
                names << name;
        }
        // A folder is listed in no fixed order; sorting gives the same message each time.
        names.sort();
        for (const QString& name : names)
            written.leftOut << QStringLiteral("«%1» — %2")
                                   .arg(name, whyLeftOut(QFileInfo(QDir(folder).filePath(name))));
    }
    if (files.isEmpty()) {
        QString cause = QStringLiteral("в папке «%1» нет таблицы results.csv и файлов исходных "
                                       "данных")
                            .arg(native(folder));
        if (!written.leftOut.isEmpty())
            cause += QStringLiteral(", которые можно прочитать: ") +
                     written.leftOut.join(QStringLiteral("; "));
        return failed(cause);
    }

    // Read through once before anything is written: a damaged table fails the export whole, and
    // each session's newest study row is found. Only where each row lies is kept.
    QHash<QString, StudyRow> studyRows;
    QStringList studyHeader;
    for (int t = 0; t < files.size(); ++t) {
        const schema::TableFile& file = files.at(t);
        TableReader table(QDir(folder).filePath(file.fileName));
        if (Result<> opened = table.open(); !opened)
            return failed(opened.failure());
        bool header = true;
        for (;;) {
            // Taken before the record is read, so it marks where the row begins, and seeking to it
            // later reads the same row again.
            const csv::Reader::Position at = table.position();
            Result<std::optional<csv::Record>> record = table.next();
            if (!record)
                return failed(record.failure());
            if (!record.value())
                break;
            if (header) {
                header = false;
                // Columns are only ever added at the end, so the longest header covers the shorter
                // ones: of tables with 20, 24 and 22 columns, the one with 24 gives the sheet its
                // header.
                if (file.studyTable && record.value()->fields.size() > studyHeader.size())
                    studyHeader = record.value()->fields;
                continue;
            }
            // Raw data rows are read here only to find damage before the book is begun.
            if (!file.studyTable)
                continue;
            const QString id = record.value()->fields.value(0);
            // A session met again keeps its first place and moves only its newest row, so "newest"
            // means last in the order of `files`. A session at offset 100 of table 0 and again at
            // offset 300 of table 1 ends with first place 0/100 and newest row 1/300.
            if (auto seen = studyRows.find(id); seen != studyRows.end()) {
                seen->newestTable = t;
                seen->newest = at;
            } else {
                studyRows.insert(id, StudyRow{t, at.offset, t, at});
            }
        }
    }

    // libxlsxwriter writes under a name of its own, its temporary files with it; the finished
    // book is then put in place whole. Beside the target it is renamed there. The Windows build
    // of the library opens files by narrow names, which cannot hold every folder's name, so
    // there it writes in the temporary folder and the book is copied over.
    const bool besideTarget = !sys::narrowFileNamesLossy();
    const QString scratchFolder = besideTarget ? outFolder : QDir::tempPath();
    // Removed with all it holds on every way out of the function. It is declared before the book,
    // so the book is closed, and its temporary files are let go, while the folder still exists.
    QTemporaryDir scratch(
        QDir(scratchFolder).filePath(QStringLiteral(".DELK.VZP-5-export-XXXXXX")));
    if (!scratch.isValid())
        return failed(QStringLiteral("не удалось создать временную папку в «%1»: %2")
                          .arg(native(scratchFolder), durable::reason(scratch.errorString())));
    const QString draft = scratch.filePath(QStringLiteral("book.xlsx"));
    const Result<XlsxWriter> writer = loadXlsxWriter();
    if (!writer)
        return failed(writer.failure());
    {
        const sys::PointDecimals pointDecimals; // outlives the book, which writes when it closes
        // With a decimal comma, a number would go into the sheet's XML as 0,5 instead of 0.5, so
        // the export stops rather than write such a book.
        if (!pointDecimals.active())
            return failed(QStringLiteral("не удалось настроить запись чисел"));
        Workbook book(writer.value(), draft, scratch.path());
        if (!book.opened())
            return failed(QStringLiteral("не удалось начать книгу"));

        Workbook::Sheet study(book, QStringLiteral("Сводная таблица"), studyHeader,
                              schema::studyTableColumns(), rowsPerSheet);
        // One place per table, filled when a row there is first needed. The reader then stays
        // open, so a table that holds many newest rows is opened once and not once per row.
        std::vector<std::unique_ptr<TableReader>> newer(static_cast<std::size_t>(files.size()));
        for (int t = 0; t < files.size(); ++t) {
            if (!files.at(t).studyTable)
                continue;
            TableReader table(QDir(folder).filePath(files.at(t).fileName));
            if (Result<> opened = table.open(); !opened)
                return failed(opened.failure());
            for (bool header = true;;) {
                const csv::Reader::Position at = table.position();
                Result<std::optional<csv::Record>> record = table.next();
                if (!record)
                    return failed(record.failure());
                if (!record.value())
                    break;
                // exchange returns the old value, which is true for the first record alone: the
                // header is skipped and the rows after it are not.
                if (std::exchange(header, false))
                    continue;
                // An id that the first pass did not meet gets a default entry here, with table 0
                // and offset 0. That is where a header stands, so no row matches it and the
                // session is passed over.
                const StudyRow& row = studyRows[record.value()->fields.value(0)];
                if (row.firstTable != t || row.firstOffset != at.offset)
                    continue; // the session's row is already in its place
                QStringList fields = record.value()->fields;
                // The newest row lies elsewhere and is fetched to stand in the first one's place.
                // For first place 0/100 and newest row 1/300, row 0/100 is written with the fields
                // from 1/300, and when the walk comes to 1/300 itself the check above skips it. A
                // separate reader is used so that `table` keeps its place in the walk.
                if (row.newestTable != t || row.newest.offset != at.offset) {
                    auto& source = newer[static_cast<std::size_t>(row.newestTable)];
                    if (!source) {
                        source = std::make_unique<TableReader>(
                            QDir(folder).filePath(files.at(row.newestTable).fileName));
                        if (Result<> opened = source->open(); !opened)
                            return failed(opened.failure());
                    }
                    Result<std::optional<csv::Record>> newest =
                        source->seek(row.newest) ? source->next()
                                                 : Result<std::optional<csv::Record>>(
                                                       Failure{QStringLiteral("ошибка чтения")});
                    if (!newest)
                        return failed(newest.failure());
                    // The first pass read a row at this very place, so finding the end of the
                    // table there means that it was changed in between.
                    if (!newest.value())
                        return failed(QStringLiteral("таблица «%1» изменилась во время выгрузки")
                                          .arg(files.at(row.newestTable).fileName));
                    fields = newest.value()->fields;
                }
                if (const QString problem = study.append(fields); !problem.isEmpty())
                    return failed(problem);
            }
        }
        if (const QString problem = study.finish(); !problem.isEmpty())
            return failed(problem);

        // An older raw data file differs only in the name of one column.
        Workbook::Sheet raw(book, QStringLiteral("Исходные данные"), csv::rawDataHeader(),
                            schema::rawDataColumns(), rowsPerSheet);
        // Each file's own header is skipped and its cells go in by position under today's header.
        for (const schema::TableFile& file : files) {
            if (file.studyTable)
                continue;
            TableReader table(QDir(folder).filePath(file.fileName));
            if (Result<> opened = table.open(); !opened)
                return failed(opened.failure());
            for (bool header = true;;) {
                Result<std::optional<csv::Record>> record = table.next();
                if (!record)
                    return failed(record.failure());
                if (!record.value())
                    break;
                if (std::exchange(header, false))
                    continue;
                if (const QString problem = raw.append(record.value()->fields); !problem.isEmpty())
                    return failed(problem);
            }
        }
        if (const QString problem = raw.finish(); !problem.isEmpty())
            return failed(problem);
        // Counted after finish(), which may add a sheet for the header alone, so each count is at
        // least 1.
        written.studySheets = study.parts();
        written.rawSheets = raw.parts();
        // Closed here and not left to the destructor, which drops the error: the draft is written
        // at this point, and a full disk may show only now.
        if (const QString problem = book.close(); !problem.isEmpty())
            return failed(problem);
    }
    if (!besideTarget) {
        if (Result<> copied = copyOver(draft, outPath); !copied)
            return failed(copied.failure());
    } else {
        // The draft's bytes must reach the disk before the rename. Otherwise a power cut could
        // leave the target's name on a book whose content was not stored, with the old one already
        // gone.
        if (Result<> synced = syncFileAt(draft); !synced)
            return failed(synced.failure());
        // Looked at again: whatever took the name meanwhile is not replaced unless it is a file.
        if (const QString problem = targetProblem(outPath); !problem.isEmpty())
            return failed(problem);
        if (Result<> renamed = renameOver(draft, outPath); !renamed)
            return failed(renamed.failure());
    }
    // Syncing the folder stores the new name itself; syncing the file covers only its content.
    if (Result<> synced = durable::syncFolder(outFolder); !synced)
        return failed(synced.failure());
    return written;
}

#else

bool xlsxExportAvailable() {
    return false;
}

QString leftOutText(const QString& outPath, const QStringList& leftOut) {
    Q_UNUSED(outPath);
    return leftOut.join(QStringLiteral("; "));
}

// Refuses without looking at the folder or touching the target, in the same wording as a failed
// export, so callers can show either message alike.
Result<WorkbookWritten> exportXlsx(const QString& folder, const QString& outPath, qsizetype) {
    Q_UNUSED(folder);
    return Failure{QStringLiteral("Книга Excel «%1» не записана: эта сборка программы собрана без "
                                  "libxlsxwriter.")
                       .arg(QDir::toNativeSeparators(outPath))};
}

#endif

} // namespace vzp
