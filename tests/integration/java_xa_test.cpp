/*
 * tvx_java_agent end to end, XA recovery: a branch that inserts a row
 * through a statement and is prepared through the agent (with a worker
 * thread) outlives the agent killed with SIGKILL; a new agent's XA open and
 * recover list it, byte for byte, and its commit ends it. PostgreSQL's XA
 * data source on the rig's server, with pg_prepared_xacts and psql as the
 * oracles, and Derby embedded in a temporary directory, with a plain
 * connection of the new agent as the oracle. And the worker thread: with
 * one, an XA-open connection's SQL runs off the connection's own thread,
 * and on it again after XA close (an H2 alias answers the Java thread).
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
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
#include "support/shell.h"

namespace {

constexpr uint32_t XA_COMMIT = 57, XA_END = 59, XA_PREPARE = 62, XA_START = 65;
constexpr int32_t TMSUCCESS = 0x04000000;
constexpr int32_t TMSTARTRSCAN = 0x01000000;
constexpr int32_t TMENDRSCAN = 0x00800000;

/* The ODBC rig's PostgreSQL server and role (its rig.env). */
RigPg pg()
{
    return rig_pg(rig_env("odbc-rig"));
}

std::string psql(const std::string &sql)
{
    std::string command = pg().psql_command() + " -c \"" + sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

struct Target {
    const char *name;
    bool postgres;
};

void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.name;
}

/* An agent behind the broker stand-in, a client of it over TCP, and
 * statements run through the client. */
class JavaXaAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("CLASSPATH", TVX_XA_FIXTURE_CLASSES ":" TVX_JDBC_DRIVER_JARS, 1);
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
    }

    void TearDown() override
    {
        client_.Close();
        stop(SIGHUP);
    }

    void start(const std::vector<std::string> &more_options = {})
    {
        std::vector<std::string> options{"+loglevel", "7"};
        options.insert(options.end(), more_options.begin(), more_options.end());
        broker_ = std::make_unique<Broker>("pipe", "tcp", options, dir_.path,
                                           dir_.file("agent.ini"), TVX_JAVA_AGENT_PATH);
        ASSERT_TRUE(broker_->read_reply(1));
        tvxc::ClientOptions tcp;
        tcp.port = static_cast<uint16_t>(broker_->ports[0].second);
        ASSERT_EQ(client_.Open(tcp), 0);
    }

    void stop(int signal)
    {
        if (!broker_)
            return;
        kill(broker_->agent_pid, signal);
        broker_->wait();
        for (std::string line = broker_->line(); !line.empty(); line = broker_->line())
            std::cout << "agent: " << line << "\n";
        std::cout << broker_->stderr_text();
        broker_.reset();
    }

    /* Prepares and executes sql on a new statement of conn: 0 or the
     * first failing call's answer. */
    uint32_t run(uint32_t conn, const std::string &sql)
    {
        uint32_t stmt = 0;
        uint32_t rc = client_.AllocCursor(conn, &stmt);
        if (rc == 0)
            rc = client_.Prepare(stmt, sql);
        if (rc == 0)
            rc = client_.Execute(stmt);
        if (stmt != 0)
            client_.FreeCursor(stmt);
        return rc;
    }

    /* The first column of every row of a SELECT of one text column. */
    std::vector<std::string> texts(uint32_t conn, const std::string &sql)
    {
        std::vector<std::string> out;
        uint32_t stmt = 0;
        if (client_.AllocCursor(conn, &stmt) != 0)
            return {"(no statement)"};
        if (client_.Prepare(stmt, sql) == 0 && client_.Execute(stmt) == 0) {
            for (;;) {
                tvxc::RowSet rows;
                if (client_.Fetch(stmt, 8, &rows) != 0 || rows.rows == 0)
                    break;
                for (uint32_t i = 0; i < rows.rows; ++i)
                    out.push_back(std::string(rows.columns[0].values[i].c_str()));
            }
        } else {
            out.push_back("(failed)");
        }
        client_.FreeCursor(stmt);
        return out;
    }

    /* EnvInit and the broker's attribute, as a client's driver does
     * first: statements wait for it. */
    uint32_t env()
    {
        EXPECT_EQ(client_.EnvInit(&env_), 0u);
        tvxc::InfoVal backend;
        EXPECT_EQ(client_.GetInfo(env_, 0x11010000, &backend), 0u);
        return env_;
    }

    /* A connection of the H2 XA data source to url. */
    uint32_t connect_h2(tvxc::Client &client, uint32_t env, const std::string &url)
    {
        tvxc::ConnParams params;
        params.dsn = std::string("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource");
        params.connect_string = "URL=" + url;
        params.user = std::string("sa");
        params.password = std::string("");
        tvxc::ConnectResult connected;
        EXPECT_EQ(client.Connect(env, &params, &connected), 0u)
            << connected.message.value_or("(no message)");
        return connected.connection;
    }

    uint32_t env_ = 0;
    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    tvxc::Client client_;
};

class JavaXaRecovery : public JavaXaAgent, public ::testing::WithParamInterface<Target> {
protected:
    /* EnvInit, Connect and XaOpen with a worker thread. */
    uint32_t open_xa()
    {
        return connect(env(), true);
    }

    /* A connection of the target's data sources, XA-open with a worker
     * thread when xa is set. */
    uint32_t connect(uint32_t env, bool xa)
    {
        tvxc::ConnParams params;
        if (GetParam().postgres) {
            const RigPg r = pg();
            params.dsn = std::string(
                "org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource");
            params.connect_string =
                "serverName=127.0.0.1;portNumber=" + r.port + ";databaseName=" + r.db;
            params.user = r.user;
            params.password = r.password;
        } else {
            params.dsn = std::string("org.apache.derby.jdbc.EmbeddedDataSource;"
                                     "org.apache.derby.jdbc.EmbeddedXADataSource");
            params.connect_string = "databaseName=" + dir_.path + "/derby;createDatabase=create";
        }
        tvxc::ConnectResult connected;
        EXPECT_EQ(client_.Connect(env, &params, &connected), 0u)
            << connected.message.value_or("(no message)");
        if (xa) {
            EXPECT_EQ(client_.XaOpen(connected.connection, true, std::string(""), 0, 0), 0);
        }
        return connected.connection;
    }

};

TEST_P(JavaXaRecovery, PreparedBranchOutlivesAKilledAgent)
{
    tvxc::Xid xid;
    xid.format_id = 0x7478;
    const std::string gtrid = std::string("e2e-") + GetParam().name + "-" +
                              std::to_string(getpid()), bqual = "b1";
    xid.gtrid_length = static_cast<int32_t>(gtrid.size());
    xid.bqual_length = static_cast<int32_t>(bqual.size());
    memcpy(xid.data, gtrid.data(), gtrid.size());
    memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
    const std::string in_doubt = "SELECT count(*) FROM pg_prepared_xacts WHERE gid LIKE '%" +
                                 std::to_string(xid.format_id) + "%'";

    const std::string table = "xa_e2e_" + std::to_string(getpid());
    const std::string select = "SELECT v FROM " + table;

    start();
    uint32_t conn = open_xa();
    ASSERT_EQ(run(conn, "CREATE TABLE " + table + " (k INTEGER, v VARCHAR(10))"), 0u);
    ASSERT_EQ(client_.XaXid(XA_START, conn, &xid, 0, 0), 0);
    ASSERT_EQ(run(conn, "INSERT INTO " + table + " VALUES (7, 'kept')"), 0u);
    ASSERT_EQ(client_.XaXid(XA_END, conn, &xid, 0, TMSUCCESS), 0);
    ASSERT_EQ(client_.XaXid(XA_PREPARE, conn, &xid, 0, 0), 0) << "a branch with work votes 0";
    if (GetParam().postgres) {
        EXPECT_EQ(psql(in_doubt), "1");
        EXPECT_EQ(psql(select), "") << "the prepared row is not visible yet";
    }
    client_.Close();
    stop(SIGKILL);

    start();
    conn = open_xa();
    std::vector<tvxc::Xid> listed;
    ASSERT_GE(client_.XaRecover(conn, 8, 0, TMSTARTRSCAN | TMENDRSCAN, &listed), 1);
    bool found = false;
    for (const tvxc::Xid &one : listed)
        if (memcmp(&one, &xid, sizeof xid) == 0)
            found = true;
    EXPECT_TRUE(found) << "the prepared branch is not listed";
    EXPECT_EQ(client_.XaXid(XA_COMMIT, conn, &xid, 0, 0), 0);
    listed.clear();
    EXPECT_EQ(client_.XaRecover(conn, 8, 0, TMSTARTRSCAN | TMENDRSCAN, &listed), 0);
    if (GetParam().postgres) {
        EXPECT_EQ(psql(in_doubt), "0");
        EXPECT_EQ(psql(select), "kept");
        psql("DROP TABLE " + table);
    } else {
        uint32_t plain = connect(env_, false);
        EXPECT_EQ(texts(plain, select), std::vector<std::string>{"kept"});
        EXPECT_EQ(client_.Disconnect(plain), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, JavaXaRecovery,
                         ::testing::Values(Target{"postgres", true}, Target{"derby", false}),
                         [](const ::testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

/* The thread the connection's SQL runs on, as the Java thread's id. */
TEST_F(JavaXaAgent, WorkerThreadRunsTheSqlOfAnXaOpenConnection)
{
    start();
    tvxc::ConnParams params;
    params.dsn = std::string("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource");
    params.connect_string = std::string("URL=jdbc:h2:mem:xathreads");
    params.user = std::string("sa");
    params.password = std::string("");
    tvxc::ConnectResult connected;
    ASSERT_EQ(client_.Connect(env(), &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    const uint32_t conn = connected.connection;
    /* Each open or close of XA replaces the Java connection; the alias is
     * made again on whichever database it meets. */
    auto thread = [&]() {
        EXPECT_EQ(run(conn, "CREATE ALIAS IF NOT EXISTS thread_alias FOR "
                            "'tvxtest.ThreadAlias.id'"),
                  0u);
        std::vector<std::string> ids = texts(conn, "SELECT thread_alias()");
        return ids.size() == 1 ? ids[0] : std::string("(") + std::to_string(ids.size()) + ")";
    };

    const std::string own = thread();
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.find_first_not_of("0123456789"), std::string::npos) << own;
    ASSERT_EQ(client_.XaOpen(conn, true, std::string(""), 0, 0), 0);
    const std::string worker = thread();
    EXPECT_NE(worker, own) << "XA-open SQL ran on the connection's own thread";
    EXPECT_EQ(worker.find_first_not_of("0123456789"), std::string::npos) << worker;
    EXPECT_EQ(thread(), worker) << "one worker serves the connection";
    ASSERT_EQ(client_.XaClose(conn, std::string(""), 0, 0), 0);
    EXPECT_EQ(thread(), own) << "after XA close the SQL is back on the connection's thread";
    EXPECT_EQ(client_.Disconnect(conn), 0u);
}

/* The agent ended as the broker ends it (SIGHUP) or by SIGTERM right after
 * a Commit: the pre-exit path rolls back what is open and closes every
 * connection, so H2 has written the committed rows to its file. H2's own
 * Shell reads the file after the agent is gone. */
struct EndSignal {
    const char *name;
    int signal;
};

void PrintTo(const EndSignal &end, std::ostream *out)
{
    *out << end.name;
}

class JavaAgentEnd : public JavaXaAgent, public ::testing::WithParamInterface<EndSignal> {};

TEST_P(JavaAgentEnd, CommittedRowsOutliveTheAgent)
{
    start({"+noautocommit"});
    const std::string db = "jdbc:h2:" + dir_.path + "/ended";
    const uint32_t conn = connect_h2(client_, env(), db);
    ASSERT_EQ(run(conn, "CREATE TABLE t (n INTEGER)"), 0u);
    ASSERT_EQ(client_.Commit(conn), 0u);
    for (const char *insert : {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
                               "INSERT INTO t VALUES (3)"})
        ASSERT_EQ(run(conn, insert), 0u);
    ASSERT_EQ(client_.Commit(conn), 0u);
    ASSERT_EQ(run(conn, "INSERT INTO t VALUES (100)"), 0u) << "left open: never committed";
    stop(GetParam().signal);

    const std::string shell = std::string(TVX_JAVA_PATH) + " -cp " TVX_JDBC_DRIVER_JARS
                              " org.h2.tools.Shell -url '" + db +
                              "' -user sa -password '' -sql \"SELECT 'rows=' || COUNT(*) || "
                              "':' || SUM(n) FROM t\" 2>&1";
    const std::string out = shell_output(shell);
    EXPECT_NE(out.find("rows=3:6"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, JavaAgentEnd,
                         ::testing::Values(EndSignal{"Hangup", SIGHUP},
                                           EndSignal{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<EndSignal> &info) {
                             return std::string(info.param.name);
                         });

/* One connection handle, two transports: the first makes the connection XA
 * open with a worker, the second runs Execute and Fetch on it; the first
 * then goes. Every call of the second is answered, and its Disconnect ends
 * the connection with the agent alive. Round after round, bounded. */
TEST_F(JavaXaAgent, AClientGoneWhileAnotherUsesItsWorker)
{
    start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const uint16_t port = static_cast<uint16_t>(broker_->ports[0].second);
    int rounds = 0;
    for (; rounds < 12 && std::chrono::steady_clock::now() < limit; ++rounds) {
        SCOPED_TRACE(rounds);
        tvxc::Client first;
        tvxc::ClientOptions tcp;
        tcp.port = port;
        tcp.timeout_seconds = 20;
        ASSERT_EQ(first.Open(tcp), 0);
        uint32_t env = 0;
        ASSERT_EQ(first.EnvInit(&env), 0u);
        tvxc::InfoVal backend;
        ASSERT_EQ(first.GetInfo(env, 0x11010000, &backend), 0u);
        const uint32_t conn =
            connect_h2(first, env, "jdbc:h2:mem:shared" + std::to_string(rounds));
        ASSERT_NE(conn, 0u);
        ASSERT_EQ(first.XaOpen(conn, true, std::string(""), 0, 0), 0);

        tvxc::Client second;
        ASSERT_EQ(second.Open(tcp), 0);
        uint32_t env2 = 0;
        ASSERT_EQ(second.EnvInit(&env2), 0u);
        uint32_t stmt = 0;
        ASSERT_EQ(second.AllocCursor(conn, &stmt), 0u) << second.ErrorTexts(conn);
        ASSERT_EQ(second.Prepare(stmt, "SELECT X FROM SYSTEM_RANGE(1, 50)"), 0u);
        std::atomic<bool> gone{false};
        std::atomic<int> failures{0};
        std::thread user([&] {
            for (int after = 0; after < 3;) {
                if (gone.load())
                    ++after;
                tvxc::RowSet rows;
                if (second.Execute(stmt) != 0 || second.Fetch(stmt, 20, &rows) != 0)
                    failures.fetch_add(1);
            }
        });
        /* Some calls of the second transport before the first goes. */
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (rounds % 3)));
        first.Close();
        gone.store(true);
        user.join();
        EXPECT_EQ(failures.load(), 0) << "a call of the second transport went unanswered";
        EXPECT_EQ(second.FreeCursor(stmt), 0u);
        EXPECT_EQ(second.Disconnect(conn), 0u) << second.ErrorTexts(conn);
        second.Close();
        ASSERT_EQ(kill(broker_->agent_pid, 0), 0) << "the agent is gone";
        if (HasFailure())
            break;
    }
    EXPECT_GE(rounds, 3);
}

}  // namespace
