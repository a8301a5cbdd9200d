// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on Linux: termios for a hidden password, the locale's bytes for arguments.
#include "Terminal.h"

#include <QFile>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace vzp::terminal {

// Output goes through Qt devices opened on the C library's streams, and input is read a line at a
// time in the locale's encoding. HiddenInput saves the terminal mode and puts it back in its
// destructor, so it has to live until the line has been read. Attaching to a parent console is
// empty here.
void attachParentConsole() {}

std::unique_ptr<QIODevice> standardStream(std::FILE* stream) {
    auto file = std::make_unique<QFile>();
    if (!file->open(stream, QIODevice::WriteOnly))
        return nullptr;
    return file;
}

void printError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}

std::optional<QString> readStdinLine() {
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

struct HiddenInput::Saved {
    termios mode{};
};

HiddenInput::HiddenInput() {
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(STDIN_FILENO, &saved->mode) != 0)
        return;
    termios quiet = saved->mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, Enter would not show either; ECHONL still echoes it, so later output starts
    // on a new line.
    quiet.c_lflag |= ECHONL;
    // Kept only once the change has succeeded, so the destructor never restores a mode that was
    // not changed.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0)
        m_saved = std::move(saved);
}

HiddenInput::~HiddenInput() {
    if (m_saved)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved->mode);
}

QStringList arguments(int argc, char* argv[]) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

} // namespace vzp::terminal
