// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The terminal as each system has it: one implementation per system (TerminalPosix.cpp,
// TerminalWindows.cpp), the build compiles only its own.

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <optional>

namespace vzp::terminal {

// A windowed program started from a console has no standard streams of its own: where the
// system makes it so, they are connected to the console it was started from.
void attachParentConsole();

// What a QTextStream writes a standard stream through, UTF-8 in; Russian readable on the
// system's console as in a file.
std::unique_ptr<QIODevice> standardStream(std::FILE* stream);

// One line on standard error, readable on the console as in a log file.
void printError(const QString& text);

bool stdinIsTerminal();
// One line typed, without its line end; nothing at the end of input.
std::optional<QString> readStdinLine();

// Turns terminal echo off for its lifetime.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved; // null when echo could not be turned off
};

// The program's arguments as typed, whatever the system's narrow code page.
QStringList arguments(int argc, char* argv[]);

} // namespace vzp::terminal
