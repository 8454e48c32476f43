/*
 * Tests of the TLS server routines called directly on real transports (a
 * TCP connection transport on a socket pair, a UDP transport): which key
 * files make the process TLS context, each refusal with its code and its
 * logged reason, the order of the answers once the context exists, and
 * eight threads asking at once.
 *
 * The process TLS context lives as long as the process; the cases that need
 * none to exist yet skip themselves when an earlier case of the same
 * process made it (CTest runs every case in a process of its own). These
 * tests have an executable of their own, so that the context never meets
 * the other dispatcher tests.
 */
#include "dbsv/srvssl.h"

#include "rpc/svc_ssl.h"
#include "rpc/svctcp.h"
#include "rpc/svcudp.h"
#include "support/tls_keys.h"
#include "util/log.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using tlskeys::keys;

/* A TCP connection transport on one end of a socket pair. */
struct Connection {
    int fds[2] = {-1, -1};
    tvxrpc::SVCXPRT *xprt = nullptr;
    Connection()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0)
            xprt = tvxrpc::svctcp_makefd_xprt(nullptr, fds[0], 0, 0);
    }
    ~Connection()
    {
        if (xprt != nullptr)
            xprt->xp_ops->xp_destroy(xprt); /* closes fds[0] */
        close(fds[1]);
    }
};

using tlskeys::LogCapture;

struct RefusedCase {
    const char *name;
    std::string (*configured)();  /* "" none */
    std::string (*asked)();
    uint32_t rc;
    std::string (*logged)();
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class SslInitRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SslInitRefused, AnswersItsCodeLogsWhyAndMakesNoContext)
{
    ASSERT_TRUE(keys().made);
    const RefusedCase &c = GetParam();
    /* A refusal by the configured file itself is only seen before a
     * context exists. */
    if (c.rc == 15 && dbsv_sslcontext() != nullptr)
        GTEST_SKIP() << "the process TLS context was made by an earlier case";
    std::string configured = c.configured();
    tvxrpc::svcssl_init(configured.c_str());
    Connection conn;
    ASSERT_NE(conn.xprt, nullptr);
    const bool had_context = dbsv_sslcontext() != nullptr;
    std::string asked = c.asked();
    LogCapture log;
    EXPECT_EQ(dbsv_sslinit(conn.xprt, c.rc == 21 && asked.empty() ? nullptr : asked.c_str()),
              c.rc);
    std::string text = log.text();
    EXPECT_NE(text.find(c.logged()), std::string::npos) << text;
    /* The client's own text never reaches the log. */
    if (c.rc == DBSV_ERR_SSL_INIT && !asked.empty()) {
        EXPECT_EQ(text.find(asked), std::string::npos) << text;
    }
    if (!had_context) {
        EXPECT_EQ(dbsv_sslcontext(), nullptr);
    }
}

std::string none() { return ""; }
std::string with_dh() { return keys().with_dh; }

INSTANTIATE_TEST_SUITE_P(
    SslInit, SslInitRefused,
    ::testing::Values(
        RefusedCase{"NoPath", with_dh, none, 21, [] { return std::string("no SSLKeyFile specified"); }},
        RefusedCase{"NoKeyFileConfigured", none, with_dh, 166,
                    [] { return std::string("no SSLKeyFile is configured"); }},
        RefusedCase{"AnotherKeyFile", with_dh, [] { return keys().no_dh; }, 166,
                    [] { return std::string("not the configured SSLKeyFile"); }},
        RefusedCase{"AMissingFile", with_dh, [] { return std::string("/nonexistent/key.pem"); },
                    166, [] { return std::string("not the configured SSLKeyFile"); }},
        RefusedCase{"ConfiguredFileIsNoKeyFile", [] { return keys().not_pem; },
                    [] { return keys().not_pem; }, 15,
                    [] { return "unable to initialize SSL from '" + keys().not_pem + "'"; }},
        RefusedCase{"ConfiguredFileHasWeakDh", [] { return keys().weak_dh; },
                    [] { return keys().weak_dh; }, 15,
                    [] { return "could not use DH parameters in " + keys().weak_dh; }}),
    [](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

TEST(SslInit, TheConfiguredFileByAnyNameMakesTheOneContextThatStartsOnce)
{
    ASSERT_TRUE(keys().made);
    if (dbsv_sslcontext() != nullptr)
        GTEST_SKIP() << "the process TLS context was made by an earlier case";
    tvxrpc::svcssl_init(keys().with_dh.c_str());
    Connection conn;
    ASSERT_NE(conn.xprt, nullptr);
    EXPECT_EQ(dbsv_sslstart(conn.xprt), 1u);

    /* A datagram transport cannot run TLS: no context for it. */
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    tvxrpc::SVCXPRT *udp = tvxrpc::svcudp_create(u);
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(dbsv_sslinit(udp, keys().with_dh.c_str()), 1u);
    udp->xp_ops->xp_destroy(udp);
    EXPECT_EQ(dbsv_sslcontext(), nullptr);

    std::string other_name = keys().dir.path + "/./with_dh.pem";
    EXPECT_EQ(dbsv_sslinit(conn.xprt, other_name.c_str()), 0u);
    EXPECT_NE(dbsv_sslcontext(), nullptr);
    EXPECT_EQ(dbsv_sslinit(conn.xprt, keys().with_dh.c_str()), 22u);
    EXPECT_EQ(dbsv_sslstart(conn.xprt), 0u);
    EXPECT_EQ(dbsv_sslstart(conn.xprt), 54u);
}

TEST(SslInitConcurrency, EightThreadsAtOnceMakeExactlyOneContext)
{
    ASSERT_TRUE(keys().made);
    if (dbsv_sslcontext() != nullptr)
        GTEST_SKIP() << "the process TLS context was made by an earlier case";
    tvxrpc::svcssl_init(keys().with_dh.c_str());
    constexpr int N = 8;
    std::vector<Connection> conns(N);
    std::vector<uint32_t> rcs(N, ~0u);
    std::latch go(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            rcs[i] = dbsv_sslinit(conns[i].xprt, keys().with_dh.c_str());
        });
    }
    for (auto &t : threads)
        t.join();
    int made = 0, told = 0;
    for (uint32_t rc : rcs) {
        made += rc == 0;
        told += rc == 22;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(told, N - 1);
    EXPECT_NE(dbsv_sslcontext(), nullptr);
}

}  // namespace
