// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupWork.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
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

// Waits for the window's first paint; the work follows once the paint is out. Any widget of
// the window counts: one covered all over by its children is never sent a paint of its own.
class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> work)
        : QObject(&window)
        , m_window(window)
        , m_work(std::move(work)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == &m_window) {
            m_painted = true;
            qApp->removeEventFilter(this);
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
    QWidget& m_window;
    std::function<void()> m_work;
    bool m_painted = false;
};

} // namespace

void afterFirstFrame(QWidget& window, std::function<void()> work) {
    new FirstFrameWatch(window, std::move(work)); // owned by the window
}

} // namespace vzp
