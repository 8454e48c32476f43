/*
 * Test rig of the ODBC backend's tests: the PostgreSQL cluster and SQLite
 * file that tests/pg/start prepared (read from its rig.env), a psql runner
 * to look at the server from outside the agent, a capture of the log lines,
 * and a fixture that brings the backend's environment up and down.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drv_odbc/o-odbc.h"
#include "drv_odbc/odbc.h"
#include "support/log_capture.h"
#include "support/rig_env.h"
#include "util/log.h"

/* The rig's PostgreSQL server and role, and its SQLite database file. */
struct RIG : RigPg {
    std::string sqlite;
};

/* The rig, loaded once; sets ODBCSYSINI and ODBCINI for the driver manager. */
const RIG &rig();
/* A driver-connect string for the PostgreSQL driver ("ANSI" or "Unicode"). */
std::string pg_connect_string(const char *driver, const std::string &password);
/* Runs one SQL text through psql as the test role; the trimmed output. */
std::string psql(const std::string &sql);
/* Runs SQL through the sqlite3 shell on a database file; trimmed output. */
std::string sqlite3_shell(const std::string &file, const std::string &sql);
/* A SQLite database file of the running test's own: tests run in parallel
 * processes, and SQLite lets one writer at a time into a file. */
std::string test_sqlite_file();
/* A driver-connect string for the SQLite driver on a file. */
std::string sqlite_connect_string(const std::string &file);
/* The number of live sessions whose application name is given, as seen by
 * the server (asked again until it is the expected number, or many times). */
int pg_sessions(const std::string &application_name, int expected);

/* The whole long value GetData gives of (column, row) in pieces of at most
 * `piece` bytes; in *no_totals (when given) the number of pieces answered
 * with SQL_NO_TOTAL. A failing GetData fails the test. */
std::string get_data_whole(uint32_t stmt, uint16_t column, uint32_t row, uint32_t piece,
                           int *no_totals = nullptr);

/* Connect parameters with owned texts. */
struct CONNECT_SPEC {
    std::string caps, dsn, connect_string, user, password;
    bool has_dsn = false, has_string = false, wide = false, read_only = false;
    CONNPARAMS params() const;

private:
    mutable std::vector<std::string> keep_;
};

/* Brings the environment up for a test and down after it; restores the
 * agent options. */
class OdbcEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int connect(const CONNECT_SPEC &args, uint32_t *conn);
    /* The texts of GetErrors of a handle, joined by newlines. */
    std::string errors_of(uint32_t handle, int *rc = nullptr, uint32_t *native = nullptr);
    /* Runs SQL on a private statement of the connection; the error code of
     * its check, with the diagnostics on the connection's list. */
    uint32_t exec(uint32_t conn, const std::string &sql);
    ODBC_CONN *record(uint32_t conn) { return static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, conn)); }

    uint32_t env_ = 0;
};

/* A fixture with one connection and one statement on it, freed after the
 * test; the agent's backend name asked first, as clients do. */
class OdbcSession : public OdbcEnv {
protected:
    void TearDown() override;
    /* Connects by spec and allocates the statement; assertions fail when a
     * step does. */
    void open_session(const CONNECT_SPEC &spec);

    uint32_t conn_ = 0;
    uint32_t stmt_ = 0;
};

CONNECT_SPEC pg_dsn(bool wide);
CONNECT_SPEC pg_string(bool wide);
CONNECT_SPEC sqlite_dsn(bool wide);
/* The shim driver over the PostgreSQL Unicode driver (tests/odbcshim). */
CONNECT_SPEC shim_dsn(bool wide);
CONNECT_SPEC sqlite_string(bool wide);
