// SPDX-License-Identifier: GPL-3.0-or-later
// A flip-model swap chain's frame statistics: a present matched to its refresh, each status.
#include "FlipStatistics.h"

namespace vzp {

namespace {

// A success code has the high bit clear.
constexpr bool succeeded(std::uint32_t status) {
    return (status & 0x80000000U) == 0;
}

// The difference of two counts that wrap at 2^32, as far apart as they can be either way.
constexpr std::int64_t countsApart(std::uint32_t to, std::uint32_t from) {
    return static_cast<std::int32_t>(to - from);
}

// Rounds towards minus infinity, as a count of whole periods before a moment must.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

StatisticsVerdict judgeStatistics(std::uint32_t status, bool answeredBefore) {
    if (status == dxgi::StatisticsDisjoint)
        return answeredBefore ? StatisticsVerdict::FallBack : StatisticsVerdict::Wait;
    return succeeded(status) ? StatisticsVerdict::Use : StatisticsVerdict::FallBack;
}

StatisticsVerdict judgeUnpresentedStatistics(std::uint32_t status) {
    switch (status) {
    case dxgi::NotImplemented:
    case dxgi::DeviceRemoved:
    case dxgi::DeviceHung:
    case dxgi::DeviceReset:
        return StatisticsVerdict::FallBack;
    default:
        return succeeded(status) ? StatisticsVerdict::Use : StatisticsVerdict::Wait;
    }
}

bool presentFailed(std::uint32_t status) {
    return !succeeded(status) || status == dxgi::Occluded;
}

std::string statusName(std::uint32_t status) {
    switch (status) {
    case dxgi::Ok:
        return "S_OK";
    case dxgi::Occluded:
        return "DXGI_STATUS_OCCLUDED";
    case dxgi::NotImplemented:
        return "E_NOTIMPL";
    case dxgi::InvalidCall:
        return "DXGI_ERROR_INVALID_CALL";
    case dxgi::DeviceRemoved:
        return "DXGI_ERROR_DEVICE_REMOVED";
    case dxgi::DeviceHung:
        return "DXGI_ERROR_DEVICE_HUNG";
    case dxgi::DeviceReset:
        return "DXGI_ERROR_DEVICE_RESET";
    case dxgi::StatisticsDisjoint:
        return "DXGI_ERROR_FRAME_STATISTICS_DISJOINT";
    default:
        break;
    }
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += "0123456789ABCDEF"[(status >> shift) & 0xFU];
    return text;
}

PresentMatch matchPresent(const FlipStatistics& stats, std::uint32_t presentCount,
                          std::int64_t periodTicks) {
    const std::int64_t ahead = countsApart(presentCount, stats.presentCount);
    if (ahead > 0)
        return {};
    if (ahead < 0)
        return {PresentState::Overtaken, 0, 0};
    const std::int64_t sinceSync = countsApart(stats.presentRefreshCount, stats.syncRefreshCount);
    return {PresentState::Shown, static_cast<std::int64_t>(stats.presentRefreshCount),
            stats.syncTicks + sinceSync * periodTicks};
}

std::int64_t nearestRefresh(const FlipStatistics& stats, std::int64_t ticks,
                            std::int64_t periodTicks) {
    return static_cast<std::int64_t>(stats.syncRefreshCount) +
           floorDiv(ticks - stats.syncTicks + periodTicks / 2, periodTicks);
}

std::int64_t FlipLatency::add(std::int64_t refreshes) {
    if (m_shortest < 0 || refreshes < m_shortest) {
        m_shortest = refreshes;
        return 0;
    }
    return refreshes - m_shortest;
}

FlipReport FlipReports::read(const AwaitedPresent& present, std::uint32_t status,
                             const FlipStatistics& stats, std::int64_t periodTicks,
                             std::int64_t nowUs) {
    FlipReport report;
    report.status = status;
    const StatisticsVerdict verdict = judgeStatistics(status, m_answered);
    if (verdict == StatisticsVerdict::FallBack) {
        report.awaiting = Awaiting::GiveUp;
        report.cause = GiveUpCause::BrokeOff;
        return report;
    }
    if (verdict == StatisticsVerdict::Use) {
        report.match = matchPresent(stats, present.presentCount, periodTicks);
        if (report.match.state == PresentState::Overtaken) {
            report.awaiting = Awaiting::GiveUp;
            report.cause = GiveUpCause::Skipped;
            return report;
        }
        if (report.match.state == PresentState::Shown) {
            m_answered = true;
            report.awaiting = Awaiting::Shown;
            if (periodTicks > 0)
                report.refreshesLate = m_latency.add(
                    report.match.refresh - nearestRefresh(stats, present.madeAtTicks, periodTicks));
            return report;
        }
    }
    if (nowUs - present.sinceUs > m_waitLimitUs) {
        report.awaiting = Awaiting::GiveUp;
        report.cause = GiveUpCause::NoReport;
    }
    return report;
}

} // namespace vzp
