// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>

namespace vzp {

enum class TerminalCommand {
    None, // open the window
    Help,
    Version,
    SetOperator,
    ClearOperator,
    Reprint,
    ExportXlsx,
    Sync, // send the sessions waiting for the database
    ExportDeidentified,
};

struct Options {
    TerminalCommand command = TerminalCommand::None;
    QString settingsFile; // --settings; empty: the standard file
    QString resultsDir;   // --results-dir; empty: the setting or the default
    QString reprintFile;  // --reprint
    QString exportFolder; // --export-xlsx FOLDER OUT.xlsx, --export-deidentified FOLDER OUT
    QString exportFile;
    // --timing-check [--cycles N] [--photodiode CORNER]: the test's screens without a subject.
    bool timingCheck = false;
    int cycles = DefaultTimingCycles;
    QString photodiode; // "top-left", "top-right", "bottom-left", "bottom-right"; empty: none

    static constexpr int DefaultTimingCycles = 10;
    static constexpr int MostTimingCycles = 1000;

    bool opensWindow() const { return command == TerminalCommand::None; }
};

// arguments[0] is the program itself, as in QCoreApplication::arguments(). A line that cannot be
// read fails with what was wrong (Russian, without the final full stop).
Result<Options> parseCommandLine(const QStringList& arguments);
// The arguments as the system passed them, before any application object exists.
QStringList commandLineArguments(int argc, char* argv[]);

QString helpText();
QString versionText(); // "DELK.VZP-5 1.01"

// Where terminal commands talk to the user.
class Console {
public:
    virtual ~Console() = default;
    virtual QTextStream& out() = 0;
    virtual QTextStream& err() = 0;
    // One line without its line end; nothing at the end of input. With echo false a terminal
    // does not show what is typed.
    virtual std::optional<QString> readLine(const QString& prompt, bool echo) = 0;
};

// Standard input, output and error; prompts only when standard input is a terminal.
class StandardConsole final : public Console {
public:
    StandardConsole();
    QTextStream& out() override { return m_out; }
    QTextStream& err() override { return m_err; }
    std::optional<QString> readLine(const QString& prompt, bool echo) override;

private:
    // Before the streams that write to them.
    std::unique_ptr<QIODevice> m_outDevice;
    std::unique_ptr<QIODevice> m_errDevice;
    QTextStream m_out;
    QTextStream m_err;
};

// The process's exit codes; a signal that ends the window gives 128 + its number.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;          // bad usage or input
constexpr int ExitAlreadyRunning = 3; // another copy's window is open on this display
constexpr int ExitIncomplete = 4;     // the workbook was written without files it could not read
constexpr int ExitNotAllSent = 5;     // --sync: sessions still wait for the database

// Runs everything but the window: help, version, the operator pair, reprint, export, and the
// answer to a command line that could not be read. Needs only a QCoreApplication. Returns the
// process's exit code: 0 done, ExitFailed or ExitUsage.
int runTerminalCommand(const Result<Options>& parsed, Console& console);

} // namespace vzp
