/*
 * Tests of the test client over real sockets: each call's argument bytes as
 * they arrive, replies decoded into the methods' results, the credential and
 * the local address it calls from, raw calls and the reply statuses.
 *
 * The other end is a canned server on 127.0.0.1: it reads ONC RPC calls
 * itself (record marking on TCP, one datagram each on UDP), records them and
 * answers each with the reply the test has set up. It serves until the test
 * ends, then stops through its wake-up pipe.
 */
#include "client/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "client/wire.h"
#include "client/wire_test.h"

using namespace tvxc;
using namespace std::string_literals;

namespace {

// A call as Handle took it off the wire, without checking program, version or procedure, so a test
// can compare what the client really sent. cred_flavor is the RPC credential flavor (0 AUTH_NONE,
// 1 AUTH_SYS); args is whatever follows the verifier, XDR padding included.
struct RecordedCall {
    uint32_t prog = 0, vers = 0, proc = 0;
    uint32_t cred_flavor = 0;
    std::string peer;
    Bytes args;
};

// accept_stat closes the RPC reply header and results follow it unchanged, so they must already be
// in XDR form. A default one is a success without result bytes.
struct CannedReply {
    uint32_t accept_stat = 0;  /* 0 SUCCESS, 3 PROC_UNAVAIL, 4 GARBAGE_ARGS */
    Bytes results;
};

// Reads one big-endian word and advances pos by 4. With fewer than 4 bytes left it clears ok,
// leaves pos alone and returns 0: at pos 8 of 10 bytes, 12 > 10 fails. It never sets ok back to
// true, so a caller can read several words and check once.
uint32_t word_at(const Bytes &b, size_t &pos, bool &ok)
{
    if (pos + 4 > b.size()) {
        ok = false;
        return 0;
    }
    uint32_t v = (uint32_t(b[pos]) << 24) | (uint32_t(b[pos + 1]) << 16) |
                 (uint32_t(b[pos + 2]) << 8) | b[pos + 3];
    pos += 4;
    return v;
}

// The constructor opens the socket and starts one thread, which runs ServeTcp or ServeUdp until
// the destructor wakes it. reply_ and calls_ change while both threads run, so lock_ guards them;
// the descriptors and the port are set before the thread starts.
class CannedServer {
public:
    explicit CannedServer(Transport transport) : tcp_(transport == Transport::tcp)
    {
        fd_ = socket(AF_INET, tcp_ ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // sin_port is 0 here, so the kernel picks a free port and getsockname writes it back into
        // a. Any failure returns with port_ still 0 and no thread, which SetUp reports through its
        // port check.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            (tcp_ && listen(fd_, 4) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0 || pipe(wake_) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { tcp_ ? ServeTcp() : ServeUdp(); });
    }

    ~CannedServer()
    {
        // The thread is joinable only if the constructor reached its end. The wake-up byte is
        // never read, so the pipe stays readable and every later poll sees it, in Wait as in
        // ServeTcp's own loop. The descriptors are closed after the join because the thread polls
        // them until then.
        if (thread_.joinable()) {
            char c = 0;
            (void)!write(wake_[1], &c, 1);
            thread_.join();
        }
        close(fd_);
        close(wake_[0]);
        close(wake_[1]);
    }

    uint16_t port() const { return port_; }

    // The reply stays in force for every call until the next Answer. Set it before making the
    // call, because Handle reads it when the call arrives.
    void Answer(CannedReply reply)
    {
        std::lock_guard<std::mutex> g(lock_);
        reply_ = std::move(reply);
    }

    // Returns a copy, so the test can look through it while the thread goes on recording.
    std::vector<RecordedCall> Calls()
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

private:
    /* Waits until fd is readable; false when the test asks the server to stop. */
    bool Wait(int fd)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0)
            if (errno != EINTR)
                return false;
        // The pipe wins when both are readable, so pending input cannot put off the stop. A
        // hang-up on fd also ends the poll and gives true; the read that follows then finds the
        // end.
        return (p[1].revents & POLLIN) == 0;
    }

    // Gathers exactly n bytes over as many reads as the stream needs. It waits before each read,
    // so that a half-sent record cannot hold up the destructor's join. End of stream, a read error
    // or a stop request gives false, with buf perhaps partly filled.
    bool ReadFull(int fd, uint8_t *buf, size_t n)
    {
        while (n > 0) {
            if (!Wait(fd))
                return false;
            ssize_t got = read(fd, buf, n);
            if (got <= 0)
                return false;
            buf += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    /* Records the call and builds the reply message; empty when unreadable. */
    Bytes Handle(const Bytes &msg, const std::string &peer)
    {
        size_t pos = 0;
        bool ok = true;
        uint32_t xid = word_at(msg, pos, ok);
        RecordedCall call;
        word_at(msg, pos, ok);  /* CALL */
        word_at(msg, pos, ok);  /* RPC version */
        call.prog = word_at(msg, pos, ok);
        call.vers = word_at(msg, pos, ok);
        call.proc = word_at(msg, pos, ok);
        // Both parts are a flavor, a length and a body padded to a multiple of 4: a 5-byte body
        // moves pos by (5 + 3) / 4 * 4 = 8. The comparison with msg.size() rejects a body running
        // past the message before args is cut out at pos.
        for (int part = 0; part < 2 && ok; part++) {  /* credential, verifier */
            uint32_t flavor = word_at(msg, pos, ok);
            if (part == 0)
                call.cred_flavor = flavor;
            uint32_t len = word_at(msg, pos, ok);
            pos += (len + 3) / 4 * 4;
            ok = ok && pos <= msg.size();
        }
        if (!ok)
            return {};
        call.peer = peer;
        call.args.assign(msg.begin() + static_cast<long>(pos), msg.end());
        // The call is recorded before its reply is sent, so a client that has received the reply
        // will find its call in Calls().
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(std::move(call));
        Words w;
        // The header is the caller's xid, by which the client matches the reply, then REPLY,
        // accepted, an empty AUTH_NONE verifier (two words) and the accept status. With one result
        // word the message is 28 bytes.
        w.u(xid).u(1).u(0).u(0).u(0).u(reply_.accept_stat);
        w.b.insert(w.b.end(), reply_.results.begin(), reply_.results.end());
        return w.b;
    }

    /* One whole record from a connection; false when it ended or broke. */
    bool ReadRecord(int conn, Bytes &msg)
    {
        msg.clear();
        for (bool last = false; !last;) {
            uint8_t head[4];
            if (!ReadFull(conn, head, 4))
                return false;
            // The top bit marks the last fragment and the other 31 give its length: 0x8000002C is
            // a final fragment of 44 bytes. Fragments are appended to msg until that bit is seen.
            uint32_t h = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) |
                         (uint32_t(head[2]) << 8) | head[3];
            last = (h & 0x80000000u) != 0;
            size_t old = msg.size();
            msg.resize(old + (h & 0x7FFFFFFFu));
            if (!ReadFull(conn, msg.data() + old, h & 0x7FFFFFFFu))
                return false;
        }
        return true;
    }

    /* Serves every connection that comes, one record at a time. */
    void ServeTcp()
    {
        struct Conn {
            int fd;
            std::string peer;
        };
        std::vector<Conn> conns;
        for (bool stop = false; !stop;) {
            // Rebuilt on each round so that p[i] belongs to conns[i - 2]. The loop further down
            // depends on this offset.
            std::vector<pollfd> p = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
            for (const Conn &c : conns)
                p.push_back({c.fd, POLLIN, 0});
            if (poll(p.data(), p.size(), -1) < 0) {
                stop = errno != EINTR;
                continue;
            }
            if (p[0].revents != 0)
                break;
            if (p[1].revents & POLLIN) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                int conn = accept(fd_, reinterpret_cast<sockaddr *>(&peer), &len);
                char name[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &peer.sin_addr, name, sizeof name);
                if (conn >= 0)
                    conns.push_back({conn, name});
            }
            // A connection accepted in this round sits at the end of conns but has no entry in p,
            // so it waits for the next poll. ReadRecord stays with one connection until its record
            // is complete; the others wait meanwhile.
            for (size_t i = 2; i < p.size(); i++) {
                if (p[i].revents == 0)
                    continue;
                Conn &c = conns[i - 2];
                Bytes msg, reply;
                bool alive = ReadRecord(c.fd, msg);
                if (alive)
                    reply = Handle(msg, c.peer);
                // A record that Handle cannot parse gets no reply, but its connection stays open.
                if (alive && !reply.empty()) {
                    // The reply goes out as a single final fragment: 28 bytes get the mark
                    // 0x8000001C. Mark and message are joined into one write.
                    Bytes record = Words{}.u(0x80000000u | static_cast<uint32_t>(reply.size())).b;
                    record.insert(record.end(), reply.begin(), reply.end());
                    alive = write(c.fd, record.data(), record.size()) ==
                            static_cast<ssize_t>(record.size());
                }
                if (!alive) {
                    close(c.fd);
                    // Only marked here and erased after the loop, since erasing now would shift
                    // the later connections away from their entries in p.
                    c.fd = -1;
                }
            }
            std::erase_if(conns, [](const Conn &c) { return c.fd < 0; });
        }
        for (const Conn &c : conns)
            close(c.fd);
    }

    void ServeUdp()
    {
        for (;;) {
            if (!Wait(fd_))
                return;
            Bytes msg(8800);
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t got = recvfrom(fd_, msg.data(), msg.size(), 0,
                                   reinterpret_cast<sockaddr *>(&peer), &len);
            if (got < 0)
                return;
            // Cut to the datagram's real size, so that Handle's bounds checks and the recorded
            // args do not take in the unused rest of the buffer.
            msg.resize(static_cast<size_t>(got));
            char name[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, name, sizeof name);
            Bytes reply = Handle(msg, name);
            if (!reply.empty())
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer),
                       len);
        }
    }

    bool tcp_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    CannedReply reply_;
    std::vector<RecordedCall> calls_;
};

// Used as the suffix of the generated test names, so it must hold only characters that GoogleTest
// accepts there.
const char *transport_name(Transport t) { return t == Transport::tcp ? "Tcp" : "Udp"; }

/* A client connected to a fresh canned server over the test's transport. */
class ClientOver : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        ASSERT_NE(server_.port(), 0);
        ASSERT_EQ(Open(client_), 0);
    }

    // Opens any client against this test's server, so a test can add a second one with its own
    // local address or credential.
    int Open(Client &c, const std::string &bind_address = "", bool auth_sys = false)
    {
        ClientOptions o;
        o.transport = GetParam();
        o.port = server_.port();
        o.bind_address = bind_address;
        o.auth_sys = auth_sys;
        return c.Open(o);
    }

    // Gives an empty record when nothing has arrived, so that the comparisons in the test fail
    // instead of back() being called on an empty vector.
    RecordedCall LastCall()
    {
        auto calls = server_.Calls();
        return calls.empty() ? RecordedCall{} : calls.back();
    }

    // Declared before client_, so the client is destroyed first and the server is still running
    // when it closes.
    CannedServer server_{GetParam()};
    Client client_;
};

/* ---- Each method's arguments as they arrive, and its reply decoded ---- */

struct MethodCase {
    const char *name;
    uint32_t proc;
    // Compared byte for byte with the recorded args, so a missing, extra or reordered word fails
    // the case.
    Bytes expected_args;
    Bytes reply;
    // Makes the call and checks its results. An ASSERT in it leaves only this function, so the
    // test's own checks still run.
    std::function<void(Client &)> call_and_check;
};

// CString lengths count one more than the text ("odbc" is sent as 5), while Prepare's std::string
// is sent with its exact length ("select 1" as 8). Absent values and empty lists are a 0 word.
// XaXid's code is signed: 0xFFFFFFFD arrives as -3.
const MethodCase kMethodCases[] = {
    {"EnvInit", 4, Words{}.u(0).u(0).b, Words{}.u(0).u(1).b,
     [](Client &c) {
         uint32_t env = 0;
         EXPECT_EQ(c.EnvInit(&env), 0u);
         EXPECT_EQ(env, 1u);
     }},
    {"GetInfoText", 1, Words{}.u(1).u(0x11010000).b, Words{}.u(0).u(1).u(5).raw("odbc").b,
     [](Client &c) {
         InfoVal v;
         EXPECT_EQ(c.GetInfo(1, 0x11010000, &v), 0u);
         EXPECT_EQ(v.kind, 1);
         EXPECT_EQ(v.text, CString("odbc"));
     }},
    {"ConnectFailure", 6, Words{}.u(1).u(1).u(0).u(0).u(0).u(4).raw("dsn").u(0).u(0).u(0).u(0)
                              .u(0).u(0).u(0).u(0).b,
     Words{}.u(58).u(0).u(4).raw("a\nb").b,
     [](Client &c) {
         ConnParams p;
         p.dsn = "dsn";
         ConnectResult r;
         EXPECT_EQ(c.Connect(1, &p, &r), 58u);
         // The message is decoded although the result code is 58: a nonzero code from the server
         // is not a failed call, and last_status() stays RPC_SUCCESS.
         EXPECT_EQ(r.message, CString("a\nb"));
     }},
    {"Prepare", 12, Words{}.u(3).u(8).raw("select 1").b, Words{}.u(0).b,
     [](Client &c) { EXPECT_EQ(c.Prepare(3, "select 1"), 0u); }},
    {"ExecuteAnswersTheCode", 14, Words{}.u(3).b, Words{}.u(21).b,
     [](Client &c) { EXPECT_EQ(c.Execute(3), 21u); }},
    {"FetchRowSet", 20, Words{}.u(3).u(2).b,
     Words{}.u(0).u(1).u(2).u(5).u(4).u(0).u(7).u(0xFFFFFFFF).b,
     [](Client &c) {
         RowSet rs;
         EXPECT_EQ(c.Fetch(3, 2, &rs), 0u);
         ASSERT_EQ(rs.columns.size(), 1u);
         EXPECT_EQ(value_as<int32_t>(rs.columns[0].values[0]), 7);
         // The reply ends with 0xFFFFFFFF, which becomes the second row's 16-bit indicator; no
         // value word follows it.
         EXPECT_EQ(rs.columns[0].indicators[1], 0xFFFF);
     }},
    {"GetErrors", 3, Words{}.u(3).b, Words{}.u(0).u(0).u(1).u(4).raw("abc").b,
     [](Client &c) {
         StrList l;
         EXPECT_EQ(c.GetErrors(3, &l), 0u);
         EXPECT_EQ(l.texts, std::vector<CString>{"abc"});
     }},
    {"ParamData", 41, Words{}.u(3).b, Words{}.u(99).u(2).u(1).u(1).u(0).b,
     [](Client &c) {
         ParamDataResult r;
         EXPECT_EQ(c.ParamData(3, &r), 99u);
         EXPECT_EQ(r.param, 2);
         EXPECT_EQ(r.row, 1);
         EXPECT_EQ(r.row_status, std::vector<uint16_t>{0});
     }},
    {"PutDataWide", 29, Words{}.u(3).u(24).u(2).u(3).raw("\xE2\x82\xAC").b, Words{}.u(0).b,
     [](Client &c) { EXPECT_EQ(c.PutData(3, 24, 2, wide_bytes(u"\u20ac")), 0u); }},
    {"GetDataWide", 28, Words{}.u(3).u(1).u(1).u(100).b,
     Words{}.u(0).u(3).raw("\xE2\x82\xAC").u(24).u(1).b,
     [](Client &c) {
         DataChunk d;
         EXPECT_EQ(c.GetData(3, 1, 1, 100, &d), 0u);
         EXPECT_EQ(wide_units(d.data), u"\u20ac");
         // The reply's last word is 1, for one character, yet length is 2, the bytes of its single
         // UTF-16 unit. The text itself changes from three UTF-8 bytes to that unit.
         EXPECT_EQ(d.length, 2);
     }},
    {"ScrollFetchAbsentBlock", 42, Words{}.u(3).u(5).u(2).b, Words{}.u(1).u(0).u(0).u(7).b,
     [](Client &c) {
         FetchBlockResult r;
         EXPECT_EQ(c.ScrollFetch(3, 5, 2, &r), 1u);
         EXPECT_FALSE(r.block.has_value());
         EXPECT_EQ(r.total_rows, 7);
     }},
    {"SetPosStatuses", 27, Words{}.u(3).u(1).u(3).u(0).u(0).u(0).b,
     Words{}.u(0).u(2).u(6).u(0).b,
     [](Client &c) {
         std::vector<uint16_t> st;
         EXPECT_EQ(c.SetPos(3, 1, 3, 0, nullptr, {}, &st), 0u);
         EXPECT_EQ(st, (std::vector<uint16_t>{6, 0}));
     }},
    {"DDColumnsSearch", 31, Words{}.u(3).u(1).u(0).u(0).u(2).raw("T").u(2).raw("%").b,
     Words{}.u(0).b,
     [](Client &c) {
         // The two nullopt names travel as 0 words, unlike an empty text. The trailing {} adds
         // nothing to this procedure's arguments.
         CatalogArgs a{{std::nullopt, std::nullopt, "T", "%"}, {}};
         EXPECT_EQ(c.DDColumns(3, &a), 0u);
     }},
    {"GetColDescs", 16, Words{}.u(3).b,
     Words{}.u(0).u(1).u(1).raw("N").u(0).u(0).u(0).u(0).u(12).u(12).u(1).u(30).u(0).u(30)
         .u(17).u(30).b,
     [](Client &c) {
         std::vector<ColDesc> d;
         EXPECT_EQ(c.GetColDescs(3, &d), 0u);
         ASSERT_EQ(d.size(), 1u);
         EXPECT_EQ(d[0].name, "N");
         EXPECT_EQ(d[0].value_type, 17u);
     }},
    {"XaCommitWithoutXid", 57, Words{}.u(2).u(0).u(0).u(0).b, Words{}.u(0xFFFFFFFD).b,
     [](Client &c) { EXPECT_EQ(c.XaXid(57, 2, nullptr, 0, 0), -3); }},
    {"AllocPrepare", 46, Words{}.u(2).u(4).raw("abc").u(1).u(0).b, Words{}.u(0).u(9).b,
     [](Client &c) {
         uint32_t stmt = 0;
         EXPECT_EQ(c.AllocPrepare(2, "abc", 1, 0, &stmt), 0u);
         EXPECT_EQ(stmt, 9u);
     }},
};

// A fixture of its own lets this group be instantiated separately while sharing ClientOver's
// server and client.
class MethodsOver : public ClientOver {};

TEST_P(MethodsOver, SendTheirArgumentsAndDecodeTheirReplies)
{
    // All cases run in turn over the one client, so each also relies on the previous reply having
    // been fully consumed.
    for (const MethodCase &m : kMethodCases) {
        SCOPED_TRACE(m.name);
        server_.Answer({0, m.reply});
        m.call_and_check(client_);
        EXPECT_EQ(client_.last_status(), RPC_SUCCESS);
        RecordedCall call = LastCall();
        EXPECT_EQ(call.prog, AGENT_PROGRAM);
        EXPECT_EQ(call.vers, AGENT_VERSION);
        EXPECT_EQ(call.proc, m.proc);
        EXPECT_EQ(call.args, m.expected_args);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, MethodsOver,
                         ::testing::Values(Transport::tcp, Transport::udp),
                         [](const auto &info) { return transport_name(info.param); });

/* ---- Who the agent sees calling ---- */

class CallerOver : public ClientOver {};

TEST_P(CallerOver, DefaultsToLoopbackWithoutCredential)
{
    server_.Answer({0, Words{}.u(0).b});
    EXPECT_EQ(client_.Execute(1), 0u);
    EXPECT_EQ(LastCall().peer, "127.0.0.1");
    EXPECT_EQ(LastCall().cred_flavor, 0u);
}

TEST_P(CallerOver, BoundAddressAndUnixCredential)
{
    Client other;
    ASSERT_EQ(Open(other, "127.0.0.2", true), 0);
    server_.Answer({0, Words{}.u(0).b});
    EXPECT_EQ(other.Execute(1), 0u);
    EXPECT_EQ(LastCall().peer, "127.0.0.2");
    EXPECT_EQ(LastCall().cred_flavor, 1u);
}

TEST_P(CallerOver, UnusableBindAddressIsRefused)
{
    Client other;
    EXPECT_EQ(Open(other, "not-an-address"), EINVAL);
    EXPECT_FALSE(other.is_open());
    // A client whose Open failed can still be called; the method answers CALL_FAILED.
    EXPECT_EQ(other.Execute(1), CALL_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Transports, CallerOver, ::testing::Values(Transport::tcp, Transport::udp),
                         [](const auto &info) { return transport_name(info.param); });

/* ---- Raw calls and reply statuses ---- */

class RawOver : public ClientOver {};

TEST_P(RawOver, BytesTravelUnchangedAndTheReplyComesBack)
{
    // The length word claims 0x7FFFFFFF bytes but only "abc" follows, a mismatch a typed method
    // such as Prepare would not produce from a real string.
    Bytes hostile = Words{}.u(3).u(0x7FFFFFFF).raw("abc").b;
    server_.Answer({0, Words{}.u(0).u(42).b});
    Bytes reply;
    EXPECT_EQ(client_.RawCall(12, hostile, &reply), RPC_SUCCESS);
    EXPECT_EQ(LastCall().proc, 12u);
    EXPECT_EQ(LastCall().args, hostile);
    // RawCall does not interpret the results, so the leading 0, which a typed method would take as
    // the result code, is part of reply.
    EXPECT_EQ(reply, Words{}.u(0).u(42).b);
}

TEST_P(RawOver, SendOnlyDeliversTheCallWithoutWaiting)
{
    Bytes fetch;
    ASSERT_TRUE(wire::to_bytes([](XDR *x) { return wire::enc_fetch_args(x, 3, 10); }, &fetch));
    server_.Answer({0, Words{}.u(0).u(0).u(0).b});
    EXPECT_EQ(client_.SendOnly(20, fetch), RPC_TIMEDOUT);
    // The server may handle the first call before or after this line, so that call's reply can be
    // either one. It does not matter, because Execute must not take it for its own; the 7 is in
    // place before Execute sends.
    server_.Answer({0, Words{}.u(7).b});
    EXPECT_EQ(client_.Execute(1), 7u) << clnt_sperrno(client_.last_status());
    auto calls = server_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].proc, 20u);
    EXPECT_EQ(calls[0].args, Words{}.u(3).u(10).b);
    EXPECT_EQ(calls[1].proc, 14u);
}

TEST_P(RawOver, RefusedCallsReportTheirStatus)
{
    const struct {
        uint32_t accept_stat;
        clnt_stat expected;
    } cases[] = {{3, RPC_PROCUNAVAIL}, {4, RPC_CANTDECODEARGS}};
    // The server ignores the procedure number, so both calls get the same refusal. RawCall answers
    // the RPC status itself, whereas Execute answers CALL_FAILED and leaves the status in
    // last_status().
    for (const auto &c : cases) {
        server_.Answer({c.accept_stat, {}});
        Bytes reply;
        EXPECT_EQ(client_.RawCall(54, {}, &reply), c.expected);
        EXPECT_EQ(client_.Execute(1), CALL_FAILED);
        EXPECT_EQ(client_.last_status(), c.expected);
    }
}

TEST_P(RawOver, ShortReplyFailsTheCallAndTheNextCallWorks)
{
    server_.Answer({0, Words{}.u(0).u(3).b});  /* a row set without its row count */
    RowSet rs;
    EXPECT_EQ(client_.Fetch(1, 1, &rs), CALL_FAILED);
    EXPECT_EQ(client_.last_status(), RPC_CANTDECODERES);
    // A decoding failure must not close the client or leave part of the old reply to be read as
    // the next one.
    server_.Answer({0, Words{}.u(0).b});
    EXPECT_EQ(client_.Execute(1), 0u);
}

TEST_P(RawOver, UnencodableArgumentsFailAndTheNextCallWorks)
{
    // The value holds 2 bytes in a column described like FetchRowSet's, whose values are 4-byte
    // integers, so encoding fails on the client's side.
    RowSet bad{1, {Column{5, 4, {0}, {"ab"}}}};
    server_.Answer({0, Words{}.u(0).b});
    EXPECT_EQ(client_.SetParamData(1, &bad), CALL_FAILED);
    EXPECT_EQ(client_.last_status(), RPC_CANTENCODEARGS);
    // Procedure 40 lies just past the catalog range of 30 to 39.
    EXPECT_EQ(client_.Catalog(40, 1, nullptr), CALL_FAILED);
    server_.Answer({0, Words{}.u(5).b});
    // Answering 5, not the 0 set up earlier, shows that Execute got the reply to its own call.
    EXPECT_EQ(client_.Execute(1), 5u);
    EXPECT_EQ(LastCall().proc, 14u);
}

INSTANTIATE_TEST_SUITE_P(Transports, RawOver, ::testing::Values(Transport::tcp, Transport::udp),
                         [](const auto &info) { return transport_name(info.param); });

} // namespace
