// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/OperatorCheck.h"
#include "ports/OperatorPrompts.h"
#include "ports/ResultsSink.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vzp::test {

// Accepts exactly one pair; the default pair is the empty one.
class FixedOperator final : public OperatorCheck {
public:
    FixedOperator(std::string user = {}, std::string password = {})
        : m_user(std::move(user))
        , m_password(std::move(password)) {}
    bool accepts(const std::string& user, const std::string& password) const override {
        return user == m_user && password == m_password;
    }

private:
    std::string m_user;
    std::string m_password;
};

class RecordingPrompts final : public OperatorPrompts {
public:
    void warn(const QString& message) override {
        warnings << message;
        if (onPrompt)
            onPrompt();
    }
    std::optional<QString> askOtherFolder(const QString& message) override {
        questions << message;
        if (onPrompt)
            onPrompt();
        return otherFolder;
    }

    QStringList warnings;
    QStringList questions;
    std::optional<QString> otherFolder;
    std::function<void()> onPrompt; // what the window shows behind the message
};

// Keeps what it is given; fails on demand, as a full disk or a lost folder would.
class MemoryResults final : public ResultsSink {
public:
    Result<> checkFolder() override {
        // A folder that refuses every file refuses the probe as well.
        if (folderFailing || failing)
            return Failure{QStringLiteral("В папку результатов «/results» записать нельзя: "
                                          "недостаточно места на диске.")};
        return success();
    }
    Result<> beginSession(const SessionIdentity& identity, const ProtocolLines& protocol) override {
        this->identity = identity;
        begun.push_back(identity);
        if (beginFailing)
            return Failure{QStringLiteral("Не удалось создать файл протокола в папке «/results»: "
                                          "недостаточно места на диске.")};
        return store(protocol);
    }
    Result<> saveProtocol(const ProtocolLines& protocol) override { return store(protocol); }
    Result<> saveProgress(const CompletedSession& session) override {
        if (onProgress)
            onProgress(session);
        if (failing || progressFailing)
            return Failure{RawDataRefused};
        progress.push_back(session);
        return success();
    }
    Result<> finishSession(const CompletedSession& session) override {
        ++finishCalls;
        if (onFinish)
            onFinish(session);
        if (failing || finishFailures > 0) {
            if (finishFailures > 0)
                --finishFailures;
            const QString busy = QStringLiteral("Не удалось дописать строку в таблицу "
                                                "«results.csv»: таблица занята другой копией "
                                                "программы.");
            // As the store does: every file that failed, the raw data again among them.
            return Failure{failing ? busy + u'\n' + RawDataRefused : busy};
        }
        saved = session.protocol;
        completed.push_back(session);
        return success();
    }
    Result<> saveCopies(const QString& folder, const CompletedSession& session) override {
        if (copyFailures > 0) {
            --copyFailures;
            return Failure{QStringLiteral("Файлы сеанса не сохранены в папку «%1»: нет прав на "
                                          "запись.")
                               .arg(folder)};
        }
        copies.emplace_back(folder, session);
        return success();
    }
    QString protocolFilePath() const override {
        return saved.empty() ? QString() : QStringLiteral("/results/p.txt");
    }
    QString resultsFolder() const override { return QStringLiteral("/results"); }

    inline static const QString RawDataRefused =
        QStringLiteral("Не удалось сохранить исходные данные в папку «/results»: недостаточно "
                       "места на диске.");
    bool failing = false;
    bool folderFailing = false;
    bool beginFailing = false;
    bool progressFailing = false;
    int copyFailures = 0;
    std::function<void(const CompletedSession&)> onFinish; // what the window shows meanwhile
    std::function<void(const CompletedSession&)> onProgress;
    int finishFailures = 0; // how many finishing calls fail before one succeeds
    int saves = 0;
    int finishCalls = 0;
    SessionIdentity identity;
    std::vector<SessionIdentity> begun;
    ProtocolLines saved;
    std::vector<CompletedSession> progress;
    std::vector<CompletedSession> completed; // completed and interrupted, in order
    std::vector<std::pair<QString, CompletedSession>> copies;

private:
    Result<> store(const ProtocolLines& protocol) {
        ++saves;
        if (failing)
            return Failure{
                QStringLiteral("Не удалось сохранить протокол в папку «/results»: нет места")};
        saved = protocol;
        return success();
    }
};

} // namespace vzp::test
