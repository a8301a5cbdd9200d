// SPDX-License-Identifier: GPL-3.0-or-later
// The lock of one window per display, and what a copy refused by it says.
#include "InstanceLock.h"

#include <QDir>

namespace vzp {

QString InstanceLock::displayKey(const std::function<QString(const char*)>& environment) {
    const QString platform = environment("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
    return systemDisplayKey(environment);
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
