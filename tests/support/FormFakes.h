// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OperatorCheck.h"
#include "OperatorPrompts.h"
#include "ResultsSink.h"

#include <QString>
#include <QStringList>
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
    void warn(const QString& message) override { warnings << message; }
    std::optional<QString> askProtocolCopyPath(const QString& message) override {
        questions << message;
        return copyPath;
    }

    QStringList warnings;
    QStringList questions;
    std::optional<QString> copyPath;
};

// Keeps what it is given; fails on demand, as a full disk or a lost folder would.
class MemoryResults final : public ResultsSink {
public:
    SaveStatus beginSession(const SessionIdentity& identity,
                            const ProtocolLines& protocol) override {
        this->identity = identity;
        return store(protocol);
    }
    SaveStatus saveProtocol(const ProtocolLines& protocol) override { return store(protocol); }
    SaveStatus completeSession(const CompletedSession& session) override {
        if (failing)
            return {false, "Нет места на диске"};
        completed.push_back(session);
        return {};
    }
    SaveStatus saveProtocolCopy(const std::string& filePath,
                                const ProtocolLines& protocol) override {
        copies.emplace_back(filePath, protocol);
        return {};
    }
    std::string protocolFilePath() const override { return saved.empty() ? "" : "/results/p.txt"; }
    std::string resultsFolder() const override { return "/results"; }

    bool failing = false;
    int saves = 0;
    SessionIdentity identity;
    ProtocolLines saved;
    std::vector<CompletedSession> completed;
    std::vector<std::pair<std::string, ProtocolLines>> copies;

private:
    SaveStatus store(const ProtocolLines& protocol) {
        ++saves;
        if (failing)
            return {false, "Не удалось сохранить протокол в папку «/results»: нет места"};
        saved = protocol;
        return {};
    }
};

} // namespace vzp::test
