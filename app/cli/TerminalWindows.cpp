// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on Windows: the parent's console, UTF-16 in and out of it, the wide command line.
#include "ParentConsole.h"
#include "Terminal.h"

#include <iostream>
#include <string>

// windows.h first: shellapi.h relies on the types it declares.
// clang-format off
#include <windows.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

namespace vzp::terminal {

void attachParentConsole() {
    vzp::attachParentConsole();
}

std::unique_ptr<QIODevice> standardStream(std::FILE* stream) {
    return std::make_unique<ConsoleWriter>(stream);
}

void printError(const QString& text) {
    ConsoleWriter(stderr).write(text.toUtf8() + '\n');
}

bool stdinIsTerminal() {
    return ::_isatty(::_fileno(stdin)) != 0;
}

std::optional<QString> readStdinLine() {
    bool console = false;
    if (std::optional<QString> typed = readConsoleLine(console); console)
        return typed;
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

struct HiddenInput::Saved {
    HANDLE handle = nullptr;
    DWORD mode = 0;
};

HiddenInput::HiddenInput() {
    auto saved = std::make_unique<Saved>();
    saved->handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetConsoleMode(saved->handle, &saved->mode) != 0 &&
        ::SetConsoleMode(saved->handle, saved->mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0)
        m_saved = std::move(saved);
}

HiddenInput::~HiddenInput() {
    if (m_saved)
        ::SetConsoleMode(m_saved->handle, m_saved->mode);
}

QStringList arguments(int argc, char* argv[]) {
    // The narrow argv loses every character outside the ANSI code page.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QStringList list;
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            list << QString::fromWCharArray(wide[i]);
        ::LocalFree(wide);
    }
    return list;
}

} // namespace vzp::terminal
