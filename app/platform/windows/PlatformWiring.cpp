// SPDX-License-Identifier: GPL-3.0-or-later
// Windows' part of the start: the system menu's window and the copy at the DWM's refresh.
#include "PlatformWiring.h"

#include "BackingStorePresenter.h"
#include "DwmRefreshSource.h"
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
    return std::make_unique<BackingStorePresenter>(form, nowUs,
                                                   std::make_unique<DwmRefreshSource>());
}

QString PlatformWiring::presenterNote(const Presenter& presenter, const QString& copyNote) {
    Q_UNUSED(presenter);
    const QString noFlip = QStringLiteral("показа через DXGI (flip model) в этой версии нет");
    return copyNote.isEmpty() ? noFlip : copyNote + QStringLiteral("; ") + noFlip;
}

} // namespace vzp
