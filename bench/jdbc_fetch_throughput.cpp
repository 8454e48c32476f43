/*
 * jdbc_fetch_throughput: how fast rows come through tvx_java_agent compared
 * with JDBC itself. A small Java program (bench/java/DirectFetch) fills a
 * table of 200,000 rows and 5 columns in an H2 database file and reads it
 * whole through JDBC in its own VM; then the broker stand-in starts
 * tvx_java_agent with H2 on its class path, and the test protocol client
 * fetches the same query over loopback TCP in blocks (from a second file of
 * the same rows). Both VMs get the same options: TVX_JVM_OPTS and the
 * agent's own defaults, made by the backend's own option builder.
 * Passes of the two alternate,
 * five of each, so that a load that comes and goes on a shared machine
 * falls on both; the program prints each pass and the medians of the rows
 * per second of both and of their ratio; then the
 * cost of one call through the backend's JNI call layer (10^6 getInt calls
 * on one ResultSet row, each looking its class and method up) beside the
 * same calls with the method id looked up once; last the same query through
 * the backend's JDBC_Fetch in this process, without RPC (the agent's own
 * share of the time). With --profile, ten more agent passes are recorded
 * with perf (linux-perf) on the agent and on this process, and the CPU per
 * block of each side is split up: the backend's fetch, the reply's
 * encoding and sending, the client's receiving and decoding, and the
 * agent's threads other than the one serving (the VM's compiler and
 * collector threads).
 *
 *   jdbc_fetch_throughput [--profile]
 *
 * The figures are printed, never judged: timings belong to no test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "client/client.h"
#include "dbsv/rowcode.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/jdbc.h"
#include "integration/broker.h"
#include "support/shell.h"

#include "bench_profile.h"

namespace {

constexpr int kRows = 200000;
constexpr uint16_t kBlock = 1000;
constexpr int kCalls = 1000000;
constexpr int kRounds = 5;
constexpr int kProfilePasses = 10;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/* The options the agent's VM gets, but the class path, each quoted for
 * the shell. */
std::string jvm_options()
{
    JDBC_VM_OPTIONS built;
    if (jdbc_BuildVmOptions(nullptr, getenv("TVX_JVM_OPTS"), &built) != 0)
        return "";
    std::string out;
    for (uint32_t i = 1; i < built.count; i++) {
        out += " '";
        for (const char *p = built.options[i]; *p; p++)
            out += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        out += "'";
    }
    jdbc_FreeVmOptions(&built);
    return out;
}

/* The direct program's output line for mode. */
std::string direct(const std::string &url, const std::string &mode)
{
    std::string command = std::string(TVX_JAVA) + " " + jvm_options() + " -cp " + TVX_H2_JAR + ":" +
                          TVX_BENCH_CLASSES + " DirectFetch '" + url + "' " + mode;
    return shell_output(command);
}

/* The agent's side: one client session that stays connected, so that
 * passes can alternate with runs of the direct program. */
class AgentSession {
public:
    bool open(uint16_t port, const std::string &url)
    {
        tvxc::ClientOptions tcp;
        tcp.port = port;
        tvxc::InfoVal backend;
        if (client_.Open(tcp) != 0 || client_.EnvInit(&env_) != 0 ||
            client_.GetInfo(env_, 0x11010000, &backend) != 0)
            return false;
        tvxc::ConnParams params;
        params.dsn = std::string("org.h2.Driver");
        params.connect_string = url;
        params.user = std::string("sa");
        params.password = std::string("");
        tvxc::ConnectResult connected;
        if (client_.Connect(env_, &params, &connected) != 0) {
            fprintf(stderr, "agent connect failed: %s\n", connected.message.value_or("").c_str());
            return false;
        }
        conn_ = connected.connection;
        return client_.AllocCursor(conn_, &stmt_) == 0;
    }

    /* Every row of the query in blocks: rows and seconds of one pass; the
     * value type and width of each column of the first block into shape
     * when given. */
    bool pass(long *rows_out, double *seconds, std::string *shape = nullptr)
    {
        auto start = Clock::now();
        if (client_.Prepare(stmt_, "SELECT a, b, c, d, e FROM big") != 0 ||
            client_.Execute(stmt_) != 0)
            return false;
        long rows = 0;
        tvxc::RowSet block; /* reused, as a client reading block after block would */
        for (;;) {
            if (client_.Fetch(stmt_, kBlock, &block) != 0)
                return false;
            if (block.rows == 0)
                break;
            if (shape && rows == 0)
                for (const auto &c : block.columns)
                    *shape += " " + std::to_string(c.type) + "/" + std::to_string(c.width);
            rows += block.rows;
        }
        client_.CloseCursor(stmt_);
        *seconds = seconds_since(start);
        *rows_out = rows;
        return true;
    }

    void close()
    {
        client_.FreeCursor(stmt_);
        client_.Disconnect(conn_);
        client_.EnvDone(env_);
    }

private:
    tvxc::Client client_;
    uint32_t env_ = 0, conn_ = 0, stmt_ = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Microseconds of the reply encoder for one block: the median of repeated
 * encodings of it into memory. */
double encode_us(ROWSET *block)
{
    std::vector<char> buf(1 << 20);
    std::vector<double> us;
    for (int i = 0; i < 300; i++) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        auto start = Clock::now();
        const bool ok = xdr_ROWSET(&x, block);
        us.push_back(seconds_since(start) * 1e6);
        xdr_destroy(&x);
        if (!ok)
            return -1;
    }
    return median(us);
}

/* The agent's own share: the same query through the backend's Fetch in
 * this process, blocks of the same size, no RPC; rows per second of each
 * pass, and the reply encoder's time for one block into *encode. Runs
 * after the agent has let the file go. */
bool in_process(const std::string &url, std::vector<double> *rates, double *encode)
{
    setenv("CLASSPATH", TVX_H2_JAR, 1);
    uint32_t env = 0, conn = 0, stmt = 0;
    if (JDBC_EnvInit(nullptr, &env) != 0)
        return false;
    jdbc_broker_asked = 0x11010000;
    std::string dsn = "org.h2.Driver", u = url, user = "sa", password;
    CONNPARAMS params{};
    params.dsn = dsn.data();
    params.connect_string = u.data();
    params.user = user.data();
    params.password = password.data();
    if (JDBC_Connect(env, &params, &conn) != 0 || JDBC_AllocCursor(conn, &stmt) != 0)
        return false;
    for (int pass = 0; pass <= kRounds; pass++) {
        auto start = Clock::now();
        if (JDBC_Prepare(stmt, "SELECT a, b, c, d, e FROM big") != 0 || JDBC_Execute(stmt) != 0)
            return false;
        long rows = 0;
        for (;;) {
            ROWSET block{};
            if (JDBC_Fetch(stmt, kBlock, &block) != 0)
                return false;
            const uint32_t got = block.nrows;
            RS_Free(&block);
            if (got == 0)
                break;
            rows += got;
        }
        const double s = seconds_since(start);
        if (pass > 0)  /* the first warms the VM */
            rates->push_back(rows / s);
    }
    ROWSET block{};
    if (JDBC_Prepare(stmt, "SELECT a, b, c, d, e FROM big") != 0 || JDBC_Execute(stmt) != 0 ||
        JDBC_Fetch(stmt, kBlock, &block) != 0)
        return false;
    *encode = encode_us(&block);
    RS_Free(&block);
    JDBC_CloseCursor(stmt);
    JDBC_FreeCursor(stmt);
    JDBC_Disconnect(conn);
    return true;
}

/* 10^6 getInt calls through the call layer and through a method id kept,
 * on one row of an H2 result in this process: nanoseconds per call. */
bool call_cost(double *layer_ns, double *cached_ns)
{
    setenv("CLASSPATH", TVX_H2_JAR, 1);
    uint32_t env_handle = 0;
    if (JDBC_EnvInit(nullptr, &env_handle) != 0)
        return false;
    JNIEnv *env = JDBC_AttachThread(nullptr);
    if (!env || env->PushLocalFrame(64) != 0)
        return false;
    jclass dm = env->FindClass("java/sql/DriverManager");
    jmethodID get = dm ? env->GetStaticMethodID(dm, "getConnection",
                                                "(Ljava/lang/String;)Ljava/sql/Connection;")
                       : nullptr;
    jobject conn = get ? env->CallStaticObjectMethod(dm, get, env->NewStringUTF("jdbc:h2:mem:calls"))
                       : nullptr;
    jobject st = nullptr, rs = nullptr;
    uint8_t more = 0;
    if (!conn ||
        jdbc_CallObjectMethod(env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &st) ||
        jdbc_CallObjectMethod(env, st, nullptr, "executeQuery",
                              "(Ljava/lang/String;)Ljava/sql/ResultSet;", &rs,
                              env->NewStringUTF("SELECT 7")) ||
        jdbc_CallBooleanMethod(env, rs, nullptr, "next", "()Z", &more) || !more) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return false;
    }
    JDBC_STMT stmt{};
    stmt.env = env;
    int64_t sum = 0;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; i++) {
        int32_t v = 0;
        JSQL_ResultSet_getInt(&stmt, rs, 1, &v);
        sum += v;
    }
    *layer_ns = seconds_since(start) / kCalls * 1e9;
    jclass cls = env->GetObjectClass(rs);
    jmethodID get_int = env->GetMethodID(cls, "getInt", "(I)I");
    start = Clock::now();
    for (int i = 0; i < kCalls; i++) {
        sum += env->CallIntMethod(rs, get_int, 1);
        if (env->ExceptionCheck())
            return false;
    }
    *cached_ns = seconds_since(start) / kCalls * 1e9;
    env->PopLocalFrame(nullptr);
    ERR_Clear(&stmt.head.errors);
    return sum == int64_t{7} * 2 * kCalls;
}


/* ---- Profile ------------------------------------------------------------- */

/* The samples of pid while work runs; the data file, or "". */
std::string record(pid_t pid, const std::string &file, const std::function<void()> &work)
{
    return perf_record(pid, file, {"-F", "1000", "-g"}, work);
}

std::map<std::string, double> shares(const std::string &file,
                                     const std::vector<std::string> &words)
{
    return perf_shares(file, words, "0.3");
}

/* Self samples (in percent) of the agent by where they fell: "jit"
 * (compiled Java), "libjvm", "agent" (the program's own code), "encoder"
 * (its reply encoder), "libc", "strnlen". */
std::map<std::string, double> self_shares(const std::string &file)
{
    std::map<std::string, double> found;
    std::string cmd = "perf report -q -i " + file +
                      " --no-children --stdio -g none --sort dso,symbol 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return found;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        double pct = 0;
        char dso[512] = {}, rest[3500] = {};
        if (sscanf(line, " %lf%% %511s %3499[^\n]", &pct, dso, rest) != 3)
            continue;
        const std::string d = dso;
        if (d == "[JIT]")
            found["jit"] += pct;
        else if (d == "libjvm.so")
            found["libjvm"] += pct;
        else if (d == "tvx_java_agent") {
            found["agent"] += pct;
            if (strstr(rest, "rc_p_") || strstr(rest, "xdr_ROWSET"))
                found["encoder"] += pct;
        } else if (d == "libc.so.6") {
            found["libc"] += pct;
            if (strstr(rest, "strnlen"))
                found["strnlen"] += pct;
        }
    }
    pclose(p);
    return found;
}

/* Bytes this process has read so far (rchar of /proc/self/io). */
unsigned long long received()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

/* CPU seconds of each thread of pid, by thread id. */
std::map<std::string, std::pair<std::string, double>> thread_cpu(pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    for (pid_t tid : proc_threads(pid)) {
        const std::string id = std::to_string(tid);
        std::string name;
        const double cpu = proc_stat_cpu(dir + id + "/stat", &name);
        out[id] = {name, cpu};
    }
    return out;
}

/* Where the CPU of kProfilePasses more agent passes goes, per block. */
void print_profile(AgentSession &agent, pid_t agent_pid, const std::string &work)
{
    if (system("perf --version >/dev/null 2>&1") != 0) {
        printf("profile: perf not found (linux-perf)\n");
        return;
    }
    long rows = 0;
    double wall = 0, agent_cpu = 0, own_cpu = 0;
    std::map<std::string, std::pair<std::string, double>> before, after;
    std::string own_file, shape;
    unsigned long long bytes = 0;
    bool ok = true;
    const std::string proc_self = "/proc/self/stat";
    const std::string proc_agent = "/proc/" + std::to_string(agent_pid) + "/stat";
    std::string agent_file = record(agent_pid, work + "/agent.perf", [&] {
        own_file = record(getpid(), work + "/client.perf", [&] {
            const double a0 = proc_stat_cpu(proc_agent), c0 = proc_stat_cpu(proc_self);
            before = thread_cpu(agent_pid);
            const unsigned long long w0 = received();
            for (int i = 0; i < kProfilePasses && ok; i++) {
                long n = 0;
                double s = 0;
                ok = agent.pass(&n, &s, i == 0 ? &shape : nullptr);
                rows += n;
                wall += s;
            }
            after = thread_cpu(agent_pid);
            bytes = received() - w0;
            agent_cpu = proc_stat_cpu(proc_agent) - a0;
            own_cpu = proc_stat_cpu(proc_self) - c0;
        });
    });
    if (!ok || agent_file.empty() || own_file.empty() || rows <= 0) {
        printf("profile: perf record failed\n");
        return;
    }
    const double blocks = double(rows) / kBlock;
    /* The serving thread is the busiest; the rest are the VM's own. */
    std::vector<std::pair<double, std::string>> used;
    for (const auto &[tid, t] : after) {
        auto b = before.find(tid);
        const double cpu = t.second - (b == before.end() ? 0 : b->second.second);
        if (cpu > 0)
            used.push_back({cpu, t.first});
    }
    std::sort(used.rbegin(), used.rend());
    /* Compiled Java code leaves no frames to walk, so the agent's samples
     * are split by where they fell: the VM (compiled code and libjvm), the
     * reply encoder's own functions, and the kernel's page faults (the VM
     * touching fresh heap), sends and receives. */
    auto a = shares(agent_file, {"asm_exc_page_fault", "__x64_sys_sendto", "__x64_sys_write",
                                 "__x64_sys_recvfrom", "__x64_sys_read", "__x64_sys_poll"});
    auto self = self_shares(agent_file);
    auto client = shares(own_file, {"dec_rowset", "__libc_read", "__libc_write", "clnt_call"});
    auto us = [&](double pct, double cpu) { return pct / 100 * cpu / blocks * 1e6; };
    printf("profile: %d passes, %.0f us wall per block; the client received %.1f bytes a row; "
           "columns (value type/width):%s\n",
           kProfilePasses, wall / blocks * 1e6, double(bytes) / rows, shape.c_str());
    printf("agent per block (CPU %.0f us): Java %.0f us (compiled %.0f, libjvm %.0f), reply "
           "encoder %.0f us (strnlen %.0f), other agent code %.0f us, other libc %.0f us, page "
           "faults %.0f us, sending %.0f us, receiving %.0f us\n",
           agent_cpu / blocks * 1e6, us(self["jit"] + self["libjvm"], agent_cpu),
           us(self["jit"], agent_cpu), us(self["libjvm"], agent_cpu),
           us(self["encoder"] + self["strnlen"], agent_cpu), us(self["strnlen"], agent_cpu),
           us(self["agent"] - self["encoder"], agent_cpu),
           us(self["libc"] - self["strnlen"], agent_cpu), us(a["asm_exc_page_fault"], agent_cpu),
           us(a["__x64_sys_sendto"] + a["__x64_sys_write"], agent_cpu),
           us(a["__x64_sys_recvfrom"] + a["__x64_sys_read"] + a["__x64_sys_poll"], agent_cpu));
    printf("agent threads (CPU us per block):");
    for (size_t i = 0; i < used.size() && i < 8; i++)
        printf(" %s %.0f%s", used[i].second.c_str(), used[i].first / blocks * 1e6,
               i + 1 < used.size() && i < 7 ? "," : "\n");
    printf("client per block (CPU %.0f us): receiving %.0f us, decoding %.0f us, sending calls "
           "%.0f us\n",
           own_cpu / blocks * 1e6, us(client["__libc_read"], own_cpu),
           us(client["dec_rowset"] - client["__libc_read"], own_cpu),
           us(client["__libc_write"], own_cpu));
    printf("perf data: %s/{agent,client}.perf\n", work.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    bool profile = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--profile") == 0) {
            profile = true;
        } else {
            fprintf(stderr, "usage: %s [--profile]\n", argv[0]);
            return 2;
        }
    }
    char work_template[] = "/tmp/tvxjbench.XXXXXX";
    const char *work = mkdtemp(work_template);
    if (!work) {
        perror("mkdtemp");
        return 1;
    }
    /* Two files of the same rows: an H2 file is open in one process at a
     * time, and the agent's stays connected between the direct runs. */
    const std::string url = std::string("jdbc:h2:") + work + "/bench";
    const std::string agent_url = std::string("jdbc:h2:") + work + "/agent";
    direct(url, "fill " + std::to_string(kRows));
    direct(agent_url, "fill " + std::to_string(kRows));

    /* The machine may be shared: passes alternate, direct program then
     * agent, and the medians are printed beside each pass. The agent's
     * first pass warms its VM and is not counted. */
    const std::string config = std::string(work) + "/agent.ini";
    std::ofstream(config) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
    setenv("CLASSPATH", TVX_H2_JAR, 1);
    std::vector<double> direct_rates, agent_rates, ratios;
    long agent_rows = 0, direct_rows = 0;
    double agent_s = 0;
    bool ok = false;
    {
        Broker broker("pipe", "tcp", {}, work, config, TVX_JAVA_AGENT_PATH);
        AgentSession agent;
        if (broker.read_reply(1) &&
            agent.open(static_cast<uint16_t>(broker.ports[0].second), agent_url) &&
            agent.pass(&agent_rows, &agent_s)) {
            ok = true;
            for (int round = 0; round < kRounds && ok; round++) {
                double direct_s = 0;
                if (sscanf(direct(url, "fetch").c_str(), "%ld %lf", &direct_rows, &direct_s) != 2) {
                    fprintf(stderr, "the direct program failed\n");
                    ok = false;
                    break;
                }
                if (!agent.pass(&agent_rows, &agent_s)) {
                    fprintf(stderr, "the agent's fetch failed\n");
                    ok = false;
                    break;
                }
                direct_rates.push_back(direct_rows / direct_s);
                agent_rates.push_back(agent_rows / agent_s);
                ratios.push_back(agent_rates.back() / direct_rates.back());
                printf("pass %d: direct %.0f rows/s, agent %.0f rows/s, ratio %.2f\n", round + 1,
                       direct_rates.back(), agent_rates.back(), ratios.back());
                fflush(stdout);
            }
            if (ok && profile)
                print_profile(agent, broker.agent_pid, work);
            agent.close();
        } else {
            fprintf(stderr, "the agent's fetch failed\n");
        }
        kill(broker.agent_pid, SIGHUP);
        broker.wait();
    }
    if (!ok)
        return 1;
    printf("h2 direct: %ld rows, median %.0f rows/s (JDBC in its own VM, best of two in each run)\n",
           direct_rows, median(direct_rates));
    printf("h2 agent:  %ld rows, median %.0f rows/s (blocks of %u over TCP)\n", agent_rows,
           median(agent_rates), kBlock);
    printf("h2 ratio agent/direct: median %.2f of %d alternating passes\n", median(ratios), kRounds);
    agent_s = agent_rows / median(agent_rates);

    double layer_ns = 0, cached_ns = 0;
    if (call_cost(&layer_ns, &cached_ns)) {
        printf("getInt through the call layer: %.0f ns a call\n",
               layer_ns);
        printf("getInt with the method id kept by the caller: %.0f ns a call\n", cached_ns);
        printf("what the look-ups would add to a row read value by value (next, 5 getters, "
               "5 wasNull): %.1f us; a row through the agent takes %.1f us (read a block at a "
               "time)\n",
               11 * (layer_ns - cached_ns) / 1000, agent_s / agent_rows * 1e6);
    } else {
        fprintf(stderr, "the call-cost measurement failed\n");
    }
    std::vector<double> own_rates;
    double encode = 0;
    if (in_process(agent_url, &own_rates, &encode))
        printf("h2 JDBC_Fetch in this process (no RPC): median %.0f rows/s, %.2f of direct; "
               "the reply encoder takes %.0f us a block of %u rows\n",
               median(own_rates), median(own_rates) / median(direct_rates), encode, kBlock);
    else
        fprintf(stderr, "the in-process fetch failed\n");

    if (!profile)  /* the recordings stay for a closer look with perf report */
        system((std::string("rm -rf ") + work).c_str());
    return 0;
}
