// SPDX-License-Identifier: GPL-3.0-or-later
// The timing check's spread of each phase over its cycles, in µs and in refreshes.
#include "TimingCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vzp {

namespace {

struct Measured {
    std::int64_t us;
    std::int64_t frames;
};

// From the onsets where both ends have one; else from the millisecond marks.
std::int64_t spanUs(std::int64_t fromUs, std::int64_t toUs, std::int64_t fromMs,
                    std::int64_t toMs) {
    if (fromUs != 0 && toUs != 0)
        return toUs - fromUs;
    return fromMs != 0 && toMs != 0 ? (toMs - fromMs) * 1000 : -1;
}

PhaseSpread spread(std::vector<Measured> values, std::int64_t nominalUs, double hz) {
    PhaseSpread result;
    values.erase(
        std::remove_if(values.begin(), values.end(), [](const Measured& m) { return m.us < 0; }),
        values.end());
    result.count = static_cast<int>(values.size());
    if (values.empty())
        return result;
    std::vector<std::int64_t> us;
    for (const Measured& m : values) {
        us.push_back(m.us);
        if (m.frames >= 0) {
            result.framesMin =
                result.framesMin < 0 ? m.frames : std::min(result.framesMin, m.frames);
            result.framesMax = std::max(result.framesMax, m.frames);
        }
    }
    std::sort(us.begin(), us.end());
    result.minUs = us.front();
    result.maxUs = us.back();
    const std::size_t middle = us.size() / 2;
    result.medianUs = us.size() % 2 ? us[middle] : (us[middle - 1] + us[middle]) / 2;
    if (nominalUs > 0 && hz > 0) {
        // Counted in refreshes where they were recorded, else on the clock.
        const double frameUs = 1e6 / hz;
        const std::int64_t nominalFrames = std::llround(static_cast<double>(nominalUs) / frameUs);
        for (const Measured& m : values) {
            const bool off = m.frames >= 0
                                 ? std::abs(m.frames - nominalFrames) > 1
                                 : std::abs(static_cast<double>(m.us - nominalUs)) > frameUs;
            if (off)
                ++result.offByMoreThanAFrame;
        }
    }
    return result;
}

} // namespace

TimingCheckFigures summariseTimingCheck(const std::vector<PhaseMarks>& cycles, double reportedHz) {
    std::vector<Measured> caption, exposure, answer;
    std::int64_t frames = 0;
    std::int64_t framedUs = 0;
    for (const PhaseMarks& m : cycles) {
        caption.push_back(
            {spanUs(m.captionOnsetUs, m.exposureOnsetUs, m.captionStartMs, m.exposureStartMs),
             m.captionFrames()});
        exposure.push_back(
            {spanUs(m.exposureOnsetUs, m.answerOnsetUs, m.exposureStartMs, m.answerStartMs),
             m.exposureFrames()});
        answer.push_back(
            {spanUs(m.answerOnsetUs, m.answerEndUs, m.answerStartMs, m.answerEndMs), -1});
        if (m.captionFrames() >= 0 && m.exposureFrames() >= 0 && m.captionOnsetUs != 0 &&
            m.answerOnsetUs != 0) {
            frames += m.captionFrames() + m.exposureFrames();
            framedUs += m.answerOnsetUs - m.captionOnsetUs;
        }
    }
    TimingCheckFigures figures;
    if (frames > 0 && framedUs > 0)
        figures.measuredHz = static_cast<double>(frames) * 1e6 / static_cast<double>(framedUs);
    const double hz = figures.measuredHz > 0 ? figures.measuredHz : reportedHz;
    figures.caption = spread(caption, std::int64_t{TaskPause} * 1000, hz);
    figures.exposure = spread(exposure, std::int64_t{ExposureTime} * 1'000'000, hz);
    figures.answer = spread(answer, 0, hz);
    return figures;
}

} // namespace vzp
