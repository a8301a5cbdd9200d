// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/Result.h"

#include <QLockFile>
#include <QString>
#include <functional>

namespace vzp {

// One window of the program per user and display. The window fills the screen and stays on
// top: a second copy's window would open over the first one's subject.
class InstanceLock {
public:
    enum class State { Taken, HeldByRunningCopy };

    // The display a window would open on, from the environment the window system reads; empty
    // where it would cover no one's screen (Qt's offscreen and minimal platforms, no display).
    static QString displayKey(const std::function<QString(const char*)>& environment);
    // The user's runtime folder, where the lock of each display lives.
    static QString defaultFolder();

    InstanceLock(const QString& folder, const QString& displayKey);
    // Checked before any connection to the window system, so that a copy that is refused shows
    // nothing at all. A lock a copy that died left behind is taken over.
    Result<State> take();
    QString path() const { return m_path; }

private:
    // The system's part of displayKey(): which display, once a window would open on one.
    static QString systemDisplayKey(const std::function<QString(const char*)>& environment);

    QString m_path;
    QLockFile m_lock;
};

// What a copy refused by a running one says, on standard error.
QString alreadyRunningText();

} // namespace vzp
