// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstanceLock.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vzp {

QString InstanceLock::displayKey(const std::function<QString(const char*)>& environment) {
    const QString platform = environment("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
#ifdef Q_OS_WIN
    // The lock's folder is the user's own; the user has one desktop.
    return QStringLiteral("desktop");
#else
    QString display = environment("DISPLAY");
    // ":0" and ":0.0" are one display: the screen number picks a screen of it.
    static const QRegularExpression screenNumber(QStringLiteral(R"((:\d+)\.\d+$)"));
    display.replace(screenNumber, QStringLiteral("\\1"));
    if (display.isEmpty())
        display = environment("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return {};
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return display.replace(unsafe, QStringLiteral("_"));
#endif
}

QString InstanceLock::defaultFolder() {
#ifdef Q_OS_WIN
    return QDir::tempPath(); // the user's own %TEMP%
#else
    // XDG_RUNTIME_DIR, or a folder only the user can open that Qt makes in its place.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
#endif
}

InstanceLock::InstanceLock(const QString& folder, const QString& displayKey)
    : m_path(QDir(folder).filePath(QStringLiteral("DELK.VZP-5-%1.lock").arg(displayKey)))
    , m_lock(m_path) {
    // Only a dead owner makes a lock stale: a session may stand on the closing message for hours.
    m_lock.setStaleLockTime(0);
}

Result<InstanceLock::State> InstanceLock::take() {
    if (m_lock.tryLock(0))
        return State::Taken;
    if (m_lock.error() == QLockFile::LockFailedError)
        return State::HeldByRunningCopy;
    return Failure{QStringLiteral("Не удалось создать файл «%1», который не даёт второй копии "
                                  "программы открыться поверх первой.")
                       .arg(QDir::toNativeSeparators(m_path))};
}

QString alreadyRunningText() {
    return QStringLiteral("DELK.VZP-5 уже открыта на этом экране, и в ней может идти сеанс "
                          "тестирования. Вторая копия не открывается поверх неё: закройте первую, "
                          "чтобы запустить программу снова.");
}

} // namespace vzp
