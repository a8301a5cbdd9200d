// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What main.cpp takes from the system it is built for, on Windows: the Windows desktop, the
// window that takes the system menu's commands, the copy timed to the compositor's refresh.
// Linux has a PlatformWiring of its own; the build compiles only one.

#include "VisualMemoryUnit.h"
#include "WindowsDesktopServices.h"
#include "ports/Presenter.h"
#include "ports/WakeSource.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace vzp {

class PlatformWiring {
public:
    // Before the application object: Qt's own choice of window system stands.
    static bool chooseWindowSystem() { return false; }
    static void logWindowSystem(bool asked) { Q_UNUSED(asked); }

    PlatformWiring() = default;

    DesktopServices& desktop() { return m_desktop; }
    std::unique_ptr<WakeSource> timingThread();
    std::unique_ptr<TForm1> makeForm(FormSeams seams, Controls controls);
    void closeOnTermination(TForm1& form) { Q_UNUSED(form); } // the window's own close
    std::unique_ptr<Presenter> makePresenter(TForm1& form,
                                             const std::function<std::int64_t()>& nowUs);
    void firstFrameShown() {}
    // How the screens reached the display, for the timing check's report, and in `note` why not
    // better where that is known.
    static QString presenterText(const Presenter& presenter, QString& note);

private:
    WindowsDesktopServices m_desktop; // restores what it changed when it goes
};

} // namespace vzp
