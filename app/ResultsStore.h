// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsSink.h"

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <functional>
#include <memory>

namespace vzp {

// Documents/DELK.VZP-5 of the current user.
QString defaultResultsFolder();
// The folder for this run: the command line's, else the setting's, else the default; relative
// paths are taken from the current folder.
QString resolveResultsFolder(const QString& commandLineFolder, const QString& settingsFolder);

// Keeps every session on disk in the results folder: the protocol after each block (a new file
// per session, replaced whole each time), the raw data at completion, and one row of the study
// table results.csv. A call that fails leaves the files as they were, and the next call tries
// again whatever is still missing.
class ResultsStore final : public ResultsSink {
public:
    // How the store opens files; tests hand in devices that fail.
    struct Devices {
        std::function<std::unique_ptr<QSaveFile>(const QString& path)> saveFile;
        std::function<std::unique_ptr<QFile>(const QString& path)> appendFile;
    };

    explicit ResultsStore(const QString& folder, Devices devices = {});

    SaveStatus beginSession(const SessionIdentity& identity,
                            const ProtocolLines& protocol) override;
    SaveStatus saveProtocol(const ProtocolLines& protocol) override;
    SaveStatus completeSession(const CompletedSession& session) override;
    SaveStatus saveProtocolCopy(const std::string& filePath,
                                const ProtocolLines& protocol) override;

    std::string protocolFilePath() const override;
    std::string resultsFolder() const override;

    QString rawDataFilePath() const; // empty until written
    QString studyTableFilePath() const;

private:
    void startSession(const SessionIdentity& identity);
    QString reserveBaseName();
    QString appendStudyRow(const CompletedSession& session);
    QString folderText() const;

    QString m_folder;
    Devices m_devices;

    bool m_active = false;
    SessionIdentity m_identity;
    QString m_sessionId;
    QString m_baseName; // reserved for this session; the protocol is base + ".txt"
    QString m_protocolPath;
    QString m_rawPath;
    bool m_rowAppended = false;
};

} // namespace vzp
