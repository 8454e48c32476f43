/*
 * Tests of the ODBC backend's environment, diagnostics and connections,
 * against the rig's PostgreSQL server (ANSI and Unicode drivers) and SQLite
 * file, with the slots called directly.
 */
#include "drv_odbc/rig.h"
#include "scrs/scs.h"

#include "tvxnet/bsd/svc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace {

/* The environment is one reference-counted handle; every slot on a handle
 * it no longer knows answers 21. */
TEST(OdbcEnvCount, SecondInitSharesTheHandleAndTwoDonesEndIt)
{
    ENVINIT_ARGS args{};
    uint32_t first = 0, second = 0;
    ASSERT_EQ(ODBC_EnvInit(&args, &first), 0);
    ASSERT_EQ(ODBC_EnvInit(&args, &second), 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first >> 16, 0xAAAAu);
    EXPECT_EQ(ODBC_EnvDone(first), 0);
    STRLIST list{};
    EXPECT_EQ(ODBC_GetErrors(first, &list), 0) << "still one reference";
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(ODBC_EnvDone(first), 0);
    EXPECT_EQ(ODBC_EnvDone(first), 21);
    EXPECT_EQ(ODBC_GetErrors(first, &list), 21);
    CONNPARAMS p{};
    uint32_t conn = 7;
    EXPECT_EQ(ODBC_Connect(first, &p, &conn), 21);
    EXPECT_EQ(conn, 0u);
    /* A new start after the end makes everything anew. */
    ASSERT_EQ(ODBC_EnvInit(&args, &first), 0);
    EXPECT_EQ(ODBC_EnvDone(first), 0);
}

/* The environment variables are read by the EnvInit that creates the
 * environment, and every connection copies them, and the agent options. */
TEST(OdbcEnvSettings, VariablesAndOptionsReachTheConnection)
{
    ASSERT_TRUE(rig().loaded);
    const struct {
        const char *dbms, *sensitivity, *extended;
        const char *dbms_copied;
        uint32_t sensitivity_copied, extended_copied;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, 1},
        {"Other DBMS", "high", "no", "Other DBMS", 1, 0},
        {"", "Disabled", "yes", nullptr, 2, 1},
        {"x", "low", "N", "x", 0, 0},
    };
    std::string initsql = "/nonexistent/init";
    for (const auto &c : cases) {
        const std::pair<const char *, const char *> vars[] = {
            {"SQL_DBMS_NAME", c.dbms}, {"CURSOR_SENSITIVITY", c.sensitivity},
            {"USE_EXTENDED_FETCH", c.extended}};
        for (const auto &[name, value] : vars) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        opt_maxrows = 25;
        opt_norowsetlimit = 1;
        opt_jetfix = 1;
        opt_initsql = initsql.data();
        ENVINIT_ARGS args{};
        uint32_t env = 0, conn = 0;
        ASSERT_EQ(ODBC_EnvInit(&args, &env), 0);
        setenv("SQL_DBMS_NAME", "read too late", 1);
        CONNECT_SPEC target = sqlite_dsn(false);
        CONNPARAMS p = target.params();
        ASSERT_EQ(ODBC_Connect(env, &p, &conn), 0);
        auto *rec = static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, conn));
        ASSERT_NE(rec, nullptr);
        if (c.dbms_copied)
            EXPECT_STREQ(rec->dbms_name, c.dbms_copied);
        else
            EXPECT_EQ(rec->dbms_name, nullptr);
        EXPECT_EQ(rec->cursor_sensitivity, c.sensitivity_copied);
        EXPECT_EQ(rec->use_extended_fetch, c.extended_copied);
        EXPECT_EQ(rec->maxrows, 25u);
        EXPECT_EQ(rec->norowsetlimit, 1u);
        EXPECT_EQ(rec->jetfix, 1u);
        EXPECT_STREQ(rec->initsql, initsql.c_str());
        EXPECT_NE(rec->initsql, opt_initsql) << "an own copy";
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
        EXPECT_EQ(ODBC_EnvDone(env), 0);
    }
    for (const char *name : {"SQL_DBMS_NAME", "CURSOR_SENSITIVITY", "USE_EXTENDED_FETCH"})
        unsetenv(name);
    opt_maxrows = 0;
    opt_norowsetlimit = 0;
    opt_jetfix = 0;
    opt_initsql = nullptr;
}

/* The engine ends up on the cursor library's table, which lies directly
 * over the backend's. */
TEST(OdbcEngine, BindsTheBackendsTableThreadedUnderTheCursorLibrary)
{
    DBENGINE engine{};
    ASSERT_EQ(ODBC_EngineInit(&engine), 0);
    EXPECT_EQ(engine.flags, DBENGINE_THREADED);
    ASSERT_EQ(engine.table, &scs_drv_table);
    ASSERT_EQ(scs_backend.table, &odbc_drv_table);
    EXPECT_EQ(odbc_drv_table.DRV_Connect, ODBC_Connect);
    EXPECT_EQ(engine.table->DRV_Connect, SCS_Connect);
    EXPECT_EQ(engine.table->DRV_GetErrors, ODBC_GetErrors);
    EXPECT_TRUE(DRV_SlotIsEmpty(engine.table, 55)) << "no XA in this agent";
}

/* The return-code table: which codes count as success and which read the
 * diagnostics (none are there without handles, so an error is 15). */
TEST(OdbcCheckRC, ReturnCodes)
{
    const struct {
        SQLRETURN rc;
        uint32_t code;
    } cases[] = {{SQL_SUCCESS, 0},          {SQL_SUCCESS_WITH_INFO, 0}, {SQL_NO_DATA_FOUND, 0},
                 {SQL_ERROR, 15},           {SQL_INVALID_HANDLE, 15},   {SQL_STILL_EXECUTING, 15},
                 {SQL_NEED_DATA, 15},       {42, 15}};
    for (const auto &c : cases) {
        ERRLIST list{};
        EXPECT_EQ(odbc_CheckRC(0, c.rc, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, &list),
                  c.code)
            << c.rc;
        EXPECT_EQ(list.first, nullptr);
    }
}

/* A record's code: the first SQLSTATE that the table knows decides; unknown
 * ones are still posted; the list is replaced unless keep is set. */
TEST(OdbcDiagRecord, FirstKnownStateDecidesAndAllArePosted)
{
    ERRLIST list{};
    ERR_Post(&list, 15);  /* an old record that the harvest replaces */
    uint32_t code = 0;
    char m1[] = "unknown state  ", m2[] = "table missing", m3[] = "general";
    odbc_AddDiagRecord(&code, "HY999", m1, 1, &list);
    list.keep = 1;
    odbc_AddDiagRecord(&code, "42S02", m2, 2, &list);
    odbc_AddDiagRecord(&code, "S1000", m3, 3, &list);
    EXPECT_EQ(code, 10u);
    ASSERT_EQ(ERR_Count(&list), 3u);
    EXPECT_STREQ(list.first->message, "unknown state") << "trailing blanks cut";
    EXPECT_EQ(list.first->native_code, 1u);
    uint32_t none = 0;
    char m4[] = "failover";
    odbc_AddDiagRecord(&none, "IM501", m4, 0, nullptr);
    EXPECT_EQ(none, 0u) << "the table's last row is not searched";
    ERR_Clear(&list);
}

/* Connect by data source name and by connect string, narrow and wide, to
 * both databases: the connection works and ends. */
struct CONNECT_CASE {
    const char *name;
    CONNECT_SPEC (*make)(bool wide);
    bool wide;
};

void PrintTo(const CONNECT_CASE &c, std::ostream *os)
{
    *os << c.name;
}

class OdbcConnect : public OdbcEnv, public ::testing::WithParamInterface<CONNECT_CASE> {};

TEST_P(OdbcConnect, ConnectsProbesAndDisconnects)
{
    uint32_t conn = 0;
    ASSERT_EQ(connect(GetParam().make(GetParam().wide), &conn), 0) << errors_of(env_);
    EXPECT_EQ(conn >> 16, 0xBBBBu);
    ODBC_CONN *rec = record(conn);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->wide, GetParam().wide ? 1u : 0u);
    EXPECT_EQ(ODBC_GetCap(rec, ODBC_CAP_JETDRIVER), 0);
    EXPECT_GT(ODBC_GetCap(rec, ODBC_CAP_MAXVARCHAR), 0);
    EXPECT_EQ(ODBC_GetCap(rec, ODBC_CAP_COUNT), 0) << "past the array";
    EXPECT_EQ(ODBC_GetCap(nullptr, 0), 0);
    EXPECT_EQ(agent_shutdown_hook, ODBC_ShutdownHook);
    EXPECT_EQ(exec(conn, "SELECT 1"), 0u);
    EXPECT_EQ(ODBC_Commit(conn), 0);
    EXPECT_EQ(ODBC_Rollback(conn), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 21);
    EXPECT_EQ(ODBC_Commit(conn), 21);
    EXPECT_EQ(ODBC_Rollback(conn), 21);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OdbcConnect,
    ::testing::Values(CONNECT_CASE{"PgDsnNarrow", pg_dsn, false},
                      CONNECT_CASE{"PgDsnWide", pg_dsn, true},
                      CONNECT_CASE{"PgStringNarrow", pg_string, false},
                      CONNECT_CASE{"PgStringWide", pg_string, true},
                      CONNECT_CASE{"SqliteDsnNarrow", sqlite_dsn, false},
                      CONNECT_CASE{"SqliteDsnWide", sqlite_dsn, true},
                      CONNECT_CASE{"SqliteStringNarrow", sqlite_string, false},
                      CONNECT_CASE{"SqliteStringWide", sqlite_string, true}),
    [](const auto &info) { return std::string(info.param.name); });

/* Which target Connect takes, and which marker switches wide mode on. */
using OdbcTarget = OdbcEnv;

TEST_F(OdbcTarget, NameBeatsStringEmptyNameTakesStringNeitherIsDefault)
{
    uint32_t conn = 0;
    CONNECT_SPEC both = pg_dsn(false);
    both.has_string = true;
    both.connect_string = "DRIVER=/not/used.so";  /* refused if it were read */
    ASSERT_EQ(connect(both, &conn), 0) << errors_of(env_);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);

    CONNECT_SPEC neither;
    EXPECT_EQ(connect(neither, &conn), 2) << "no data source \"default\" in the rig";
    EXPECT_EQ(conn, 0u);
    EXPECT_NE(errors_of(env_).find("[SQLSTATE:IM002]"), std::string::npos);

    CONNECT_SPEC three = sqlite_dsn(false);
    three.caps = std::string("W\x7f\x01", 3);
    ASSERT_EQ(connect(three, &conn), 0);
    EXPECT_EQ(record(conn)->wide, 0u) << "three bytes of the marker are not enough";
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/*
 * An error of a real driver reaches GetErrors as "[ODBC Server]...[SQLSTATE:
 * ...]" with its native code. The agent is an ODBC 2 application: these are
 * the SQLSTATEs that unixODBC hands it from each driver.
 */
struct DIAG_CASE {
    const char *name;
    CONNECT_SPEC (*make)(bool wide);
    bool wide;
    const char *sql;
    const char *sqlstate;
    uint32_t code;
    const char *text;
};

void PrintTo(const DIAG_CASE &c, std::ostream *os)
{
    *os << c.name;
}

class OdbcDiagnostics : public OdbcEnv, public ::testing::WithParamInterface<DIAG_CASE> {};

TEST_P(OdbcDiagnostics, DriverErrorReachesGetErrors)
{
    const DIAG_CASE &c = GetParam();
    uint32_t conn = 0;
    ASSERT_EQ(connect(c.make(c.wide), &conn), 0) << errors_of(env_);
    EXPECT_NE(exec(conn, "SELECT * FROM an_earlier_failure"), 0u);
    EXPECT_EQ(exec(conn, c.sql), c.code);
    int rc = -1;
    uint32_t native = 0;
    std::string texts = errors_of(conn, &rc, &native);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(native, 1u) << "both drivers number their errors 1";
    EXPECT_EQ(texts.rfind("[ODBC Server]", 0), 0u) << texts;
    EXPECT_NE(texts.find(c.text), std::string::npos) << texts;
    EXPECT_NE(texts.find(std::string("[SQLSTATE:") + c.sqlstate + "]"), std::string::npos)
        << texts;
    EXPECT_EQ(texts.find("an_earlier_failure"), std::string::npos) << "a harvest replaces the list";
    EXPECT_EQ(errors_of(conn), "") << "GetErrors empties the list";
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Odbc2States, OdbcDiagnostics,
    ::testing::Values(
        DIAG_CASE{"PgMissingTable", pg_dsn, false, "SELECT * FROM no_such_table", "42P01", 15,
                  "\"no_such_table\" does not exist"},
        DIAG_CASE{"PgSyntaxWide", pg_dsn, true, "SELEC 1", "42601", 15, "syntax error"},
        DIAG_CASE{"PgDivision", pg_string, false, "SELECT 1/0", "22012", 61, "division by zero"},
        DIAG_CASE{"SqliteMissingTable", sqlite_dsn, false, "SELECT * FROM no_such_table",
                  "S1000", 15, "no such table: no_such_table"},
        DIAG_CASE{"SqliteSyntaxWide", sqlite_dsn, true, "SELEC 1", "S1000", 15,
                  "syntax error"}),
    [](const auto &info) { return std::string(info.param.name); });

/* A diagnostic longer than the 512-byte buffer is posted cut, in both forms. */
using OdbcLongDiagnostic = OdbcEnv;

TEST_F(OdbcLongDiagnostic, IsPostedCutNotDropped)
{
    for (bool wide : {false, true}) {
        uint32_t conn = 0;
        ASSERT_EQ(connect(pg_dsn(wide), &conn), 0);
        EXPECT_NE(exec(conn, "DO $$BEGIN RAISE EXCEPTION '%', repeat('x', 1500); END$$"), 0u);
        ODBC_CONN *rec = record(conn);
        ASSERT_NE(rec->head.errors.first, nullptr) << "wide " << wide;
        size_t length = strlen(rec->head.errors.first->message);
        EXPECT_GT(length, 400u);
        EXPECT_LT(length, 512u);
        EXPECT_NE(std::string(rec->head.errors.first->message).find("xxxx"), std::string::npos);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* A wrong password: the driver's text on the environment's list (what the
 * Connect routine puts in its reply), and no password in any log line. */
using OdbcLogin = OdbcEnv;

TEST_F(OdbcLogin, WrongPasswordGivesDriverTextOnTheEnvironment)
{
    LOG_CAPTURE log;
    const struct {
        const char *name;
        CONNECT_SPEC args;
    } cases[] = {
        {"dsn narrow", pg_dsn(false)},
        {"dsn wide", pg_dsn(true)},
        {"string", pg_string(false)},
    };
    for (auto c : cases) {
        c.args.password = "wrong-secret-81";
        c.args.connect_string = pg_connect_string("ANSI", "wrong-secret-81");
        uint32_t conn = 5;
        EXPECT_EQ(connect(c.args, &conn), 50) << c.name;
        EXPECT_EQ(conn, 0u);
        std::string texts = errors_of(env_);
        EXPECT_NE(texts.find("password authentication failed"), std::string::npos) << texts;
        EXPECT_NE(texts.find("[SQLSTATE:08001]"), std::string::npos) << texts;
    }
    uint32_t conn = 0;
    ASSERT_EQ(connect(pg_string(true), &conn), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    EXPECT_FALSE(log.contains("wrong-secret-81"));
    EXPECT_FALSE(log.contains(rig().password));
}

/* Connect strings that would load a library or touch a file the client
 * names are refused before the driver manager sees them. */
using OdbcConnectString = OdbcEnv;

TEST_F(OdbcConnectString, PathsAndFileAttributesAreRefused)
{
    const char *refused[] = {
        "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;SERVER=127.0.0.1",
        "Driver={/tmp/evil.so}",
        " driver = ./lib.so ;DSN=tvx_sqlite",
        "DSN=tvx_sqlite;SETUP=/tmp/setup.so",
        "DRIVER={SQLite3;x=/tmp/y};DATABASE=/tmp/db",
        "FILEDSN=/tmp/x.dsn",
        "DSN=tvx_sqlite;savefile=/tmp/out.dsn",
        "SaveFile = out;DRIVER={SQLite3}",
    };
    for (const char *text : refused) {
        LOG_CAPTURE log;
        CONNECT_SPEC args;
        args.has_string = true;
        args.connect_string = text;
        uint32_t conn = 3;
        EXPECT_EQ(connect(args, &conn), 47) << text;
        EXPECT_EQ(conn, 0u);
        EXPECT_NE(errors_of(env_).find("Invalid connection string attribute[SQLSTATE:01S00]"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(log.contains("connect string refused")) << text;
    }
    /* A registered driver name and a data source name keep working. */
    const std::string allowed[] = {
        "DRIVER={SQLite3};DATABASE=" + rig().sqlite,
        "DSN=tvx_sqlite",
    };
    for (const auto &text : allowed) {
        CONNECT_SPEC args;
        args.has_string = true;
        args.connect_string = text;
        uint32_t conn = 0;
        EXPECT_EQ(connect(args, &conn), 0) << text << errors_of(env_);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* With noautocommit the work is the connection's until Commit; Rollback
 * drops it; Disconnect of an open transaction leaves no session behind. */
using OdbcTransactions = OdbcEnv;

TEST_F(OdbcTransactions, NoAutocommitRollbackCommitAndDisconnect)
{
    ASSERT_EQ(psql("DROP TABLE IF EXISTS tx_rows; CREATE TABLE tx_rows(n int)"), "");
    opt_noautocommit = 1;
    CONNECT_SPEC args = pg_string(false);
    args.connect_string += "ConnSettings=SET application_name%3D'tvx_tx';";
    uint32_t conn = 0;
    ASSERT_EQ(connect(args, &conn), 0) << errors_of(env_);
    EXPECT_EQ(record(conn)->noautocommit, 1u);
    ASSERT_EQ(exec(conn, "INSERT INTO tx_rows VALUES (1)"), 0u);
    EXPECT_EQ(psql("SELECT count(*) FROM tx_rows"), "0") << "not committed yet";
    EXPECT_EQ(ODBC_Rollback(conn), 0);
    ASSERT_EQ(exec(conn, "INSERT INTO tx_rows VALUES (2)"), 0u);
    EXPECT_EQ(ODBC_Commit(conn), 0);
    EXPECT_EQ(psql("SELECT string_agg(n::text, ',') FROM tx_rows"), "2");

    ASSERT_EQ(exec(conn, "INSERT INTO tx_rows VALUES (3)"), 0u);
    EXPECT_EQ(pg_sessions("tvx_tx", 1), 1);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    EXPECT_EQ(pg_sessions("tvx_tx", 0), 0) << "no session stays behind an answer of 0";
    EXPECT_EQ(psql("SELECT string_agg(n::text, ',') FROM tx_rows"), "2");
}

/* The shutdown hook ends the driver sessions of every live connection and
 * leaves the records, so that a later call finds them without using freed
 * driver handles; a connection busy in the driver is left alone. */
using OdbcShutdownConcurrency = OdbcEnv;

TEST_F(OdbcShutdownConcurrency, HookEndsEveryLiveSessionButABusyOne)
{
    CONNECT_SPEC args = pg_string(false);
    args.connect_string += "ConnSettings=SET application_name%3D'tvx_hook';";
    CONNECT_SPEC busy_args = pg_string(true);
    busy_args.connect_string += "ConnSettings=SET application_name%3D'tvx_busy';";
    uint32_t conns[3] = {};
    for (uint32_t &c : conns)
        ASSERT_EQ(connect(args, &c), 0) << errors_of(env_);
    uint32_t busy = 0;
    ASSERT_EQ(connect(busy_args, &busy), 0);
    ASSERT_EQ(pg_sessions("tvx_hook", 3), 3);

    /* Another thread is inside a call of the busy connection. */
    std::promise<void> inside, leave;
    std::thread caller([&] {
        ODBC_CONN_CALL call(record(busy));
        inside.set_value();
        leave.get_future().wait();
    });
    inside.get_future().wait();
    ASSERT_NE(agent_shutdown_hook, nullptr);
    EXPECT_EQ(agent_shutdown_hook(15), 0);
    leave.set_value();
    caller.join();

    EXPECT_EQ(pg_sessions("tvx_hook", 0), 0);
    EXPECT_EQ(pg_sessions("tvx_busy", 1), 1) << "the busy connection was not touched";
    EXPECT_EQ(ODBC_Commit(conns[0]), 15) << "its driver handles are gone";
    for (uint32_t c : conns)
        EXPECT_EQ(ODBC_Disconnect(c), 0);
    EXPECT_EQ(exec(busy, "SELECT 1"), 0u);
    EXPECT_EQ(ODBC_Disconnect(busy), 0);
    EXPECT_EQ(pg_sessions("tvx_busy", 0), 0);
}

/* A server on 127.0.0.1 that takes TCP connections (the system completes
 * them in its backlog) and never says a word. */
class SILENT_LISTENER {
public:
    SILENT_LISTENER()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SILENT_LISTENER() { close_now(); }
    uint16_t port() const { return port_; }
    /* Whether a client's connection came within the time. */
    bool reached(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    /* Ends every waiting connection. */
    void close_now()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

/* The agent's configuration file of one test; the settings return to their
 * defaults after it. */
class CONFIG_FILE {
public:
    explicit CONFIG_FILE(const std::string &text)
    {
        path_ = ::testing::TempDir() + "tvx_conn_" + std::to_string(getpid()) + ".ini";
        FILE *f = fopen(path_.c_str(), "w");
        if (f) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        net_config_load(path_.c_str());
    }
    ~CONFIG_FILE()
    {
        net_config_free();
        remove(path_.c_str());
    }

private:
    std::string path_;
};

/*
 * A connect waiting on a server that accepts and never answers holds no
 * other client's connect, to SQLite or to PostgreSQL: each takes about as
 * long as it does alone. The waiting connect ends by itself at the login
 * time-out of the configuration file.
 */
using OdbcParallelConnect = OdbcEnv;

TEST_F(OdbcParallelConnect, HangingConnectHoldsNoOther)
{
    using clock = std::chrono::steady_clock;
    constexpr int login_timeout = 10;
    CONFIG_FILE config("[ODBC]\nLoginTimeout=" + std::to_string(login_timeout) + "\n");
    uint32_t configured = 0;
    ASSERT_EQ(net_config_get(NETCFG_ODBC_LOGIN_TIMEOUT, &configured, NETCFG_OUT_INTEGER,
                             sizeof configured),
              0);
    ASSERT_EQ(configured, static_cast<uint32_t>(login_timeout));
    SILENT_LISTENER silent;
    ASSERT_NE(silent.port(), 0);
    CONNECT_SPEC hanging = pg_string(false);
    hanging.connect_string = "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" +
                             std::to_string(silent.port()) +
                             ";DATABASE=none;UID=none;PWD=none;";
    const struct {
        const char *name;
        CONNECT_SPEC args;
    } others[] = {{"sqlite", sqlite_string(false)}, {"pg", pg_string(false)}};
    auto timed_connect = [&](const CONNECT_SPEC &args) {
        const auto start = clock::now();
        uint32_t conn = 0;
        EXPECT_EQ(connect(args, &conn), 0) << errors_of(env_);
        const auto took = clock::now() - start;
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
        return took;
    };
    std::vector<clock::duration> alone;
    for (const auto &o : others)
        alone.push_back(timed_connect(o.args));

    const auto hang_start = clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        uint32_t conn = 0;
        return connect(hanging, &conn);
    });
    ASSERT_TRUE(silent.reached(20000)) << "the driver never reached the listener";
    for (size_t i = 0; i < std::size(others); ++i) {
        const auto took = timed_connect(others[i].args);
        EXPECT_LT(took, alone[i] + std::chrono::seconds(4))
            << others[i].name << ": waited behind the hanging connect";
    }
    const bool ended = waiting.wait_for(std::chrono::seconds(login_timeout + 30)) ==
                       std::future_status::ready;
    silent.close_now();
    EXPECT_TRUE(ended) << "the login time-out did not end the connect";
    EXPECT_NE(waiting.get(), 0);
    EXPECT_GE(clock::now() - hang_start, std::chrono::seconds(login_timeout - 1));
}

}  // namespace
