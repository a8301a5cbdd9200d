// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DurableFile.h"
#include "SessionLock.h"
#include "ports/ResultsSink.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace vzp {

namespace folder {
struct View;
}

// Documents/DELK.VZP-5 of the current user.
QString defaultResultsFolder();
// The folder for this run: the command line's, else the setting's, else the default; relative
// paths are taken from the current folder.
QString resolveResultsFolder(const QString& commandLineFolder, const QString& settingsFolder);

// Where the subject's name is written: in every file, or in the protocol alone, the CSV files
// keeping the code only (their name cells empty).
enum class NameStorage { AllFiles, ProtocolOnly };

// Keeps every session on disk in the results folder: the protocol after each block (a new file
// per session, replaced whole each time), the raw data after every answer period (marked as
// incomplete until the session ends), and one row of the study table results.csv when the
// session completes or is cut short. A call that fails leaves the files as they were, and the
// next call tries again whatever is still missing. Nothing is written through a link.
class ResultsStore final : public ResultsSink {
public:
    // How the store writes its bytes; tests hand in devices that fail.
    struct Devices {
        durable::DeviceFactory file;
    };

    explicit ResultsStore(const QString& folder, Devices devices = {});
    ~ResultsStore() override;
    ResultsStore(const ResultsStore&) = delete;
    ResultsStore& operator=(const ResultsStore&) = delete;

    Result<> checkFolder() override;
    Result<> beginSession(const SessionIdentity& identity, const ProtocolLines& protocol) override;
    Result<> saveProtocol(const ProtocolLines& protocol) override;
    Result<> saveProgress(const CompletedSession& session) override;
    Result<> finishSession(const CompletedSession& session) override;
    Result<> saveCopies(const QString& folder, const CompletedSession& session) override;

    QString protocolFilePath() const override;
    QString resultsFolder() const override;

    void setNameStorage(NameStorage storage);

    QString rawDataFilePath() const; // empty until written
    QString studyTableFilePath() const;

    // Sessions a crash, a kill or a failed write left unfinished, found by the lock file each
    // session keeps until its files agree (never by reading every file): each is finished from
    // its own files. Raw data still marked incomplete is marked interrupted; a completed one
    // gets the protocol's last block if it lacks it; the study-table row is added when missing,
    // and a row that says otherwise than the files is moved aside and replaced. A study-table
    // line cut short or with the wrong number of fields is moved aside into
    // "results.csv.damaged-<time>" and reported. What a kill left half made goes: hidden
    // temporary files of this program that no writer holds, empty protocols reserved by a
    // session that died before writing them. A session another running copy holds is left
    // alone. Returns how many sessions were finished off; the failure lists what could not be
    // done and what was moved aside.
    Result<int> finishInterruptedSessions(const RegionalSettings& regional = {});

private:
    void startSession(const SessionIdentity& identity);
    Result<> holdFolder();
    folder::View view() const;
    QString lookup(const QString& name) const; // through the held folder
    QString shown(const QString& name) const;  // as the operator knows it
    Result<> reserveBaseName();
    void dropEmptyReservation();
    Result<> writeRawData(const CompletedSession& session);
    // Where each study table may hold rows of a session: from the offset on; a table not named
    // holds none.
    using RowsFrom = QMap<QString, qint64>;
    // `existing`: where to look for a row written before; none: no row was.
    Result<> appendStudyRow(const CompletedSession& session, const QString& sessionId,
                            const QString& protocolName, const RowsFrom* existing,
                            SessionLock* sessionLock);
    Result<> describeFiles(const QStringList& rawFiles);
    QString folderText() const;
    CompletedSession withStoredIdentity(const CompletedSession& session) const;

    QString m_folder;
    Devices m_devices;
    NameStorage m_names = NameStorage::AllFiles;
    durable::HeldFolder m_held;

    bool m_active = false;
    SessionIdentity m_identity;
    QString m_sessionId;
    QString m_baseName; // reserved for this session; the protocol is base + ".txt"
    bool m_protocolSaved = false;
    bool m_rawSaved = false;
    bool m_rawFinal = false;
    bool m_rowAppended = false;
    std::unique_ptr<SessionLock> m_sessionLock;
};

} // namespace vzp
