/*
 * scroll_cursors: what scrolling costs through the agent. It starts
 * tvx_sql_agent under the broker stand-in, fills a PostgreSQL table of
 * 1,000,000 rows on the ODBC test rig, and reads it whole over loopback TCP
 * with the test protocol client, rowset size 100, in five passes:
 *   forward-only   Fetch of 100 rows until the end;
 *   keyset         ExtendedFetch of rows 1, 101, 201, ... (the keyset built
 *                  at Execute is timed apart);
 *   static         ExtendedFetch likewise (the fill at Execute timed apart);
 *   dynamic        ScrollFetch NEXT until the end;
 *   mixed          ScrollFetch NEXT with keyset size 5000.
 * Each prints rows per second and its ratio to a forward-only pass on the
 * same connection. The keyset and static passes run with psqlODBC reading
 * whole results, the dynamic and mixed ones with it fetching by cursor
 * (UseDeclareFetch), for their seek queries ask for every row after a
 * boundary and would otherwise be read whole at each window move.
 *
 *   scroll_cursors [--rows N] [--absolute | --next] [--agent AGENT] [RIGDIR]
 *
 * --absolute runs the whole-results passes only (forward-only, keyset,
 * static), for repeated runs of the by-key reads; --next the forward-only
 * passes and the NEXT passes only (dynamic, mixed). --agent runs another
 * build of tvx_sql_agent instead of this tree's, so that an old and a new
 * build can be run in turn on the same rig.
 *
 * RIGDIR (or $TVX_ODBC_RIG) is a rig made by tests/pg/start; without one the
 * program starts a rig of its own and stops it at the end. The figures are
 * printed, never judged: timings belong to no test.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "client/client.h"
#include "integration/broker.h"
#include "support/rig_env.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kRowset = 100;
constexpr int32_t kMixedKeyset = 5000;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SESSION {
    tvxc::Client client;
    uint32_t env = 0, conn = 0;

    std::string errors(uint32_t handle) { return client.ErrorTexts(handle); }

    bool run(const std::string &sql)
    {
        uint32_t s = 0;
        if (client.AllocCursor(conn, &s) != 0)
            return false;
        const bool ok = client.Prepare(s, sql) == 0 && client.Execute(s) == 0;
        if (!ok)
            fprintf(stderr, "%s: %s\n", sql.c_str(), errors(s).c_str());
        client.FreeCursor(s);
        return ok;
    }

    void option(uint32_t stmt, uint32_t code, int32_t value)
    {
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = value;
        const uint32_t rc = client.SetOption(stmt, code, v);
        if (rc != 0)
            fprintf(stderr, "SetOption %08x = %d answered %u: %s\n", code, value, rc,
                    errors(stmt).c_str());
    }

    /* A statement of the cursor type, rowset size 100 (and keyset size
     * for a mixed cursor), prepared; Execute timed into *execute. */
    uint32_t scroller(uint32_t type, int32_t keyset, const std::string &sql, double *execute)
    {
        uint32_t s = 0;
        if (client.AllocCursor(conn, &s) != 0)
            return 0;
        if (type)
            option(s, 0x32030006, static_cast<int32_t>(type));
        option(s, 0x32030009, kRowset);
        if (keyset)
            option(s, 0x32030008, keyset);
        if (client.Prepare(s, sql) != 0) {
            fprintf(stderr, "Prepare: %s\n", errors(s).c_str());
            return 0;
        }
        auto t = Clock::now();
        if (client.Execute(s) != 0) {
            fprintf(stderr, "Execute: %s\n", errors(s).c_str());
            return 0;
        }
        if (execute)
            *execute = seconds_since(t);
        return s;
    }
};

void line(const char *name, uint64_t rows, double seconds, double forward, const char *note = "")
{
    const double rate = seconds > 0 ? double(rows) / seconds : 0;
    printf("  %-14s %8llu rows %8.2f s %10.0f rows/s", name,
           static_cast<unsigned long long>(rows), seconds, rate);
    if (forward > 0)
        printf("  %.2f of forward-only", rate / forward);
    printf("%s\n", note);
    fflush(stdout);
}

/* Forward-only Fetch of the whole result: rows per second. */
double forward_pass(SESSION &s, const std::string &sql)
{
    auto t = Clock::now();
    uint32_t stmt = s.scroller(0, 0, sql, nullptr);
    uint64_t got = 0;
    for (;;) {
        tvxc::RowSet block;
        if (s.client.Fetch(stmt, kRowset, &block) != 0 || block.rows == 0)
            break;
        got += block.rows;
    }
    const double secs = seconds_since(t);
    line("forward-only", got, secs, 0);
    s.client.FreeCursor(stmt);
    return double(got) / secs;
}

/* Keyset and static cursors by absolute row. */
int absolute_passes(SESSION &s, const std::string &sql, double forward)
{
    for (uint32_t type : {1u, 3u}) {
        double execute = 0;
        uint32_t stmt = s.scroller(type, 0, sql, &execute);
        if (!stmt)
            return 1;
        auto t = Clock::now();
        uint64_t got = 0;
        uint32_t rc = 0;
        for (int32_t row = 1;; row += kRowset) {
            tvxc::FetchBlockResult block;
            rc = s.client.ExtendedFetch(stmt, row, &block);
            if (rc != 0)
                break;
            got += block.nrows;
        }
        const double secs = seconds_since(t);
        char note[96];
        snprintf(note, sizeof note, "  (end %u; %s at Execute %.2f s)", rc,
                 type == 1 ? "keyset build" : "static fill", execute);
        line(type == 1 ? "keyset" : "static", got, secs, forward, note);
        s.client.FreeCursor(stmt);
    }
    return 0;
}

/* Dynamic and mixed cursors by NEXT. */
int next_passes(SESSION &s, const std::string &sql, double forward, int rows)
{
    for (int32_t keyset : {0, kMixedKeyset}) {
        uint32_t stmt = s.scroller(keyset ? 1 : 2, keyset, sql, nullptr);
        if (!stmt)
            return 1;
        auto t = Clock::now();
        uint64_t got = 0;
        uint32_t rc = 0;
        for (;;) {
            tvxc::FetchBlockResult block;
            rc = s.client.ScrollFetch(stmt, 0, 1, &block);
            if (rc != 0)
                break;
            got += block.nrows;
        }
        const double secs = seconds_since(t);
        char note[48];
        snprintf(note, sizeof note, "  (end %u)", rc);
        line(keyset ? "mixed K=5000" : "dynamic", got, secs, forward, note);
        if (got != uint64_t(rows))
            fprintf(stderr, "  %s: %s\n", keyset ? "mixed" : "dynamic", s.errors(stmt).c_str());
        s.client.FreeCursor(stmt);
    }
    return 0;
}

int bench(uint16_t port, const std::map<std::string, std::string> &env, int rows,
          bool absolute_only, bool next_only)
{
    const std::string target = "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" +
                               env.at("TVX_PG_PORT") + ";DATABASE=" + env.at("TVX_PG_DB") +
                               ";UID=" + env.at("TVX_PG_USER") + ";PWD=" +
                               env.at("TVX_PG_PASSWORD") + ";";
    /* psqlODBC reads a whole result at Execute unless it fetches by
     * cursor: a seek query (every rows after the boundary) would then be
     * read whole at every window move. */
    const struct {
        const char *name, *extra;
    } modes[] = {{"whole results", ""}, {"declare/fetch", "UseDeclareFetch=1;Fetch=1000;"}};
    const std::string n = std::to_string(rows);
    const std::string sql = "SELECT id, v FROM bench_sc";
    printf("rows %d, rowset %d, PostgreSQL through tvx_sql_agent over loopback TCP\n", rows,
           kRowset);
    for (const auto &mode : modes) {
        SESSION s;
        tvxc::ClientOptions options;
        options.port = port;
        options.timeout_seconds = 600;
        if (s.client.Open(options) != 0 || s.client.EnvInit(&s.env) != 0)
            return 1;
        tvxc::InfoVal info;
        s.client.GetInfo(s.env, 0x11010000, &info);
        tvxc::ConnParams params;
        params.connect_string = target + mode.extra;
        tvxc::ConnectResult connected;
        if (s.client.Connect(s.env, &params, &connected) != 0) {
            fprintf(stderr, "Connect: %s\n", connected.message.value_or("").c_str());
            return 1;
        }
        s.conn = connected.connection;
        /* Mixed and dynamic cursors are offered once the client asked. */
        s.client.GetInfo(s.conn, 0x22010008, &info);
        if (&mode == &modes[0] &&
            (!s.run("DROP TABLE IF EXISTS bench_sc") ||
             !s.run("CREATE TABLE bench_sc (id integer PRIMARY KEY, v varchar(20))") ||
             !s.run("INSERT INTO bench_sc SELECT i, 'value ' || i FROM generate_series(1, " + n +
                    ") g(i)") ||
             !s.run("ANALYZE bench_sc")))
            return 1;
        printf(" driver mode: %s\n", mode.name);
        const double forward = forward_pass(s, sql);
        int rc = &mode != &modes[0] ? next_passes(s, sql, forward, rows)
                 : next_only        ? 0
                                    : absolute_passes(s, sql, forward);
        if (rc)
            return rc;
        if (&mode == &modes[1] || absolute_only)
            s.run("DROP TABLE bench_sc");
        s.client.Disconnect(s.conn);
        s.client.EnvDone(s.env);
        if (absolute_only)
            break;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string rig = getenv("TVX_ODBC_RIG") ? getenv("TVX_ODBC_RIG") : "";
    int rows = 1000000;
    bool absolute_only = false, next_only = false;
    std::string agent = TVX_TEST_AGENT_PATH;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--absolute") == 0) {
            absolute_only = true;
        } else if (strcmp(argv[i], "--next") == 0) {
            next_only = true;
        } else if (strcmp(argv[i], "--agent") == 0 && i + 1 < argc) {
            agent = argv[++i];
        } else if (argv[i][0] == '-') {
            fprintf(stderr, "usage: %s [--rows N] [--absolute | --next] [--agent AGENT] [RIGDIR]\n",
                    argv[0]);
            return 2;
        } else {
            rig = argv[i];
        }
    }
    char work_template[] = "/tmp/tvxscroll.XXXXXX";
    const char *work = mkdtemp(work_template);
    if (!work) {
        perror("mkdtemp");
        return 1;
    }
    const bool own_rig = rig.empty();
    if (own_rig) {
        rig = std::string(work) + "/rig";
        if (system((std::string(TVX_PG_SCRIPTS) + "/start " + rig + " >/dev/null").c_str()) != 0) {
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
    {
        Broker broker("pipe", "tcp", {}, work, config, agent);
        if (broker.read_reply(1)) {
            status = bench(static_cast<uint16_t>(broker.ports[0].second), env, rows, absolute_only,
                           next_only);
            kill(broker.agent_pid, SIGHUP);
            broker.wait();
        } else {
            fprintf(stderr, "the agent did not start\n");
        }
    }
    if (own_rig)
        system((std::string(TVX_PG_SCRIPTS) + "/stop " + rig).c_str());
    system((std::string("rm -rf ") + work).c_str());
    return status;
}
