/*
 * Two tvx_sql_agent processes on one PostgreSQL database, both keeping row
 * versions (CURSOR_SENSITIVITY=HIGH), each with a client whose connection
 * and statement get the same handle numbers in both: their row-version
 * connections name the cursors with different connection texts, so a new
 * Prepare in one agent deletes its own recorded versions and leaves the
 * other's. psql is the oracle; the row-version table lives in a schema of
 * the test's own, which the clients' connect strings put on their path.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"

namespace {

/* The ODBC test rig that tests/pg/start made (its rig.env). */
std::map<std::string, std::string> rig_env()
{
    const char *dir = getenv("TVX_ODBC_RIG");
    std::ifstream in(std::string(dir ? dir : TVX_ODBC_RIG_DIR) + "/rig.env");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

constexpr const char *SCHEMA = "rvc_pair";

class SqlAgentPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig_ = rig_env();
        ASSERT_FALSE(rig_["TVX_PG_PORT"].empty()) << "no ODBC rig: run through ctest";
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        setenv("ODBCSYSINI", rig_["ODBCSYSINI"].c_str(), 1);
        setenv("ODBCINI", rig_["ODBCINI"].c_str(), 1);
        setenv("CURSOR_SENSITIVITY", "HIGH", 1);
        for (auto &broker : brokers_) {
            broker = std::make_unique<Broker>("pipe", "tcp", std::vector<std::string>{}, dir_.path,
                                              dir_.file("agent.ini"), TVX_SQL_AGENT_PATH);
            ASSERT_TRUE(broker->read_reply(1));
        }
        unsetenv("CURSOR_SENSITIVITY");
    }

    void TearDown() override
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
        const std::string command = "PGPASSWORD='" + rig_["TVX_PG_PASSWORD"] +
                                    "' psql -X -q -A -t -h 127.0.0.1 -p " + rig_["TVX_PG_PORT"] +
                                    " -U " + rig_["TVX_PG_USER"] + " -d " + rig_["TVX_PG_DB"] +
                                    " -c \"SET client_min_messages = warning; " + sql + "\" 2>&1";
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        char buf[512];
        while (pipe && fgets(buf, sizeof buf, pipe.get()))
            out += buf;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    /* The rig's database, with the test's schema first on the path and its
     * name as the sessions' application name. */
    std::string target()
    {
        return "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" + rig_["TVX_PG_PORT"] +
               ";DATABASE=" + rig_["TVX_PG_DB"] + ";UID=" + rig_["TVX_PG_USER"] +
               ";PWD=" + rig_["TVX_PG_PASSWORD"] + ";pqopt={options=-csearch_path=" + SCHEMA + " application_name=" + SCHEMA +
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
            psql(std::string("SELECT query FROM pg_stat_activity WHERE application_name = '") +
                 SCHEMA + "' AND query LIKE 'DELETE FROM TVXRVC%' ORDER BY backend_start");
        std::vector<std::pair<std::string, std::string>> out;
        const std::regex one("HCONN = '([^']*)' AND HCURS = '([^']*)'");
        for (std::sregex_iterator it(rows.begin(), rows.end(), one), end; it != end; ++it)
            out.push_back({(*it)[1].str(), (*it)[2].str()});
        return out;
    }

    TempDir dir_;
    std::map<std::string, std::string> rig_;
    std::unique_ptr<Broker> brokers_[2];
};

TEST_F(SqlAgentPair, EachAgentNamesItsOwnVersions)
{
    ASSERT_EQ(psql(std::string("DROP SCHEMA IF EXISTS ") + SCHEMA + " CASCADE; CREATE SCHEMA " +
                   SCHEMA + "; CREATE TABLE " + SCHEMA +
                   ".tvxrvc (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), ROWVER "
                   "varchar(32)); CREATE TABLE " +
                   SCHEMA + ".rp_t (id integer PRIMARY KEY, v varchar(10)); INSERT INTO " + SCHEMA +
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
    const std::string table = std::string(SCHEMA) + ".tvxrvc";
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
    psql(std::string("DROP SCHEMA ") + SCHEMA + " CASCADE");
}

}  // namespace
