/*
 * Two tvx_sql_agent processes on one database, both keeping row versions
 * (CURSOR_SENSITIVITY=HIGH), each with a client whose connection and
 * statement get the same handle numbers in both: their row-version
 * connections name the cursors with different connection texts, so a new
 * Prepare in one agent deletes its own recorded versions and leaves the
 * other's, and a row changed by a second session comes back with status 2
 * from each agent's next scrolling fetch. The same pair of agents linked
 * with a salt of 0 shares one name, and only the first to fetch sees the
 * change. On PostgreSQL the row-version table lives in a schema of the
 * test's own, which the clients' connect strings put on their path; psql
 * is the oracle of the sessions.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"
#include "support/rig_env.h"
#include "support/shell.h"

namespace {

enum class Db { pg, sqlite };

/* The two agents under their broker stand-ins, the rig's database (or one
 * SQLite file in WAL mode) and the clients' connect string. */
class AgentPair {
protected:
    void start(const char *agent)
    {
        rig_ = rig_env(TVX_ODBC_RIG_DIR);
        ASSERT_FALSE(rig_["TVX_PG_PORT"].empty()) << "no ODBC rig: run through ctest";
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        use_rig_odbc(rig_);
        setenv("CURSOR_SENSITIVITY", "HIGH", 1);
        for (auto &broker : brokers_) {
            broker = std::make_unique<Broker>("pipe", "tcp", std::vector<std::string>{}, dir_.path,
                                              dir_.file("agent.ini"), agent);
            ASSERT_TRUE(broker->read_reply(1));
        }
        unsetenv("CURSOR_SENSITIVITY");
    }

    void stop()
    {
        unsetenv("CURSOR_SENSITIVITY");
        for (auto &broker : brokers_) {
            if (!broker)
                continue;
            kill(broker->agent_pid, SIGHUP);
            const int status = broker->wait();
            EXPECT_EQ(status, 0) << broker->stderr_text();
        }
    }

    /* One SQL text through psql as the rig's role; the trimmed output. */
    std::string psql(const std::string &sql)
    {
        const std::string command = rig_pg(rig_).psql_command() +
                                    " -c \"SET client_min_messages = warning; " + sql + "\" 2>&1";
        return shell_output_trimmed(command);
    }

    /* The rig's database, with the test's schema first on the path and its
     * name as the sessions' application name; or the test's SQLite file. */
    std::string target()
    {
        if (db_ == Db::sqlite)
            return "DRIVER={SQLite3};DATABASE=" + dir_.file("pair.db") + ";JournalMode=WAL;";
        return "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" + rig_["TVX_PG_PORT"] +
               ";DATABASE=" + rig_["TVX_PG_DB"] + ";UID=" + rig_["TVX_PG_USER"] +
               ";PWD=" + rig_["TVX_PG_PASSWORD"] + ";pqopt={options=-csearch_path=" + schema_ + " application_name=" + schema_ +
               "};";
    }

    /* A client of agent n with a connection and a dynamic cursor. */
    void open_client(int n, tvxc::Client &client, uint32_t *conn, uint32_t *stmt)
    {
        tvxc::ClientOptions options;
        options.port = static_cast<uint16_t>(brokers_[n]->ports[0].second);
        ASSERT_EQ(client.Open(options), 0);
        uint32_t env = 0;
        ASSERT_EQ(client.EnvInit(&env), 0u);
        tvxc::InfoVal info;
        ASSERT_EQ(client.GetInfo(env, 0x11010000, &info), 0u);
        tvxc::ConnParams params;
        params.connect_string = target();
        tvxc::ConnectResult connected;
        ASSERT_EQ(client.Connect(env, &params, &connected), 0u) << connected.message.value_or("");
        *conn = connected.connection;
        /* The capability question lets the library's dynamic cursors be granted. */
        ASSERT_EQ(client.GetInfo(*conn, 0x22010011, &info), 0u);
        ASSERT_EQ(client.AllocCursor(*conn, stmt), 0u);
        tvxc::InfoVal dynamic;
        dynamic.kind = 2;
        dynamic.number = 2;
        ASSERT_EQ(client.SetOption(*stmt, 0x32030006, dynamic), 0u);
        tvxc::InfoVal got;
        ASSERT_EQ(client.GetInfo(*conn, 0x2201000B, &got), 0u);
        ASSERT_EQ(got.number, 1u) << "the agent keeps row versions";
    }

    /* The handle texts of the row-version sessions' last deletes. */
    std::vector<std::pair<std::string, std::string>> deleters()
    {
        const std::string rows =
            psql("SELECT query FROM pg_stat_activity WHERE application_name = '" + schema_ +
                 "' AND query LIKE 'DELETE FROM TVXRVC%' ORDER BY backend_start");
        std::vector<std::pair<std::string, std::string>> out;
        const std::regex one("HCONN = '([^']*)' AND HCURS = '([^']*)'");
        for (std::sregex_iterator it(rows.begin(), rows.end(), one), end; it != end; ++it)
            out.push_back({(*it)[1].str(), (*it)[2].str()});
        return out;
    }

    TempDir dir_;
    std::map<std::string, std::string> rig_;
    std::unique_ptr<Broker> brokers_[2];
    Db db_ = Db::pg;
    std::string schema_ = "rvc_pair";
};

class SqlAgentPair : public AgentPair, public ::testing::Test {
protected:
    void SetUp() override { start(TVX_SQL_AGENT_PATH); }
    void TearDown() override { stop(); }
};

TEST_F(SqlAgentPair, EachAgentNamesItsOwnVersions)
{
    ASSERT_EQ(psql("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_ +
                   "; CREATE TABLE " + schema_ +
                   ".tvxrvc (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), ROWVER "
                   "varchar(32)); CREATE TABLE " +
                   schema_ + ".rp_t (id integer PRIMARY KEY, v varchar(10)); INSERT INTO " + schema_ +
                   ".rp_t VALUES (1, 'a'), (2, 'b')"),
              "");
    tvxc::Client clients[2];
    uint32_t conns[2] = {}, stmts[2] = {};
    for (int n = 0; n < 2; ++n) {
        open_client(n, clients[n], &conns[n], &stmts[n]);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(clients[n].Prepare(stmts[n], "SELECT id, v FROM rp_t"), 0u);
    }
    ASSERT_EQ(conns[0], conns[1]) << "the same handle numbers in both agents";
    ASSERT_EQ(stmts[0], stmts[1]);

    auto names = deleters();
    ASSERT_EQ(names.size(), 2u) << "one row-version session per agent";
    char hcurs[9];
    snprintf(hcurs, sizeof hcurs, "%08X", stmts[0]);
    const std::regex eight("[0-9A-F]{8}");
    for (const auto &[hconn, curs] : names) {
        EXPECT_TRUE(std::regex_match(hconn, eight)) << hconn;
        EXPECT_EQ(curs, hcurs) << "the cursor's own handle";
    }
    EXPECT_TRUE((stmts[0] & 0x80000000u) != 0) << "a handle text with the high bit set: " << hcurs;
    EXPECT_NE(names[0].first, names[1].first) << "each agent's connection text is its own";

    /* Versions recorded under both names; a new Prepare in the first agent
     * deletes only its own. */
    const std::string table = schema_ + ".tvxrvc";
    for (const auto &[hconn, curs] : names)
        ASSERT_EQ(psql("INSERT INTO " + table + " VALUES ('" + hconn + "', '" + curs +
                       "', repeat('A', 32), repeat('B', 32))"),
                  "");
    const auto own_rows = [&](const std::string &hconn) {
        return psql("SELECT count(*) FROM " + table + " WHERE hconn = '" + hconn + "'");
    };
    /* The first agent's session started first. */
    ASSERT_EQ(clients[0].Prepare(stmts[0], "SELECT id, v FROM rp_t WHERE id > 0"), 0u);
    const auto after = deleters();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(own_rows(names[0].first), "0");
    EXPECT_EQ(own_rows(names[1].first), "1") << "the other agent's versions stay";

    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(clients[n].FreeCursor(stmts[n]), 0u);
    EXPECT_EQ(own_rows(names[1].first), "0") << "freed with its cursor";
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(clients[n].Disconnect(conns[n]), 0u);
    psql("DROP SCHEMA " + schema_ + " CASCADE");
}

/* The rows of a scrolling fetch's block as "id:v", with "/status" after a
 * row whose status is not 0. */
std::string block_rows(const tvxc::FetchBlockResult &got)
{
    if (!got.block)
        return "(no block)";
    const tvxc::RowSet &rows = got.block->rows;
    std::string out;
    for (uint32_t r = 0; r < got.nrows && rows.columns.size() >= 2; ++r) {
        int32_t id = 0;
        if (rows.columns[0].values[r].size() >= sizeof id)
            memcpy(&id, rows.columns[0].values[r].data(), sizeof id);
        std::string row = std::to_string(id) + ":" +
                          (rows.columns[1].indicators[r] == 0 ? rows.columns[1].values[r] : "-");
        if (r < got.block->statuses.size() && got.block->statuses[r] != 0)
            row += "/" + std::to_string(got.block->statuses[r]);
        out += (out.empty() ? "" : " ") + row;
    }
    return out;
}

struct PAIR_CASE {
    const char *name;
    Db db;
    bool salted;
};

void PrintTo(const PAIR_CASE &c, std::ostream *os)
{
    *os << c.name;
}

/* Both agents' dynamic cursors over the same three rows, fetched through
 * ScrollFetch; a second session (a third client, through the first agent)
 * changes one row between the fetches. */
class SqlAgentPairChange : public AgentPair, public ::testing::TestWithParam<PAIR_CASE> {
protected:
    void SetUp() override
    {
        db_ = GetParam().db;
        schema_ = std::string("rvc_pair_") + GetParam().name;
        start(GetParam().salted ? TVX_SQL_AGENT_PATH : TVX_SQL_AGENT_UNSALTED_PATH);
    }
    void TearDown() override { stop(); }

    /* One statement of the second session; its errors, or "" when it ran. */
    std::string run(const std::string &sql)
    {
        if (session_.Prepare(session_stmt_, sql) != 0 || session_.Execute(session_stmt_) != 0)
            return sql + ": " + session_.ErrorTexts(session_stmt_);
        session_.CloseCursor(session_stmt_);
        if (session_.Commit(session_conn_) != 0)
            return sql + ": " + session_.ErrorTexts(session_conn_);
        return "";
    }

    /* The first value of a text query of the second session. */
    std::string text(const std::string &sql)
    {
        tvxc::RowSet rows;
        if (session_.Prepare(session_stmt_, sql) != 0 || session_.Execute(session_stmt_) != 0 ||
            session_.Fetch(session_stmt_, 1, &rows) != 0 || rows.rows != 1 || rows.columns.empty())
            return sql + ": " + session_.ErrorTexts(session_stmt_);
        session_.CloseCursor(session_stmt_);
        return rows.columns[0].values[0];
    }

    /* The versions' distinct connection texts and rows. */
    std::string versions()
    {
        return text("SELECT CAST(count(DISTINCT hconn) AS varchar(10)) || ' ' || "
                    "CAST(count(*) AS varchar(10)) FROM tvxrvc");
    }

    tvxc::Client session_;
    uint32_t session_conn_ = 0, session_stmt_ = 0;
};

TEST_P(SqlAgentPairChange, EachAgentsNextFetchShowsTheChangedRow)
{
    if (db_ == Db::pg) {
        ASSERT_EQ(psql("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_), "");
    }
    tvxc::Client clients[2];
    uint32_t conns[2] = {}, stmts[2] = {};
    for (int n = 0; n < 2; ++n) {
        open_client(n, clients[n], &conns[n], &stmts[n]);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(conns[0], conns[1]) << "the same handle numbers in both agents";
    ASSERT_EQ(stmts[0], stmts[1]);
    {
        tvxc::ClientOptions options;
        options.port = static_cast<uint16_t>(brokers_[0]->ports[0].second);
        ASSERT_EQ(session_.Open(options), 0);
        uint32_t env = 0;
        ASSERT_EQ(session_.EnvInit(&env), 0u);
        tvxc::ConnParams params;
        params.connect_string = target();
        tvxc::ConnectResult connected;
        ASSERT_EQ(session_.Connect(env, &params, &connected), 0u);
        session_conn_ = connected.connection;
        ASSERT_EQ(session_.AllocCursor(session_conn_, &session_stmt_), 0u);
    }
    /* A table name of the case's own: the library's look-up of an
     * unqualified name refuses a name that two schemas hold. */
    const std::string table = std::string("rpc_") + GetParam().name;
    for (const std::string &sql :
         {std::string("CREATE TABLE tvxrvc (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), "
                      "ROWVER varchar(32))"),
          "CREATE TABLE " + table + " (id integer PRIMARY KEY, v varchar(10))",
          "INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')"}) {
        ASSERT_EQ(run(sql), "");
    }
    if (db_ == Db::sqlite) {
        ASSERT_EQ(text("PRAGMA journal_mode"), "wal");
    }

    enum : int32_t { FIRST = 2 };
    auto fetch_first = [&](int n) {
        tvxc::FetchBlockResult got;
        const uint32_t rc = clients[n].ScrollFetch(stmts[n], 0, FIRST, &got);
        if (rc)
            return "answered " + std::to_string(rc) + ": " + clients[n].ErrorTexts(stmts[n]);
        return block_rows(got);
    };
    for (int n = 0; n < 2; ++n) {
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = 3;
        ASSERT_EQ(clients[n].SetOption(stmts[n], 0x32030009, v), 0u) << clients[n].ErrorTexts(stmts[n]);
        ASSERT_EQ(clients[n].Prepare(stmts[n], "SELECT id, v FROM " + table + " ORDER BY id"), 0u)
            << clients[n].ErrorTexts(stmts[n]);
        tvxc::InfoVal kind;
        ASSERT_EQ(clients[n].GetInfo(stmts[n], 0x32030006, &kind), 0u);
        ASSERT_EQ(kind.number, 2u) << "a dynamic cursor";
        ASSERT_EQ(clients[n].Execute(stmts[n]), 0u) << clients[n].ErrorTexts(stmts[n]);
    }
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(fetch_first(n), "1:a 2:b 3:c") << "agent " << n;
    const bool salted = GetParam().salted;
    EXPECT_EQ(versions(), salted ? "2 6" : "1 3")
        << (salted ? "each agent records its own three versions"
                   : "the second agent finds the first one's versions as its own");

    ASSERT_EQ(run("UPDATE " + table + " SET v = 'B' WHERE id = 2"), "");
    EXPECT_EQ(fetch_first(0), "1:a 2:B/2 3:c");
    /* Without the salt the first agent has re-recorded the shared version. */
    EXPECT_EQ(fetch_first(1), salted ? "1:a 2:B/2 3:c" : "1:a 2:B 3:c");
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(fetch_first(n), "1:a 2:B 3:c") << "agent " << n << ": reported once";
    EXPECT_EQ(versions(), salted ? "2 6" : "1 3");

    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(clients[n].FreeCursor(stmts[n]), 0u);
        EXPECT_EQ(clients[n].Disconnect(conns[n]), 0u);
    }
    EXPECT_EQ(versions(), "0 0") << "each agent's versions go with its cursor";
    EXPECT_EQ(session_.FreeCursor(session_stmt_), 0u);
    EXPECT_EQ(session_.Disconnect(session_conn_), 0u);
    if (db_ == Db::pg)
        psql("DROP SCHEMA " + schema_ + " CASCADE");
}

INSTANTIATE_TEST_SUITE_P(Agents, SqlAgentPairChange,
                         ::testing::Values(PAIR_CASE{"pg", Db::pg, true},
                                           PAIR_CASE{"pg_unsalted", Db::pg, false},
                                           PAIR_CASE{"sqlite", Db::sqlite, true},
                                           PAIR_CASE{"sqlite_unsalted", Db::sqlite, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
