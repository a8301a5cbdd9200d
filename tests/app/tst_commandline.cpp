// SPDX-License-Identifier: GPL-3.0-or-later
// The options parsed and the terminal commands run, with a console and a real standard input.
#include "AppSettings.h"
#include "CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <unistd.h>

using namespace vzp;

namespace {

// Answers prompts from a script and remembers how each was asked.
class ScriptedConsole final : public Console {
public:
    // The streams keep pointers to out_ and err_, which are declared before them and therefore
    // already exist at this point. A stream on a string writes straight into it, so tests can read
    // the text without flushing.
    explicit ScriptedConsole(QStringList input)
        : m_input(input.begin(), input.end())
        , m_outStream(&out_)
        , m_errStream(&err_) {}

    QTextStream& out() override { return m_outStream; }
    QTextStream& err() override { return m_errStream; }
    // The prompt is recorded before the script is checked, so a question that got no answer still
    // appears in the list. An exhausted script returns nullopt, which stands for the end of input,
    // while an empty string is an empty line.
    std::optional<QString> readLine(const QString& prompt, bool echo) override {
        prompts << prompt;
        echoes << echo;
        if (m_input.empty())
            return std::nullopt;
        QString line = m_input.front();
        m_input.pop_front();
        return line;
    }

    QString out_;
    QString err_;
    QStringList prompts;
    // This list runs parallel to prompts: entry i tells whether the answer to prompt i was to be
    // shown while typing.
    QList<bool> echoes;

private:
    std::deque<QString> m_input;
    QTextStream m_outStream;
    QTextStream m_errStream;
};

// The parser expects the program name at index 0, as in a real argument list, so each test adds it
// here.
QStringList withProgram(const QStringList& arguments) {
    return QStringList{QStringLiteral("DELKVisualMemory")} + arguments;
}

} // namespace

// The tests cover three levels: parsing alone, commands run against the scripted console, and a
// separate process with a real standard input. Exit codes are part of what they pin: 0 for
// success, 1 when the settings file cannot be used or written, 2 for wrong usage or refused input.
class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void versionAndHelp();
    void badUsageExitsWithTwo();
    void setOperatorAsksTwiceWithoutEcho();
    void setOperatorRefuses_data();
    void setOperatorRefuses();
    void clearOperatorRestoresTheEmptyPair();
    void unwritableSettingsFileFailsWithOne();
    void clearOperatorThatCannotWriteFailsAndLeavesNothing_data();
    void clearOperatorThatCannotWriteFailsAndLeavesNothing();
    void clearOperatorWithNothingToClearLeavesNoFolders();
    void damagedSettingsFileIsNotWrittenOver_data();
    void damagedSettingsFileIsNotWrittenOver();
    void realStandardInputWithoutWindow();
    void exportXlsxTakesFolderAndFile_data();
    void exportXlsxTakesFolderAndFile();
};

void CommandLineTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("resultsDir");
    QTest::addColumn<QString>("reprint");
    QTest::addColumn<QString>("error");
    // The expected command travels as an int so that -1 can stand beside the enumerators for
    // "refused"; parse() takes any value from 0 up as an accepted line.
    const int none = int(TerminalCommand::None);
    const int usage = -1; // refused: no command at all
    QTest::newRow("no arguments open the window") << QStringList{} << none << ""
                                                  << ""
                                                  << ""
                                                  << "";
    QTest::newRow("help") << QStringList{"--help"} << int(TerminalCommand::Help) << ""
                          << ""
                          << ""
                          << "";
    QTest::newRow("short help") << QStringList{"-h"} << int(TerminalCommand::Help) << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("version") << QStringList{"--version"} << int(TerminalCommand::Version) << ""
                             << ""
                             << ""
                             << "";
    // Both spellings are covered in one row: the value as the next argument and the value after an
    // equals sign. These two options on their own do not select a command, so the window still
    // opens.
    QTest::newRow("settings and results folder for the window")
        << QStringList{"--settings", "/s.ini", "--results-dir=/r"} << none << "/s.ini"
        << "/r"
        << ""
        << "";
    QTest::newRow("set operator in a given file")
        << QStringList{"--set-operator", "--settings=/s.ini"} << int(TerminalCommand::SetOperator)
        << "/s.ini"
        << ""
        << ""
        << "";
    QTest::newRow("clear operator")
        << QStringList{"--clear-operator"} << int(TerminalCommand::ClearOperator) << ""
        << ""
        << ""
        << "";
    QTest::newRow("reprint") << QStringList{"--reprint", "a.csv"} << int(TerminalCommand::Reprint)
                             << ""
                             << ""
                             << "a.csv"
                             << "";
    QTest::newRow("sync a given folder with given settings")
        << QStringList{"--sync", "--settings", "/s.ini", "--results-dir", "/r"}
        << int(TerminalCommand::Sync) << "/s.ini"
        << "/r"
        << ""
        << "";
    QTest::newRow("sync and another command")
        << QStringList{"--sync", "--clear-operator"} << usage << ""
        << ""
        << ""
        << "нельзя указывать вместе";
    // Two commands together are normally refused, but help is the exception and wins even when it
    // comes second.
    QTest::newRow("help wins over a command")
        << QStringList{"--set-operator", "--help"} << int(TerminalCommand::Help) << ""
        << ""
        << ""
        << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << usage << ""
                                    << ""
                                    << ""
                                    << "неизвестный параметр «--bogus»";
    QTest::newRow("stray argument") << QStringList{"file.txt"} << usage << ""
                                    << ""
                                    << ""
                                    << "лишний аргумент «file.txt»";
    QTest::newRow("missing value") << QStringList{"--settings"} << usage << ""
                                   << ""
                                   << ""
                                   << "после «--settings» нужно указать файл";
    // An equals sign with nothing after it gets the same kind of message as a missing value, so an
    // empty folder name never reaches the options.
    QTest::newRow("empty value") << QStringList{"--results-dir="} << usage << ""
                                 << ""
                                 << ""
                                 << "после «--results-dir» нужно указать папку";
    // The second value does not silently replace the first: a repeated option is an error.
    QTest::newRow("value given twice")
        << QStringList{"--settings", "a", "--settings", "b"} << usage << ""
        << ""
        << ""
        << "указан дважды";
    QTest::newRow("two commands") << QStringList{"--set-operator", "--clear-operator"} << usage
                                  << ""
                                  << ""
                                  << ""
                                  << "нельзя указывать вместе";
    // The timing check is a mode of the window and not a terminal command, so the expected command
    // is none. The values 20 and top-left are repeated in parse(), and another accepted timing row
    // would have to use the same ones.
    QTest::newRow("timing check opens the window")
        << QStringList{"--timing-check", "--cycles", "20", "--photodiode=top-left"} << none << ""
        << ""
        << ""
        << "";
    // The number itself is valid here; what is refused is giving it without the mode it belongs
    // to.
    QTest::newRow("cycles without the timing check") << QStringList{"--cycles", "5"} << usage << ""
                                                     << ""
                                                     << ""
                                                     << "действуют только с «--timing-check»";
    // Zero is the first value below the allowed range of 1 to 1000, and the message has to state
    // that range.
    QTest::newRow("cycles out of range")
        << QStringList{"--timing-check", "--cycles=0"} << usage << ""
        << ""
        << ""
        << "число циклов от 1 до 1000";
    QTest::newRow("unknown corner")
        << QStringList{"--timing-check", "--photodiode", "middle"} << usage << ""
        << ""
        << ""
        << "нужно указать угол: top-left";
    // Although the timing check is not a command, it cannot be combined with one, because one
    // needs the window and the other runs without it.
    QTest::newRow("timing check with a terminal command")
        << QStringList{"--timing-check", "--reprint", "a.csv"} << usage << ""
        << ""
        << ""
        << "нельзя указывать вместе";
    // A flag takes no value, so the text after the equals sign is reported instead of being
    // ignored.
    QTest::newRow("flag with a value") << QStringList{"--version=2"} << usage << ""
                                       << ""
                                       << ""
                                       << "не принимает значения";
}

void CommandLineTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(QString, settings);
    QFETCH(QString, resultsDir);
    QFETCH(QString, reprint);
    QFETCH(QString, error);
    const Result<Options> parsed = parseCommandLine(withProgram(arguments));
    // This comparison covers both directions: a line that should be refused but parses fails here,
    // and so does a good line that is refused.
    QCOMPARE(parsed.ok(), command >= 0);
    if (!parsed) {
        // Only a fragment of the message is compared, so the wording around it can change without
        // touching the table. For accepted rows the error column is empty and is not looked at.
        QVERIFY2(parsed.failure().contains(error), qPrintable(parsed.failure()));
        return;
    }
    const Options& options = parsed.value();
    QCOMPARE(int(options.command), command);
    // The window opens exactly when no terminal command was chosen; this ties opensWindow() to the
    // command for each accepted row.
    QCOMPARE(options.opensWindow(), command == int(TerminalCommand::None));
    QCOMPARE(options.settingsFile, settings);
    QCOMPARE(options.resultsDir, resultsDir);
    QCOMPARE(options.reprintFile, reprint);
    // The expected timing values depend on the arguments rather than on columns of their own.
    // Without the option, the cycles must still hold their default and not zero.
    if (arguments.contains(QStringLiteral("--timing-check"))) {
        QVERIFY(options.timingCheck);
        QCOMPARE(options.cycles, 20);
        QCOMPARE(options.photodiode, QStringLiteral("top-left"));
    } else {
        QVERIFY(!options.timingCheck);
        QCOMPARE(options.cycles, Options::DefaultTimingCycles);
    }
}

void CommandLineTest::versionAndHelp() {
    ScriptedConsole version({});
    // The whole parse result is handed over, not just the options, so runTerminalCommand also
    // deals with a failed parse, as badUsageExitsWithTwo shows.
    QCOMPARE(runTerminalCommand(parseCommandLine(withProgram({"--version"})), version), 0);
    QCOMPARE(version.out_,
             QStringLiteral("DELK.VZP-5 %1\n").arg(QLatin1String(ApplicationVersion)));
    QCOMPARE(version.err_, QString());

    ScriptedConsole help({});
    QCOMPARE(runTerminalCommand(parseCommandLine(withProgram({"-h"})), help), 0);
    // The option name doubles as the failure message, so a missing entry in the help text is named
    // directly in the test output.
    for (const char* option : {"--settings", "--results-dir", "--set-operator", "--clear-operator",
                               "--reprint", "--help", "--version"})
        QVERIFY2(help.out_.contains(QLatin1String(option)), option);
}

void CommandLineTest::badUsageExitsWithTwo() {
    ScriptedConsole console({});
    // A refused line ends with 2. Standard output stays empty so that a script reading it gets
    // nothing by mistake; the reason and the hint to use --help go to the error stream.
    QCOMPARE(runTerminalCommand(parseCommandLine(withProgram({"--bogus"})), console), 2);
    QCOMPARE(console.out_, QString());
    QVERIFY(console.err_.contains(QStringLiteral("неизвестный параметр «--bogus»")));
    QVERIFY(console.err_.contains(QStringLiteral("DELKVisualMemory --help")));
}

void CommandLineTest::setOperatorAsksTwiceWithoutEcho() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    // The answers are used in order: user name, password, password again. The password contains a
    // blank and a tilde, the first and last printable ASCII characters, so both ends of what can
    // be typed are accepted.
    ScriptedConsole console({"Operator-1", "secret 1~!", "secret 1~!"});
    const Result<Options> options =
        parseCommandLine(withProgram({"--set-operator", "--settings", path}));
    QCOMPARE(runTerminalCommand(options, console), 0);
    QCOMPARE(console.err_, QString());
    QVERIFY(console.out_.contains(path));
    // Only the user name may be shown while typing. The list also proves that there were exactly
    // three questions.
    QCOMPARE(console.echoes, QList<bool>({true, false, false}));

    QVERIFY(AppSettings(path).operatorSettings().accepts("Operator-1", "secret 1~!"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The search is for the first word only, so even part of the password left in the file would
    // be found.
    QVERIFY(!file.readAll().contains("secret"));
}

void CommandLineTest::setOperatorRefuses_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QString>("reason");
    QTest::newRow("passwords differ") << QStringList{"op", "one", "two"} << "не совпадают";
    // The script has no third answer, so the console reports the end of input at the repeated
    // password. That must count as an abort and not as an empty repetition.
    QTest::newRow("input ends early") << QStringList{"op", "one"} << "Ввод прервался";
    // Both entries are empty and therefore equal, so the comparison of the two passwords cannot
    // catch this; it needs a rule of its own.
    QTest::newRow("empty password") << QStringList{"op", "", ""} << "не может быть пустым";
    QTest::newRow("empty user name")
        << QStringList{"", "pw", "pw"} << "Имя пользователя не может быть пустым";
    // The sign-in runs in the English layout: a Cyrillic letter could never be typed there.
    QTest::newRow("Cyrillic password")
        << QStringList{"op", "Пароль-7", "Пароль-7"} << "пароль нельзя будет набрать при входе";
    // The "о" in this word is Cyrillic and looks exactly like the Latin letter. Keep it when
    // editing the row: with a Latin "o" the password would be accepted and the test would fail.
    QTest::newRow("one Cyrillic letter in the password")
        << QStringList{"op", "passwоrd", "passwоrd"} << "английской раскладке";
    QTest::newRow("accented letter")
        << QStringList{"op", "sécret", "sécret"} << "нельзя будет набрать";
    // A tab is ASCII but not printable, so testing for ASCII alone would let it through.
    QTest::newRow("tab in the password")
        << QStringList{"op", "a\tb", "a\tb"} << "нельзя будет набрать";
    QTest::newRow("Cyrillic user name")
        << QStringList{"Оператор", "pw", "pw"} << "«Оператор» нельзя будет набрать при входе";
}

void CommandLineTest::setOperatorRefuses() {
    QFETCH(QStringList, input);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    ScriptedConsole console(input);
    const Result<Options> options =
        parseCommandLine(withProgram({"--set-operator", "--settings", path}));
    // Refused answers give 2, the same code as wrong usage, which keeps them apart from the 1
    // returned for trouble with the file.
    QCOMPARE(runTerminalCommand(options, console), 2);
    QVERIFY2(console.err_.contains(reason), qPrintable(console.err_));
    // The refusal must come before anything is saved: a fresh look at the path still finds no
    // operator.
    QVERIFY(!AppSettings(path).operatorSettings().configured());
}

void CommandLineTest::clearOperatorRestoresTheEmptyPair() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    AppSettings settings(path);
    // The operator is set directly through AppSettings with an explicit 1000 rounds, so this test
    // depends only on the clear command and not on the dialogue that sets one.
    settings.setOperator(QStringLiteral("op"), QStringLiteral("pw"), 1000);
    QCOMPARE(settings.save().failure(), QString());

    ScriptedConsole console({});
    const Result<Options> options =
        parseCommandLine(withProgram({"--clear-operator", "--settings", path}));
    QCOMPARE(runTerminalCommand(options, console), 0);
    // Both sides are needed: the empty pair must work again, and the old pair must have stopped
    // working.
    QVERIFY(AppSettings(path).operatorSettings().accepts("", ""));
    QVERIFY(!AppSettings(path).operatorSettings().accepts("op", "pw"));
}

void CommandLineTest::unwritableSettingsFileFailsWithOne() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString impossible = blocker.fileName() + QStringLiteral("/s.ini");
    // All three answers are valid, so the only reason left to fail is the path, which runs through
    // a regular file. The code must therefore be 1 and not 2.
    ScriptedConsole console({"op", "pw", "pw"});
    const Result<Options> options =
        parseCommandLine(withProgram({"--set-operator", "--settings", impossible}));
    QCOMPARE(runTerminalCommand(options, console), 1);
    QVERIFY2(console.err_.contains(impossible), qPrintable(console.err_));
}

void CommandLineTest::clearOperatorThatCannotWriteFailsAndLeavesNothing_data() {
    QTest::addColumn<QString>("relativePath");
    // The four rows fail at different places: the parent is a file, a folder further up is a file,
    // the path itself is a folder, and the first missing folder cannot be made for lack of
    // permission.
    QTest::newRow("beside a file, as if it were a folder") << "blocker/s.ini";
    QTest::newRow("folders below a file") << "blocker/a/b/s.ini";
    QTest::newRow("the settings path is a folder") << "folder";
    QTest::newRow("a folder without write permission") << "locked/new/s.ini";
}

void CommandLineTest::clearOperatorThatCannotWriteFailsAndLeavesNothing() {
    QFETCH(QString, relativePath);
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The blocker file and this folder are made for every row, so the listings compared below have
    // the same base; only "locked" depends on the row.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    if (relativePath.startsWith(u"locked")) {
        if (::geteuid() == 0)
            QSKIP("root writes into every folder");
        QVERIFY(QDir().mkdir(locked));
        // Read and search rights remain but writing is taken away, so "new" cannot be made inside.
        // The folder stays empty, and an empty folder can be removed through its parent when the
        // test cleans up.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // The listing is taken after all preparation, so any difference later on comes from the
    // command itself.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const QString path = dir.filePath(relativePath);
    ScriptedConsole console({});
    const Result<Options> options =
        parseCommandLine(withProgram({"--clear-operator", "--settings", path}));
    QCOMPARE(runTerminalCommand(options, console), 1);
    QVERIFY2(console.err_.contains(QStringLiteral("«%1»").arg(path)), qPrintable(console.err_));
    // A failed clear must not print anything that reads as success; the only output is the error
    // naming the path.
    QCOMPARE(console.out_, QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The listing above covers the top level only, so the folder used as a settings path is
    // checked separately for a leftover file inside it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("folder")))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

void CommandLineTest::clearOperatorWithNothingToClearLeavesNoFolders() {
    QTemporaryDir dir;
    // Two folder levels are missing here. The command must succeed without creating them, or must
    // remove them again, and checking the upper one covers both.
    const QString path = dir.filePath(QStringLiteral("config/DELK/s.ini"));
    ScriptedConsole console({});
    const Result<Options> options =
        parseCommandLine(withProgram({"--clear-operator", "--settings", path}));
    QCOMPARE(runTerminalCommand(options, console), 0);
    QCOMPARE(console.err_, QString());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("config"))));
    QVERIFY(AppSettings(path).operatorSettings().accepts("", ""));
}

void CommandLineTest::damagedSettingsFileIsNotWrittenOver_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("input");
    // Valid answers are supplied although none should be needed: if the command did ask, it would
    // get as far as saving, and the checks on prompts and content below would show it.
    QTest::newRow("set") << "--set-operator" << QStringList{"op", "pw", "pw"};
    QTest::newRow("clear") << "--clear-operator" << QStringList{};
}

void CommandLineTest::damagedSettingsFileIsNotWrittenOver() {
    QFETCH(QString, command);
    QFETCH(QStringList, input);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    // The header differs from [General], so the file is not recognised as valid even though its
    // keys look right. Saving over it would lose the operator and the results folder that someone
    // might still recover by hand.
    const QByteArray damaged = "[Feneral]\nOperatorUser=op\nResultsFolder=/data\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damaged), damaged.size());
    }
    ScriptedConsole console(input);
    QCOMPARE(
        runTerminalCommand(parseCommandLine(withProgram({command, "--settings", path})), console),
        1);
    QVERIFY2(console.err_.contains(QStringLiteral("повреждён")), qPrintable(console.err_));
    QVERIFY(console.err_.contains(QStringLiteral("«%1»").arg(path)));
    QCOMPARE(console.prompts, QStringList()); // refused before asking for a secret
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The comparison is byte for byte: a refused command may not tidy up, reorder or extend the
    // damaged file.
    QCOMPARE(file.readAll(), damaged);
}

void CommandLineTest::realStandardInputWithoutWindow() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QProcess probe;
    // The path of the probe program is a macro supplied by the build. It runs as a separate
    // process because ScriptedConsole replaces the very input handling that is to be tested here.
    probe.start(QStringLiteral(VZP_TERMINAL_PROBE), {"--settings", path, "--set-operator"});
    QVERIFY(probe.waitForStarted());
    probe.write("op\nsecret\nsecret\n");
    // Closing the channel gives the process an end of input after the three lines, so a question
    // too many ends in an error instead of waiting until the timeout.
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitCode(), 0);
    QVERIFY(AppSettings(path).operatorSettings().accepts("op", "secret"));
    // Not a terminal: no prompts in the way of a script.
    QCOMPARE(probe.readAllStandardError(), QByteArray());

    probe.start(QStringLiteral(VZP_TERMINAL_PROBE), {"--version"});
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitCode(), 0);
    // The output is compared as a whole, so version information must come without any extra line
    // that a script would have to skip.
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("DELK.VZP-5 ") + ApplicationVersion + '\n');

    // The option is given without its file. The code 2 and the message must come through in a real
    // process just as they do with the scripted console.
    probe.start(QStringLiteral(VZP_TERMINAL_PROBE), {"--reprint"});
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitCode(), 2);
    QVERIFY(QString::fromUtf8(probe.readAllStandardError()).contains(QStringLiteral("--reprint")));
}

void CommandLineTest::exportXlsxTakesFolderAndFile_data() {
    QTest::addColumn<QStringList>("arguments");
    // An empty folder marks the rows that must be refused, so an accepted row needs a folder. The
    // error column is read only for the refused ones.
    QTest::addColumn<QString>("folder"); // empty: a usage error
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // Unlike the other options, this one takes two values, the folder first and then the file.
    QTest::newRow("folder and file") << QStringList{"--export-xlsx", "/r", "/o.xlsx"} << "/r"
                                     << "/o.xlsx"
                                     << "";
    QTest::newRow("with a settings file")
        << QStringList{"--settings", "/s.ini", "--export-xlsx", "/r", "/o.xlsx"} << "/r"
        << "/o.xlsx"
        << "";
    QTest::newRow("file missing") << QStringList{"--export-xlsx", "/r"} << ""
                                  << ""
                                  << "нужно указать папку результатов и файл .xlsx";
    // The number of values is right but the first one is empty, as happens when a script passes an
    // unset variable in quotes. Counting the arguments is therefore not enough.
    QTest::newRow("empty folder name") << QStringList{"--export-xlsx", "", "/o.xlsx"} << ""
                                       << ""
                                       << "нужно указать папку результатов и файл .xlsx";
    // The second use names another file, /p.xlsx, and is refused rather than replacing the first
    // or producing two workbooks.
    QTest::newRow("given twice") << QStringList{"--export-xlsx", "/r", "/o.xlsx",
                                                "--export-xlsx", "/r", "/p.xlsx"}
                                 << ""
                                 << ""
                                 << "указан дважды";
    QTest::newRow("with another command")
        << QStringList{"--reprint", "a.csv", "--export-xlsx", "/r", "/o.xlsx"} << ""
        << ""
        << "нельзя указывать вместе";
    QTest::newRow("de-identified: folder and copy")
        << QStringList{"--export-deidentified", "/r", "/copy"} << "/r"
        << "/copy"
        << "";
    QTest::newRow("de-identified: copy missing") << QStringList{"--export-deidentified", "/r"} << ""
                                                 << ""
                                                 << "нужно указать папку результатов и папку для "
                                                    "копии";
    // The two exports are separate commands, so they exclude each other in the same way as any
    // other pair.
    QTest::newRow("de-identified with the workbook")
        << QStringList{"--export-deidentified", "/r", "/c", "--export-xlsx", "/r", "/o.xlsx"} << ""
        << ""
        << "нельзя указывать вместе";
}

void CommandLineTest::exportXlsxTakesFolderAndFile() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, error);
    const Result<Options> parsed = parseCommandLine(withProgram(arguments));
    if (folder.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(parsed.failure().contains(error), qPrintable(parsed.failure()));
        return;
    }
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    const Options& options = parsed.value();
    // One test serves both exports, and the arguments decide which command and which help entry
    // are expected.
    const bool deidentified = arguments.contains(QStringLiteral("--export-deidentified"));
    QCOMPARE(int(options.command),
             int(deidentified ? TerminalCommand::ExportDeidentified : TerminalCommand::ExportXlsx));
    QCOMPARE(options.exportFolder, folder);
    // For the de-identified export this field holds the second value as well, although that is a
    // folder: "/copy" arrives in exportFile.
    QCOMPARE(options.exportFile, file);
    // The help text has to mention the option just parsed; versionAndHelp does not check the two
    // export options in its list.
    QVERIFY(helpText().contains(deidentified ? QStringLiteral("--export-deidentified")
                                             : QStringLiteral("--export-xlsx")));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
