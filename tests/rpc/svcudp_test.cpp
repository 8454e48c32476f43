/*
 * Tests of the UDP transport: calls from the RPC library's UDP client, the
 * 8800-byte reply limit, datagrams that must not reach the program, and
 * replies going to their own sender. A datagram that gets no answer is
 * shown by the next call's reply arriving first: the transport serves one
 * datagram after another, so no waiting for an absence is needed.
 */
#define PEER_PROG_NUMBER 0x20000272
#include "support/rpc_peer.h"

#include "rpc/svcudp.h"

#include <gtest/gtest.h>

namespace {

using peer::events;

// The time limit for a whole clnt_call, long enough that a slow machine does not turn into a
// failed test.
const timeval WAIT = {60, 0};

// Runs a fresh UDP transport on a loopback port for each test. The library client and the raw
// sockets both talk to this one server; raw sockets are collected in raws and closed in TearDown,
// so tests do not close them.
class UdpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event record is shared by all tests in the process, so it is cleared before a server
        // can add to it. The transport is then created and registered before the loop starts
        // serving. A failed ASSERT leaves SetUp early, with udp possibly still null.
        events.reset();
        int s = peer::loopback_socket(SOCK_DGRAM, &port);
        ASSERT_GE(s, 0);
        udp = tvxrpc::svcudp_create(s);
        ASSERT_NE(udp, nullptr);
        EXPECT_EQ(udp->xp_port, port);
        ASSERT_EQ(tvxrpc::svc_register(udp, peer::PROG, peer::VERS, peer::test_dispatch, 0), 1);
        loop.start();
    }
    void TearDown() override
    {
        // The loop is stopped first, so the transport is not destroyed while it may still be being
        // served. TearDown also runs after a failed SetUp, hence the null test.
        loop.stop();
        if (udp != nullptr)
            udp->xp_ops->xp_destroy(udp);
        for (int s : raws)
            close(s);
    }
    CLIENT *client()
    {
        sockaddr_in a = peer::loopback(port);
        // With -1 the library opens a socket of its own and closes it in clnt_destroy. The retry
        // interval of 60 seconds equals WAIT, so a slow reply does not make the client send the
        // call a second time.
        int sock = -1;
        return clntudp_create(&a, peer::PROG, peer::VERS, timeval{60, 0}, &sock);
    }
    /* A client socket on 127.0.0.1 connected to the server. */
    int raw()
    {
        uint16_t p = 0;
        int s = peer::loopback_socket(SOCK_DGRAM, &p);
        sockaddr_in a = peer::loopback(port);
        // Once connected, the socket can use plain send and recv, and the kernel hands it only
        // datagrams that come from the server's address.
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        raws.push_back(s);
        return s;
    }
    static void send_call(int s, const std::vector<char> &dgram)
    {
        // A fatal failure here returns from this helper only; the calling test goes on.
        ASSERT_EQ(send(s, dgram.data(), dgram.size(), 0), static_cast<ssize_t>(dgram.size()));
    }
    static std::vector<char> next_reply(int s)
    {
        // The buffer is larger than any UDP datagram, so the returned size is the true size of the
        // reply and not a truncated one. An error gives an empty vector.
        std::vector<char> buf(65536);
        ssize_t n = recv(s, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    uint16_t port = 0;
    tvxrpc::SVCXPRT *udp = nullptr;
    peer::ServerLoop loop;
    std::vector<int> raws;
};

TEST_F(UdpServer, LibraryClientCallsAreAnswered)
{
    CLIENT *cl = client();
    ASSERT_NE(cl, nullptr);
    // The last value gives 0xFFFFFFFF, the largest result that does not wrap.
    for (uint32_t v : {0u, 41u, 0xFFFFFFFEu}) {
        uint32_t out = 0;
        ASSERT_EQ(clnt_call(cl, peer::PROC_INC, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                            reinterpret_cast<char *>(&v), reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                            reinterpret_cast<char *>(&out), WAIT),
                  RPC_SUCCESS);
        EXPECT_EQ(out, v + 1);
    }
    clnt_destroy(cl);
}

TEST_F(UdpServer, ReplyOfExactly8800BytesIsSent)
{
    /* Reply header 24 bytes, opaque length 4: 8772 data bytes make 8800. */
    CLIENT *cl = client();
    ASSERT_NE(cl, nullptr);
    uint32_t n = 8772;
    // The null pointer asks the decoder to allocate the data; clnt_freeres below runs the same
    // filter in freeing mode.
    peer::Bytes got{0, nullptr};
    ASSERT_EQ(clnt_call(cl, peer::PROC_BYTES, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                        reinterpret_cast<char *>(&n),
                        reinterpret_cast<xdrproc_t>(peer::xdr_test_bytes),
                        reinterpret_cast<char *>(&got), WAIT),
              RPC_SUCCESS);
    EXPECT_EQ(got.len, n);
    // The expected byte is 700 cut to eight bits: 700 - 2 * 256 = 188.
    EXPECT_EQ(got.data[100], static_cast<char>(700));
    clnt_freeres(cl, reinterpret_cast<xdrproc_t>(peer::xdr_test_bytes),
                 reinterpret_cast<char *>(&got));
    clnt_destroy(cl);

    // The library client does not show how long the datagram was, so the same call is repeated
    // over a raw socket to measure it.
    int s = raw();
    send_call(s, peer::encode_call(1, peer::PROG, peer::VERS, peer::PROC_BYTES, {8772}));
    EXPECT_EQ(next_reply(s).size(), 8800u);
}

TEST_F(UdpServer, ReplyOverTheLimitIsNotSent)
{
    int s = raw();
    // One data byte more than fits: XDR pads 8773 to 8776, which would make a reply of 24 + 4 +
    // 8776 = 8804 bytes.
    send_call(s, peer::encode_call(1, peer::PROG, peer::VERS, peer::PROC_BYTES, {8773}));
    send_call(s, peer::encode_call(2, peer::PROG, peer::VERS, peer::PROC_INC, {5}));
    auto r = next_reply(s);
    // Word 0 of a reply is the call's id; word 6 is the first result word, right after the 24-byte
    // header.
    EXPECT_EQ(peer::word(r, 0), 2u) << "the over-long reply was not sent";
    EXPECT_EQ(peer::word(r, 6), 6u);
    EXPECT_EQ(events.dispatch_count(), 2) << "the call itself was dispatched";
}

/* Datagrams that must be dropped before the program sees them. */
struct DropCase {
    const char *name;
    std::vector<char> dgram;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the object's bytes.
void PrintTo(const DropCase &c, std::ostream *os) { *os << c.name; }

std::vector<char> over_long_call()
{
    // The datagram begins with a valid call, so its length, one byte past 8800, is the only reason
    // to drop it.
    auto d = peer::encode_call(1, peer::PROG, peer::VERS, peer::PROC_INC, {5});
    d.resize(8801, 0);
    return d;
}

std::vector<char> garbage_header()
{
    auto d = peer::encode_call(1, peer::PROG, peer::VERS, peer::PROC_INC, {5});
    // XDR words are big-endian, so byte 3 of a word holds its low bits: d[11] changes the version
    // word and d[7] the direction word.
    d[4 * 2 + 3] = 3; /* RPC version 3 */
    d[4 * 1 + 3] = 1; /* and a reply, not a call */
    return d;
}

class UdpDropped : public UdpServer, public ::testing::WithParamInterface<DropCase> {};

TEST_P(UdpDropped, DatagramIsNotDispatched)
{
    int s = raw();
    send_call(s, GetParam().dgram);
    // A valid call follows the bad datagram. If its id 9 comes back first and the count is 1, the
    // bad one caused neither a reply nor a dispatch.
    send_call(s, peer::encode_call(9, peer::PROG, peer::VERS, peer::PROC_INC, {1}));
    auto r = next_reply(s);
    EXPECT_EQ(peer::word(r, 0), 9u);
    EXPECT_EQ(events.dispatch_count(), 1);
}

// The two zero-filled cases sit on either side of four whole XDR words. Both are far shorter than
// the 40-byte header of a call with empty credentials.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpDropped,
    ::testing::Values(DropCase{"over_long", over_long_call()},
                      DropCase{"fifteen_bytes", std::vector<char>(15, 0)},
                      DropCase{"sixteen_bytes", std::vector<char>(16, 0)},
                      DropCase{"header_not_a_call", garbage_header()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UdpServer, AlternatingClientsGetTheirOwnReplies)
{
    int a = raw();
    int b = raw();
    // All six calls are sent before any reply is read, so calls from both sockets can be queued at
    // the server together. Id and result differ per socket: for i = 2, a expects 102 and 3, b
    // expects 202 and 13.
    for (uint32_t i = 0; i < 3; i++) {
        send_call(a, peer::encode_call(100 + i, peer::PROG, peer::VERS, peer::PROC_INC, {i}));
        send_call(b, peer::encode_call(200 + i, peer::PROG, peer::VERS, peer::PROC_INC, {10 + i}));
    }
    for (uint32_t i = 0; i < 3; i++) {
        auto ra = next_reply(a);
        auto rb = next_reply(b);
        EXPECT_EQ(peer::word(ra, 0), 100 + i);
        EXPECT_EQ(peer::word(ra, 6), i + 1);
        EXPECT_EQ(peer::word(rb, 0), 200 + i);
        EXPECT_EQ(peer::word(rb, 6), 11 + i);
    }
}

/* A call sent again: from which socket, with which bytes, and whether the
 * program runs it a second time. */
struct RetransmitCase {
    const char *name;
    bool other_socket;
    std::vector<uint32_t> second_args; /* the first call's arguments are {5} */
    uint32_t second_xid;
    // Counts both calls together: 1 means the second was answered without running the program
    // again.
    int dispatches;
};

void PrintTo(const RetransmitCase &c, std::ostream *os)
{
    *os << c.name;
}

class UdpRetransmit : public UdpServer, public ::testing::WithParamInterface<RetransmitCase> {};

TEST_P(UdpRetransmit, CallRunsOnceUnlessItIsAnotherCall)
{
    const RetransmitCase &c = GetParam();
    int a = raw();
    int b = c.other_socket ? raw() : a;
    send_call(a, peer::encode_call(7, peer::PROG, peer::VERS, peer::PROC_INC, {5}));
    // Reading this reply first makes sure the first call has been answered before the second one
    // is sent.
    auto first = next_reply(a);
    send_call(b, peer::encode_call(c.second_xid, peer::PROG, peer::VERS, peer::PROC_INC,
                                   c.second_args));
    auto second = next_reply(b);
    EXPECT_EQ(events.dispatch_count(), c.dispatches);
    EXPECT_EQ(peer::word(first, 6), 6u);
    EXPECT_EQ(peer::word(second, 0), c.second_xid);
    EXPECT_EQ(peer::word(second, 6), c.second_args[0] + 1);
    if (c.dispatches == 1) {
        EXPECT_EQ(first, second) << "a retransmission gets the reply the call got";
    }
}

// Only a datagram equal in sender, id and bytes counts as a repeat. With id 7 but argument 9 the
// program must run and return 10, not the stored 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpRetransmit,
    ::testing::Values(RetransmitCase{"same_datagram", false, {5}, 7, 1},
                      RetransmitCase{"same_id_other_bytes", false, {9}, 7, 2},
                      RetransmitCase{"same_bytes_from_another_port", true, {5}, 7, 2},
                      RetransmitCase{"next_id", false, {5}, 8, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UdpServer, RetransmissionOfACallWithoutReplyIsDropped)
{
    /* The call ran; its reply could not be sent. Running it again would do
     * its work twice. */
    int s = raw();
    auto call = peer::encode_call(1, peer::PROG, peer::VERS, peer::PROC_BYTES, {8773});
    send_call(s, call);
    send_call(s, call);
    send_call(s, peer::encode_call(2, peer::PROG, peer::VERS, peer::PROC_INC, {5}));
    auto r = next_reply(s);
    EXPECT_EQ(peer::word(r, 0), 2u);
    // One run of the over-long call plus the call with id 2; a rerun would make it 3.
    EXPECT_EQ(events.dispatch_count(), 2);
}

TEST_F(UdpServer, ReplyCacheForgetsTheOldestCallBeyondItsBound)
{
    int s = raw();
    // The <= sends one distinct call more than the cache holds, which pushes out exactly the
    // first, id 1000.
    for (uint32_t i = 0; i <= tvxrpc::UDP_CACHE_ENTRIES; i++) {
        send_call(s, peer::encode_call(1000 + i, peer::PROG, peer::VERS, peer::PROC_INC, {i}));
        ASSERT_EQ(peer::word(next_reply(s), 0), 1000 + i);
    }
    const int ran = events.dispatch_count();
    /* The newest call is still remembered; the first was forgotten. */
    send_call(s, peer::encode_call(1000 + tvxrpc::UDP_CACHE_ENTRIES, peer::PROG, peer::VERS,
                                   peer::PROC_INC, {tvxrpc::UDP_CACHE_ENTRIES}));
    (void)next_reply(s);
    EXPECT_EQ(events.dispatch_count(), ran);
    // Id and bytes match the loop's first call, so a new dispatch can only mean that its entry is
    // gone.
    send_call(s, peer::encode_call(1000, peer::PROG, peer::VERS, peer::PROC_INC, {0}));
    (void)next_reply(s);
    EXPECT_EQ(events.dispatch_count(), ran + 1);
}

TEST_F(UdpServer, ControlRequestsAreRefused)
{
    uint32_t capable = 0;
    // Requests are refused with and without an argument pointer, and the transport still reports
    // itself idle.
    EXPECT_FALSE(udp->xp_ops->xp_control(udp, 2, &capable));
    EXPECT_FALSE(udp->xp_ops->xp_control(udp, 1, nullptr));
    EXPECT_EQ(udp->xp_ops->xp_stat(udp), tvxrpc::XPRT_IDLE);
}

}  // namespace
