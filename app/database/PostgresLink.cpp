// SPDX-License-Identifier: GPL-3.0-or-later
// libpq without blocking: connecting, one transaction per session, and its errors in Russian.
#include "PostgresLink.h"

#include "DatabaseSchema.h"
#include "PostgresSocket.h"

#include <QList>
#include <cerrno>
#include <vector>

#ifdef VZP_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace vzp::db {

namespace {

const QString PasswordPlace = passwordFilePlace();

} // namespace

#ifndef VZP_HAVE_LIBPQ

bool postgresAvailable() {
    return false;
}

Result<> checkConnectionString(const QString&) {
    return Failure{QStringLiteral("эта сборка программы не умеет отправлять сеансы в PostgreSQL")};
}

struct PostgresLink::Step {};

PostgresLink::PostgresLink(QString conninfo, std::chrono::milliseconds timeout)
    : m_conninfo(std::move(conninfo))
    , m_timeout(timeout) {}

PostgresLink::~PostgresLink() = default;

SendOutcome PostgresLink::send(const SessionPayload&) {
    return {false, true, checkConnectionString(m_conninfo).failure()};
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connection's socket can be read (or written) or the deadline passes.
bool waitSocket(PGconn* conn, bool forWrite, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    return waitForSocket(PQsocket(conn), forWrite, static_cast<int>(left));
}

QString text(const char* message) {
    return QString::fromUtf8(message).trimmed();
}

// What the server or libpq said, made into something the operator can act on.
QString connectionProblem(const QString& detail) {
    const QString lower = detail.toLower();
    if (lower.contains(QLatin1String("ssl")) || lower.contains(QLatin1String("certificate")) ||
        lower.contains(QLatin1String("сертификат")))
        return QStringLiteral("не удалось установить защищённое соединение (TLS) с сервером базы "
                              "данных: %1")
            .arg(detail);
    if (lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("пароль")) ||
        lower.contains(QLatin1String("authentication")) ||
        lower.contains(QLatin1String("подлинност")))
        return QStringLiteral("сервер базы данных не принял вход (проверьте имя пользователя в "
                              "строке подключения и пароль в файле %1): %2")
            .arg(PasswordPlace, detail);
    return QStringLiteral("сервер базы данных недоступен: %1").arg(detail);
}

} // namespace

bool postgresAvailable() {
    return true;
}

Result<> checkConnectionString(const QString& conninfo) {
    if (conninfo.trimmed().isEmpty())
        return Failure{QStringLiteral("строка подключения к базе данных пуста")};
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!options) {
        const QString why = error ? text(error) : QStringLiteral("нет памяти");
        PQfreemem(error);
        return Failure{
            QStringLiteral("строку подключения к базе данных не удалось прочитать: %1").arg(why)};
    }
    bool password = false;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (qstrcmp(option->keyword, "password") == 0 && option->val && *option->val)
            password = true;
    }
    PQconninfoFree(options);
    if (password)
        return Failure{
            QStringLiteral("в строке подключения к базе данных стоит пароль; уберите его оттуда "
                           "и запишите в файл паролей PostgreSQL (%1, строка "
                           "«сервер:порт:база:пользователь:пароль», права 0600) или в файл "
                           "служб (pg_service.conf)")
                .arg(PasswordPlace)};
    return success();
}

struct PostgresLink::Step {
    bool ok = false;
    bool timedOut = false;
    bool connectionLost = false;
    QString sqlState;
    QString message;
    QByteArray value; // the first field of the last row, when the statement returned one
};

PostgresLink::PostgresLink(QString conninfo, std::chrono::milliseconds timeout)
    : m_conninfo(std::move(conninfo))
    , m_timeout(timeout) {}

PostgresLink::~PostgresLink() {
    drop();
}

void PostgresLink::drop() {
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

SendOutcome PostgresLink::connect(Deadline deadline) {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return {true, false, {}};
    drop();
    if (Result<> usable = checkConnectionString(m_conninfo); !usable)
        return {false, true, usable.failure()};

    // The string's own settings, and what keeps a dead peer from holding a socket for minutes.
    const QByteArray conninfo = m_conninfo.toUtf8();
    const QByteArray userTimeout = QByteArray::number(static_cast<qint64>(m_timeout.count()));
    // Keys repeat: the last wins, and the string's own (expanded from the last, dbname) come
    // after these defaults.
    const std::vector<const char*> keys{
        "fallback_application_name", "keepalives",       "keepalives_idle", "keepalives_interval",
        "keepalives_count",          "tcp_user_timeout", "dbname",          nullptr};
    const std::vector<const char*> values{
        "DELK.VZP-5", "1", "5", "2", "3", userTimeout.constData(), conninfo.constData(), nullptr};
    m_conn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!m_conn)
        return {false, true, QStringLiteral("нет памяти для соединения с базой данных")};
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        const QString why = connectionProblem(text(PQerrorMessage(m_conn)));
        drop();
        return {false, true, why};
    }
    for (;;) {
        const PostgresPollingStatusType state = PQconnectPoll(m_conn);
        if (state == PGRES_POLLING_OK)
            break;
        if (state == PGRES_POLLING_FAILED) {
            const QString why = connectionProblem(text(PQerrorMessage(m_conn)));
            drop();
            return {false, true, why};
        }
        if (!waitSocket(m_conn, state == PGRES_POLLING_WRITING, deadline)) {
            drop();
            return {false, true,
                    QStringLiteral("сервер базы данных не ответил за %1 с")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count())};
        }
    }
    // The server's notices are no concern of the operator's, and standard error is no place
    // for them.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(m_conn, 1) != 0) {
        const QString why = text(PQerrorMessage(m_conn));
        drop();
        return {false, true, connectionProblem(why)};
    }

    // A database this program does not know is refused before anything is written into it.
    const Step version = run("SELECT vzp5.schema_version()", {}, deadline);
    if (!version.ok) {
        if (version.sqlState == u"3F000" || version.sqlState == u"42883" ||
            version.sqlState == u"42P01") {
            drop();
            return {false, true,
                    QStringLiteral("в базе данных нет схемы DELK.VZP-5 (администратору: выполнить "
                                   "файл delk-vzp5.sql из поставки программы): %1")
                        .arg(version.message)};
        }
        return failed(version, false);
    }
    if (version.value.toInt() != SchemaVersion) {
        drop();
        return {false, true,
                QStringLiteral("схема базы данных версии %1, а эта программа работает со схемой "
                               "версии %2: сеансы не отправляются, пока администратор не "
                               "обновит базу или программу")
                    .arg(QString::fromUtf8(version.value), QString::number(SchemaVersion))};
    }
    return {true, false, {}};
}

PostgresLink::Step PostgresLink::run(const char* sql, const QList<QByteArray>& params,
                                     Deadline deadline) {
    Step step;
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.isNull() ? nullptr : param.constData());
    if (!PQsendQueryParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0)) {
        step.connectionLost = true;
        step.message = text(PQerrorMessage(m_conn));
        return step;
    }
    auto timedOut = [&step] {
        step.timedOut = true;
        return step;
    };
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0)
            break;
        if (flushed < 0) {
            step.connectionLost = true;
            step.message = text(PQerrorMessage(m_conn));
            return step;
        }
        if (!waitSocket(m_conn, true, deadline))
            return timedOut();
        if (!PQconsumeInput(m_conn)) {
            step.connectionLost = true;
            step.message = text(PQerrorMessage(m_conn));
            return step;
        }
    }
    bool anyFailed = false;
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!waitSocket(m_conn, false, deadline))
                return timedOut();
            if (!PQconsumeInput(m_conn)) {
                step.connectionLost = true;
                step.message = text(PQerrorMessage(m_conn));
                return step;
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (PQntuples(result) > 0 && PQnfields(result) > 0 && !PQgetisnull(result, 0, 0))
                step.value = QByteArray(PQgetvalue(result, 0, 0));
        } else {
            anyFailed = true;
            step.sqlState = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
            step.message = text(PQresultErrorMessage(result));
        }
        PQclear(result);
    }
    step.ok = !anyFailed;
    if (!step.ok && PQstatus(m_conn) == CONNECTION_BAD)
        step.connectionLost = true;
    return step;
}

SendOutcome PostgresLink::failed(const Step& step, bool session) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count();
    QString why;
    bool all = true;
    if (step.timedOut) {
        why = QStringLiteral("сервер базы данных не ответил за %1 с").arg(seconds);
    } else if (step.connectionLost) {
        why = QStringLiteral("соединение с сервером базы данных прервалось: %1").arg(step.message);
    } else if (step.sqlState.startsWith(u"53")) {
        why = QStringLiteral("на сервере базы данных не хватило места на диске или памяти: %1")
                  .arg(step.message);
    } else if (step.sqlState == u"42501") {
        why = QStringLiteral("у пользователя базы данных нет права записывать сеансы (нужна роль "
                             "vzp5_writer): %1")
                  .arg(step.message);
    } else if (step.sqlState == u"57014") {
        why = QStringLiteral("сервер базы данных прервал запрос по времени: %1").arg(step.message);
    } else if (session && (step.sqlState.startsWith(u"22") || step.sqlState.startsWith(u"23"))) {
        why = QStringLiteral("сервер базы данных не принял данные сеанса: %1").arg(step.message);
        all = false;
    } else {
        why = QStringLiteral("ошибка сервера базы данных: %1").arg(step.message);
    }
    // Whatever the transaction held is gone with the connection; a fresh one starts clean.
    drop();
    return {false, all, why};
}

SendOutcome PostgresLink::send(const SessionPayload& session) {
    const Deadline deadline = Clock::now() + m_timeout;
    if (SendOutcome connected = connect(deadline); !connected.stored)
        return connected;

    const QByteArray id = session.sessionId.toUtf8();
    const QByteArray protocolFile =
        session.protocolFile.isEmpty() ? QByteArray() : session.protocolFile.toUtf8();
    const QByteArray protocol = session.protocol.toUtf8();
    struct Statement {
        const char* sql;
        QList<QByteArray> params;
    };
    // A second send of the same session changes nothing; the check then says whether the
    // stored session is this one.
    const Statement statements[] = {
        {"BEGIN", {}},
        {"INSERT INTO vzp5.sessions SELECT * FROM jsonb_populate_record(NULL::vzp5.sessions, "
         "$1::jsonb) ON CONFLICT DO NOTHING",
         {session.study}},
        {"INSERT INTO vzp5.raw_data SELECT * FROM jsonb_populate_recordset(NULL::vzp5.raw_data, "
         "$1::jsonb) ON CONFLICT DO NOTHING",
         {session.raw}},
        {"INSERT INTO vzp5.protocols (session_id, protocol_file, protocol) VALUES ($1::uuid, $2, "
         "$3) ON CONFLICT DO NOTHING",
         {id, protocolFile, protocol}},
        {"SELECT vzp5.session_matches($1::uuid, $2::jsonb, $3::jsonb, $4, $5)",
         {id, session.study, session.raw, protocolFile, protocol}},
    };
    for (const Statement& statement : statements) {
        const Step step = run(statement.sql, statement.params, deadline);
        if (!step.ok)
            return failed(step, true);
        if (statement.sql[0] == 'S' && step.value != "t") {
            (void)run("ROLLBACK", {}, deadline);
            return {false, false,
                    QStringLiteral("в базе данных под идентификатором сеанса %1 хранится другой "
                                   "сеанс, чем в файлах")
                        .arg(session.sessionId)};
        }
    }
    const Step committed = run("COMMIT", {}, deadline);
    if (!committed.ok)
        return failed(committed, true);
    return {true, false, {}};
}

#endif

} // namespace vzp::db
