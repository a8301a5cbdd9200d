// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CsvDialect.h"

#include <QByteArray>
#include <QIODevice>
#include <optional>

namespace vzp::csv {

// Reads a results CSV file one record at a time, by the rules of parse(), so that a folder of any
// size is read in the memory of one record. Where a record starts can be kept and read again.
class Reader {
public:
    explicit Reader(QIODevice& device);

    // The next record; nothing at the end of the file.
    Result<std::optional<Record>> next();

    struct Position {
        qint64 offset = 0; // bytes from the file's start
        qsizetype line = 1;
    };
    // Where the next record starts.
    Position position() const;
    bool seek(Position position);

private:
    int peek();
    int get();
    bool fill();

    QIODevice& m_device;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    qint64 m_bufferStart = 0;
    qsizetype m_line = 1;
    bool m_started = false;
};

} // namespace vzp::csv
