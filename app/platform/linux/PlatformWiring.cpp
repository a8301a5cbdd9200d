// SPDX-License-Identifier: GPL-3.0-or-later
// Linux's part of the start: XWayland over native Wayland, sounds after the first frame, rtkit
// for the timing thread, SIGTERM and friends closing the window, Present on an X server.
#include "PlatformWiring.h"

#include "BackingStorePresenter.h"
#include "TimingThread.h"
#include "X11PresentPresenter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>

namespace vzp {

bool PlatformWiring::chooseWindowSystem() {
    // Qt takes native Wayland wherever a compositor runs, but the screens' timing (Present), the
    // keyboard layout and the panels are X11's: a Wayland session runs the program under
    // XWayland unless the user asks for another platform.
    const bool asked = !qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty();
    if (!asked)
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    return asked;
}

void PlatformWiring::logWindowSystem(bool asked) {
    const QString platform = QGuiApplication::platformName();
    const bool waylandSession =
        X11DesktopServices::currentSession() == X11DesktopServices::Session::Wayland;
    const char* why = asked ? "as QT_QPA_PLATFORM asks"
                            : (platform == QLatin1String("xcb")
                                   ? (waylandSession ? "XWayland in a Wayland session" : "X11")
                                   : "no X server to connect to");
    qInfo("Window system: %s (%s)", qPrintable(platform), why);
    if (platform != QLatin1String("xcb"))
        qInfo("Window system: without X11 the screens are timed by the program's own clock "
              "(copy_clock), the keyboard layout is the desktop's and its panels stay");
}

PlatformWiring::PlatformWiring() {
    m_desktop.holdSounds(); // the start sound comes with the first frame, not before it
}

std::unique_ptr<WakeSource> PlatformWiring::timingThread() {
    return makeTimingThread(TimingPriority{&m_realtimeBroker, nullptr});
}

std::unique_ptr<TForm1> PlatformWiring::makeForm(FormSeams seams, Controls controls) {
    return std::make_unique<TForm1>(seams, controls);
}

void PlatformWiring::closeOnTermination(TForm1& form) {
    QObject::connect(&m_signalRestore, &SignalRestore::terminationRequested, &form,
                     [&form](int signalNumber) {
                         form.close();
                         QCoreApplication::exit(128 + signalNumber);
                     });
    if (const Result<> started = m_signalRestore.start(); !started)
        std::fprintf(stderr, "%s\n", started.failure().toLocal8Bit().constData());
}

std::unique_ptr<Presenter>
PlatformWiring::makePresenter(TForm1& form, const std::function<std::int64_t()>& nowUs) {
    Q_UNUSED(nowUs); // Present's times are the X server's
    // The window must exist on the server before its screens can be handed to it.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return makeX11Presenter(form);
}

void PlatformWiring::firstFrameShown() {
    m_desktop.releaseSounds();
}

QString PlatformWiring::presenterText(const Presenter& presenter, QString& note) {
    if (presenter.countsFrames())
        return QStringLiteral("X Present: каждый экран к своему кадру, время показа от X-сервера");
    const auto* copy = dynamic_cast<const BackingStorePresenter*>(&presenter);
    note = copy ? copy->unalignedBecause() : QString();
    if (const auto* present = dynamic_cast<const X11PresentPresenter*>(&presenter))
        note = present->copyingBecause();
    if (presenter.copiesAtRefresh() && copy && copy->unalignedBecause().isEmpty())
        return QStringLiteral("копия в окно на обновлении композитора (DWM), время показа — "
                              "это обновление");
    return QStringLiteral("копия в окно сразу, время показа — часы копии");
}

} // namespace vzp
