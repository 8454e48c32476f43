/*
 * jdbc_fetch_throughput: how fast rows come through tvx_java_agent compared
 * with JDBC itself. A small Java program (bench/java/DirectFetch) fills a
 * table of 200,000 rows and 5 columns in an H2 database file and reads it
 * whole through JDBC in its own VM; then the broker stand-in starts
 * tvx_java_agent with H2 on its class path, and the test protocol client
 * fetches the same query over loopback TCP in blocks (from a second file of
 * the same rows). Both VMs get the same options (the agent's -Xrs and
 * -Dfile.encoding=UTF-8, and TVX_JVM_OPTS). Passes of the two alternate,
 * five of each, so that a load that comes and goes on a shared machine
 * falls on both; the program prints each pass and the medians of the rows
 * per second of both and of their ratio; then the
 * cost of one call through the backend's JNI call layer (10^6 getInt calls
 * on one ResultSet row, each looking its class and method up) beside the
 * same calls with the method id looked up once; last the same query through
 * the backend's JDBC_Fetch in this process, without RPC (the agent's own
 * share of the time).
 *
 *   jdbc_fetch_throughput
 *
 * The figures are printed, never judged: timings belong to no test.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/jdbc.h"
#include "integration/broker.h"

namespace {

constexpr int kRows = 200000;
constexpr uint16_t kBlock = 1000;
constexpr int kCalls = 1000000;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string jvm_options()
{
    const char *user = getenv("TVX_JVM_OPTS");
    return std::string("-Xrs -Dfile.encoding=UTF-8 ") + (user ? user : "");
}

/* The direct program's output line for mode. */
std::string direct(const std::string &url, const std::string &mode)
{
    std::string command = std::string(TVX_JAVA) + " " + jvm_options() + " -cp " + TVX_H2_JAR + ":" +
                          TVX_BENCH_CLASSES + " DirectFetch '" + url + "' " + mode;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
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

    /* Every row of the query in blocks: rows and seconds of one pass. */
    bool pass(long *rows_out, double *seconds)
    {
        auto start = Clock::now();
        if (client_.Prepare(stmt_, "SELECT a, b, c, d, e FROM big") != 0 ||
            client_.Execute(stmt_) != 0)
            return false;
        long rows = 0;
        for (;;) {
            tvxc::RowSet block;
            if (client_.Fetch(stmt_, kBlock, &block) != 0)
                return false;
            if (block.rows == 0)
                break;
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

/* The agent's own share: the same query through the backend's Fetch in
 * this process, blocks of the same size, no RPC; rows per second of each
 * pass. Runs after the agent has let the file go. */
bool in_process(const std::string &url, std::vector<double> *rates)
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

}  // namespace

int main()
{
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
    if (in_process(agent_url, &own_rates))
        printf("h2 JDBC_Fetch in this process (no RPC): median %.0f rows/s, %.2f of direct\n",
               median(own_rates), median(own_rates) / median(direct_rates));
    else
        fprintf(stderr, "the in-process fetch failed\n");

    system((std::string("rm -rf ") + work).c_str());
    return 0;
}
