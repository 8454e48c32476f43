/*
 * fetch_throughput: how fast rows come through the agent compared with the
 * driver manager itself, with figures that hold on a busy machine.
 *
 * For SQLite and PostgreSQL it fills a table of 200,000 rows and 5 columns
 * and fetches every row in blocks of 1000, directly through unixODBC in this
 * process and through tvx_sql_agent over loopback TCP with the test protocol
 * client. The direct pass makes the driver calls the agent makes for the
 * client's Prepare and Execute (SQLPrepare, the result described,
 * SQLExecute) and binds as the agent binds; a second direct pass runs the
 * query with SQLExecDirect instead, which a driver may run another way
 * (psqlodbc's prepared path is the slower). The passes alternate, five of
 * each kind; the first of each is a warm-up and is dropped; the median and
 * the spread (lowest, highest, and their distance in percent of the median)
 * of the rest are printed, and the ratio of the medians, with the medians
 * of each phase of a pass (execution, fetches, close). Then the fetch phase
 * alone, in passes that hold both cursors open and fetch each block from
 * one path and then from the other (the first changing from block to
 * block): the median time a block of each path and their ratio, on which
 * a load or a CPU's change of speed falls on both sides alike. Beside them:
 *   - a bare ONC RPC round trip between libtirpc's own client and server in
 *     this process (no agent code), and the agent's round trip for a call
 *     that never reaches the driver (GetInfo of the agent attribute), with
 *     their ratio;
 *   - aggregate rows per second with 1, 4 and 16 clients fetching the whole
 *     table at once, each on its own connection;
 *   - with --profile, where the time goes: one more agent pass recorded with
 *     perf (linux-perf) on the agent and on this process, and one more
 *     direct pass on this process, summed by the functions that enclose each
 *     phase, so that the driver's own fetch is seen in both.
 *
 *   fetch_throughput [--quick] [--profile] [--versus AGENT] [--cpu N] [RIGDIR]
 *
 * --quick keeps one pass of each kind (nothing dropped) for a smoke run.
 * --cpu N runs this process and every thread of the agents on CPU N for
 * everything but the figures of several clients at once (the database
 * server's processes stay where they are). On a virtual machine whose
 * CPUs differ in speed from one moment to the next, and where waking a
 * thread on another CPU is slow, the direct and the agent's passes then
 * meet the same CPU, and the client and the agent hand over on it; the
 * free figures are what a run without it prints.
 * --versus AGENT also starts AGENT (another build of tvx_sql_agent) and
 * fetches through it in the same passes and with the same numbers of
 * clients, taking turns at going first, so that two builds are compared
 * under the same load.
 * RIGDIR (or $TVX_ODBC_RIG) is an ODBC test rig made by tests/pg/start;
 * without one the program starts a rig of its own and stops it at the end.
 * The figures are printed, never judged: timings belong to no test.
 */
#include <rpc/rpc.h>
#include <sql.h>
#include <sqlext.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/wire.h"
#include "integration/broker.h"
#include "platform/memory.h"
#include "support/rig_env.h"

#include "bench_profile.h"

namespace {

constexpr int kRows = 200000;
constexpr uint16_t kBlock = 1000;
constexpr int kRoundTrips = 2000;
constexpr uint32_t kAgentAttribute = 0x11010000;

bool quick = false;
bool profile = false;
/* --versus: another agent program (another build), measured in the same
 * passes, so that two builds meet the same load. */
std::string versus_agent;
uint16_t versus_port = 0;
pid_t versus_pid = 0;
/* --cpu: the CPU of the single-client figures, or -1. */
int pinned_cpu = -1;
cpu_set_t all_cpus;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/* Every thread of pid onto the CPUs of set; threads made later take their
 * maker's. */
void set_affinity(pid_t pid, const cpu_set_t &set)
{
    for (pid_t tid : proc_threads(pid))
        sched_setaffinity(tid, sizeof set, &set);
}

/* With --cpu, this process and the agents onto that CPU (pin) or back onto
 * every CPU this process had at the start. */
void pin_agents(bool pin, pid_t agent_pid)
{
    if (pinned_cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(pinned_cpu, &one);
    const cpu_set_t &set = pin ? one : all_cpus;
    for (pid_t pid : {getpid(), agent_pid, versus_pid})
        if (pid > 0)
            set_affinity(pid, set);
}

/* Median and spread of the kept passes. */
struct Figures {
    double median = 0, low = 0, high = 0;
};

Figures summarise(std::vector<double> v)
{
    Figures f;
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    f.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    f.low = v.front();
    f.high = v.back();
    return f;
}

void print_figures(const char *name, const char *what, const Figures &f, const char *unit)
{
    printf("%-10s %-28s median %10.0f %s, spread %.0f-%.0f (%.0f%%)\n", name, what, f.median,
           unit, f.low, f.high, f.median > 0 ? 100 * (f.high - f.low) / f.median : 0.0);
}

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void report(SQLHSTMT hstmt, SQLHDBC hdbc, const char *what)
{
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLError(SQL_NULL_HENV, hdbc, hstmt, state, &native, message, sizeof message, &length);
    fprintf(stderr, "%s failed: %s %s\n", what, state, message);
}

/* A direct connection of this process through the driver manager. */
struct DIRECT {
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    bool open(const std::string &target)
    {
        SQLAllocEnv(&henv);
        SQLAllocConnect(henv, &hdbc);
        SQLRETURN rc = SQLDriverConnect(hdbc, nullptr, (SQLCHAR *)target.c_str(), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!ok(rc))
            report(SQL_NULL_HSTMT, hdbc, "SQLDriverConnect");
        return ok(rc);
    }
    bool exec(const std::string &sql)
    {
        SQLHSTMT hstmt;
        SQLAllocStmt(hdbc, &hstmt);
        SQLRETURN rc = SQLExecDirect(hstmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        if (!ok(rc) && rc != SQL_NO_DATA)
            report(hstmt, hdbc, sql.c_str());
        SQLFreeStmt(hstmt, SQL_DROP);
        return ok(rc) || rc == SQL_NO_DATA;
    }
    ~DIRECT()
    {
        if (hdbc) {
            SQLDisconnect(hdbc);
            SQLFreeConnect(hdbc);
        }
        if (henv)
            SQLFreeEnv(henv);
    }
};

const char *kQuery = "SELECT id, a, b, c, d FROM bench5";

/* Seconds of one pass spent in each phase: the query's execution, the
 * fetches, and the close. */
struct PHASES {
    double execute = 0, fetch = 0, close = 0;
};

/* The driver calls of the agent's Prepare and Execute of a statement
 * without markers: the text prepared, the markers counted, the result
 * described (name, type and updatability of each column), then executed. */
SQLRETURN prepare_and_execute(SQLHSTMT hstmt)
{
    SQLRETURN rc = SQLPrepare(hstmt, (SQLCHAR *)kQuery, SQL_NTS);
    if (!ok(rc))
        return rc;
    SQLSMALLINT markers = 0, columns = 0;
    SQLNumParams(hstmt, &markers);
    SQLNumResultCols(hstmt, &columns);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[128];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLLEN updatable = 0;
        SQLDescribeCol(hstmt, c, name, sizeof name, &name_length, &type, &size, &digits,
                       &nullable);
        SQLColAttributes(hstmt, c, SQL_COLUMN_UPDATABLE, nullptr, 0, nullptr, &updatable);
    }
    return SQLExecute(hstmt);
}

/* The buffer length the direct pass binds the text column with: the
 * agent's slot width for it, learnt from the agent before the passes
 * (room for every character of the column at its longest in UTF-8, which a
 * driver may pad to the end). */
SQLLEN text_width = 22;

/* The query's result in this process, bound by column as the agent binds
 * it, with the agent's buffer lengths, read a block of kBlock rows at a
 * time through SQLExtendedFetch. The query runs as the agent runs it
 * (prepared, described, executed), or with exec_direct through
 * SQLExecDirect, which some drivers run another way. */
struct DIRECT_CURSOR {
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    std::vector<SQLINTEGER> id = std::vector<SQLINTEGER>(kBlock), a = id;
    std::vector<double> b = std::vector<double>(kBlock);
    std::vector<char> c;
    std::vector<SQL_DATE_STRUCT> d = std::vector<SQL_DATE_STRUCT>(kBlock);
    std::vector<SQLLEN> cells = std::vector<SQLLEN>(size_t{kBlock} * 5);
    std::vector<SQLUSMALLINT> status = std::vector<SQLUSMALLINT>(kBlock);

    DIRECT_CURSOR() = default;
    DIRECT_CURSOR(const DIRECT_CURSOR &) = delete;
    DIRECT_CURSOR &operator=(const DIRECT_CURSOR &) = delete;

    bool open(DIRECT &db, bool exec_direct)
    {
        hdbc = db.hdbc;
        SQLAllocStmt(hdbc, &hstmt);
        SQLSetStmtOption(hstmt, SQL_ROWSET_SIZE, kBlock);
        SQLRETURN executed = exec_direct ? SQLExecDirect(hstmt, (SQLCHAR *)kQuery, SQL_NTS)
                                         : prepare_and_execute(hstmt);
        if (!ok(executed)) {
            report(hstmt, hdbc, "direct SELECT");
            return false;
        }
        return true;
    }
    void bind()
    {
        c.assign(size_t{kBlock} * static_cast<size_t>(text_width), 0);
        SQLBindCol(hstmt, 1, SQL_C_SLONG, id.data(), 4, &cells[0]);
        SQLBindCol(hstmt, 2, SQL_C_SLONG, a.data(), 4, &cells[kBlock]);
        SQLBindCol(hstmt, 3, SQL_C_DOUBLE, b.data(), 8, &cells[2 * kBlock]);
        SQLBindCol(hstmt, 4, SQL_C_CHAR, c.data(), text_width, &cells[3 * kBlock]);
        SQLBindCol(hstmt, 5, SQL_C_DATE, d.data(), sizeof(SQL_DATE_STRUCT), &cells[4 * kBlock]);
    }
    /* The rows of the next block: 0 at the end, -1 on failure. */
    long fetch()
    {
        SQLULEN fetched = 0;
        SQLRETURN rc = SQLExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
        if (rc == SQL_NO_DATA)
            return 0;
        if (!ok(rc)) {
            report(hstmt, hdbc, "SQLExtendedFetch");
            return -1;
        }
        return static_cast<long>(fetched);
    }
    ~DIRECT_CURSOR()
    {
        if (hstmt != SQL_NULL_HSTMT)
            SQLFreeStmt(hstmt, SQL_DROP);
    }
};

/* Every row in blocks of kBlock through a DIRECT_CURSOR; the number of
 * rows. */
long direct_fetch(DIRECT &db, PHASES *phases = nullptr, bool exec_direct = false)
{
    PHASES own;
    PHASES &ph = phases ? *phases : own;
    auto t0 = Clock::now();
    long rows = 0;
    {
        DIRECT_CURSOR cursor;
        if (!cursor.open(db, exec_direct))
            return -1;
        ph.execute = seconds_since(t0);
        auto t1 = Clock::now();
        cursor.bind();
        for (;;) {
            long got = cursor.fetch();
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            rows += got;
        }
        ph.fetch = seconds_since(t1);
        t0 = Clock::now();
    }
    ph.close = seconds_since(t0);
    return rows;
}

struct AGENT_SESSION {
    tvxc::Client client;
    uint32_t env = 0, conn = 0, stmt = 0;
    bool open(uint16_t port, const std::string &target)
    {
        tvxc::ClientOptions options;
        options.port = port;
        if (client.Open(options) != 0 || client.EnvInit(&env) != 0)
            return false;
        tvxc::InfoVal info;
        client.GetInfo(env, kAgentAttribute, &info);
        tvxc::ConnParams params;
        params.connect_string = target;
        tvxc::ConnectResult connected;
        if (client.Connect(env, &params, &connected) != 0) {
            fprintf(stderr, "agent connect failed: %s\n", connected.message.value_or("").c_str());
            return false;
        }
        conn = connected.connection;
        return client.AllocCursor(conn, &stmt) == 0;
    }
    ~AGENT_SESSION()
    {
        if (stmt)
            client.FreeCursor(stmt);
        if (conn)
            client.Disconnect(conn);
        if (env)
            client.EnvDone(env);
    }
};

/* Every row through the agent; the number of rows, -1 on failure. When
 * last_block is given, it gets the last full block (for the decoding
 * measurement). */
long agent_fetch(AGENT_SESSION &s, tvxc::RowSet *last_block = nullptr,
                 PHASES *phases = nullptr)
{
    PHASES own;
    PHASES &ph = phases ? *phases : own;
    auto t0 = Clock::now();
    if (s.client.Prepare(s.stmt, kQuery) != 0 || s.client.Execute(s.stmt) != 0)
        return -1;
    ph.execute = seconds_since(t0);
    auto t1 = Clock::now();
    long rows = 0;
    /* One row set for the whole pass, as a client reading a result would
     * keep it: each block is decoded into the room the last one left. */
    tvxc::RowSet block;
    for (;;) {
        if (s.client.Fetch(s.stmt, kBlock, &block) != 0)
            return -1;
        if (block.rows == 0)
            break;
        rows += block.rows;
        if (last_block != nullptr && block.rows == kBlock)
            std::swap(*last_block, block);
    }
    ph.fetch = seconds_since(t1);
    auto t2 = Clock::now();
    s.client.CloseCursor(s.stmt);
    ph.close = seconds_since(t2);
    return rows;
}

/* The fetch phase of both paths at once, block by block: the direct cursor
 * and the agent's cursor are both open on the query, and each block is
 * fetched from one and then from the other, the first of the two changing
 * from block to block. A CPU that slows down or speeds up, or a load that
 * comes and goes, then falls on both within a millisecond, where whole
 * passes meet it seconds apart. Microseconds a block of each path, summed
 * over the blocks of a pass; false when a path fails or they disagree on
 * the rows. */
bool interleaved_blocks(DIRECT &db, AGENT_SESSION &s, double *direct_us, double *agent_us)
{
    DIRECT_CURSOR cursor;
    if (!cursor.open(db, false) || s.client.Prepare(s.stmt, kQuery) != 0 ||
        s.client.Execute(s.stmt) != 0)
        return false;
    cursor.bind();
    tvxc::RowSet block;
    double direct_s = 0, agent_s = 0;
    long blocks = 0;
    for (bool direct_first = true;; direct_first = !direct_first) {
        long direct_rows = 0;
        auto timed_direct = [&] {
            auto t = Clock::now();
            direct_rows = cursor.fetch();
            direct_s += seconds_since(t);
        };
        auto timed_agent = [&] {
            auto t = Clock::now();
            int rc = s.client.Fetch(s.stmt, kBlock, &block);
            agent_s += seconds_since(t);
            return rc == 0;
        };
        if (direct_first)
            timed_direct();
        if (!timed_agent())
            return false;
        if (!direct_first)
            timed_direct();
        if (direct_rows < 0 || direct_rows != static_cast<long>(block.rows))
            return false;
        if (direct_rows == 0)
            break;
        ++blocks;
    }
    s.client.CloseCursor(s.stmt);
    if (blocks * kBlock != kRows)
        return false;
    *direct_us = direct_s / static_cast<double>(blocks) * 1e6;
    *agent_us = agent_s / static_cast<double>(blocks) * 1e6;
    return true;
}

/* ---- The bare RPC round trip: libtirpc's own client and server ---------- */

constexpr rpcprog_t kBareProgram = 0x3fff0272;

/* Takes the same arguments as GetInfo (two words) and answers as GetInfo
 * answers the agent attribute (code, kind 1, a text of four bytes). */
void bare_dispatch(struct svc_req *rq, SVCXPRT *xprt)
{
    if (rq->rq_proc == NULLPROC) {
        auto nothing = [](XDR *, void *) -> bool_t { return TRUE; };
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(+nothing), nullptr);
        return;
    }
    uint32_t args[2] = {};
    auto decode = [](XDR *x, void *p) -> bool_t {
        auto *a = static_cast<uint32_t *>(p);
        return xdr_uint32_t(x, &a[0]) && xdr_uint32_t(x, &a[1]);
    };
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(+decode), reinterpret_cast<char *>(args))) {
        svcerr_decode(xprt);
        return;
    }
    auto encode = [](XDR *x, void *) -> bool_t {
        uint32_t rc = 0;
        int32_t kind = 1;
        return xdr_uint32_t(x, &rc) && xdr_int32_t(x, &kind) &&
               tvxc::wire::enc_cstring(x, std::string("odbc"));
    };
    svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(+encode), nullptr);
}

/* Starts the bare server on a thread of its own; its port, or 0. */
uint16_t start_bare_server()
{
    SVCXPRT *xprt = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (xprt == nullptr)
        return 0;
    if (!svc_register(xprt, kBareProgram, 2, bare_dispatch, 0))
        return 0;
    std::thread([] { svc_run(); }).detach();
    return static_cast<uint16_t>(xprt->xp_port);
}

/* Microseconds per GetInfo-shaped call of the bare server. */
double bare_round_trip(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = RPC_ANYSOCK;
    CLIENT *clnt = clnttcp_create(&addr, kBareProgram, 2, &fd, 0, 0);
    if (clnt == nullptr)
        return 0;
    timeval timeout{60, 0};
    tvxc::Client::Coder encode = [](XDR *x) {
        return tvxc::wire::enc_getinfo_args(x, 0xaaaa0000, kAgentAttribute);
    };
    tvxc::Client::Coder decode = [](XDR *x) {
        uint32_t rc;
        tvxc::InfoVal value;
        return tvxc::wire::dec_getinfo_res(x, rc, value);
    };
    auto run = [](XDR *x, void *coder) -> bool_t {
        return x->x_op == XDR_FREE || (*static_cast<tvxc::Client::Coder *>(coder))(x);
    };
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i)
        clnt_call(clnt, 1, reinterpret_cast<xdrproc_t>(+run), reinterpret_cast<char *>(&encode),
                  reinterpret_cast<xdrproc_t>(+run), reinterpret_cast<char *>(&decode), timeout);
    double us = seconds_since(start) / kRoundTrips * 1e6;
    clnt_destroy(clnt);
    return us;
}

/* Microseconds per GetInfo of the agent attribute through the agent. */
double agent_round_trip(AGENT_SESSION &s)
{
    tvxc::InfoVal info;
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i)
        s.client.GetInfo(s.env, kAgentAttribute, &info);
    return seconds_since(start) / kRoundTrips * 1e6;
}

/* ---- Profile ------------------------------------------------------------- */

/* The samples of pid while work runs, with call graphs; the data file, or "". */
std::string record(pid_t pid, const std::string &file, const std::function<void()> &work)
{
    return perf_record(pid, file, {"-F", "2000", "--call-graph", "dwarf,16384"}, work);
}

std::map<std::string, double> shares(const std::string &file,
                                     const std::vector<std::string> &words)
{
    return perf_shares(file, words, "0.5");
}

std::string proc_of(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/stat";
}

/* Minor page faults so far (field 10 of the stat file). */
unsigned long minor_faults(pid_t pid)
{
    return proc_stat_field(proc_of(pid), 10);
}

double cpu_seconds(pid_t pid)
{
    return proc_stat_cpu(proc_of(pid));
}

/* What the agent and this process spend per block of one more agent pass. */
void print_profile(const char *name, AGENT_SESSION &s, DIRECT &db, pid_t agent_pid,
                   const std::string &work)
{
    if (system("perf --version >/dev/null 2>&1") != 0) {
        printf("%-10s profile: perf not found (linux-perf)\n", name);
        return;
    }
    long rows = 0;
    double agent_cpu = 0, own_cpu = 0;
    unsigned long agent_faults = 0, own_faults = 0;
    std::string own_file;
    const std::string base = work + "/" + name;
    std::string agent_file = record(agent_pid, base + "-agent.perf", [&] {
        own_file = record(getpid(), base + "-client.perf", [&] {
            double a0 = cpu_seconds(agent_pid), c0 = cpu_seconds(getpid());
            unsigned long af = minor_faults(agent_pid), cf = minor_faults(getpid());
            rows = agent_fetch(s);
            agent_cpu = cpu_seconds(agent_pid) - a0;
            own_cpu = cpu_seconds(getpid()) - c0;
            agent_faults = minor_faults(agent_pid) - af;
            own_faults = minor_faults(getpid()) - cf;
        });
    });
    if (agent_file.empty() || own_file.empty() || rows <= 0) {
        printf("%-10s profile: perf record failed\n", name);
        return;
    }
    double blocks = double(rows) / kBlock;
    auto agent = shares(agent_file, {"ODBC_Execute", "ODBC_Fetch", "xdr_ROWSET",
                                     "svctcp_writetcp", "svctcp_readtcp", "ODBC_CloseCursor"});
    auto client = shares(own_file, {"dec_rowset", "__libc_read", "__libc_write", "clnt_call"});
    auto us = [&](double pct, double cpu) { return pct / 100 * cpu / blocks * 1e6; };
    double encode = agent["xdr_ROWSET"] - agent["svctcp_writetcp"];
    double rest = 100 - agent["ODBC_Execute"] - agent["ODBC_Fetch"] - agent["xdr_ROWSET"] -
                  agent["svctcp_readtcp"] - agent["ODBC_CloseCursor"];
    printf("%-10s page faults per block: agent %.1f, client %.1f\n", name,
           agent_faults / blocks, own_faults / blocks);
    printf("%-10s agent per block (CPU %.0f us): driver fetch %.0f us, encoding %.0f us, "
           "sending %.0f us, receiving calls %.0f us; the query's execution and close %.0f us, "
           "rest %.0f us\n",
           name, agent_cpu / blocks * 1e6, us(agent["ODBC_Fetch"], agent_cpu),
           us(encode, agent_cpu), us(agent["svctcp_writetcp"], agent_cpu),
           us(agent["svctcp_readtcp"], agent_cpu),
           us(agent["ODBC_Execute"] + agent["ODBC_CloseCursor"], agent_cpu), us(rest, agent_cpu));
    printf("%-10s client per block (CPU %.0f us): receiving %.0f us, decoding %.0f us, "
           "sending calls %.0f us\n",
           name, own_cpu / blocks * 1e6, us(client["__libc_read"], own_cpu),
           us(client["dec_rowset"] - client["__libc_read"], own_cpu),
           us(client["__libc_write"], own_cpu));

    /* The same driver without the agent: one direct pass of this process. */
    double direct_cpu = 0;
    long direct_rows = 0;
    unsigned long direct_faults = 0;
    std::string direct_file = record(getpid(), base + "-direct.perf", [&] {
        double c0 = cpu_seconds(getpid());
        unsigned long f0 = minor_faults(getpid());
        direct_rows = direct_fetch(db);
        direct_cpu = cpu_seconds(getpid()) - c0;
        direct_faults = minor_faults(getpid()) - f0;
    });
    if (direct_file.empty() || direct_rows <= 0) {
        printf("%-10s profile: perf record of the direct pass failed\n", name);
        return;
    }
    auto direct = shares(direct_file, {"SQLPrepare", "SQLExecute", "SQLExtendedFetch",
                                       "SQLFreeStmt"});
    printf("%-10s direct per block (CPU %.0f us, %.1f page faults): driver fetch %.0f us; the "
           "query's execution and close %.0f us\n",
           name, direct_cpu / blocks * 1e6, direct_faults / blocks,
           us(direct["SQLExtendedFetch"], direct_cpu),
           us(direct["SQLPrepare"] + direct["SQLExecute"] + direct["SQLFreeStmt"], direct_cpu));
}

/* Decoding alone, from memory: what the test client's own coder costs per
 * block, without the network. */
double decode_us(const tvxc::RowSet &block)
{
    std::vector<uint8_t> bytes;
    if (block.rows == 0 ||
        !tvxc::wire::to_bytes([&](XDR *x) { return tvxc::wire::enc_rowset(x, block); }, &bytes))
        return 0;
    constexpr int kTimes = 50;
    auto start = Clock::now();
    tvxc::RowSet out;
    for (int i = 0; i < kTimes; ++i) {
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), static_cast<u_int>(bytes.size()),
                      XDR_DECODE);
        tvxc::wire::dec_rowset(&x, out);
        xdr_destroy(&x);
    }
    return seconds_since(start) / kTimes * 1e6;
}

/* ---- Concurrent clients -------------------------------------------------- */

/* Aggregate rows per second of n clients, each fetching the whole table on
 * its own connection, all started together. */
double concurrent_rate(int n, uint16_t port, const std::string &target)
{
    std::vector<std::unique_ptr<AGENT_SESSION>> sessions;
    for (int i = 0; i < n; ++i) {
        sessions.push_back(std::make_unique<AGENT_SESSION>());
        if (!sessions.back()->open(port, target))
            return 0;
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<long> rows{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready++;
            while (!go)
                std::this_thread::yield();
            long got = agent_fetch(*sessions[i]);
            rows += got > 0 ? got : 0;
        });
    }
    while (ready < n)
        std::this_thread::yield();
    auto start = Clock::now();
    go = true;
    for (auto &t : threads)
        t.join();
    return rows / seconds_since(start);
}

/* ---- One driver ------------------------------------------------------- */

void measure(const char *name, const std::string &target, const std::string &fill,
             uint16_t port, uint16_t bare_port, pid_t agent_pid, const std::string &work)
{
    DIRECT db;
    if (!db.open(target))
        return;
    db.exec("DROP TABLE IF EXISTS bench5");
    if (!db.exec("CREATE TABLE bench5 (id integer, a integer, b double precision, c varchar(20), "
                 "d date)") ||
        !db.exec(fill))
        return;
    AGENT_SESSION s;
    if (!s.open(port, target)) {
        fprintf(stderr, "%s: no agent session\n", name);
        return;
    }

    {
        /* The agent's slot width of the text column, from one block. */
        text_width = 22;
        tvxc::RowSet first;
        if (s.client.Prepare(s.stmt, kQuery) == 0 && s.client.Execute(s.stmt) == 0 &&
            s.client.Fetch(s.stmt, 1, &first) == 0 && first.columns.size() == 5 &&
            first.columns[3].width > 0)
            text_width = first.columns[3].width;
        s.client.CloseCursor(s.stmt);
        printf("%-10s text column bound %ld bytes long, as the agent binds it\n", name,
               static_cast<long>(text_width));
    }

    AGENT_SESSION other;
    if (versus_port != 0 && !other.open(versus_port, target)) {
        fprintf(stderr, "%s: no session with %s\n", name, versus_agent.c_str());
        return;
    }

    pin_agents(true, agent_pid);
    if (pinned_cpu >= 0)
        printf("%-10s this process and the agents on CPU %d (not for several clients at once)\n",
               name, pinned_cpu);
    const int passes = quick ? 1 : 5;
    std::vector<double> direct_rates, exec_direct_rates, agent_rates, other_rates;
    std::vector<PHASES> direct_phases, exec_direct_phases, agent_phases, other_phases;
    tvxc::RowSet block;
    auto rate = [&](const std::function<long()> &pass) {
        auto start = Clock::now();
        long rows = pass();
        return rows == kRows ? rows / seconds_since(start) : -1.0;
    };
    for (int i = 0; i < passes; ++i) {
        PHASES dp, ep, ap, op;
        double direct_rate = rate([&] { return direct_fetch(db, &dp); });
        double exec_direct_rate = rate([&] { return direct_fetch(db, &ep, true); });
        double agent_rate = 0, other_rate = 0;
        /* The two agents take turns at going first. */
        if (versus_port != 0 && i % 2 == 1)
            other_rate = rate([&] { return agent_fetch(other, nullptr, &op); });
        agent_rate = rate([&] { return agent_fetch(s, &block, &ap); });
        if (versus_port != 0 && i % 2 == 0)
            other_rate = rate([&] { return agent_fetch(other, nullptr, &op); });
        if (direct_rate < 0 || exec_direct_rate < 0 || agent_rate < 0 || other_rate < 0) {
            fprintf(stderr, "%s: a pass did not fetch the %d rows\n", name, kRows);
            return;
        }
        if (quick || i > 0) {
            direct_rates.push_back(direct_rate);
            exec_direct_rates.push_back(exec_direct_rate);
            agent_rates.push_back(agent_rate);
            other_rates.push_back(other_rate);
            direct_phases.push_back(dp);
            exec_direct_phases.push_back(ep);
            agent_phases.push_back(ap);
            other_phases.push_back(op);
        }
    }
    Figures direct = summarise(direct_rates), agent = summarise(agent_rates);
    Figures exec_direct = summarise(exec_direct_rates);
    print_figures(name, "direct block fetch", direct, "rows/s");
    print_figures(name, "direct, SQLExecDirect", exec_direct, "rows/s");
    print_figures(name, "agent block fetch", agent, "rows/s");
    printf("%-10s ratio agent/direct (medians): %.2f  (%zu passes each, blocks of %u); "
           "agent/direct with SQLExecDirect: %.2f\n",
           name, agent.median / direct.median, agent_rates.size(), kBlock,
           agent.median / exec_direct.median);
    auto print_phases = [&](const char *what, const std::vector<PHASES> &v) {
        std::vector<double> e, f, c;
        for (const PHASES &p : v) {
            e.push_back(p.execute * 1e3);
            f.push_back(p.fetch * 1e3);
            c.push_back(p.close * 1e3);
        }
        printf("%-10s %-13s pass phases (medians): execute %.1f ms, fetch %.1f ms (%.0f us per "
               "block), close %.1f ms\n",
               name, what, summarise(e).median, summarise(f).median,
               summarise(f).median * 1e3 / (kRows / kBlock), summarise(c).median);
    };
    print_phases("direct", direct_phases);
    print_phases("SQLExecDirect", exec_direct_phases);
    print_phases("agent", agent_phases);
    if (versus_port != 0)
        print_phases("other agent", other_phases);
    if (versus_port != 0) {
        Figures versus = summarise(other_rates);
        print_figures(name, "other agent block fetch", versus, "rows/s");
        printf("%-10s ratio other agent/direct (medians): %.2f; agent/other agent: %.2f\n", name,
               versus.median / direct.median, agent.median / versus.median);
    }
    printf("%-10s client decoding alone: %.0f us per block\n", name, decode_us(block));

    std::vector<double> paired_direct, paired_agent, paired_ratio;
    for (int i = 0; i < passes; ++i) {
        double d = 0, a = 0;
        if (!interleaved_blocks(db, s, &d, &a)) {
            fprintf(stderr, "%s: the interleaved fetch failed\n", name);
            return;
        }
        if (quick || i > 0) {
            paired_direct.push_back(d);
            paired_agent.push_back(a);
            paired_ratio.push_back(d / a);
        }
    }
    Figures pd = summarise(paired_direct), pa = summarise(paired_agent);
    Figures pr = summarise(paired_ratio);
    printf("%-10s fetches alone, block by block in turn: direct %.0f us, agent %.0f us a block "
           "(medians); ratio agent/direct %.2f (passes %.2f-%.2f)\n",
           name, pd.median, pa.median, pr.median, pr.low, pr.high);

    std::vector<double> bare, through;
    for (int i = 0; i < passes; ++i) {
        double b = bare_round_trip(bare_port), a = agent_round_trip(s);
        if (quick || i > 0) {
            bare.push_back(b);
            through.push_back(a);
        }
    }
    Figures fb = summarise(bare), fa = summarise(through);
    printf("%-10s bare libtirpc round trip: median %.1f us (%.1f-%.1f); agent GetInfo: median "
           "%.1f us (%.1f-%.1f); ratio %.2f\n",
           name, fb.median, fb.low, fb.high, fa.median, fa.low, fa.high, fa.median / fb.median);

    pin_agents(false, agent_pid);
    /* With --versus the other agent's clients run beside, taking turns at
     * going first. */
    double one = 0, other_one = 0;
    int turn = 0;
    for (int n : {1, 4, 16}) {
        double other_rate = 0;
        if (versus_port != 0 && turn % 2 == 1)
            other_rate = concurrent_rate(n, versus_port, target);
        double rate = concurrent_rate(n, port, target);
        if (versus_port != 0 && turn % 2 == 0)
            other_rate = concurrent_rate(n, versus_port, target);
        ++turn;
        if (n == 1) {
            one = rate;
            other_one = other_rate;
        }
        printf("%-10s %2d clients at once: %10.0f rows/s in all (%.2fx one client)\n", name, n,
               rate, one > 0 ? rate / one : 0.0);
        if (versus_port != 0)
            printf("%-10s %2d clients at once, other agent: %10.0f rows/s in all (%.2fx one "
                   "client)\n",
                   name, n, other_rate, other_one > 0 ? other_rate / other_one : 0.0);
    }
    if (profile) {
        pin_agents(true, agent_pid);
        print_profile(name, s, db, agent_pid, work);
        pin_agents(false, agent_pid);
    }
    db.exec("DROP TABLE bench5");
}

}  // namespace

int main(int argc, char **argv)
{
    /* The driver in this process works under the agent's own heap policy,
     * so that the direct passes show the driver, not the allocator's
     * defaults, and the ratio what the agent adds. */
    pf_memory_keep_heaps();
    std::string rig = getenv("TVX_ODBC_RIG") ? getenv("TVX_ODBC_RIG") : "";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (strcmp(argv[i], "--profile") == 0)
            profile = true;
        else if (strcmp(argv[i], "--versus") == 0 && i + 1 < argc)
            versus_agent = argv[++i];
        else if (strcmp(argv[i], "--cpu") == 0 && i + 1 < argc)
            pinned_cpu = atoi(argv[++i]);
        else if (argv[i][0] == '-') {
            fprintf(stderr,
                    "usage: %s [--quick] [--profile] [--versus AGENT] [--cpu N] [RIGDIR]\n",
                    argv[0]);
            return 2;
        } else
            rig = argv[i];
    }
    sched_getaffinity(0, sizeof all_cpus, &all_cpus);
    if (pinned_cpu >= 0 && (pinned_cpu >= CPU_SETSIZE || !CPU_ISSET(pinned_cpu, &all_cpus))) {
        fprintf(stderr, "CPU %d is not one this process may run on\n", pinned_cpu);
        return 2;
    }
    char work_template[] = "/tmp/tvxbench.XXXXXX";
    const char *work = mkdtemp(work_template);
    if (!work) {
        perror("mkdtemp");
        return 1;
    }
    bool own_rig = rig.empty();
    if (own_rig) {
        rig = std::string(work) + "/rig";
        std::string start = std::string(TVX_PG_SCRIPTS) + "/start " + rig + " >/dev/null";
        if (system(start.c_str()) != 0) {
            fprintf(stderr, "cannot start the ODBC rig\n");
            return 1;
        }
    }
    auto env = rig_env_in(rig);
    setenv("ODBCSYSINI", env["ODBCSYSINI"].c_str(), 1);
    setenv("ODBCINI", env["ODBCINI"].c_str(), 1);
    const std::string config = std::string(work) + "/agent.ini";
    std::ofstream(config) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";

    int status = 1;
    uint16_t bare_port = start_bare_server();
    if (bare_port == 0) {
        fprintf(stderr, "the bare RPC server did not start\n");
        return 1;
    }
    {
        Broker broker("pipe", "tcp", {}, work, config);
        std::unique_ptr<Broker> versus;
        if (!versus_agent.empty()) {
            versus = std::make_unique<Broker>("pipe", "tcp", std::vector<std::string>{}, work,
                                              config, versus_agent);
            if (!versus->read_reply(1)) {
                fprintf(stderr, "%s did not start\n", versus_agent.c_str());
                return 1;
            }
            versus_port = static_cast<uint16_t>(versus->ports[0].second);
            versus_pid = versus->agent_pid;
        }
        if (broker.read_reply(1)) {
            const uint16_t port = static_cast<uint16_t>(broker.ports[0].second);
            const std::string pg = "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" +
                                   env["TVX_PG_PORT"] + ";DATABASE=" + env["TVX_PG_DB"] +
                                   ";UID=" + env["TVX_PG_USER"] + ";PWD=" +
                                   env["TVX_PG_PASSWORD"] + ";";
            const std::string sqlite =
                "DRIVER={SQLite3};DATABASE=" + std::string(work) + "/bench.sqlite;";
            const std::string n = std::to_string(kRows);
            measure("sqlite", sqlite,
                    "INSERT INTO bench5 WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM s WHERE i < " + n + ") SELECT i, i * 7, i / 3.0, 'row ' || i, "
                    "date('2020-01-01', '+' || (i % 1000) || ' days') FROM s",
                    port, bare_port, broker.agent_pid, work);
            measure("postgresql", pg,
                    "INSERT INTO bench5 SELECT i, i * 7, i / 3.0, 'row ' || i, "
                    "date '2020-01-01' + i % 1000 FROM generate_series(1, " + n + ") AS s(i)",
                    port, bare_port, broker.agent_pid, work);
            status = 0;
            kill(broker.agent_pid, SIGHUP);
            broker.wait();
            if (versus) {
                kill(versus->agent_pid, SIGHUP);
                versus->wait();
            }
        } else {
            fprintf(stderr, "the agent did not start\n");
        }
    }
    if (own_rig)
        system((std::string(TVX_PG_SCRIPTS) + "/stop " + rig).c_str());
    if (profile) {
        /* The recordings stay for a closer look with perf report. */
        printf("perf data: %s/{sqlite,postgresql}-{agent,client}.perf\n", work);
        system((std::string("rm -rf ") + work + "/rig " + work + "/bench.sqlite").c_str());
    } else {
        system((std::string("rm -rf ") + work).c_str());
    }
    return status;
}
