/*
 * fetch_throughput: how fast rows come through the agent compared with the
 * driver manager itself. For SQLite and PostgreSQL it fills a table of
 * 200,000 rows and 5 columns, fetches every row through tvx_sql_agent over
 * loopback TCP with the test protocol client in blocks, and the same query
 * directly through unixODBC in this process with the same block size, and
 * prints the rows per second of both and their ratio, then the round-trip
 * time of a small Execute through the agent.
 *
 *   fetch_throughput [RIGDIR]
 *
 * RIGDIR (or $TVX_ODBC_RIG) is an ODBC test rig made by tests/pg/start;
 * without one the program starts a rig of its own and stops it at the end.
 * The figures are printed, never judged: timings belong to no test.
 */
#include <sql.h>
#include <sqlext.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"

namespace {

constexpr int kRows = 200000;
constexpr uint16_t kBlock = 1000;
constexpr int kExecutes = 500;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::map<std::string, std::string> read_env(const std::string &dir)
{
    std::ifstream in(dir + "/rig.env");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void report(SQLHSTMT hstmt, SQLHDBC hdbc, const char *what)
{
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLError(SQL_NULL_HENV, hdbc, hstmt, state, &native, message, sizeof message, &length);
    fprintf(stderr, "%s failed: %s %s\n", what, state, message);
}

/* A direct connection of this process through the driver manager. */
struct DIRECT {
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    bool open(const std::string &target)
    {
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        SQLRETURN rc = SQLDriverConnect(hdbc, nullptr, (SQLCHAR *)target.c_str(), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!ok(rc))
            report(SQL_NULL_HSTMT, hdbc, "SQLDriverConnect");
        return ok(rc);
    }
    bool exec(const std::string &sql)
    {
        SQLHSTMT hstmt;
        SQLAllocStmt(hdbc, &hstmt);
        SQLRETURN rc = SQLExecDirect(hstmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        if (!ok(rc) && rc != SQL_NO_DATA)
            report(hstmt, hdbc, sql.c_str());
        SQLFreeStmt(hstmt, SQL_DROP);
        return ok(rc) || rc == SQL_NO_DATA;
    }
    ~DIRECT()
    {
        if (hdbc) {
            SQLDisconnect(hdbc);
            SQLFreeConnect(hdbc);
        }
        if (henv)
            SQLFreeEnv(henv);
    }
};

const char *kQuery = "SELECT id, a, b, c, d FROM bench5";

/* Every row in blocks of kBlock through SQLExtendedFetch, bound by column
 * as the agent binds them; the number of rows. */
long direct_fetch(DIRECT &db)
{
    SQLHSTMT hstmt;
    SQLAllocStmt(db.hdbc, &hstmt);
    SQLSetStmtOption(hstmt, SQL_ROWSET_SIZE, kBlock);
    if (!ok(SQLExecDirect(hstmt, (SQLCHAR *)kQuery, SQL_NTS))) {
        report(hstmt, db.hdbc, "direct SELECT");
        return -1;
    }
    std::vector<SQLINTEGER> id(kBlock), a(kBlock);
    std::vector<double> b(kBlock);
    std::vector<char> c(size_t{kBlock} * 22);
    std::vector<SQL_DATE_STRUCT> d(kBlock);
    std::vector<SQLLEN> cells(size_t{kBlock} * 5);
    SQLBindCol(hstmt, 1, SQL_C_SLONG, id.data(), 4, &cells[0]);
    SQLBindCol(hstmt, 2, SQL_C_SLONG, a.data(), 4, &cells[kBlock]);
    SQLBindCol(hstmt, 3, SQL_C_DOUBLE, b.data(), 8, &cells[2 * kBlock]);
    SQLBindCol(hstmt, 4, SQL_C_CHAR, c.data(), 22, &cells[3 * kBlock]);
    SQLBindCol(hstmt, 5, SQL_C_DATE, d.data(), sizeof(SQL_DATE_STRUCT), &cells[4 * kBlock]);
    std::vector<SQLUSMALLINT> status(kBlock);
    long rows = 0;
    for (;;) {
        SQLULEN fetched = 0;
        SQLRETURN rc = SQLExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
        if (rc == SQL_NO_DATA)
            break;
        if (!ok(rc)) {
            report(hstmt, db.hdbc, "SQLExtendedFetch");
            return -1;
        }
        rows += static_cast<long>(fetched);
    }
    SQLFreeStmt(hstmt, SQL_DROP);
    return rows;
}

struct AGENT_SESSION {
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    bool open(uint16_t port, const std::string &target)
    {
        tvxc::ClientOptions options;
        options.port = port;
        if (client.Open(options) != 0 || client.EnvInit(&env) != 0)
            return false;
        tvxc::InfoVal info;
        client.GetInfo(env, 0x11010000, &info);
        tvxc::ConnParams params;
        params.connect_string = target;
        tvxc::ConnectResult connected;
        if (client.Connect(env, &params, &connected) != 0) {
            fprintf(stderr, "agent connect failed: %s\n", connected.message.value_or("").c_str());
            return false;
        }
        conn = connected.connection;
        return client.AllocCursor(conn, &stmt) == 0;
    }
    ~AGENT_SESSION()
    {
        if (stmt)
            client.FreeCursor(stmt);
        if (conn)
            client.Disconnect(conn);
        if (env)
            client.EnvDone(env);
    }
};

long agent_fetch(AGENT_SESSION &s)
{
    if (s.client.Prepare(s.stmt, kQuery) != 0 || s.client.Execute(s.stmt) != 0)
        return -1;
    long rows = 0;
    for (;;) {
        tvxc::RowSet block;
        if (s.client.Fetch(s.stmt, kBlock, &block) != 0)
            return -1;
        if (block.rows == 0)
            break;
        rows += block.rows;
    }
    s.client.CloseCursor(s.stmt);
    return rows;
}

void measure(const char *name, const std::string &target, const std::string &fill,
             uint16_t port)
{
    DIRECT db;
    if (!db.open(target))
        return;
    db.exec("DROP TABLE IF EXISTS bench5");
    if (!db.exec("CREATE TABLE bench5 (id integer, a integer, b double precision, c varchar(20), "
                 "d date)") ||
        !db.exec(fill))
        return;

    auto start = Clock::now();
    long direct_rows = direct_fetch(db);
    double direct_s = seconds_since(start);

    AGENT_SESSION s;
    if (!s.open(port, target)) {
        fprintf(stderr, "%s: no agent session\n", name);
        return;
    }
    start = Clock::now();
    long agent_rows = agent_fetch(s);
    double agent_s = seconds_since(start);

    s.client.Prepare(s.stmt, "SELECT 1");
    start = Clock::now();
    for (int i = 0; i < kExecutes; ++i)
        s.client.Execute(s.stmt);
    double execute_s = seconds_since(start);

    double direct_rate = direct_rows / direct_s;
    double agent_rate = agent_rows / agent_s;
    printf("%-10s direct: %ld rows in %.3f s, %.0f rows/s\n", name, direct_rows, direct_s,
           direct_rate);
    printf("%-10s agent:  %ld rows in %.3f s, %.0f rows/s (blocks of %u over TCP)\n", name,
           agent_rows, agent_s, agent_rate, kBlock);
    printf("%-10s ratio agent/direct: %.2f\n", name, agent_rate / direct_rate);
    printf("%-10s small Execute round trip: %.1f us\n", name, execute_s / kExecutes * 1e6);
    db.exec("DROP TABLE bench5");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string rig = argc > 1 ? argv[1] : getenv("TVX_ODBC_RIG") ? getenv("TVX_ODBC_RIG") : "";
    char work_template[] = "/tmp/tvxbench.XXXXXX";
    const char *work = mkdtemp(work_template);
    if (!work) {
        perror("mkdtemp");
        return 1;
    }
    bool own_rig = rig.empty();
    if (own_rig) {
        rig = std::string(work) + "/rig";
        std::string start = std::string(TVX_PG_SCRIPTS) + "/start " + rig + " >/dev/null";
        if (system(start.c_str()) != 0) {
            fprintf(stderr, "cannot start the ODBC rig\n");
            return 1;
        }
    }
    auto env = read_env(rig);
    setenv("ODBCSYSINI", env["ODBCSYSINI"].c_str(), 1);
    setenv("ODBCINI", env["ODBCINI"].c_str(), 1);
    const std::string config = std::string(work) + "/agent.ini";
    std::ofstream(config) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";

    int status = 1;
    {
        Broker broker("pipe", "tcp", {}, work, config);
        if (broker.read_reply(1)) {
            const uint16_t port = static_cast<uint16_t>(broker.ports[0].second);
            const std::string pg = "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" +
                                   env["TVX_PG_PORT"] + ";DATABASE=" + env["TVX_PG_DB"] +
                                   ";UID=" + env["TVX_PG_USER"] + ";PWD=" +
                                   env["TVX_PG_PASSWORD"] + ";";
            const std::string sqlite =
                "DRIVER={SQLite3};DATABASE=" + std::string(work) + "/bench.sqlite;";
            const std::string n = std::to_string(kRows);
            measure("sqlite", sqlite,
                    "INSERT INTO bench5 WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM s WHERE i < " + n + ") SELECT i, i * 7, i / 3.0, 'row ' || i, "
                    "date('2020-01-01', '+' || (i % 1000) || ' days') FROM s",
                    port);
            measure("postgresql", pg,
                    "INSERT INTO bench5 SELECT i, i * 7, i / 3.0, 'row ' || i, "
                    "date '2020-01-01' + i % 1000 FROM generate_series(1, " + n + ") AS s(i)",
                    port);
            status = 0;
            kill(broker.agent_pid, SIGHUP);
            broker.wait();
        } else {
            fprintf(stderr, "the agent did not start\n");
        }
    }
    if (own_rig)
        system((std::string(TVX_PG_SCRIPTS) + "/stop " + rig).c_str());
    system((std::string("rm -rf ") + work).c_str());
    return status;
}
