// SPDX-License-Identifier: GPL-3.0-or-later
// Watches the application's paint events for the window's first frame, then runs the work once.
#include "StartupWork.h"

#include "DisplayServer.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace vzp {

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
                display::waitUntilDrawn();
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
