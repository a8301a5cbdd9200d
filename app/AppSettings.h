// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OperatorCheck.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <memory>

namespace vzp {

inline constexpr char OrganizationName[] = "DELK";
inline constexpr char ApplicationName[] = "DELK.VZP-5";
inline constexpr char ApplicationVersion[] = "1.01";

inline constexpr int PasswordIterations = 100000;

// "pbkdf2-sha256$iterations$salt$hash", salt and hash in Base64. A fresh random salt each time.
QString hashPassword(const QString& password, int iterations = PasswordIterations);

// Sign-in against the operator pair read from the settings. Without a pair, only the empty
// user name with the empty password passes; a stored pair that cannot be read refuses everyone
// rather than letting anyone in.
class OperatorSettings final : public OperatorCheck {
public:
    OperatorSettings() = default; // no pair configured
    OperatorSettings(const QString& user, const QString& storedHash);

    bool accepts(const std::string& user, const std::string& password) const override;

    bool configured() const { return m_configured; }
    // Empty when the stored pair is usable; otherwise why it refuses everyone (Russian).
    QString problem() const { return m_problem; }

private:
    bool m_configured = false;
    QByteArray m_user;
    int m_iterations = 0;
    QByteArray m_salt;
    QByteArray m_hash;
    QString m_problem;
};

// The program's INI settings: the operator pair and the results folder.
class AppSettings {
public:
    // An empty path means the standard per-user file.
    explicit AppSettings(const QString& filePath = {});

    static QString defaultFilePath();
    QString filePath() const;

    OperatorSettings operatorSettings() const;
    void setOperator(const QString& user, const QString& password,
                     int iterations = PasswordIterations);
    void clearOperator();

    QString resultsFolder() const; // empty when not set
    void setResultsFolder(const QString& folder);
    // Placement=design: the window's contents stay at the top-left corner, as designed,
    // instead of centred on a larger screen.
    bool designPlacement() const;

    // Writes pending changes; returns a Russian message naming the file, or empty on success.
    QString save();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vzp
