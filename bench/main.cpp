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
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using vzp::bench::Summary;

struct Options {
    int sessions = 10;
    int cycles = 50;
    bool details = false;
    bool programOnly = false; // no stand-ins: the real window alone
};

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (std::strcmp(argv[i], "--details") == 0) {
            options.details = true;
        } else if (std::strcmp(argv[i], "--program-only") == 0) {
            options.programOnly = true;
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

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
    double maxAbs = 0;
    std::size_t count = 0;
};

Spread spreadOf(const std::vector<double>& values) {
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    s.median = vzp::bench::quantile(values, 0.5);
    s.maxAbs = std::max(std::abs(s.min), std::abs(s.max));
    return s;
}

void printSpread(const char* what, const Spread& s) {
    std::printf("  %-44s %3zu %8.3f %8.3f %8.3f\n", what, s.count, s.min, s.median, s.max);
}

// The program's own record of each task: its onsets (and frames) against what the observer saw.
void printRecord(const std::vector<vzp::bench::DamageEvent>& events,
                 const vzp::bench::RealRun& real) {
    std::vector<double> captionRecord;
    std::vector<double> exposureRecord;
    std::vector<double> captionAgainst;
    std::vector<double> exposureAgainst;
    std::map<std::int64_t, int> captionFrames;
    std::map<std::int64_t, int> exposureFrames;
    std::map<std::string, int> sources;
    double hz = 0;
    for (std::size_t i = 0; i < real.recorded().size(); ++i) {
        const vzp::PhaseMarks& m = real.recorded()[i];
        ++captionFrames[m.captionFrames()];
        ++exposureFrames[m.exposureFrames()];
        ++sources[m.onsetSource == vzp::OnsetSource::DisplayServer ? "display server"
                  : m.onsetSource == vzp::OnsetSource::CopyClock   ? "copy clock"
                                                                   : "none"];
        hz = std::max(hz, m.refreshHz);
        const auto c = vzp::bench::measure(events, real.captions()[i]);
        const auto e = vzp::bench::measure(events, real.exposures()[i]);
        if (m.captionOnsetUs && m.exposureOnsetUs) {
            const double recorded =
                static_cast<double>(m.exposureOnsetUs - m.captionOnsetUs) / 1000.0 - vzp::TaskPause;
            captionRecord.push_back(recorded);
            if (c.seen)
                captionAgainst.push_back(recorded - c.error);
        }
        if (m.exposureOnsetUs && m.answerOnsetUs) {
            const double recorded =
                static_cast<double>(m.answerOnsetUs - m.exposureOnsetUs) / 1000.0 -
                vzp::ExposureTime * 1000;
            exposureRecord.push_back(recorded);
            if (e.seen)
                exposureAgainst.push_back(recorded - e.error);
        }
    }
    std::printf("\nthe program's own record (%s; onsets from",
                real.presented() ? "Present" : "backing-store copy");
    for (const auto& [source, n] : sources)
        std::printf(" %s x%d", source.c_str(), n);
    std::printf(", refresh %.3f Hz)\n", hz);
    auto printFrames = [](const char* what, const std::map<std::int64_t, int>& frames) {
        std::printf("  %s frames:", what);
        for (const auto& [count, n] : frames)
            std::printf(" %lld x%d", static_cast<long long>(count), n);
        std::printf("\n");
    };
    printFrames("caption", captionFrames);
    printFrames("exposure", exposureFrames);
    std::printf("  %-44s %3s %8s %8s %8s\n", "ms", "n", "min", "median", "max");
    printSpread("caption: recorded duration minus nominal", spreadOf(captionRecord));
    printSpread("exposure: recorded duration minus nominal", spreadOf(exposureRecord));
    const Spread c = spreadOf(captionAgainst);
    const Spread e = spreadOf(exposureAgainst);
    printSpread("caption: record minus observer", c);
    printSpread("exposure: record minus observer", e);
    const bool agrees = c.count > 0 && e.count > 0 && c.maxAbs <= 0.1 && e.maxAbs <= 0.1;
    std::printf("  record within 0.1 ms of the observer for every phase: %s\n",
                agrees ? "yes" : "NO");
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
    const int cycles = options.programOnly ? 0 : options.cycles;
    std::fprintf(stderr, "stand-in, Qt::PreciseTimer: %d cycles\n", cycles);
    vzp::bench::StandInRun precise(Qt::PreciseTimer, cycles);
    precise.run();
    std::fprintf(stderr, "stand-in, Qt::CoarseTimer: %d cycles\n", cycles);
    vzp::bench::StandInRun coarse(Qt::CoarseTimer, cycles);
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
    printRecord(events, real);
    if (options.details)
        printDetails(events, real);
    std::printf("\ntargets for the real window: median |error| <= %.2f ms, p99 |error| <= %.2f "
                "ms\n",
                TargetMedian, TargetP99);
    return 0;
}
