/*
 * jdbc_fetch_throughput: how fast rows come through tvx_java_agent compared
 * with JDBC itself. A small Java program (bench/java/DirectFetch) fills a
 * table of 200,000 rows and 5 columns in an H2 database file and reads it
 * whole through JDBC in its own VM; then the broker stand-in starts
 * tvx_java_agent with H2 on its class path, and the test protocol client
 * fetches the same query over loopback TCP in blocks. Both VMs get the same
 * options (the agent's -Xrs and -Dfile.encoding=UTF-8, and TVX_JVM_OPTS).
 * The program prints the rows per second of both and their ratio, then the
 * cost of one call through the backend's JNI call layer (10^6 getInt calls
 * on one ResultSet row, each looking its class and method up) beside the
 * same calls with the method id looked up once.
 *
 *   jdbc_fetch_throughput
 *
 * The figures are printed, never judged: timings belong to no test.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "client/client.h"
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/jdbc.h"
#include "integration/broker.h"

namespace {

constexpr int kRows = 200000;
constexpr uint16_t kBlock = 1000;
constexpr int kCalls = 1000000;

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

/* Every row of the query through the agent in blocks, the best of two
 * passes: rows and seconds. */
bool agent_fetch(uint16_t port, const std::string &url, long *rows_out, double *best)
{
    tvxc::Client client;
    tvxc::ClientOptions tcp;
    tcp.port = port;
    uint32_t env = 0, stmt = 0;
    tvxc::InfoVal backend;
    if (client.Open(tcp) != 0 || client.EnvInit(&env) != 0 ||
        client.GetInfo(env, 0x11010000, &backend) != 0)
        return false;
    tvxc::ConnParams params;
    params.dsn = std::string("org.h2.Driver");
    params.connect_string = url;
    params.user = std::string("sa");
    params.password = std::string("");
    tvxc::ConnectResult connected;
    if (client.Connect(env, &params, &connected) != 0) {
        fprintf(stderr, "agent connect failed: %s\n", connected.message.value_or("").c_str());
        return false;
    }
    if (client.AllocCursor(connected.connection, &stmt) != 0)
        return false;
    *best = 1e9;
    for (int pass = 0; pass < 2; pass++) {
        auto start = Clock::now();
        if (client.Prepare(stmt, "SELECT a, b, c, d, e FROM big") != 0 || client.Execute(stmt) != 0)
            return false;
        long rows = 0;
        for (;;) {
            tvxc::RowSet block;
            if (client.Fetch(stmt, kBlock, &block) != 0)
                return false;
            if (block.rows == 0)
                break;
            rows += block.rows;
        }
        client.CloseCursor(stmt);
        double s = seconds_since(start);
        if (s < *best)
            *best = s;
        *rows_out = rows;
    }
    client.FreeCursor(stmt);
    client.Disconnect(connected.connection);
    client.EnvDone(env);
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
    const std::string url = std::string("jdbc:h2:") + work + "/bench";
    direct(url, "fill " + std::to_string(kRows));
    long direct_rows = 0;
    double direct_s = 0;
    if (sscanf(direct(url, "fetch").c_str(), "%ld %lf", &direct_rows, &direct_s) != 2) {
        fprintf(stderr, "the direct program failed\n");
        return 1;
    }

    const std::string config = std::string(work) + "/agent.ini";
    std::ofstream(config) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
    setenv("CLASSPATH", TVX_H2_JAR, 1);
    long agent_rows = 0;
    double agent_s = 0;
    bool agent_ok = false;
    {
        Broker broker("pipe", "tcp", {}, work, config, TVX_JAVA_AGENT_PATH);
        if (broker.read_reply(1)) {
            agent_ok = agent_fetch(static_cast<uint16_t>(broker.ports[0].second), url, &agent_rows,
                                   &agent_s);
            kill(broker.agent_pid, SIGHUP);
            broker.wait();
        }
    }
    if (!agent_ok) {
        fprintf(stderr, "the agent's fetch failed\n");
        return 1;
    }
    const double direct_rate = direct_rows / direct_s, agent_rate = agent_rows / agent_s;
    printf("h2 direct: %ld rows in %.3f s, %.0f rows/s (JDBC in its own VM)\n", direct_rows,
           direct_s, direct_rate);
    printf("h2 agent:  %ld rows in %.3f s, %.0f rows/s (blocks of %u over TCP)\n", agent_rows,
           agent_s, agent_rate, kBlock);
    printf("h2 ratio agent/direct: %.2f\n", agent_rate / direct_rate);

    double layer_ns = 0, cached_ns = 0;
    if (call_cost(&layer_ns, &cached_ns)) {
        printf("getInt through the call layer: %.0f ns a call\n",
               layer_ns);
        printf("getInt with the method id kept by the caller: %.0f ns a call\n", cached_ns);
        printf("the difference over a row of 5 values (next, 5 getters, 5 wasNull): %.1f us of "
               "%.1f us a row through the agent\n",
               11 * (layer_ns - cached_ns) / 1000, agent_s / agent_rows * 1e6);
    } else {
        fprintf(stderr, "the call-cost measurement failed\n");
    }
    system((std::string("rm -rf ") + work).c_str());
    return 0;
}
