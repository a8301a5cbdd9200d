// SPDX-License-Identifier: GPL-3.0-or-later
#include "About.h"
#include "AppSettings.h"
#include "CommandLine.h"
#include "DatabaseSetup.h"
#include "DialogPrompts.h"
#include "DurableFile.h"
#include "InstanceLock.h"
#include "PlatformDesktopServices.h"
#include "PreciseTimer.h"
#include "QtTranslation.h"
#include "Regional.h"
#include "ResultsStore.h"
#include "StartupWork.h"
#include "SystemClock.h"
#include "TimingCheckReport.h"
#include "TimingThread.h"
#include "VisualMemoryUnit.h"
#include "WindowLook.h"
#include "XlsxExport.h"

#ifndef Q_OS_WIN
#include "RtkitBroker.h"
#include "X11DesktopServices.h"
#include "X11PresentPresenter.h"
#endif

#include "BackingStorePresenter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>
#include <QTranslator>
#include <cstdio>
#include <optional>
#ifdef Q_OS_WIN
#include "windows/DxgiFlipPresenter.h"
#include "windows/ParentConsole.h"
#include "windows/SystemMenuForm.h"
#else
#include "SignalRestore.h"
#endif

namespace {

#ifdef Q_OS_WIN
using MainForm = vzp::SystemMenuForm; // takes the system menu's commands
#else
using MainForm = vzp::TForm1;
#endif

void nameApplication() {
    QCoreApplication::setOrganizationName(QString::fromLatin1(vzp::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(vzp::ApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vzp::ApplicationVersion));
}

// A line on standard error, readable on a Windows console as in a log file.
void printError(const QString& text) {
#ifdef Q_OS_WIN
    vzp::ConsoleWriter(stderr).write(text.toUtf8() + '\n');
#else
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
#endif
}

// Maximized where a window manager does it; the whole available screen where none runs.
void showFullScreenWindow(QWidget& window) {
    if (QScreen* screen = window.screen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    window.activateWindow();
    window.setFocus();
}

// How the screens reached the display, and why not better where that is known.
QString presenterText(const vzp::Presenter& presenter, QString& note) {
#ifdef Q_OS_WIN
    return vzp::windowsPresenterText(presenter, note);
#else
    if (presenter.countsFrames())
        return QStringLiteral("X Present: каждый экран к своему кадру, время показа от X-сервера");
    const auto* copy = dynamic_cast<const vzp::BackingStorePresenter*>(&presenter);
    note = copy ? copy->unalignedBecause() : QString();
    if (const auto* present = dynamic_cast<const vzp::X11PresentPresenter*>(&presenter))
        note = present->copyingBecause();
    if (presenter.copiesAtRefresh() && copy && copy->unalignedBecause().isEmpty())
        return QStringLiteral("копия в окно на обновлении композитора (DWM), время показа — "
                              "это обновление");
    return QStringLiteral("копия в окно сразу, время показа — часы копии");
#endif
}

Qt::Corner cornerOf(const QString& name) {
    if (name == u"top-left")
        return Qt::TopLeftCorner;
    if (name == u"top-right")
        return Qt::TopRightCorner;
    return name == u"bottom-left" ? Qt::BottomLeftCorner : Qt::BottomRightCorner;
}

// The test's screens on this display without a subject; the report goes to standard output and
// to the results folder, and the program ends with 0 once it is on disk.
void runTimingCheck(vzp::TForm1& form, const vzp::Options& options, const QString& folder,
                    const vzp::SessionClock& clock) {
    if (!options.photodiode.isEmpty())
        form.setPhotodiode(cornerOf(options.photodiode));
    auto finished = [&form, &clock, options, folder](const std::vector<vzp::PhaseMarks>& cycles) {
        vzp::TimingCheckSetup setup;
        setup.version = QString::fromLatin1(vzp::ApplicationVersion);
        setup.when = clock.wallNow();
        setup.cycles = options.cycles;
        setup.presenter = presenterText(form.presenter(), setup.presenterNote);
        setup.presenterHz = form.presenter().refreshHz();
        setup.photodiode = options.photodiode;
        if (const QScreen* screen = form.screen()) {
            setup.modeHz = screen->refreshRate();
            setup.screenName = screen->name();
            setup.screenMaker = (screen->manufacturer() + u' ' + screen->model()).trimmed();
            setup.scale = screen->devicePixelRatio();
            setup.widthPx = qRound(screen->size().width() * setup.scale);
            setup.heightPx = qRound(screen->size().height() * setup.scale);
        }
        const QString report = vzp::timingCheckReport(setup, cycles);
        vzp::StandardConsole console;
        console.out() << report;
        console.out().flush();
        QByteArray bytes = report.toUtf8();
#ifdef Q_OS_WIN
        bytes.replace("\n", "\r\n").prepend("\xEF\xBB\xBF");
#endif
        const QString path = QDir(folder).filePath(vzp::timingCheckFileName(setup.when));
        vzp::Result<> saved = vzp::durable::makeFolder(folder);
        if (saved)
            saved = vzp::durable::replaceContents(path, bytes);
        if (saved)
            console.err() << QStringLiteral("Отчёт проверки записан: «%1».\n")
                                 .arg(QDir::toNativeSeparators(path));
        else
            console.err() << QStringLiteral("Отчёт проверки не записан в «%1»: %2.\n")
                                 .arg(QDir::toNativeSeparators(path), saved.failure());
        console.err().flush();
        form.close();
        QCoreApplication::exit(saved ? 0 : vzp::ExitFailed);
    };
    form.startTimingCheck({options.cycles, 1000, finished});
}

#ifndef Q_OS_WIN
void logWindowSystem(bool asked) {
    const QString platform = QGuiApplication::platformName();
    const bool waylandSession =
        vzp::X11DesktopServices::currentSession() == vzp::X11DesktopServices::Session::Wayland;
    const char* why = asked ? "as QT_QPA_PLATFORM asks"
                            : (platform == QLatin1String("xcb")
                                   ? (waylandSession ? "XWayland in a Wayland session" : "X11")
                                   : "no X server to connect to");
    qInfo("Window system: %s (%s)", qPrintable(platform), why);
    if (platform != QLatin1String("xcb"))
        qInfo("Window system: without X11 the screens are timed by the program's own clock "
              "(copy_clock), the keyboard layout is the desktop's and its panels stay");
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    const vzp::Result<vzp::Options> parsed =
        vzp::parseCommandLine(vzp::commandLineArguments(argc, argv));
    if (!parsed || !parsed->opensWindow()) {
#ifdef Q_OS_WIN
        vzp::attachParentConsole();
#endif
        QCoreApplication core(argc, argv);
        nameApplication();
        vzp::StandardConsole console;
        return vzp::runTerminalCommand(parsed, console);
    }
    const vzp::Options& options = parsed.value();
#ifdef Q_OS_WIN
    if (options.timingCheck)
        vzp::attachParentConsole(); // the report goes to the console it was started from
#endif

    // Settled before the window system is reached: a copy refused here puts up nothing, not even
    // a message box, since on this display whatever it shows lands over the running copy's
    // full-screen window and its subject. It says why on standard error, where a desktop start
    // sends it to the session's log, and ends with its own code.
    const QString display =
        vzp::InstanceLock::displayKey([](const char* name) { return qEnvironmentVariable(name); });
    std::optional<vzp::InstanceLock> instance;
    if (!display.isEmpty()) {
        instance.emplace(vzp::InstanceLock::defaultFolder(), display);
        const vzp::Result<vzp::InstanceLock::State> taken = instance->take();
        if (!taken || taken.value() == vzp::InstanceLock::State::HeldByRunningCopy) {
#ifdef Q_OS_WIN
            vzp::attachParentConsole();
#endif
            printError(taken ? vzp::alreadyRunningText() : taken.failure());
        }
        if (taken && taken.value() == vzp::InstanceLock::State::HeldByRunningCopy)
            return vzp::ExitAlreadyRunning;
    }

#ifndef Q_OS_WIN
    // Qt takes native Wayland wherever a compositor runs, but the screens' timing (Present), the
    // keyboard layout and the panels are X11's: a Wayland session runs the program under
    // XWayland unless the user asks for another platform.
    const bool platformAsked = !qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty();
    if (!platformAsked)
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
#endif
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    logWindowSystem(platformAsked);
#endif
    // No display name: on X11 Qt would append it to every caption ("5 — DELK.VZP-5"), and the
    // captions are the program's own ("DELK.VZP-5", then the task's number).
    nameApplication();
    QTranslator qtRussian; // installed after the first frame
    vzp::installFontSubstitutions();

    vzp::AppSettings settings(options.settingsFile);
    const vzp::OperatorSettings operatorCheck = settings.operatorSettings();
    if (!settings.resultsFolderShared())
        vzp::keepNewFilesPrivate();
    const QString resultsFolder =
        vzp::resolveResultsFolder(options.resultsDir, settings.resultsFolder());
    vzp::ResultsStore results(resultsFolder);
    results.setNameStorage(settings.namesInProtocolOnly() ? vzp::NameStorage::ProtocolOnly
                                                          : vzp::NameStorage::AllFiles);
    // The sessions that wait for the database go in the background, after the first frame.
    const std::unique_ptr<vzp::db::DatabaseSender> database =
        vzp::db::senderFromSettings(settings, results.resultsFolder());
    vzp::PlatformDesktopServices desktop; // restores what it changed when it goes
#ifndef Q_OS_WIN
    desktop.holdSounds(); // the start sound comes with the first frame, not before it
#endif
    vzp::SystemClock clock;
#ifdef Q_OS_WIN
    vzp::PreciseTimer timer(vzp::makeTimingThread());
#else
    vzp::RtkitBroker realtimeBroker; // asked only where SCHED_FIFO is refused
    vzp::PreciseTimer timer(vzp::makeTimingThread(vzp::TimingPriority{&realtimeBroker, nullptr}));
#endif
    vzp::DialogPrompts prompts;

    // The first frame shows the entry panel with its controls hidden: they, the icon and the
    // fonts they read come after it.
    // The timing check keeps nothing of its sessions.
    MainForm form(vzp::FormSeams{desktop, clock, timer, operatorCheck, prompts,
                                 options.timingCheck ? nullptr : &results,
                                 [] { return vzp::systemRegionalSettings(); },
                                 options.timingCheck ? nullptr : database.get()},
                  vzp::Controls::Later);
    form.setPlacement(settings.designPlacement() ? vzp::Placement::Design
                                                 : vzp::Placement::Centred);
    prompts.setParentWindow(&form);
    if (vzp::xlsxExportAvailable())
        form.setWorkbookExport(
            {[](const QString& folder, const QString& file) {
                 const vzp::Result<vzp::WorkbookWritten> written = vzp::exportXlsx(folder, file);
                 if (!written)
                     return vzp::Result<>(vzp::Failure{written.failure()});
                 if (!written->leftOut.isEmpty())
                     return vzp::Result<>(vzp::Failure{vzp::leftOutText(file, written->leftOut)});
                 return vzp::success();
             },
             {}});
    vzp::TAboutBox aboutBox([&form] { form.AboutConfirmed(); });
    form.setAboutBox(&aboutBox);

#ifndef Q_OS_WIN
    // Ended from outside: close the window the normal way, so taskbar and cursor come back.
    vzp::SignalRestore signalRestore;
    QObject::connect(&signalRestore, &vzp::SignalRestore::terminationRequested, &form,
                     [&form](int signalNumber) {
                         form.close();
                         QCoreApplication::exit(128 + signalNumber);
                     });
    if (const vzp::Result<> started = signalRestore.start(); !started)
        std::fprintf(stderr, "%s\n", started.failure().toLocal8Bit().constData());
#endif

    // Nothing of this is in the first frame; all of it is done before anyone can sign in.
    vzp::afterFirstFrame(form, [&] {
        form.buildControls();
#ifndef Q_OS_WIN
        // The window must exist on the server before its screens can be handed to it.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            form.usePresenter(vzp::makeX11Presenter(form));
#else
        form.usePresenter(vzp::makeWindowsPresenter(form, [&clock] { return clock.nowUs(); }));
#endif
        QApplication::setWindowIcon(vzp::programIcon());
#ifndef Q_OS_WIN
        desktop.releaseSounds();
#endif
        // Qt's own texts: the buttons of the standard windows, the first of them just below.
        if (const vzp::Result<> translated = vzp::installQtRussian(qtRussian); !translated.ok())
            printError(translated.failure());
        if (options.timingCheck) {
            runTimingCheck(form, options, resultsFolder, clock);
            return;
        }
        if (const vzp::Result<> usable = operatorCheck.usable(); !usable)
            prompts.warn(usable.failure());
        // A session a crash, a kill or a full disk left unfinished is finished from its own
        // files: only those its lock file marks are read, never the whole folder.
        if (const vzp::Result<int> recovered =
                results.finishInterruptedSessions(vzp::systemRegionalSettings());
            !recovered)
            prompts.warn(recovered.failure());
        if (database) {
            if (!database->unusable().isEmpty())
                prompts.warn(QStringLiteral("Сеансы не будут отправляться в базу данных, пока "
                                            "это не исправлено: %1.")
                                 .arg(database->unusable()));
            database->sendInBackground();
        }
    });
    showFullScreenWindow(form);
    return QApplication::exec();
}
