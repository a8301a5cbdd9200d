// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the options, then runs the terminal commands on the settings and the results folder.
#include "CommandLine.h"

#include "AppSettings.h"
#include "DatabaseSetup.h"
#include "DeidentifiedExport.h"
#include "Regional.h"
#include "Reprint.h"
#include "ResultsStore.h"
#include "SystemFiles.h"
#include "Terminal.h"
#include "XlsxExport.h"

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace vzp {

namespace {

const QString ProgramName = QStringLiteral("DELKVisualMemory");

QString quoted(const QString& text) {
    return u'«' + text + u'»';
}

// The sign-in runs in the English (US) layout: only what its keys give can be typed there.
bool typeableAtSignIn(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

const char* const SignInLayout =
    "вход оператора идёт в английской раскладке клавиатуры, в ней набираются только латинские "
    "буквы, цифры, пробел и знаки";

// A damaged file is not written over: what else it held would be lost or kept damaged.
Result<> checkBeforeWriting(const AppSettings& settings) {
    if (const Result<> check = settings.readable(); !check.ok()) {
        return Failure{check.failure() + QStringLiteral(" Вход оператора не изменён. Исправьте "
                                                        "или удалите файл и повторите.")};
    }
    return success();
}

int setOperator(const Options& options, Console& console) {
    QTextStream& err = console.err();
    AppSettings settings(options.settingsFile);
    if (const Result<> check = checkBeforeWriting(settings); !check.ok()) {
        err << check.failure() << '\n';
        return ExitFailed;
    }
    const auto user = console.readLine(QStringLiteral("Имя пользователя оператора: "), true);
    if (user && user->isEmpty()) {
        err << "Имя пользователя не может быть пустым; вход оператора не изменён. Вернуть вход "
               "с пустыми именем и паролем: "
            << ProgramName << " --clear-operator\n";
        return ExitUsage;
    }
    if (user && !typeableAtSignIn(*user)) {
        err << "Имя пользователя «" << *user << "» нельзя будет набрать при входе: " << SignInLayout
            << ". Вход оператора не изменён.\n";
        return ExitUsage;
    }
    const auto password =
        user ? console.readLine(QStringLiteral("Пароль оператора: "), false) : std::nullopt;
    const auto repeated =
        password ? console.readLine(QStringLiteral("Повторите пароль: "), false) : std::nullopt;
    if (!repeated) {
        err << "Ввод прервался раньше, чем были получены имя и пароль дважды; вход оператора "
               "не изменён.\n";
        return ExitUsage;
    }
    if (*password != *repeated) {
        err << "Пароли не совпадают; вход оператора не изменён.\n";
        return ExitUsage;
    }
    if (password->isEmpty()) {
        err << "Пароль не может быть пустым; вход оператора не изменён. Вернуть вход без "
               "пароля: "
            << ProgramName << " --clear-operator\n";
        return ExitUsage;
    }
    if (!typeableAtSignIn(*password)) {
        err << "Этот пароль нельзя будет набрать при входе: " << SignInLayout
            << " (кириллица — нет). Вход оператора не изменён.\n";
        return ExitUsage;
    }
    settings.setOperator(*user, *password);
    if (const Result<> saved = settings.save(); !saved.ok()) {
        err << saved.failure() << '\n';
        return ExitFailed;
    }
    console.out() << "Вход оператора задан: пользователь " << quoted(*user) << ", файл настроек "
                  << quoted(QDir::toNativeSeparators(settings.filePath())) << ".\n";
    return 0;
}

int clearOperator(const Options& options, Console& console) {
    AppSettings settings(options.settingsFile);
    if (const Result<> check = checkBeforeWriting(settings); !check.ok()) {
        console.err() << check.failure() << '\n';
        return ExitFailed;
    }
    settings.clearOperator();
    if (const Result<> saved = settings.save(); !saved.ok()) {
        console.err() << saved.failure() << '\n';
        return ExitFailed;
    }
    console.out() << "Вход оператора сброшен: вход с пустыми именем и паролем. Файл настроек "
                  << quoted(QDir::toNativeSeparators(settings.filePath())) << ".\n";
    return 0;
}

} // namespace

Result<Options> parseCommandLine(const QStringList& arguments) {
    Options options;
    bool help = false;
    bool version = false;
    QStringList commands;
    bool settingsSeen = false;
    bool resultsSeen = false;
    bool reprintSeen = false;
    bool exportSeen = false;
    bool cyclesSeen = false;
    bool photodiodeSeen = false;
    QString cyclesText;
    bool deidentifiedSeen = false;

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString name = argument;
        std::optional<QString> attached;
        if (argument.startsWith(QStringLiteral("--"))) {
            if (const qsizetype equals = argument.indexOf(u'='); equals > 0) {
                name = argument.left(equals);
                attached = argument.mid(equals + 1);
            }
        }

        auto takeValue = [&](bool& seen, QString& target, const QString& what) -> QString {
            if (seen)
                return QStringLiteral("параметр %1 указан дважды").arg(quoted(name));
            seen = true;
            if (attached) {
                target = *attached;
            } else if (i + 1 < arguments.size()) {
                target = arguments.at(++i);
            } else {
                return QStringLiteral("после %1 нужно указать %2").arg(quoted(name), what);
            }
            if (target.isEmpty())
                return QStringLiteral("после %1 нужно указать %2").arg(quoted(name), what);
            return {};
        };

        QString problem;
        if (name == u"--settings") {
            problem = takeValue(settingsSeen, options.settingsFile, QStringLiteral("файл"));
        } else if (name == u"--results-dir") {
            problem = takeValue(resultsSeen, options.resultsDir, QStringLiteral("папку"));
        } else if (name == u"--reprint") {
            problem = takeValue(reprintSeen, options.reprintFile, QStringLiteral("файл .csv"));
            commands << name;
        } else if ((name == u"--export-xlsx" || name == u"--export-deidentified") && !attached) {
            const bool workbook = name == u"--export-xlsx";
            if (commands.contains(name)) {
                problem = QStringLiteral("параметр %1 указан дважды").arg(quoted(name));
            } else if (i + 2 >= arguments.size() || arguments.at(i + 1).isEmpty() ||
                       arguments.at(i + 2).isEmpty()) {
                problem = QStringLiteral("после %1 нужно указать папку результатов и %2")
                              .arg(quoted(name), workbook ? QStringLiteral("файл .xlsx")
                                                          : QStringLiteral("папку для копии"));
            } else {
                (workbook ? exportSeen : deidentifiedSeen) = true;
                options.exportFolder = arguments.at(++i);
                options.exportFile = arguments.at(++i);
                commands << name;
            }
        } else if (name == u"--cycles") {
            problem = takeValue(cyclesSeen, cyclesText, QStringLiteral("число циклов"));
            bool number = false;
            options.cycles = cyclesText.toInt(&number);
            if (problem.isEmpty() &&
                (!number || options.cycles < 1 || options.cycles > Options::MostTimingCycles))
                problem = QStringLiteral("после %1 нужно указать число циклов от 1 до %2")
                              .arg(quoted(name))
                              .arg(Options::MostTimingCycles);
        } else if (name == u"--photodiode") {
            problem = takeValue(photodiodeSeen, options.photodiode, QStringLiteral("угол"));
            static const QStringList corners{
                QStringLiteral("top-left"), QStringLiteral("top-right"),
                QStringLiteral("bottom-left"), QStringLiteral("bottom-right")};
            if (problem.isEmpty() && !corners.contains(options.photodiode))
                problem = QStringLiteral("после %1 нужно указать угол: %2")
                              .arg(quoted(name), corners.join(QStringLiteral(", ")));
        } else if (attached) {
            problem = QStringLiteral("параметр %1 не принимает значения").arg(quoted(name));
        } else if (name == u"--timing-check") {
            options.timingCheck = true;
        } else if (name == u"-h" || name == u"--help" || name == u"-?") {
            help = true;
        } else if (name == u"-v" || name == u"--version") {
            version = true;
        } else if (name == u"--set-operator" || name == u"--clear-operator" || name == u"--sync") {
            if (!commands.contains(name))
                commands << name;
        } else if (name.startsWith(u'-') && name.size() > 1) {
            problem = QStringLiteral("неизвестный параметр %1").arg(quoted(argument));
        } else {
            problem = QStringLiteral("лишний аргумент %1").arg(quoted(argument));
        }
        if (!problem.isEmpty())
            return Failure{problem};
    }

    if (commands.size() > 1) {
        return Failure{QStringLiteral("параметры %1 и %2 нельзя указывать вместе")
                           .arg(quoted(commands.at(0)), quoted(commands.at(1)))};
    }
    if ((cyclesSeen || photodiodeSeen) && !options.timingCheck)
        return Failure{QStringLiteral("параметры %1 и %2 действуют только с %3")
                           .arg(quoted(QStringLiteral("--cycles")),
                                quoted(QStringLiteral("--photodiode")),
                                quoted(QStringLiteral("--timing-check")))};
    if (options.timingCheck && !commands.isEmpty())
        return Failure{QStringLiteral("%1 нельзя указывать вместе с %2")
                           .arg(quoted(QStringLiteral("--timing-check")), quoted(commands.at(0)))};
    if (help)
        options.command = TerminalCommand::Help;
    else if (version)
        options.command = TerminalCommand::Version;
    else if (commands.contains(QStringLiteral("--set-operator")))
        options.command = TerminalCommand::SetOperator;
    else if (commands.contains(QStringLiteral("--clear-operator")))
        options.command = TerminalCommand::ClearOperator;
    else if (reprintSeen)
        options.command = TerminalCommand::Reprint;
    else if (exportSeen)
        options.command = TerminalCommand::ExportXlsx;
    else if (commands.contains(QStringLiteral("--sync")))
        options.command = TerminalCommand::Sync;
    else if (deidentifiedSeen)
        options.command = TerminalCommand::ExportDeidentified;
    return options;
}

QStringList commandLineArguments(int argc, char* argv[]) {
    return terminal::arguments(argc, argv);
}

QString helpText() {
    return QStringLiteral(
               "Использование / Usage: %1 [параметры / options]\n"
               "\n"
               "Тест DELK.VZP-5: продуктивность оперативной памяти на числа.\n"
               "Без параметров открывает окно теста. Without options it opens the test window.\n"
               "\n"
               "  --settings ФАЙЛ       файл настроек вместо стандартного\n"
               "                        settings file instead of the standard one:\n"
               "                        %2\n"
               "  --results-dir ПАПКА   папка результатов на этот запуск\n"
               "                        results folder for this run\n"
               "  --set-operator        задать имя и пароль оператора (пароль дважды)\n"
               "                        set the operator's user name and password (twice)\n"
               "  --clear-operator      сбросить вход оператора: пустые имя и пароль\n"
               "                        clear them: sign-in with both fields empty\n"
               "  --reprint ФАЙЛ.csv    напечатать протокол по файлу исходных данных\n"
               "                        print the protocol made from a raw data file\n"
               "  --export-xlsx ПАПКА ФАЙЛ.xlsx\n"
               "                        сводная таблица и исходные данные папки в книгу Excel\n"
               "                        the folder's study table and raw data as a workbook\n"
               "  --sync                отправить в базу данных ждущие сеансы (код 0: все там,\n"
               "                        5: не все)\n"
               "                        send the sessions waiting for the database\n"
               "  --export-deidentified ПАПКА КОПИЯ\n"
               "                        обезличенная копия папки: без имён, оператора и\n"
               "                        компьютера, время с точностью до дня\n"
               "                        a copy without names, operator and computer, times\n"
               "                        cut to the day, with its own datapackage.json\n"
               "  --timing-check        проверка времени показа на этом экране, без испытуемого;\n"
               "                        отчёт в папку результатов / a timing check on this\n"
               "                        display, no subject; its report in the results folder\n"
               "  --cycles N            циклов проверки (по умолчанию 10) / cycles (10)\n"
               "  --photodiode УГОЛ     белый квадрат в углу в момент каждого показа:\n"
               "                        top-left, top-right, bottom-left, bottom-right\n"
               "                        a white square in that corner at each onset\n"
               "  -h, --help            эта справка / this help\n"
               "  -v, --version         версия программы / program version\n")
        .arg(ProgramName, QDir::toNativeSeparators(AppSettings::defaultFilePath()));
}

QString versionText() {
    return QLatin1String(ApplicationName) + u' ' + QLatin1String(ApplicationVersion);
}

StandardConsole::StandardConsole()
    : m_outDevice(terminal::standardStream(stdout))
    , m_errDevice(terminal::standardStream(stderr))
    , m_out(m_outDevice.get())
    , m_err(m_errDevice.get()) {}

std::optional<QString> StandardConsole::readLine(const QString& prompt, bool echo) {
    if (!terminal::stdinIsTerminal())
        return terminal::readStdinLine();
    m_err << prompt;
    m_err.flush();
    if (echo)
        return terminal::readStdinLine();
    const terminal::HiddenInput hidden;
    return terminal::readStdinLine();
}

namespace {

int syncDatabase(const Options& options, Console& console) {
    const AppSettings settings(options.settingsFile);
    if (const Result<> readable = settings.readable(); !readable) {
        console.err() << readable.failure() << '\n';
        return ExitFailed;
    }
    const QString folder = resolveResultsFolder(options.resultsDir, settings.resultsFolder());
    const std::unique_ptr<db::DatabaseSender> sender = db::senderFromSettings(settings, folder);
    if (!sender) {
        console.err() << "База данных не настроена: в файле настроек "
                      << quoted(QDir::toNativeSeparators(settings.filePath()))
                      << " нет строки подключения Database.\n";
        return ExitFailed;
    }
    const db::DatabaseSender::Report report = sender->sendNow();
    console.out() << "Отправлено в базу данных сеансов: " << report.sent
                  << ". Ждут отправки: " << report.waiting << ".\n";
    if (!report.reasons.isEmpty())
        console.err() << "Причина: " << report.reasons.join(QStringLiteral("; ")) << '\n';
    return report.waiting == 0 && report.reasons.isEmpty() ? 0 : ExitNotAllSent;
}

} // namespace

int runTerminalCommand(const Result<Options>& parsed, Console& console) {
    if (!parsed) {
        console.err() << ProgramName << ": " << parsed.failure() << ".\n"
                      << "Справка: " << ProgramName << " --help\n";
        console.err().flush();
        return ExitUsage;
    }
    const Options& options = parsed.value();
    if ((options.command == TerminalCommand::ExportXlsx ||
         options.command == TerminalCommand::ExportDeidentified ||
         options.command == TerminalCommand::Sync) &&
        !AppSettings(options.settingsFile).resultsFolderShared())
        sys::keepNewFilesPrivate(); // the results' copies are as private as the results
    int code = 0;
    switch (options.command) {
    case TerminalCommand::None:
        break;
    case TerminalCommand::Help:
        console.out() << helpText();
        break;
    case TerminalCommand::Version:
        console.out() << versionText() << '\n';
        break;
    case TerminalCommand::SetOperator:
        code = setOperator(options, console);
        break;
    case TerminalCommand::ClearOperator:
        code = clearOperator(options, console);
        break;
    case TerminalCommand::Reprint:
        code = reprint(options.reprintFile, systemRegionalSettings(), console.out(), console.err());
        break;
    case TerminalCommand::ExportXlsx:
        if (const Result<WorkbookWritten> exported =
                exportXlsx(options.exportFolder, options.exportFile);
            !exported.ok()) {
            console.err() << exported.failure() << '\n';
            code = ExitFailed;
        } else if (!exported->leftOut.isEmpty()) {
            console.err() << leftOutText(options.exportFile, exported->leftOut) << '\n';
            code = ExitIncomplete;
        } else {
            console.out() << "Книга Excel записана: "
                          << quoted(QDir::toNativeSeparators(options.exportFile)) << ".\n";
        }
        break;
    case TerminalCommand::Sync:
        code = syncDatabase(options, console);
        break;
    case TerminalCommand::ExportDeidentified:
        if (const Result<int> exported =
                exportDeidentified(options.exportFolder, options.exportFile);
            exported.ok()) {
            console.out() << "Обезличенная копия записана в папку "
                          << quoted(QDir::toNativeSeparators(options.exportFile)) << ": таблиц — "
                          << exported.value() << ".\n";
        } else {
            console.err() << exported.failure() << '\n';
            code = ExitFailed;
        }
        break;
    }
    console.out().flush();
    console.err().flush();
    return code;
}

} // namespace vzp
