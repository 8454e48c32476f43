/*
 * The agent process as a broker runs it: the broker stand-in starts the
 * agent's main program (over a test engine), serves the link and reports
 * the ports; the tests then reach the agent over the network, send it
 * console events as signals and read its log file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rpc/rpc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/broker.h"
#include "support/child.h"

namespace {

// Each test starts a Broker over its own directory, waits in read_reply until the agent's ports
// are known, and then drives the agent from outside with RPC calls and signals. The log is read
// only after the broker's wait has returned, so the shutdown lines are already in it. The log name
// contains the agent's process id, which ties a file to one run. The parameterized fixtures below
// add only a table of cases to this one.
class AgentProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_ = dir_.file("agent.ini");
        std::ofstream(config_) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
    }

    std::string log_path(int agent_pid) const
    {
        return dir_.path + "/tvx_test_agent." + std::to_string(agent_pid) + ".log";
    }

    TempDir dir_;
    std::string config_;
};

bool_t xdr_nothing(XDR *, void *)
{
    return TRUE;
}

/* The library's coder type takes a variable argument list; ours do not. */
xdrproc_t as_xdrproc(bool_t (*coder)(XDR *, void *))
{
    // The detour through void (*)() keeps the compiler from warning about a cast between unlike
    // function types. The coder ignores both arguments, so it serves as argument and result coder
    // alike.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(coder));
}

/* Procedure 0 of program 300272 version 2: the dispatcher refuses it. */
enum clnt_stat call_null(const char *proto, unsigned port)
{
    // The port is already set, so the library does not ask the portmapper for it. With RPC_ANYSOCK
    // the library opens the socket itself, and clnt_destroy closes it again.
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    struct timeval wait = {10, 0};
    CLIENT *clnt = strcmp(proto, "tcp") == 0
                       ? clnttcp_create(&addr, 300272, 2, &sock, 0, 0)
                       : clntudp_create(&addr, 300272, 2, wait, &sock);
    // A client that cannot be created gives a status other than RPC_PROCUNAVAIL, so the callers'
    // checks fail instead of crashing on a null client.
    if (clnt == nullptr)
        return RPC_CANTSEND;
    // RPC_PROCUNAVAIL is the good outcome here: it comes back only if the request reached the
    // dispatcher and its reply returned, and it needs no database handle.
    enum clnt_stat st = clnt_call(clnt, 0, as_xdrproc(xdr_nothing), nullptr,
                                  as_xdrproc(xdr_nothing), nullptr, wait);
    clnt_destroy(clnt);
    return st;
}

/* CPU seconds (user and system) the process has used so far. */
double cpu_seconds(int pid)
{
    // The second field of the stat line is the program name in parentheses and may itself hold
    // spaces or parentheses, so splitting starts after the last ')'. The first word read is then
    // field 3; the loop discards fields 3 to 13, which leaves utime (14) and stime (15), both in
    // clock ticks.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 13; ++i)
        in >> field;
    in >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/* The descriptor limit that leaves the process `free` descriptor numbers
 * (it may hold inherited ones above). */
rlim_t limit_leaving(int pid, int free)
{
    // RLIMIT_NOFILE bounds the descriptor number, not how many are open, so gaps have to be
    // counted. With 0, 1, 2 and 5 open and free = 3, the unused numbers are 3, 4 and 6, and the
    // result is 7. The argument must be at least 1, or the countdown never meets zero.
    std::set<int> open;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.insert(std::stoi(e.path().filename().string()));
    int fd = 0;
    for (;; ++fd)
        if (!open.count(fd) && --free == 0)
            break;
    return static_cast<rlim_t>(fd + 1);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(AgentProcess, AcceptWithoutDescriptorsRestsAndServesOnceTheyAreFree)
{
    Broker broker("pipe", "udp,tcp", {"+loglevel", "7"}, dir_.path, config_);
    ASSERT_TRUE(broker.read_reply(2));
    const unsigned udp_port = broker.ports[0].second;
    const unsigned tcp_port = broker.ports[1].second;
    ASSERT_EQ(call_null("tcp", tcp_port), RPC_PROCUNAVAIL);

    /* Room for three more descriptors; ten clients then wait in the
     * backlog with the listener ready and every accept failing. */
    const rlim_t limit = limit_leaving(broker.agent_pid, 3);
    // Only the agent's limit is lowered; the test's own sockets are unaffected. Descriptors the
    // agent already holds stay open.
    rlimit lim{limit, limit};
    ASSERT_EQ(prlimit(broker.agent_pid, RLIMIT_NOFILE, &lim, nullptr), 0);
    std::vector<int> clients;
    for (int i = 0; i < 10; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(tcp_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting succeeds even while the agent cannot accept, because the kernel completes the
        // handshake and queues the connection on the listener.
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        clients.push_back(s);
    }
    // Gives the agent time to use up its spare descriptors and meet the failing accept before the
    // measurement begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    /* A main loop polling the failing listener would use these five
     * seconds whole. */
    const double before = cpu_seconds(broker.agent_pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double used = cpu_seconds(broker.agent_pid) - before;
    // A spinning loop would come near 5.0 seconds; the bound of 2.0 leaves room for a slow or busy
    // machine.
    EXPECT_LT(used, 2.0) << "CPU seconds of the agent in five seconds";
    EXPECT_EQ(call_null("udp", udp_port), RPC_PROCUNAVAIL) << "UDP is served meanwhile";

    // Closing the client ends lets the agent drop its accepted connections, which frees the
    // descriptors the next TCP call needs.
    for (int s : clients)
        close(s);
    EXPECT_EQ(call_null("tcp", tcp_port), RPC_PROCUNAVAIL) << "served again once freed";
    kill(broker.agent_pid, SIGHUP);
    EXPECT_EQ(broker.wait(), 0);
    std::string log = read_file(log_path(broker.agent_pid));
    // One line for the failure and one for the recovery: repeated failures during the wait must
    // not fill the log.
    EXPECT_EQ(count_of(log, "failed (Too many open files)"), 1u) << log;
    EXPECT_EQ(count_of(log, "works again"), 1u) << log;
}

TEST_F(AgentProcess, WithoutInternalPrintsUsageAndOpensNoLog)
{
    ChildResult r = run_in_child([&] {
        // Points temporary files at the test's directory, so a log opened by mistake would show up
        // in the listing below.
        setenv("TMPDIR", dir_.path.c_str(), 1);
        execl(TVX_TEST_AGENT_PATH, TVX_TEST_AGENT_PATH, "+loglevel", "7", nullptr);
        // Reached only if execl fails; 127 cannot be confused with the expected status 1.
        _exit(127);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("+loglevel"), std::string::npos);
    EXPECT_EQ(r.err.find("internal"), std::string::npos);
    EXPECT_NE(r.err.find("Compiled for Linux"), std::string::npos);
    std::string listing;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path))
        listing += e.path().filename().string() + " ";
    // The configuration file written by SetUp is the only entry allowed; the trailing space comes
    // from the joining above.
    EXPECT_EQ(listing, "agent.ini ");
}

struct LinkCase {
    const char *link;
};
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.link; }

class AgentLink : public AgentProcess, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AgentLink, PortsInRequestOrderAndBothReachable)
{
    Broker broker(GetParam().link, "udp,tcp", {"+loglevel", "7"}, dir_.path, config_);
    ASSERT_TRUE(broker.read_reply(2));
    // The length is checked separately because an empty token would also pass the digit check that
    // follows.
    EXPECT_EQ(broker.token.size(), 16u);
    EXPECT_EQ(broker.token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_EQ(broker.ports.size(), 2u);
    EXPECT_EQ(broker.ports[0].first, "udp");
    EXPECT_EQ(broker.ports[1].first, "tcp");
    EXPECT_EQ(call_null("udp", broker.ports[0].second), RPC_PROCUNAVAIL);
    EXPECT_EQ(call_null("tcp", broker.ports[1].second), RPC_PROCUNAVAIL);
    kill(broker.agent_pid, SIGHUP);
    EXPECT_EQ(broker.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, AgentLink, ::testing::Values(LinkCase{"pipe"}, LinkCase{"inherit"}),
                         [](const auto &info) { return std::string(info.param.link); });

// The message stops at the opening parenthesis, so the reason that follows it is not compared. An
// empty name, as in "udp,", leaves two spaces in the text.
struct BadRequestCase {
    const char *protocols;
    const char *message;
};
void PrintTo(const BadRequestCase &c, std::ostream *os) { *os << '"' << c.protocols << '"'; }

class AgentBadRequest : public AgentProcess,
                        public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(AgentBadRequest, EndsWithOneAfterTheMessage)
{
    Broker broker("pipe", GetParam().protocols, {"+loglevel", "7"}, dir_.path, config_);
    // rfind with position 0 matches only at the start of the line, so this tests for a prefix.
    ASSERT_EQ(broker.line().rfind("pid ", 0), 0u);
    EXPECT_EQ(broker.wait(), 1);
    std::string err = broker.stderr_text();
    // This test never calls read_reply, so the log is found by its extension rather than by
    // process id.
    std::string log = read_file(dir_.path + "/" + [&] {
        for (const auto &e : std::filesystem::directory_iterator(dir_.path))
            if (e.path().extension() == ".log")
                return e.path().filename().string();
        return std::string();
    }());
    EXPECT_NE(log.find(GetParam().message), std::string::npos) << log;
    EXPECT_NE(log.find("server shutting down"), std::string::npos);
}

// Cases are named by index because the protocol lists contain commas, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Requests, AgentBadRequest,
    ::testing::Values(BadRequestCase{"udp,foo", "unable to install foo protocol ("},
                      BadRequestCase{"udp,", "unable to install  protocol ("},
                      BadRequestCase{"spx", "unable to install spx protocol ("}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

struct SignalCase {
    int signo;
    int status;
    const char *line;
};
void PrintTo(const SignalCase &c, std::ostream *os) { *os << "signal " << c.signo; }

class AgentSignal : public AgentProcess, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(AgentSignal, EndsWithItsStatusAndLogsInOrder)
{
    const SignalCase &c = GetParam();
    Broker broker("pipe", "tcp", {"+loglevel", "7"}, dir_.path, config_);
    ASSERT_TRUE(broker.read_reply(1));
    kill(broker.agent_pid, SIGINT); /* Ctrl-C input is ignored */
    /* The agent still serves after SIGINT: a call is answered. */
    EXPECT_EQ(call_null("tcp", broker.ports[0].second), RPC_PROCUNAVAIL);
    kill(broker.agent_pid, c.signo);
    EXPECT_EQ(broker.wait(), c.status);
    std::string path = log_path(broker.agent_pid);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The log must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string log = read_file(path);
    size_t start = log.find("server starting");
    size_t event = log.find(c.line);
    size_t end = log.find("server shutting down");
    // These must stop the test: npos is the largest size_t, so a missing line could otherwise
    // satisfy the order checks below.
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(event, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(start, event);
    EXPECT_LT(event, end);
}

// An exit status keeps only its low eight bits, so 999 arrives as 231 (999 - 3 * 256).
INSTANTIATE_TEST_SUITE_P(
    Events, AgentSignal,
    ::testing::Values(SignalCase{SIGQUIT, 0, "<ctrl-Break>"},
                      SignalCase{SIGHUP, 0, "foreground window closed"},
                      SignalCase{SIGTERM, 999 & 0xFF, "received system shutdown request"}),
    [](const auto &info) { return "signal" + std::to_string(info.param.signo); });

TEST_F(AgentProcess, InheritedLinkEndsWhenTheBrokerDies)
{
    /* The agent outlives its killed broker: become its reaper to see how it
     * ends. */
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int agent_pid = 0;
    {
        Broker broker("inherit", "tcp", {"+loglevel", "7"}, dir_.path, config_);
        ASSERT_TRUE(broker.read_reply(1));
        agent_pid = broker.agent_pid;
        // SIGKILL cannot be caught, so the broker gets no chance to tell the agent to stop; the
        // agent has to notice the loss itself.
        kill(broker.pid(), SIGKILL);
        broker.wait();
    }
    int status = 0;
    ASSERT_EQ(waitpid(agent_pid, &status, 0), agent_pid);
    // The setting belongs to the whole process, so it is undone before later tests run.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(read_file(log_path(agent_pid)).find("server shutting down"), std::string::npos);
}

TEST_F(AgentProcess, DebugModeLogsToStandardErrorWithTheProgramName)
{
    // No +loglevel is passed here, unlike in the other broker tests; the loop at the end relies on
    // that.
    Broker broker("pipe", "tcp", {"+debug"}, dir_.path, config_);
    ASSERT_TRUE(broker.read_reply(1));
    kill(broker.agent_pid, SIGHUP);
    EXPECT_EQ(broker.wait(), 0);
    std::string err = broker.stderr_text();
    EXPECT_NE(err.find("tvx_test_agent: server starting"), std::string::npos) << err;
    EXPECT_NE(err.find("tvx_test_agent: server shutting down"), std::string::npos) << err;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path))
        EXPECT_NE(e.path().extension(), ".log") << "no log level, no log file";
}

}  // namespace
