/*
 * Tests of the in-band switch of a TCP connection to TLS, end to end: the
 * agent's runtime serves the dispatcher over the recording fake backend
 * (agent_fake.h); the client is the RPC library's record stream over an
 * OpenSSL client connection on the same socket. The client asks for the
 * process TLS context with the configured key file, switches with SetOption
 * 0x10030002, reads that reply in the clear and then runs the handshake;
 * every later call travels inside TLS. The openssl command's own client
 * checks the protocol and DH group the switched connection offers. Both
 * sides run under the test program's own OpenSSL configuration
 * (support/openssl_conf.h), one case under a system-wide one of its own.
 *
 * The process TLS context is made once per process, so the cases that need
 * a context of a given key file skip themselves when an earlier case of the
 * same process made one (CTest runs every case in a process of its own).
 * These tests have an executable of their own, so that the context never
 * meets the other dispatcher tests.
 */
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/wire.h"
#include "dbsv/agent_fake.h"
#include "rpc/hsfail.h"
#include "rpc/svc_ssl.h"
#include "rpc/svctcp.h"
#include "support/child.h"
#include "support/openssl_conf.h"
#include "support/shell.h"
#include "support/tls_keys.h"

namespace {

using tlskeys::keys;
using Coder = std::function<bool(XDR *)>;

constexpr uint32_t PROC_SETOPTION = 2;
constexpr uint32_t PROC_ENVINIT = 4;
constexpr uint32_t PROC_CONNECT = 6;
constexpr uint32_t PROC_NATIVESQL = 18;
constexpr uint32_t OPT_TLS_KEYFILE = 0x11030001;
constexpr uint32_t OPT_TLS_START = 0x10030002;

/* Configures the key file and starts the agent; a process TLS context that
 * exists already came from an earlier case. */
fake::Ports agent_with_key_file(const std::string &key_file)
{
    tvxrpc::svcssl_init(key_file.c_str());
    return fake::start();
}

/* Connections made to the agent by this process. */
std::atomic<int> peers_connected{0};

/* The agent runs in this process: a connection thread that is still
 * switched to TLS when the process exits holds the TLS library's state of
 * its thread, which the leak check would report. The process therefore
 * ends only once every connection it made has ended on the agent's side. */
class ConnectionsEnd : public ::testing::Environment {
    void TearDown() override
    {
        EXPECT_TRUE(fake::wait_connections_ended(peers_connected.load()))
            << "an agent connection did not end";
    }
};

[[maybe_unused]] ::testing::Environment *const connections_end =
    ::testing::AddGlobalTestEnvironment(new ConnectionsEnd);

/* A client connection that starts in the clear and can switch to TLS. */
class TlsPeer {
public:
    explicit TlsPeer(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (connected_)
            peers_connected++;
        /* Only so that a broken agent fails the case instead of hanging it. */
        timeval guard{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~TlsPeer()
    {
        if (stream_made_)
            xdr_destroy(&tls_stream_);
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    /* The socket, given up: the peer no longer closes it. */
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /* One call record (its xid in *xid), in the bytes it travels as. */
    std::string record(uint32_t proc, const Coder &args, uint32_t *xid)
    {
        std::string out;
        XDR x;
        /* One fragment per record, whatever its size. */
        xdrrec_create(&x, 65536, 0, &out, no_read, append);
        x.x_op = XDR_ENCODE;
        rpc_msg m{};
        m.rm_xid = *xid = ++xid_;
        m.rm_direction = CALL;
        m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
        m.rm_call.cb_prog = 300272;
        m.rm_call.cb_vers = 2;
        m.rm_call.cb_proc = proc;
        m.rm_call.cb_cred = _null_auth;
        m.rm_call.cb_verf = _null_auth;
        bool ok = xdr_callmsg(&x, &m) && args(&x);
        xdrrec_endofrecord(&x, TRUE);
        xdr_destroy(&x);
        return ok ? out : std::string();
    }

    /* Sends bytes whole: in the clear until the handshake is done, then in
     * one TLS record (up to its size). */
    bool send_bytes(const std::string &bytes)
    {
        if (stream_made_)
            return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                   static_cast<int>(bytes.size());
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    /* The reply to xid: read exactly its record in the clear, through the
     * record stream inside TLS. */
    bool reply(uint32_t xid, const Coder &results)
    {
        if (stream_made_) {
            tls_stream_.x_op = XDR_DECODE;
            return xdrrec_skiprecord(&tls_stream_) && decode_reply(&tls_stream_, xid, results);
        }
        std::string body;
        bool last = false;
        while (!last) {
            uint32_t header;
            if (!read_exact(reinterpret_cast<char *>(&header), 4))
                return false;
            header = ntohl(header);
            last = (header & 0x80000000u) != 0;
            std::string frag(header & 0x7FFFFFFFu, '\0');
            if (!read_exact(frag.data(), frag.size()))
                return false;
            body += frag;
        }
        XDR x;
        xdrmem_create(&x, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
        bool ok = decode_reply(&x, xid, results);
        xdr_destroy(&x);
        return ok;
    }

    bool call(uint32_t proc, const Coder &args, const Coder &results)
    {
        uint32_t xid;
        std::string bytes = record(proc, args, &xid);
        return !bytes.empty() && send_bytes(bytes) && reply(xid, results);
    }

    /* SetOption's answer, or ~0 when the call failed. */
    uint32_t set_option(uint32_t handle, uint32_t option, const tvxc::InfoVal &value)
    {
        uint32_t rc = ~0u;
        bool ok = call(PROC_SETOPTION,
                       [&](XDR *x) { return tvxc::wire::enc_setoption_args(x, handle, option, value); },
                       [&](XDR *x) { return tvxc::wire::dec_rc(x, rc); });
        return ok ? rc : ~0u;
    }
    uint32_t ask_for_context(const std::string &key_file)
    {
        return set_option(0, OPT_TLS_KEYFILE, tvxc::InfoVal{1, key_file, 0});
    }
    uint32_t switch_option() { return set_option(0, OPT_TLS_START, tvxc::InfoVal{}); }

    /* An environment and a connection of the fake, in *conn. */
    bool open_connection(uint32_t *conn)
    {
        uint32_t rc = ~0u, env = 0;
        if (!call(PROC_ENVINIT,
                  [](XDR *x) { return tvxc::wire::enc_envinit_args(x, tvxc::CString{}, tvxc::CString{}); },
                  [&](XDR *x) { return tvxc::wire::dec_handle_res(x, rc, env); }) ||
            rc != 0)
            return false;
        tvxc::ConnParams p;
        p.dsn = "db";
        tvxc::ConnectResult r;
        if (!call(PROC_CONNECT, [&](XDR *x) { return tvxc::wire::enc_connect_args(x, env, &p); },
                  [&](XDR *x) { return tvxc::wire::dec_connect_res(x, rc, r); }) ||
            rc != 0)
            return false;
        *conn = r.connection;
        return true;
    }

    Coder native_sql_args(uint32_t conn, const std::string &sql)
    {
        return [conn, sql](XDR *x) { return tvxc::wire::enc_text_args(x, conn, sql); };
    }
    /* The fake's native form of sql: "native " and the text. */
    bool native_sql_reply(uint32_t xid, const std::string &sql)
    {
        uint32_t rc = ~0u;
        std::string text;
        return reply(xid, [&](XDR *x) { return tvxc::wire::dec_text_res(x, rc, text); }) &&
               rc == 0 && text == "native " + sql;
    }

    /* The client side of the handshake on the socket, then the record
     * stream over the session. */
    bool start_tls()
    {
        if (!make_session())
            return false;
        SSL_set_fd(ssl_, fd_);
        return SSL_connect(ssl_) == 1 && make_stream();
    }

    /* The first flight of the handshake, before the session has a socket. */
    std::string client_hello()
    {
        if (!make_session())
            return {};
        BIO *in = BIO_new(BIO_s_mem());
        BIO *out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl_, in, out);
        if (SSL_connect(ssl_) != -1 || SSL_get_error(ssl_, -1) != SSL_ERROR_WANT_READ)
            return {};
        char *data;
        long n = BIO_get_mem_data(out, &data);
        return std::string(data, static_cast<size_t>(n));
    }
    /* The rest of a handshake begun by client_hello, on the socket. */
    bool finish_tls()
    {
        SSL_set_fd(ssl_, fd_);
        return SSL_connect(ssl_) == 1 && make_stream();
    }
    SSL *session() { return ssl_; }

    /* The TLS record(s) that would carry bytes, made but not sent: the
     * session writes into memory for the while. */
    std::string sealed(const std::string &bytes)
    {
        BIO *sock = SSL_get_wbio(ssl_);
        BIO_up_ref(sock);
        BIO *mem = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl_, mem);
        std::string out;
        if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
            static_cast<int>(bytes.size())) {
            char *data;
            long n = BIO_get_mem_data(mem, &data);
            out.assign(data, static_cast<size_t>(n));
        }
        SSL_set0_wbio(ssl_, sock);
        return out;
    }
    /* Raw bytes on the socket, whatever state the session is in. */
    bool send_raw(const std::string &bytes)
    {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    /* Whether the agent closed the connection (the next read finds its
     * end, not data). */
    bool closed_by_agent()
    {
        char c;
        for (;;) {
            ssize_t n = recv(fd_, &c, 1, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

private:
    static int no_read(void *, void *, int) { return -1; }
    /* The results are decoded after the header, by the caller's coder. */
    static bool_t no_results(XDR *, ...) { return TRUE; }
    static int append(void *out, void *data, int len)
    {
        static_cast<std::string *>(out)->append(static_cast<char *>(data), static_cast<size_t>(len));
        return len;
    }
    static int tls_read(void *self, void *buffer, int len)
    {
        int n = SSL_read(static_cast<TlsPeer *>(self)->ssl_, buffer, len);
        return n > 0 ? n : -1;
    }
    static int tls_write(void *self, void *data, int len)
    {
        int n = SSL_write(static_cast<TlsPeer *>(self)->ssl_, data, len);
        return n == len ? n : -1;
    }
    bool make_session()
    {
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = ctx_ != nullptr ? SSL_new(ctx_) : nullptr;
        return ssl_ != nullptr;
    }
    bool make_stream()
    {
        xdrrec_create(&tls_stream_, 0, 0, this, tls_read, tls_write);
        stream_made_ = true;
        return true;
    }
    bool read_exact(char *p, size_t n)
    {
        while (n > 0) {
            ssize_t got = recv(fd_, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    static bool decode_reply(XDR *x, uint32_t xid, const Coder &results)
    {
        rpc_msg r{};
        r.acpted_rply.ar_verf = _null_auth;
        r.acpted_rply.ar_results.where = nullptr;
        r.acpted_rply.ar_results.proc = no_results;
        if (!xdr_replymsg(x, &r))
            return false;
        return r.rm_xid == xid && r.rm_reply.rp_stat == MSG_ACCEPTED &&
               r.acpted_rply.ar_stat == SUCCESS && results(x);
    }

    int fd_ = -1;
    bool connected_ = false;
    uint32_t xid_ = 0x5000;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    XDR tls_stream_{};
    bool stream_made_ = false;
};

/* A peer switched to TLS the ordinary way, with a connection of the fake. */
void switch_and_open(TlsPeer &p, uint32_t *conn)
{
    ASSERT_TRUE(p.connected());
    uint32_t made = p.ask_for_context(keys().with_dh);
    ASSERT_TRUE(made == 0 || made == 22) << made;
    ASSERT_EQ(p.switch_option(), 0u);
    ASSERT_TRUE(p.start_tls());
    ASSERT_TRUE(p.open_connection(conn));
}

TEST(TlsSwitch, LaterCallsAreAnsweredInsideTlsAndASecondSwitchIsRefused)
{
    ASSERT_TRUE(keys().made);
    TlsPeer p(agent_with_key_file(keys().with_dh).tcp);
    uint32_t conn = 0;
    switch_and_open(p, &conn);
    if (HasFatalFailure())
        return;
    EXPECT_STRNE(SSL_get_version(p.session()), "TLSv1.1");
    uint32_t xid;
    ASSERT_TRUE(p.send_bytes(p.record(PROC_NATIVESQL, p.native_sql_args(conn, "select 1"), &xid)));
    EXPECT_TRUE(p.native_sql_reply(xid, "select 1"));
    /* The connection has its context: a second switch is refused, and the
     * connection goes on inside TLS. */
    EXPECT_EQ(p.switch_option(), 54u);
    ASSERT_TRUE(p.send_bytes(p.record(PROC_NATIVESQL, p.native_sql_args(conn, "select 2"), &xid)));
    EXPECT_TRUE(p.native_sql_reply(xid, "select 2"));
}

/* The first of two calls in one TLS record: its text, or 0 for one whose
 * record exactly fills the agent's receive buffer (4000 bytes), so that the
 * second call is left inside the TLS session, not in the record stream. */
class TlsSwitchTwoInOne : public ::testing::TestWithParam<size_t> {};

TEST_P(TlsSwitchTwoInOne, BothCallsAreAnswered)
{
    ASSERT_TRUE(keys().made);
    TlsPeer p(agent_with_key_file(keys().with_dh).tcp);
    uint32_t conn = 0;
    switch_and_open(p, &conn);
    if (HasFatalFailure())
        return;
    std::string text(GetParam(), 'f');
    uint32_t first, second;
    if (GetParam() == 0) {
        for (size_t n = 3900; n < 4000 && text.empty(); n++) {
            if (p.record(PROC_NATIVESQL, p.native_sql_args(conn, std::string(n, 'f')), &first)
                    .size() == 4000)
                text.assign(n, 'f');
        }
        ASSERT_FALSE(text.empty());
    }
    std::string both = p.record(PROC_NATIVESQL, p.native_sql_args(conn, text), &first) +
                       p.record(PROC_NATIVESQL, p.native_sql_args(conn, "second"), &second);
    ASSERT_TRUE(p.send_bytes(both));
    EXPECT_TRUE(p.native_sql_reply(first, text));
    EXPECT_TRUE(p.native_sql_reply(second, "second"));
}

INSTANTIATE_TEST_SUITE_P(TlsSwitch, TlsSwitchTwoInOne, ::testing::Values(size_t{5}, size_t{0}),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return std::string(i.param == 0 ? "FirstFillsTheReceiveBuffer"
                                                             : "Small");
                         });

TEST(TlsSwitch, AThousandCallsOfRandomSizes)
{
    ASSERT_TRUE(keys().made);
    TlsPeer p(agent_with_key_file(keys().with_dh).tcp);
    uint32_t conn = 0;
    switch_and_open(p, &conn);
    if (HasFatalFailure())
        return;
    std::mt19937 random(14);
    std::uniform_int_distribution<size_t> size(0, 4000);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 1000; i++) {
        std::string sql(size(random), ' ');
        for (char &c : sql)
            c = static_cast<char>(letter(random));
        uint32_t xid;
        ASSERT_TRUE(p.send_bytes(p.record(PROC_NATIVESQL, p.native_sql_args(conn, sql), &xid)));
        ASSERT_TRUE(p.native_sql_reply(xid, sql)) << "call " << i << " of " << sql.size() << " bytes";
    }
}

TEST(TlsSwitch, AHandshakeSentWithTheSwitchCallIsNotLost)
{
    ASSERT_TRUE(keys().made);
    TlsPeer p(agent_with_key_file(keys().with_dh).tcp);
    ASSERT_TRUE(p.connected());
    uint32_t made = p.ask_for_context(keys().with_dh);
    ASSERT_TRUE(made == 0 || made == 22) << made;
    /* The switch call and the first handshake flight in one write: the
     * agent's record stream reads both before it replies. */
    uint32_t xid;
    std::string bytes =
        p.record(PROC_SETOPTION, [](XDR *x) {
            return tvxc::wire::enc_setoption_args(x, 0, OPT_TLS_START, tvxc::InfoVal{});
        }, &xid);
    std::string hello = p.client_hello();
    ASSERT_FALSE(hello.empty());
    ASSERT_TRUE(p.send_bytes(bytes + hello));
    uint32_t rc = ~0u;
    ASSERT_TRUE(p.reply(xid, [&](XDR *x) { return tvxc::wire::dec_rc(x, rc); }));
    EXPECT_EQ(rc, 0u);
    ASSERT_TRUE(p.finish_tls());
    uint32_t conn = 0;
    ASSERT_TRUE(p.open_connection(&conn));
    ASSERT_TRUE(p.send_bytes(p.record(PROC_NATIVESQL, p.native_sql_args(conn, "after"), &xid)));
    EXPECT_TRUE(p.native_sql_reply(xid, "after"));
}

TEST(TlsSwitch, APeerGoneDuringAReplyEndsOnlyItsConnection)
{
    ASSERT_TRUE(keys().made);
    fake::Ports ports = agent_with_key_file(keys().with_dh);
    const int ended_before = fake::connections_ended();
    {
        TlsPeer p(ports.tcp);
        uint32_t conn = 0;
        switch_and_open(p, &conn);
        if (HasFatalFailure())
            return;
        uint32_t xid;
        std::string calls;
        for (int i = 0; i < 8; i++)
            calls += p.record(PROC_NATIVESQL, p.native_sql_args(conn, std::string(3000, 'x')), &xid);
        ASSERT_TRUE(p.send_bytes(calls));
        /* Gone at once, with a reset: the replies meet a dead socket. */
        linger hard{1, 0};
        setsockopt(p.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ASSERT_TRUE(fake::wait_connections_ended(ended_before + 1));
    TlsPeer q(ports.tcp);
    uint32_t conn = 0;
    switch_and_open(q, &conn);
}

TEST(TlsSwitch, OverUdpTheKeyFileOptionAnswersOne)
{
    ASSERT_TRUE(keys().made);
    fake::Ports ports = agent_with_key_file(keys().with_dh);
    tvxc::Client c;
    tvxc::ClientOptions o;
    o.transport = tvxc::Transport::udp;
    o.port = ports.udp;
    o.bind_address = "127.0.0.1";
    ASSERT_EQ(c.Open(o), 0);
    uint32_t rc = c.SetOption(0, OPT_TLS_KEYFILE, tvxc::InfoVal{1, keys().with_dh, 0});
    /* 22 when an earlier case of this process made the context. */
    EXPECT_TRUE(rc == 1 || rc == 22) << rc;
    c.Close();
}

/* ---- Clients that stall or fail inside TLS ---------------------------------- */

/* A short time limit for the run of one case, the 35 seconds again after. */
class ShortLimit {
public:
    ShortLimit() { tvxrpc::svctcp_set_read_timeout_ms(1000); }
    ~ShortLimit() { tvxrpc::svctcp_set_read_timeout_ms(0); }
};

/* How a client stops half-way: its last bytes, what it sends of them. */
struct StallCase {
    const char *name;
    /* Brings the peer to the point of stalling; the bytes it then sends
     * only the first half of. */
    std::string (*prepare)(TlsPeer &p);
};
void PrintTo(const StallCase &c, std::ostream *os) { *os << c.name; }

std::string stall_in_handshake(TlsPeer &p)
{
    uint32_t made = p.ask_for_context(keys().with_dh);
    if ((made != 0 && made != 22) || p.switch_option() != 0)
        return {};
    return p.client_hello();
}

std::string stall_in_call(TlsPeer &p)
{
    uint32_t conn = 0;
    switch_and_open(p, &conn);
    uint32_t xid;
    return p.sealed(p.record(PROC_NATIVESQL, p.native_sql_args(conn, std::string(500, 's')), &xid));
}

class TlsStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(TlsStall, TheConnectionEndsByItselfAndOthersAreServedMeanwhile)
{
    ASSERT_TRUE(keys().made);
    fake::Ports ports = agent_with_key_file(keys().with_dh);
    ShortLimit limit;
    const int ended_before = fake::connections_ended();
    TlsPeer stalled(ports.tcp);
    ASSERT_TRUE(stalled.connected());
    std::string last = GetParam().prepare(stalled);
    if (HasFatalFailure())
        return;
    ASSERT_GT(last.size(), 10u);
    ASSERT_TRUE(stalled.send_raw(last.substr(0, last.size() / 2)));

    /* Served while the other waits for its bytes. */
    TlsPeer other(ports.tcp);
    uint32_t conn = 0;
    switch_and_open(other, &conn);
    if (HasFatalFailure())
        return;
    auto served = [&](const std::string &sql) {
        uint32_t xid;
        return other.send_bytes(other.record(PROC_NATIVESQL, other.native_sql_args(conn, sql), &xid)) &&
               other.native_sql_reply(xid, sql);
    };
    EXPECT_TRUE(served("meanwhile"));

    EXPECT_TRUE(fake::wait_connections_ended(ended_before + 1)) << "the stalled connection stays";
    EXPECT_TRUE(stalled.closed_by_agent());
    EXPECT_TRUE(served("after"));
}

INSTANTIATE_TEST_SUITE_P(TlsSwitch, TlsStall,
                         ::testing::Values(StallCase{"HalfWayThroughTheHandshake",
                                                     stall_in_handshake},
                                           StallCase{"HalfWayThroughARecordInsideACall",
                                                     stall_in_call}),
                         [](const ::testing::TestParamInfo<StallCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(TlsSwitch, AThousandFailedHandshakesFromOneHostWriteAHandfulOfLines)
{
    ASSERT_TRUE(keys().made);
    fake::Ports ports = agent_with_key_file(keys().with_dh);
    tvxrpc::hsfail_reset();
    const int ended_before = fake::connections_ended();
    tlskeys::LogCapture log;
    constexpr int kFailures = 1000;
    for (int i = 0; i < kFailures; i++) {
        TlsPeer p(ports.tcp);
        ASSERT_TRUE(p.connected());
        uint32_t made = p.ask_for_context(keys().with_dh);
        ASSERT_TRUE(made == 0 || made == 22) << made;
        ASSERT_EQ(p.switch_option(), 0u);
        /* Not a TLS client at all. */
        ASSERT_TRUE(p.send_raw("GET / HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(p.closed_by_agent()) << "failure " << i;
    }
    ASSERT_TRUE(fake::wait_connections_ended(ended_before + kFailures));
    std::string text = log.text();
    int lines = 0, full = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++)
        lines++;
    for (size_t at = 0; (at = text.find("SSL_do_handshake", at)) != std::string::npos; at++)
        full++;
    EXPECT_EQ(full, 1) << text;
    EXPECT_LE(lines, 3) << text;
}

/* ---- The openssl command's client on a switched connection --------------- */

/* Copies bytes both ways between two sockets until one side ends. */
void relay(int a, int b)
{
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n <= 0 || send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                shutdown(to, SHUT_RDWR);
                return;
            }
        }
    }
}

/* What `openssl s_client` with the given options prints about a connection
 * switched by SetOption 0x10030002; it reaches the agent through a relay on
 * a port of its own, and runs under the test program's own OpenSSL
 * configuration whatever the agent's process runs under. */
std::string s_client_on_switched_connection(uint16_t agent_port, const std::string &key_file,
                                            const std::string &options, uint32_t *made)
{
    TlsPeer p(agent_port);
    *made = p.ask_for_context(key_file);
    if (p.switch_option() != 0)
        return "switch refused";
    int agent = p.release();

    uint16_t port = 0;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    listen(listener, 1);
    std::thread relayer([listener, agent] {
        int client = accept(listener, nullptr, nullptr);
        if (client >= 0) {
            relay(client, agent);
            close(client);
        }
    });
    std::string cmd = "OPENSSL_CONF='" + tlskeys::test_openssl_conf() +
                      "' openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                      options + " </dev/null 2>&1";
    std::string out = shell_output(cmd);
    /* A client that never connected leaves the relay in accept. */
    shutdown(listener, SHUT_RDWR);
    shutdown(agent, SHUT_RDWR);
    relayer.join();
    close(listener);
    close(agent);
    return out;
}

struct SClientCase {
    const char *name;
    std::string (*key_file)();
    std::string options;
    std::vector<const char *> shown;
};
void PrintTo(const SClientCase &c, std::ostream *os) { *os << c.name; }

class TlsSwitchSClient : public ::testing::TestWithParam<SClientCase> {};

const char *const DHE_SUITE = "DHE-RSA-AES128-GCM-SHA256";
const std::string DHE_TLS12 = std::string("-tls1_2 -cipher ") + DHE_SUITE;

/* Whether this machine's TLS library has the suite at all: under the test
 * program's own configuration only a library built or edited without it
 * refuses to name it. Asked of the openssl command, so that this process
 * has not yet initialised the library when a case names a configuration. */
bool library_has_suite(const char *suite)
{
    std::string cmd = "OPENSSL_CONF='" + tlskeys::test_openssl_conf() + "' openssl ciphers " +
                      suite + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

TEST_P(TlsSwitchSClient, ReportsTheKeyFilesDhGroupAndTls12OrNewer)
{
    ASSERT_TRUE(keys().made);
    const SClientCase &c = GetParam();
    if (c.options == DHE_TLS12 && !library_has_suite(DHE_SUITE))
        GTEST_SKIP() << "this machine's TLS library itself has no " << DHE_SUITE;
    std::string key_file = c.key_file();
    uint32_t made = ~0u;
    std::string out =
        s_client_on_switched_connection(agent_with_key_file(key_file).tcp, key_file, c.options, &made);
    if (made == 22)
        GTEST_SKIP() << "the process TLS context was made by an earlier case";
    ASSERT_EQ(made, 0u) << out;
    for (const char *s : c.shown)
        EXPECT_NE(out.find(s), std::string::npos) << "no '" << s << "' in:\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    TlsSwitch, TlsSwitchSClient,
    ::testing::Values(
        SClientCase{"DhOfTheKeyFile", [] { return keys().with_dh; }, DHE_TLS12,
                    {"Server Temp Key: DH, 3072 bits", "New, TLSv1.2"}},
        SClientCase{"LibrarysDhWithoutParametersInTheFile", [] { return keys().no_dh; }, DHE_TLS12,
                    {"Server Temp Key: DH, 2048 bits", "New, TLSv1.2"}},
        SClientCase{"NewestByDefault", [] { return keys().with_dh; }, "",
                    {"New, TLSv1.3"}},
        SClientCase{"Tls11Refused", [] { return keys().with_dh; },
                    "-tls1_1 -cipher DEFAULT@SECLEVEL=0", {"no peer certificate available"}}),
    [](const ::testing::TestParamInfo<SClientCase> &i) { return std::string(i.param.name); });

/* The system-wide TLS policy of the agent's host applies to the agent: an
 * agent whose host excludes DHE refuses a client that offers only DHE
 * suites and serves one that offers ECDHE. The agent runs in a new process
 * that names such a configuration before it first uses the TLS library;
 * the clients run under the test program's own, which allows both. */
TEST(TlsSwitch, TheHostsSystemPolicyAppliesToTheAgent)
{
    const char *const ciphers[] = {DHE_SUITE, "ECDHE-RSA-AES128-GCM-SHA256"};
    if (!library_has_suite(DHE_SUITE))
        GTEST_SKIP() << "this machine's TLS library itself has no " << DHE_SUITE
                     << ": no client can offer it";
    ChildResult r = run_isolated([&ciphers] {
        tlskeys::OpensslConf host({"DEFAULT:!kDHE:!kDHEPSK:!aDSS:@SECLEVEL=2",
                                   "P-384:P-521:P-256:X25519"});
        setenv("OPENSSL_CONF", host.path.c_str(), 1);
        tlskeys::KeyFiles files;
        if (!files.made)
            return;
        uint16_t port = agent_with_key_file(files.with_dh).tcp;
        for (const char *cipher : ciphers) {
            uint32_t made = ~0u;
            std::string out = s_client_on_switched_connection(
                port, files.with_dh, std::string("-tls1_2 -cipher ") + cipher, &made);
            fprintf(stderr, "==== %s %u\n%s", cipher, made, out.c_str());
        }
    });
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    auto section = [&r](const char *cipher) {
        size_t at = r.err.find(std::string("==== ") + cipher + " ");
        if (at == std::string::npos)
            return std::string();
        size_t end = r.err.find("\n==== ", at + 1);
        return r.err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    std::string dhe = section(ciphers[0]), ecdhe = section(ciphers[1]);
    ASSERT_FALSE(dhe.empty()) << r.err;
    ASSERT_FALSE(ecdhe.empty()) << r.err;
    EXPECT_EQ(dhe.find("==== " + std::string(ciphers[0]) + " 0\n"), 0u) << dhe;
    EXPECT_NE(dhe.find("New, (NONE), Cipher is (NONE)"), std::string::npos) << dhe;
    EXPECT_EQ(dhe.find("Server Temp Key"), std::string::npos) << dhe;
    EXPECT_EQ(ecdhe.find("==== " + std::string(ciphers[1]) + " 22\n"), 0u) << ecdhe;
    EXPECT_NE(ecdhe.find("New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"),
              std::string::npos)
        << ecdhe;
}

}  // namespace
