// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupWork.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#ifndef Q_OS_WIN
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace vzp {

namespace {

// Qt sends its drawing to the X server when its event loop next goes to sleep, which the work
// would put off: send it now, and wait until the server has drawn it.
void waitForTheDisplay() {
#ifndef Q_OS_WIN
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers too, with no connection.
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr)
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
#endif
}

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
                waitForTheDisplay();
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
