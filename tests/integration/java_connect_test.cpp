/*
 * tvx_java_agent end to end, connections: the broker stand-in starts the
 * real agent with the packaged JDBC drivers on its class path, and the
 * test protocol client connects over TCP as a client's driver would: an
 * H2 database in the agent's process, and a class that cannot be loaded,
 * whose text comes back in the Connect reply.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "client/client.h"
#include "integration/broker.h"
#include "support/child.h"

namespace {

// Each test gets a broker and agent of its own. SetUp starts the pair, learns the agent's pid and
// TCP port from the broker's reply and opens client_ on that port; the bodies then go from EnvInit
// through Connect to EnvDone. TearDown closes the client before it signals the agent, then
// collects the exit status and the output.
class JavaConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must precede the Broker, whose child takes its environment from this process at the
        // fork.
        setenv("CLASSPATH", TVX_JDBC_DRIVER_JARS, 1);
        // The temporary stream is closed at the end of this statement, so the settings are on disk
        // before the agent starts.
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        broker_ = std::make_unique<Broker>("pipe", "tcp",
                                           std::vector<std::string>{"+loglevel", "7"}, dir_.path,
                                           dir_.file("agent.ini"), TVX_JAVA_AGENT_PATH);
        ASSERT_TRUE(broker_->read_reply(1));
        tvxc::ClientOptions tcp;
        tcp.port = static_cast<uint16_t>(broker_->ports[0].second);
        ASSERT_EQ(client_.Open(tcp), 0);
    }

    void TearDown() override
    {
        client_.Close();
        if (broker_) {
            kill(broker_->agent_pid, SIGHUP);
            broker_->wait();
            for (std::string line = broker_->line(); !line.empty(); line = broker_->line())
                std::cout << "agent: " << line << "\n";
            std::cout << broker_->stderr_text();
        }
    }

    std::string log() const
    {
        return read_file(dir_.path + "/tvx_java_agent." + std::to_string(broker_->agent_pid) +
                         ".log");
    }

    // Declared first and so destroyed last: the broker goes before the directory it was given as
    // TMPDIR.
    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    tvxc::Client client_;
};

TEST_F(JavaConnect, H2InTheAgentsProcess)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("{ org.h2.Driver }");
    params.connect_string = std::string("jdbc:h2:mem:e2e");
    params.user = std::string("sa");
    params.password = std::string("e2e-password-never-logged");
    tvxc::ConnectResult connected;
    ASSERT_EQ(client_.Connect(env, &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    // The upper 16 bits mark the handle's kind: 0xBBBB0001 >> 16 would give 0xBBBB.
    EXPECT_EQ(connected.connection >> 16, 0xBBBBu);
    EXPECT_EQ(client_.Commit(connected.connection), 0u);
    EXPECT_EQ(client_.Rollback(connected.connection), 0u);
    EXPECT_EQ(client_.Disconnect(connected.connection), 0u);
    // The first Disconnect ended the handle, so the same value is now refused with 21.
    EXPECT_EQ(client_.Disconnect(connected.connection), 21u);
    EXPECT_EQ(client_.EnvDone(env), 0u);
    EXPECT_EQ(log().find("e2e-password-never-logged"), std::string::npos);
}

TEST_F(JavaConnect, ClassThatCannotBeLoaded)
{
    uint32_t env = 0;
    ASSERT_EQ(client_.EnvInit(&env), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("no.such.Driver");
    params.connect_string = std::string("jdbc:none");
    tvxc::ConnectResult connected;
    EXPECT_EQ(client_.Connect(env, &params, &connected), 3u);
    EXPECT_EQ(connected.connection, 0u);
    // Fatal, because the next check dereferences the optional.
    ASSERT_TRUE(connected.message.has_value());
    EXPECT_EQ(*connected.message,
              "[JDBC Server]Driver specified by data source could not be loaded[SQLSTATE:IM003]\n"
              "[JDBC Server]java.lang.ClassNotFoundException: no.such.Driver[SQLSTATE:S1000]");
    // The failed Connect leaves the environment valid, so it still ends with 0.
    EXPECT_EQ(client_.EnvDone(env), 0u);
}

}  // namespace
