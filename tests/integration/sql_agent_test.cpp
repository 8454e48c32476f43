/*
 * tvx_sql_agent end to end: the broker stand-in starts the real agent over
 * unixODBC and the SQLite ODBC driver on a fresh database file, or over the
 * ODBC test rig's PostgreSQL server, and the test protocol client talks to
 * it over TCP (and UDP for small calls) on 127.0.0.1: the whole road of a
 * statement from Prepare with parameter rows to the fetched rows.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"
#include "integration/walk.h"
#include "support/child.h"
#include "support/rig_env.h"
#include "support/shell.h"

namespace {

// Drives a real agent process through the test protocol client and checks both its answers and
// what the database then holds. A fixture writes the configuration, starts the agent through a
// Broker, learns its ports and, when the test ends, stops it and checks its exit status. Inside a
// test the handles nest, environment, connection, statement, and most statements run Prepare,
// SetParamData, Execute and a fetch before the handles go back in reverse order. The parameterised
// tests run on PostgreSQL, SQLite or both, and many compare the agent's rows with those that psql
// or the sqlite3 shell reads directly. Helpers that assert only return from themselves, so callers
// look at HasFatalFailure before they use the handles.
class SqlAgent : public ::testing::Test {
protected:
    // The configuration files are written and selected before the Broker starts the agent, and the
    // client opens last, because the port it connects to is known only from the reply that
    // read_reply takes in.
    void SetUp() override
    {
        // The two files hang together by name: the data source tvxsqlite in odbc.ini asks for the
        // driver SQLite3, which odbcinst.ini ties to the driver's library path. The database file
        // lies in the fixture's own directory, so each test starts with no tables.
        std::ofstream(dir_.file("odbcinst.ini"))
            << "[SQLite3]\nDriver=" << sqlite_odbc_driver() << "\n";
        std::ofstream(dir_.file("odbc.ini"))
            << "[tvxsqlite]\nDriver=SQLite3\nDatabase=" << dir_.file("agent.db") << "\n";
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        use_odbc_config(dir_.path, dir_.file("odbc.ini"));
        // The extra options are copied in behind the standard ones at this point, so a derived
        // fixture has to fill extra_options_ before it calls this SetUp.
        std::vector<std::string> agent_options{"+loglevel", "7"};
        agent_options.insert(agent_options.end(), extra_options_.begin(), extra_options_.end());
        broker_ = std::make_unique<Broker>("pipe", "tcp", agent_options, dir_.path,
                                           dir_.file("agent.ini"), TVX_SQL_AGENT_PATH);
        // The argument matches the number of protocols asked for: one for "tcp" here, two for
        // "tcp,udp" in SqlAgentSession. The port entries are read only after this has succeeded.
        ASSERT_TRUE(broker_->read_reply(1));
        tvxc::ClientOptions options;
        options.port = static_cast<uint16_t>(broker_->ports[0].second);
        ASSERT_EQ(client_.Open(options), 0);
    }

    // The client's connection closes before the agent is told to stop. broker_ is still null when
    // SetUp failed early, hence the test for it. The exit status belongs to each test's verdict:
    // an agent that answered correctly but ends with another status than 0 still fails the test.
    void TearDown() override
    {
        client_.Close();
        if (broker_) {
            kill(broker_->agent_pid, SIGHUP);
            EXPECT_EQ(broker_->wait(), 0);
        }
    }

    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    tvxc::Client client_;
    std::vector<std::string> extra_options_;
};

/* The agent started with the Jet compatibility option. */
class SqlAgentJetfix : public SqlAgent {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which copies the options into the agent's command line; set
        // afterwards they would not reach the process.
        extra_options_ = {"+jetfix"};
        SqlAgent::SetUp();
    }
};

// The shortest whole session: environment, connection, an empty transaction committed, and the
// handles given back in reverse order. It names the data source by DSN, where the SqlAgentSession
// tests pass a full connect string.
TEST_F(SqlAgent, ConnectAndDisconnectByDataSourceName)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("tvxsqlite");
    tvxc::ConnectResult connected;
    ASSERT_EQ(client_.Connect(env, &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    EXPECT_NE(connected.connection, 0u);
    EXPECT_EQ(client_.Commit(connected.connection), 0u);
    EXPECT_EQ(client_.Disconnect(connected.connection), 0u);
    EXPECT_EQ(client_.EnvDone(env), 0u);
}

// A failed Connect leaves no connection handle to ask for errors, so the text has to arrive inside
// the ConnectResult itself. IM002 is the driver manager's state for a data source name it cannot
// find, so this text comes from before any driver was loaded. The environment stays usable and is
// given back normally.
TEST_F(SqlAgent, UnknownDataSourceAnswersWithTheDriverManagersText)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("no_such_source");
    tvxc::ConnectResult connected;
    EXPECT_NE(client_.Connect(env, &params, &connected), 0u);
    ASSERT_TRUE(connected.message.has_value());
    EXPECT_NE(connected.message->find("[ODBC Server]"), std::string::npos) << *connected.message;
    EXPECT_NE(connected.message->find("[SQLSTATE:IM002]"), std::string::npos) << *connected.message;
    EXPECT_EQ(client_.EnvDone(env), 0u);
}

/* A catalog call's rows reach the client through Fetch like a query's. */
TEST_F(SqlAgent, TablesThenFetch)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::InfoVal word;
    ASSERT_EQ(client_.GetInfo(env, 0x11010000, &word), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("tvxsqlite");
    tvxc::ConnectResult connected;
    ASSERT_EQ(client_.Connect(env, &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    const uint32_t conn = connected.connection;
    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u);
    // Created through the same agent connection just before the catalog call. The database file is
    // new, so this is the only table the pattern below can match, which is why exactly one row is
    // expected.
    ASSERT_EQ(client_.Prepare(stmt, "CREATE TABLE agent_items (id INTEGER PRIMARY KEY)"), 0u);
    ASSERT_EQ(client_.Execute(stmt), 0u);

    tvxc::CatalogArgs args;
    // The third text is a search pattern: "%" stands for any run of characters and "_" for any
    // single one, so "agent_%" finds agent_items. The null in fourth place leaves the table type
    // unrestricted.
    args.texts = {std::string(""), std::string(""), std::string("agent_%"), std::nullopt};
    ASSERT_EQ(client_.DDTables(stmt, &args), 0u);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client_.GetColDescs(stmt, &descs), 0u);
    ASSERT_GE(descs.size(), 5u);
    EXPECT_EQ(descs[2].name, "TABLE_NAME");
    tvxc::RowSet rows;
    ASSERT_EQ(client_.Fetch(stmt, 10, &rows), 0u);
    ASSERT_EQ(rows.rows, 1u);
    ASSERT_GE(rows.columns.size(), 4u);
    // Going through c_str cuts the value at its first NUL, so a terminator carried inside the
    // value does not spoil the comparison. Columns 2 and 3, counted from 0, are TABLE_NAME and
    // TABLE_TYPE in ODBC's fixed layout of a tables result.
    EXPECT_EQ(rows.columns[2].values[0].c_str(), std::string("agent_items"));
    EXPECT_EQ(rows.columns[3].values[0].c_str(), std::string("TABLE"));

    /* The table types: the lone "%" form. */
    args.texts = {std::nullopt, std::nullopt, std::nullopt, std::string("%")};
    // No CloseCursor stands between the two catalog calls: the second one on the same statement
    // has to replace the first result, so that the next Fetch reads table types and not what was
    // left of the table list.
    ASSERT_EQ(client_.DDTables(stmt, &args), 0u);
    ASSERT_EQ(client_.Fetch(stmt, 10, &rows), 0u);
    bool table = false;
    for (uint32_t r = 0; r < rows.rows && rows.columns.size() > 3; ++r)
        table = table || rows.columns[3].values[r].c_str() == std::string("TABLE");
    EXPECT_TRUE(table);

    std::string native;
    EXPECT_EQ(client_.NativeSql(conn, "SELECT 1", &native), 0u);
    EXPECT_EQ(native.c_str(), std::string("SELECT 1"));
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    EXPECT_EQ(client_.Disconnect(conn), 0u);
    EXPECT_EQ(client_.EnvDone(env), 0u);
}

/* Under +jetfix a BIGINT column reaches the client as NUMERIC in the
 * DATA_TYPE and SQL_DATA_TYPE of a Columns result. */
TEST_F(SqlAgentJetfix, ColumnsReportBigintAsNumeric)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::InfoVal word;
    ASSERT_EQ(client_.GetInfo(env, 0x11010000, &word), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("tvxsqlite");
    tvxc::ConnectResult connected;
    ASSERT_EQ(client_.Connect(env, &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(connected.connection, &stmt), 0u);
    // The INTEGER column is the control: under the option BIGINT has to change its reported type
    // while INTEGER keeps its own. The result has one row per column, so row 0 is id and row 1 is
    // n.
    ASSERT_EQ(client_.Prepare(stmt, "CREATE TABLE jet_items (id BIGINT, n INTEGER)"), 0u);
    ASSERT_EQ(client_.Execute(stmt), 0u);
    tvxc::CatalogArgs args;
    args.texts = {std::nullopt, std::nullopt, std::string("jet_items"), std::nullopt};
    ASSERT_EQ(client_.DDColumns(stmt, &args), 0u);
    tvxc::RowSet rows;
    ASSERT_EQ(client_.Fetch(stmt, 10, &rows), 0u);
    ASSERT_EQ(rows.rows, 2u);
    ASSERT_GT(rows.columns.size(), 13u);
    const struct {
        uint32_t row;
        int16_t type;
    } want[] = {{0, 2 /* NUMERIC */}, {1, 4 /* INTEGER */}};
    for (const auto &w : want) {
        // Indexes count from 0, so 4 and 13 are the fifth and fourteenth columns of ODBC's columns
        // result, DATA_TYPE and SQL_DATA_TYPE. Both travel as 16-bit numbers, hence the size check
        // before the copy. The earlier check for more than 13 columns keeps index 13 in range.
        for (size_t column : {size_t{4}, size_t{13}}) {
            int16_t type = 0;
            ASSERT_EQ(rows.columns[column].values[w.row].size(), sizeof type);
            memcpy(&type, rows.columns[column].values[w.row].data(), sizeof type);
            EXPECT_EQ(type, w.type) << "row " << w.row << " column " << column;
        }
    }
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    EXPECT_EQ(client_.Disconnect(connected.connection), 0u);
    EXPECT_EQ(client_.EnvDone(env), 0u);
}

// The backend a parameterised test runs on. It decides the connect string, the table name prefix,
// the tool that reads the database from outside, and the few places where the two drivers are
// expected to answer differently.
enum class Db { pg, sqlite };
// GoogleTest finds this by argument type and prints the backend's name in messages about a
// parameter, instead of a bare number.
void PrintTo(Db db, std::ostream *os) { *os << (db == Db::pg ? "pg" : "sqlite"); }

// Gives the value's bytes in the machine's own order, and readers in this file undo it with memcpy
// into the same type. Callers spell out the type, as in bytes_of<int32_t>(1), because it fixes the
// length: four bytes, to match a column of type 5 and width 4. Only plain values without pointers
// make sense here.
template <typename T>
std::string bytes_of(T value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

/* An agent started over the rig's driver configuration; each client
 * session connects by connect string. */
class SqlAgentSession : public ::testing::TestWithParam<Db> {
protected:
    // An empty rig port means the test was started without its surroundings, and the assertion
    // stops SetUp before an agent exists. The rig's ODBC configuration is chosen before the Broker
    // starts the agent. Both protocols are asked for, so the tests can reach one agent over TCP
    // and UDP.
    void SetUp() override
    {
        rig_ = rig_env(TVX_ODBC_RIG_DIR);
        ASSERT_FALSE(rig_["TVX_PG_PORT"].empty()) << "no ODBC rig: run through ctest";
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        use_rig_odbc(rig_);
        broker_ = std::make_unique<Broker>("pipe", "tcp,udp", agent_options_, dir_.path,
                                           dir_.file("agent.ini"), TVX_SQL_AGENT_PATH);
        ASSERT_TRUE(broker_->read_reply(2));
        // The conditional in parentheses yields one of the two members itself, and the assignment
        // writes through it. Any name other than "tcp" lands in udp_port_, which holds because
        // only "tcp,udp" was asked for. Matching by name makes the order of the reported ports
        // irrelevant.
        for (const auto &[name, port] : broker_->ports)
            (name == "tcp" ? tcp_port_ : udp_port_) = static_cast<uint16_t>(port);
    }

    // broker_ is null when SetUp stopped early. The status is collected first, and the agent's
    // standard error is added to the message when it is not 0, which is often the only trace of
    // what went wrong inside that process.
    void TearDown() override
    {
        if (broker_) {
            kill(broker_->agent_pid, SIGHUP);
            const int status = broker_->wait();
            EXPECT_EQ(status, 0) << broker_->stderr_text();
        }
    }

    /* A connect string of the backend for client n (its own SQLite file). */
    std::string target(int n)
    {
        // On SQLite client n works in the file client<n>.db, so a test that reads the database
        // from outside has to name the file with the number it gave open_client: 10 goes with
        // client10.db. On PostgreSQL the number is not used, and all clients share the rig's one
        // database.
        if (GetParam() == Db::sqlite)
            return "DRIVER={SQLite3};DATABASE=" + dir_.file("client" + std::to_string(n) + ".db") +
                   ";";
        return "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" + rig_["TVX_PG_PORT"] +
               ";DATABASE=" + rig_["TVX_PG_DB"] + ";UID=" + rig_["TVX_PG_USER"] +
               ";PWD=" + rig_["TVX_PG_PASSWORD"] + ";";
    }

    /* Client n on its own connection, with a statement; an assertion fails
     * when a step does. */
    void open_client(tvxc::Client &client, int n, uint32_t *env, uint32_t *conn, uint32_t *stmt)
    {
        // The assertions only leave this function, so a caller has to test HasFatalFailure before
        // using the handles. Each handle is written as soon as it is known, so after a failure
        // those not reached keep the caller's value, 0 in these tests.
        tvxc::ClientOptions options;
        options.port = tcp_port_;
        ASSERT_EQ(client.Open(options), 0);
        ASSERT_EQ(client.EnvInit(env), 0u);
        tvxc::InfoVal info;
        ASSERT_EQ(client.GetInfo(*env, 0x11010000, &info), 0u);
        tvxc::ConnParams params;
        params.connect_string = target(n);
        tvxc::ConnectResult connected;
        ASSERT_EQ(client.Connect(*env, &params, &connected), 0u)
            << connected.message.value_or("");
        *conn = connected.connection;
        ASSERT_EQ(client.AllocCursor(*conn, stmt), 0u);
    }

    std::string table(int n)
    {
        // table(20) gives e2e_pg_20 or e2e_sqlite_20. On PostgreSQL the tables stay in the rig's
        // shared database after the agent has gone, which is why the tests begin with DROP TABLE
        // IF EXISTS. Clients working at the same time need different numbers.
        return std::string(GetParam() == Db::pg ? "e2e_pg_" : "e2e_sqlite_") + std::to_string(n);
    }

    TempDir dir_;
    std::map<std::string, std::string> rig_;
    std::unique_ptr<Broker> broker_;
    uint16_t tcp_port_ = 0, udp_port_ = 0;
    // Read once, when SetUp builds the Broker, so derived fixtures append their option first and
    // only then call the base SetUp.
    std::vector<std::string> agent_options_{"+loglevel", "7"};
};

/* One client's whole session on its own connection: a table of its own,
 * three rows inserted with one SetParamData, read back with a parameter.
 * Empty when every step answered as it should, else what went wrong. */
std::string session(uint16_t port, const std::string &target, const std::string &table, int n)
{
    // Problems come back as text instead of through assertions, because this function also runs on
    // 32 threads at once. It uses nothing but its arguments and its own client, so the calls share
    // no state in the test process.
    tvxc::Client client;
    tvxc::ClientOptions options;
    options.port = port;
    if (client.Open(options) != 0)
        return "cannot reach the agent";
    uint32_t env = 0, conn = 0, stmt = 0;
    tvxc::InfoVal info;
    tvxc::ConnParams params;
    params.connect_string = target;
    tvxc::ConnectResult connected;
    // The error texts are asked of the handle the failed call worked on. EnvInit passes 0 since
    // there is no environment handle yet, and Connect does not use this helper, because its
    // message comes in the ConnectResult.
    auto fail = [&](const std::string &what, uint32_t rc, uint32_t handle) {
        return what + " answered " + std::to_string(rc) + ": " + client.ErrorTexts(handle);
    };
    uint32_t rc;
    if ((rc = client.EnvInit(&env)) != 0)
        return fail("EnvInit", rc, 0);
    if ((rc = client.GetInfo(env, 0x11010000, &info)) != 0)
        return fail("GetInfo", rc, env);
    if ((rc = client.Connect(env, &params, &connected)) != 0)
        return "Connect answered " + std::to_string(rc) + ": " + connected.message.value_or("");
    conn = connected.connection;
    if ((rc = client.AllocCursor(conn, &stmt)) != 0)
        return fail("AllocCursor", rc, conn);
    const std::string ddl = "CREATE TABLE " + table + " (id integer, name varchar(20))";
    // The DROP makes the run independent of a table that an earlier run left in the shared
    // PostgreSQL database. The condition runs Prepare and then Execute, and rc keeps the answer of
    // whichever failed first.
    for (const std::string &sql : {"DROP TABLE IF EXISTS " + table, ddl}) {
        if ((rc = client.Prepare(stmt, sql)) != 0 || (rc = client.Execute(stmt)) != 0)
            return fail(sql, rc, stmt);
    }
    // The values are stored by column: entry k of both columns together makes row k. Every row
    // must therefore push something into each column, and the NULL of row 2 goes in as push_null
    // to keep the places aligned. For n = 100 the rows are 10001 "client 100 row 1", 10002 NULL
    // and 10003 "client 100 row 3".
    tvxc::RowSet rows;
    rows.rows = 3;
    rows.columns.resize(2);
    rows.columns[0].type = 5;
    rows.columns[0].width = 4;
    rows.columns[1].type = 15;
    rows.columns[1].width = 16;
    for (int k = 1; k <= 3; ++k) {
        rows.columns[0].push(bytes_of<int32_t>(n * 100 + k));
        if (k == 2)
            rows.columns[1].push_null();
        else
            rows.columns[1].push("client " + std::to_string(n) + " row " + std::to_string(k));
    }
    if ((rc = client.Prepare(stmt, "INSERT INTO " + table + " VALUES (?, ?)")) != 0 ||
        (rc = client.SetParamData(stmt, &rows)) != 0 || (rc = client.Execute(stmt)) != 0)
        return fail("INSERT", rc, stmt);

    // The key is n * 100 + 2, so the condition id >= ? leaves the first row out and keeps the NULL
    // row and a text row. For n = 100 the rows wanted are "10002|NULL" and "10003|client 100 row
    // 3". A parameter that was lost or misread would change which rows come.
    tvxc::RowSet key;
    key.rows = 1;
    key.columns.resize(1);
    key.columns[0].type = 5;
    key.columns[0].width = 4;
    key.columns[0].push(bytes_of<int32_t>(n * 100 + 2));
    if ((rc = client.Prepare(stmt, "SELECT id, name FROM " + table + " WHERE id >= ? ORDER BY id")) != 0 ||
        (rc = client.SetParamData(stmt, &key)) != 0 || (rc = client.Execute(stmt)) != 0)
        return fail("SELECT", rc, stmt);
    std::vector<tvxc::ColDesc> descs;
    if ((rc = client.GetColDescs(stmt, &descs)) != 0)
        return fail("GetColDescs", rc, stmt);
    // The name column went in as type 15 but is described as 17 on the way out: the type of the
    // values sent does not decide the type of the result, which follows from the column.
    if (descs.size() != 2 || descs[0].name != "id" || descs[1].name != "name" ||
        descs[0].value_type != 5 || descs[1].value_type != 17)
        return "unexpected result descriptions";
    tvxc::RowSet fetched;
    if ((rc = client.Fetch(stmt, 10, &fetched)) != 0)
        return fail("Fetch", rc, stmt);
    std::string got;
    // The indicator is looked at before the text is used, since 0xFFFF marks a NULL whose value
    // carries no information. The id is copied out with memcpy because the value is a string of
    // raw bytes.
    for (uint32_t r = 0; r < fetched.rows; ++r) {
        int32_t id = 0;
        memcpy(&id, fetched.columns[0].values[r].data(), sizeof id);
        got += std::to_string(id) + "|" +
               (fetched.columns[1].indicators[r] == 0xFFFF ? "NULL" : fetched.columns[1].values[r]) +
               "\n";
    }
    const std::string want = std::to_string(n * 100 + 2) + "|NULL\n" + std::to_string(n * 100 + 3) +
                             "|client " + std::to_string(n) + " row 3\n";
    if (got != want)
        return "fetched\n" + got + "instead of\n" + want;
    // After the last row a further Fetch is not an error: it answers 0 and brings no rows. Both
    // are checked, so a result that starts over from its first row would be noticed.
    tvxc::RowSet rest;
    if ((rc = client.Fetch(stmt, 10, &rest)) != 0 || rest.rows != 0)
        return fail("the second Fetch", rc, stmt);
    // The statement is closed and freed before the connection commits and disconnects, and the
    // environment goes last. This is the orderly way out, in contrast to the later tests that
    // disconnect with statements still allocated.
    if ((rc = client.CloseCursor(stmt)) != 0)
        return fail("CloseCursor", rc, stmt);
    if ((rc = client.FreeCursor(stmt)) != 0)
        return fail("FreeCursor", rc, stmt);
    if ((rc = client.Commit(conn)) != 0)
        return fail("Commit", rc, conn);
    if ((rc = client.Disconnect(conn)) != 0)
        return fail("Disconnect", rc, conn);
    if ((rc = client.EnvDone(env)) != 0)
        return fail("EnvDone", rc, env);
    return "";
}

TEST_P(SqlAgentSession, StatementRoadFromPrepareToFetchedRows)
{
    EXPECT_EQ(session(tcp_port_, target(0), table(0), 0), "");
}

/* A client of its own over UDP: environment, connection and a statement. */
void open_udp_client(tvxc::Client &udp, uint16_t port, const std::string &target,
                     uint32_t *env, uint32_t *conn, uint32_t *stmt)
{
    // The same steps as open_client, but the transport is UDP from the first call on. It is a free
    // function, so the port and the connect string are passed in, and its assertions too only end
    // this function, so callers check HasFatalFailure.
    tvxc::ClientOptions options;
    options.transport = tvxc::Transport::udp;
    options.port = port;
    ASSERT_EQ(udp.Open(options), 0);
    ASSERT_EQ(udp.EnvInit(env), 0u);
    tvxc::InfoVal info;
    ASSERT_EQ(udp.GetInfo(*env, 0x11010000, &info), 0u);
    tvxc::ConnParams params;
    params.connect_string = target;
    tvxc::ConnectResult connected;
    ASSERT_EQ(udp.Connect(*env, &params, &connected), 0u) << connected.message.value_or("");
    *conn = connected.connection;
    ASSERT_EQ(udp.AllocCursor(*conn, stmt), 0u);
}

/* Small calls over UDP, and a driver's error text through GetErrors. */
TEST_P(SqlAgentSession, UdpCallsAndDriverErrorTexts)
{
    tvxc::Client udp;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_udp_client(udp, udp_port_, target(1), &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal info;
    ASSERT_EQ(udp.GetInfo(env, 0x11010000, &info), 0u);
    EXPECT_EQ(info.text.value_or(""), "odbc");
    // Needs no table, so the whole road from Prepare to Fetch is shown over UDP with calls and
    // replies small enough for one datagram each.
    ASSERT_EQ(udp.Prepare(stmt, "SELECT 6 * 7"), 0u);
    ASSERT_EQ(udp.Execute(stmt), 0u);
    tvxc::RowSet rows;
    ASSERT_EQ(udp.Fetch(stmt, 1, &rows), 0u);
    ASSERT_EQ(rows.rows, 1u);

    // A driver may notice the missing table when the text is prepared or only when it runs.
    // Execute is called only if Prepare accepted the text, and the answer 68 is expected from
    // whichever of the two refused it. The error text has to hold the table's name, which shows
    // that the database's own message came through.
    uint32_t rc = udp.Prepare(stmt, "SELECT * FROM no_such_table_e2e");
    if (rc == 0)
        rc = udp.Execute(stmt);
    EXPECT_EQ(rc, 68u);
    EXPECT_NE(udp.ErrorTexts(stmt).find("no_such_table_e2e"), std::string::npos)
        << udp.ErrorTexts(stmt);
    EXPECT_EQ(udp.FreeCursor(stmt), 0u);
    EXPECT_EQ(udp.Disconnect(conn), 0u);
    EXPECT_EQ(udp.EnvDone(env), 0u);
}

/* Values held back at Execute: the raw ParamData reply words name the
 * cells parameter first, PutData sends them in pieces, the last ParamData
 * runs the INSERT, and one more ParamData is a sequence error. */
TEST_P(SqlAgentSession, HeldBackValuesAreSentAfterExecute)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 2, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;
    const std::string t = table(2);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer, name varchar(40))"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql;
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // Two of the four cells are held back, in a cross pattern: row 0 gives its id and holds back
    // its name, row 1 holds back its id and gives its name. The indicator 0xFFFE stands in the
    // cell's place, so the columns keep equal length and the agent can name each missing cell by
    // parameter and row.
    tvxc::RowSet rows;
    rows.rows = 2;
    rows.columns.resize(2);
    rows.columns[0].type = 5;
    rows.columns[0].width = 4;
    rows.columns[1].type = 17;
    rows.columns[1].width = 9;
    rows.columns[0].push(bytes_of<int32_t>(1));
    rows.columns[1].push_indicator(0xFFFE);
    rows.columns[0].push_indicator(0xFFFE);
    // The length is given because the string constructor would otherwise stop at the NUL and drop
    // it. The name is read back through c_str, so the row shows as plain "bob" either way.
    rows.columns[1].push(std::string("bob\0", 4));
    ASSERT_EQ(client.Prepare(stmt, "INSERT INTO " + t + " (id, name) VALUES (?, ?)"), 0u);
    ASSERT_EQ(client.SetParamData(stmt, &rows), 0u);
    // 102 says that values are still wanted: nothing has been inserted yet, and the statement now
    // expects ParamData and PutData.
    ASSERT_EQ(client.Execute(stmt), 102u) << client.ErrorTexts(stmt);

    /* rc, parameter, row, row-status count: big-endian words. */
    auto param_data = [&](std::vector<uint32_t> *words) {
        // The call is made raw so that the reply's words are checked as they travel, not as the
        // client library decodes them. The statement handle is sent as four bytes, the highest
        // first, which is the byte order of the protocol's numbers.
        const std::vector<uint8_t> handle = {static_cast<uint8_t>(stmt >> 24),
                                             static_cast<uint8_t>(stmt >> 16),
                                             static_cast<uint8_t>(stmt >> 8),
                                             static_cast<uint8_t>(stmt)};
        std::vector<uint8_t> reply;
        ASSERT_EQ(client.RawCall(41, handle, &reply), RPC_SUCCESS);
        ASSERT_GE(reply.size(), 16u);
        words->clear();
        for (size_t i = 0; i + 4 <= 16; i += 4)
            words->push_back(uint32_t{reply[i]} << 24 | uint32_t{reply[i + 1]} << 16 |
                             uint32_t{reply[i + 2]} << 8 | reply[i + 3]);
    };
    std::vector<uint32_t> w;
    param_data(&w);
    // The words after the 102 name the cell wanted, counted from 0: parameter 1 of row 0 is the
    // first row's name. After its pieces the next answer is parameter 0 of row 1, the second row's
    // id. The cells are thus asked for row by row.
    EXPECT_EQ(w, (std::vector<uint32_t>{102, 1, 0, 0}));
    // The pieces are joined in the order sent, "a long name sent in three pieces", 32 characters.
    // That is more than the width of 9 given for the column in SetParamData, so the width does not
    // limit a value sent later, while it still fits the table's varchar(40).
    for (const char *piece : {"a long name ", "sent in ", "three pieces"})
        ASSERT_EQ(client.PutData(stmt, 17, 0, piece), 0u);
    param_data(&w);
    EXPECT_EQ(w, (std::vector<uint32_t>{102, 0, 1, 0}));
    ASSERT_EQ(client.PutData(stmt, 5, 0, bytes_of<int32_t>(2)), 0u);
    param_data(&w);
    // 0xFFFFFFFE is -2 as a signed number and fills both places when no cell is left to name. The
    // leading 0 is the INSERT's own answer, because this last ParamData is the call that runs it.
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 0xFFFFFFFE, 0xFFFFFFFE, 0})) << client.ErrorTexts(stmt);
    // The INSERT has run, so nothing is pending and the same call is now out of sequence. Only the
    // result code is compared, as the other words have no cell to describe.
    param_data(&w);
    EXPECT_EQ(w[0], 22u);

    ASSERT_EQ(client.Prepare(stmt, "SELECT id, name FROM " + t + " ORDER BY id"), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(stmt, 10, &fetched), 0u);
    std::string got;
    for (uint32_t r = 0; r < fetched.rows; ++r) {
        int32_t id = 0;
        memcpy(&id, fetched.columns[0].values[r].data(), sizeof id);
        got += std::to_string(id) + "|" + fetched.columns[1].values[r].c_str() + "\n";
    }
    EXPECT_EQ(got, "1|a long name sent in three pieces\n2|bob\n");
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* A function with INOUT and OUT arguments called with a return value:
 * MoreResults announces the output values, a Fetch of 0 rows brings them,
 * and a NULL output arrives with the NULL indicator. */
TEST_P(SqlAgentSession, ProcedureOutputValuesComeWithAZeroRowFetch)
{
    if (GetParam() == Db::sqlite)
        GTEST_SKIP() << "SQLite has no procedure calls";
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 3, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;
    const std::string f = "e2e_proc_h";
    // The three markers of the call stand for r, a and b in this order. For a = 21 the function
    // gives 121, 42 and "got 21". For a = -3 it gives 97 and -6, and the CASE without an ELSE
    // gives NULL, which is how the test gets a NULL output value.
    ASSERT_EQ(client.Prepare(stmt, "CREATE OR REPLACE FUNCTION " + f +
                                       "(OUT r integer, INOUT a integer, OUT b text) AS $$ "
                                       "SELECT a + 100, a * 2, CASE WHEN a > 0 THEN 'got ' || a "
                                       "END $$ LANGUAGE sql"),
              0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);

    ASSERT_EQ(client.Prepare(stmt, "{? = call " + f + "(?, ?)}"), 0u);
    /* SQL type, C type, precision, scale, kind (4 output, 2 input/output). */
    ASSERT_EQ(client.SetParamInfo(stmt, {{4, 0, 10, 0, 4}, {4, 0, 10, 0, 2}, {12, 0, 20, 0, 4}}),
              0u);
    // One prepared call runs twice with different input. The second round expects a NULL where the
    // first had a text, so an output value kept from the earlier execution would show.
    for (int32_t a : {21, -3}) {
        // Only one column is sent although the call has three markers: the two pure output
        // parameters take no value from the client, so the single column belongs to the
        // input/output one.
        tvxc::RowSet input;
        input.rows = 1;
        input.columns.resize(1);
        input.columns[0].type = 5;
        input.columns[0].width = 4;
        input.columns[0].push(bytes_of<int32_t>(a));
        ASSERT_EQ(client.SetParamData(stmt, &input), 0u);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
        // 80 announces that output values are waiting, and only then does the Fetch of 0 rows
        // bring them, as one row with a column for each of the three parameters. Once they are
        // fetched, a further MoreResults answers 73: there is nothing more.
        ASSERT_EQ(client.MoreResults(stmt), 80u) << client.ErrorTexts(stmt);
        tvxc::RowSet out;
        ASSERT_EQ(client.Fetch(stmt, 0, &out), 0u) << client.ErrorTexts(stmt);
        ASSERT_EQ(out.rows, 1u);
        ASSERT_EQ(out.columns.size(), 3u);
        int32_t r = 0, doubled = 0;
        memcpy(&r, out.columns[0].values[0].data(), sizeof r);
        memcpy(&doubled, out.columns[1].values[0].data(), sizeof doubled);
        EXPECT_EQ(r, a + 100);
        EXPECT_EQ(doubled, 2 * a);
        if (a > 0) {
            EXPECT_EQ(out.columns[2].indicators[0], 0u);
            EXPECT_STREQ(out.columns[2].values[0].c_str(), "got 21");
        } else {
            EXPECT_EQ(out.columns[2].indicators[0], 0xFFFFu);
        }
        EXPECT_EQ(client.MoreResults(stmt), 73u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Long and multibyte values over the wire: a binary value and a text past
 * the long-data limit come cut at it (the text on a whole character), a
 * varchar(7) of seven euro signs whole, each described by what it holds. */
TEST_P(SqlAgentSession, LongAndMultibyteValuesArriveWhole)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 5, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;
    const std::string t = table(5);
    const bool pg = GetParam() == Db::pg;
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer, b " +
                                           (pg ? "bytea" : "longvarbinary") +
                                           ", body text, v varchar(7))"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql;
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // The pattern repeats every 253 bytes, a length that does not divide round block sizes such as
    // 1000 or 4096. A piece sent twice, left out or put in the wrong place therefore changes the
    // bytes and fails the comparison, which a constant filling would not show.
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i % 253);
    std::string body;
    // The loop stops at exactly 70000 bytes, 10000 groups of seven. 60000 is 8571 groups and 3
    // bytes: the first accent of the next group ends at byte 59999 and the second would be split,
    // so the text is expected to be cut at 59999, one byte before the limit.
    while (body.size() < 70000)
        body += "\u00e9\u00e9\u20ac";  /* 7 bytes: the limit falls inside an accent */
    const std::string euros = "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac";
    tvxc::RowSet rows;
    rows.rows = 1;
    rows.columns.resize(4);
    const uint32_t types[4] = {5, 16, 15, 15};
    for (int c = 0; c < 4; ++c) {
        rows.columns[c].type = types[c];
        rows.columns[c].width = c == 0 ? 4 : 16;
    }
    rows.columns[0].push(bytes_of<int32_t>(1));
    rows.columns[1].push(binary);
    rows.columns[2].push(body);
    rows.columns[3].push(euros);
    ASSERT_EQ(client.Prepare(stmt, "INSERT INTO " + t + " VALUES (?, ?, ?, ?)"), 0u);
    ASSERT_EQ(client.SetParamData(stmt, &rows), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);

    ASSERT_EQ(client.Prepare(stmt, "SELECT b, body, v FROM " + t), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client.GetColDescs(stmt, &descs), 0u);
    ASSERT_EQ(descs.size(), 3u);
    EXPECT_EQ(descs[0].value_type, 23u);
    EXPECT_EQ(descs[0].width, 60004u);
    EXPECT_EQ(descs[1].value_type, 20u);
    EXPECT_EQ(descs[1].width, 60005u);
    EXPECT_EQ(descs[2].value_type, 17u);
    // 29 leaves room for seven characters of four bytes each and one byte more. The seven euro
    // signs take 21 bytes, so they fit, where a width counted as one byte for each character would
    // cut them.
    EXPECT_EQ(descs[2].width, 29u);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(stmt, 10, &fetched), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(fetched.rows, 1u);
    ASSERT_EQ(fetched.columns.size(), 3u);
    EXPECT_TRUE(fetched.columns[0].values[0] == binary.substr(0, 60000))
        << fetched.columns[0].values[0].size();
    // Compared with == inside EXPECT_TRUE, so that a failure prints only the length and not some
    // 60000 bytes twice.
    EXPECT_TRUE(fetched.columns[1].values[0] == body.substr(0, 59999))
        << fetched.columns[1].values[0].size();
    EXPECT_EQ(fetched.columns[2].values[0], euros);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* 32 clients at once, each on its own connection, each gets its own rows.
 * Their tables are numbered from 100, above those of the single-client
 * cases, which run at the same time. */
TEST_P(SqlAgentSession, ThirtyTwoClientsGetTheirOwnResults)
{
    constexpr int clients = 32;
    // Sized before the threads start, and each thread writes only its own element. No lock is
    // needed and the vector does not move. The results are looked at only after every thread has
    // been joined.
    std::vector<std::string> outcomes(clients);
    std::vector<std::thread> threads;
    // n is captured by value because the loop changes it while threads are starting. The same
    // offset of 100 goes into the target, the table and the row values, so client 5 works with
    // table 105 and ids 10501 to 10503, and rows delivered to the wrong client would be
    // recognised.
    for (int n = 0; n < clients; ++n)
        threads.emplace_back([&, n] {
            outcomes[n] = session(tcp_port_, target(100 + n), table(100 + n), 100 + n);
        });
    for (auto &t : threads)
        t.join();
    for (int n = 0; n < clients; ++n)
        EXPECT_EQ(outcomes[n], "") << "client " << n;
}

/* ---- Disconnect with statements still allocated ------------------------- */

/* What the agent process holds, read from /proc. */
struct ProcessUse {
    // Stays -1 when no VmRSS line could be read, for example because the process is gone. The
    // memory test asserts a positive figure first, so a failed reading cannot pass as no growth.
    long rss_kb = -1;
    std::vector<std::string> files;  /* the targets of its open descriptors */
};

// Takes a snapshot of another process without its help. An unreadable descriptor directory gives
// an empty list instead of an exception, because the error goes into ec.
ProcessUse process_use(pid_t pid)
{
    ProcessUse use;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The figure follows the six characters of "VmRSS:". std::stol skips the blanks before the
    // number and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            use.rss_kb = std::stol(line.substr(6));
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", ec))
        use.files.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
    return use;
}

// Compares whole paths. Linux shows the target of an open but deleted file with " (deleted)"
// behind it, which would not match, so a test has to ask this before it removes the file.
bool holds_file(const ProcessUse &use, const std::string &path)
{
    for (const auto &f : use.files)
        if (f == path)
            return true;
    return false;
}

/* The first column of the first row of a query, as text ("" on failure). */
std::string scalar(tvxc::Client &client, uint32_t stmt, const std::string &sql)
{
    // The result is left open on the statement, and the next Prepare on it replaces it. As a
    // failure and an empty text both give "", callers that need the difference compare with a
    // definite value or assert that the text is not empty.
    tvxc::RowSet rows;
    if (client.Prepare(stmt, sql) != 0 || client.Execute(stmt) != 0 ||
        client.Fetch(stmt, 1, &rows) != 0 || rows.rows != 1 || rows.columns.empty())
        return "";
    const tvxc::Column &c = rows.columns[0];
    // A type 5 value is four raw bytes and is turned into digits. Anything else is taken as text
    // up to its first NUL.
    if (c.type == 5 && c.values[0].size() >= 4) {
        int32_t v = 0;
        memcpy(&v, c.values[0].data(), sizeof v);
        return std::to_string(v);
    }
    return c.values[0].c_str();
}

/*
 * A connection left with statements in every state a client can leave
 * them: a result fetched half-way, a prepared text, a result not fetched at
 * all, parameter rows sent for an execution that never came, an execution
 * waiting for the rest of a value held back. Their handles in *stmts; empty
 * when every step answered as it should, else what failed.
 */
std::string leave_statements(tvxc::Client &client, uint32_t conn, const std::string &t,
                             std::vector<uint32_t> *stmts)
{
    // The five handles are written to the caller's vector as they are allocated, so the caller can
    // test afterwards what became of each. None is freed here: leaving them behind is the purpose.
    // Each gets a different unfinished state, in the order of the vector.
    stmts->assign(5, 0);
    for (uint32_t &s : *stmts)
        if (client.AllocCursor(conn, &s) != 0)
            return "AllocCursor";
    const std::vector<uint32_t> &s = *stmts;
    tvxc::RowSet half;
    if (client.Prepare(s[0], "SELECT id FROM " + t + " ORDER BY id") != 0 ||
        client.Execute(s[0]) != 0 || client.Fetch(s[0], 1, &half) != 0 || half.rows != 1)
        return "the half-fetched result: " + client.ErrorTexts(s[0]);
    if (client.Prepare(s[1], "SELECT name FROM " + t) != 0)
        return "the prepared text: " + client.ErrorTexts(s[1]);
    if (client.Prepare(s[2], "SELECT count(*) FROM " + t) != 0 || client.Execute(s[2]) != 0)
        return "the unfetched result: " + client.ErrorTexts(s[2]);
    // The row with id 9 is sent but Execute is not called, so it does not enter the table. The
    // held-back INSERT below does not finish either. The table thus keeps its three rows, and the
    // test that repeats this 300 times works on the same data each time.
    tvxc::RowSet row;
    row.rows = 1;
    row.columns.resize(1);
    row.columns[0].type = 5;
    row.columns[0].width = 4;
    row.columns[0].push(bytes_of<int32_t>(9));
    if (client.Prepare(s[3], "INSERT INTO " + t + " (id) VALUES (?)") != 0 ||
        client.SetParamData(s[3], &row) != 0)
        return "the parameter rows: " + client.ErrorTexts(s[3]);
    tvxc::RowSet held;
    held.rows = 1;
    held.columns.resize(1);
    held.columns[0].type = 17;
    held.columns[0].width = 9;
    held.columns[0].push_indicator(0xFFFE);
    tvxc::ParamDataResult next;
    // The conditions run from left to right and the order is the protocol's: Execute answers 102,
    // ParamData names the cell with 102, and PutData sends a first piece. The closing ParamData
    // that would run the INSERT is left out.
    if (client.Prepare(s[4], "INSERT INTO " + t + " (name) VALUES (?)") != 0 ||
        client.SetParamData(s[4], &held) != 0 || client.Execute(s[4]) != 102 ||
        client.ParamData(s[4], &next) != 102 || client.PutData(s[4], 17, 0, "half a na") != 0)
        return "the held-back value: " + client.ErrorTexts(s[4]);
    return "";
}

/* A fresh table of three rows on the connection's statement. */
void make_table(tvxc::Client &client, uint32_t stmt, const std::string &t)
{
    // Works on a statement the caller has already allocated and uses it for all three texts.
    // Called through an ASSERT-style helper, it needs the caller to check HasFatalFailure
    // afterwards.
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer, name varchar(20))",
          "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql;
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // The caller's handle is used up here and must not be used again. Freeing it means that the
    // only statements open at the later Disconnect are those made by leave_statements.
    ASSERT_EQ(client.FreeCursor(stmt), 0u);
}

TEST_P(SqlAgentSession, DisconnectWithStatementsLeftClosesTheDriversConnection)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 4, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;
    const std::string t = table(4);
    // On PostgreSQL the server process of this session is noted, so that another connection can
    // later watch it end. It has to be asked before make_table, which frees the statement.
    std::string session_pid;
    if (GetParam() == Db::pg) {
        session_pid = scalar(client, stmt, "SELECT pg_backend_pid()");
        ASSERT_FALSE(session_pid.empty()) << client.ErrorTexts(stmt);
    }
    make_table(client, stmt, t);
    if (HasFatalFailure())
        return;
    std::vector<uint32_t> stmts;
    ASSERT_EQ(leave_statements(client, conn, t, &stmts), "");
    const std::string db_file = dir_.file("client4.db");
    if (GetParam() == Db::sqlite) {
        // The counterpart of the check after Disconnect: while the connection is open the file
        // must be seen among the agent's descriptors. Without this, a path that simply did not
        // match would make the later "not held" check pass for nothing.
        ASSERT_TRUE(holds_file(process_use(broker_->agent_pid), db_file));
    }

    ASSERT_EQ(client.Disconnect(conn), 0u) << client.ErrorTexts(conn);
    // The connection took its statements with it, so each old handle is now unknown and answers
    // 21, both for running and for freeing. The connection handle itself gives the same answer to
    // AllocCursor.
    for (uint32_t s : stmts) {
        EXPECT_EQ(client.Execute(s), 21u);
        EXPECT_EQ(client.FreeCursor(s), 21u);
    }
    EXPECT_EQ(client.AllocCursor(conn, &stmt), 21u);

    tvxc::Client other;
    uint32_t env2 = 0, conn2 = 0, stmt2 = 0;
    if (GetParam() == Db::sqlite) {
        /* No descriptor of the agent names the file any more: it can go,
         * and a new connection makes it anew. */
        EXPECT_FALSE(holds_file(process_use(broker_->agent_pid), db_file));
        ASSERT_TRUE(std::filesystem::remove(db_file));
        open_client(other, 4, &env2, &conn2, &stmt2);
        if (HasFatalFailure())
            return;
        make_table(other, stmt2, t);
        EXPECT_TRUE(std::filesystem::exists(db_file));
    } else {
        /* The server ends the session once the driver has said goodbye; its
         * row goes from the view when the backend process has ended. */
        open_client(other, 5, &env2, &conn2, &stmt2);
        if (HasFatalFailure())
            return;
        // The cast turns PostgreSQL's bigint count into a four-byte integer, the type that scalar
        // decodes from raw bytes.
        const std::string count =
            "SELECT count(*)::integer FROM pg_stat_activity WHERE pid = " + session_pid;
        // The query runs before each pause, so a session that has already ended costs no waiting.
        // At most 200 rounds of 25 ms are made, about five seconds, and then the last answer is
        // judged.
        std::string listed;
        for (int i = 0; i < 200 && (listed = scalar(other, stmt2, count)) != "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(listed, "0") << "session " << session_pid << " still listed";
    }
    EXPECT_EQ(other.Disconnect(conn2), 0u);
    EXPECT_EQ(other.EnvDone(env2), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* The same Disconnect 300 times: after a warm-up the agent's resident
 * memory and its descriptors stay where they were. */
TEST_P(SqlAgentSession, ThreeHundredDisconnectsWithStatementsLeftStayFlat)
{
    // The first 50 cycles let caches and pools fill, and the other 250 are measured. A leak of 1
    // kB a cycle would add some 250 kB, well above the 128 kB allowed, while ordinary allocator
    // slack stays below it.
    constexpr int kWarmUp = 50, kCycles = 300;
    /* Allocator slack (some 20 kB over the 250 measured cycles); the
     * PostgreSQL driver's leak of statements dropped with their connection
     * grew the agent by about 1 kB a cycle. */
    constexpr long kRssToleranceKb = 128;
    // One descriptor lost in each cycle would add 250 in the measured part, so a small allowance
    // for files that happen to be open at the moment of reading hides nothing of that kind.
    constexpr size_t kFdTolerance = 2;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    /* The sanitizers' allocators hold freed blocks back (and keep shadow
     * memory of their own), so resident memory grows with any churn there:
     * the figure is checked by the builds without them; the descriptors are
     * checked in every build. */
    constexpr bool kRssMeaningful = false;
#else
    constexpr bool kRssMeaningful = true;
#endif
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 6, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;
    const std::string t = table(6);
    make_table(client, stmt, t);
    if (HasFatalFailure())
        return;
    // The connection that made the table goes before the loop starts. Only the environment stays,
    // and the cycles connect in it again and again, so growth comes from connections and their
    // statements.
    ASSERT_EQ(client.Disconnect(conn), 0u);

    tvxc::ConnParams params;
    params.connect_string = target(6);
    ProcessUse before;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Taken at the start of cycle 50, when 50 whole cycles have ended and no connection is
        // open. The closing snapshot is also taken right after a Disconnect, so both readings show
        // the agent in the same state.
        if (cycle == kWarmUp)
            before = process_use(broker_->agent_pid);
        tvxc::ConnectResult connected;
        ASSERT_EQ(client.Connect(env, &params, &connected), 0u)
            << "cycle " << cycle << ": " << connected.message.value_or("");
        std::vector<uint32_t> stmts;
        ASSERT_EQ(leave_statements(client, connected.connection, t, &stmts), "")
            << "cycle " << cycle;
        ASSERT_EQ(client.Disconnect(connected.connection), 0u)
            << "cycle " << cycle << ": " << client.ErrorTexts(connected.connection);
    }
    const ProcessUse after = process_use(broker_->agent_pid);
    ASSERT_GT(before.rss_kb, 0);
    // Puts the figure into the test report even when the test passes, so a slow rise below the
    // tolerance can be followed over several runs.
    RecordProperty("rss_growth_kb", std::to_string(after.rss_kb - before.rss_kb));
    if (kRssMeaningful) {
        EXPECT_LE(after.rss_kb - before.rss_kb, kRssToleranceKb)
            << "from " << before.rss_kb << " kB to " << after.rss_kb << " kB";
    }
    EXPECT_LE(after.files.size(), before.files.size() + kFdTolerance)
        << "from " << before.files.size() << " to " << after.files.size() << " descriptors";
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* ---- The shared environment among clients --------------------------------- */

/* A client on another connection from the same host gives back more than it
 * took; one that leaves without EnvDone keeps its reference. The first
 * client's session goes on throughout. */
TEST_P(SqlAgentSession, ExtraEnvDoneOfAnotherClientLeavesTheEnvironmentServing)
{
    tvxc::Client first;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(first, 7, &env, &conn, &stmt);
    if (HasFatalFailure())
        return;

    tvxc::Client second;
    tvxc::ClientOptions options;
    options.port = tcp_port_;
    ASSERT_EQ(second.Open(options), 0);
    uint32_t env2 = 0;
    ASSERT_EQ(second.EnvInit(&env2), 0u);
    // Both clients get the same environment handle: the agent has one environment and counts who
    // holds it. That is why one client's surplus EnvDone could harm another.
    EXPECT_EQ(env2, env);
    std::vector<uint32_t> answers;
    for (int i = 0; i < 10; ++i)
        answers.push_back(second.EnvDone(env));
    // The first EnvDone gives back the one reference this client took and answers 0. The nine
    // after it have nothing left to give back and answer 21, and they must not be charged to the
    // first client.
    std::vector<uint32_t> want(10, 21u);
    want[0] = 0;
    EXPECT_EQ(answers, want);

    {
        // The block ends this client's life without an EnvDone. What it leaves behind must not
        // disturb the first client, whose work is checked right after.
        tvxc::Client leaving;
        ASSERT_EQ(leaving.Open(options), 0);
        uint32_t env3 = 0;
        ASSERT_EQ(leaving.EnvInit(&env3), 0u);
        leaving.Close();
    }

    // The old connection still answers, and the environment still accepts a new connection and
    // statement, which shows that both the handle and what it stands for outlived the other
    // clients' calls.
    EXPECT_EQ(scalar(first, stmt, "SELECT 6 * 7"), "42") << first.ErrorTexts(stmt);
    tvxc::ConnParams params;
    params.connect_string = target(7);
    tvxc::ConnectResult again;
    ASSERT_EQ(first.Connect(env, &params, &again), 0u) << again.message.value_or("");
    uint32_t stmt2 = 0;
    ASSERT_EQ(first.AllocCursor(again.connection, &stmt2), 0u);
    EXPECT_EQ(scalar(first, stmt2, "SELECT 7 * 7"), "49") << first.ErrorTexts(stmt2);
    EXPECT_EQ(first.Disconnect(again.connection), 0u);
    EXPECT_EQ(first.Disconnect(conn), 0u);
    EXPECT_EQ(first.EnvDone(env), 0u);
    // This client has given back its own reference in the line above, so a second call is refused
    // with 21, just as it was for the other client.
    EXPECT_EQ(first.EnvDone(env), 21u);
}


/* Through the cursor library: the capability string follows the backend's
 * answers, and a static cursor's statement with a parameter, closed and
 * executed again, gives its rows again. */
TEST_P(SqlAgentSession, CapabilitiesAndAReexecutedStaticCursor)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 7, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal commit, capabilities;
    ASSERT_EQ(client.GetInfo(conn, 0x22040017, &commit), 0u) << client.ErrorTexts(conn);
    ASSERT_EQ(client.GetInfo(conn, 0x21010010, &capabilities), 0u) << client.ErrorTexts(conn);
    // One digit of the string is the backend's own answer to the question before, put in here so
    // that the same line holds for both backends. With an answer of 1 the text wanted is
    // "001.005:111111100100".
    EXPECT_EQ(capabilities.text.value_or(""),
              "001.005:111111" + std::to_string(commit.number) + "00100");

    const std::string t = table(7);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer, name varchar(20))",
          "INSERT INTO " + t + " VALUES (1, 'one')", "INSERT INTO " + t + " VALUES (2, 'two')",
          "INSERT INTO " + t + " VALUES (3, 'three')"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    uint32_t scroll = 0;
    ASSERT_EQ(client.AllocCursor(conn, &scroll), 0u);
    tvxc::InfoVal type;
    type.kind = 2;
    type.number = 3;
    // 0 means the type was taken as asked, and 75 that the library put another value in its place.
    // Both are accepted here, since the test is about the rows after a second Execute.
    const uint32_t set = client.SetOption(scroll, 0x32030006, type);
    ASSERT_TRUE(set == 0 || set == 75) << client.ErrorTexts(scroll);
    ASSERT_EQ(client.Prepare(scroll, "SELECT id, name FROM " + t + " WHERE id > ? ORDER BY id"),
              0u)
        << client.ErrorTexts(scroll);
    tvxc::ParamDesc desc;
    desc.sql_type = 4;
    desc.c_type = 4;
    desc.precision = 10;
    desc.kind = 1;
    ASSERT_EQ(client.SetParamInfo(scroll, {desc}), 0u) << client.ErrorTexts(scroll);
    tvxc::RowSet key;
    key.rows = 1;
    key.columns.resize(1);
    key.columns[0].type = 5;
    key.columns[0].width = 4;
    key.columns[0].push(bytes_of<int32_t>(1));
    // The value is sent once, before the first run. The second run relies on the agent keeping it
    // across CloseCursor, although the statement is prepared again underneath.
    ASSERT_EQ(client.SetParamData(scroll, &key), 0u) << client.ErrorTexts(scroll);
    // Uses EXPECT throughout because the lambda returns a string, and the ASSERT macros work only
    // in functions returning nothing.
    auto run = [&] {
        std::string got;
        EXPECT_EQ(client.Execute(scroll), 0u) << client.ErrorTexts(scroll);
        tvxc::RowSet fetched;
        EXPECT_EQ(client.Fetch(scroll, 10, &fetched), 0u) << client.ErrorTexts(scroll);
        for (uint32_t r = 0; r < fetched.rows; ++r) {
            int32_t id = 0;
            memcpy(&id, fetched.columns[0].values[r].data(), sizeof id);
            got += std::to_string(id) + "|" + fetched.columns[1].values[r] + "\n";
        }
        return got;
    };
    EXPECT_EQ(run(), "2|two\n3|three\n");
    ASSERT_EQ(client.CloseCursor(scroll), 0u);
    EXPECT_EQ(run(), "2|two\n3|three\n") << "prepared again with its parameter";
    EXPECT_EQ(client.FreeCursor(scroll), 0u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* How the cursor library decides a cursor's kind, seen by a client: each
 * statement prepared on a fresh cursor of the given type and concurrency
 * (lock 2 unless read-only 1 is asked), with the answer or the SQLSTATE the
 * client gets, the kind and concurrency the cursor reports after Prepare, and
 * the rows a SELECT then fetches (a count for a statement without results). */
TEST_P(SqlAgentSession, CursorKindDecisionTable)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 8, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    // Two tables set the cases apart: the first has a primary key by which a keyset cursor can
    // find its rows again, the second has no key at all.
    const std::string k = table(8) + "_k", n = table(8) + "_n";
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + k, "DROP TABLE IF EXISTS " + n,
          "CREATE TABLE " + k + " (id integer primary key, a integer, name varchar(20))",
          "CREATE TABLE " + n + " (a integer)",
          "INSERT INTO " + k + " VALUES (1, 10, 'one')", "INSERT INTO " + k + " VALUES (2, 20, 'two')",
          "INSERT INTO " + k + " VALUES (3, 30, 'three')", "INSERT INTO " + n + " VALUES (10)",
          "INSERT INTO " + n + " VALUES (30)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    enum : uint32_t { keyset = 1, dynamic = 2, stat = 3 };
    // The cases run in this order and depend on it. The keyless table starts with 10 and 30. The
    // INSERT makes it 10, 30, 40. The UPDATE of values above 20 touches two rows and gives 10, 31,
    // 41. The DELETE of values above 30 removes two, so the later SELECT on it finds the single
    // row 10. A case moved or added between them changes the expected counts.
    const struct Case {
        const char *name;
        uint32_t type, concurrency;
        std::string sql;
        const char *sqlstate;    /* expected in the Prepare error, or null */
        uint32_t kind_after;     /* cursor type after Prepare; 0: not checked */
        uint32_t conc_after;     /* concurrency after Prepare; 0: not checked */
        // Null only goes with a case whose Prepare is refused. A case that is expected to prepare
        // needs a text here, because its first character is read to choose between counting and
        // fetching.
        const char *rows;        /* ids fetched, or the row count as "#n" */
        bool rowid_key = false;  /* SQLite's driver offers its rowid as the key */
        bool driver_refuses = false; /* SQLite's driver refuses it first, with its own text */
    } cases[] = {
        {"group_by_keyset", keyset, 2, "SELECT a, count(*) FROM " + k + " GROUP BY a", "IM913", 0,
         0, nullptr},
        {"union_keyset", keyset, 2, "SELECT id FROM " + k + " UNION SELECT a FROM " + n, "IM914",
         0, 0, nullptr},
        {"insert_keyset", keyset, 2, "INSERT INTO " + n + " VALUES (40)", nullptr, keyset, 2, "#1"},
        {"update_keyset", keyset, 2, "UPDATE " + n + " SET a = a + 1 WHERE a > 20", nullptr,
         keyset, 2, "#2"},
        {"delete_keyset", keyset, 2, "DELETE FROM " + n + " WHERE a > 30", nullptr, keyset, 2,
         "#2"},
        {"outer_join_keyset", keyset, 2,
         "SELECT " + k + ".id FROM " + k + " LEFT JOIN " + n + " ON " + k + ".a = " + n + ".a",
         "IM928", 0, 0, nullptr},
        {"outer_join_dynamic", dynamic, 2,
         "SELECT " + k + ".id FROM " + k + " LEFT JOIN " + n + " ON " + k + ".a = " + n + ".a",
         "IM928", 0, 0, nullptr},
        {"outer_join_static", stat, 1,
         "SELECT " + k + ".id FROM " + k + " LEFT JOIN " + n + " ON " + k + ".a = " + n +
             ".a ORDER BY " + k + ".id",
         nullptr, stat, 1, "1 2 3"},
        {"no_from_keyset", keyset, 2, "SELECT 1", "IM934", 0, 0, nullptr},
        {"no_from_dynamic", dynamic, 2, "SELECT 1", "IM934", 0, 0, nullptr},
        {"keyless_table_keyset_is_downgraded", keyset, 2, "SELECT a FROM " + n, nullptr, stat, 1,
         "10", true},
        {"keyed_table_keyset", keyset, 2, "SELECT id, name FROM " + k + " ORDER BY id", nullptr,
         keyset, 2, "1 2 3"},
        {"order_by_position_beyond_the_list_keyset", keyset, 2,
         "SELECT id, name FROM " + k + " ORDER BY 3", "37000", 0, 0, nullptr, false,
         true},
        {"order_by_position_on_an_expression_keyset", keyset, 2, "SELECT a + 1, id FROM " + k + " ORDER BY 1",
         "IM919", 0, 0, nullptr},
        {"order_by_position_keyset", keyset, 2, "SELECT id, name FROM " + k + " ORDER BY 1 DESC",
         nullptr, keyset, 2, "3 2 1"},
        {"static_read_only", stat, 1, "SELECT id, name FROM " + k + " ORDER BY id DESC", nullptr,
         stat, 1, "3 2 1"},
    };
    // Each case gets a cursor of its own, because the library may change type and concurrency at
    // Prepare, and what one case was granted must not influence the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t cursor = 0;
        ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = c.type;
        const uint32_t set = client.SetOption(cursor, 0x32030006, v);
        ASSERT_TRUE(set == 0 || set == 75) << client.ErrorTexts(cursor);
        v.number = c.concurrency;
        const uint32_t conc = client.SetOption(cursor, 0x32030007, v);
        ASSERT_TRUE(conc == 0 || conc == 75) << client.ErrorTexts(cursor);
        const uint32_t rc = client.Prepare(cursor, c.sql);
        if (c.sqlstate) {
            EXPECT_NE(rc, 0u);
            const std::string text = client.ErrorTexts(cursor);
            // Where SQLite's driver objects first, its text does not carry the library's state.
            // For that case only the refusal itself is checked there, while PostgreSQL still has
            // to show the state.
            if (!(c.driver_refuses && GetParam() == Db::sqlite)) {
                EXPECT_NE(text.find(std::string("[SQLSTATE:") + c.sqlstate + "]"), std::string::npos)
                    << "answer " << rc << ": " << text;
            }
        } else {
            ASSERT_EQ(rc, 0u) << client.ErrorTexts(cursor);
            tvxc::InfoVal got;
            const bool rowid = c.rowid_key && GetParam() == Db::sqlite;
            // A table without a declared key still has a rowid in SQLite. With the driver offering
            // it as the key, the cursor keeps the type and concurrency asked for. On PostgreSQL
            // the same statement falls to a static read-only cursor, as the table says.
            const uint32_t kind_after = rowid ? c.type : c.kind_after;
            if (kind_after) {
                ASSERT_EQ(client.GetInfo(cursor, 0x32030006, &got), 0u);
                EXPECT_EQ(got.number, kind_after);
            }
            if (c.conc_after) {
                ASSERT_EQ(client.GetInfo(cursor, 0x32030007, &got), 0u);
                EXPECT_EQ(got.number, rowid ? c.concurrency : c.conc_after);
            }
            ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
            std::string rows;
            if (c.rows[0] == '#') {
                // The same question serves both sorts of statement: after an INSERT, UPDATE or
                // DELETE it gives the rows changed, and after a SELECT, further down, the size of
                // the result.
                ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &got), 0u) << client.ErrorTexts(cursor);
                rows = "#" + std::to_string(got.number);
            } else {
                tvxc::RowSet fetched;
                EXPECT_EQ(client.Fetch(cursor, 10, &fetched), 0u) << client.ErrorTexts(cursor);
                for (uint32_t r = 0; r < fetched.rows; ++r) {
                    int32_t id = 0;
                    memcpy(&id, fetched.columns[0].values[r].data(), sizeof id);
                    rows += (rows.empty() ? "" : " ") + std::to_string(id);
                }
                {
                    /* A scrollable result knows its size once executed. */
                    ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &got), 0u)
                        << client.ErrorTexts(cursor);
                    EXPECT_EQ(got.number, fetched.rows) << "row count";
                }
                if (kind_after == stat) {
                    tvxc::RowSet none;
                    // On this cursor a Fetch of 0 rows simply brings none, unlike after a
                    // procedure call, where the same request brings the output values. It is tried
                    // once the set has been read, when its rows are held by the library.
                    EXPECT_EQ(client.Fetch(cursor, 0, &none), 0u) << client.ErrorTexts(cursor);
                    EXPECT_EQ(none.rows, 0u) << "a 0-row fetch of a filled static set";
                }
            }
            EXPECT_EQ(rows, c.rows);
        }
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }

    if (GetParam() == Db::pg) {
        /* A procedure call on a keyset cursor with lock is served static
         * read-only; the next Prepare gets the asked kind back. */
        SCOPED_TRACE("call_keyset_lock");
        const std::string f = table(8) + "_f";
        // The function returns a set of ids, so the call has rows to fetch although there is no
        // SELECT text that a key could be added to. Only PostgreSQL runs this part, as the SQLite
        // backend has no procedure calls.
        ASSERT_EQ(client.Prepare(stmt, "CREATE OR REPLACE FUNCTION " + f +
                                           "() RETURNS SETOF integer AS $$ SELECT id FROM " + k +
                                           " ORDER BY id $$ LANGUAGE sql"),
                  0u);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
        uint32_t cursor = 0;
        ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = keyset;
        ASSERT_EQ(client.SetOption(cursor, 0x32030006, v), 0u) << client.ErrorTexts(cursor);
        v.number = 2;
        ASSERT_EQ(client.SetOption(cursor, 0x32030007, v), 0u) << client.ErrorTexts(cursor);
        // Reads back what the cursor is now, for type or concurrency according to the code. It is
        // called after each Prepare, since that is where the library decides.
        auto kind = [&](uint32_t code) {
            tvxc::InfoVal got;
            EXPECT_EQ(client.GetInfo(cursor, code, &got), 0u) << client.ErrorTexts(cursor);
            return got.number;
        };
        ASSERT_EQ(client.Prepare(cursor, "{call " + f + "}"), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(kind(0x32030006), uint32_t(stat));
        EXPECT_EQ(kind(0x32030007), 1u);
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        tvxc::RowSet fetched;
        EXPECT_EQ(client.Fetch(cursor, 10, &fetched), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(fetched.rows, 3u);
        // After the call's result is closed, an ordinary SELECT on the same cursor has to be
        // keyset with lock again. What was asked with SetOption must therefore be kept apart from
        // what the procedure call was granted.
        ASSERT_EQ(client.CloseCursor(cursor), 0u);
        ASSERT_EQ(client.Prepare(cursor, "SELECT id FROM " + k), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(kind(0x32030006), uint32_t(keyset));
        EXPECT_EQ(kind(0x32030007), 2u);
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* A connection that forces static cursors: an INSERT keeps its row count,
 * a SELECT gives its rows and their count. */
TEST_P(SqlAgentSession, ForcedStaticCursorKeepsCountsAndRows)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 9, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal force;
    force.kind = 2;
    force.number = 1;
    // Set on the connection before the cursor is allocated. The statement from open_client is
    // older than the option, so the test works on a new one instead.
    ASSERT_EQ(client.SetOption(conn, 0x22010016, force), 0u) << client.ErrorTexts(conn);
    uint32_t cursor = 0;
    ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u) << client.ErrorTexts(conn);
    const std::string t = table(9);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer primary key)"}) {
        ASSERT_EQ(client.Prepare(cursor, sql), 0u) << sql << ": " << client.ErrorTexts(cursor);
        ASSERT_EQ(client.Execute(cursor), 0u) << sql << ": " << client.ErrorTexts(cursor);
    }
    tvxc::InfoVal got;
    ASSERT_EQ(client.Prepare(cursor, "INSERT INTO " + t + " VALUES (1), (2), (3)"), 0u)
        << client.ErrorTexts(cursor);
    ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
    // The INSERT has no result set that could be read in as a static cursor. Its count has to be
    // the three rows inserted, not the size of an empty set.
    ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &got), 0u) << client.ErrorTexts(cursor);
    EXPECT_EQ(got.number, 3u) << "the INSERT's count";
    ASSERT_EQ(client.Prepare(cursor, "SELECT id FROM " + t + " ORDER BY id"), 0u)
        << client.ErrorTexts(cursor);
    ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(cursor, 10, &fetched), 0u) << client.ErrorTexts(cursor);
    std::string ids;
    for (uint32_t r = 0; r < fetched.rows; ++r) {
        int32_t id = 0;
        memcpy(&id, fetched.columns[0].values[r].data(), sizeof id);
        ids += (ids.empty() ? "" : " ") + std::to_string(id);
    }
    EXPECT_EQ(ids, "1 2 3");
    ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &got), 0u) << client.ErrorTexts(cursor);
    EXPECT_EQ(got.number, 3u) << "the SELECT's count";
    EXPECT_EQ(client.FreeCursor(cursor), 0u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Over the wire: the parameter description by query and the column
 * attributes of a key column in an expanded select list. */
TEST_P(SqlAgentSession, ParametersByQueryAndColumnAttributes)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 20, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(20);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t,
          "CREATE TABLE " + t + " (id integer primary key, name varchar(20), n integer)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // The two markers stand on different sides of their comparisons, "name = ?" and "? < n". The
    // library has to find the column that goes with each, whichever side it is on, to tell their
    // types.
    ASSERT_EQ(client.Prepare(stmt, "SELECT id FROM " + t + " WHERE name = ? AND ? < n"), 0u)
        << client.ErrorTexts(stmt);
    tvxc::InfoVal on;
    on.kind = 2;
    on.number = 1;
    // Asked for after Prepare and before the descriptions are read, so the option must take effect
    // on a text that is already prepared.
    ASSERT_EQ(client.SetOption(stmt, 0x3203000F, on), 0u) << client.ErrorTexts(stmt);
    std::vector<tvxc::ColDesc> params;
    ASSERT_EQ(client.GetParamDescs(stmt, &params), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].sql_type, 12) << "name is a VARCHAR";
    EXPECT_EQ(params[1].sql_type, 4) << "n is an INTEGER";

    uint32_t keyed = 0;
    ASSERT_EQ(client.AllocCursor(conn, &keyed), 0u);
    // Both options are set before Prepare, and the text asks for "*". The attributes come back for
    // three columns, so the star has been resolved to the table's own columns.
    ASSERT_EQ(client.SetOption(keyed, 0x3203041C, on), 0u) << client.ErrorTexts(keyed);
    ASSERT_EQ(client.SetOption(keyed, 0x3203041E, on), 0u) << client.ErrorTexts(keyed);
    ASSERT_EQ(client.Prepare(keyed, "SELECT * FROM " + t), 0u) << client.ErrorTexts(keyed);
    tvxc::ColAttributesResult attrs;
    ASSERT_EQ(client.ColAttributes(keyed, &attrs), 0u) << client.ErrorTexts(keyed);
    ASSERT_EQ(attrs.ncols, 3);
    std::map<std::pair<int, int>, int32_t> numbers;
    // Collects the numeric attributes under their column and attribute code. Entries whose value
    // has kind 0 are left out, so an absent key below means that no number was sent for that
    // column.
    for (const auto &a : attrs.attrs)
        if (a.value.kind != 0)
            numbers[{a.column, a.attribute}] = a.value.number;
    // Attribute 1053 is expected as 1 on the key column id and not at all on name. The absence is
    // tested with count, because reading through [] would create the entry. Columns count from 1
    // here, while attrs.cols counts from 0, so cols[1] is name.
    const std::pair<int, int> id_key{1, 1053}, name_key{2, 1053};
    EXPECT_EQ(numbers[id_key], 1);
    EXPECT_EQ(numbers.count(name_key), 0u);
    EXPECT_NE(attrs.cols[1].base_column.value_or("").find("name"), std::string::npos);
    EXPECT_EQ(client.FreeCursor(keyed), 0u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* The ids of a fetched block's rows ("-" for a NULL id), with the status
 * of each after a slash when it is not 0. */
std::string block_ids(const tvxc::FetchBlockResult &got)
{
    std::string out;
    if (!got.block)
        return "(no block)";
    const tvxc::RowSet &rows = got.block->rows;
    for (uint32_t r = 0; r < got.nrows; ++r) {
        std::string id = "-";
        // The sizes are checked before the indicator is read, so a reply with fewer values than
        // rows shows as "-" and fails the comparison instead of reading beyond the vector. As an
        // example, "1/2 2 3" means three rows, the first with status 2.
        if (!rows.columns.empty() && r < rows.columns[0].values.size() &&
            rows.columns[0].indicators[r] != 0xFFFF) {
            int32_t v = 0;
            memcpy(&v, rows.columns[0].values[r].data(), sizeof v);
            id = std::to_string(v);
        }
        if (r < got.block->statuses.size() && got.block->statuses[r] != 0)
            id += "/" + std::to_string(got.block->statuses[r]);
        out += (out.empty() ? "" : " ") + id;
    }
    return out;
}

/* The table as the database holds it, read outside the agent (psql, or the
 * sqlite3 shell on client n's file): one line per row in id order. */
std::string outside(Db db, const std::map<std::string, std::string> &rig,
                    const std::string &file, const std::string &sql)
{
    // The SQL stands between double quotes in a shell command, so a caller whose text holds double
    // quotes has to escape them for the shell. Error output is joined to the normal output: a
    // failing statement returns its message, which then differs from the rows expected. On
    // PostgreSQL the file name is not used.
    std::string command =
        db == Db::pg
            ? rig_pg(rig).psql_command() + " -c \"" + sql + "\" 2>&1"
            : "sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

/* The ids of a query's rows as the database gives them, read outside the
 * agent. */
std::vector<int32_t> ids_outside(Db db, const std::map<std::string, std::string> &rig,
                                 const std::string &file, const std::string &sql)
{
    // Blank lines are skipped, so an empty result gives an empty vector. A line that does not
    // begin with a number, such as an error message, makes std::stol throw, and the test fails
    // instead of taking it for no rows.
    std::vector<int32_t> ids;
    std::istringstream lines(outside(db, rig, file, sql));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(static_cast<int32_t>(std::stol(line)));
    return ids;
}

/* Scrolling fetches through the agent: keyset-driven and static cursors of
 * rowset size 10 over 30 rows, by absolute row (ExtendedFetch and
 * ScrollFetch alike), each compared with the rows the same query gives
 * forward-only; the ends answer 85 and 86. */
TEST_P(SqlAgentSession, ScrollFetchByAbsoluteRowOnKeysetAndStaticCursors)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 10, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(10);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer primary key, v integer)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // The second column is i * 7 modulo 11, so the order by v is quite unlike the order by id and
    // has ties. Rows 3, 14 and 25 all get 10, the largest value, and the descending order begins
    // with them, in id order.
    for (int i = 1; i <= 30; ++i) {
        const std::string sql = "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " +
                                std::to_string((i * 7) % 11) + ")";
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    }
    const std::string query = "SELECT id, v FROM " + t + " ORDER BY v DESC, id";
    /* The fully ordered result, as the database itself gives it. */
    const std::vector<int32_t> oracle = ids_outside(
        GetParam(), rig_, dir_.file("client10.db"), "SELECT id FROM " + t + " ORDER BY v DESC, id");
    ASSERT_EQ(oracle.size(), 30u);
    // A range whose end lies before its start gives an empty text. The refused moves use 0 and -1
    // for that reason, and their range is not looked at.
    auto range = [&](int from, int to) {  /* 1-based, inclusive */
        std::string out;
        for (int i = from; i <= to; ++i)
            out += (out.empty() ? "" : " ") + std::to_string(oracle[i - 1]);
        return out;
    };
    // Rowsets of 10 over 30 rows. A positive row is the first row of the rowset, so 25 gives the
    // short one 25 to 30. Negative rows count from the end: -1 is row 30 alone, and -10 starts at
    // 21. 0 gives the last whole rowset. 31 lies past the end and answers 86, and -40 lies before
    // the start and answers 85.
    const struct Move {
        int32_t row;
        uint32_t rc;
        int from, to;
    } moves[] = {{1, 0, 1, 10}, {0, 0, 21, 30}, {-1, 0, 30, 30}, {11, 0, 11, 20},
                 {-10, 0, 21, 30}, {25, 0, 25, 30}, {31, 86, 0, -1}, {-40, 85, 0, -1},
                 {30, 0, 30, 30}};
    for (uint32_t type : {1u, 3u}) {
        SCOPED_TRACE(type == 1 ? "keyset" : "static");
        uint32_t cursor = 0;
        ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = static_cast<int32_t>(type);
        ASSERT_EQ(client.SetOption(cursor, 0x32030006, v), 0u) << client.ErrorTexts(cursor);
        v.number = 10;
        ASSERT_EQ(client.SetOption(cursor, 0x32030009, v), 0u) << client.ErrorTexts(cursor);
        ASSERT_EQ(client.Prepare(cursor, query), 0u) << client.ErrorTexts(cursor);
        tvxc::InfoVal kind;
        ASSERT_EQ(client.GetInfo(cursor, 0x32030006, &kind), 0u);
        ASSERT_EQ(kind.number, static_cast<int32_t>(type)) << "served as asked";
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        for (const Move &m : moves) {
            SCOPED_TRACE("row " + std::to_string(m.row));
            // Both calls are made for the same row, one after the other. They can be expected to
            // give the same rows because the move names an absolute row and does not depend on
            // where the cursor stood.
            for (bool extended : {true, false}) {
                tvxc::FetchBlockResult got;
                const uint32_t rc = extended ? client.ExtendedFetch(cursor, m.row, &got)
                                             : client.ScrollFetch(cursor, m.row, 1, &got);
                ASSERT_EQ(rc, m.rc) << client.ErrorTexts(cursor);
                if (m.rc)
                    continue;
                // The total is the size of the whole result, also for a rowset that is cut short
                // at the end. As block_ids adds any status that is not 0, the plain comparison
                // also says that no row was marked.
                EXPECT_EQ(got.total_rows, 30);
                EXPECT_EQ(block_ids(got), range(m.from, m.to));
            }
        }
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Mixed (keyset size 20) and dynamic cursors of rowset size 5 through the
 * agent, moved by fetch type from a fresh cursor, each rowset compared with
 * the query's forward-only rows; ExtendedFetch and a fetch type beyond 16
 * bits are refused with their SQLSTATEs. */
TEST_P(SqlAgentSession, ScrollFetchByFetchTypeOnMixedAndDynamicCursors)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 11, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal info;
    ASSERT_EQ(client.GetInfo(conn, 0x22010008, &info), 0u) << client.ErrorTexts(conn);
    const std::string t = table(11);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer primary key, v integer)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // All 42 rows go in with one statement. The sort value is i * 5 modulo 13, which gives each
    // value three or four times, so rowsets begin and end in the middle of equal values.
    std::string insert = "INSERT INTO " + t + " VALUES ";
    for (int i = 1; i <= 42; ++i)
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string((i * 5) % 13) + ")";
    ASSERT_EQ(client.Prepare(stmt, insert), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    // The cursor's query leaves the order among equal v open, while the outside query settles it
    // by id. The cursor must therefore behave as if its key were the last sort column. For v = 0
    // that means 13, 26, 39. Without it a row could be skipped or repeated between two rowsets.
    const std::string query = "SELECT id, v FROM " + t + " ORDER BY v";
    /* The fully ordered result, as the database itself gives it. */
    const std::vector<int32_t> oracle = ids_outside(
        GetParam(), rig_, dir_.file("client11.db"), "SELECT id FROM " + t + " ORDER BY v, id");
    ASSERT_EQ(oracle.size(), 42u);
    auto range = [&](int from, int to) {  /* 1-based, inclusive */
        std::string out;
        for (int i = from; i <= to; ++i)
            out += (out.empty() ? "" : " ") + std::to_string(oracle[i - 1]);
        return out;
    };
    enum : int32_t { NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, RELATIVE = 6 };
    // Each move starts where the one before ended. From 6 to 10, RELATIVE 20 starts at 26, and
    // PRIOR then gives the five rows before that. From 1 to 5, RELATIVE 39 starts at row 40 and
    // finds three rows. PRIOR from there goes back to 35, and RELATIVE 0 reads the same rows
    // again. 65537 is 65536 + 1 and would pass for NEXT if only 16 bits were kept.
    const struct Move {
        int32_t type, offset;
        uint32_t rc;
        int from, to;
    } moves[] = {{NEXT, 0, 0, 1, 5},       {NEXT, 0, 0, 6, 10},     {RELATIVE, 20, 0, 26, 30},
                 {PRIOR, 0, 0, 21, 25},    {LAST, 0, 0, 38, 42},    {RELATIVE, -3, 0, 35, 39},
                 {FIRST, 0, 0, 1, 5},      {RELATIVE, 39, 0, 40, 42}, {PRIOR, 0, 0, 35, 39},
                 {RELATIVE, 0, 0, 35, 39}, {65537, 0, 38, 0, -1}, {5, 0, 38, 0, -1}};
    for (int32_t keyset : {20, 0}) {
        SCOPED_TRACE(keyset ? "mixed" : "dynamic");
        uint32_t cursor = 0;
        ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        // Both kinds have the rowset size 5. Type 1 with a keyset of 20, larger than the rowset
        // but smaller than the table, makes a mixed cursor, and type 2 with keyset size 0 a
        // dynamic one.
        v.number = keyset ? 1 : 2;
        ASSERT_EQ(client.SetOption(cursor, 0x32030006, v), 0u) << client.ErrorTexts(cursor);
        v.number = 5;
        ASSERT_EQ(client.SetOption(cursor, 0x32030009, v), 0u) << client.ErrorTexts(cursor);
        v.number = keyset;
        ASSERT_EQ(client.SetOption(cursor, 0x32030008, v), 0u) << client.ErrorTexts(cursor);
        ASSERT_EQ(client.Prepare(cursor, query), 0u) << client.ErrorTexts(cursor);
        tvxc::InfoVal kind;
        ASSERT_EQ(client.GetInfo(cursor, 0x32030006, &kind), 0u);
        ASSERT_EQ(kind.number, keyset ? 1 : 2) << "served as asked";
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        tvxc::FetchBlockResult got;
        // Fetching by absolute row is refused on these kinds. It comes before the first move on
        // purpose: the NEXT that follows must still begin at row 1, so the refused call may not
        // have moved the cursor.
        EXPECT_EQ(client.ExtendedFetch(cursor, 1, &got), 43u);
        EXPECT_NE(client.ErrorTexts(cursor).find("[SQLSTATE:S1C00]"), std::string::npos);
        for (const Move &m : moves) {
            SCOPED_TRACE("type " + std::to_string(m.type) + " offset " + std::to_string(m.offset));
            // Emptied before each fetch, so that a call which brings no block cannot be judged by
            // the block of the move before.
            got = {};
            const uint32_t rc = client.ScrollFetch(cursor, m.offset, m.type, &got);
            ASSERT_EQ(rc, m.rc) << client.ErrorTexts(cursor);
            if (m.rc) {
                EXPECT_NE(client.ErrorTexts(cursor).find("[SQLSTATE:S1106]"), std::string::npos);
                continue;
            }
            EXPECT_EQ(block_ids(got), range(m.from, m.to));
        }
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}


/*
 * Through the agent, the rows of keyset and mixed cursors after what a
 * client may legally do: an ORDER BY column changed by the cursor's own
 * SetPos and by a second session (every row stays at its key's slot, and a
 * SetPos delete removes the row the slot shows), the rowset size grown and
 * shrunk between fetches under values concurrency, and a mixed cursor
 * moved back inside its window after running past the end. The table is
 * read back outside the agent.
 */
TEST_P(SqlAgentSession, RowsAtTheirKeysRowsetSizesAndTheMixedEnd)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 21, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal info;
    ASSERT_EQ(client.GetInfo(conn, 0x22010008, &info), 0u) << client.ErrorTexts(conn);
    const std::string t = table(21);
    auto exec = [&](const std::string &sql) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    };
    // Sets type, concurrency, rowset size R and keyset size K before Prepare, which is when the
    // library settles the cursor's kind. It returns a handle, so it can only note failures with
    // EXPECT, and the caller's first fetch shows whether the cursor works.
    auto cursor_of = [&](int32_t type, int32_t concurrency, int32_t R, int32_t K,
                         const std::string &sql) {
        uint32_t cursor = 0;
        EXPECT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        for (auto [code, value] : {std::pair<uint32_t, int32_t>{0x32030006, type},
                                   {0x32030007, concurrency}, {0x32030009, R}, {0x32030008, K}}) {
            v.number = value;
            EXPECT_EQ(client.SetOption(cursor, code, v), 0u) << client.ErrorTexts(cursor);
        }
        EXPECT_EQ(client.Prepare(cursor, sql), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        return cursor;
    };
    // Builds a one-column block with as many rows as values, in the form SetPos takes. A single
    // value serves an update of one row, and three empty ones stand for the rowset of three when a
    // row is deleted.
    auto texts = [](const std::vector<std::string> &values) {
        tvxc::RowSet set;
        set.rows = static_cast<uint32_t>(values.size());
        set.columns.resize(1);
        set.columns[0].type = 17;
        set.columns[0].width = 21;
        for (const std::string &v : values)
            set.columns[0].push(v);
        return set;
    };
    const std::string rows_sql = "SELECT id || ':' || name FROM " + t + " ORDER BY id";
    for (int32_t keyset : {0, 6}) {
        SCOPED_TRACE(keyset ? "mixed" : "keyset");
        exec("DROP TABLE IF EXISTS " + t);
        exec("CREATE TABLE " + t + " (id integer primary key, name varchar(20))");
        exec("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e'), (6, 'f')");
        const uint32_t cursor =
            cursor_of(1, 4, 3, keyset, "SELECT id, name FROM " + t + " ORDER BY name");
        tvxc::FetchBlockResult got;
        // The two kinds need different calls for the same rows, because a mixed cursor refuses
        // ExtendedFetch. Type 2 of ScrollFetch is the first rowset, just as absolute row 1 is for
        // the keyset cursor.
        auto first = [&] {
            return keyset ? client.ScrollFetch(cursor, 0, 2, &got) : client.ExtendedFetch(cursor, 1, &got);
        };
        ASSERT_EQ(first(), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(block_ids(got), "1 2 3");
        std::vector<uint16_t> statuses;
        tvxc::RowSet name = texts({"z"});
        // Row 1 of the rowset, operation 2 for update, with the one value meant for result column
        // 2, the name. The new value "z" would sort the row last in a query run afresh.
        ASSERT_EQ(client.SetPos(cursor, 1, 2, 0, &name, {2}, &statuses), 0u) << client.ErrorTexts(cursor);
        exec("UPDATE " + t + " SET name = 'y' WHERE id = 2");
        ASSERT_EQ(first(), 0u) << client.ErrorTexts(cursor);
        // By name the order would now be 3, 4, 5, 6, 2, 1. The rowset still shows 1, 2, 3, since
        // the slots were fixed by key when the cursor was filled. Row 1 carries status 2, as it
        // was updated through this cursor.
        EXPECT_EQ(block_ids(got), "1/2 2 3") << "each row at its key";
        tvxc::RowSet marks = texts({"", "", ""});
        // Operation 3 deletes the row in slot 2. The table read outside must have lost id 2, the
        // row the slot showed, and not the row that now stands second in name order.
        ASSERT_EQ(client.SetPos(cursor, 2, 3, 0, &marks, {}, &statuses), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(outside(GetParam(), rig_, dir_.file("client21.db"), rows_sql),
                  "1:z\n3:c\n4:d\n5:e\n6:f");
        EXPECT_EQ(client.FreeCursor(cursor), 0u);

        /* The rowset size changed between fetches. */
        const uint32_t sized = cursor_of(1, 4, 2, keyset ? 4 : 0, "SELECT id, name FROM " + t + " ORDER BY id");
        auto fetch_first = [&] {
            return keyset ? client.ScrollFetch(sized, 0, 2, &got) : client.ExtendedFetch(sized, 1, &got);
        };
        ASSERT_EQ(fetch_first(), 0u) << client.ErrorTexts(sized);
        EXPECT_EQ(block_ids(got), "1 3");
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = 4;
        // Changed on an open cursor that has already fetched two rows. The buffers the library
        // keeps, including the old values it compares under values concurrency, have to grow with
        // it.
        ASSERT_EQ(client.SetOption(sized, 0x32030009, v), 0u);
        ASSERT_EQ(fetch_first(), 0u) << client.ErrorTexts(sized);
        EXPECT_EQ(block_ids(got), "1 3 4 5");
        name = texts({"four"});
        // Slot 4 did not exist when the cursor was opened with a rowset of two. It now holds id 5,
        // so that row gets the new name, which the outside read confirms.
        ASSERT_EQ(client.SetPos(sized, 4, 2, 0, &name, {2}, &statuses), 0u) << client.ErrorTexts(sized);
        EXPECT_EQ(outside(GetParam(), rig_, dir_.file("client21.db"), rows_sql),
                  "1:z\n3:c\n4:d\n5:four\n6:f");
        EXPECT_EQ(client.FreeCursor(sized), 0u);
    }

    /* A mixed cursor back inside its window after running past the end. */
    std::string insert = "INSERT INTO " + t + " VALUES ";
    // With the rows below 7 deleted, the table holds the ids 7 to 300 without gaps, so the rows
    // expected from each move can be worked out from their ids.
    for (int i = 7; i <= 300; ++i)
        insert += (i > 7 ? ", (" : "(") + std::to_string(i) + ", 'n')";
    exec(insert);
    exec("DELETE FROM " + t + " WHERE id < 7");
    const uint32_t mixed = cursor_of(1, 1, 7, 20, "SELECT id, name FROM " + t + " ORDER BY id");
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client.ScrollFetch(mixed, 0, 3, &got), 0u) << client.ErrorTexts(mixed);
    EXPECT_EQ(block_ids(got), "294 295 296 297 298 299 300");
    // The rowset stands at 294 to 300, so moving 10 rows on leaves the result, and the answer is
    // 82 with no rows.
    EXPECT_EQ(client.ScrollFetch(mixed, 10, 6, &got), 82u);
    // The step counts from 294, the start of the last rowset that was shown: 294 - 8 is 286. The
    // NEXT after it starts seven rows later, at 293. A position lost by running past the end would
    // shift both.
    ASSERT_EQ(client.ScrollFetch(mixed, -8, 6, &got), 0u) << client.ErrorTexts(mixed);
    EXPECT_EQ(block_ids(got), "286 287 288 289 290 291 292");
    ASSERT_EQ(client.ScrollFetch(mixed, 0, 1, &got), 0u) << client.ErrorTexts(mixed);
    EXPECT_EQ(block_ids(got), "293 294 295 296 297 298 299");
    EXPECT_EQ(client.FreeCursor(mixed), 0u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Runs each statement on the client's statement; an assertion fails when
 * one does not answer 0. */
void run_all(tvxc::Client &client, uint32_t stmt, const std::vector<std::string> &sqls)
{
    // The statements share one handle and run in order, stopping at the first that fails. What has
    // run before that stays, so a setup list starts with its DROP.
    for (const std::string &sql : sqls) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
}

/* A scrollable cursor of the connection with the statement options given
 * (option, value), each answered 0 or 75 (value changed); an assertion
 * fails otherwise. */
void scroll_cursor(tvxc::Client &client, uint32_t conn,
                   const std::vector<std::pair<uint32_t, int32_t>> &options, uint32_t *cursor)
{
    // The handle is written before the options are set, so a caller sees it even if an option is
    // refused. The options go in the order given, and 75 is let through, so a test that depends on
    // the exact value has to read it back.
    ASSERT_EQ(client.AllocCursor(conn, cursor), 0u);
    tvxc::InfoVal v;
    v.kind = 2;
    for (const auto &[option, value] : options) {
        v.number = value;
        const uint32_t set = client.SetOption(*cursor, option, v);
        ASSERT_TRUE(set == 0 || set == 75) << client.ErrorTexts(*cursor);
    }
}

/* A scrollable cursor of the kind with the rowset size given, its text
 * prepared; an assertion fails when a step does not succeed. */
void prepared_cursor(tvxc::Client &client, uint32_t conn, const CursorKind &k, int32_t rowset,
                     const std::string &sql, uint32_t *cursor)
{
    // An assertion that fails inside scroll_cursor ends only that function. The check after the
    // call keeps Prepare from running on a cursor that was not set up, and the caller has to make
    // the same check after this function.
    scroll_cursor(client, conn,
                  {{0x32030006, k.type}, {0x32030007, k.concurrency}, {0x32030009, rowset},
                   {0x32030008, k.keyset}},
                  cursor);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(client.Prepare(*cursor, sql), 0u) << sql << ": " << client.ErrorTexts(*cursor);
}

/* Every Execute starts a new result: a scrollable cursor executed again
 * with a new parameter value, without CloseCursor between, gives the rows
 * of the new value, from its first row, on every cursor kind, read
 * forward and scrolled alike (compared with the database's own rows). */
TEST_P(SqlAgentSession, ExecutedAgainWithoutCloseCursorGivesTheNewResult)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 530, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(530);
    run_all(client, stmt,
            {"DROP TABLE IF EXISTS " + t,
             "CREATE TABLE " + t + " (id integer primary key, z integer)",
             "INSERT INTO " + t + " VALUES (1, 10), (2, 20), (3, 10), (4, 20), (5, 20)"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string query = "SELECT id FROM " + t + " WHERE z = ? ORDER BY id";
    // The expected rows are asked of the database and then also compared with fixed texts, so a
    // setup that went wrong is noticed before the cursors are blamed. 10 belongs to the rows 1 and
    // 3, 20 to 2, 4 and 5.
    auto expected = [&](int32_t z) {
        std::string out;
        for (int32_t id : ids_outside(GetParam(), rig_, dir_.file("client530.db"),
                                      "SELECT id FROM " + t + " WHERE z = " + std::to_string(z) +
                                          " ORDER BY id"))
            out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    };
    const std::string tens = expected(10), twenties = expected(20);
    ASSERT_EQ(tens, "1 3");
    ASSERT_EQ(twenties, "2 4 5");
    // The numbers are type, concurrency and keyset size, in the order prepared_cursor uses them.
    // Each cursor is prepared afresh for ScrollFetch and for Fetch, so the two ways of reading do
    // not mix on one result.
    const std::vector<CursorKind> kinds = and_undescribed(
        {{"keyset", 1, 1, 0},           {"keyset values", 1, 4, 0},
         {"mixed", 1, 1, 20},           {"dynamic", 2, 1, 0},
         {"static read-only", 3, 1, 0}, {"static lock", 3, 2, 0},
         {"static values", 3, 4, 0}});
    for (const CursorKind &k : kinds)
        for (bool scroll : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (scroll ? ", ScrollFetch" : ", Fetch"));
            uint32_t cursor = 0;
            prepared_cursor(client, conn, k, 5, query, &cursor);
            ASSERT_FALSE(HasFatalFailure());
            tvxc::ParamDesc desc;
            desc.sql_type = 4;
            desc.c_type = 4;
            desc.precision = 10;
            desc.kind = 1;
            if (k.describe) {
                ASSERT_EQ(client.SetParamInfo(cursor, {desc}), 0u) << client.ErrorTexts(cursor);
            }
            // Sends a new value and executes, without closing anything. With read_one_first a
            // plain Fetch takes one row only, which leaves the rest of the result unread for the
            // next Execute to throw away.
            auto run = [&](int32_t z, bool read_one_first) {
                tvxc::RowSet key;
                key.rows = 1;
                key.columns.resize(1);
                key.columns[0].type = 5;
                key.columns[0].width = 4;
                key.columns[0].push(bytes_of<int32_t>(z));
                EXPECT_EQ(client.SetParamData(cursor, &key), 0u) << client.ErrorTexts(cursor);
                EXPECT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
                std::string got;
                if (scroll) {
                    tvxc::FetchBlockResult block;
                    EXPECT_EQ(client.ScrollFetch(cursor, 1, 2, &block), 0u)
                        << client.ErrorTexts(cursor);
                    got = block_ids(block);
                } else {
                    tvxc::RowSet rows;
                    EXPECT_EQ(client.Fetch(cursor, read_one_first ? 1 : 10, &rows), 0u)
                        << client.ErrorTexts(cursor);
                    for (uint32_t r = 0; r < rows.rows; ++r) {
                        int32_t id = 0;
                        memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
                        got += (got.empty() ? "" : " ") + std::to_string(id);
                    }
                }
                return got;
            };
            EXPECT_EQ(run(10, false), tens);
            EXPECT_EQ(run(20, false), twenties) << "executed again";
            if (!scroll) {
                // For 10 the rows are 1 and 3, and only 1 is read. The next run asks for 20 and
                // must give 2, 4 and 5. If the old result were continued, row 3 would appear.
                EXPECT_EQ(run(10, true), "1") << "half read, then executed again";
            }
            EXPECT_EQ(run(20, false), twenties) << "and again";
            EXPECT_EQ(client.FreeCursor(cursor), 0u);
        }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* The rows of a fetched block, one line per row, its cells joined by '|'
 * (integers as numbers, texts as they came). */
std::string block_rows(const tvxc::FetchBlockResult &got)
{
    if (!got.block)
        return "(no block)";
    std::string out;
    const tvxc::RowSet &rows = got.block->rows;
    for (uint32_t r = 0; r < got.nrows && r < rows.rows; ++r) {
        // The indicator decides first, since a NULL has no value to convert. A type 5 cell is
        // turned from raw bytes into digits, and the others are cut at their first NUL. Unlike
        // block_ids this leaves the row statuses out, so a test that needs them looks at them
        // itself.
        for (size_t c = 0; c < rows.columns.size(); ++c) {
            const tvxc::Column &col = rows.columns[c];
            std::string cell = col.indicators[r] == 0xFFFF ? "NULL" : col.values[r].c_str();
            if (col.type == 5 && col.indicators[r] != 0xFFFF) {
                int32_t v = 0;
                memcpy(&v, col.values[r].data(), sizeof v);
                cell = std::to_string(v);
            }
            out += (c ? "|" : "") + cell;
        }
        out += "\n";
    }
    // The last newline is dropped so that the text can be compared directly with the trimmed
    // output of outside.
    return out.empty() ? out : out.substr(0, out.size() - 1);
}

/* The statement texts clients write: a ".*" inside a literal and a call's
 * argument, a quoted name holding a doubled quote, aliases that name other
 * columns, column names of 40 and 60 characters. Each cursor kind scrolls
 * the rows the database holds, and SetPos update and add change exactly the
 * columns the select items name, read back outside the agent. */
TEST_P(SqlAgentSession, StatementTextsOfScrollableCursorsAndTheirPositionedChanges)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 531, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(531);
    const std::string c40 = "c" + std::string(39, 'x'), c60 = "d" + std::string(59, 'y');
    ASSERT_EQ(c40.size(), 40u);
    // In SQL this is a quoted name in which the doubled quote stands for one, so the column is
    // called a"b. Code that takes the first inner quote for the end of the name would break the
    // select list there.
    const std::string quoted = "\"a\"\"b\"";
    auto exec = [&](const std::string &sql) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    };
    exec("DROP TABLE IF EXISTS " + t);
    exec("CREATE TABLE " + t + " (id integer primary key, a varchar(20), " + quoted +
         " varchar(20), other varchar(20), " + c40 + " varchar(20), " + c60 + " varchar(20))");
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = dir_.file("client531.db");
    /* The shell reads the text between double quotes. */
    const std::string outside_quoted = "\\\"a\\\"\\\"b\\\"";
    auto snapshot = [&] {
        return outside(GetParam(), rig_, file,
                       "SELECT id || '|' || a || '|' || " + outside_quoted + " || '|' || other || "
                       "'|' || " + c40 + " || '|' || " + c60 + " FROM " + t + " ORDER BY id");
    };
    // Puts the same three rows back before each cursor kind, because the positioned update and add
    // change the table.
    auto reset = [&] {
        exec("DELETE FROM " + t);
        exec("INSERT INTO " + t +
             " VALUES (1, 'a.*1', 'q1', 'o1', 'l1', 'm1'), (2, 'a2', 'q2', 'o2', 'l2', 'm2'), "
             "(3, 'a3.*', 'q3', 'o3', 'l3', 'm3')");
    };
    auto open = [&](int32_t type, int32_t concurrency, int32_t keyset, const std::string &sql,
                    uint32_t *cursor) {
        scroll_cursor(client, conn,
                      {{0x32030006, type}, {0x32030007, concurrency}, {0x32030009, 5},
                       {0x32030008, keyset}},
                      cursor);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(client.Prepare(*cursor, sql), 0u) << sql << ": " << client.ErrorTexts(*cursor);
        ASSERT_EQ(client.Execute(*cursor), 0u) << sql << ": " << client.ErrorTexts(*cursor);
    };
    const struct Kind {
        const char *name;
        int32_t type, concurrency, keyset;
    } kinds[] = {{"keyset", 1, 2, 0}, {"dynamic", 2, 2, 0}, {"mixed", 1, 2, 20},
                 {"static", 3, 2, 0}};

    /* A ".*" in a literal or an argument is part of an expression. */
    reset();
    ASSERT_FALSE(HasFatalFailure());
    // The two characters ".*" appear here only inside literals. Taken for "all columns of a table"
    // they would be expanded and break the text. The function turns "a.*1" into "ax1" and "a3.*"
    // into "a3x", and the last column is the literal itself.
    const std::string starry = "SELECT id, replace(a, '.*', 'x') AS b, '.*' AS c FROM " + t +
                               " ORDER BY 1";
    const std::string starry_outside = outside(
        GetParam(), rig_, file,
        "SELECT id || '|' || replace(a, '.*', 'x') || '|.*' FROM " + t + " ORDER BY 1");
    ASSERT_EQ(starry_outside, "1|ax1|.*\n2|a2|.*\n3|a3x|.*");
    for (const Kind &k : kinds) {
        SCOPED_TRACE(std::string(k.name) + ": " + starry);
        uint32_t cursor = 0;
        open(k.type, k.concurrency, k.keyset, starry, &cursor);
        ASSERT_FALSE(HasFatalFailure());
        /* PostgreSQL's texts are long values, which its driver hands over
         * a row at a time. */
        tvxc::FetchBlockResult got;
        EXPECT_EQ(client.ScrollFetch(cursor, 1, 2, &got), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(block_rows(got), starry_outside);
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }

    // Two aliases cross over: column a is shown as other, and other as a. A library that goes by
    // the result's names instead of the select items would write changes into the wrong one of the
    // two.
    const std::string sql = "SELECT id, " + quoted + ", a AS other, other AS a, " + c40 + ", " +
                            c60 + " FROM " + t + " ORDER BY id";
    for (const Kind &k : kinds) {
        SCOPED_TRACE(std::string(k.name) + ": " + sql);
        reset();
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = "1|a.*1|q1|o1|l1|m1\n2|a2|q2|o2|l2|m2\n3|a3.*|q3|o3|l3|m3";
        ASSERT_EQ(snapshot(), before);
        uint32_t cursor = 0;
        open(k.type, k.concurrency, k.keyset, sql, &cursor);
        ASSERT_FALSE(HasFatalFailure());
        tvxc::FetchBlockResult got;
        ASSERT_EQ(client.ScrollFetch(cursor, 1, 2, &got), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(block_rows(got), "1|q1|a.*1|o1|l1|m1\n2|q2|a2|o2|l2|m2\n3|q3|a3.*|o3|l3|m3");

        // Builds one row with the text columns and, unless id is 0, the id in front. The update
        // passes 0, as it leaves the key alone, and the add passes the new key. The column numbers
        // given to SetPos have to match what was built: 2 to 6 or 1 to 6.
        auto texts = [](int32_t id, const std::vector<std::string> &values) {
            tvxc::RowSet rows;
            rows.rows = 1;
            if (id) {
                rows.columns.emplace_back();
                rows.columns.back().type = 5;
                rows.columns.back().width = 4;
                rows.columns.back().push(bytes_of<int32_t>(id));
            }
            for (const std::string &v : values) {
                rows.columns.emplace_back();
                rows.columns.back().type = 17;
                rows.columns.back().width = 20;
                rows.columns.back().push(v);
            }
            return rows;
        };
        std::vector<uint16_t> statuses;
        // The values go to the result columns 2 to 6 of slot 2. Column 3 is a under the name
        // other, so "A2" must end up in a. The snapshot lists id, a, the quoted column, other and
        // so on, and therefore reads "2|A2|Q2|O2|L2|M2".
        tvxc::RowSet update = texts(0, {"Q2", "A2", "O2", "L2", "M2"});
        EXPECT_EQ(client.SetPos(cursor, 2, 2, 0, &update, {2, 3, 4, 5, 6}, &statuses), 0u)
            << client.ErrorTexts(cursor);
        EXPECT_EQ(snapshot(), "1|a.*1|q1|o1|l1|m1\n2|A2|Q2|O2|L2|M2\n3|a3.*|q3|o3|l3|m3");
        // Operation 4 adds a row, so all six columns are given, the key included. The row number 1
        // only names a slot: the rows already there must stay as the update left them.
        tvxc::RowSet add = texts(9, {"Q9", "A9", "O9", "L9", "M9"});
        EXPECT_EQ(client.SetPos(cursor, 1, 4, 0, &add, {1, 2, 3, 4, 5, 6}, &statuses), 0u)
            << client.ErrorTexts(cursor);
        EXPECT_EQ(snapshot(),
                  "1|a.*1|q1|o1|l1|m1\n2|A2|Q2|O2|L2|M2\n3|a3.*|q3|o3|l3|m3\n9|A9|Q9|O9|L9|M9");
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Long text values of scrollable rowsets with long data asked for on the
 * connection: each row's TEXT value (multibyte characters, some longer than
 * a GetData piece) comes in its row as the database holds it, one past the
 * 60000 bytes a row holds cut there; GetData of such a column, whose rows
 * the cursor library fetched, answers a failure that says why, never the
 * value of another row. */
TEST_P(SqlAgentSession, LongTextOfScrollableRowsetsWithLongDataAsked)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 534, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(534);
    run_all(client, stmt,
            {"DROP TABLE IF EXISTS " + t,
             "CREATE TABLE " + t + " (id integer primary key, body text)"});
    ASSERT_FALSE(HasFatalFailure());
    // One round is ten bytes made of characters of all four UTF-8 lengths. repeated(7000) is 70000
    // bytes, and the limit of 60000 falls after exactly 6000 rounds, so the cut is on a whole
    // character. Pieces of other sizes will split characters and have to be joined again without
    // loss.
    auto repeated = [](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += "\u00e9\u20ac\U0001D11Ex"; /* 2, 3, 4 and 1 bytes */
        return out;
    };
    const std::vector<std::string> bodies = {"short \u00e9",  repeated(100), repeated(250) + "z",
                                             repeated(7000), "x",           repeated(99) + "y"};
    ASSERT_EQ(client.Prepare(stmt, "INSERT INTO " + t + " VALUES (?, ?)"), 0u);
    for (size_t i = 0; i < bodies.size(); ++i) {
        tvxc::RowSet row;
        row.rows = 1;
        row.columns.resize(2);
        row.columns[0].type = 5;
        row.columns[0].width = 4;
        row.columns[0].push(bytes_of<int32_t>(static_cast<int32_t>(i + 1)));
        row.columns[1].type = 15;
        row.columns[1].width = 16;
        row.columns[1].push(bodies[i]);
        ASSERT_EQ(client.SetParamData(stmt, &row), 0u) << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    }
    // Two expectations from the same values: stored is what the database must hold, and in_rows
    // the same with each value limited to 60000 bytes. They differ only in the fourth value.
    std::string stored, in_rows;
    for (const std::string &b : bodies) {
        stored += (stored.empty() ? "" : "\n") + b;
        in_rows += (in_rows.empty() ? "" : "\n") + b.substr(0, 60000);
    }
    ASSERT_TRUE(outside(GetParam(), rig_, dir_.file("client534.db"),
                        "SELECT body FROM " + t + " ORDER BY id") == stored)
        << "the database holds the values";
    // Set on the connection before the cursors are made. With this option on, the library has to
    // take care that long values still come in the rows of its rowsets.
    ASSERT_EQ(client.SetOption(conn, 0x2201000F, number(1)), 0u) << client.ErrorTexts(conn);

    const std::vector<CursorKind> kinds = {
        {"keyset read-only", 1, 1, 0}, {"keyset values", 1, 4, 0}, {"mixed", 1, 1, 5},
        {"mixed values", 1, 4, 5},     {"dynamic", 2, 1, 0},       {"static", 3, 1, 0}};
    for (const CursorKind &k : kinds) {
        SCOPED_TRACE(k.name);
        uint32_t cursor = 0;
        prepared_cursor(client, conn, k, 4, "SELECT id, body FROM " + t + " ORDER BY id",
                        &cursor);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        std::string got;
        /* The first rowset, then the next (a keyset-driven or static
         * cursor's next rowset named by its first row). */
        for (const auto &[row, type] : {std::pair<int32_t, int32_t>{1, F_FIRST}, {5, F_NEXT}}) {
            tvxc::FetchBlockResult block;
            ASSERT_EQ(client.ScrollFetch(cursor, row, type, &block), 0u)
                << client.ErrorTexts(cursor);
            ASSERT_TRUE(block.block.has_value());
            // Six rows in rowsets of four: the first brings four and the second the two left. The
            // texts of both are joined in order, so a value that slipped into a neighbour's row
            // would change the whole.
            const tvxc::Column &body = block.block->rows.columns.at(1);
            for (uint32_t r = 0; r < block.nrows; ++r) {
                EXPECT_EQ(body.indicators[r], 0u) << "row " << r + 1;
                got += (got.empty() ? "" : "\n") + body.values[r];
            }
            tvxc::DataChunk chunk;
            // The rows were read by the library into its rowset, so the driver's own position is
            // not that of row 1. The call has to fail, bring no data and leave a reason. Any bytes
            // returned here could belong to another row.
            EXPECT_NE(client.GetData(cursor, 2, 1, 1000, &chunk), 0u);
            EXPECT_TRUE(chunk.data.empty());
            EXPECT_NE(client.ErrorTexts(cursor), "");
        }
        EXPECT_TRUE(got == in_rows) << got.size() << " bytes, " << in_rows.size() << " in rows";
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* A row changed by another session after a keyset cursor under values
 * concurrency read it: the assignment the other session makes. */
struct ChangedRowCase {
    const char *name;
    int32_t long_data; /* the connection's long-data option */
    // The assignment part of the other session's UPDATE, put into the statement as it stands.
    const char *changed;
};

/* Each case on a table of a TEXT and a VARCHAR column: the cursor's SetPos
 * update of the changed row answers a concurrency failure for it and leaves
 * the other session's change in place, as the database shows outside the
 * agent; an unchanged row of the same rowset is updated. The client's
 * session ends here. */
void changed_row_cases(tvxc::Client &client, uint32_t env, uint32_t conn, uint32_t stmt, Db db,
                       const std::map<std::string, std::string> &rig, const std::string &file,
                       const std::string &t, const std::vector<ChangedRowCase> &cases)
{
    // More than 300 bytes with characters of two and three bytes, so the column is a real long
    // value for the comparison of old and current rows.
    const std::string body = "long \u00e9\u20ac" + std::string(300, 'b');
    auto row_of = [&](int id) {
        return outside(db, rig, file,
                       "SELECT id || '|' || body || '|' || name FROM " + t +
                           " WHERE id = " + std::to_string(id));
    };
    for (const ChangedRowCase &k : cases) {
        SCOPED_TRACE(k.name);
        // The table is made anew for each case, since both the other session and the cursor change
        // it. The long-data option follows, and only then is the cursor prepared.
        run_all(client, stmt,
                {"DROP TABLE IF EXISTS " + t,
                 "CREATE TABLE " + t + " (id integer primary key, body text, name varchar(20))",
                 "INSERT INTO " + t + " VALUES (1, '" + body + "', 'one'), (2, '" + body +
                     "', 'two'), (3, '" + body + "', 'three')"});
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(client.SetOption(conn, 0x2201000F, number(k.long_data)), 0u)
            << client.ErrorTexts(conn);
        uint32_t cursor = 0;
        prepared_cursor(client, conn, {"keyset values", 1, 4, 0}, 3,
                        "SELECT id, body, name FROM " + t + " ORDER BY id", &cursor);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        tvxc::FetchBlockResult got;
        ASSERT_EQ(client.ScrollFetch(cursor, 1, F_FIRST, &got), 0u) << client.ErrorTexts(cursor);
        ASSERT_EQ(block_ids(got), "1 2 3");
        ASSERT_TRUE(got.block->rows.columns.at(1).values.at(1) == body);

        // The output is not looked at here. Instead the row is read again and must differ from the
        // original, so an UPDATE that failed stops the test before a conflict is expected. The
        // text read is kept as the state that must survive.
        outside(db, rig, file, "UPDATE " + t + " SET " + k.changed + " WHERE id = 2");
        const std::string theirs = row_of(2);
        ASSERT_NE(theirs, "2|" + body + "|two") << "the other session changed the row";

        tvxc::RowSet mine;
        mine.rows = 1;
        mine.columns.resize(1);
        mine.columns[0].type = 15;
        mine.columns[0].width = 16;
        mine.columns[0].push("mine");
        std::vector<uint16_t> statuses;
        // The cursor writes the body while the other session changed the name, so no column is
        // written twice. The update is refused all the same with 91 and status 5, because under
        // values concurrency the row must still be as it was read.
        EXPECT_EQ(client.SetPos(cursor, 2, 2, 0, &mine, {2}, &statuses), 91u)
            << client.ErrorTexts(cursor);
        EXPECT_EQ(statuses, std::vector<uint16_t>{5});
        EXPECT_EQ(row_of(2), theirs) << "no lost update";

        // The same values on slot 3 succeed with status 2. This shows that the refusal before was
        // about row 2 alone and did not spoil the cursor or its rowset.
        EXPECT_EQ(client.SetPos(cursor, 3, 2, 0, &mine, {2}, &statuses), 0u)
            << client.ErrorTexts(cursor);
        EXPECT_EQ(statuses, std::vector<uint16_t>{2});
        EXPECT_EQ(row_of(3), "3|mine|three");
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Sessions whose cases share one client of their own. */
class SqlAgentChangedRow : public SqlAgentSession {
protected:
    // The number selects the connect string, the SQLite file and the table together, so the file
    // read outside is the one the client writes. changed_row_cases ends the session itself, so
    // nothing is freed here afterwards.
    void run_cases(int n, const std::vector<ChangedRowCase> &cases)
    {
        tvxc::Client client;
        uint32_t env = 0, conn = 0, stmt = 0;
        open_client(client, n, &env, &conn, &stmt);
        ASSERT_FALSE(HasFatalFailure());
        changed_row_cases(client, env, conn, stmt, GetParam(), rig_,
                          dir_.file("client" + std::to_string(n) + ".db"), table(n), cases);
    }
};

/* The VARCHAR column changed, with long data asked for on the connection
 * (the library's own forward-only statements then leave long values out of
 * their rows) and without. */
TEST_P(SqlAgentChangedRow, ValuesConcurrencySeesAChangedRowWithLongDataOnAndOff)
{
    run_cases(536, {{"varchar changed, long data", 1, "name = 'other'"},
                    {"varchar changed", 0, "name = 'other'"}});
}

// A derived fixture needs an instantiation of its own: the one for SqlAgentSession does not reach
// it. Without this the tests of this fixture would not run.
INSTANTIATE_TEST_SUITE_P(Backends, SqlAgentChangedRow, ::testing::Values(Db::pg, Db::sqlite),
                         [](const auto &info) { return info.param == Db::pg ? "pg" : "sqlite"; });

/* Fewer values than the text has markers: Execute answers 48 with the
 * record that says so, on a forward-only and every scrollable cursor kind,
 * with the client's descriptions and without. */
TEST_P(SqlAgentSession, FewerValuesThanMarkersAnswer48WithItsRecord)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 535, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(535);
    run_all(client, stmt,
            {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer primary key, z integer)",
             "INSERT INTO " + t + " VALUES (1, 10), (2, 20)"});
    ASSERT_FALSE(HasFatalFailure());
    const struct Kind {
        const char *name;
        int32_t type, concurrency;
    } kinds[] = {{"forward-only", 0, 1}, {"keyset", 1, 1}, {"keyset values", 1, 4},
                 {"dynamic", 2, 1},      {"static", 3, 1}};
    for (const Kind &k : kinds)
        for (bool describe : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (describe ? ", described" : ", undescribed"));
            uint32_t cursor = 0;
            scroll_cursor(client, conn, {{0x32030006, k.type}, {0x32030007, k.concurrency}},
                          &cursor);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(client.Prepare(cursor, "SELECT id FROM " + t +
                                                 " WHERE id > ? AND z < ? ORDER BY id"),
                      0u)
                << client.ErrorTexts(cursor);
            // Only one of the two parameters is described, to match the single value sent below.
            // Without any description the agent has to find the shortage from the text and the
            // values alone.
            if (describe) {
                tvxc::ParamDesc desc;
                desc.sql_type = 4;
                desc.c_type = 4;
                desc.precision = 10;
                desc.kind = 1;
                ASSERT_EQ(client.SetParamInfo(cursor, {desc}), 0u) << client.ErrorTexts(cursor);
            }
            tvxc::RowSet one = integer_row(0);
            ASSERT_EQ(client.SetParamData(cursor, &one), 0u) << client.ErrorTexts(cursor);
            // The missing value must be noticed when the statement runs, not filled in. 07001 is
            // ODBC's state for a wrong number of parameters, and it has to be there on each cursor
            // kind, also where the library runs statements of its own.
            EXPECT_EQ(client.Execute(cursor), 48u);
            EXPECT_NE(client.ErrorTexts(cursor).find("07001"), std::string::npos)
                << client.ErrorTexts(cursor);
            EXPECT_EQ(client.FreeCursor(cursor), 0u);
        }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Keys on a table whose only unique index is on a nullable column holding
 * NULLs: such an index singles out no row, so the cursor does not key its
 * rows by it. Every row comes back, none shown deleted, before and after a
 * positioned update, as the database has them. A NOT NULL unique index and
 * a primary key beside a nullable unique index still key the rows. */
TEST_P(SqlAgentSession, NullableUniqueIndexIsNoKey)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 532, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string base = table(532);
    const std::string file = dir_.file("client532.db");
    // The first shape has only a unique index that allows NULLs, the second one that does not, and
    // the third has a primary key with such a nullable index beside it. Only the second and third
    // give the library a key to find rows by.
    const struct Shape {
        const char *name;
        std::string columns, index;
    } shapes[] = {
        {"nullable unique", "id integer, a integer, name varchar(20)", "a"},
        {"not null unique", "id integer, a integer NOT NULL, name varchar(20)", "a"},
        {"primary key beside", "id integer primary key, a integer, name varchar(20)", "a"},
    };
    int n = 0;
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string t = base + "_" + std::to_string(n++);
        // Derived from the column text: the NOT NULL shape gets 10 and 30 where the others get
        // NULL. Two rows with NULL can stand under one unique index, and a search for a = NULL
        // would find neither, which is what makes that index useless as a key.
        const bool nulls = s.columns.find("NOT NULL") == std::string::npos;
        for (const std::string &sql :
             {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (" + s.columns + ")",
              "CREATE UNIQUE INDEX " + t + "_ix ON " + t + " (" + s.index + ")",
              "INSERT INTO " + t + " VALUES (1, " + (nulls ? "NULL" : "10") +
                  ", 'n1'), (2, 20, 'n2'), (3, " + (nulls ? "NULL" : "30") +
                  ", 'n3'), (4, 40, 'n4')"}) {
            ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
            ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
        }
        auto snapshot = [&] {
            return outside(GetParam(), rig_, file,
                           "SELECT id || '|' || coalesce(a, -1) || '|' || name FROM " + t +
                               " ORDER BY id");
        };
        for (int32_t type : {1, 2}) {
            SCOPED_TRACE(type == 1 ? "keyset" : "dynamic");
            uint32_t cursor = 0;
            scroll_cursor(client, conn,
                          {{0x32030006, type}, {0x32030007, 2}, {0x32030009, 10}},
                          &cursor);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(client.Prepare(cursor, "SELECT id, a, name FROM " + t + " ORDER BY id"), 0u)
                << client.ErrorTexts(cursor);
            ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
            // A row with status 1 adds a line "deleted row n" in front, so a row wrongly taken for
            // deleted makes the text differ from the snapshot even if its cells look right. NULL
            // is rewritten to -1 to match the coalesce in the outside query.
            auto rows = [&] {
                tvxc::FetchBlockResult got;
                EXPECT_EQ(client.ScrollFetch(cursor, 1, 2, &got), 0u) << client.ErrorTexts(cursor);
                std::string out;
                for (uint32_t r = 0; got.block && r < got.nrows; ++r)
                    if (r < got.block->statuses.size() && got.block->statuses[r] == 1)
                        out += "deleted row " + std::to_string(r + 1) + "\n";
                std::string text = block_rows(got);
                for (size_t at = text.find("|NULL|"); at != std::string::npos;
                     at = text.find("|NULL|"))
                    text.replace(at, 6, "|-1|");
                return out + text;
            };
            EXPECT_EQ(rows(), snapshot());
            EXPECT_EQ(client.FreeCursor(cursor), 0u);
        }
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* A value sent at execution on every scrollable cursor kind and
 * concurrency: Execute and the first ParamData answer 102, PutData sends
 * the value in pieces, the last ParamData answers 0, and the cursor's rows
 * are those of the same sequence run forward-only, which are the
 * database's own; executed once more the same way, the next value's. */
TEST_P(SqlAgentSession, ValuesSentAtExecutionOnScrollableCursors)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 533, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(533);
    run_all(client, stmt,
            {"DROP TABLE IF EXISTS " + t,
             "CREATE TABLE " + t + " (id integer primary key, a varchar(30), b integer)",
             "INSERT INTO " + t +
                 " VALUES (1, 'held back value', 10), (2, 'other', 20), "
                 "(3, 'held back value', 30), (4, 'next one', 40), (5, 'next one', 50)"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string sql = "SELECT id, b FROM " + t + " WHERE a = ? ORDER BY id";
    const std::string file = dir_.file("client533.db");
    // The rows of both values as the database gives them. The forward-only runs are compared with
    // these first, and their results then serve as the standard for all the scrollable cursors.
    const std::map<std::string, std::string> outside_rows = {
        {"held back value", outside(GetParam(), rig_, file,
                                    "SELECT id || '|' || b FROM " + t +
                                        " WHERE a = 'held back value' ORDER BY id")},
        {"next one", outside(GetParam(), rig_, file,
                             "SELECT id || '|' || b FROM " + t +
                                 " WHERE a = 'next one' ORDER BY id")}};
    ASSERT_EQ(outside_rows.at("held back value"), "1|10\n3|30");
    /* Execute with the value held back, its pieces sent; the rows of the
     * cursor (by scrolling fetch on a scrollable one). */
    auto run = [&](uint32_t cursor, bool scroll, const std::vector<std::string> &pieces) {
        // One row with one cell whose value is only announced. Execute and the first ParamData
        // both answer 102, the latter naming parameter 0 of row 0. The pieces follow, and the
        // ParamData after them runs the query. Fetching before that last call would come too
        // early.
        tvxc::RowSet held;
        held.rows = 1;
        held.columns.resize(1);
        held.columns[0].type = 17;
        held.columns[0].width = 30;
        held.columns[0].push_indicator(0xFFFE);
        EXPECT_EQ(client.SetParamData(cursor, &held), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(client.Execute(cursor), 102u) << client.ErrorTexts(cursor);
        tvxc::ParamDataResult pd;
        EXPECT_EQ(client.ParamData(cursor, &pd), 102u) << client.ErrorTexts(cursor);
        EXPECT_EQ(pd.param, 0);
        EXPECT_EQ(pd.row, 0);
        for (const std::string &piece : pieces)
            EXPECT_EQ(client.PutData(cursor, 17, 0, piece), 0u) << client.ErrorTexts(cursor);
        EXPECT_EQ(client.ParamData(cursor, &pd), 0u) << client.ErrorTexts(cursor);
        std::string got;
        if (scroll) {
            tvxc::FetchBlockResult block;
            EXPECT_EQ(client.ScrollFetch(cursor, 1, 2, &block), 0u) << client.ErrorTexts(cursor);
            got = block_rows(block);
        } else {
            tvxc::RowSet rows;
            EXPECT_EQ(client.Fetch(cursor, 10, &rows), 0u) << client.ErrorTexts(cursor);
            for (uint32_t r = 0; r < rows.rows; ++r) {
                int32_t id = 0, b = 0;
                memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
                memcpy(&b, rows.columns[1].values[r].data(), sizeof b);
                got += (got.empty() ? "" : "\n") + std::to_string(id) + "|" + std::to_string(b);
            }
        }
        return got;
    };
    tvxc::ParamDesc desc;
    desc.sql_type = 12;
    desc.c_type = 1;
    desc.precision = 30;
    desc.kind = 1;
    uint32_t forward = 0;
    ASSERT_EQ(client.AllocCursor(conn, &forward), 0u);
    ASSERT_EQ(client.Prepare(forward, sql), 0u) << client.ErrorTexts(forward);
    ASSERT_EQ(client.SetParamInfo(forward, {desc}), 0u) << client.ErrorTexts(forward);
    const std::string first = run(forward, false, {"held ", "back ", "value"});
    ASSERT_EQ(first, outside_rows.at("held back value")) << "forward-only";
    // The forward-only statement is closed between its two runs. The scrollable cursors below are
    // executed again without it, so for them the second Execute has to end the first result
    // itself.
    ASSERT_EQ(client.CloseCursor(forward), 0u);
    const std::string second = run(forward, false, {"next", " one"});
    ASSERT_EQ(second, outside_rows.at("next one")) << "forward-only";
    EXPECT_EQ(client.FreeCursor(forward), 0u);

    const std::vector<CursorKind> kinds = and_undescribed(
        {{"keyset read-only", 1, 1, 0}, {"keyset lock", 1, 2, 0},
         {"keyset values", 1, 4, 0},    {"mixed", 1, 1, 20},
         {"dynamic", 2, 1, 0},          {"static read-only", 3, 1, 0},
         {"static lock", 3, 2, 0},      {"static values", 3, 4, 0}});
    for (const CursorKind &k : kinds) {
        SCOPED_TRACE(k.name);
        uint32_t cursor = 0;
        prepared_cursor(client, conn, k, 5, sql, &cursor);
        ASSERT_FALSE(HasFatalFailure());
        if (k.describe) {
            ASSERT_EQ(client.SetParamInfo(cursor, {desc}), 0u) << client.ErrorTexts(cursor);
        }
        EXPECT_EQ(run(cursor, true, {"held ", "back ", "value"}), first);
        EXPECT_EQ(run(cursor, true, {"next", " one"}), second) << "executed again";
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* Keyset and mixed cursors over aggregates: their rows are the query's
 * (compared with the database's), and their row count is never the
 * table's key count: the number of the result's rows, or -1 while that is
 * not known. */
TEST_P(SqlAgentSession, KeysetCursorOverAggregatesCountsItsOwnRows)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 534, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(534);
    run_all(client, stmt,
            {"DROP TABLE IF EXISTS " + t,
             "CREATE TABLE " + t + " (id integer primary key, a integer)",
             "INSERT INTO " + t + " VALUES (1, 1), (2, 1), (3, 2), (4, 2), (5, 2), (6, 3), (7, 3)"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = dir_.file("client534.db");
    // Each query gives a single row from a table of seven, or from the three rows with a = 2 in
    // the last case. A count of 7 or 3 would therefore betray that the table's keys were counted
    // instead of the result.
    const struct Case {
        std::string sql, outside;
    } cases[] = {
        {"SELECT count(*) FROM " + t, "SELECT count(*) FROM " + t},
        {"SELECT min(a), max(a) FROM " + t, "SELECT min(a) || '|' || max(a) FROM " + t},
        {"SELECT max(id) FROM " + t + " WHERE a = 2", "SELECT max(id) FROM " + t + " WHERE a = 2"},
    };
    for (const Case &q : cases)
        for (int32_t keyset : {0, 20}) {
            SCOPED_TRACE(q.sql + (keyset ? " (mixed)" : " (keyset)"));
            const std::string expected = outside(GetParam(), rig_, file, q.outside);
            // The outside text has no newline at its end, so the number of lines is the number of
            // newlines plus one. Here that is 1 for each query.
            const auto lines = static_cast<int32_t>(
                std::count(expected.begin(), expected.end(), '\n') + 1);
            uint32_t cursor = 0;
            scroll_cursor(client, conn,
                          {{0x32030006, 1}, {0x32030007, 1}, {0x32030009, 10},
                           {0x32030008, keyset}},
                          &cursor);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(client.Prepare(cursor, q.sql), 0u) << client.ErrorTexts(cursor);
            ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
            tvxc::InfoVal count;
            ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &count), 0u) << client.ErrorTexts(cursor);
            // Asked before the first fetch and again after it, because the library may learn the
            // size only when it reaches the end. -1, for not known yet, is accepted both times.
            EXPECT_TRUE(count.number == lines || count.number == -1) << count.number;
            tvxc::FetchBlockResult got;
            EXPECT_EQ(client.ScrollFetch(cursor, 1, 1, &got), 0u) << client.ErrorTexts(cursor);
            EXPECT_EQ(block_rows(got), expected);
            ASSERT_EQ(client.GetInfo(cursor, 0x32010000, &count), 0u) << client.ErrorTexts(cursor);
            EXPECT_TRUE(count.number == lines || count.number == -1) << count.number;
            EXPECT_EQ(client.FreeCursor(cursor), 0u);
        }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/* A positioned update whose new name is sent at execution: SetPos answers
 * 102 with no statuses, ParamData names the cell, PutData sends it in
 * pieces, and the last ParamData answers the update's own result and
 * statuses. A further ParamData is out of sequence; a SetPos that replaces
 * pending values, and a statement freed with values pending, leave nothing
 * behind (the agent's exit under the sanitizers says so). */
TEST_P(SqlAgentSession, SetPosUpdateWithValuesSentAtExecution)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 12, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(12);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t,
          "CREATE TABLE " + t + " (id integer primary key, name varchar(60), qty integer)",
          "INSERT INTO " + t + " VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30), "
                               "(4, 'four', 40)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    const std::string file = dir_.file("client12.db");
    auto snapshot = [&] {
        return outside(GetParam(), rig_, file,
                       "SELECT id || '|' || name || '|' || qty FROM " + t + " ORDER BY id");
    };
    const std::string before = "1|one|10\n2|two|20\n3|three|30\n4|four|40";
    ASSERT_EQ(snapshot(), before);

    uint32_t cursor = 0;
    ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
    tvxc::InfoVal v;
    v.kind = 2;
    for (const auto &[option, value] : std::vector<std::pair<uint32_t, int32_t>>{
             {0x32030006, 1}, {0x32030007, 2}, {0x32030009, 3}}) {
        v.number = value;
        ASSERT_EQ(client.SetOption(cursor, option, v), 0u) << client.ErrorTexts(cursor);
    }
    ASSERT_EQ(client.Prepare(cursor, "SELECT id, name, qty FROM " + t + " ORDER BY id"), 0u)
        << client.ErrorTexts(cursor);
    ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client.ExtendedFetch(cursor, 1, &got), 0u) << client.ErrorTexts(cursor);
    ASSERT_EQ(block_ids(got), "1 2 3");

    /* name at execution, qty given. */
    auto held_back = [] {
        // Two columns for one row, meant for result columns 2 and 3: the name is only announced by
        // its indicator and the quantity is given. The test calls it anew for each of the three
        // attempts.
        tvxc::RowSet rows;
        rows.rows = 1;
        rows.columns.resize(2);
        rows.columns[0].type = 17;
        rows.columns[0].width = 9;
        rows.columns[0].push_indicator(0xFFFE);
        rows.columns[1].type = 5;
        rows.columns[1].width = 4;
        rows.columns[1].push(bytes_of<int32_t>(42));
        return rows;
    };
    tvxc::RowSet rows = held_back();
    // Filled with a value on purpose, so that the check for an empty vector shows that SetPos
    // cleared it and did not just leave it untouched.
    std::vector<uint16_t> statuses{9};
    ASSERT_EQ(client.SetPos(cursor, 2, 2, 0, &rows, {2, 3}, &statuses), 102u)
        << client.ErrorTexts(cursor);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(snapshot(), before) << "nothing ran yet";
    tvxc::ParamDataResult pd;
    ASSERT_EQ(client.ParamData(cursor, &pd), 102u);
    EXPECT_EQ(pd.param, 0);
    EXPECT_EQ(pd.row, 0);
    EXPECT_TRUE(pd.row_status.empty());
    for (const char *piece : {"sent at ", "execution ", "in pieces"})
        ASSERT_EQ(client.PutData(cursor, 17, 0, piece), 0u);
    // This call runs the update, so its answer is that of the update, and the row status 2 comes
    // with it instead of with the SetPos. Both -2 say that no cell is left to name.
    ASSERT_EQ(client.ParamData(cursor, &pd), 0u) << client.ErrorTexts(cursor);
    EXPECT_EQ(pd.param, -2);
    EXPECT_EQ(pd.row, -2);
    EXPECT_EQ(pd.row_status, std::vector<uint16_t>{2});
    EXPECT_EQ(snapshot(),
              "1|one|10\n2|sent at execution in pieces|42\n3|three|30\n4|four|40");
    EXPECT_EQ(client.ParamData(cursor, &pd), 22u);
    EXPECT_TRUE(pd.row_status.empty());

    /* Pending values replaced by a SetPos that runs at once. */
    rows = held_back();
    ASSERT_EQ(client.SetPos(cursor, 1, 2, 0, &rows, {2, 3}, &statuses), 102u);
    ASSERT_EQ(client.ParamData(cursor, &pd), 102u);
    // This piece belongs to an update that will not be finished. The SetPos on slot 3 has to drop
    // it, and the snapshot shows row 1 unchanged with "one" and 10.
    ASSERT_EQ(client.PutData(cursor, 17, 0, "never"), 0u);
    tvxc::RowSet now;
    now.rows = 1;
    now.columns.resize(1);
    now.columns[0].type = 5;
    now.columns[0].width = 4;
    now.columns[0].push(bytes_of<int32_t>(33));
    ASSERT_EQ(client.SetPos(cursor, 3, 2, 0, &now, {3}, &statuses), 0u)
        << client.ErrorTexts(cursor);
    EXPECT_EQ(statuses, std::vector<uint16_t>{2});
    // The SetPos in between has ended the earlier request for values, so there is nothing to
    // continue and the call is out of sequence.
    EXPECT_EQ(client.ParamData(cursor, &pd), 22u);
    EXPECT_EQ(snapshot(),
              "1|one|10\n2|sent at execution in pieces|42\n3|three|33\n4|four|40");

    /* Left pending when the statement goes. */
    rows = held_back();
    // Freed while the name is still awaited. The row must keep its old values, and the agent has
    // to release what it stored for the pending update.
    ASSERT_EQ(client.SetPos(cursor, 1, 2, 0, &rows, {2, 3}, &statuses), 102u);
    EXPECT_EQ(client.FreeCursor(cursor), 0u);
    EXPECT_EQ(snapshot(),
              "1|one|10\n2|sent at execution in pieces|42\n3|three|33\n4|four|40");
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

/*
 * A text without markers runs once on every road that runs a statement,
 * after an INSERT of three parameter rows on the same statement: Prepare
 * and Execute, PrepBindExec, ExecDescribe, ExecBatch, and a keyset cursor
 * (whose own statements the cursor library runs). The table as the database
 * holds it has one row of each road's value.
 */
TEST_P(SqlAgentSession, EveryRoadRunsAMarkerlessTextOnce)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 54, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(54);
    for (const std::string &sql : {"DROP TABLE IF EXISTS " + t,
                                   "CREATE TABLE " + t + " (id integer PRIMARY KEY, v integer)"})
        ASSERT_EQ(client.PrepBindExec(stmt, sql, nullptr, {}), 0u) << client.ErrorTexts(stmt);
    int32_t next_key = 1;
    // Sends three parameter rows on the statement that runs the next text. They are what could
    // wrongly stay behind: an agent that kept them would run a text without markers three times.
    auto three_rows = [&] {
        tvxc::RowSet rows;
        rows.rows = 3;
        rows.columns.resize(1);
        rows.columns[0].type = 5;
        rows.columns[0].width = 4;
        for (int k = 0; k < 3; ++k)
            rows.columns[0].push(bytes_of<int32_t>(next_key++));
        ASSERT_EQ(client.PrepBindExec(stmt, "INSERT INTO " + t + " (id) VALUES (?)", &rows, {}), 0u)
            << client.ErrorTexts(stmt);
    };
    // The new id is the largest one plus 1, so a second or third run would not fail on the primary
    // key but add further rows with the same v. The count of that v then tells exactly how often
    // the text ran.
    auto markerless = [&](int32_t v) {
        return "INSERT INTO " + t + " (id, v) SELECT max(id) + 1, " + std::to_string(v) +
               " FROM " + t;
    };
    const struct {
        const char *road;
        std::function<uint32_t(const std::string &)> run;
    } roads[] = {
        {"Prepare and Execute",
         [&](const std::string &sql) {
             uint32_t rc = client.Prepare(stmt, sql);
             return rc ? rc : client.Execute(stmt);
         }},
        {"PrepBindExec",
         [&](const std::string &sql) { return client.PrepBindExec(stmt, sql, nullptr, {}); }},
        {"ExecDescribe",
         [&](const std::string &sql) {
             tvxc::ExecDescribeResult described;
             return client.ExecDescribe(stmt, sql, nullptr, {}, 1, &described);
         }},
        {"ExecBatch",
         [&](const std::string &sql) {
             std::vector<tvxc::BatchStmt> batch(1);
             batch[0].sql = sql;
             std::vector<int32_t> counts;
             return client.ExecBatch(stmt, batch, &counts);
         }},
    };
    const std::string file = dir_.file("client54.db");
    // Raised before each road, so the roads write 101 to 104 and each count concerns one road
    // only.
    int32_t v = 100;
    for (const auto &r : roads) {
        three_rows();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(r.run(markerless(++v)), 0u) << r.road << ": " << client.ErrorTexts(stmt);
        EXPECT_EQ(outside(GetParam(), rig_, file,
                          "SELECT count(*) FROM " + t + " WHERE v = " + std::to_string(v)),
                  "1")
            << r.road;
        // The text without markers has used the next id itself. After the keys 1 to 3 it takes 4,
        // so the following three rows have to begin at 5, or they would collide with it.
        next_key += 1;
    }

    /* A keyset cursor over a text without markers after the rows. */
    three_rows();
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal keyset;
    keyset.kind = 2;
    keyset.number = 1;
    ASSERT_EQ(client.SetOption(stmt, 0x32030006, keyset), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(client.PrepBindExec(stmt, "SELECT id FROM " + t + " WHERE v IS NULL ORDER BY id",
                                  nullptr, {}),
              0u)
        << client.ErrorTexts(stmt);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(stmt, 100, &fetched), 0u) << client.ErrorTexts(stmt);
    // The three-row INSERT has run five times by now, once before each of the four roads and once
    // before this cursor, so 15 rows have no v. A cursor run once for each old parameter row would
    // give another number.
    EXPECT_EQ(fetched.rows, static_cast<uint32_t>(ids_outside(GetParam(), rig_, file,
                                                              "SELECT id FROM " + t +
                                                                  " WHERE v IS NULL ORDER BY id")
                                                      .size()));
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

// Covers all tests of this fixture in the program, also those defined further down in the file.
// The lambda gives the suffix, so the names end in /pg or /sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, SqlAgentSession, ::testing::Values(Db::pg, Db::sqlite),
                         [](const auto &info) { return info.param == Db::pg ? "pg" : "sqlite"; });

/* The agent started without the rowset limit. */
class SqlAgentNoRowsetLimit : public SqlAgentSession {
protected:
    void SetUp() override
    {
        // The option has to be in the list before the base SetUp starts the agent with it.
        agent_options_.push_back("+norowsetlimit");
        SqlAgentSession::SetUp();
    }
};

/* A rowset of 70,000 rows, more than the backend's 16-bit Fetch takes at
 * once, through ScrollFetch and ExtendedFetch on forward-only, keyset and
 * static cursors: every row, in order, each with status 0. */
TEST_P(SqlAgentNoRowsetLimit, RowsetOf70000Rows)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 33, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(33);
    // The table holds 70010 rows, ten more than the rowset, so that a fetch starting at row 3
    // still finds 70000. generate_series builds it in one statement, which is a reason to run this
    // on PostgreSQL only.
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer primary key, v integer)",
          "INSERT INTO " + t + " SELECT g, g % 97 FROM generate_series(1, 70010) g"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    for (int32_t type : {0, 1, 3}) {
        SCOPED_TRACE("cursor type " + std::to_string(type));
        uint32_t cursor = 0;
        ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = type;
        if (type) {
            ASSERT_EQ(client.SetOption(cursor, 0x32030006, v), 0u) << client.ErrorTexts(cursor);
        }
        v.number = 70000;
        ASSERT_EQ(client.SetOption(cursor, 0x32030009, v), 0u) << "no limit: " << client.ErrorTexts(cursor);
        ASSERT_EQ(client.Prepare(cursor, "SELECT id, v FROM " + t + " ORDER BY id"), 0u)
            << client.ErrorTexts(cursor);
        ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
        tvxc::FetchBlockResult got;
        const uint32_t rc = type == 0 ? client.ScrollFetch(cursor, 0, 1, &got)
                                      : client.ExtendedFetch(cursor, 3, &got);
        ASSERT_EQ(rc, 0u) << client.ErrorTexts(cursor);
        ASSERT_TRUE(got.block.has_value());
        // 70000 kept in 16 bits would be 4464, so a count cut anywhere on the way shows here at
        // once.
        ASSERT_EQ(got.nrows, 70000u);
        const tvxc::RowSet &rows = got.block->rows;
        ASSERT_EQ(rows.columns.size(), 2u);
        ASSERT_EQ(rows.columns[0].values.size(), 70000u);
        const int32_t first = type == 0 ? 1 : 3;
        // Wrong rows are counted and judged once at the end. An EXPECT in the loop could print up
        // to 70000 failures. For each row the id must follow on from the first one, the value must
        // be the id modulo 97, and the status must be 0.
        uint32_t wrong = 0;
        for (uint32_t r = 0; r < 70000; ++r) {
            int32_t id = 0, value = 0;
            memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
            memcpy(&value, rows.columns[1].values[r].data(), sizeof value);
            wrong += id != first + int32_t(r) || value != (first + int32_t(r)) % 97 ||
                     got.block->statuses[r] != 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(client.FreeCursor(cursor), 0u);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlAgentNoRowsetLimit, ::testing::Values(Db::pg),
                         [](const auto &) { return std::string("pg"); });

/*
 * The cursor library's walks over 300 rows through this agent, the same as
 * through tvx_java_agent: every cursor kind, the nullable sort column both
 * ways (SQLite's seeks ascending only), the key first and last in the
 * select list, a client parameter with its description and without; and
 * fetches by bookmark on static cursors right after Execute. The orders are
 * the driver's own answers on forward-only statements.
 */
TEST_P(SqlAgentSession, WalksOverNullableSortColumnsKeysAnywhereAndBookmarks)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 300, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    tvxc::InfoVal info;
    ASSERT_EQ(client.GetInfo(conn, 0x22010011, &info), 0u) << client.ErrorTexts(conn);
    const std::string t = table(300);
    std::vector<std::string> setup = {"DROP TABLE IF EXISTS " + t};
    for (const std::string &sql : sc_table(t))
        setup.push_back(sql);
    for (const std::string &sql : setup) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    // Each query is read through a plain statement in blocks of 50 and kept as one text. These are
    // the standard for the scrolling walks, so both sides come through the same driver with the
    // same sorting of NULLs.
    std::vector<std::string> orders;
    for (const std::string &sql : sc_orders(t)) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
        std::string all;
        // A fresh RowSet is used for each block. The loop ends at an empty block but also at a
        // failing Fetch, which is why the number of rows is checked right after it, before any
        // walk is compared.
        for (tvxc::RowSet rows; client.Fetch(stmt, 50, &rows) == 0 && rows.rows > 0;
             rows = tvxc::RowSet{})
            all += rows_text(rows);
        orders.push_back(all);
    }
    ASSERT_EQ(sc_rows(orders, 0, false, false).size(), 300u);
    for (const ScWalk &w : sc_walks(GetParam() == Db::pg)) {
        SCOPED_TRACE(w.name);
        // The rows expected are picked by the walk's own list, parameter and direction. The first
        // walk that fails ends the test, since the later ones share the connection.
        walk_sc(client, conn, t, w, sc_rows(orders, w.list, w.param != 0, w.desc));
        if (HasFatalFailure())
            return;
    }
    fetch_sc_by_bookmarks(client, conn, t, sc_rows(orders, 1, false, false));
    ASSERT_EQ(client.Prepare(stmt, "DROP TABLE " + t), 0u);
    EXPECT_EQ(client.Execute(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

}  // namespace

/* Bulk operations by bookmark and a batch over the wire: a delete of three
 * bookmarks of which two still have rows answers 92 and the reply carries
 * the two statuses processed; a fetch comes in the client's order; adding
 * is refused; a batch stops before its SELECT. */
TEST_P(SqlAgentSession, BulkOperationsAndBatchesOverTheWire)
{
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_client(client, 35, &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(35);
    auto run = [&](const std::string &sql) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    };
    run("DROP TABLE IF EXISTS " + t);
    run("CREATE TABLE " + t + " (id integer primary key, v integer)");
    for (int i = 1; i <= 6; ++i)
        run("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " + std::to_string(10 * i) +
            ")");
    // Reads the table through the agent on the ordinary statement, not on the cursor under test.
    // It closes its result at the end, so the statement can be used again for the next change.
    auto ids = [&] {
        std::vector<int32_t> out;
        EXPECT_EQ(client.Prepare(stmt, "SELECT id FROM " + t + " ORDER BY id"), 0u);
        EXPECT_EQ(client.Execute(stmt), 0u);
        tvxc::RowSet rows;
        EXPECT_EQ(client.Fetch(stmt, 100, &rows), 0u);
        for (uint32_t r = 0; r < rows.rows; ++r) {
            int32_t id = 0;
            memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
            out.push_back(id);
        }
        EXPECT_EQ(client.CloseCursor(stmt), 0u);
        return out;
    };

    uint32_t cursor = 0;
    ASSERT_EQ(client.AllocCursor(conn, &cursor), 0u);
    for (auto [option, value] : {std::pair{0x32030006u, 1}, {0x32030009u, 3}, {0x32030007u, 2}}) {
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = value;
        const uint32_t rc = client.SetOption(cursor, option, v);
        ASSERT_TRUE(rc == 0 || rc == 75) << std::hex << option << ": " << client.ErrorTexts(cursor);
    }
    ASSERT_EQ(client.Prepare(cursor, "SELECT id, v FROM " + t + " ORDER BY id"), 0u);
    ASSERT_EQ(client.Execute(cursor), 0u) << client.ErrorTexts(cursor);
    // The bookmark operations below work on the cursor after its result was closed. They refer to
    // the six rows by their number in the result, which here equals the id.
    ASSERT_EQ(client.CloseCursor(cursor), 0u);
    // Removed behind the cursor's back, so the bookmark 2 points to a row that no longer exists.
    run("DELETE FROM " + t + " WHERE id = 2");

    tvxc::BulkResult r;
    EXPECT_EQ(client.BulkOperations(cursor, 6, {1, 2, 3}, 3, nullptr, {}, 0, &r), 92u)
        << client.ErrorTexts(cursor);
    EXPECT_EQ(r.rows_processed, 2);
    // Status 1 is for the first bookmark, deleted, and 5 for the second, which had no row left.
    // The list has as many entries as rows were processed, two, although three bookmarks were
    // sent. The third row has been deleted as well, as the ids left in the table show.
    EXPECT_EQ(r.row_status, (std::vector<uint16_t>{1, 5}));
    EXPECT_EQ(ids(), (std::vector<int32_t>{4, 5, 6}));

    tvxc::BulkResult f;
    // Asked for out of order on purpose: the rows have to come as 6, 4, 5, in the client's order
    // and not in that of the result.
    ASSERT_EQ(client.BulkOperations(cursor, 7, {6, 4, 5}, 3, nullptr, {}, 0, &f), 0u)
        << client.ErrorTexts(cursor);
    ASSERT_TRUE(f.block.has_value());
    std::vector<int32_t> order;
    for (uint32_t row = 0; row < f.block->rows.rows; ++row) {
        int32_t id = 0;
        memcpy(&id, f.block->rows.columns[0].values[row].data(), sizeof id);
        order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{6, 4, 5}));
    EXPECT_EQ(f.row_status, (std::vector<uint16_t>{0, 0, 0}));

    tvxc::RowSet data;
    data.rows = 1;
    data.columns.resize(1);
    data.columns[0].type = 5;
    data.columns[0].width = 4;
    data.columns[0].push(bytes_of<int32_t>(7));
    tvxc::BulkResult a;
    EXPECT_EQ(client.BulkOperations(cursor, 4, {1}, 1, &data, {1}, 0, &a), 15u);
    EXPECT_EQ(client.FreeCursor(cursor), 0u);

    // The INSERT runs and is counted, the SELECT makes the batch stop with 162, and the DELETE
    // behind it is not reached. The table therefore keeps its rows and has 9 in addition, and
    // counts has the one entry of the INSERT.
    std::vector<tvxc::BatchStmt> batch(3);
    batch[0].sql = "INSERT INTO " + t + " VALUES (9, 90)";
    batch[1].sql = "SELECT id FROM " + t;
    batch[2].sql = "DELETE FROM " + t;
    std::vector<int32_t> counts;
    EXPECT_EQ(client.ExecBatch(stmt, batch, &counts), 162u) << client.ErrorTexts(stmt);
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    EXPECT_EQ(ids(), (std::vector<int32_t>{4, 5, 6, 9}));
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}

namespace {

/* An agent whose connections start in manual commit. */
class SqlAgentClientGone : public SqlAgentSession {
protected:
    void SetUp() override
    {
        // Without automatic commit an UPDATE keeps its row locked until the transaction ends, and
        // this is what the test needs to see whether the agent ended it.
        agent_options_.push_back("+noautocommit");
        SqlAgentSession::SetUp();
    }

    // The log's name carries the agent's process id, so the file read is that of this test's
    // agent.
    std::string log_text() const
    {
        return read_file(dir_.path + "/tvx_sql_agent." + std::to_string(broker_->agent_pid) +
                         ".log");
    }
};

/* How a client that updated a row without committing leaves. */
enum class Leaving { closes, is_killed, after_udp_use };

/*
 * A client's TCP connection ends in the middle of its transaction: the
 * agent's session is rolled back and ends, so the row it updated is free
 * for a direct session within seconds. A connection used over UDP too is
 * left to its clients.
 */
TEST_P(SqlAgentClientGone, ConnectionEndsWithTheClientsAndFreesItsRow)
{
    const std::string t = "gone_client";
    // A session of its own that does not go through the agent. It meets the agent's row locks like
    // any other program would.
    auto psql = [this](const std::string &sql) { return outside(Db::pg, rig_, "", sql); };
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                   " (id integer primary key, v integer); INSERT INTO " + t + " VALUES (1, 0)"),
              "");
    size_t ended_lines = 0;
    for (Leaving leaving : {Leaving::closes, Leaving::is_killed, Leaving::after_udp_use}) {
        SCOPED_TRACE(leaving == Leaving::closes      ? "closes"
                     : leaving == Leaving::is_killed ? "is killed"
                                                     : "used over UDP");
        /* The session: update without commit, tell the agent's backend pid
         * and connection handle, then leave. */
        int report[2];
        // A pipe carries the report because in one case the session lives in another process. The
        // other cases use the same way, so the code after it need not tell them apart.
        ASSERT_EQ(pipe(report), 0);
        // Leaves the UPDATE uncommitted and reports the server process and the connection handle
        // in one line, or "failed". The client belongs to the caller, since the way it goes away
        // is what the test varies.
        auto session_body = [&](tvxc::Client &client, int out) {
            uint32_t env = 0, conn = 0, stmt = 0;
            open_client(client, 60, &env, &conn, &stmt);
            std::string line = "failed";
            if (!HasFatalFailure() &&
                client.Prepare(stmt, "UPDATE " + t + " SET v = v + 1 WHERE id = 1") == 0 &&
                client.Execute(stmt) == 0)
                line = scalar(client, stmt, "SELECT pg_backend_pid()") + " " +
                       std::to_string(conn);
            line += "\n";
            (void)!write(out, line.data(), line.size());
        };
        pid_t child = -1;
        tvxc::Client client;
        if (leaving == Leaving::is_killed) {
            child = fork();
            if (child == 0) {
                /* Gone with the test, whatever stops it. */
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The child closes the reading end, which it does not need, and then waits with
                // its connection open until it is killed. It has a client of its own, so the
                // socket belongs to this process and is closed by the system when it dies.
                close(report[0]);
                tvxc::Client kept;
                session_body(kept, report[1]);
                pause();
                _exit(0);
            }
            ASSERT_GT(child, 0);
        } else {
            session_body(client, report[1]);
        }
        // The parent gives up its writing end before it reads. If the child died without a word,
        // the read then ends at once instead of waiting for a writer that is this process itself.
        close(report[1]);
        // Ends the child on every way out of the loop body, also when an assertion returns early.
        // The pointer is not null in any case, so the function always runs, and the test of the
        // pid matters: it is -1 when no child was started, and kill with -1 would signal every
        // process this user may reach.
        std::unique_ptr<void, std::function<void(void *)>> reaper(&child, [](void *p) {
            pid_t pid = *static_cast<pid_t *>(p);
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        });
        char buf[64] = {};
        ASSERT_GT(read(report[0], buf, sizeof buf - 1), 0);
        close(report[0]);
        std::istringstream in(buf);
        std::string pid;
        uint32_t conn = 0;
        in >> pid >> conn;
        ASSERT_FALSE(pid.empty() || pid == "failed") << buf;

        // One call over UDP on the same connection handle is enough to make it a connection used
        // over both protocols, which the end of the TCP connection must not take down.
        tvxc::Client udp;
        if (leaving == Leaving::after_udp_use) {
            tvxc::ClientOptions options;
            options.transport = tvxc::Transport::udp;
            options.port = udp_port_;
            ASSERT_EQ(udp.Open(options), 0);
            tvxc::InfoVal info;
            ASSERT_EQ(udp.GetInfo(conn, 0x22010011, &info), 0u);
        }
        // Kills the child now and waits for it, so that its socket is closed before the checks
        // begin. In the other two cases there is no child, and the Close below ends the TCP
        // connection.
        reaper.reset();
        client.Close();
        if (leaving == Leaving::after_udp_use) {
            /* Still the client's: it ends it over UDP. */
            EXPECT_EQ(udp.Rollback(conn), 0u);
            EXPECT_EQ(udp.Disconnect(conn), 0u);
        } else {
            /* A lock still held makes the update fail after five seconds. */
            EXPECT_EQ(psql("SET lock_timeout = '5s'; UPDATE " + t +
                           " SET v = 10 WHERE id = 1 RETURNING v"),
                      "10");
            ++ended_lines;
        }
        EXPECT_TRUE(rig_pg(rig_).session_gone(pid))
            << "the agent's session " << pid << " is still there";
        // 10 is also right after the UDP case: its UPDATE made the value 11 inside the
        // transaction, and the Rollback took it back. An agent that committed on the way out would
        // show another number.
        EXPECT_EQ(psql("SELECT v FROM " + t), "10");
    }
    const std::string log = log_text();
    size_t lines = 0;
    // Counts the log lines about ended client connections. Two are expected, for the client that
    // closed and the one that was killed. The connection also used over UDP must not have written
    // one.
    for (size_t at = log.find("client connection ended"); at != std::string::npos;
         at = log.find("client connection ended", at + 1))
        ++lines;
    EXPECT_EQ(lines, ended_lines) << log;
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlAgentClientGone, ::testing::Values(Db::pg),
                         [](const auto &) { return std::string("pg"); });

}  // namespace

namespace {

/* The datagram of an Execute call (procedure 14) with the given id. */
std::vector<char> execute_datagram(uint32_t xid, uint32_t stmt)
{
    // The words of an ONC RPC call in order: id, 0 for a call, RPC version 2, program, program
    // version, procedure, then empty credentials and an empty verifier of two words each, and the
    // statement handle as the only argument. Eleven words make 44 bytes, each with its highest
    // byte first.
    const uint32_t words[] = {xid, 0, 2, 300272, 2, 14, 0, 0, 0, 0, stmt};
    std::vector<char> out(sizeof words);
    for (size_t i = 0; i < std::size(words); ++i) {
        uint32_t be = htonl(words[i]);
        memcpy(&out[4 * i], &be, 4);
    }
    return out;
}

}  // namespace

/* A client that retransmits an Execute whose reply it lost gets the reply
 * again and the row once; a new call that reuses the id runs. */
TEST_P(SqlAgentSession, RetransmittedUdpExecuteRunsOnce)
{
    tvxc::Client udp;
    uint32_t env = 0, conn = 0, stmt = 0, other = 0;
    open_udp_client(udp, udp_port_, target(61), &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(61);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer)"}) {
        ASSERT_EQ(udp.Prepare(stmt, sql), 0u) << sql;
        ASSERT_EQ(udp.Execute(stmt), 0u) << sql << ": " << udp.ErrorTexts(stmt);
    }
    // Two statements are prepared with different rows, so the table tells later which of the
    // datagrams really ran something.
    ASSERT_EQ(udp.AllocCursor(conn, &other), 0u);
    ASSERT_EQ(udp.Prepare(stmt, "INSERT INTO " + t + " VALUES (1)"), 0u);
    ASSERT_EQ(udp.Prepare(other, "INSERT INTO " + t + " VALUES (2)"), 0u);

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(udp_port_);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&agent), sizeof agent), 0);
    // Sends the bytes as they are over a plain socket, because the client library would choose a
    // new id for each call. A receive that fails gives an empty reply, which the size check
    // further down reports.
    auto call = [s](const std::vector<char> &dgram) {
        EXPECT_EQ(send(s, dgram.data(), dgram.size(), 0), static_cast<ssize_t>(dgram.size()));
        std::vector<char> reply(9000);
        ssize_t n = recv(s, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return reply;
    };
    const uint32_t xid = 0x5EED0001;
    // The first two datagrams are equal byte for byte, as a client sends them when a reply was
    // lost. The third has the same id but another statement, so the id alone must not be enough to
    // recognise a repeat.
    std::vector<char> first = call(execute_datagram(xid, stmt));
    std::vector<char> again = call(execute_datagram(xid, stmt));
    std::vector<char> reused = call(execute_datagram(xid, other));
    close(s);
    // Six words of an accepted RPC reply and one word for the result code make 28 bytes. The last
    // byte is the lowest of that code. The third reply equals the first because id and result are
    // the same.
    ASSERT_EQ(first.size(), 28u) << "an accepted reply with the result code";
    EXPECT_EQ(first, again);
    EXPECT_EQ(first[27], 0) << "the insert answered 0";
    EXPECT_EQ(reused, first) << "the other statement's insert answered alike";

    const std::string file = dir_.file("client61.db");
    // One row from each statement. A second 1 would mean the repeat had run again, and a missing 2
    // that the new call had been answered from the old reply.
    EXPECT_EQ(outside(GetParam(), rig_, file, "SELECT id FROM " + t + " ORDER BY id"), "1\n2");
    EXPECT_EQ(udp.FreeCursor(other), 0u);
    EXPECT_EQ(udp.FreeCursor(stmt), 0u);
    EXPECT_EQ(udp.Disconnect(conn), 0u);
    EXPECT_EQ(udp.EnvDone(env), 0u);
}

/* A Fetch whose rows do not fit a datagram is answered with an error that
 * names the limit, and the rows come with the next, smaller fetches. */
TEST_P(SqlAgentSession, UdpFetchTooLargeForItsDatagramKeepsItsRows)
{
    tvxc::Client udp;
    uint32_t env = 0, conn = 0, stmt = 0;
    open_udp_client(udp, udp_port_, target(62), &env, &conn, &stmt);
    ASSERT_FALSE(HasFatalFailure());
    const std::string t = table(62);
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "CREATE TABLE " + t + " (id integer, v varchar(120))"}) {
        ASSERT_EQ(udp.Prepare(stmt, sql), 0u) << sql;
        ASSERT_EQ(udp.Execute(stmt), 0u) << sql << ": " << udp.ErrorTexts(stmt);
    }
    ASSERT_EQ(udp.Prepare(stmt, "INSERT INTO " + t + " VALUES (?, ?)"), 0u);
    // The rows go in as ten blocks of ten, about 1000 bytes of text each, because a block of all
    // hundred would itself be too large for one datagram.
    for (int block = 0; block < 10; ++block) {
        tvxc::RowSet rows;
        rows.rows = 10;
        rows.columns.resize(2);
        rows.columns[0].type = 5;
        rows.columns[0].width = 4;
        rows.columns[1].type = 15;
        rows.columns[1].width = 120;
        for (int i = 1; i <= 10; ++i) {
            const int id = block * 10 + i;
            rows.columns[0].push(bytes_of<int32_t>(id));
            // The letter follows from the id, for example "b" for 1 and again for 27, so each
            // fetched text can be checked against its own id.
            rows.columns[1].push(std::string(100, static_cast<char>('a' + id % 26)));
        }
        ASSERT_EQ(udp.SetParamData(stmt, &rows), 0u);
        ASSERT_EQ(udp.Execute(stmt), 0u) << udp.ErrorTexts(stmt);
    }
    ASSERT_EQ(udp.Prepare(stmt, "SELECT id, v FROM " + t + " ORDER BY id"), 0u);
    ASSERT_EQ(udp.Execute(stmt), 0u) << udp.ErrorTexts(stmt);
    tvxc::RowSet too_many;
    // A hundred rows of at least 100 bytes are more than the 8800 the message names. The refused
    // reply must not have used up the rows: the loop below has to find them from id 1 on.
    EXPECT_EQ(udp.Fetch(stmt, 100, &too_many), 15u);
    EXPECT_NE(udp.ErrorTexts(stmt).find("UDP datagram limit of 8800 bytes"), std::string::npos);

    std::vector<int32_t> ids;
    // Rounds of 30 rows fit a datagram, and four of them bring the hundred. The limit of 20 keeps
    // a cursor that does not end from holding up the test. 82 is accepted beside 0 as the answer
    // at the end of the rows.
    for (int round = 0; round < 20; ++round) {
        tvxc::RowSet rows;
        uint32_t rc = udp.Fetch(stmt, 30, &rows);
        ASSERT_TRUE(rc == 0 || rc == 82u) << rc << ": " << udp.ErrorTexts(stmt);
        for (uint32_t r = 0; r < rows.rows; ++r) {
            int32_t id = 0;
            memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
            ids.push_back(id);
            EXPECT_EQ(rows.columns[1].values[r].substr(0, 100),
                      std::string(100, static_cast<char>('a' + id % 26)));
        }
        if (rc != 0 || rows.rows == 0)
            break;
    }
    const std::string file = dir_.file("client62.db");
    EXPECT_EQ(ids, ids_outside(GetParam(), rig_, file, "SELECT id FROM " + t + " ORDER BY id"));
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(udp.FreeCursor(stmt), 0u);
    EXPECT_EQ(udp.Disconnect(conn), 0u);
    EXPECT_EQ(udp.EnvDone(env), 0u);
}

namespace {

/* A fetched text value as UTF-8, whether it came wide or narrow. */
std::string text_of(const tvxc::Column &c, uint32_t r)
{
    // The types 24 to 27 carry 16-bit units and are converted. The others are taken as bytes up to
    // the first NUL.
    if (c.type >= 24 && c.type <= 27)
        return tvxc::utf8_from_ucs2(tvxc::wide_units(c.values[r]));
    return c.values[r].c_str();
}

std::string upper_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned, since a negative char would give an index before the digits.
    // The emoji comes out as F09F9880, in the same capitals the database's query gives.
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

/*
 * Characters above U+FFFF from a wide client, on every wide road: SQL
 * text, parameter rows and values sent at execution, each as four-byte
 * UTF-8 and as the unit-by-unit form, stored as the database's own
 * four-byte characters, fetched back as their pairs; an error text and a
 * catalog name carry them too.
 */
TEST_P(SqlAgentSession, CharactersAboveFFFFArriveWholeOnEveryWidePath)
{
    /* The driver manager narrows the wide calls of a driver without wide
     * functions in the agent's C locale, so only a wide driver shows the
     * agent's part. */
    if (GetParam() == Db::sqlite)
        GTEST_SKIP() << "the SQLite driver has no wide functions";
    // The steps of open_client are written out here, because this connection needs another driver
    // and its own client_caps, which are passed in the connection parameters.
    tvxc::Client client;
    tvxc::ClientOptions options;
    options.port = tcp_port_;
    ASSERT_EQ(client.Open(options), 0);
    uint32_t env = 0, stmt = 0;
    ASSERT_EQ(client.EnvInit(&env), 0u);
    tvxc::InfoVal info;
    ASSERT_EQ(client.GetInfo(env, 0x11010000, &info), 0u);
    tvxc::ConnParams params;
    // Exchanges only the driver: everything behind the first semicolon of the usual connect
    // string, server, database and user, is kept.
    params.connect_string = "DRIVER={PostgreSQL Unicode};" + target(63).substr(
                                                                  target(63).find(';') + 1);
    params.client_caps = std::string("W\x7f\x01\x01", 4);
    tvxc::ConnectResult connected;
    ASSERT_EQ(client.Connect(env, &params, &connected), 0u) << connected.message.value_or("");
    const uint32_t conn = connected.connection;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);

    const std::string t = table(63);
    const std::string emoji = "\xF0\x9F\x98\x80";                     /* U+1F600 */
    const std::string emoji_units = "\xED\xA0\xBD\xED\xB8\x80";       /* its pair, unit by unit */
    const std::string named = t + "_" + emoji;
    // Rows 1 and 2 hold the same text, once with the four-byte character in the SQL and once with
    // its two halves of three bytes each. The second table has the character in its own name and
    // serves the catalog call at the end.
    for (const std::string &sql :
         {"DROP TABLE IF EXISTS " + t, "DROP TABLE IF EXISTS \"" + named + "\"",
          "CREATE TABLE " + t + " (id integer, v varchar(40))",
          "CREATE TABLE \"" + named + "\" (id integer)",
          "INSERT INTO " + t + " VALUES (1, 'a" + emoji + "b')",
          "INSERT INTO " + t + " VALUES (2, 'a" + emoji_units + "b')"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << sql << ": " << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << sql << ": " << client.ErrorTexts(stmt);
    }
    /* U+1D11E in parameter rows, both forms; U+20BB7 sent at execution. */
    const std::u16string clef = u"x\xD834\xDD1Ey";
    const std::u16string kanji = u"\xD842\xDFB7";
    ASSERT_EQ(client.Prepare(stmt, "INSERT INTO " + t + " VALUES (?, ?)"), 0u);
    // Id 3 is sent with the pair as one character and id 4 with each half by itself. The switch is
    // global to the client library, not a property of one client, so it is set anew in each round.
    for (int id : {3, 4}) {
        tvxc::set_wide_pairs_unit_by_unit(id == 4);
        tvxc::RowSet rows;
        rows.rows = 1;
        rows.columns.resize(2);
        rows.columns[0].type = 5;
        rows.columns[0].width = 4;
        rows.columns[1].type = 24;
        // The width counts 16-bit units, not characters: x, the two halves of the clef and y make
        // 4.
        rows.columns[1].width = static_cast<uint32_t>(clef.size());
        rows.columns[0].push(bytes_of<int32_t>(id));
        rows.columns[1].push(tvxc::wide_bytes(clef));
        ASSERT_EQ(client.SetParamData(stmt, &rows), 0u);
        EXPECT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    }
    for (int id : {5, 6}) {
        tvxc::set_wide_pairs_unit_by_unit(id == 6);
        tvxc::RowSet rows;
        rows.rows = 1;
        rows.columns.resize(2);
        rows.columns[0].type = 5;
        rows.columns[0].width = 4;
        rows.columns[1].type = 24;
        rows.columns[1].width = 2;
        rows.columns[0].push(bytes_of<int32_t>(id));
        rows.columns[1].push_indicator(0xFFFE);
        ASSERT_EQ(client.SetParamData(stmt, &rows), 0u);
        ASSERT_EQ(client.Execute(stmt), 102u) << client.ErrorTexts(stmt);
        tvxc::ParamDataResult pd;
        ASSERT_EQ(client.ParamData(stmt, &pd), 102u);
        // The value sent at execution consists of nothing but the pair, so there is no
        // neighbouring character that could hide the loss of one half.
        ASSERT_EQ(client.PutData(stmt, 24, 0, tvxc::wide_bytes(kanji)), 0u)
            << client.ErrorTexts(stmt);
        EXPECT_EQ(client.ParamData(stmt, &pd), 0u) << client.ErrorTexts(stmt);
    }
    // Back to the ordinary form before any further text is sent, as the setting would otherwise
    // stay for the rest of the test.
    tvxc::set_wide_pairs_unit_by_unit(false);

    /* What the database holds, read outside the agent. */
    const bool pg = GetParam() == Db::pg;
    const std::string hex_sql = pg ? "SELECT id, upper(encode(convert_to(v, 'UTF8'), 'hex')) FROM " +
                                         t + " ORDER BY id"
                                   : "SELECT id, hex(v) FROM " + t + " ORDER BY id";
    // The texts are compared in hex because the same character could look alike in two encodings.
    // With the four-byte form the first two rows have to read 61F09F988062, so a stored pair of
    // halves would be seen.
    const std::string a_emoji_b = upper_hex("a" + emoji + "b");
    const std::string x_clef_y = upper_hex("x\xF0\x9D\x84\x9Ey");
    const std::string kanji_hex = upper_hex("\xF0\xA0\xAE\xB7");
    EXPECT_EQ(outside(GetParam(), rig_, dir_.file("client63.db"), hex_sql),
              "1|" + a_emoji_b + "\n2|" + a_emoji_b + "\n3|" + x_clef_y + "\n4|" + x_clef_y +
                  "\n5|" + kanji_hex + "\n6|" + kanji_hex);

    /* Fetched back as the pairs. */
    ASSERT_EQ(client.Prepare(stmt, "SELECT v FROM " + t + " ORDER BY id"), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(stmt, 10, &fetched), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(fetched.rows, 6u);
    const std::string want[6] = {"a" + emoji + "b", "a" + emoji + "b", "x\xF0\x9D\x84\x9Ey",
                                 "x\xF0\x9D\x84\x9Ey", "\xF0\xA0\xAE\xB7", "\xF0\xA0\xAE\xB7"};
    for (uint32_t r = 0; r < 6; ++r)
        EXPECT_EQ(upper_hex(text_of(fetched.columns[0], r)), upper_hex(want[r])) << "row " << r;

    /* A driver's error text, and a catalog name. */
    uint32_t rc = client.Prepare(stmt, "SELECT * FROM no_such_" + emoji);
    // As with other missing tables, the refusal may come from Prepare or only from Execute. Either
    // way the message has to repeat the name with the character in its normal form.
    if (rc == 0)
        rc = client.Execute(stmt);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(client.ErrorTexts(stmt).find("no_such_" + emoji), std::string::npos)
        << client.ErrorTexts(stmt);
    tvxc::CatalogArgs tables;
    tables.texts = {std::string(), std::string(), named, std::string()};
    ASSERT_EQ(client.DDTables(stmt, &tables), 0u) << client.ErrorTexts(stmt);
    tvxc::RowSet names;
    ASSERT_EQ(client.Fetch(stmt, 10, &names), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(names.rows, 1u);
    EXPECT_EQ(upper_hex(text_of(names.columns[2], 0)), upper_hex(named));

    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env), 0u);
}
