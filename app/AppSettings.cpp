// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace vzp {

namespace {

const QString UserKey = QStringLiteral("OperatorUser");
const QString PasswordKey = QStringLiteral("OperatorPassword");
const QString ResultsFolderKey = QStringLiteral("ResultsFolder");
const QString PlacementKey = QStringLiteral("Placement");
const QString Scheme = QStringLiteral("pbkdf2-sha256");

constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
// Beyond this a stored value is taken for damage: checking it would stall the sign-in.
constexpr int MaxIterations = 10'000'000;

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, HashBytes);
}

// Takes the same time wherever the first difference lies.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a.at(i) : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b.at(i) : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::optional<QByteArray> strictBase64(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QString hashPassword(const QString& password, int iterations) {
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray hash = derive(password.toUtf8(), salt, iterations);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(Scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(hash.toBase64()));
}

OperatorSettings::OperatorSettings(const QString& user, const QString& storedHash)
    : m_configured(true)
    , m_user(user.toUtf8()) {
    const QStringList parts = storedHash.split(u'$');
    bool numeric = false;
    const int iterations = parts.size() == 4 ? parts.at(1).toInt(&numeric) : 0;
    const auto salt = parts.size() == 4 ? strictBase64(parts.at(2)) : std::nullopt;
    const auto hash = parts.size() == 4 ? strictBase64(parts.at(3)) : std::nullopt;
    if (parts.size() != 4 || parts.at(0) != Scheme || !numeric || iterations < 1 ||
        iterations > MaxIterations || !salt || salt->isEmpty() || !hash ||
        hash->size() != HashBytes) {
        m_problem = QStringLiteral("Пароль оператора в настройках повреждён; вход невозможен. "
                                   "Задайте его заново: DELKVisualMemory --set-operator.");
        return;
    }
    m_iterations = iterations;
    m_salt = *salt;
    m_hash = *hash;
}

bool OperatorSettings::accepts(const std::string& user, const std::string& password) const {
    if (!m_configured)
        return user.empty() && password.empty();
    if (!m_problem.isEmpty())
        return false;
    // Both checks run every time, so the answer's timing tells nothing about which one failed.
    const bool userMatches = equalConstantTime(QByteArray::fromStdString(user), m_user);
    const bool passwordMatches = equalConstantTime(
        derive(QByteArray::fromStdString(password), m_salt, m_iterations), m_hash);
    return userMatches & passwordMatches;
}

AppSettings::AppSettings(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath.isEmpty() ? defaultFilePath() : filePath,
                                             QSettings::IniFormat)) {}

QString AppSettings::defaultFilePath() {
    // The application's config folder, built from our own names so that it does not depend on
    // what the running application object was called.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           QLatin1String(OrganizationName) + u'/' + QLatin1String(ApplicationName) + u'/' +
           QLatin1String(ApplicationName) + QStringLiteral(".ini");
}

QString AppSettings::filePath() const {
    return m_settings->fileName();
}

OperatorSettings AppSettings::operatorSettings() const {
    if (!m_settings->contains(UserKey) && !m_settings->contains(PasswordKey))
        return OperatorSettings();
    return OperatorSettings(m_settings->value(UserKey).toString(),
                            m_settings->value(PasswordKey).toString());
}

void AppSettings::setOperator(const QString& user, const QString& password, int iterations) {
    m_settings->setValue(UserKey, user);
    m_settings->setValue(PasswordKey, hashPassword(password, iterations));
}

void AppSettings::clearOperator() {
    m_settings->remove(UserKey);
    m_settings->remove(PasswordKey);
}

QString AppSettings::resultsFolder() const {
    return m_settings->value(ResultsFolderKey).toString();
}

bool AppSettings::designPlacement() const {
    return m_settings->value(PlacementKey)
               .toString()
               .trimmed()
               .compare(QStringLiteral("design"), Qt::CaseInsensitive) == 0;
}

void AppSettings::setResultsFolder(const QString& folder) {
    m_settings->setValue(ResultsFolderKey, folder);
}

QString AppSettings::save() {
    const QString path = m_settings->fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        return QStringLiteral("Не удалось записать файл настроек «%1»%2.")
            .arg(QDir::toNativeSeparators(path),
                 m_settings->status() == QSettings::FormatError
                     ? QStringLiteral(": файл повреждён")
                     : QStringLiteral(": нет доступа к файлу или папке"));
    }
    // The hash is salted but still worth guessing against; keep it from other users.
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

} // namespace vzp
