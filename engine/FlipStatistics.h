// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace vzp {

// The answers of a flip-model swap chain that decide what is done, as the system's status codes
// (their HRESULT bit patterns), so the decisions stand apart from the system's headers.
namespace dxgi {
constexpr std::uint32_t Ok = 0x00000000;
constexpr std::uint32_t Occluded = 0x087A0001; // shown nowhere: the window is hidden or covered
constexpr std::uint32_t NotImplemented = 0x80004001;
constexpr std::uint32_t InvalidCall = 0x887A0001;
constexpr std::uint32_t DeviceRemoved = 0x887A0005;
constexpr std::uint32_t DeviceHung = 0x887A0006;
constexpr std::uint32_t DeviceReset = 0x887A0007;
constexpr std::uint32_t StatisticsDisjoint = 0x887A000B;
} // namespace dxgi

// One answer of the swap chain's frame statistics: the last present that reached the display,
// the refresh it went up at, and a refresh at which the performance counter was read.
struct FlipStatistics {
    std::uint32_t presentCount = 0;
    std::uint32_t presentRefreshCount = 0;
    std::uint32_t syncRefreshCount = 0;
    std::int64_t syncTicks = 0;
};

enum class StatisticsVerdict {
    Use,      // they answer
    Wait,     // none yet: asked again a little later
    FallBack, // none to be had: the screens are copied instead
};

// What a status of the statistics means. "Disjoint" is the answer before the first present has
// reached the display, and after a change of the display mode: only the first is waited out.
StatisticsVerdict judgeStatistics(std::uint32_t status, bool answeredBefore);

// What a status means from a chain that has presented nothing yet: only one that keeps no
// statistics at all, or has lost its device, is given up before the first screen (whatever else
// it answers then, the first present's statistics decide).
StatisticsVerdict judgeUnpresentedStatistics(std::uint32_t status);

// A present that failed, or that the system says shows nowhere: its screen is copied instead.
bool presentFailed(std::uint32_t status);

// The status as the system's documentation names it, for the log and the report.
std::string statusName(std::uint32_t status);

enum class PresentState {
    Pending,   // not on the display yet
    Shown,     // on it since `refresh`
    Overtaken, // a later present is on it: this one's refresh is no longer told
};

struct PresentMatch {
    PresentState state = PresentState::Pending;
    std::int64_t refresh = 0;    // the chain's refresh count
    std::int64_t onsetTicks = 0; // that refresh on the performance counter
};

// Where the present counted `presentCount` (the chain's count after it) stands in the
// statistics. Its moment is the counter's reading carried to its refresh by whole periods: the
// two are the same refresh where the statistics were read soon enough. Counts wrap at 2^32.
PresentMatch matchPresent(const FlipStatistics& stats, std::uint32_t presentCount,
                          std::int64_t periodTicks);

// The chain's count of the refresh nearest to that tick, from the statistics' reading.
std::int64_t nearestRefresh(const FlipStatistics& stats, std::int64_t ticks,
                            std::int64_t periodTicks);

// How long the presents take from the refresh they were made at to the one they go up at. Made
// right at a refresh they all take as long, so that a phase is as many refreshes as its
// presents were made apart; one that takes longer than the shortest seen has missed a refresh.
class FlipLatency {
public:
    // The refreshes one more present took; returns how many more than the shortest before it
    // (0: on time; a shorter one becomes the measure).
    std::int64_t add(std::int64_t refreshes);
    std::int64_t shortest() const { return m_shortest; }

private:
    std::int64_t m_shortest = -1; // none seen
};

// A present whose onset the statistics are to tell.
struct AwaitedPresent {
    std::uint32_t presentCount = 0; // the chain's count after it
    std::int64_t madeAtTicks = 0;   // the refresh it was made at, on the performance counter
    std::int64_t sinceUs = 0;       // since when it is awaited
};

enum class Awaiting {
    Still,  // no word yet: asked again
    Shown,  // `match` tells its onset
    GiveUp, // no onset will come from the statistics: the screens are copied from now on
};

enum class GiveUpCause {
    None,
    BrokeOff, // the statistics failed (`status`)
    Skipped,  // a later present is on the display, this one's refresh never told
    NoReport, // none within the limit (`status` the last answer)
};

struct FlipReport {
    Awaiting awaiting = Awaiting::Still;
    PresentMatch match;
    std::int64_t refreshesLate = 0; // more refreshes from its call than the shortest seen
    GiveUpCause cause = GiveUpCause::None;
    std::uint32_t status = 0;
};

// The statistics a presenter reads while it awaits a present's onset: the first answer makes
// "disjoint" a break rather than a start, and every present's time from its call is measured.
class FlipReports {
public:
    explicit FlipReports(std::int64_t waitLimitUs)
        : m_waitLimitUs(waitLimitUs) {}

    // One reading: the status and statistics GetFrameStatistics gave at `nowUs`. Without a
    // period (no grid) the sync reading is the onset and no lateness is measured.
    FlipReport read(const AwaitedPresent& present, std::uint32_t status,
                    const FlipStatistics& stats, std::int64_t periodTicks, std::int64_t nowUs);
    bool answered() const { return m_answered; }

private:
    std::int64_t m_waitLimitUs;
    bool m_answered = false;
    FlipLatency m_latency;
};

} // namespace vzp
