// SPDX-License-Identifier: GPL-3.0-or-later
#include "XlsxExport.h"

#include "CsvDialect.h"
#include "DurableFile.h"
#include "RawDataFile.h"
#include "ResultsSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>

#ifdef VZP_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace vzp {

#ifdef VZP_HAVE_XLSXWRITER

namespace {

// Far larger than any results folder's tables; a bigger file is not read into memory.
constexpr qint64 MaxTableBytes = 256 * 1024 * 1024;
// Excel's own limits.
constexpr qsizetype MaxRows = 1048576;
constexpr qsizetype MaxCellText = 32767;

struct Sheet {
    QStringList header;
    QList<QStringList> rows;
};

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

Result<QList<csv::Record>> readTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("не удалось открыть «%1»: %2")
                           .arg(native(path), durable::reason(file.errorString()))};
    if (file.size() > MaxTableBytes)
        return Failure{QStringLiteral("«%1» слишком велик").arg(native(path))};
    Result<QList<csv::Record>> parsed = csv::parse(file.readAll());
    if (!parsed)
        return Failure{QStringLiteral("«%1», %2").arg(native(path), parsed.failure())};
    return parsed;
}

class Workbook {
public:
    explicit Workbook(const QString& path)
        : m_book(workbook_new(QFile::encodeName(path).constData())) {
        if (!m_book)
            return;
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        m_time = workbook_add_format(m_book);
        format_set_num_format(m_time, "yyyy-mm-dd hh:mm:ss.000");
    }
    ~Workbook() {
        if (m_book)
            workbook_close(m_book);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    bool opened() const { return m_book != nullptr; }

    QString addSheet(const char* name, const Sheet& sheet, const QList<schema::Column>& columns) {
        lxw_worksheet* ws = workbook_add_worksheet(m_book, name);
        if (!ws)
            return QStringLiteral("лист «%1» не создан").arg(QString::fromUtf8(name));
        if (sheet.rows.size() + 1 > MaxRows)
            return QStringLiteral("в листе «%1» больше строк, чем вмещает Excel")
                .arg(QString::fromUtf8(name));
        QList<std::optional<schema::Column>> types;
        for (qsizetype c = 0; c < sheet.header.size(); ++c) {
            const QString& title = sheet.header.at(c);
            const QString known = title == u"mark" ? QStringLiteral("key_recalled") : title;
            const auto it =
                std::find_if(columns.begin(), columns.end(),
                             [&known](const schema::Column& k) { return k.name == known; });
            types << (it == columns.end() ? std::nullopt : std::optional<schema::Column>(*it));
            const auto col = static_cast<lxw_col_t>(c);
            worksheet_write_string(ws, 0, col, title.toUtf8().constData(), m_bold);
            const bool time = types.last() && types.last()->type == schema::Type::DateTime;
            worksheet_set_column(ws, col, col, time ? 23 : std::max<double>(10, title.size() + 2),
                                 nullptr);
        }
        worksheet_freeze_panes(ws, 1, 0);
        for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
            const QStringList& row = sheet.rows.at(r);
            for (qsizetype c = 0; c < row.size() && c < sheet.header.size(); ++c)
                writeCell(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), row.at(c),
                          types.at(c));
        }
        return {};
    }

    // Writes the file; the error text when that fails.
    QString close() {
        const lxw_error error = workbook_close(m_book);
        m_book = nullptr;
        return error == LXW_NO_ERROR ? QString() : QString::fromUtf8(lxw_strerror(error));
    }

private:
    void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const QString& text,
                   const std::optional<schema::Column>& column) {
        if (text.isEmpty())
            return; // an empty cell stays empty: a missing value, not 0
        const schema::Type type = column ? column->type : schema::Type::String;
        if (type == schema::Type::Integer || type == schema::Type::Number) {
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (ok) {
                worksheet_write_number(ws, row, col, value, nullptr);
                return;
            }
        } else if (type == schema::Type::DateTime) {
            if (const auto t = csv::parseIsoTime(text)) {
                lxw_datetime value{t->year, t->month,  t->day,
                                   t->hour, t->minute, t->second + t->millisecond / 1000.0};
                worksheet_write_datetime(ws, row, col, &value, m_time);
                return;
            }
        }
        // A cell of a workbook is never run as a formula, so the text goes in as it was typed.
        const QString value = type == schema::Type::String ? csv::unguardText(text) : text;
        worksheet_write_string(ws, row, col, value.left(MaxCellText).toUtf8().constData(), nullptr);
    }

    lxw_workbook* m_book;
    lxw_format* m_bold = nullptr;
    lxw_format* m_time = nullptr;
};

} // namespace

bool xlsxExportAvailable() {
    return true;
}

Result<> exportXlsx(const QString& folder, const QString& outPath) {
    auto failed = [&outPath](const QString& cause) {
        return Failure{
            QStringLiteral("Книга Excel «%1» не записана: %2.").arg(native(outPath), cause)};
    };
    if (!QFileInfo(folder).isDir())
        return failed(QStringLiteral("нет папки результатов «%1»").arg(native(folder)));
    const QFileInfo target(outPath);
    if (target.isSymLink())
        return failed(QStringLiteral("на месте файла стоит символическая ссылка"));
    if (target.isDir())
        return failed(QStringLiteral("это папка, а не файл"));

    Sheet study;
    Sheet raw;
    raw.header = csv::rawDataHeader();
    const QList<schema::TableFile> files = schema::tableFilesIn(folder);
    QHash<QString, qsizetype> studyRowOf;
    for (const schema::TableFile& file : files) {
        const auto records = readTable(QDir(folder).filePath(file.fileName));
        if (!records.ok())
            return failed(records.failure());
        const QList<csv::Record>& all = records.value();
        if (file.studyTable) {
            // Tables come oldest first; a session in a newer table too has its row from there,
            // with every column, in the place it first had.
            if (!all.isEmpty() && all.first().fields.size() > study.header.size())
                study.header = all.first().fields;
            for (qsizetype i = 1; i < all.size(); ++i) {
                const QStringList& row = all.at(i).fields;
                const QString id = row.value(0);
                if (const auto seen = studyRowOf.constFind(id); seen != studyRowOf.cend()) {
                    study.rows[*seen] = row;
                } else {
                    studyRowOf.insert(id, study.rows.size());
                    study.rows << row;
                }
            }
        } else {
            // An older raw data file differs only in the name of one column.
            for (qsizetype i = 1; i < all.size(); ++i)
                raw.rows << all.at(i).fields;
        }
    }
    if (files.isEmpty())
        return failed(
            QStringLiteral("в папке «%1» нет таблицы results.csv и файлов исходных данных")
                .arg(native(folder)));

    // libxlsxwriter writes to a name of its own; the finished book is then put in place whole.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return failed(QStringLiteral("не удалось создать временную папку"));
    const QString draft = scratch.filePath(QStringLiteral("book.xlsx"));
    {
        Workbook book(draft);
        if (!book.opened())
            return failed(QStringLiteral("не удалось начать книгу"));
        if (QString problem = book.addSheet("Сводная таблица", study, schema::studyTableColumns());
            !problem.isEmpty())
            return failed(problem);
        if (QString problem = book.addSheet("Исходные данные", raw, schema::rawDataColumns());
            !problem.isEmpty())
            return failed(problem);
        if (const QString problem = book.close(); !problem.isEmpty())
            return failed(problem);
    }
    QFile written(draft);
    if (!written.open(QIODevice::ReadOnly))
        return failed(durable::reason(written.errorString()));
    if (Result<> replaced = durable::replaceContents(outPath, written.readAll()); !replaced)
        return failed(replaced.failure());
    return success();
}

#else

bool xlsxExportAvailable() {
    return false;
}

Result<> exportXlsx(const QString& folder, const QString& outPath) {
    Q_UNUSED(folder);
    return Failure{QStringLiteral("Книга Excel «%1» не записана: эта сборка программы собрана без "
                                  "libxlsxwriter.")
                       .arg(QDir::toNativeSeparators(outPath))};
}

#endif

} // namespace vzp
