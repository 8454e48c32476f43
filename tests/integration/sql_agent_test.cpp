/*
 * tvx_sql_agent end to end: the broker stand-in starts the real agent over
 * unixODBC and the SQLite ODBC driver on a fresh database file, and the
 * test protocol client talks to it over TCP on 127.0.0.1.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"

namespace {

std::string sqlite_driver()
{
    const char *packaged = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (std::filesystem::exists(packaged))
        return packaged;
    return "libsqlite3odbc.so";
}

class SqlAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(dir_.file("odbcinst.ini")) << "[SQLite3]\nDriver=" << sqlite_driver() << "\n";
        std::ofstream(dir_.file("odbc.ini"))
            << "[tvxsqlite]\nDriver=SQLite3\nDatabase=" << dir_.file("agent.db") << "\n";
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        setenv("ODBCSYSINI", dir_.path.c_str(), 1);
        setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
        broker_ = std::make_unique<Broker>("pipe", "tcp", std::vector<std::string>{"+loglevel", "7"},
                                           dir_.path, dir_.file("agent.ini"), TVX_SQL_AGENT_PATH);
        ASSERT_TRUE(broker_->read_reply(1));
        tvxc::ClientOptions options;
        options.port = static_cast<uint16_t>(broker_->ports[0].second);
        ASSERT_EQ(client_.Open(options), 0);
    }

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
};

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
    ASSERT_EQ(client_.Prepare(stmt, "CREATE TABLE agent_items (id INTEGER PRIMARY KEY)"), 0u);
    ASSERT_EQ(client_.Execute(stmt), 0u);

    tvxc::CatalogArgs args;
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
    EXPECT_EQ(rows.columns[2].values[0].c_str(), std::string("agent_items"));
    EXPECT_EQ(rows.columns[3].values[0].c_str(), std::string("TABLE"));

    /* The table types: the lone "%" form. */
    args.texts = {std::nullopt, std::nullopt, std::nullopt, std::string("%")};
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

}  // namespace
