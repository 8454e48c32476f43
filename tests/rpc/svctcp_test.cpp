/*
 * Tests of the TCP transports with a thread per connection, driven by the
 * RPC library's own TCP and UDP clients and by raw sockets: concurrent
 * clients, calls that arrive together, a client that leaves during a large
 * reply, a malformed fragment, the runtime's error replies over both
 * transports, the control requests and the SPX entry points.
 */
#define TVX_DEFINE_EXIT_HOOK
// Must stay above the include, because a header sees only the macros defined before it is read.
#define PEER_PROG_NUMBER 0x20000272
#include "support/rpc_peer.h"

#include "rpc/svctcp.h"
#include "rpc/svcudp.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using peer::events;

// Sixty seconds, meant as a bound on a call that hangs; no test measures time with it.
timeval guard_timeout()
{
    return timeval{60, 0};
}

/* A threaded TCP listener on 127.0.0.1, served by its own loop. */
class TcpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.reset();
        int s = peer::loopback_socket(SOCK_STREAM, &port);
        ASSERT_GE(s, 0);
        listener = tvxrpc::svctcp_create0(s, 0, 0);
        ASSERT_NE(listener, nullptr);
        // Threading is switched on before the loop starts, so that even the first connection gets
        // its own thread.
        ASSERT_TRUE(listener->xp_ops->xp_control(listener, tvxrpc::XPRT_CTL_THREADED, nullptr));
        ASSERT_EQ(tvxrpc::svc_register(listener, peer::PROG, peer::VERS, peer::test_dispatch, 0),
                  1);
        // Started last, when the listener and the program are in place, so this thread does not
        // change them while the loop is running.
        loop.start();
    }
    void TearDown() override
    {
        // The loop has to stop before the listener is destroyed, since it is still serving it. The
        // null test covers a SetUp that ended before the listener was made.
        loop.stop();
        if (listener != nullptr)
            listener->xp_ops->xp_destroy(listener);
    }
    CLIENT *client()
    {
        sockaddr_in a = peer::loopback(port);
        // With -1 the library opens and connects a socket of its own, and clnt_destroy closes it.
        // The port is already in the address, so no port mapper is asked. The result is null if
        // the connection fails.
        int sock = -1;
        return clnttcp_create(&a, peer::PROG, peer::VERS, &sock, 0, 0);
    }
    // Returns a connected socket that the caller must close, or -1. Tests use it to send bytes the
    // library's client would not send.
    int raw_connect()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = peer::loopback(port);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    uint16_t port = 0;
    tvxrpc::SVCXPRT *listener = nullptr;
    peer::ServerLoop loop;
};

// Returns the incremented value, or 0 when the call fails. Callers must therefore avoid the
// argument 0xFFFFFFFF, whose sum would also be 0.
uint32_t call_inc(CLIENT *cl, uint32_t v)
{
    uint32_t out = 0;
    enum clnt_stat st =
        clnt_call(cl, peer::PROC_INC, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                  reinterpret_cast<char *>(&v), reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                  reinterpret_cast<char *>(&out), guard_timeout());
    return st == RPC_SUCCESS ? out : 0;
}

using TcpConcurrency = TcpServer;

TEST_F(TcpConcurrency, ClientsAreServedAtOnceEachOnItsOwnThread)
{
    constexpr int N = 6;
    std::vector<std::thread> clients;
    // Atomic because the client threads update them. The threads only count, and the checks follow
    // on the main thread after the joins.
    std::atomic<int> gathered{0};
    std::atomic<int> incremented{0};
    for (int i = 0; i < N; i++) {
        clients.emplace_back([&, i] {
            CLIENT *cl = client();
            // A client that could not connect leaves both counts short of N, so the test fails
            // below without using a null handle.
            if (cl == nullptr)
                return;
            uint32_t n = N, all = 0;
            if (clnt_call(cl, peer::PROC_GATHER, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                          reinterpret_cast<char *>(&n), reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                          reinterpret_cast<char *>(&all), guard_timeout()) == RPC_SUCCESS &&
                all == 1)
                gathered++;
            // Each client sends a different number, so replies crossed between connections would
            // show: client 3 sends 300 and accepts only 301.
            if (call_inc(cl, 100u * static_cast<uint32_t>(i)) == 100u * static_cast<uint32_t>(i) + 1)
                incremented++;
            clnt_destroy(cl);
        });
    }
    for (auto &t : clients)
        t.join();
    EXPECT_EQ(gathered, N);
    EXPECT_EQ(incremented, N);
    // The server notices the closed connections some time after clnt_destroy returns, so the test
    // waits for the hooks. The exact count after that catches a hook that ran too often.
    ASSERT_TRUE(events.wait_hooks(N));
    EXPECT_EQ(events.hook_count(), N) << "the end-of-connection hook runs once per connection";
}

TEST_F(TcpConcurrency, ClientGoneDuringLargeReplyLeavesOthersServed)
{
    CLIENT *other = client();
    ASSERT_NE(other, nullptr);
    // Shows that this connection is being served before the other one gets stuck.
    ASSERT_EQ(call_inc(other, 1), 2u);

    int s = raw_connect();
    ASSERT_GE(s, 0);
    // A small receive buffer, together with a reply of 8 MiB that is not read, makes the server's
    // writes fill up and block.
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto call = peer::record(peer::encode_call(7, peer::PROG, peer::VERS, peer::PROC_BYTES,
                                               {8u * 1024u * 1024u}));
    ASSERT_EQ(send(s, call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    /* The reply has begun: its first fragment header and some data are here. */
    char head[1024];
    // Waiting for the first 1024 bytes makes sure the server is already within the reply when the
    // test goes on.
    ASSERT_TRUE(peer::read_full(s, head, sizeof head));
    /* Its thread is now blocked writing; another connection is served. */
    EXPECT_EQ(call_inc(other, 41), 42u);
    /* Leaving with unread data resets the connection under the writer. */
    close(s);
    // The first hook belongs to the abandoned connection, as the other client is still open and is
    // called once more below.
    ASSERT_TRUE(events.wait_hooks(1));
    EXPECT_EQ(call_inc(other, 99), 100u);
    clnt_destroy(other);
    ASSERT_TRUE(events.wait_hooks(2));
    EXPECT_EQ(events.hook_count(), 2);
}

TEST_F(TcpServer, TwoCallsInOneSendGetTwoReplies)
{
    int s = raw_connect();
    ASSERT_GE(s, 0);
    auto both = peer::record(peer::encode_call(11, peer::PROG, peer::VERS, peer::PROC_INC, {41}));
    auto second = peer::record(peer::encode_call(12, peer::PROG, peer::VERS, peer::PROC_INC, {99}));
    // Joined into one buffer so that the second call can arrive along with the first. The server
    // must then take it from its own buffer, since the socket may never become readable again.
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(send(s, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    auto r1 = peer::read_record(s);
    auto r2 = peer::read_record(s);
    /* xid, REPLY, accepted, verifier flavor and length, SUCCESS, result */
    EXPECT_EQ(peer::word(r1, 0), 11u);
    EXPECT_EQ(peer::word(r1, 5), static_cast<uint32_t>(SUCCESS));
    EXPECT_EQ(peer::word(r1, 6), 42u);
    EXPECT_EQ(peer::word(r2, 0), 12u);
    EXPECT_EQ(peer::word(r2, 6), 100u);
    close(s);
    ASSERT_TRUE(events.wait_hooks(1));
}

TEST_F(TcpServer, MalformedFragmentEndsOnlyItsConnection)
{
    CLIENT *other = client();
    ASSERT_NE(other, nullptr);
    int s = raw_connect();
    ASSERT_GE(s, 0);
    /* A last, scrambled fragment too short for its key word. */
    const unsigned char bad[] = {0xC0, 0x00, 0x00, 0x02, 0xAB, 0xCD};
    ASSERT_EQ(send(s, bad, sizeof bad, 0), static_cast<ssize_t>(sizeof bad));
    char c;
    // Zero means an orderly close. A reply would give 1 here, and a reset connection -1.
    EXPECT_EQ(recv(s, &c, 1, 0), 0) << "the server closes the connection without a reply";
    close(s);
    ASSERT_TRUE(events.wait_hooks(1));
    EXPECT_EQ(call_inc(other, 5), 6u);
    clnt_destroy(other);
    // The first hook came from the malformed connection; the second comes from this client, which
    // was still served after it.
    ASSERT_TRUE(events.wait_hooks(2));
}

// The idle connection sends nothing, so whatever serves it waits in a read. The other client's
// call and its hook must complete meanwhile, and the second hook comes only after the idle socket
// is closed.
TEST_F(TcpServer, SilentClientHoldsOnlyItsOwnThread)
{
    int idle = raw_connect();
    ASSERT_GE(idle, 0);
    CLIENT *cl = client();
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(call_inc(cl, 7), 8u);
    clnt_destroy(cl);
    ASSERT_TRUE(events.wait_hooks(1));
    close(idle);
    ASSERT_TRUE(events.wait_hooks(2));
}

TEST(TcpMainLoop, ConnectionsWithoutThreadsAreServedByTheLoop)
{
    events.reset();
    // The registry may already hold entries from elsewhere. Remembering the count lets the cleanup
    // at the end remove only what this test added.
    uint32_t before = tvxrpc::svc_fdset.fd_count;
    uint16_t port = 0;
    int s = peer::loopback_socket(SOCK_STREAM, &port);
    tvxrpc::SVCXPRT *l = tvxrpc::svctcp_create0(s, 0, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(tvxrpc::svc_register(l, peer::PROG, peer::VERS, peer::test_dispatch, 0), 1);
    {
        peer::ServerLoop loop;
        loop.start();
        sockaddr_in a = peer::loopback(port);
        int sock = -1;
        CLIENT *c1 = clnttcp_create(&a, peer::PROG, peer::VERS, &sock, 0, 0);
        // The first clnttcp_create stored its descriptor in sock. Without this reset the second
        // client would use the first one's connection.
        sock = -1;
        CLIENT *c2 = clnttcp_create(&a, peer::PROG, peer::VERS, &sock, 0, 0);
        ASSERT_NE(c1, nullptr);
        ASSERT_NE(c2, nullptr);
        EXPECT_EQ(call_inc(c1, 1), 2u);
        EXPECT_EQ(call_inc(c2, 2), 3u);
        // The calls alternate between the two connections, so the loop has to return to each of
        // them instead of staying with one until it ends.
        EXPECT_EQ(call_inc(c1, 3), 4u);
        clnt_destroy(c1);
        EXPECT_EQ(call_inc(c2, 4), 5u);
        clnt_destroy(c2);
    }
    EXPECT_EQ(events.hook_count(), 0) << "the hook ends a connection's own thread only";
    /* Connections the loop has not yet seen end stay registered; drop them
     * with the listener. */
    while (tvxrpc::svc_fdset.fd_count > before)
        tvxrpc::xports[before]->xp_ops->xp_destroy(tvxrpc::xports[before]);
}

/* The runtime's error replies as the library's clients decode them. */
struct ErrorCase {
    const char *name;
    uint32_t prog, vers, proc;
    bool no_args;
    bool bad_cred;
    enum clnt_stat want;
};
// GoogleTest finds this by argument-dependent lookup, so it has to be in the same namespace as
// ErrorCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

const ErrorCase error_cases[] = {
    {"unknown_program", peer::PROG + 1, peer::VERS, peer::PROC_INC, false, false,
     RPC_PROGUNAVAIL},
    {"unknown_version", peer::PROG, peer::VERS + 1, peer::PROC_INC, false, false,
     RPC_PROGVERSMISMATCH},
    {"unknown_procedure", peer::PROG, peer::VERS, 9, false, false, RPC_PROCUNAVAIL},
    {"arguments_missing", peer::PROG, peer::VERS, peer::PROC_INC, true, false,
     RPC_CANTDECODEARGS},
    {"malformed_credential", peer::PROG, peer::VERS, peer::PROC_INC, false, true,
     RPC_AUTHERROR},
};

class ErrorReplies : public ::testing::TestWithParam<std::tuple<bool, ErrorCase>> {
protected:
    void SetUp() override
    {
        events.reset();
        int t = peer::loopback_socket(SOCK_STREAM, &tcp_port);
        int u = peer::loopback_socket(SOCK_DGRAM, &udp_port);
        ASSERT_GE(t, 0);
        ASSERT_GE(u, 0);
        tcp = tvxrpc::svctcp_create0(t, 0, 0);
        udp = tvxrpc::svcudp_create(u);
        ASSERT_NE(tcp, nullptr);
        ASSERT_NE(udp, nullptr);
        tcp->xp_ops->xp_control(tcp, tvxrpc::XPRT_CTL_THREADED, nullptr);
        // One registration serves both transports: calls are matched by program and version, not
        // by the transport they came in on.
        ASSERT_EQ(tvxrpc::svc_register(tcp, peer::PROG, peer::VERS, peer::test_dispatch, 0), 1);
        loop.start();
    }
    void TearDown() override
    {
        loop.stop();
        if (tcp != nullptr)
            tcp->xp_ops->xp_destroy(tcp);
        if (udp != nullptr)
            udp->xp_ops->xp_destroy(udp);
    }
    uint16_t tcp_port = 0, udp_port = 0;
    tvxrpc::SVCXPRT *tcp = nullptr;
    tvxrpc::SVCXPRT *udp = nullptr;
    peer::ServerLoop loop;
};

TEST_P(ErrorReplies, ReachTheClient)
{
    auto [over_udp, c] = GetParam();
    int sock = -1;
    CLIENT *cl;
    if (over_udp) {
        sockaddr_in a = peer::loopback(udp_port);
        // For UDP this is the wait before a call is sent again. It equals the whole timeout of the
        // call, so a slow reply does not lead to a repeated request.
        cl = clntudp_create(&a, c.prog, c.vers, timeval{60, 0}, &sock);
    } else {
        sockaddr_in a = peer::loopback(tcp_port);
        cl = clnttcp_create(&a, c.prog, c.vers, &sock, 0, 0);
    }
    ASSERT_NE(cl, nullptr);
    // Kept so that the client's own handle can be put back before clnt_destroy, after the
    // malformed one has been used for the call.
    AUTH *own = cl->cl_auth;
    if (c.bad_cred)
        cl->cl_auth = peer::bad_credential();
    uint32_t v = 1, out = 0;
    // With no_args nothing follows the call header, so the server runs out of bytes when it
    // decodes the argument.
    xdrproc_t args = c.no_args ? reinterpret_cast<xdrproc_t>(peer::xdr_nothing)
                               : reinterpret_cast<xdrproc_t>(xdr_uint32_t);
    enum clnt_stat st = clnt_call(cl, c.proc, args, reinterpret_cast<char *>(&v),
                                  reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                                  reinterpret_cast<char *>(&out), guard_timeout());
    EXPECT_EQ(st, c.want);
    rpc_err err{};
    clnt_geterr(cl, &err);
    // The error details share a union, so the version range and the authentication reason are read
    // only under the status they belong to. Low and high are equal because a single version of the
    // program is registered.
    if (c.want == RPC_PROGVERSMISMATCH) {
        EXPECT_EQ(err.re_vers.low, peer::VERS);
        EXPECT_EQ(err.re_vers.high, peer::VERS);
    }
    if (c.want == RPC_AUTHERROR) {
        EXPECT_EQ(err.re_why, AUTH_BADCRED);
    }
    cl->cl_auth = own;
    clnt_destroy(cl);
    // UDP has no connection and so no thread or hook to wait for. Over TCP the wait lets the
    // connection's thread finish before the next test resets the events.
    if (!over_udp) {
        ASSERT_TRUE(events.wait_hooks(1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    OverTcpAndUdp, ErrorReplies,
    ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(error_cases)),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, which is why the case names
        // are written that way. An example is udp_unknown_version; two transports and five cases
        // give ten tests.
        return std::string(std::get<0>(info.param) ? "udp_" : "tcp_") +
               std::get<1>(info.param).name;
    });

/* Control requests on transports that no loop serves, with no TLS layer
 * installed (the TLS tests of this program install one for good). */
class TcpControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer is a global of the whole program, so it is saved here and put back in TearDown
        // for the tests that rely on it.
        tls_layer = tvxrpc::svctcp_tls_ops;
        tvxrpc::svctcp_tls_ops = nullptr;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        conn = tvxrpc::svctcp_makefd_xprt(nullptr, pair[0], 0, 0);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override
    {
        if (conn != nullptr)
            conn->xp_ops->xp_destroy(conn);
        // Only the peer's end is closed here; pair[0] was handed to the connection.
        close(pair[1]);
        tvxrpc::svctcp_tls_ops = tls_layer;
    }
    bool control(tvxrpc::SVCXPRT *x, uint32_t req, void *arg)
    {
        return x->xp_ops->xp_control(x, req, arg) != FALSE;
    }
    int pair[2];
    tvxrpc::SVCXPRT *conn = nullptr;
    const tvxrpc::SVCTCP_TLS_OPS *tls_layer = nullptr;
};

TEST_F(TcpControl, ContextIsTakenOnceAndNeverNull)
{
    int ctx_a = 0, ctx_b = 0;
    // The null context comes first, to show that refusing it does not use up the one context the
    // connection accepts.
    EXPECT_FALSE(control(conn, tvxrpc::XPRT_CTL_SET_SSLCTX, nullptr));
    EXPECT_TRUE(control(conn, tvxrpc::XPRT_CTL_SET_SSLCTX, &ctx_a));
    EXPECT_FALSE(control(conn, tvxrpc::XPRT_CTL_SET_SSLCTX, &ctx_b)) << "a second context is refused";
    void *got = nullptr;
    EXPECT_TRUE(control(conn, tvxrpc::XPRT_CTL_GET_SSLCTX, &got));
    EXPECT_EQ(got, &ctx_a);
    // Filled with a non-null value beforehand, so the null checked below must have been written by
    // the request.
    got = &ctx_b;
    EXPECT_TRUE(control(conn, tvxrpc::XPRT_CTL_GET_SSL, &got));
    EXPECT_EQ(got, nullptr);
}

TEST_F(TcpControl, RequestsNotOfferedAreRefused)
{
    // A real argument is passed, so the refusal cannot be put down to a null pointer.
    uint32_t capable = 7;
    EXPECT_FALSE(control(conn, tvxrpc::XPRT_CTL_THREADED, nullptr)) << "only a listener is threaded";
    EXPECT_FALSE(control(conn, tvxrpc::XPRT_CTL_SSL_CAPABLE, &capable))
        << "no TLS layer is installed";
    EXPECT_FALSE(control(conn, 99, nullptr));
    EXPECT_FALSE(control(conn, tvxrpc::XPRT_CTL_GET_SSLCTX, nullptr));
}

TEST_F(TcpControl, SwitchWithoutTlsLayerEndsConnectionAfterClearReply)
{
    int ctx = 0;
    ASSERT_TRUE(control(conn, tvxrpc::XPRT_CTL_SET_SSLCTX, &ctx));
    auto call = peer::record(peer::encode_call(5, peer::PROG, peer::VERS, peer::PROC_NULL, {}));
    // The whole call is in the socket before xp_recv reads it, so one thread can play both ends
    // without blocking.
    ASSERT_EQ(write(pair[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
    rpc_msg msg{};
    // The two halves receive the credential and verifier bodies while the call is decoded, so they
    // must outlive the use of msg.
    alignas(8) char area[2 * tvxrpc::SVC_AUTH_BYTES];
    msg.rm_call.cb_cred.oa_base = area;
    msg.rm_call.cb_verf.oa_base = area + tvxrpc::SVC_AUTH_BYTES;
    ASSERT_TRUE(conn->xp_ops->xp_recv(conn, &msg));
    EXPECT_TRUE(tvxrpc::svc_sendreply(conn, reinterpret_cast<xdrproc_t>(peer::xdr_nothing),
                                      nullptr));
    auto reply = peer::read_record(pair[1]);
    EXPECT_EQ(peer::word(reply, 0), 5u) << "the reply still goes out in the clear";
    // With a context set but no layer to switch to, the connection cannot go on after the reply,
    // and the caller would now destroy it.
    EXPECT_EQ(conn->xp_ops->xp_stat(conn), tvxrpc::XPRT_DIED);
}

TEST(TcpListenerControl, ThreadedAndContextAnswer)
{
    uint16_t port = 0;
    int s = peer::loopback_socket(SOCK_STREAM, &port);
    tvxrpc::SVCXPRT *l = tvxrpc::svctcp_create0(s, 0, 0);
    ASSERT_NE(l, nullptr);
    // Both ports are compared as plain numbers, so the listener must report its port in the same
    // byte order as the helper.
    EXPECT_EQ(l->xp_port, port);
    int ctx = 0;
    // Starts non-null so that an answer of no context can be told from a variable that was never
    // written. The same holds for the second query, which finds the context still in it.
    void *got = &ctx;
    EXPECT_TRUE(l->xp_ops->xp_control(l, tvxrpc::XPRT_CTL_THREADED, nullptr));
    EXPECT_TRUE(l->xp_ops->xp_control(l, tvxrpc::XPRT_CTL_GET_SSLCTX, &got));
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(l->xp_ops->xp_control(l, tvxrpc::XPRT_CTL_SET_SSLCTX, &ctx));
    EXPECT_TRUE(l->xp_ops->xp_control(l, tvxrpc::XPRT_CTL_GET_SSLCTX, &got));
    EXPECT_EQ(got, &ctx);
    EXPECT_TRUE(l->xp_ops->xp_control(l, tvxrpc::XPRT_CTL_GET_SSL, &got));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(l->xp_ops->xp_stat(l), tvxrpc::XPRT_IDLE);
    l->xp_ops->xp_destroy(l);
}

TEST(Spx, CannotBeMadeOnThisSystem)
{
    errno = 0;
    EXPECT_EQ(tvxrpc::svcspx_create(-1, 0, 0), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    // Cleared again so that the second check cannot pass on the value left by the first call.
    errno = 0;
    EXPECT_EQ(tvxrpc::svcspx_makefd_xprt(-1, 0, 0), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

}  // namespace
