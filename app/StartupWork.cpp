// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupWork.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#ifdef VZP_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace vzp {

FontConfigurationAhead::FontConfigurationAhead() {
#ifdef VZP_HAVE_FONTCONFIG
    // fontconfig publishes its configuration atomically: whichever thread finishes loading first
    // provides it, so Qt reading it at the same moment is safe, only not faster.
    m_reader = std::thread([] { FcInit(); });
#endif
}

FontConfigurationAhead::~FontConfigurationAhead() {
    if (m_reader.joinable())
        m_reader.join();
}

namespace {

// Waits for the window's first paint; the work follows once the paint is out.
class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> work)
        : QObject(&window)
        , m_work(std::move(work)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            watched->removeEventFilter(this);
            // Queued: the paint and the copy to the screen finish before the work starts.
            QTimer::singleShot(0, this, [this] {
                const std::function<void()> work = std::move(m_work);
                deleteLater();
                work();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
    bool m_painted = false;
};

} // namespace

void afterFirstFrame(QWidget& window, std::function<void()> work) {
    new FirstFrameWatch(window, std::move(work)); // owned by the window
}

} // namespace vzp
