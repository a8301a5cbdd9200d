// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace vzp {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event loop, where the program can
// close its window the normal way (taskbar and cursor come back) before it ends. The handler
// only writes the signal number into a pipe. After the first signal the previous dispositions
// are back, so a second one ends a stuck program at once. A signal ignored at start (nohup)
// stays ignored. One instance started at a time.
class SignalRestore final : public QObject {
    Q_OBJECT

public:
    explicit SignalRestore(QObject* parent = nullptr);
    // Takes the signals over. Fails, taking none of them, when the system gives no pipe.
    Result<> start();
    ~SignalRestore() override;
    SignalRestore(const SignalRestore&) = delete;
    SignalRestore& operator=(const SignalRestore&) = delete;

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    void uninstall();

    static constexpr int SignalCount = 3;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[SignalCount] = {};
    bool m_installed[SignalCount] = {};
};

} // namespace vzp
