// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Version.h"
#include "ports/OperatorCheck.h"
#include "ports/Result.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <memory>

namespace vzp {

inline constexpr int PasswordIterations = 100000;
// A stored count outside this range is taken for damage. Five times the default keeps one
// attempt under two seconds on a slow machine; a tenth of it is still costly to guess at.
inline constexpr int MinPasswordIterations = 10'000;
inline constexpr int MaxPasswordIterations = 500'000;

// "pbkdf2-sha256$iterations$salt$hash", salt and hash in Base64. A fresh random salt each time.
QString hashPassword(const QString& password, int iterations = PasswordIterations);

// Sign-in against the operator pair read from the settings. Without a pair, only the empty
// user name with the empty password passes; a stored pair that cannot be read refuses everyone
// rather than letting anyone in.
class OperatorSettings final : public OperatorCheck {
public:
    OperatorSettings() = default; // no pair configured
    OperatorSettings(const QString& user, const QString& storedHash);
    // A configuration that exists but cannot be used: refuses everyone, saying why.
    static OperatorSettings refusing(const QString& problem);

    bool accepts(const std::string& user, const std::string& password) const override;

    bool configured() const { return m_configured; }
    // Fails when the stored pair cannot be used, saying why it refuses everyone.
    Result<> usable() const;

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

    // A missing or empty file holds no settings. One that exists but is not a regular file,
    // cannot be read or is not the INI file the program writes is damaged: why, in Russian.
    Result<> readable() const;

    // Without a readable file, or with an operator entry that is present but unusable, the
    // result refuses everyone.
    OperatorSettings operatorSettings() const;
    void setOperator(const QString& user, const QString& password,
                     int iterations = PasswordIterations);
    void clearOperator();

    QString resultsFolder() const; // empty when not set
    void setResultsFolder(const QString& folder);
    // Placement=design: the window's contents stay at the top-left corner, as designed,
    // instead of centred on a larger screen.
    bool designPlacement() const;
    // Database: a libpq connection string; empty when the sessions go into the files only.
    QString databaseConnection() const;
    // DatabaseTimeout: how long one session's send may take, in seconds.
    int databaseTimeoutSeconds() const;
    // StoreNames=protocol: the subject's name in the protocol only, the CSV files keep the
    // code alone. StoreNames=all, or none set: in every file.
    bool namesInProtocolOnly() const;
    // ResultsFolderShared=true: the files and folders made keep the user's umask, so that the
    // group or others the folder is shared with can read them. Otherwise the user's alone.
    bool resultsFolderShared() const;

    // Writes pending changes. Creates the missing folders for the file, and leaves none of them
    // behind when nothing was written.
    Result<> save();

private:
    QString m_path;
    // Null when the path is something other than a file, which QSettings would block on or
    // misread; m_unusable then says why.
    std::unique_ptr<QSettings> m_settings;
    QString m_unusable;
};

} // namespace vzp
