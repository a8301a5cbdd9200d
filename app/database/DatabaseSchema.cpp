// SPDX-License-Identifier: GPL-3.0-or-later
// The schema's SQL, written out from the files' column tables.
#include "DatabaseSchema.h"

#include "Columns.h"

#include <QStringList>

namespace vzp::db {

namespace {

QString sqlType(const schema::Column& column) {
    if (column.uuid)
        return QStringLiteral("uuid");
    switch (column.type) {
    case schema::Type::Integer:
        // Some counts are microseconds of a monotonic clock: far beyond 32 bits.
        return QStringLiteral("bigint");
    case schema::Type::Number:
        return QStringLiteral("double precision");
    case schema::Type::DateTime:
        return QStringLiteral("timestamptz");
    case schema::Type::String:
        break;
    }
    return QStringLiteral("text");
}

QString columnsOf(const QList<schema::Column>& columns, const QString& key) {
    QStringList lines;
    for (const schema::Column& column : columns) {
        const bool keyPart = key.split(QStringLiteral(", ")).contains(column.name);
        lines << QStringLiteral("    %1 %2%3")
                     .arg(column.name, sqlType(column),
                          keyPart ? QStringLiteral(" NOT NULL") : QString());
    }
    lines << QStringLiteral("    PRIMARY KEY (%1)").arg(key);
    return lines.join(QStringLiteral(",\n"));
}

QString names(const QList<schema::Column>& columns) {
    QStringList all;
    for (const schema::Column& column : columns)
        all << column.name;
    return all.join(QStringLiteral(", "));
}

} // namespace

QString schemaSql() {
    const QList<schema::Column> study = schema::studyTableColumns();
    const QList<schema::Column> raw = schema::rawDataColumns();
    QString sql =
        QStringLiteral(R"(-- DELK.VZP-5: the database the workstations send their sessions to.
-- Run once as the database's owner:  psql -v ON_ERROR_STOP=1 -d DBNAME -f delk-vzp5.sql
-- Then give each workstation its own login in the writer role, and each researcher one in the
-- reader role (see the README):
--   CREATE ROLE ws_lab1 LOGIN PASSWORD '...' IN ROLE vzp5_writer;
--   CREATE ROLE researcher LOGIN PASSWORD '...' IN ROLE vzp5_reader;
BEGIN;

DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vzp5_writer') THEN
        CREATE ROLE vzp5_writer NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vzp5_reader') THEN
        CREATE ROLE vzp5_reader NOLOGIN;
    END IF;
END
$roles$;

CREATE SCHEMA vzp5;
REVOKE ALL ON SCHEMA vzp5 FROM PUBLIC;

-- One row per session: the columns of results.csv.
CREATE TABLE vzp5.sessions (
%1
);

-- One row per task and position: the columns of a session's raw data file.
CREATE TABLE vzp5.raw_data (
%2
);

-- The session's protocol file as written, line ends included.
CREATE TABLE vzp5.protocols (
    session_id uuid NOT NULL,
    protocol_file text,
    protocol text NOT NULL,
    PRIMARY KEY (session_id)
);

CREATE FUNCTION vzp5.schema_version() RETURNS integer
    LANGUAGE sql IMMUTABLE
    AS 'SELECT %3';

-- Whether what is stored under the session equals what a workstation sent: the writer may not
-- read the tables, so the comparison is made here and only its answer goes back. The values are
-- read in with the same casts as the insert's, so equal files give equal rows.
CREATE FUNCTION vzp5.session_matches(p_session uuid, p_study jsonb, p_raw jsonb,
                                     p_protocol_file text, p_protocol text)
    RETURNS boolean
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
    AS $body$
DECLARE
    sent_keys text[];
    table_keys text[];
BEGIN
    SELECT array_agg(k ORDER BY k) INTO sent_keys FROM jsonb_object_keys(p_study) AS k;
    SELECT array_agg(attname::text ORDER BY attname::text) INTO table_keys FROM pg_attribute
        WHERE attrelid = 'vzp5.sessions'::regclass AND attnum > 0 AND NOT attisdropped;
    IF sent_keys IS DISTINCT FROM table_keys THEN
        RAISE EXCEPTION 'the sent study row has other columns than vzp5.sessions'
            USING ERRCODE = 'datatype_mismatch';
    END IF;
    SELECT array_agg(k ORDER BY k) INTO sent_keys
        FROM (SELECT DISTINCT jsonb_object_keys(r) AS k FROM jsonb_array_elements(p_raw) AS r) AS x;
    SELECT array_agg(attname::text ORDER BY attname::text) INTO table_keys FROM pg_attribute
        WHERE attrelid = 'vzp5.raw_data'::regclass AND attnum > 0 AND NOT attisdropped;
    IF jsonb_array_length(p_raw) > 0 AND sent_keys IS DISTINCT FROM table_keys THEN
        RAISE EXCEPTION 'the sent raw data have other columns than vzp5.raw_data'
            USING ERRCODE = 'datatype_mismatch';
    END IF;
    RETURN
        (SELECT to_jsonb(s) FROM vzp5.sessions AS s WHERE s.session_id = p_session)
            IS NOT DISTINCT FROM
        (SELECT to_jsonb(s) FROM jsonb_populate_record(NULL::vzp5.sessions, p_study) AS s)
    AND
        (SELECT coalesce(jsonb_agg(to_jsonb(r) ORDER BY r.task, r.position), '[]')
            FROM vzp5.raw_data AS r WHERE r.session_id = p_session)
            IS NOT DISTINCT FROM
        (SELECT coalesce(jsonb_agg(to_jsonb(r) ORDER BY r.task, r.position), '[]')
            FROM jsonb_populate_recordset(NULL::vzp5.raw_data, p_raw) AS r)
    AND
        EXISTS (SELECT FROM vzp5.protocols AS p WHERE p.session_id = p_session
                AND p.protocol_file IS NOT DISTINCT FROM p_protocol_file
                AND p.protocol = p_protocol);
END
$body$;

-- The researcher's side: the files' columns under the files' names.
CREATE SCHEMA study;
REVOKE ALL ON SCHEMA study FROM PUBLIC;
CREATE VIEW study.results AS SELECT %4 FROM vzp5.sessions;
CREATE VIEW study.raw_data AS SELECT %5 FROM vzp5.raw_data;
CREATE VIEW study.protocols AS SELECT session_id, protocol_file, protocol FROM vzp5.protocols;

-- The writer inserts and nothing else: a workstation that is stolen cannot read, change or
-- delete the study.
REVOKE ALL ON ALL TABLES IN SCHEMA vzp5 FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA vzp5 FROM PUBLIC;
GRANT USAGE ON SCHEMA vzp5 TO vzp5_writer;
GRANT INSERT ON vzp5.sessions, vzp5.raw_data, vzp5.protocols TO vzp5_writer;
GRANT EXECUTE ON FUNCTION vzp5.schema_version() TO vzp5_writer, vzp5_reader;
GRANT EXECUTE ON FUNCTION vzp5.session_matches(uuid, jsonb, jsonb, text, text) TO vzp5_writer;

GRANT USAGE ON SCHEMA vzp5 TO vzp5_reader;
GRANT USAGE ON SCHEMA study TO vzp5_reader;
GRANT SELECT ON ALL TABLES IN SCHEMA study TO vzp5_reader;

COMMIT;
)");
    return sql.arg(columnsOf(study, QStringLiteral("session_id")),
                   columnsOf(raw, QStringLiteral("session_id, task, position")),
                   QString::number(SchemaVersion), names(study), names(raw));
}

} // namespace vzp::db
