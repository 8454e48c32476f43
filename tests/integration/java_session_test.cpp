/*
 * tvx_java_agent end to end, statements: the broker stand-in starts the
 * real agent with the packaged JDBC drivers on its class path, and the
 * test protocol client runs whole client sessions over TCP: H2 in the
 * agent's process and PostgreSQL on the ODBC rig's server (its rig.env);
 * a driver's refusal read back with GetErrors; a PostgreSQL function's
 * outputs through a Fetch of no rows; 32 clients at once, each on its own
 * connection.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"
#include "support/rig_env.h"

namespace {

// Gives the four bytes in the host's own order, with no conversion, so int_of on the same machine
// is its exact inverse. On a little-endian host 3 becomes 03 00 00 00.
std::string bytes_of(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

int32_t int_of(const std::string &v)
{
    // Starting from zero makes a short value well defined: an empty string reads as 0, and bytes
    // past the fourth are ignored. memcpy also avoids reading an int through a pointer that may
    // not be aligned for it.
    int32_t i = 0;
    memcpy(&i, v.data(), v.size() < 4 ? v.size() : 4);
    return i;
}

/* A text value as it travels in a NUL-terminated text column. */
std::string text_of(const std::string &v)
{
    // Going through c_str() cuts the value at its first NUL, so the terminator and whatever
    // follows it stay out of comparisons; a value without a NUL comes back whole.
    return std::string(v.c_str());
}

// Each test gets its own agent: SetUp starts it and learns its TCP port, open() brings a client as
// far as a connection, and TearDown ends the agent and prints what it wrote.
class JavaSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set in this process before the Broker is built, because the agent takes its environment
        // from here when it is started.
        setenv("CLASSPATH", TVX_JDBC_DRIVER_JARS, 1);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the Broker gets its path.
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        broker_ = std::make_unique<Broker>("pipe", "tcp", agent_options_, dir_.path,
                                           dir_.file("agent.ini"), TVX_JAVA_AGENT_PATH);
        // A fatal failure here leaves SetUp with port_ still 0; googletest then skips the test
        // body but still runs TearDown, which ends the agent.
        ASSERT_TRUE(broker_->read_reply(1));
        port_ = static_cast<uint16_t>(broker_->ports[0].second);
    }

    void TearDown() override
    {
        // Empty when a test has already ended its agent and reset the pointer, as the manual
        // commit test does.
        if (broker_) {
            kill(broker_->agent_pid, SIGHUP);
            broker_->wait();
            // Output is drained after the wait, when the agent has ended; the first empty string
            // stops the loop.
            for (std::string line = broker_->line(); !line.empty(); line = broker_->line())
                std::cout << "agent: " << line << "\n";
            std::cout << broker_->stderr_text();
        }
    }

    /* A client with an environment and a connection: the connection's
     * handle, or 0 with the reason in failure. */
    uint32_t open(tvxc::Client &client, const std::string &cls, const std::string &url,
                  const std::string &user, const std::string &password, std::string *failure)
    {
        tvxc::ClientOptions tcp;
        tcp.port = port_;
        // The steps build on each other: transport, environment, GetInfo, Connect. The first one
        // that fails names itself in failure and returns 0, which callers take as "no connection";
        // on success failure is left untouched.
        if (client.Open(tcp) != 0) {
            *failure = "no agent";
            return 0;
        }
        uint32_t env = 0;
        if (client.EnvInit(&env) != 0) {
            *failure = "EnvInit";
            return 0;
        }
        /* As a client's driver does first: statements wait for it. */
        tvxc::InfoVal backend;
        if (client.GetInfo(env, 0x11010000, &backend) != 0) {
            *failure = "GetInfo";
            return 0;
        }
        tvxc::ConnParams params;
        params.dsn = cls;
        params.connect_string = url;
        params.user = user;
        params.password = password;
        tvxc::ConnectResult connected;
        uint32_t rc = client.Connect(env, &params, &connected);
        // The answer's number goes into the text beside the driver's message, since the message is
        // optional and may be absent.
        if (rc != 0) {
            *failure = "Connect " + std::to_string(rc) + ": " + connected.message.value_or("");
            return 0;
        }
        env_ = env;
        return connected.connection;
    }

    /* Every row of a SELECT prepared and executed on stmt, as texts. */
    static std::vector<std::vector<std::string>> select(tvxc::Client &client, uint32_t stmt,
                                                        const std::string &sql)
    {
        std::vector<std::vector<std::string>> out;
        // A refused statement gives an empty result, the same as a SELECT without rows, so callers
        // check the row count they expect.
        if (client.Prepare(stmt, sql) != 0 || client.Execute(stmt) != 0)
            return out;
        std::vector<tvxc::ColDesc> descs;
        if (client.GetColDescs(stmt, &descs) != 0)
            return out;
        // The guard bounds the loop if the end of the rows is never reported: at most 1000 fetches
        // of 7 rows, 7000 in all. The odd size makes a result span several fetches: 20 rows arrive
        // as 7, 7, 6 and then 0, which ends the loop.
        for (int guard = 0; guard < 1000; guard++) {
            tvxc::RowSet rows;
            if (client.Fetch(stmt, 7, &rows) != 0 || rows.rows == 0)
                break;
            for (uint32_t r = 0; r < rows.rows; r++) {
                std::vector<std::string> row;
                for (const tvxc::Column &c : rows.columns) {
                    // The indicator is tested before the value is looked at. A null becomes the
                    // text "NULL", which a caller cannot tell from a column holding that word.
                    if (c.indicators[r] == 0xFFFF)
                        row.push_back("NULL");
                    else if (c.type == 5)
                        row.push_back(std::to_string(int_of(c.values[r])));
                    else
                        row.push_back(text_of(c.values[r]));
                }
                out.push_back(row);
            }
        }
        // This closes the cursor but leaves the statement handle, which stays the caller's to
        // prepare again or free.
        client.CloseCursor(stmt);
        return out;
    }

    // Declared before broker_, so it is destroyed after it: the directory with the agent's ini
    // file outlives the Broker object.
    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    uint16_t port_ = 0;
    // Read once, when SetUp builds the Broker; a derived fixture has to change it before calling
    // JavaSession::SetUp().
    std::vector<std::string> agent_options_{"+loglevel", "4"};
    uint32_t env_ = 0;
};

/* Parameter rows of an INTEGER and a text column. */
tvxc::RowSet int_text_rows(const std::vector<std::pair<int32_t, std::string>> &rows)
{
    tvxc::RowSet set;
    // The row count is set by hand and must match the values pushed into each column; the loop
    // below pushes one per row into both. An empty list gives zero rows with both columns still
    // described.
    set.rows = static_cast<uint32_t>(rows.size());
    set.columns.resize(2);
    set.columns[0].type = 5;
    set.columns[0].width = 4;
    set.columns[1].type = 17;
    set.columns[1].width = 41;
    for (const auto &[k, v] : rows) {
        set.columns[0].push(bytes_of(k));
        set.columns[1].push(v);
    }
    return set;
}

// Runs create, insert, select and fetch on one statement handle, prepared anew for each text. The
// create text must make the table named in table, with an integer k and a v of 20 characters, as
// the checks below rely on both. A failing ASSERT leaves just this function, and the calling test
// goes on.
void whole_session(JavaSession *t, tvxc::Client &client, uint32_t conn, const std::string &table,
                   const std::string &create)
{
    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
    ASSERT_EQ(client.Prepare(stmt, create), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u);
    ASSERT_EQ(client.Prepare(stmt, "INSERT INTO " + table + " VALUES (?, ?)"), 0u);
    // Three rows, so that fetches of two meet a full block, a partial one and an empty one. The
    // umlaut and the sharp s check that non-ASCII text survives both directions.
    tvxc::RowSet rows = int_text_rows({{1, "eins"}, {2, "Grüße"}, {3, "drei"}});
    ASSERT_EQ(client.SetParamInfo(stmt, {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 1}}), 0u);
    ASSERT_EQ(client.SetParamData(stmt, &rows), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client.Prepare(stmt, "SELECT k, v FROM " + table + " ORDER BY k"), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u);
    ASSERT_EQ(client.GetColDescs(stmt, &descs), 0u);
    ASSERT_EQ(descs.size(), 2u);
    EXPECT_EQ(descs[0].value_type, 5u);
    EXPECT_EQ(descs[1].value_type, 17u);
    // Room for 20 characters of up to four bytes each and the terminating NUL: 81.
    EXPECT_EQ(descs[1].width, 4u * 20 + 1);
    tvxc::RowSet fetched;
    ASSERT_EQ(client.Fetch(stmt, 2, &fetched), 0u);
    ASSERT_EQ(fetched.rows, 2u);
    // Index 1 is the second row of the first block, k = 2 by the ORDER BY.
    EXPECT_EQ(int_of(fetched.columns[0].values[1]), 2);
    EXPECT_EQ(text_of(fetched.columns[1].values[1]), "Grüße");
    tvxc::RowSet rest;
    ASSERT_EQ(client.Fetch(stmt, 2, &rest), 0u);
    EXPECT_EQ(rest.rows, 1u);
    tvxc::RowSet none;
    // The end of the rows is an answer of 0 with no rows, not an error; select() relies on the
    // same rule.
    ASSERT_EQ(client.Fetch(stmt, 2, &none), 0u);
    EXPECT_EQ(none.rows, 0u);
    EXPECT_EQ(client.CloseCursor(stmt), 0u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    (void)t;
}

TEST_F(JavaSession, H2SessionFromConnectToDisconnect)
{
    tvxc::Client client;
    std::string failure;
    uint32_t conn = open(client, "org.h2.Driver", "jdbc:h2:mem:session", "sa", "", &failure);
    ASSERT_NE(conn, 0u) << failure;
    tvxc::InfoVal backend;
    ASSERT_EQ(client.GetInfo(env_, 0x11010000, &backend), 0u);
    EXPECT_EQ(backend.text.value_or(""), "jdbc");
    whole_session(this, client, conn, "s", "CREATE TABLE s(k INTEGER PRIMARY KEY, v VARCHAR(20))");
    // Succeeds with H2 in the agent's default commit mode, where the PostgreSQL test expects the
    // same call to be refused.
    EXPECT_EQ(client.Commit(conn), 0u) << client.ErrorTexts(conn);

    /* A refused text: the driver's own words in GetErrors. */
    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
    uint32_t rc = client.Prepare(stmt, "SELEC 1");
    // The refusal may come from either call: Execute is tried if Prepare accepted the text, and rc
    // ends up holding the answer that counts.
    if (rc == 0)
        rc = client.Execute(stmt);
    EXPECT_NE(rc, 0u);
    std::string texts = client.ErrorTexts(stmt);
    EXPECT_NE(texts.find("SELEC"), std::string::npos) << texts;
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env_), 0u);
}

TEST_F(JavaSession, PostgreSQLSessionAndAFunctionsOutputs)
{
    const RigPg rig = rig_pg(rig_env(TVX_ODBC_RIG_DIR));
    // A missing rig fails the test instead of skipping it.
    ASSERT_TRUE(rig.loaded) << "no ODBC rig: run through ctest";
    tvxc::Client client;
    std::string failure;
    uint32_t conn =
        open(client, "org.postgresql.Driver", rig.jdbc_url(), rig.user, rig.password, &failure);
    ASSERT_NE(conn, 0u) << failure;
    whole_session(this, client, conn, "js_session",
                  "CREATE TEMP TABLE js_session(k integer PRIMARY KEY, v varchar(20))");
    /* The PostgreSQL driver refuses a commit while autocommit is on; the
     * client reads its words. */
    EXPECT_EQ(client.Commit(conn), 15u);
    EXPECT_NE(client.ErrorTexts(conn).find("autoCommit"), std::string::npos);

    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
    // Living in pg_temp, the function also ends with the session. The call below must keep the
    // schema prefix, because PostgreSQL does not search pg_temp for unqualified function names.
    ASSERT_EQ(client.Prepare(stmt, "CREATE FUNCTION pg_temp.js_f(a int, INOUT b text, OUT d int) "
                                   "AS $$ BEGIN b := b || repeat('y', a); d := a + 1; END $$ "
                                   "LANGUAGE plpgsql"),
              0u);
    ASSERT_EQ(client.Execute(stmt), 0u);
    ASSERT_EQ(client.Prepare(stmt, "{call pg_temp.js_f(?, ?, ?)}"), 0u);
    // The last field tells the directions apart: 1 for the input, 2 for the INOUT and 4 for the
    // OUT parameter. The order follows the markers in the call.
    tvxc::ParamDesc in{4, 0, 0, 0, 1}, inout{12, 0, 0, 0, 2}, out{4, 0, 0, 0, 4};
    ASSERT_EQ(client.SetParamInfo(stmt, {in, inout, out}), 0u);
    tvxc::RowSet data;
    data.rows = 1;
    data.columns.resize(3);
    data.columns[0].type = 5;
    data.columns[0].width = 4;
    data.columns[0].push(bytes_of(3));
    data.columns[1].type = 17;
    data.columns[1].width = 21;
    data.columns[1].push("ab");
    data.columns[2].type = 5;
    data.columns[2].width = 4;
    // The OUT parameter has no input value; the null keeps its place, so all three columns hold
    // the one row that data.rows announces.
    data.columns[2].push_null();
    ASSERT_EQ(client.SetParamData(stmt, &data), 0u);
    // A call with outputs answers 80 here, not 0; the outputs are then read from the same
    // statement.
    ASSERT_EQ(client.Execute(stmt), 80u) << client.ErrorTexts(stmt);
    tvxc::RowSet outputs;
    // Although no rows are asked for, one row comes back with a column for each parameter, the
    // input included, so the indexes match the markers. With a = 3 and b = "ab", b becomes "ab"
    // plus "yyy" and d becomes 3 + 1 = 4.
    ASSERT_EQ(client.Fetch(stmt, 0, &outputs), 0u);
    ASSERT_EQ(outputs.columns.size(), 3u);
    ASSERT_EQ(outputs.rows, 1u);
    EXPECT_EQ(text_of(outputs.columns[1].values[0]), "abyyy");
    EXPECT_EQ(int_of(outputs.columns[2].values[0]), 4);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env_), 0u);
}

TEST_F(JavaSession, ThirtyTwoClientsGetTheirOwnResults)
{
    constexpr int clients = 32;
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector never moves. The main thread reads the texts after the joins.
    std::vector<std::string> failures(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++) {
        // i is captured by value because the loop changes it while the threads run; failures can
        // be a reference because it outlives the joins.
        threads.emplace_back([this, i, &failures] {
            tvxc::Client client;
            std::string failure;
            // A database per client lets every one of them create a table named t inside the same
            // agent process.
            const std::string db = "jdbc:h2:mem:many" + std::to_string(i);
            uint32_t conn = open(client, "org.h2.Driver", db, "sa", "", &failure);
            if (!conn) {
                failures[i] = failure;
                return;
            }
            uint32_t stmt = 0;
            if (client.AllocCursor(conn, &stmt) != 0) {
                failures[i] = "AllocCursor";
                return;
            }
            const std::string mine = "client " + std::to_string(i);
            if (client.Prepare(stmt, "CREATE TABLE t(k INTEGER, v VARCHAR(20))") != 0 ||
                client.Execute(stmt) != 0 ||
                client.Prepare(stmt, "INSERT INTO t VALUES (?, ?)") != 0) {
                failures[i] = "create";
                return;
            }
            std::vector<std::pair<int32_t, std::string>> values;
            for (int k = 0; k < 20; k++)
                values.push_back({k * clients + i, mine});
            tvxc::RowSet rows = int_text_rows(values);
            if (client.SetParamData(stmt, &rows) != 0 || client.Execute(stmt) != 0) {
                failures[i] = "insert";
                return;
            }
            auto got = select(client, stmt, "SELECT k, v FROM t ORDER BY k");
            // Checked before the loop below indexes got up to 19.
            if (got.size() != 20) {
                failures[i] = "rows: " + std::to_string(got.size());
                return;
            }
            for (int k = 0; k < 20; k++)
                if (got[k][0] != std::to_string(k * clients + i) || got[k][1] != mine)
                    failures[i] = "row " + std::to_string(k) + ": " + got[k][0] + " " + got[k][1];
            client.FreeCursor(stmt);
            client.Disconnect(conn);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < clients; i++)
        EXPECT_EQ(failures[i], "") << "client " << i;
}

}  // namespace

TEST_F(JavaSession, H2TablesCatalogOverRpc)
{
    tvxc::Client client;
    std::string failure;
    uint32_t conn = open(client, "org.h2.Driver", "jdbc:h2:mem:catalog", "sa", "", &failure);
    ASSERT_NE(conn, 0u) << failure;
    tvxc::InfoVal backend;
    ASSERT_EQ(client.GetInfo(env_, 0x11010000, &backend), 0u);
    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
    ASSERT_EQ(client.Prepare(stmt, "CREATE TABLE ct(k INTEGER PRIMARY KEY)"), 0u);
    ASSERT_EQ(client.Execute(stmt), 0u);
    tvxc::CatalogArgs args;
    // H2 folds unquoted names to upper case, so the table created as ct is asked for as CT. Schema
    // and table stand at positions 1 and 2 here, and come back in columns 1 and 2 of the result.
    args.texts = {std::nullopt, std::string("PUBLIC"), std::string("CT"), std::nullopt};
    ASSERT_EQ(client.DDTables(stmt, &args), 0u) << client.ErrorTexts(stmt);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client.GetColDescs(stmt, &descs), 0u);
    ASSERT_EQ(descs.size(), 5u);
    EXPECT_EQ(descs[2].value_type, 17u);
    EXPECT_EQ(descs[2].width, 129u);
    tvxc::RowSet rows;
    ASSERT_EQ(client.Fetch(stmt, 10, &rows), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(rows.rows, 1u);
    EXPECT_EQ(text_of(rows.columns[2].values[0]), "CT");
    EXPECT_EQ(text_of(rows.columns[1].values[0]), "PUBLIC");
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env_), 0u);
}

namespace {

/* The agent started with JET_SQLSTATISTICSOFF on. */
class JavaSessionStatisticsOff : public JavaSession {
protected:
    void SetUp() override
    {
        // Present just while the agent starts, which inherits it, and removed afterwards so that
        // agents of later tests do not. The removal also runs when the base SetUp fails, since a
        // failed ASSERT there simply returns.
        setenv("JET_SQLSTATISTICSOFF", "1", 1);
        JavaSession::SetUp();
        unsetenv("JET_SQLSTATISTICSOFF");
    }
};

}  // namespace

TEST_F(JavaSessionStatisticsOff, StatisticsDescribedWithoutRows)
{
    tvxc::Client client;
    std::string failure;
    uint32_t conn = open(client, "org.h2.Driver", "jdbc:h2:mem:statsoff", "sa", "", &failure);
    ASSERT_NE(conn, 0u) << failure;
    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
    // The table gets a primary key and a second index, so there is something for statistics to
    // report and the empty result below comes from the switch.
    for (const char *sql : {"CREATE TABLE st(k INTEGER PRIMARY KEY, v INTEGER)",
                            "CREATE INDEX st_v ON st(v)"}) {
        ASSERT_EQ(client.Prepare(stmt, sql), 0u) << client.ErrorTexts(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
    }
    tvxc::CatalogArgs args;
    args.texts = {std::nullopt, std::string("PUBLIC"), std::string("ST")};
    args.numbers = {1, 0};
    ASSERT_EQ(client.DDStatistics(stmt, &args), 0u) << client.ErrorTexts(stmt);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client.GetColDescs(stmt, &descs), 0u);
    // The full column description is expected even though no row follows.
    ASSERT_EQ(descs.size(), 13u);
    EXPECT_EQ(descs[6].value_type, 4u);  /* TYPE, a smallint */
    tvxc::RowSet rows;
    ASSERT_EQ(client.Fetch(stmt, 10, &rows), 0u) << client.ErrorTexts(stmt);
    EXPECT_EQ(rows.rows, 0u);
    /* The switch is about statistics alone: the table's columns still come. */
    tvxc::CatalogArgs columns;
    columns.texts = {std::nullopt, std::string("PUBLIC"), std::string("ST"), std::nullopt};
    ASSERT_EQ(client.DDColumns(stmt, &columns), 0u) << client.ErrorTexts(stmt);
    ASSERT_EQ(client.Fetch(stmt, 10, &rows), 0u) << client.ErrorTexts(stmt);
    // One row for each column of st: k and v.
    EXPECT_EQ(rows.rows, 2u);
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
    EXPECT_EQ(client.Disconnect(conn), 0u);
    EXPECT_EQ(client.EnvDone(env_), 0u);
}

namespace {

/* An agent whose JDBC connections start in manual commit. */
class JavaSessionManualCommit : public JavaSession {
protected:
    void SetUp() override
    {
        // Replaces the whole list, log level included, and comes before the base SetUp, which
        // hands the options to the agent.
        agent_options_ = {"+loglevel", "6", "+noautocommit"};
        JavaSession::SetUp();
    }
};

/* A client that closes its TCP connection in the middle of a transaction on
 * PostgreSQL: the agent rolls its JDBC connection back and ends it, so a
 * direct session can update the row within seconds. */
TEST_F(JavaSessionManualCommit, ConnectionEndsWithTheClientsAndFreesItsRow)
{
    const RigPg rig = rig_pg(rig_env(TVX_ODBC_RIG_DIR));
    ASSERT_TRUE(rig.loaded) << "no ODBC rig: run through ctest";
    auto psql = [&rig](const std::string &sql) { return rig.psql(sql); };
    // Dropping a table that does not exist raises a notice; raising the message level keeps it out
    // of the output compared with the empty string. The table is a permanent one because a second
    // session has to see it.
    ASSERT_EQ(psql("SET client_min_messages = warning; DROP TABLE IF EXISTS js_gone; "
                   "CREATE TABLE js_gone (id integer primary key, v integer); "
                   "INSERT INTO js_gone VALUES (1, 0)"),
              "");
    std::string pid;
    {
        // The client lives in this block alone. It goes out of scope with no Commit or Disconnect,
        // leaving the UPDATE's transaction open, and that is the event under test.
        tvxc::Client client;
        std::string failure;
        uint32_t conn = open(client, "org.postgresql.Driver", rig.jdbc_url(), rig.user,
                             rig.password, &failure);
        ASSERT_NE(conn, 0u) << failure;
        uint32_t stmt = 0;
        ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
        ASSERT_EQ(client.Prepare(stmt, "UPDATE js_gone SET v = 1 WHERE id = 1"), 0u);
        ASSERT_EQ(client.Execute(stmt), 0u) << client.ErrorTexts(stmt);
        // Runs on the same connection as the UPDATE, so the number identifies the server session
        // that holds the row lock.
        auto rows = select(client, stmt, "SELECT pg_backend_pid()");
        ASSERT_EQ(rows.size(), 1u);
        pid = rows[0][0];
    }
    // The timeout turns a lock that is still held into an error after five seconds, where the
    // UPDATE would otherwise wait for as long as the lock lasts.
    EXPECT_EQ(psql("SET lock_timeout = '5s'; UPDATE js_gone SET v = 10 WHERE id = 1 RETURNING v"),
              "10");
    EXPECT_TRUE(rig.session_gone(pid)) << "the agent's session " << pid << " is still there";
    // The agent is ended here and not in TearDown, so that its log is complete when it is read.
    // The log's name carries the agent's process id.
    kill(broker_->agent_pid, SIGHUP);
    broker_->wait();
    const std::string log = read_file(dir_.path + "/tvx_java_agent." +
                                      std::to_string(broker_->agent_pid) + ".log");
    EXPECT_NE(log.find("client connection ended"), std::string::npos) << log;
    // Makes TearDown skip its part: the process has already been waited for, and its id must not
    // be signalled again.
    broker_.reset();
}

}  // namespace
