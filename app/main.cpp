// SPDX-License-Identifier: GPL-3.0-or-later
// The program: a terminal command, or the window with everything it calls wired to it.
#include "About.h"
#include "AppSettings.h"
#include "CommandLine.h"
#include "DatabaseSetup.h"
#include "DialogPrompts.h"
#include "DurableFile.h"
#include "InstanceLock.h"
#include "PlatformWiring.h"
#include "PreciseTimer.h"
#include "QtTranslation.h"
#include "Regional.h"
#include "ResultsStore.h"
#include "StartupWork.h"
#include "SystemClock.h"
#include "SystemFiles.h"
#include "Terminal.h"
#include "TimingCheckReport.h"
#include "TimingThread.h"
#include "VisualMemoryUnit.h"
#include "WindowLook.h"
#include "XlsxExport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>
#include <QTranslator>
#include <cstdio>
#include <optional>

namespace {

void nameApplication() {
    QCoreApplication::setOrganizationName(QString::fromLatin1(vzp::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(vzp::ApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vzp::ApplicationVersion));
}

// Maximized where a window manager does it; the whole available screen where none runs.
void showFullScreenWindow(QWidget& window) {
    if (QScreen* screen = window.screen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    window.activateWindow();
    window.setFocus();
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
        setup.presenter = vzp::PlatformWiring::presenterText(form.presenter(), setup.presenterNote);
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
        if (const QByteArray lineEnd = vzp::sys::textLineEnd(); lineEnd != "\n")
            bytes.replace("\n", lineEnd);
        bytes.prepend(vzp::sys::textFileStart());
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

} // namespace

int main(int argc, char* argv[]) {
    const vzp::Result<vzp::Options> parsed =
        vzp::parseCommandLine(vzp::commandLineArguments(argc, argv));
    if (!parsed || !parsed->opensWindow()) {
        vzp::terminal::attachParentConsole();
        QCoreApplication core(argc, argv);
        nameApplication();
        vzp::StandardConsole console;
        return vzp::runTerminalCommand(parsed, console);
    }
    const vzp::Options& options = parsed.value();
    if (options.timingCheck)
        vzp::terminal::attachParentConsole(); // the report goes to the console it was started from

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
            vzp::terminal::attachParentConsole();
            vzp::terminal::printError(taken ? vzp::alreadyRunningText() : taken.failure());
        }
        if (taken && taken.value() == vzp::InstanceLock::State::HeldByRunningCopy)
            return vzp::ExitAlreadyRunning;
    }

    const bool platformAsked = vzp::PlatformWiring::chooseWindowSystem();
    QApplication app(argc, argv);
    vzp::PlatformWiring::logWindowSystem(platformAsked);
    // No display name: on X11 Qt would append it to every caption ("5 — DELK.VZP-5"), and the
    // captions are the program's own ("DELK.VZP-5", then the task's number).
    nameApplication();
    QTranslator qtRussian; // installed after the first frame
    vzp::installFontSubstitutions();

    vzp::AppSettings settings(options.settingsFile);
    const vzp::OperatorSettings operatorCheck = settings.operatorSettings();
    if (!settings.resultsFolderShared())
        vzp::sys::keepNewFilesPrivate();
    const QString resultsFolder =
        vzp::resolveResultsFolder(options.resultsDir, settings.resultsFolder());
    vzp::ResultsStore results(resultsFolder);
    results.setNameStorage(settings.namesInProtocolOnly() ? vzp::NameStorage::ProtocolOnly
                                                          : vzp::NameStorage::AllFiles);
    // The sessions that wait for the database go in the background, after the first frame.
    const std::unique_ptr<vzp::db::DatabaseSender> database =
        vzp::db::senderFromSettings(settings, results.resultsFolder());
    vzp::PlatformWiring platform; // the desktop restores what it changed when it goes
    vzp::SystemClock clock;
    vzp::PreciseTimer timer(platform.timingThread());
    vzp::DialogPrompts prompts;

    // The first frame shows the entry panel with its controls hidden: they, the icon and the
    // fonts they read come after it.
    // The timing check keeps nothing of its sessions.
    const std::unique_ptr<vzp::TForm1> window =
        platform.makeForm(vzp::FormSeams{platform.desktop(), clock, timer, operatorCheck, prompts,
                                         options.timingCheck ? nullptr : &results,
                                         [] { return vzp::systemRegionalSettings(); },
                                         options.timingCheck ? nullptr : database.get()},
                          vzp::Controls::Later);
    vzp::TForm1& form = *window;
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

    platform.closeOnTermination(form);

    // Nothing of this is in the first frame; all of it is done before anyone can sign in.
    vzp::afterFirstFrame(form, [&] {
        form.buildControls();
        if (std::unique_ptr<vzp::Presenter> presenter =
                platform.makePresenter(form, [&clock] { return clock.nowUs(); }))
            form.usePresenter(std::move(presenter));
        QApplication::setWindowIcon(vzp::programIcon());
        platform.firstFrameShown();
        // Qt's own texts: the buttons of the standard windows, the first of them just below.
        if (const vzp::Result<> translated = vzp::installQtRussian(qtRussian); !translated.ok())
            vzp::terminal::printError(translated.failure());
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
