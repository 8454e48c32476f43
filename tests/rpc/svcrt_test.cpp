/*
 * Tests of the RPC server runtime: the registry's pairing of sockets and
 * transports, program registration, the request loop with its error
 * replies and credential check, and the main loop. Calls are coded by the
 * RPC library's own record stream and reach the runtime through a minimal
 * stream transport over a socket pair, built here on our record stream.
 */
#include "rpc/svcrt.h"
#include "rpc/xdrrec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t PROG = 300272;
constexpr uint32_t VERS = 2;

/* A stream connection transport reduced to what the request loop needs. */
struct PairConn {
    XDR xdrs;
    // pair_recv keeps the id of the latest call here and pair_reply copies it into the reply, so
    // replies match their calls as long as each call is answered before the next is received.
    uint32_t xid;
    // Set by pair_read or pair_write when the socket reports end of stream or an error, and not
    // cleared again. pair_stat turns it into XPRT_DIED.
    bool dead;
    char verf_body[tvxrpc::SVC_AUTH_BYTES];
};

PairConn *conn_of(tvxrpc::SVCXPRT *x)
{
    return static_cast<PairConn *>(x->xp_p1);
}

// Feeds the record stream, which may get fewer bytes than it asked for. End of stream counts as a
// failure like any error: both mark the connection dead and return -1.
int pair_read(void *h, char *buf, uint32_t len)
{
    auto *x = static_cast<tvxrpc::SVCXPRT *>(h);
    ssize_t n = read(x->xp_sock, buf, len);
    if (n <= 0) {
        conn_of(x)->dead = true;
        return -1;
    }
    return static_cast<int>(n);
}

// Repeats the write until all of len has gone out, because a socket may take only a part at a
// time. The result is therefore len or -1, not a partial count.
int pair_write(void *h, const char *data, uint32_t len)
{
    auto *x = static_cast<tvxrpc::SVCXPRT *>(h);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(x->xp_sock, data + done, len - done);
        if (n <= 0) {
            conn_of(x)->dead = true;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

bool_t pair_recv(tvxrpc::SVCXPRT *x, rpc_msg *msg)
{
    PairConn *c = conn_of(x);
    // The last reply or xp_freeargs left the stream in another mode, so decoding has to be
    // selected anew for each call. Skipping to the next record then drops arguments that the
    // previous procedure did not read.
    c->xdrs.x_op = XDR_DECODE;
    if (!tvxrpc::xdrrec_skiprecord(&c->xdrs) || !xdr_callmsg(&c->xdrs, msg))
        return FALSE;
    c->xid = static_cast<uint32_t>(msg->rm_xid);
    return TRUE;
}

tvxrpc::xprt_stat pair_stat(tvxrpc::SVCXPRT *x)
{
    PairConn *c = conn_of(x);
    // The failure checks come first, so a dead connection is reported as such and the stream is
    // not asked whether it holds more input. With a live one, XPRT_MOREREQS keeps the request loop
    // on calls that are already buffered.
    if (c->dead || tvxrpc::xdrrec_failed(&c->xdrs))
        return tvxrpc::XPRT_DIED;
    return tvxrpc::xdrrec_eof(&c->xdrs) ? tvxrpc::XPRT_IDLE : tvxrpc::XPRT_MOREREQS;
}

bool_t pair_getargs(tvxrpc::SVCXPRT *x, xdrproc_t proc, void *args)
{
    return (*proc)(&conn_of(x)->xdrs, args);
}

bool_t pair_reply(tvxrpc::SVCXPRT *x, rpc_msg *msg)
{
    PairConn *c = conn_of(x);
    c->xdrs.x_op = XDR_ENCODE;
    // The id comes from the connection, whatever the runtime left in the message.
    msg->rm_xid = c->xid;
    bool_t ok = xdr_replymsg(&c->xdrs, msg);
    // TRUE sends the record at once instead of holding it until the buffer fills, since the client
    // waits for this reply. A write that fails here shows up through the dead flag and not in the
    // value returned.
    tvxrpc::xdrrec_endofrecord(&c->xdrs, TRUE);
    return ok;
}

// Leaves the stream in XDR_FREE mode. That does no harm to the next call, because pair_recv and
// pair_reply each select the mode they need.
bool_t pair_freeargs(tvxrpc::SVCXPRT *x, xdrproc_t proc, void *args)
{
    XDR *xdrs = &conn_of(x)->xdrs;
    xdrs->x_op = XDR_FREE;
    return (*proc)(xdrs, args);
}

// Counts runs of pair_destroy. Besides being checked by tests, it tells Runtime::TearDown whether
// the fixture's transport has already been freed.
int destroyed;

// Unregisters while the transport is still intact, and destroys the stream before freeing xp_p1,
// because the stream lives inside that block. Also used on transports that were never registered,
// which the registry ignores.
void pair_destroy(tvxrpc::SVCXPRT *x)
{
    tvxrpc::xprt_unregister(x);
    close(x->xp_sock);
    XDR_DESTROY(&conn_of(x)->xdrs);
    free(x->xp_p1);
    free(x);
    destroyed++;
}

bool_t pair_control(tvxrpc::SVCXPRT *, uint32_t, void *)
{
    return FALSE;
}

const tvxrpc::XP_OPS pair_ops = {pair_recv,     pair_stat,    pair_getargs, pair_reply,
                         pair_freeargs, pair_destroy, pair_control};

// Takes over the socket, which pair_destroy closes. The zeroed blocks start with dead false. The
// transport is not registered here; tests that serve from the registry do that themselves.
tvxrpc::SVCXPRT *pair_make(int sock)
{
    auto *x = static_cast<tvxrpc::SVCXPRT *>(calloc(1, sizeof(tvxrpc::SVCXPRT)));
    auto *c = static_cast<PairConn *>(calloc(1, sizeof(PairConn)));
    x->xp_sock = sock;
    x->xp_ops = &pair_ops;
    x->xp_p1 = c;
    x->xp_verf.oa_flavor = AUTH_NONE;
    x->xp_verf.oa_base = c->verf_body;
    // The handle given to the stream is the transport itself, which is why pair_read and
    // pair_write cast it back to SVCXPRT.
    tvxrpc::xdrrec_create(&c->xdrs, 0, 0, x, pair_read, pair_write);
    return x;
}

/* The program under test: procedure 0 answers nothing, 1 adds one to its
 * u32 argument, every other procedure is unknown. */
int dispatched;

// Codes no bytes at all and succeeds, for results that are void. The server uses it to encode and
// read_reply to decode them.
bool_t xdr_nothing(XDR *, void *)
{
    return TRUE;
}

void test_prog(tvxrpc::svc_req *rq, tvxrpc::SVCXPRT *x)
{
    // Counted before the procedure is looked at, so unknown procedures and undecodable arguments
    // count as well.
    dispatched++;
    switch (rq->rq_proc) {
    case 0:
        tvxrpc::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_nothing), nullptr);
        return;
    case 1: {
        uint32_t v = 0;
        // A call without its argument fails here, and svcerr_decode sends the only reply, which
        // the client sees as GARBAGE_ARGS.
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v)) {
            tvxrpc::svcerr_decode(x);
            return;
        }
        // The same variable is argument and result: the default argument of 41 goes back as 42.
        v++;
        tvxrpc::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
        x->xp_ops->xp_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
        return;
    }
    default:
        tvxrpc::svcerr_noproc(x);
    }
}

// Registered by tests that expect it not to run. If it were reached, the system error reply would
// differ from the status those tests check.
void other_prog(tvxrpc::svc_req *, tvxrpc::SVCXPRT *x)
{
    tvxrpc::svcerr_systemerr(x);
}

// The handle is a pointer to the descriptor, not the descriptor itself, so it follows a change to
// Client::fd. End of stream is returned as -1, like an error.
int lib_read(void *h, void *buf, int len)
{
    ssize_t n = read(*static_cast<int *>(h), buf, static_cast<size_t>(len));
    return n > 0 ? static_cast<int>(n) : -1;
}

// A partial write counts as a failure. The calls sent through it are a few hundred bytes at most.
int lib_write(void *h, void *data, int len)
{
    ssize_t n = write(*static_cast<int *>(h), data, static_cast<size_t>(len));
    return n == len ? len : -1;
}

/* The client end: the library's record stream over the other socket. */
struct Client {
    int fd;
    XDR xdrs{};
    // The stream keeps the address of fd, so a Client must stay where it was built; open_pair
    // creates it with new and passes only the pointer around.
    explicit Client(int f) : fd(f) { ::xdrrec_create(&xdrs, 0, 0, &fd, lib_read, lib_write); }
    ~Client()
    {
        XDR_DESTROY(&xdrs);
        // Tests that close the descriptor early set it to -1, so that it is not closed a second
        // time here, when the number may belong to another file.
        if (fd >= 0)
            close(fd);
    }
};

// The defaults make a valid call: procedure 1 with 41, to be answered with 42. Tests override
// single fields with designated initialisers, which must follow the order of declaration here.
struct Call {
    uint32_t xid = 1;
    uint32_t prog = PROG;
    uint32_t vers = VERS;
    uint32_t proc = 1;
    int flavor = AUTH_NONE;
    std::string cred;
    bool with_arg = true;
    uint32_t arg = 41;
};

bool send_call(Client &cl, const Call &c)
{
    rpc_msg m{};
    m.rm_xid = c.xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = 2;
    m.rm_call.cb_prog = c.prog;
    m.rm_call.cb_vers = c.vers;
    m.rm_call.cb_proc = c.proc;
    m.rm_call.cb_cred.oa_flavor = c.flavor;
    // The cast only satisfies the field's type; encoding reads the bytes and does not change them.
    m.rm_call.cb_cred.oa_base = const_cast<char *>(c.cred.data());
    m.rm_call.cb_cred.oa_length = static_cast<u_int>(c.cred.size());
    m.rm_call.cb_verf.oa_flavor = AUTH_NONE;
    cl.xdrs.x_op = XDR_ENCODE;
    uint32_t arg = c.arg;
    // The steps stop at the first failure, so a call that could not be encoded does not get its
    // record closed and sent. TRUE pushes the record out now, as the server runs only after this
    // returns.
    return xdr_callmsg(&cl.xdrs, &m) && (!c.with_arg || xdr_uint32_t(&cl.xdrs, &arg)) &&
           ::xdrrec_endofrecord(&cl.xdrs, TRUE);
}

struct Reply {
    uint32_t xid = 0;
    int rp_stat = -1;     /* MSG_ACCEPTED or MSG_DENIED */
    int status = -1;      /* accept_stat, or auth_stat when denied */
    uint32_t low = 0, high = 0;
    uint32_t result = 0;
};

/* Reads a reply whose results, if any, are one u32. */
bool read_reply(Client &cl, Reply *r, bool with_result = true)
{
    rpc_msg m{};
    uint32_t result = 0;
    // The place and decoder for results have to be set before decoding, because xdr_replymsg calls
    // the decoder itself when the status is SUCCESS. Error replies do not use it.
    m.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&result);
    m.acpted_rply.ar_results.proc = with_result ? reinterpret_cast<xdrproc_t>(xdr_uint32_t)
                                                : reinterpret_cast<xdrproc_t>(xdr_nothing);
    cl.xdrs.x_op = XDR_DECODE;
    if (!::xdrrec_skiprecord(&cl.xdrs) || !xdr_replymsg(&cl.xdrs, &m))
        return false;
    r->xid = static_cast<uint32_t>(m.rm_xid);
    r->rp_stat = m.rm_reply.rp_stat;
    if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
        r->status = m.acpted_rply.ar_stat;
        // The version range shares a union with ar_results, so it may be read as versions only
        // under this status. In other cases low and high stay 0.
        if (m.acpted_rply.ar_stat == PROG_MISMATCH) {
            r->low = static_cast<uint32_t>(m.acpted_rply.ar_vers.low);
            r->high = static_cast<uint32_t>(m.acpted_rply.ar_vers.high);
        }
        r->result = result;
    } else {
        r->status = m.rjcted_rply.rj_why;
    }
    return true;
}

/* AUTH_SYS credential bodies, written word by word as the client's library
 * would. */
std::string be(uint32_t v)
{
    v = htonl(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// Builds stamp, name, uid, gid and group list. The name length and group count are written as
// given, even beyond the limits, so that the server has to refuse them. cut drops bytes from the
// end without changing the count: unix_cred(8, 3, 4) announces three groups but carries two.
std::string unix_cred(uint32_t namelen, uint32_t ngroups, size_t cut = 0)
{
    std::string s = be(12345) + be(namelen) + std::string(namelen, 'h');
    // The 8 bytes are the stamp and the name length. The name is padded to a multiple of four, so
    // 255 takes 256 bytes, and with 16 groups the body comes to 8 + 256 + 12 + 64 = 340 bytes,
    // below the 400 that RPC allows for a credential.
    s.resize(8 + RNDUP(namelen), '\0');
    s += be(1000) + be(100) + be(ngroups);
    for (uint32_t i = 0; i < ngroups; i++)
        s += be(i);
    s.resize(s.size() - cut);
    return s;
}

/* A transport and its client over a fresh socket pair; the registry and the
 * counters start empty, and the test program is registered. */
class Runtime : public ::testing::Test {
protected:
    tvxrpc::SVCXPRT *xprt = nullptr;
    Client *client = nullptr;

    void SetUp() override
    {
        // Emptying the count is enough to forget earlier entries; the transports themselves are
        // not touched.
        tvxrpc::svc_fdset.fd_count = 0;
        destroyed = 0;
        dispatched = 0;
        // Program registrations outlast a test, so from the second test on this repeats an
        // existing one. That still returns 1 because the routine is the same.
        ASSERT_EQ(tvxrpc::svc_register(nullptr, PROG, VERS, test_prog, 0), 1);
        open_pair(&xprt, &client);
    }
    void TearDown() override
    {
        delete client;
        // Once the runtime has destroyed the transport, xprt points to freed memory and must not
        // be used. Tests that add a second transport therefore have to clean that one up
        // themselves.
        if (destroyed == 0 && xprt != nullptr)
            pair_destroy(xprt);
        tvxrpc::svc_fdset.fd_count = 0;
    }
    // One end goes to the transport and the other to the client, and each closes its own. The
    // results come back through pointers because ASSERT_EQ can only be used in a function
    // returning void.
    static void open_pair(tvxrpc::SVCXPRT **x, Client **c)
    {
        int fd[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        *x = pair_make(fd[0]);
        *c = new Client(fd[1]);
    }
};

// All cases run over one connection, so each also shows that the case before it, even a refused
// one, left the stream at the start of the next record.
TEST_F(Runtime, CallsGetTheirReplies)
{
    struct Case {
        const char *name;
        Call call;
        int rp_stat;
        int status;
        uint32_t result;
        uint32_t low, high;
    } cases[] = {
        {"null credential", {}, MSG_ACCEPTED, SUCCESS, 42, 0, 0},
        {"arguments left unread", {.proc = 0}, MSG_ACCEPTED, SUCCESS, 0, 0, 0},
        {"unknown program", {.prog = 300273}, MSG_ACCEPTED, PROG_UNAVAIL, 0, 0, 0},
        {"other version", {.vers = 3}, MSG_ACCEPTED, PROG_MISMATCH, 0, 2, 2},
        {"unknown procedure", {.proc = 9}, MSG_ACCEPTED, PROC_UNAVAIL, 0, 0, 0},
        {"missing arguments", {.with_arg = false}, MSG_ACCEPTED, GARBAGE_ARGS, 0, 0, 0},
        {"unix credential, 16 groups, longest name",
         {.flavor = AUTH_SYS, .cred = unix_cred(255, 16)}, MSG_ACCEPTED, SUCCESS, 42, 0, 0},
        {"unix credential, empty name", {.flavor = AUTH_SYS, .cred = unix_cred(0, 0)},
         MSG_ACCEPTED, SUCCESS, 42, 0, 0},
        {"unix credential, name of 256", {.flavor = AUTH_SYS, .cred = unix_cred(256, 0)},
         MSG_DENIED, AUTH_BADCRED, 0, 0, 0},
        {"unix credential, 17 groups", {.flavor = AUTH_SYS, .cred = unix_cred(8, 17)},
         MSG_DENIED, AUTH_BADCRED, 0, 0, 0},
        {"unix credential, groups past its length",
         {.flavor = AUTH_SYS, .cred = unix_cred(8, 3, 4)}, MSG_DENIED, AUTH_BADCRED, 0, 0, 0},
        {"unix credential, empty", {.flavor = AUTH_SYS}, MSG_DENIED, AUTH_BADCRED, 0, 0, 0},
        {"short credential", {.flavor = AUTH_SHORT, .cred = be(7)}, MSG_DENIED,
         AUTH_REJECTEDCRED, 0, 0, 0},
        {"flavour 3", {.flavor = 3}, MSG_DENIED, AUTH_REJECTEDCRED, 0, 0, 0},
        {"negative flavour", {.flavor = -1}, MSG_DENIED, AUTH_REJECTEDCRED, 0, 0, 0},
    };
    uint32_t xid = 100;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has its own id, beginning with 101, so a reply left over from an earlier case
        // would be noticed.
        c.call.xid = ++xid;
        ASSERT_TRUE(send_call(*client, c.call));
        // In these tests 2 comes back when the round ends with the transport still alive, and 0
        // when it was destroyed.
        EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 2);
        Reply r;
        // Only procedure 0 succeeds without a result. For error replies the flag makes no
        // difference, since no result is decoded.
        ASSERT_TRUE(read_reply(*client, &r, c.call.proc != 0));
        EXPECT_EQ(r.xid, xid);
        EXPECT_EQ(r.rp_stat, c.rp_stat);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.high, c.high);
    }
    EXPECT_EQ(destroyed, 0);
}

// The versions are registered out of order as 4, 7, 5, so the range must come from the lowest and
// highest, not from the first and last. Version 6 lies inside that range and still has to be
// refused.
TEST_F(Runtime, MismatchReportsTheRangeOfRegisteredVersions)
{
    // A number of its own, because these registrations remain for later tests and would widen the
    // range expected for PROG.
    constexpr uint32_t prog = 0x20000123;
    ASSERT_EQ(tvxrpc::svc_register(nullptr, prog, 4, other_prog, 0), 1);
    ASSERT_EQ(tvxrpc::svc_register(nullptr, prog, 7, other_prog, 0), 1);
    ASSERT_EQ(tvxrpc::svc_register(nullptr, prog, 5, other_prog, 0), 1);
    ASSERT_TRUE(send_call(*client, {.prog = prog, .vers = 6}));
    EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 2);
    Reply r;
    ASSERT_TRUE(read_reply(*client, &r));
    EXPECT_EQ(r.status, PROG_MISMATCH);
    EXPECT_EQ(r.low, 4u);
    EXPECT_EQ(r.high, 7u);
}

TEST_F(Runtime, RegisteringAProgramAgain)
{
    // SetUp has already registered this pair. The same routine is accepted again, while a
    // different one for the same program and version is refused with 0.
    EXPECT_EQ(tvxrpc::svc_register(nullptr, PROG, VERS, test_prog, 0), 1);
    EXPECT_EQ(tvxrpc::svc_register(nullptr, PROG, VERS, other_prog, 0), 0);
    /* The first routine stays, once: one call, one dispatch. */
    ASSERT_TRUE(send_call(*client, {}));
    EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 2);
    Reply r;
    ASSERT_TRUE(read_reply(*client, &r));
    EXPECT_EQ(r.status, SUCCESS);
    EXPECT_EQ(dispatched, 1);
}

// Both calls are in the socket before the server runs, so a single round has to go on while the
// transport reports more requests. The results 2 and 3 also show that the calls were answered in
// order.
TEST_F(Runtime, TwoBufferedCallsAreServedInOneRound)
{
    ASSERT_TRUE(send_call(*client, {.xid = 7, .arg = 1}));
    ASSERT_TRUE(send_call(*client, {.xid = 8, .arg = 2}));
    EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 2);
    Reply r1, r2;
    ASSERT_TRUE(read_reply(*client, &r1));
    ASSERT_TRUE(read_reply(*client, &r2));
    EXPECT_EQ(r1.xid, 7u);
    EXPECT_EQ(r1.result, 2u);
    EXPECT_EQ(r2.xid, 8u);
    EXPECT_EQ(r2.result, 3u);
}

TEST_F(Runtime, PeerCloseDestroysTheTransport)
{
    close(client->fd);
    client->fd = -1;
    // The read finds end of stream, pair_stat reports XPRT_DIED and the runtime destroys the
    // transport. From here on xprt must not be used.
    EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 0);
    EXPECT_EQ(destroyed, 1);
}

/* A scrambled fragment too short for its key word ends the connection, not
 * the request loop's caller. */
TEST_F(Runtime, MalformedFragmentEndsOnlyThatConnection)
{
    // The header has the top bit of a last fragment and a length of 2, which the two bytes after
    // it satisfy. The stream thus has everything announced and must refuse it instead of waiting
    // for more.
    std::string bad = be(0xC0000002u) + "xx";
    ASSERT_EQ(write(client->fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    EXPECT_EQ(tvxrpc::svc_getreq_xprt(xprt), 0);
    EXPECT_EQ(destroyed, 1);
}

/* Registry: entry i of tvxrpc::xports always belongs to socket i of tvxrpc::svc_fdset. */
class Registry : public ::testing::Test {
protected:
    // Only xp_sock is filled in, so these may go to the registry functions but not to code that
    // calls a transport's operations. The registry holds pointers to the elements, so the vector
    // must not grow once registering has begun.
    std::vector<tvxrpc::SVCXPRT> fakes;
    void SetUp() override
    {
        tvxrpc::svc_fdset.fd_count = 0;
        // Four more than the table size, so that a test can try to overfill the table.
        fakes.resize(tvxrpc::SVC_TABLE_SIZE + 4);
        for (size_t i = 0; i < fakes.size(); i++)
            fakes[i].xp_sock = 1000 + static_cast<int>(i);
    }
    void TearDown() override { tvxrpc::svc_fdset.fd_count = 0; }
    void expect_paired()
    {
        for (uint32_t i = 0; i < tvxrpc::svc_fdset.fd_count; i++)
            EXPECT_EQ(tvxrpc::xports[i]->xp_sock, tvxrpc::svc_fdset.fd_array[i]) << "entry " << i;
    }
    // Copies the sockets in registry order, so comparing the result checks the order as well as
    // the contents.
    std::vector<int> sockets()
    {
        return std::vector<int>(tvxrpc::svc_fdset.fd_array, tvxrpc::svc_fdset.fd_array + tvxrpc::svc_fdset.fd_count);
    }
};

// Removes a middle entry, then the last, then the first, since each shifts a different part of the
// two arrays. Pairs that moved out of step would fail in expect_paired.
TEST_F(Registry, UnregisterKeepsTheOrderOfTheOthers)
{
    for (int i = 0; i < 4; i++)
        tvxrpc::xprt_register(&fakes[i]);
    tvxrpc::xprt_unregister(&fakes[1]);
    EXPECT_EQ(sockets(), (std::vector<int>{1000, 1002, 1003}));
    expect_paired();
    tvxrpc::xprt_unregister(&fakes[3]);
    tvxrpc::xprt_unregister(&fakes[0]);
    EXPECT_EQ(sockets(), (std::vector<int>{1002}));
    expect_paired();
}

TEST_F(Registry, UnknownTransportIsIgnoredOnUnregister)
{
    tvxrpc::xprt_register(&fakes[0]);
    tvxrpc::xprt_register(&fakes[1]);
    tvxrpc::xprt_unregister(&fakes[5]);
    tvxrpc::xprt_unregister(&fakes[0]);
    // By now socket 1001 has moved into entry 0, where this transport used to be. A second removal
    // must not take the entry that replaced it.
    tvxrpc::xprt_unregister(&fakes[0]);
    EXPECT_EQ(sockets(), (std::vector<int>{1001}));
    expect_paired();
}

TEST_F(Registry, SocketRegisteredAgainBelongsToTheNewerTransport)
{
    tvxrpc::xprt_register(&fakes[0]);
    tvxrpc::xprt_register(&fakes[1]);
    tvxrpc::SVCXPRT newer{};
    newer.xp_sock = fakes[0].xp_sock;
    // The newer transport takes over entry 0 in place instead of being appended, so the order
    // stays 1000, 1001, 1002 and the socket appears once.
    tvxrpc::xprt_register(&newer);
    tvxrpc::xprt_register(&fakes[2]);
    EXPECT_EQ(sockets(), (std::vector<int>{1000, 1001, 1002}));
    expect_paired();
    EXPECT_EQ(tvxrpc::xports[0], &newer);
    // Both transports carry socket 1000, so matching by socket alone would remove the newer one's
    // entry here.
    tvxrpc::xprt_unregister(&fakes[0]); /* the stale one is no longer registered */
    EXPECT_EQ(sockets(), (std::vector<int>{1000, 1001, 1002}));
}

// Transports offered once the table is full are left out without disturbing the entries already
// there.
TEST_F(Registry, HoldsAtMostOneLessThanItsSize)
{
    for (tvxrpc::SVCXPRT &f : fakes)
        tvxrpc::xprt_register(&f);
    EXPECT_EQ(tvxrpc::svc_fdset.fd_count, tvxrpc::SVC_TABLE_SIZE - 1);
    expect_paired();
    tvxrpc::xprt_unregister(&fakes[0]);
    // This transport was turned away above. With one entry gone it fits, and lands in the last
    // usable place, index SVC_TABLE_SIZE - 2.
    tvxrpc::xprt_register(&fakes[tvxrpc::SVC_TABLE_SIZE + 3]);
    EXPECT_EQ(tvxrpc::svc_fdset.fd_array[tvxrpc::SVC_TABLE_SIZE - 2], fakes[tvxrpc::SVC_TABLE_SIZE + 3].xp_sock);
}

/* Serving from the registry, with real transports. */
TEST_F(Runtime, ReadySetServesEachSocketsOwnTransport)
{
    tvxrpc::SVCXPRT *second = nullptr;
    Client *second_client = nullptr;
    open_pair(&second, &second_client);
    tvxrpc::xprt_register(xprt);
    tvxrpc::xprt_register(second);
    /* The first peer has gone: serving it destroys its transport and shifts
     * the registry before the second socket is looked up. */
    close(client->fd);
    client->fd = -1;
    ASSERT_TRUE(send_call(*second_client, {.xid = 55, .arg = 9}));
    // The ready set names sockets, not registry positions. It is filled before serving, because
    // afterwards the first transport no longer exists to be asked for its socket.
    tvxrpc::SVC_FDSET ready{};
    ready.fd_count = 2;
    ready.fd_array[0] = xprt->xp_sock;
    ready.fd_array[1] = second->xp_sock;
    tvxrpc::svc_getreqset(&ready);
    EXPECT_EQ(destroyed, 1);
    Reply r;
    ASSERT_TRUE(read_reply(*second_client, &r));
    EXPECT_EQ(r.xid, 55u);
    EXPECT_EQ(r.result, 10u);
    ASSERT_EQ(tvxrpc::svc_fdset.fd_count, 1u);
    // The second transport started at entry 1 and moved down when the first was removed.
    EXPECT_EQ(tvxrpc::xports[0], second);
    delete second_client;
    // The fixture cleans up only its own pair. As destroyed is no longer 0, TearDown leaves xprt
    // alone as well.
    pair_destroy(second);
}

// Runs without the fixture, so it empties the registry itself. A loop that waited for sockets here
// would hang the test.
TEST(MainLoop, ReturnsAtOnceWithNothingRegistered)
{
    tvxrpc::svc_fdset.fd_count = 0;
    tvxrpc::svc_run();
    SUCCEED();
}

/* The loop serves a call, then finds the peer gone, destroys its transport
 * and, with the registry empty, returns. */
TEST_F(Runtime, MainLoopServesUntilItsLastTransportEnds)
{
    tvxrpc::xprt_register(xprt);
    ASSERT_TRUE(send_call(*client, {.xid = 9, .arg = 99}));
    // Closes only the sending direction: the server reads the call and then end of stream, while
    // the client can still receive. The call and the end must both be in place before svc_run,
    // which does not return until the registry is empty.
    ASSERT_EQ(shutdown(client->fd, SHUT_WR), 0);
    tvxrpc::svc_run();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(tvxrpc::svc_fdset.fd_count, 0u);
    Reply r;
    // The transport is closed by now, but the reply it sent earlier still waits in the client's
    // socket.
    ASSERT_TRUE(read_reply(*client, &r));
    EXPECT_EQ(r.xid, 9u);
    EXPECT_EQ(r.result, 100u);
}

}  // namespace
