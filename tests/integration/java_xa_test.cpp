/*
 * tvx_java_agent end to end, XA recovery: a branch prepared through the
 * agent (with a worker thread) outlives the agent killed with SIGKILL; a
 * new agent's XA open and recover list it, byte for byte, and its commit
 * ends it: PostgreSQL's XA data source on the rig's server, with
 * pg_prepared_xacts as the oracle. The branch holds no work, since the
 * agent serves no statements yet; PostgreSQL keeps an empty prepared
 * transaction, while Derby votes a branch without work read-only and keeps
 * nothing (its prepared branches meet a new connection in the backend's
 * own XA tests).
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"

namespace {

constexpr uint32_t XA_COMMIT = 57, XA_END = 59, XA_PREPARE = 62, XA_START = 65;
constexpr int32_t TMSUCCESS = 0x04000000;
constexpr int32_t TMSTARTRSCAN = 0x01000000;
constexpr int32_t TMENDRSCAN = 0x00800000;

std::map<std::string, std::string> rig()
{
    const char *dir = getenv("TVX_ODBC_RIG");
    std::ifstream in(std::string(dir ? dir : "odbc-rig") + "/rig.env");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string psql(const std::string &sql)
{
    auto r = rig();
    std::string command = "PGPASSWORD='" + r["TVX_PG_PASSWORD"] +
                          "' psql -X -q -A -t -h 127.0.0.1 -p " + r["TVX_PG_PORT"] + " -U " +
                          r["TVX_PG_USER"] + " -d " + r["TVX_PG_DB"] + " -c \"" + sql +
                          "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

struct Target {
    const char *name;
    bool postgres;
};

void PrintTo(const Target &target, std::ostream *out)
{
    *out << target.name;
}

class JavaXaRecovery : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override
    {
        setenv("CLASSPATH", TVX_JDBC_DRIVER_JARS, 1);
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
    }

    void TearDown() override
    {
        client_.Close();
        stop(SIGHUP);
    }

    void start()
    {
        broker_ = std::make_unique<Broker>("pipe", "tcp",
                                           std::vector<std::string>{"+loglevel", "7"}, dir_.path,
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

    /* EnvInit, Connect and XaOpen with a worker thread. */
    uint32_t open_xa()
    {
        uint32_t env = 0;
        EXPECT_EQ(client_.EnvInit(&env), 0u);
        tvxc::ConnParams params;
        if (GetParam().postgres) {
            auto r = rig();
            params.dsn = std::string(
                "org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource");
            params.connect_string = "serverName=127.0.0.1;portNumber=" + r["TVX_PG_PORT"] +
                                    ";databaseName=" + r["TVX_PG_DB"];
            params.user = r["TVX_PG_USER"];
            params.password = r["TVX_PG_PASSWORD"];
        } else {
            params.dsn = std::string("org.apache.derby.jdbc.EmbeddedDataSource;"
                                     "org.apache.derby.jdbc.EmbeddedXADataSource");
            params.connect_string = "databaseName=" + dir_.path + "/derby;createDatabase=create";
        }
        tvxc::ConnectResult connected;
        EXPECT_EQ(client_.Connect(env, &params, &connected), 0u)
            << connected.message.value_or("(no message)");
        EXPECT_EQ(client_.XaOpen(connected.connection, true, std::string(""), 0, 0), 0);
        return connected.connection;
    }

    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    tvxc::Client client_;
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

    start();
    uint32_t conn = open_xa();
    ASSERT_EQ(client_.XaXid(XA_START, conn, &xid, 0, 0), 0);
    ASSERT_EQ(client_.XaXid(XA_END, conn, &xid, 0, TMSUCCESS), 0);
    ASSERT_EQ(client_.XaXid(XA_PREPARE, conn, &xid, 0, 0), 0);
    if (GetParam().postgres) {
        EXPECT_EQ(psql(in_doubt), "1");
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
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, JavaXaRecovery,
                         ::testing::Values(Target{"postgres", true}),
                         [](const ::testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
