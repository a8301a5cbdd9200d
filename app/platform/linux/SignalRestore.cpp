// SPDX-License-Identifier: GPL-3.0-or-later
// The self-pipe that carries a termination signal from its handler to the event loop.
#include "SignalRestore.h"

#include "DurableFile.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace vzp {

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler; an int store is all it needs to see, and it is set before any handler
// is installed.
volatile std::sig_atomic_t s_writeFd = -1;

extern "C" void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const ssize_t written = ::write(s_writeFd, &byte, 1);
    static_cast<void>(written); // a full pipe already holds a pending request
    errno = savedErrno;
}

} // namespace

SignalRestore::SignalRestore(QObject* parent)
    : QObject(parent) {}

Result<> SignalRestore::start() {
    if (s_writeFd != -1 || m_writeFd != -1)
        throw std::logic_error("SignalRestore: only one started at a time");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Failure{QStringLiteral("Сигналы завершения не перехватываются (%1): программа, "
                                      "завершённая извне, не вернёт панель задач и курсор.")
                           .arg(durable::reason(errno))};
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    s_writeFd = m_writeFd;

    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalRestore::readPipe);

    for (int i = 0; i < SignalCount; ++i) {
        struct sigaction previous = {};
        if (::sigaction(HandledSignals[i], nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(HandledSignals[i], &action, &m_previous[i]) == 0)
            m_installed[i] = true;
    }
    return success();
}

SignalRestore::~SignalRestore() {
    if (m_writeFd == -1)
        return; // never started
    uninstall();
    s_writeFd = -1;
    m_notifier.reset();
    ::close(m_writeFd);
    ::close(m_readFd);
}

void SignalRestore::uninstall() {
    for (int i = 0; i < SignalCount; ++i) {
        if (m_installed[i]) {
            ::sigaction(HandledSignals[i], &m_previous[i], nullptr);
            m_installed[i] = false;
        }
    }
}

void SignalRestore::readPipe() {
    unsigned char bytes[16];
    int first = 0;
    ssize_t n = 0;
    while ((n = ::read(m_readFd, bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && first == 0)
            first = bytes[0];
    }
    if (first == 0)
        return;
    m_notifier->setEnabled(false);
    uninstall();
    emit terminationRequested(first);
}

} // namespace vzp
