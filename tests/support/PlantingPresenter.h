// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimedScreens.h"
#include "ports/Presenter.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vzp::test {

// A presenter passed through, with each onset handed to `watch` before the window hears of it.
// Planted, it never shows the practice screen's rest (the phase the window gives it at F1): the
// first caption then goes up into the practice screen.
class PlantingPresenter final : public Presenter {
public:
    PlantingPresenter(std::unique_ptr<Presenter> inner, bool dropRest,
                      std::function<void(const Onset&)> watch)
        : m_inner(std::move(inner))
        , m_dropRest(dropRest)
        , m_watch(std::move(watch)) {}

    void prepare(const Screen& screen) override {
        if (m_dropRest && screen.phase == PracticeRestScreen)
            return;
        m_inner->prepare(screen);
    }
    bool show(int phase, std::int64_t atFrame) override {
        if (m_dropRest && phase == PracticeRestScreen)
            return false;
        return m_inner->show(phase, atFrame);
    }
    void discard() override { m_inner->discard(); }
    std::optional<Onset> lastOnset() const override { return m_inner->lastOnset(); }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_inner->setOnPresented([this, handler = std::move(handler)](const Onset& onset) {
            m_watch(onset);
            handler(onset);
        });
    }
    bool countsFrames() const override { return m_inner->countsFrames(); }
    bool preparesOffWindow() const override { return m_inner->preparesOffWindow(); }
    double refreshHz() const override { return m_inner->refreshHz(); }
    std::int64_t nowUs() const override { return m_inner->nowUs(); }
    void warmUp(const std::vector<QWidget*>& widgets) override { m_inner->warmUp(widgets); }

private:
    std::unique_ptr<Presenter> m_inner;
    bool m_dropRest;
    std::function<void(const Onset&)> m_watch;
};

} // namespace vzp::test
