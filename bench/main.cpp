// SPDX-License-Identifier: GPL-3.0-or-later
// Measures on screen how long the task caption and the exposure last: the real window against
// a plain precise Qt timer and Qt's default coarse timer. Run it through run_bench.sh.
#include "Analysis.h"
#include "DamageWatcher.h"
#include "RealRun.h"
#include "StandInRun.h"
#include "WindowLook.h"
#include "ports/Presenter.h"

#include <QApplication>
#include <X11/Xlib.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using vzp::bench::Summary;

struct Options {
    int sessions = 10;
    int cycles = 50;
    bool details = false;
    bool programOnly = false;  // no stand-ins: the real window alone
    bool loaded = false;       // run_bench.sh --loaded: the copy's looser limit applies
    bool present = true;       // the real window through Present, where the server has it
    bool copy = true;          // and through the copy
    std::string screens;       // where the screens not whole are written
    std::string refreshStamps; // a bare client's reports of the server's refresh, if any
};

// A stretch of CLOCK_MONOTONIC.
struct Span {
    std::int64_t fromNs = 0;
    std::int64_t toNs = 0;
};

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (std::strcmp(argv[i], "--details") == 0) {
            options.details = true;
        } else if (std::strcmp(argv[i], "--program-only") == 0) {
            options.programOnly = true;
        } else if (std::strcmp(argv[i], "--loaded") == 0) {
            options.loaded = true;
        } else if (std::strcmp(argv[i], "--present-only") == 0) {
            options.copy = false;
        } else if (std::strcmp(argv[i], "--copy-only") == 0) {
            options.present = false;
        } else if (std::strcmp(argv[i], "--screens") == 0 && i + 1 < argc) {
            options.screens = argv[++i];
        } else if (std::strcmp(argv[i], "--refresh-stamps") == 0 && i + 1 < argc) {
            options.refreshStamps = argv[++i];
        } else if (std::strcmp(argv[i], "--sessions") == 0 && value > 0) {
            options.sessions = value;
            ++i;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && value > 0) {
            options.cycles = value;
            ++i;
        }
    }
    if (qEnvironmentVariable("VZP_PRESENTER") == QLatin1String("copy"))
        options.present = false;
    return options;
}

// The copy path's limits for the observer's |error|, ms.
constexpr double CopyMedian = 0.1;
constexpr double CopyMax = 0.5;
constexpr double CopyMaxLoaded = 1.0;
// The program's record against the observer, every phase, ms.
constexpr double RecordAgreement = 0.1;

void printRow(const char* phase, const char* subject, const Summary& s) {
    std::printf("%-9s %-22s %4zu %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f", phase, subject,
                s.count, s.min, s.median, s.p99, s.max, s.medianAbs, s.p99Abs, s.startLatency,
                s.endLatency);
    if (s.missed)
        std::printf("  (%zu not seen)", s.missed);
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

// The server's own refresh while the Present path ran, from a bare client's reports (frame and
// microseconds a line): every span of the caption's and of the exposure's frame count, minus
// nominal, as the program's record is taken.
struct BareRefresh {
    Spread caption;
    Spread exposure;
    double maxAbs() const { return std::max(caption.maxAbs, exposure.maxAbs); }
};

std::optional<BareRefresh> bareRefresh(const std::string& file, const std::vector<Span>& tasks,
                                       const std::vector<Span>& readBacks, double hz) {
    std::FILE* in = file.empty() || hz <= 0 ? nullptr : std::fopen(file.c_str(), "r");
    if (!in)
        return std::nullopt;
    std::map<std::uint64_t, std::int64_t> usAt;
    unsigned long long msc = 0;
    unsigned long long us = 0;
    while (std::fscanf(in, "%llu %llu", &msc, &us) == 2) {
        const auto ns = static_cast<std::int64_t>(us) * 1000;
        // Only while a task ran: opening a window can hold the server up for milliseconds.
        auto within = [ns](const Span& t) { return ns >= t.fromNs && ns <= t.toNs; };
        // Nor while the observer's read-back kept the server busy: the benchmark's load, not
        // the server's refresh (the program's own screens are read back between its onsets).
        if (std::any_of(tasks.begin(), tasks.end(), within) &&
            std::none_of(readBacks.begin(), readBacks.end(), within))
            usAt[msc] = static_cast<std::int64_t>(us);
    }
    std::fclose(in);
    auto spans = [&usAt](std::int64_t frames, double nominalMs) {
        std::vector<double> errors;
        for (const auto& [from, at] : usAt)
            if (const auto to = usAt.find(from + static_cast<std::uint64_t>(frames));
                to != usAt.end())
                errors.push_back(static_cast<double>(to->second - at) / 1000.0 - nominalMs);
        return spreadOf(errors);
    };
    BareRefresh bare{
        spans(vzp::framesFor(vzp::TaskPause, hz), vzp::TaskPause),
        spans(vzp::framesFor(vzp::ExposureTime * 1000, hz), vzp::ExposureTime * 1000.0)};
    if (bare.caption.count == 0 || bare.exposure.count == 0)
        return std::nullopt;
    return bare;
}

// The program's own record of each task against what the observer saw, and the targets of its
// path. Returns whether they are met.
bool printRecord(const std::vector<vzp::bench::DamageEvent>& events,
                 const vzp::bench::RealRun& real, const Options& options) {
    std::vector<double> captionRecord;
    std::vector<double> exposureRecord;
    std::vector<double> captionAgainst;
    std::vector<double> exposureAgainst;
    // Each screen's onset as the observer saw it, minus the one recorded.
    std::vector<double> captionLag;
    std::vector<double> exposureLag;
    std::vector<double> answerLag;
    std::vector<double> observed;
    std::map<std::int64_t, int> captionFrames;
    std::map<std::int64_t, int> exposureFrames;
    std::map<std::string, int> sources;
    double hz = 0;
    auto lag = [](std::int64_t seenNs, std::int64_t recordedUs) {
        return static_cast<double>(seenNs - recordedUs * 1000) / 1e6;
    };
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
        if (c.seen)
            observed.push_back(c.error);
        if (e.seen)
            observed.push_back(e.error);
        if (c.seen && m.captionOnsetUs)
            captionLag.push_back(lag(c.startNs, m.captionOnsetUs));
        if (e.seen && m.exposureOnsetUs)
            exposureLag.push_back(lag(e.startNs, m.exposureOnsetUs));
        if (e.seen && m.answerOnsetUs)
            answerLag.push_back(lag(e.endNs, m.answerOnsetUs));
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
    const std::size_t tasks = real.recorded().size();
    std::printf("\nthe program's own record (%s; onsets from",
                real.presented() ? "Present" : "copy");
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
    const Spread refresh = spreadOf(captionRecord);
    const Spread refreshExposure = spreadOf(exposureRecord);
    printSpread("caption: recorded duration minus nominal", refresh);
    printSpread("exposure: recorded duration minus nominal", refreshExposure);
    const Spread c = spreadOf(captionAgainst);
    const Spread e = spreadOf(exposureAgainst);
    printSpread("caption: record minus observer", c);
    printSpread("exposure: record minus observer", e);
    printSpread("caption onset: observer minus record", spreadOf(captionLag));
    printSpread("numbers' onset: observer minus record", spreadOf(exposureLag));
    printSpread("answer row's onset: observer minus record", spreadOf(answerLag));

    std::printf("  targets:\n");
    bool met = true;
    auto verdict = [&met](bool ok) {
        met = met && ok;
        return ok ? "yes" : "NO";
    };
    const vzp::bench::ScreenTally& screens = real.screens();
    int checked = 0;
    int whole = 0;
    for (std::size_t k = 0; k < screens.checked.size(); ++k) {
        checked += screens.checked[k];
        whole += screens.whole[k];
    }
    std::printf("  whole screens: %d of %d (", whole, checked);
    for (std::size_t k = 0; k < screens.checked.size(); ++k)
        std::printf("%s%s %d of %d", k ? ", " : "", vzp::bench::ScreenKindNames[k],
                    screens.whole[k], screens.checked[k]);
    std::printf("; most pixels differing in one: %d)\n", screens.largestDiffering);
    // Four read-backs a task: the caption, the numbers, the answer row, and it typed in.
    const bool allWhole = checked == 4 * static_cast<int>(tasks) && whole == checked && tasks > 0;
    std::printf("    every screen whole, read back against the widgets' own render "
                "(channels within %d, at most %d pixels off): %s\n",
                vzp::bench::ChannelTolerance, vzp::bench::DifferingAllowed, verdict(allWhole));
    const Spread seen = spreadOf(observed);
    const bool allSeen = seen.count == 2 * tasks && tasks > 0;
    std::printf("    every caption and exposure seen by the observer (%zu of %zu): %s\n",
                seen.count, 2 * tasks, verdict(allSeen));
    if (real.presented()) {
        const std::int64_t wantCaption = hz > 0 ? vzp::framesFor(vzp::TaskPause, hz) : -2;
        const std::int64_t wantExposure =
            hz > 0 ? vzp::framesFor(vzp::ExposureTime * 1000, hz) : -2;
        const bool exact = captionFrames.size() == 1 && exposureFrames.size() == 1 &&
                           captionFrames.begin()->first == wantCaption &&
                           exposureFrames.begin()->first == wantExposure;
        std::printf("    every caption %lld frames, every exposure %lld, none missed: %s\n",
                    static_cast<long long>(wantCaption), static_cast<long long>(wantExposure),
                    verdict(exact));
        // The simulated refresh's own spread from a bare client's reports at the same time,
        // not from the program's own stamps, which would measure the program against itself:
        // from each caption's handler to its answer row, and a refresh more either side.
        std::vector<Span> spans;
        for (std::size_t i = 0; i < real.captions().size(); ++i)
            spans.push_back({real.captions()[i].start.markNs - 20'000'000,
                             real.exposures()[i].end.markNs + 20'000'000});
        // A refresh's length past each read-back: a report due during it comes at its end.
        std::vector<Span> busy;
        for (const auto& [from, to] : real.readBacks())
            busy.push_back({from, to + 20'000'000});
        const std::optional<BareRefresh> bare = bareRefresh(options.refreshStamps, spans, busy, hz);
        if (bare) {
            printSpread("bare client: caption's frames minus nominal", bare->caption);
            printSpread("bare client: exposure's frames minus nominal", bare->exposure);
            std::printf("    observer's |error| %.3f ms within the refresh's own spread, from a "
                        "bare client (%.3f ms): %s\n",
                        seen.maxAbs, bare->maxAbs(),
                        verdict(allSeen && seen.maxAbs <= bare->maxAbs()));
        } else {
            std::printf("    observer's |error| %.3f ms within the refresh's own spread: NO (no "
                        "bare client's reports: --refresh-stamps)\n",
                        seen.maxAbs);
            met = false;
        }
    } else {
        std::vector<double> magnitudes;
        for (double v : observed)
            magnitudes.push_back(std::abs(v));
        const double median = vzp::bench::quantile(magnitudes, 0.5);
        const double limit = options.loaded ? CopyMaxLoaded : CopyMax;
        std::printf("    observer's |error| median %.3f <= %.2f ms, max %.3f <= %.2f ms: %s\n",
                    median, CopyMedian, seen.maxAbs, limit,
                    verdict(allSeen && median <= CopyMedian && seen.maxAbs <= limit));
    }
    const bool agrees = c.count == tasks && e.count == tasks && tasks > 0 &&
                        c.maxAbs <= RecordAgreement && e.maxAbs <= RecordAgreement;
    std::printf("    record within %.1f ms of the observer for every phase (max %.3f): %s\n",
                RecordAgreement, std::max(c.maxAbs, e.maxAbs), verdict(agrees));
    return met;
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
    // A blinking text cursor in a practice field changes the screen where the caption and the
    // panels go: the observer cannot tell the two apart.
    QApplication::setCursorFlashTime(0);

    vzp::bench::DamageWatcher watcher;
    if (const std::string problem = watcher.start(nullptr); !problem.empty()) {
        std::fprintf(stderr, "vzp_timing_bench: %s\n", problem.c_str());
        return 2;
    }

    std::unique_ptr<vzp::bench::RealRun> present;
    std::unique_ptr<vzp::bench::RealRun> copy;
    if (options.present) {
        std::fprintf(stderr, "real window, Present where available: %d sessions\n",
                     options.sessions);
        present = std::make_unique<vzp::bench::RealRun>(options.sessions, false, watcher,
                                                        options.screens);
        present->run();
    }
    if (options.copy) {
        std::fprintf(stderr, "real window, copy: %d sessions\n", options.sessions);
        copy =
            std::make_unique<vzp::bench::RealRun>(options.sessions, true, watcher, options.screens);
        copy->run();
    }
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
    const char* presentName =
        present && present->presented() ? "program, Present" : "program (no Present)";
    for (const bool captions : {true, false}) {
        const char* phase = captions ? "caption" : "exposure";
        auto of = [captions](const auto& run) {
            return captions ? run.captions() : run.exposures();
        };
        if (present)
            printRow(phase, presentName, summarize(events, of(*present)));
        if (copy)
            printRow(phase, "program, copy", summarize(events, of(*copy)));
        if (cycles > 0) {
            printRow(phase, "plain PreciseTimer", summarize(events, of(precise)));
            printRow(phase, "plain CoarseTimer", summarize(events, of(coarse)));
        }
    }
    bool met = true;
    if (present)
        met = printRecord(events, *present, options) && met;
    if (copy) {
        std::printf("\nscreens rendered ahead, then drawn alike by the widgets' own repaint: %d "
                    "of %d\n",
                    copy->screensMatching(), copy->screensChecked());
        met = printRecord(events, *copy, options) && met;
    }
    if (options.details) {
        if (present)
            printDetails(events, *present);
        if (copy)
            printDetails(events, *copy);
    }
    std::printf("\nall targets met: %s\n", met ? "yes" : "NO");
    return 0;
}
