/*
 * tvx_java_agent end to end: the broker stand-in starts the real agent,
 * whose first environment start creates the Java VM in the agent's process
 * (no XA identifier class on its class path, so the carried one is
 * defined), and the test protocol client calls it over TCP (a connection
 * thread) and UDP (the main thread). What the VM prints is shown in the
 * test's output, where a JNI warning fails the test.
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

class JavaAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (class_path_)
            setenv("CLASSPATH", class_path_, 1);
        else
            unsetenv("CLASSPATH");
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        broker_ = std::make_unique<Broker>("pipe", "udp,tcp",
                                           std::vector<std::string>{"+loglevel", "7"}, dir_.path,
                                           dir_.file("agent.ini"), TVX_JAVA_AGENT_PATH);
        ASSERT_TRUE(broker_->read_reply(2));
        tvxc::ClientOptions udp;
        udp.transport = tvxc::Transport::udp;
        udp.port = static_cast<uint16_t>(broker_->ports[0].second);
        ASSERT_EQ(udp_.Open(udp), 0);
        tvxc::ClientOptions tcp;
        tcp.port = static_cast<uint16_t>(broker_->ports[1].second);
        ASSERT_EQ(tcp_.Open(tcp), 0);
    }

    void TearDown() override
    {
        tcp_.Close();
        udp_.Close();
        if (broker_ && !ended_) {
            kill(broker_->agent_pid, SIGHUP);
            EXPECT_EQ(end(), 0);
        }
    }

    /* The agent's exit status; what it printed goes to the test's output. */
    int end()
    {
        ended_ = true;
        int status = broker_->wait();
        for (std::string line = broker_->line(); !line.empty(); line = broker_->line())
            std::cout << "agent: " << line << "\n";
        std::cout << broker_->stderr_text();
        return status;
    }

    std::string log() const
    {
        return read_file(dir_.path + "/tvx_java_agent." + std::to_string(broker_->agent_pid) +
                         ".log");
    }

    TempDir dir_;
    std::unique_ptr<Broker> broker_;
    tvxc::Client udp_;
    tvxc::Client tcp_;
    bool ended_ = false;
    const char *class_path_ = nullptr;  /* the agent's CLASSPATH; none when absent */
};

/* The agent with the packaged drivers on its class path. */
class JavaAgentWithDrivers : public JavaAgent {
protected:
    void SetUp() override
    {
        class_path_ = TVX_JDBC_DRIVER_JARS;
        JavaAgent::SetUp();
    }
};

TEST_F(JavaAgentWithDrivers, BrokerAttributeThenStatements)
{
    uint32_t env = 0;
    ASSERT_EQ(tcp_.EnvInit(&env), 0u);
    tvxc::ConnParams params;
    params.dsn = std::string("org.h2.Driver");
    params.connect_string = std::string("jdbc:h2:mem:e2e39");
    params.user = std::string("sa");
    params.password = std::string("");
    tvxc::ConnectResult connected;
    ASSERT_EQ(tcp_.Connect(env, &params, &connected), 0u)
        << connected.message.value_or("(no message)");
    uint32_t conn = connected.connection;
    uint32_t stmt = 0;
    EXPECT_EQ(tcp_.AllocCursor(conn, &stmt), 152u) << "before the broker's attribute";
    tvxc::StrList errors;
    EXPECT_EQ(tcp_.GetErrors(conn, &errors), 0u);
    ASSERT_FALSE(errors.texts.empty());
    EXPECT_NE(errors.texts[0].value_or("").find("Agent needs a newer broker"), std::string::npos);
    tvxc::InfoVal word;
    ASSERT_EQ(tcp_.GetInfo(env, 0x11010000, &word), 0u);
    EXPECT_EQ(word.text.value_or(""), "jdbc");
    ASSERT_EQ(tcp_.AllocCursor(conn, &stmt), 0u);
    EXPECT_EQ(stmt >> 16, 0xCCCCu);
    tvxc::InfoVal rowset;
    EXPECT_EQ(tcp_.GetInfo(stmt, 0x32030009, &rowset), 0u);
    EXPECT_EQ(rowset.number, 1);
    EXPECT_EQ(tcp_.FreeCursor(stmt), 0u);
    EXPECT_EQ(tcp_.FreeCursor(stmt), 21u);
    EXPECT_EQ(tcp_.Disconnect(conn), 0u);
    EXPECT_EQ(tcp_.EnvDone(env), 0u);
}

TEST_F(JavaAgent, EnvironmentOverTcp)
{
    uint32_t env = 0;
    ASSERT_EQ(tcp_.EnvInit(&env), 0u);
    EXPECT_EQ(env >> 16, 0xAAAAu);
    EXPECT_NE(read_file("/proc/" + std::to_string(broker_->agent_pid) + "/maps").find("libjvm.so"),
              std::string::npos)
        << "the VM lives in the agent's process";
    tvxc::StrList errors;
    EXPECT_EQ(tcp_.GetErrors(env, &errors), 0u);
    EXPECT_TRUE(errors.texts.empty());
    uint32_t again = 0;
    ASSERT_EQ(tcp_.EnvInit(&again), 0u);
    EXPECT_EQ(again, env);
    EXPECT_EQ(tcp_.EnvDone(env), 0u);
    EXPECT_EQ(tcp_.EnvDone(env), 0u);
    EXPECT_EQ(tcp_.EnvDone(env), 21u);
    EXPECT_EQ(tcp_.GetErrors(env, &errors), 21u);
}

TEST_F(JavaAgent, FirstStartOnTheMainThreadOverUdp)
{
    uint32_t env = 0;
    ASSERT_EQ(udp_.EnvInit(&env), 0u);
    uint32_t again = 0;
    ASSERT_EQ(tcp_.EnvInit(&again), 0u);
    EXPECT_EQ(again, env);
    tvxc::StrList errors;
    EXPECT_EQ(tcp_.GetErrors(env, &errors), 0u);
    EXPECT_EQ(tcp_.EnvDone(env), 0u);
    EXPECT_EQ(udp_.EnvDone(env), 0u);
    /* A second start after the end adopts the VM. */
    ASSERT_EQ(tcp_.EnvInit(&env), 0u);
    EXPECT_EQ(tcp_.EnvDone(env), 0u);
    EXPECT_EQ(log().find("Can't"), std::string::npos) << log();
}

TEST_F(JavaAgent, SigtermEndsWith231AfterTheLastLine)
{
    uint32_t env = 0;
    ASSERT_EQ(tcp_.EnvInit(&env), 0u);
    tcp_.Close();
    kill(broker_->agent_pid, SIGTERM);
    EXPECT_EQ(end(), 999 & 0xFF);
    std::string text = log();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_NE(last.find("server shutting down"), std::string::npos) << text;
}

}  // namespace
