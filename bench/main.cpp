// SPDX-License-Identifier: GPL-3.0-or-later
// Measures on screen how long the task caption and the exposure last: the real window against
// a plain precise Qt timer and Qt's default coarse timer. Run it through run_bench.sh.
#include "Analysis.h"
#include "DamageWatcher.h"
#include "RealRun.h"
#include "StandInRun.h"
#include "WindowLook.h"

#include <QApplication>
#include <X11/Xlib.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vzp::bench::Summary;

struct Options {
    int sessions = 10;
    int cycles = 50;
    bool details = false;
};

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (std::strcmp(argv[i], "--details") == 0) {
            options.details = true;
        } else if (std::strcmp(argv[i], "--sessions") == 0 && value > 0) {
            options.sessions = value;
            ++i;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && value > 0) {
            options.cycles = value;
            ++i;
        }
    }
    return options;
}

constexpr double TargetMedian = 0.25;
constexpr double TargetP99 = 1.0;

void printRow(const char* phase, const char* subject, const Summary& s, bool judged) {
    std::printf("%-9s %-22s %4zu %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f", phase, subject,
                s.count, s.min, s.median, s.p99, s.max, s.medianAbs, s.p99Abs, s.startLatency,
                s.endLatency);
    if (s.missed)
        std::printf("  (%zu not seen)", s.missed);
    if (judged) {
        const bool met = s.count > 0 && s.medianAbs <= TargetMedian && s.p99Abs <= TargetP99;
        std::printf("  %s", met ? "meets target" : "MISSES target");
    }
    std::printf("\n");
}

// Each task of the real window: which of the five it was, and how its two phases showed.
void printDetails(const std::vector<vzp::bench::DamageEvent>& events,
                  const vzp::bench::RealRun& real) {
    std::printf("\nreal window, each task (ms): caption error, its latencies in/out; exposure "
                "error, its latencies in/out, and how far apart its two ticks fell, minus "
                "nominal\n");
    for (std::size_t i = 0; i < real.captions().size(); ++i) {
        const auto c = vzp::bench::measure(events, real.captions()[i]);
        const auto& exposure = real.exposures()[i];
        const auto e = vzp::bench::measure(events, exposure);
        const double ticks =
            static_cast<double>(exposure.end.markNs - exposure.start.markNs) / 1e6 -
            exposure.nominalMs;
        std::printf("session %2zu task %zu  %8.3f %7.3f %7.3f   %8.3f %7.3f %7.3f %8.3f\n",
                    i / 5 + 1, i % 5 + 1, c.error, c.startLatency, c.endLatency, e.error,
                    e.startLatency, e.endLatency, ticks);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    // Qt's connection and the watcher's live on different threads.
    XInitThreads();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // Qt took the user's locale: keep the decimal point
    vzp::installFontSubstitutions();

    vzp::bench::DamageWatcher watcher;
    if (const std::string problem = watcher.start(nullptr); !problem.empty()) {
        std::fprintf(stderr, "vzp_timing_bench: %s\n", problem.c_str());
        return 2;
    }

    std::fprintf(stderr, "real window: %d sessions\n", options.sessions);
    vzp::bench::RealRun real(options.sessions);
    real.run();
    std::fprintf(stderr, "stand-in, Qt::PreciseTimer: %d cycles\n", options.cycles);
    vzp::bench::StandInRun precise(Qt::PreciseTimer, options.cycles);
    precise.run();
    std::fprintf(stderr, "stand-in, Qt::CoarseTimer: %d cycles\n", options.cycles);
    vzp::bench::StandInRun coarse(Qt::CoarseTimer, options.cycles);
    coarse.run();
    watcher.stop();
    std::fflush(stderr);

    const auto events = watcher.events();
    std::printf("On-screen duration minus nominal, ms (XDamage, first damaged rectangle of each "
                "change;\nmedian and p99 by nearest rank; latency: median from the handler to "
                "the screen)\n\n");
    std::printf("%-9s %-22s %4s %8s %8s %8s %8s %8s %8s %8s %8s\n", "phase", "driven by", "n",
                "min", "median", "p99", "max", "|med|", "|p99|", "lat.in", "lat.out");
    printRow("caption", "real window", summarize(events, real.captions()), true);
    printRow("caption", "plain PreciseTimer", summarize(events, precise.captions()), false);
    printRow("caption", "plain CoarseTimer", summarize(events, coarse.captions()), false);
    printRow("exposure", "real window", summarize(events, real.exposures()), true);
    printRow("exposure", "plain PreciseTimer", summarize(events, precise.exposures()), false);
    printRow("exposure", "plain CoarseTimer", summarize(events, coarse.exposures()), false);
    std::printf("\nscreens rendered ahead, then drawn alike by the widgets' own repaint: %d of "
                "%d\n",
                real.screensMatching(), real.screensChecked());
    if (options.details)
        printDetails(events, real);
    std::printf("\ntargets for the real window: median |error| <= %.2f ms, p99 |error| <= %.2f "
                "ms\n",
                TargetMedian, TargetP99);
    return 0;
}
