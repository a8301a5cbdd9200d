// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a record at a time from the device, however its quoted fields span lines.
#include "CsvReader.h"

namespace vzp::csv {

namespace {

constexpr qint64 ChunkBytes = 256 * 1024;
// Far beyond any row the program writes; a longer one is damage, not data to hold in memory.
constexpr qsizetype MaxRecordBytes = 4 * 1024 * 1024;

} // namespace

Reader::Reader(QIODevice& device)
    : m_device(device) {}

bool Reader::fill() {
    if (m_at < m_buffer.size())
        return true;
    m_bufferStart += m_buffer.size();
    m_buffer = m_device.read(ChunkBytes);
    m_at = 0;
    return !m_buffer.isEmpty();
}

int Reader::peek() {
    return fill() ? static_cast<unsigned char>(m_buffer.at(m_at)) : -1;
}

int Reader::get() {
    return fill() ? static_cast<unsigned char>(m_buffer.at(m_at++)) : -1;
}

Reader::Position Reader::position() const {
    return {m_bufferStart + m_at, m_line};
}

bool Reader::seek(Position position) {
    if (!m_device.seek(position.offset))
        return false;
    m_buffer.clear();
    m_at = 0;
    m_bufferStart = position.offset;
    m_line = position.line;
    m_started = true;
    return true;
}

// The separators, quotes and line ends are ASCII and never part of a UTF-8 sequence, so the
// bytes are split first and each field decoded on its own.
Result<std::optional<Record>> Reader::next() {
    if (!m_started) {
        m_started = true;
        const QByteArray start = m_device.peek(3);
        if (start == ByteOrderMark) {
            m_device.skip(3);
            m_bufferStart = 3;
        }
    }
    if (peek() < 0)
        return std::optional<Record>();
    Record current{m_line, {}};
    qsizetype bytes = 0;
    for (;;) {
        QByteArray value;
        if (peek() == '"') {
            get();
            for (;;) {
                const int c = get();
                if (c < 0)
                    return failureAt(current.line, QStringLiteral("кавычка не закрыта"));
                if (c == '"') {
                    if (peek() == '"') {
                        value += '"';
                        get();
                        continue;
                    }
                    break;
                }
                if (c == '\n')
                    ++m_line;
                value += static_cast<char>(c);
                if (++bytes > MaxRecordBytes)
                    return failureAt(current.line, QStringLiteral("запись длиннее 4 МБ"));
            }
            if (const int c = peek(); c >= 0 && c != ',' && c != '\r' && c != '\n')
                return failureAt(m_line, QStringLiteral("лишние знаки после кавычки"));
        } else {
            for (int c = peek(); c >= 0 && c != ',' && c != '\r' && c != '\n'; c = peek()) {
                if (c == '"')
                    return failureAt(m_line, QStringLiteral("кавычка внутри поля без кавычек"));
                value += static_cast<char>(get());
                if (++bytes > MaxRecordBytes)
                    return failureAt(current.line, QStringLiteral("запись длиннее 4 МБ"));
            }
        }
        const QString text = QString::fromUtf8(value);
        if (text.toUtf8() != value)
            return failureAt(m_line, QStringLiteral("файл не в кодировке UTF-8"));
        current.fields.append(text);
        if (peek() == ',') {
            get();
            continue;
        }
        if (peek() == '\r')
            get();
        if (peek() == '\n')
            get();
        else if (peek() >= 0)
            return failureAt(m_line, QStringLiteral("одиночный знак возврата каретки"));
        ++m_line;
        return std::optional<Record>(std::move(current));
    }
}

} // namespace vzp::csv
