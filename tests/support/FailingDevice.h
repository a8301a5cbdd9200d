// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vzp::test {

// A device of type Device (QSaveFile, QFile, QBuffer, …) whose writes stop after `budget`
// bytes, as on a disk that fills up: the bytes up to the budget really are written, then
// writeData fails with the system's "No space left on device".
template <typename Device> class FailingDevice final : public Device {
public:
    template <typename... Args>
    explicit FailingDevice(qint64 budget, Args&&... args)
        : Device(std::forward<Args>(args)...)
        , m_budget(budget) {}

    qint64 bytesAccepted() const { return m_accepted; }

protected:
    qint64 writeData(const char* data, qint64 length) override {
        const qint64 room = std::max<qint64>(0, m_budget - m_accepted);
        qint64 written = 0;
        if (room > 0) {
            written = Device::writeData(data, std::min(room, length));
            if (written < 0)
                return written;
            m_accepted += written;
        }
        if (length <= room)
            return written;
        // Worded as the system words it, as Qt's own file classes report it.
        this->setErrorString(QString::fromLocal8Bit(std::strerror(ENOSPC)));
        return -1;
    }

private:
    qint64 m_budget;
    qint64 m_accepted = 0;
};

} // namespace vzp::test
