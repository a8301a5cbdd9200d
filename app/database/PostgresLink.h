// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DatabaseLink.h"
#include "ports/Result.h"

#include <chrono>

struct pg_conn;

namespace vzp::db {

// Whether this build talks to PostgreSQL at all.
bool postgresAvailable();

// A libpq connection string is usable when it parses and carries no password: the password
// belongs in libpq's own password file or service file, never in the program's settings.
Result<> checkConnectionString(const QString& conninfo);

// A session sent to PostgreSQL over libpq, without ever blocking longer than the time given:
// the connection and every statement run asynchronously against one deadline per session, so
// a server that accepts and then never answers is given up on like one that is down.
class PostgresLink final : public DatabaseLink {
public:
    PostgresLink(QString conninfo, std::chrono::milliseconds timeout);
    ~PostgresLink() override;
    PostgresLink(const PostgresLink&) = delete;
    PostgresLink& operator=(const PostgresLink&) = delete;

    SendOutcome send(const SessionPayload& session) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct Step;

    SendOutcome connect(Deadline deadline);
    Step run(const char* sql, const QList<QByteArray>& params, Deadline deadline);
    SendOutcome failed(const Step& step, bool session);
    void drop();

    QString m_conninfo;
    std::chrono::milliseconds m_timeout;
    pg_conn* m_conn = nullptr;
};

} // namespace vzp::db
