/*
 * Tests of the listeners: TCP and UDP listeners made for an address and
 * served to the RPC library's clients, the TCP port range with ports held
 * by the test, the failures and their messages, address conversions, and a
 * capture of one exchange decoded by tshark as program 300272 version 2.
 * The port range's count and cursor are the process's, so each range case
 * runs in a child of its own.
 */
#define TVX_DEFINE_EXIT_HOOK
#include "support/rpc_peer.h"

#include "rpc/svctcp.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "support/shell.h"
#include "tvxnet/bsd/svc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using peer::events;

// Used both as the total time allowed to a call and as the resend interval given to
// clntudp_create.
const timeval WAIT = {60, 0};

// Sets only the IP address, in network byte order. The port stays as net_addr_clear leaves it:
// callers either set one themselves or read back the one that the bind gave.
NETADDR loopback_addr(uint32_t kind)
{
    NETADDR a;
    net_addr_clear(&a, kind);
    a.u.ip.addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A failed call is reported as 0, so callers need an argument whose successor is not 0, such as
// 41, which must come back as 42.
uint32_t call_inc(CLIENT *cl, uint32_t v)
{
    uint32_t out = 0;
    enum clnt_stat st =
        clnt_call(cl, peer::PROC_INC, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                  reinterpret_cast<char *>(&v), reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                  reinterpret_cast<char *>(&out), WAIT);
    return st == RPC_SUCCESS ? out : 0;
}

class ServedListener : public ::testing::Test {
protected:
    // The event record is shared by the tests of this program, so counts from an earlier test must
    // not satisfy a wait in this one.
    void SetUp() override { events.reset(); }
    void TearDown() override
    {
        // The loop is stopped before the transport is destroyed, since it could otherwise still be
        // serving it. The transport is null when a test ended before its listener was made.
        loop.stop();
        if (xprt != nullptr)
            xprt->xp_ops->xp_destroy(xprt);
    }
    tvxrpc::SVCXPRT *xprt = nullptr;
    peer::ServerLoop loop;
};

class Listener : public ServedListener, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Listener, ServesTheLibraryClient)
{
    uint32_t kind = GetParam();
    NETADDR addr = loopback_addr(kind);
    int sock = -1;
    xprt = svc_create_listener(&addr, &sock, peer::PROG, peer::VERS, peer::test_dispatch);
    ASSERT_NE(xprt, nullptr);
    EXPECT_EQ(sock, xprt->xp_sock);
    NETADDR bound;
    ASSERT_EQ(net_sock_address(&bound, xprt), 0);
    // The TCP listener reads back as this kind too, which is why the constant is compared here and
    // not the parameter.
    EXPECT_EQ(bound.kind, NETADDR_UDP) << "an IPv4 address reads back as kind 1";
    EXPECT_EQ(bound.u.ip.addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(bound.u.ip.port, 0);
    // NETADDR keeps the port in network byte order and the transport keeps it in host order, hence
    // the ntohs.
    EXPECT_EQ(ntohs(bound.u.ip.port), xprt->xp_port);
    EXPECT_EQ(addr.u.ip.port, bound.u.ip.port) << "the address is read back after the bind";

    if (kind == NETADDR_TCP) {
        // Threading is switched on before the loop starts, so the first connection is already
        // accepted in that mode. Only the TCP listener is given it.
        ASSERT_TRUE(xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_THREADED, nullptr));
    }
    loop.start();
    sockaddr_in to = peer::loopback(xprt->xp_port);
    // -1 makes the client library open a socket of its own, and the zero sizes in the TCP call
    // select its default buffers.
    int csock = -1;
    CLIENT *cl = kind == NETADDR_TCP
                     ? clnttcp_create(&to, peer::PROG, peer::VERS, &csock, 0, 0)
                     : clntudp_create(&to, peer::PROG, peer::VERS, WAIT, &csock);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(call_inc(cl, 41), 42u);
    clnt_destroy(cl);
    if (kind == NETADDR_TCP) {
        // Waits for the hook that follows the client's departure, so that TearDown does not
        // destroy the listener ahead of it. The UDP case has no such event to wait for.
        ASSERT_TRUE(events.wait_hooks(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Listener, ::testing::Values(NETADDR_UDP, NETADDR_TCP),
                         [](const auto &info) {
                             return std::string(info.param == NETADDR_TCP ? "tcp" : "udp");
                         });

/* n listening sockets on consecutive ports of 127.0.0.1, the last of them
 * at most max_last. */
struct HeldPorts {
    uint16_t base = 0;
    std::vector<int> socks;
    // The first port comes from loopback_socket and the rest must follow it directly. If a
    // neighbour is taken the whole run is given up and another start is tried, up to 100 times.
    // When no attempt succeeds, socks stays empty and base stays 0, so users check socks before
    // relying on the ports.
    explicit HeldPorts(int n, int max_last = 65535)
    {
        for (int attempt = 0; attempt < 100 && socks.empty(); attempt++) {
            uint16_t p = 0;
            int first = peer::loopback_socket(SOCK_STREAM, &p);
            if (first < 0)
                continue;
            // With n = 3 and a first port of 65534 the last would be 65536, past the limit, so
            // this start is dropped.
            if (p + n - 1 > max_last) {
                close(first);
                continue;
            }
            socks.push_back(first);
            for (int i = 1; i < n; i++) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = peer::loopback(static_cast<uint16_t>(p + i));
                if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                    close(s);
                    // Emptying socks marks the attempt as failed: the outer loop goes on and base
                    // is not set. The socket that failed to bind is closed on its own because it
                    // is not in the list yet.
                    release_all();
                    break;
                }
                socks.push_back(s);
            }
            if (!socks.empty())
                base = p;
        }
        // On Linux a listening socket keeps its port even from a binder that uses SO_REUSEADDR, so
        // the ports count as held for the code under test.
        for (int s : socks)
            listen(s, 1);
    }
    ~HeldPorts() { release_all(); }
    // The slot is set to -1 instead of being erased. Indices go on matching base + i, and
    // release_all does not close the same number twice, when it might already belong to another
    // file.
    void release(int i)
    {
        close(socks[static_cast<size_t>(i)]);
        socks[static_cast<size_t>(i)] = -1;
    }
    void release_all()
    {
        for (int s : socks)
            if (s >= 0)
                close(s);
        socks.clear();
    }
};

/* In a child: settings from the file's text, then listeners made one after
 * another; their ports (0 for a failure) are written to standard error. */
ChildResult listeners_in_child(const TempDir &dir, const std::string &ini, int count)
{
    std::string path = dir.file("tvx.ini");
    std::ofstream(path) << ini;
    return run_in_child([&] {
        // The order matters: net_init takes its settings from what has been loaded by then.
        net_config_load(path.c_str());
        if (net_init() != 0)
            _exit(10);
        for (int i = 0; i < count; i++) {
            // A new address for every listener, because svc_create_listener writes the bound port
            // back into it and the next one would otherwise start from that port.
            NETADDR a = loopback_addr(NETADDR_TCP);
            int sock = -1;
            tvxrpc::SVCXPRT *x =
                svc_create_listener(&a, &sock, peer::PROG, peer::VERS, peer::test_dispatch);
            // The listeners are not destroyed, so each keeps its port while the following ones
            // search. A failure is written as port=0, which keeps one line per attempt.
            fprintf(stderr, "port=%u\n", x != nullptr ? x->xp_port : 0u);
        }
        _exit(0);
    });
}

// The child's standard error also carries log messages, so only lines that begin with the prefix
// are taken. "port=5001" is cut after its five leading characters and gives 5001.
std::vector<unsigned> ports_of(const ChildResult &r)
{
    std::vector<unsigned> out;
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("port=", 0) == 0)
            out.push_back(static_cast<unsigned>(std::stoul(line.substr(5))));
    return out;
}

// Takes long values so that settings outside the port range, such as -5 or 70000, can be written
// too.
std::string range_ini(long low, long high)
{
    return "[Protocol TCP]\nPortLow=" + std::to_string(low) + "\nPortHigh=" +
           std::to_string(high) + "\n";
}

TEST(PortRange, TakesTheNextFreePortAfterHeldOnes)
{
    HeldPorts held(3);
    ASSERT_FALSE(held.socks.empty());
    // Only the last port of the range is free. With a base of 40000 the ports 40000 and 40001 are
    // refused and the listener must get 40002.
    held.release(2);
    TempDir dir;
    ChildResult r = listeners_in_child(dir, range_ini(held.base, held.base + 2), 1);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(ports_of(r), std::vector<unsigned>{held.base + 2u}) << r.err;
}

TEST(PortRange, LaterListenersContinueAfterTheLastPortTried)
{
    HeldPorts held(3);
    ASSERT_FALSE(held.socks.empty());
    // With a base of 40000 the first listener fails on 40000 and takes 40001. The second must go
    // on to 40002, which works only if both are made in the same child, where the cursor is kept.
    held.release(1);
    held.release(2);
    TempDir dir;
    ChildResult r = listeners_in_child(dir, range_ini(held.base, held.base + 2), 2);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(ports_of(r), (std::vector<unsigned>{held.base + 1u, held.base + 2u})) << r.err;
}

TEST(PortRange, FailsCleanlyWhenEveryPortIsHeld)
{
    HeldPorts held(2);
    ASSERT_FALSE(held.socks.empty());
    TempDir dir;
    // The range is exactly the two held ports, so the search has to end after trying them instead
    // of going round again. The last bind error then appears in the message.
    ChildResult r = listeners_in_child(dir, range_ini(held.base, held.base + 1), 1);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(ports_of(r), std::vector<unsigned>{0u});
    EXPECT_NE(r.err.find("unable to create listener (Address already in use)"), std::string::npos)
        << r.err;
}

TEST(PortRange, HighOfZeroMeansSixtyThousand)
{
    // The limit of 60000 matters because the range ends there when PortHigh is 0: a base of 60500
    // would lie above its end and the range would be refused.
    HeldPorts held(1, 60000);
    ASSERT_FALSE(held.socks.empty());
    held.release(0);
    TempDir dir;
    ChildResult r = listeners_in_child(dir, range_ini(held.base, 0), 1);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(ports_of(r), std::vector<unsigned>{held.base}) << r.err;
}

struct BadRange {
    const char *name;
    long low, high;
};
void PrintTo(const BadRange &c, std::ostream *os) { *os << c.name; }

class PortRangeRefused : public ::testing::TestWithParam<BadRange> {};

TEST_P(PortRangeRefused, NoListener)
{
    TempDir dir;
    // Two attempts in one child, so that a range refused once is not accepted by the second call
    // merely because it has been looked at before.
    ChildResult r = listeners_in_child(dir, range_ini(GetParam().low, GetParam().high), 2);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(ports_of(r), (std::vector<unsigned>{0u, 0u})) << "checked again at the next use";
    // Only the text up to the bracket is compared; the reason that follows it is left open.
    EXPECT_NE(r.err.find("unable to create listener ("), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Settings, PortRangeRefused,
                         ::testing::Values(BadRange{"high_below_low", 7000, 6000},
                                           BadRange{"negative_low", -5, 6000},
                                           BadRange{"high_above_65535", 6000, 70000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ListenerFailure, KindsThatCannotBeMade)
{
    for (uint32_t kind : {NETADDR_SPX, NETADDR_IPX, NETADDR_NONE}) {
        ChildResult r = run_in_child([kind] {
            /* A fork keeps this process's logger, which may have no sink
             * left: the lines are taken here and handed on. */
            LOG_CAPTURE log;
            NETADDR a;
            net_addr_clear(&a, kind);
            int sock = -1;
            tvxrpc::SVCXPRT *x =
                svc_create_listener(&a, &sock, peer::PROG, peer::VERS, peer::test_dispatch);
            fputs(log.text().c_str(), stderr);
            // Both results count: no transport is returned and the caller's socket variable is
            // still -1.
            _exit(x == nullptr && sock == -1 ? 0 : 1);
        });
        EXPECT_EQ(r.status, 0) << kind;
        EXPECT_NE(r.err.find("unable to create listener ("), std::string::npos) << r.err;
    }
}

// What matters is that its address differs from test_dispatch: the same program and version
// registered with another routine is what the next test needs to be refused.
void other_dispatch(tvxrpc::svc_req *, tvxrpc::SVCXPRT *x)
{
    tvxrpc::svcerr_systemerr(x);
}

TEST(ListenerFailure, RefusedRegistrationLeavesNoTransportBehind)
{
    ChildResult r = run_in_child([] {
        NETADDR a = loopback_addr(NETADDR_UDP);
        int sock = -1;
        // This listener succeeds and claims the program and version, so that both attempts below
        // fail at registration and not at making the socket.
        if (svc_create_listener(&a, &sock, peer::PROG, peer::VERS, peer::test_dispatch) == nullptr)
            _exit(10);
        // Counted after the first listener has been added, so any growth would come from a refused
        // one. The exit codes tell the steps apart: 10 for the first listener, 11 for an accepted
        // second one, 12 for a socket handed out, 13 for a changed count.
        uint32_t before = tvxrpc::svc_fdset.fd_count;
        for (uint32_t kind : {NETADDR_UDP, NETADDR_TCP}) {
            NETADDR b = loopback_addr(kind);
            int s2 = -1;
            if (svc_create_listener(&b, &s2, peer::PROG, peer::VERS, other_dispatch) != nullptr)
                _exit(11);
            if (s2 != -1)
                _exit(12);
        }
        /* The main loop would stop at a transport whose socket is closed. */
        _exit(tvxrpc::svc_fdset.fd_count == before ? 0 : 13);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("unable to register transport layer"), std::string::npos) << r.err;
}

TEST(NetAddr, ConversionsByKind)
{
    sockaddr_in sin{};
    NETADDR a = loopback_addr(NETADDR_TCP);
    a.u.ip.port = htons(4242);
    ASSERT_EQ(net_addr_to_sockaddr(&a, &sin), 0);
    EXPECT_EQ(sin.sin_family, AF_INET);
    EXPECT_EQ(sin.sin_port, htons(4242));
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    NETADDR back;
    ASSERT_EQ(net_addr_from_sockaddr(&sin, NETADDR_UDP, &back), 0);
    EXPECT_EQ(back.kind, NETADDR_UDP);
    EXPECT_EQ(back.u.ip.port, htons(4242));
    // The value 9 stands beside the named kinds as one that none of them uses; each conversion
    // must refuse it in the same way.
    for (uint32_t kind : {NETADDR_NONE, NETADDR_IPX, NETADDR_SPX, 9u}) {
        NETADDR n;
        net_addr_clear(&n, kind);
        EXPECT_EQ(net_addr_to_sockaddr(&n, &sin), -1) << kind;
        EXPECT_EQ(net_addr_from_sockaddr(&sin, kind, &n), -1) << kind;
        // Starts at 5, so the -1 checked below must have been written by the failing call.
        int s = 5;
        EXPECT_EQ(net_socket_for_kind(&s, kind), -1) << kind;
        EXPECT_EQ(s, -1);
    }
}

/* Runs a program with its standard output on a pipe (standard error
 * discarded); the pid, or -1. */
pid_t spawn(const std::vector<std::string> &args, int *out_fd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        // Both original ends are closed once standard output refers to the pipe. A copy left open
        // in the program would keep the reader from seeing the end of the stream.
        close(p[0]);
        close(p[1]);
        // The pointers refer to strings owned by args, which lives until execvp replaces the
        // process image. The cast is needed only because execvp takes pointers to non-const
        // characters.
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; 127 is the status shells use for a command that was not
        // found.
        _exit(127);
    }
    // The parent gives up its write end, since otherwise read_line would wait for more data after
    // the program had exited.
    close(p[1]);
    *out_fd = p[0];
    return pid;
}

/* The next line from fd; false at its end, or when wait_ms passes with no
 * new byte (-1 waits for ever). */
bool read_line(int fd, std::string *line, int wait_ms)
{
    line->clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return false;
        char c;
        // Reads one byte at a time so that nothing beyond the newline is consumed and the next
        // call starts exactly at the next line. The wait applies to each byte, not to the line as
        // a whole.
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
}

using Capture = ServedListener;

TEST_F(Capture, OneExchangeDecodesAsTheProgram)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    NETADDR addr = loopback_addr(NETADDR_TCP);
    int sock = -1;
    xprt = svc_create_listener(&addr, &sock, peer::PROG, peer::VERS, peer::test_dispatch);
    ASSERT_NE(xprt, nullptr);
    ASSERT_TRUE(xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_THREADED, nullptr));
    loop.start();
    std::string port = std::to_string(xprt->xp_port);

    /* Probe datagrams to a socket of ours show when the capture runs; of the
     * exchange, the opening (so that the stream is decoded from its start)
     * and the segments that carry data: the call and the reply. */
    uint16_t probe_port = 0;
    int probe_rx = peer::loopback_socket(SOCK_DGRAM, &probe_port);
    ASSERT_GE(probe_rx, 0);
    TempDir dir;
    std::string pcap = dir.file("exchange.pcap");
    int out_fd = -1;
    // -l flushes after each packet; without it the lines could sit in tshark's buffer, because its
    // output is a pipe, and the probes would seem unseen. -P prints the packets even though -w
    // also writes them to the file.
    pid_t pid = spawn({"tshark", "-i", "lo", "-l", "-P", "-n", "-w", pcap, "-T", "fields", "-e",
                       "tcp.len", "-f",
                       "(tcp port " + port + " and tcp[tcpflags] & (tcp-push|tcp-syn) != 0) or (udp port " +
                           std::to_string(probe_port) + ")"},
                      &out_fd);
    ASSERT_GT(pid, 0);
    // Covers the ways out of the test before its normal end, such as a failed ASSERT or a skip:
    // the pipe is closed and tshark is stopped and waited for, so no process is left behind.
    struct Reap {
        pid_t pid;
        int fd;
        ~Reap()
        {
            close(fd);
            if (pid > 0) {
                kill(pid, SIGINT);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{pid, out_fd};
    int probe_tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in probe_to = peer::loopback(probe_port);
    std::string line;
    bool capturing = false;
    /* Each probe that goes unseen is sent again; a second passes between
     * probes only so that tshark is not flooded while it starts. */
    for (int i = 0; i < 60 && !capturing; i++) {
        sendto(probe_tx, "p", 1, 0, reinterpret_cast<sockaddr *>(&probe_to), sizeof probe_to);
        // The return value is what counts, not the text, because the line for a probe is empty. Up
        // to 60 probes with a second of waiting each give tshark about a minute to start.
        capturing = read_line(out_fd, &line, 1000);
    }
    close(probe_tx);
    close(probe_rx);
    if (!capturing)
        GTEST_SKIP() << "tshark cannot capture on loopback here";

    sockaddr_in to = peer::loopback(xprt->xp_port);
    int csock = -1;
    CLIENT *cl = clnttcp_create(&to, peer::PROG, peer::VERS, &csock, 0, 0);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(call_inc(cl, 41), 42u);
    clnt_destroy(cl);
    ASSERT_TRUE(events.wait_hooks(1));

    /* Both data segments have been written once tshark has listed them
     * (a line per packet: the TCP payload length, empty for a probe). */
    int segments = 0;
    // Handshake segments list a length of 0 and late probe lines are empty, so only the call and
    // the reply are counted. A minute without output ends the loop and the assertion below then
    // fails.
    while (segments < 2 && read_line(out_fd, &line, 60000))
        if (!line.empty() && std::atoi(line.c_str()) > 0)
            segments++;
    ASSERT_EQ(segments, 2);
    // From here on the test stops tshark itself. With the pid cleared, Reap only closes the pipe
    // and does not signal a process number that may have been given to another process.
    reap.pid = 0;
    kill(pid, SIGINT);
    // tshark finishes the capture file on the interrupt, and the second tshark may read it only
    // after the first has exited.
    waitpid(pid, nullptr, 0);

    // The port is mapped to RPC by hand, and unknown programs are allowed because 300272 is not
    // one that tshark knows. The filter then leaves one line for the call and one for the reply.
    std::string fields = shell_output("tshark -r " + pcap + " -n -o rpc.dissect_unknown_programs:TRUE -Y rpc -d tcp.port==" + port +
                                    ",rpc -T fields -e rpc.msgtyp -e rpc.xid "
                                    "-e rpc.program -e rpc.programversion -e _ws.malformed "
                                    "2>/dev/null");
    std::istringstream in(fields);
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << fields;
    auto split = [](const std::string &l) {
        std::vector<std::string> f;
        std::stringstream ss(l);
        std::string part;
        while (std::getline(ss, part, '\t'))
            f.push_back(part.substr(0, part.find(','))); /* first of repeated fields */
        // getline yields no part after a trailing tab, so a line whose last field is empty gives
        // four parts instead of five. The resize adds the missing empty string, and indexes up to
        // 4 stay valid.
        f.resize(5);
        return f;
    };
    auto call = split(lines[0]);
    auto reply = split(lines[1]);
    // In the RPC protocol message type 0 is a call and 1 is a reply, so this also checks the order
    // of the two lines.
    EXPECT_EQ(call[0], "0") << fields;
    EXPECT_EQ(call[2], "300272") << fields;
    EXPECT_EQ(call[3], "2") << fields;
    EXPECT_EQ(reply[0], "1") << fields;
    EXPECT_FALSE(call[1].empty());
    EXPECT_EQ(call[1], reply[1]) << "the reply carries the call's xid";
    EXPECT_TRUE(call[4].empty() && reply[4].empty()) << "no malformed packet: " << fields;
}

}  // namespace
