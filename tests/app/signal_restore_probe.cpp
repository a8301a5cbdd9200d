// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the program, wired the way main() wires the real one: it changes the desktop
// as the test screen does, says "ready" and runs until a termination signal ends it.
#include "SignalRestore.h"
#include "X11DesktopServices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>
#include <cstdio>

namespace {

class ProbeWindow : public QWidget {
public:
    explicit ProbeWindow(vzp::DesktopServices& services)
        : m_services(services) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        m_services.showWindow(m_services.findTaskbar(), true);
        m_services.showCursor(true);
        QWidget::closeEvent(event);
    }

private:
    vzp::DesktopServices& m_services;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    vzp::X11DesktopServices services;
    vzp::SignalRestore termination;
    ProbeWindow window(services);
    QObject::connect(&termination, &vzp::SignalRestore::terminationRequested, &app,
                     [&window](int signalNumber) {
                         window.close();
                         QCoreApplication::exit(128 + signalNumber);
                     });
    if (const vzp::Result<> started = termination.start(); !started) {
        std::fprintf(stderr, "%s\n", started.failure().toLocal8Bit().constData());
        return 1;
    }
    window.show();
    services.activateKeyboardLayout("00000419");
    services.showWindow(services.findTaskbar(), false);
    services.showCursor(false);
    std::puts("ready");
    std::fflush(stdout);
    const int status = QApplication::exec();
    services.restore();
    return status;
}
