// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>
#include <QStringDecoder>
#include <cstdio>
#include <optional>

namespace vzp {

// A windowed program started from a console has no standard streams of its own, so
// `DELKVisualMemory --version` in cmd would print nothing: this connects them to the console it
// was started from. Streams already redirected (to a file, a pipe) are left as they are.
void attachParentConsole();

// A standard stream for a QTextStream, which hands it UTF-8: to a console as UTF-16 through
// WriteConsoleW, so Russian reads whatever code page the console has (cmd's 866 took the
// bytes for its own); to a file or a pipe as the UTF-8 bytes.
class ConsoleWriter final : public QIODevice {
public:
    explicit ConsoleWriter(std::FILE* stream);
    bool isSequential() const override { return true; }
    bool toConsole() const { return m_console != nullptr; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::FILE* m_stream;
    void* m_console = nullptr; // the console's handle, where the stream is one
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

// One line typed at the console, without its line end, as UTF-16 (ReadConsoleW: what the
// console's code page would garble). Nothing at the end of input; isConsole false where
// standard input is no console, and nothing is read.
std::optional<QString> readConsoleLine(bool& isConsole);

} // namespace vzp
