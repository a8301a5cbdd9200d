// SPDX-License-Identifier: GPL-3.0-or-later
// Windows' part of the start: the system menu's window, and the swap chain (or the copy at the
// DWM's refresh) for the timed screens.
#include "PlatformWiring.h"

#include "DxgiFlipPresenter.h"
#include "SystemMenuForm.h"
#include "TimingThread.h"

namespace vzp {

std::unique_ptr<WakeSource> PlatformWiring::timingThread() {
    return makeTimingThread();
}

std::unique_ptr<TForm1> PlatformWiring::makeForm(FormSeams seams, Controls controls) {
    return std::make_unique<SystemMenuForm>(seams, controls); // takes the system menu's commands
}

std::unique_ptr<Presenter>
PlatformWiring::makePresenter(TForm1& form, const std::function<std::int64_t()>& nowUs) {
    return makeWindowsPresenter(form, nowUs);
}

QString PlatformWiring::presenterText(const Presenter& presenter, QString& note) {
    return windowsPresenterText(presenter, note);
}

} // namespace vzp
