// SPDX-License-Identifier: GPL-3.0-or-later
// The console a windowed program was started from: attached, written in UTF-16, read line by line.
#include "ParentConsole.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace vzp {

namespace {

bool hasStream(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The C library's handle: a stream reopened on the console has the console's, which the
// process's standard handles do not follow.
HANDLE handleOf(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    return descriptor < 0 ? INVALID_HANDLE_VALUE
                          : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

} // namespace

void attachParentConsole() {
    const bool in = hasStream(STD_INPUT_HANDLE);
    const bool out = hasStream(STD_OUTPUT_HANDLE);
    const bool err = hasStream(STD_ERROR_HANDLE);
    if ((in && out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Only the streams that had nowhere to go; one that cannot be reopened stays closed, as it
    // was.
    if (!in)
        static_cast<void>(std::freopen("CONIN$", "r", stdin));
    if (!out)
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!err)
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

ConsoleWriter::ConsoleWriter(std::FILE* stream)
    : m_stream(stream) {
    if (const HANDLE handle = handleOf(stream); isConsole(handle))
        m_console = handle;
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleWriter::writeData(const char* data, qint64 size) {
    if (!m_console) {
        const auto written = std::fwrite(data, 1, static_cast<std::size_t>(size), m_stream);
        std::fflush(m_stream);
        return static_cast<qint64>(written);
    }
    // A character split between two writes is kept by the decoder until its end comes.
    const QString text = m_decoder.decode(QByteArrayView(data, size));
    std::fflush(m_stream); // what went out through the C library first stays first
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 8192));
        if (!WriteConsoleW(static_cast<HANDLE>(m_console), wide, chunk, &done, nullptr) ||
            done == 0)
            return -1;
        wide += done;
        left -= static_cast<qsizetype>(done);
    }
    return size;
}

std::optional<QString> readConsoleLine(bool& console) {
    const HANDLE input = handleOf(stdin);
    console = isConsole(input);
    if (!console)
        return std::nullopt;
    QString line;
    wchar_t buffer[256];
    for (;;) {
        DWORD read = 0;
        if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) ||
            read == 0)
            return line.isEmpty() ? std::nullopt : std::optional<QString>(line);
        line += QString::fromWCharArray(buffer, static_cast<qsizetype>(read));
        if (line.endsWith(u'\n')) {
            line.chop(1);
            if (line.endsWith(u'\r'))
                line.chop(1);
            return line;
        }
    }
}

} // namespace vzp
