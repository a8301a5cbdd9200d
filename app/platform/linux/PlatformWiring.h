// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What main.cpp takes from the system it is built for, on Linux: the X11 desktop, the timing
// thread's real-time broker, the window closed the normal way on a signal, the Present
// presenter. Windows has a PlatformWiring of its own; the build compiles only one.

#include "RtkitBroker.h"
#include "SignalRestore.h"
#include "VisualMemoryUnit.h"
#include "X11DesktopServices.h"
#include "ports/Presenter.h"
#include "ports/WakeSource.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace vzp {

class PlatformWiring {
public:
    // Before the application object: the window system Qt is to take. True when the user chose.
    static bool chooseWindowSystem();
    static void logWindowSystem(bool asked);

    PlatformWiring();

    DesktopServices& desktop() { return m_desktop; }
    std::unique_ptr<WakeSource> timingThread();
    std::unique_ptr<TForm1> makeForm(FormSeams seams, Controls controls);
    // Ended from outside: the window is closed the normal way, so taskbar and cursor come back.
    void closeOnTermination(TForm1& form);
    // Once the window is on the display; null keeps the window's own presenter.
    std::unique_ptr<Presenter> makePresenter(TForm1& form,
                                             const std::function<std::int64_t()>& nowUs);
    void firstFrameShown(); // the sounds held until then
    // How the screens reached the display, for the timing check's report, and in `note` why not
    // better where that is known.
    static QString presenterText(const Presenter& presenter, QString& note);

private:
    X11DesktopServices m_desktop; // restores what it changed when it goes
    RtkitBroker m_realtimeBroker; // asked only where SCHED_FIFO is refused
    SignalRestore m_signalRestore;
};

} // namespace vzp
