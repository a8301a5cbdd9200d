// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a peer presentation program on the X display and measures, through XDamage from a
// connection of its own, how long its captions and exposures stayed on screen.
//   vzp_peer_watch NAME -- PROGRAM [ARGS...]
// The peer shows, per task, a caption for 1000 ms, the numbers for 2000 ms, then another
// screen, and pauses before the next task. Prints one row per phase for "NAME", in the timing
// benchmark's columns, with the standard deviation of the errors.
#include "DamageWatcher.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double CaptionMs = 1000;
constexpr double ExposureMs = 2000;
constexpr double MatchMs = 100;    // a phase this far off its length is not one
constexpr double SameChangeMs = 4; // damage this close to a change's first is the same change

double at(const std::vector<double>& sorted, double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void printRow(const char* phase, const char* name, std::vector<double> errors) {
    if (errors.empty()) {
        std::printf("%-9s %-22s %4d   (no phase seen)\n", phase, name, 0);
        return;
    }
    std::sort(errors.begin(), errors.end());
    std::vector<double> absolute(errors.size());
    std::transform(errors.begin(), errors.end(), absolute.begin(),
                   [](double e) { return std::fabs(e); });
    std::sort(absolute.begin(), absolute.end());
    double mean = 0;
    for (const double e : errors)
        mean += e;
    mean /= static_cast<double>(errors.size());
    double variance = 0;
    for (const double e : errors)
        variance += (e - mean) * (e - mean);
    const double sd =
        errors.size() > 1 ? std::sqrt(variance / static_cast<double>(errors.size() - 1)) : 0.0;
    // The timing benchmark's columns; no handler to measure latencies from.
    std::printf("%-9s %-22s %4zu %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8s %8s  sd %.3f\n", phase,
                name, errors.size(), errors.front(), at(errors, 0.5), at(errors, 0.99),
                errors.back(), at(absolute, 0.5), at(absolute, 0.99), "-", "-", sd);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: vzp_peer_watch NAME -- PROGRAM [ARGS...]\n");
        return 2;
    }
    XInitThreads();
    vzp::bench::DamageWatcher watcher;
    if (const std::string problem = watcher.start(nullptr); !problem.empty()) {
        std::fprintf(stderr, "vzp_peer_watch: %s\n", problem.c_str());
        return 2;
    }
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        // The peer's own chatter is not the measurement; its errors still show.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(argv[3], argv + 3);
        std::perror("vzp_peer_watch: exec");
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    watcher.stop();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "vzp_peer_watch: %s ended with status %d\n", argv[3], status);

    // Each change on screen: the first damage of a burst.
    std::vector<double> changes;
    for (const auto& event : watcher.events()) {
        const double ms = static_cast<double>(event.ns) / 1e6;
        if (changes.empty() || ms - changes.back() > SameChangeMs)
            changes.push_back(ms);
    }
    std::vector<double> captions;
    std::vector<double> exposures;
    for (std::size_t i = 0; i + 2 < changes.size();) {
        const double caption = changes[i + 1] - changes[i];
        const double exposure = changes[i + 2] - changes[i + 1];
        if (std::fabs(caption - CaptionMs) < MatchMs &&
            std::fabs(exposure - ExposureMs) < MatchMs) {
            captions.push_back(caption - CaptionMs);
            exposures.push_back(exposure - ExposureMs);
            i += 3;
        } else {
            ++i;
        }
    }
    printRow("caption", argv[1], captions);
    printRow("exposure", argv[1], exposures);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !captions.empty() ? 0 : 1;
}
