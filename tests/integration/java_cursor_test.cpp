/*
 * tvx_java_agent end to end, the scrollable cursor library over the JDBC
 * backend: the broker stand-in starts the real agent (-Xcheck:jni, its
 * output checked for JNI warnings) with the packaged drivers on its class
 * path, and the test protocol client runs sessions over TCP on H2, HSQLDB,
 * Derby and PostgreSQL (the ODBC rig's server). The capability text and the
 * cursor-option negotiation as the library builds them from this backend's
 * answers; keyset cursors whose key columns and column descriptions the
 * library finds through this backend's catalog results, a table keyed only
 * by a unique index among them; a keyset cursor of an XA-open connection
 * with a worker thread; long texts and binary values split off from their
 * rows and read in pieces. Rows are compared with what the driver gives a
 * plain forward-only statement, and on H2 and PostgreSQL with an
 * independent JDBC reader run as a process of its own.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "client/client.h"
#include "integration/broker.h"
#include "integration/walk.h"
#include "support/child.h"
#include "support/hex_text.h"
#include "support/rig_env.h"
#include "support/shell.h"

namespace {

/* The ODBC rig's PostgreSQL server and role (its rig.env). */
RigPg pg()
{
    return rig_pg(rig_env(TVX_ODBC_RIG_DIR));
}

/* The rows psql reads on the rig's server, in the reader's form. */
std::string psql_rows(const std::string &sql)
{
    const std::string command = pg().psql_command() + " -F '|' -c \"" + sql + "\" 2>&1";
    std::string out = shell_output(command);
    for (char &ch : out)
        ch = ch == '|' ? '\x1f' : ch == '\n' ? '\x1e' : ch;
    return out;
}

/* One database reached through one JDBC driver. */
struct Target {
    const char *name;
    bool pg;      /* the rig's server: URL and login from its rig.env */
    bool shared;  /* other processes can open it (the independent reader) */
};

const Target targets[] = {
    {"h2", false, true},
    {"hsqldb", false, false},
    {"derby", false, false},
    {"pg", true, true},
};

class JavaCursor : public ::testing::TestWithParam<Target> {
protected:
    void TearDown() override { stop(); }

    /* The agent, with extra options and extra variables in its
     * environment (NAME=value); false when it did not come up. */
    bool start(const std::vector<std::string> &options = {},
               const std::vector<std::string> &variables = {})
    {
        setenv("CLASSPATH", TVX_JDBC_DRIVER_JARS, 1);
        /* H2 serves its file databases to the reader on the loopback
         * address only. */
        const char *jvm = getenv("TVX_JVM_OPTS");
        const std::string jvm_options = std::string(jvm ? jvm : "") + " -Dh2.bindAddress=127.0.0.1";
        setenv("TVX_JVM_OPTS", jvm_options.c_str(), 1);
        std::vector<std::string> set;
        for (const std::string &v : variables) {
            const size_t eq = v.find('=');
            setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
            set.push_back(v.substr(0, eq));
        }
        std::ofstream(dir_.file("agent.ini")) << "[Protocol TCP]\nIPAddress=127.0.0.1\n";
        std::vector<std::string> args = {"+loglevel", "4"};
        args.insert(args.end(), options.begin(), options.end());
        broker_ = std::make_unique<Broker>("pipe", "tcp", args, dir_.path, dir_.file("agent.ini"),
                                           TVX_JAVA_AGENT_PATH);
        for (const std::string &name : set)
            unsetenv(name.c_str());
        if (jvm)
            setenv("TVX_JVM_OPTS", jvm_options.substr(0, jvm_options.size() - 27).c_str(), 1);
        else
            unsetenv("TVX_JVM_OPTS");
        if (!broker_->read_reply(1))
            return false;
        port_ = static_cast<uint16_t>(broker_->ports[0].second);
        return true;
    }

    /* Ends the agent and shows its output; a JNI warning fails the test. */
    void stop()
    {
        if (!broker_)
            return;
        client_.Close();
        kill(broker_->agent_pid, SIGHUP);
        broker_->wait();
        for (std::string line = broker_->line(); !line.empty(); line = broker_->line())
            std::cout << "agent: " << line << "\n";
        const std::string err = broker_->stderr_text();
        std::cout << err;
        EXPECT_EQ(err.find("WARNING in native method"), std::string::npos);
        EXPECT_EQ(err.find("FATAL ERROR in native method"), std::string::npos);
        EXPECT_EQ(err.find("WARNING: JNI"), std::string::npos);
        /* The sanitizer builds' agent reports on its standard error too. */
        EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos);
        EXPECT_EQ(err.find("runtime error:"), std::string::npos);
        broker_.reset();
    }

    /* The connection parameters of the target: a database of its own per
     * name, in the test's directory where it is a file. */
    tvxc::ConnParams params(const std::string &db)
    {
        tvxc::ConnParams p;
        const Target &t = GetParam();
        if (t.pg) {
            const RigPg rig = pg();
            p.dsn = std::string("org.postgresql.Driver");
            p.connect_string = url();
            p.user = rig.user;
            p.password = rig.password;
        } else if (std::string(t.name) == "h2") {
            p.dsn = std::string("org.h2.Driver");
            p.connect_string = url(db);
            p.user = std::string("sa");
            p.password = std::string("");
        } else if (std::string(t.name) == "hsqldb") {
            p.dsn = std::string("org.hsqldb.jdbc.JDBCDriver");
            p.connect_string = "jdbc:hsqldb:mem:" + db;
            p.user = std::string("SA");
            p.password = std::string("");
        } else {
            p.dsn = std::string("org.apache.derby.jdbc.EmbeddedDriver");
            p.connect_string = "jdbc:derby:memory:" + db + ";create=true";
        }
        return p;
    }

    /* The URL the independent reader opens (H2: a file database that the
     * agent serves to other processes on the loopback address). */
    std::string url(const std::string &db = "")
    {
        if (GetParam().pg)
            return pg().jdbc_url();
        if (h2_in_memory_)
            return "jdbc:h2:mem:" + db;
        return "jdbc:h2:file:" + dir_.path + "/" + db + ";AUTO_SERVER=TRUE";
    }

    /* EnvInit, the broker attribute (statements wait for it), Connect. */
    uint32_t connect(const std::string &db, std::string *failure)
    {
        tvxc::ClientOptions tcp;
        tcp.port = port_;
        if (!client_.is_open() && client_.Open(tcp) != 0) {
            *failure = "no agent";
            return 0;
        }
        if (!env_ && client_.EnvInit(&env_) != 0) {
            *failure = "EnvInit";
            return 0;
        }
        tvxc::InfoVal backend;
        if (client_.GetInfo(env_, 0x11010000, &backend) != 0) {
            *failure = "GetInfo";
            return 0;
        }
        tvxc::ConnParams p = params(db);
        tvxc::ConnectResult connected;
        const uint32_t rc = client_.Connect(env_, &p, &connected);
        if (rc != 0) {
            *failure = "Connect " + std::to_string(rc) + ": " + connected.message.value_or("");
            return 0;
        }
        return connected.connection;
    }

    std::string errors(uint32_t handle) { return client_.ErrorTexts(handle); }

    /* Runs statements on a forward-only cursor of its own. */
    void run(uint32_t conn, const std::vector<std::string> &sqls)
    {
        uint32_t stmt = 0;
        ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        for (const std::string &sql : sqls) {
            ASSERT_EQ(client_.Prepare(stmt, sql), 0u) << sql << ": " << errors(stmt);
            ASSERT_EQ(client_.Execute(stmt), 0u) << sql << ": " << errors(stmt);
        }
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    }

    /* Every row of an executed statement, n at a time. */
    std::string fetch_all(uint32_t stmt, uint16_t n = 7)
    {
        std::string out;
        for (int guard = 0; guard < 1000; ++guard) {
            tvxc::RowSet rows;
            const uint32_t rc = client_.Fetch(stmt, n, &rows);
            EXPECT_EQ(rc, 0u) << errors(stmt);
            if (rc || rows.rows == 0)
                break;
            out += rows_text(rows);
        }
        return out;
    }

    /* The rows of a query on a fresh forward-only cursor: the driver's
     * own answer, the library leaves such a statement alone. */
    std::string forward_only(uint32_t conn, const std::string &sql)
    {
        uint32_t stmt = 0;
        EXPECT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        std::string out;
        if (client_.Prepare(stmt, sql) == 0 && client_.Execute(stmt) == 0)
            out = fetch_all(stmt);
        else
            ADD_FAILURE() << sql << ": " << errors(stmt);
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        return out;
    }

    /* The independent reader's rows of each query, one text per query. */
    std::vector<std::string> reader(const std::string &db, const std::vector<std::string> &sqls)
    {
        tvxc::ConnParams p = params(db);
        std::vector<std::string> args = {"java", "-cp",
                                         std::string(TVX_CURSOR_FIXTURE_CLASSES) + ":" +
                                             TVX_JDBC_DRIVER_JARS,
                                         "tvxtest.ResultReader", url(db),
                                         p.user.value_or(""), p.password.value_or("")};
        args.insert(args.end(), sqls.begin(), sqls.end());
        int out[2];
        if (pipe(out) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("java", argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader failed";
        std::vector<std::string> results;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            results.push_back(line);
        EXPECT_EQ(results.size(), sqls.size());
        results.resize(sqls.size());
        return results;
    }

    /* The rows of a query as the database itself has them: psql on
     * PostgreSQL, the independent reader on H2, and where no other process
     * can open the database, the driver's own answer on a forward-only
     * statement of the agent. */
    std::string database_rows(uint32_t conn, const std::string &db, const std::string &sql)
    {
        if (GetParam().pg)
            return psql_rows(sql);
        if (GetParam().shared)
            return reader(db, {sql})[0];
        return forward_only(conn, sql);
    }

    /* A table name of this run (the PostgreSQL server is shared). */
    std::string table(const std::string &base)
    {
        return GetParam().pg ? "jc" + std::to_string(getpid()) + "_" + base : base;
    }

    /* The statement's one INTEGER parameter described, and a value for it
     * sent as its only row. */
    void describe_integer(uint32_t stmt)
    {
        tvxc::ParamDesc desc;
        desc.sql_type = 4;
        desc.c_type = 4;
        desc.precision = 10;
        desc.kind = 1;
        ASSERT_EQ(client_.SetParamInfo(stmt, {desc}), 0u) << errors(stmt);
    }
    void send_integer(uint32_t stmt, int32_t value)
    {
        tvxc::RowSet key;
        key.rows = 1;
        key.columns.resize(1);
        key.columns[0].type = 5;
        key.columns[0].width = 4;
        key.columns[0].push(std::string(reinterpret_cast<const char *>(&value), 4));
        ASSERT_EQ(client_.SetParamData(stmt, &key), 0u) << errors(stmt);
    }

    uint32_t number_info(uint32_t handle, uint32_t code)
    {
        tvxc::InfoVal v;
        EXPECT_EQ(client_.GetInfo(handle, code, &v), 0u) << errors(handle);
        return static_cast<uint32_t>(v.number);
    }

    TempDir dir_;
    /* H2 databases in the agent's memory, where a connection attribute
     * list cannot carry a URL with settings. */
    bool h2_in_memory_ = false;
    std::unique_ptr<Broker> broker_;
    tvxc::Client client_;
    uint16_t port_ = 0;
    uint32_t env_ = 0;
};

std::string target_name(const ::testing::TestParamInfo<Target> &info)
{
    return info.param.name;
}

void PrintTo(const Target &t, std::ostream *out)
{
    *out << t.name;
}

/* The library's capability text over this backend, with the agent's
 * autocommit on and off: the digits come from the backend's capability
 * mask and its cursor commit behaviour (information type 23). */
TEST_P(JavaCursor, CapabilityTextFollowsTheBackendsMask)
{
    for (bool noautocommit : {false, true}) {
        SCOPED_TRACE(noautocommit ? "noautocommit" : "autocommit");
        std::vector<std::string> options;
        if (noautocommit)
            options.push_back("+noautocommit");
        ASSERT_TRUE(start(options));
        std::string failure;
        const uint32_t conn = connect("caps", &failure);
        ASSERT_NE(conn, 0u) << failure;
        const uint32_t commit = number_info(conn, 0x22040017);
        EXPECT_LE(commit, 2u);
        tvxc::InfoVal text;
        ASSERT_EQ(client_.GetInfo(conn, 0x21010010, &text), 0u) << errors(conn);
        EXPECT_EQ(text.text.value_or(""), "001.005:111101" + std::to_string(commit) + "00110");
        /* The text asks the mask, after which dynamic cursors are served. */
        EXPECT_EQ(number_info(conn, 0x22010011), noautocommit ? 0x349Fu : 0x359Fu);
        EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
        EXPECT_EQ(client_.EnvDone(env_), 0u);
        env_ = 0;
        stop();
    }
}

/* Cursor types asked of a statement, through the library's AllocCursor and
 * this backend's negotiation over its scroll options. */
TEST_P(JavaCursor, CursorTypeNegotiation)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("negotiate", &failure);
    ASSERT_NE(conn, 0u) << failure;
    auto ask = [&](uint32_t type, uint32_t *rc_out) {
        uint32_t stmt = 0;
        EXPECT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        *rc_out = client_.SetOption(stmt, 0x32030006, number(static_cast<int32_t>(type)));
        const uint32_t kind = number_info(stmt, 0x32030006);
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        return kind;
    };
    uint32_t rc = 0;
    /* The library's set-up of a cursor does not ask the mask. */
    EXPECT_EQ(ask(2, &rc), 1u) << "dynamic before the mask was asked";
    EXPECT_EQ(rc, 75u);
    EXPECT_EQ(ask(1, &rc), 1u);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(ask(3, &rc), 3u);
    EXPECT_EQ(rc, 0u);
    (void)number_info(conn, 0x22010011);
    EXPECT_EQ(ask(2, &rc), 2u) << "dynamic once the mask was asked";
    EXPECT_EQ(rc, 0u);

    /* Static cursors forced on the connection: every later cursor is
     * static, and a query's result is the library's static set (its row
     * count is known at once). */
    const std::string t = table("forced");
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))",
               "INSERT INTO " + t + " VALUES (1, 'one')", "INSERT INTO " + t + " VALUES (2, 'two')",
               "INSERT INTO " + t + " VALUES (3, 'three')"});
    ASSERT_EQ(client_.SetOption(conn, 0x22010016, number(1)), 0u) << errors(conn);
    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    EXPECT_EQ(number_info(stmt, 0x32030006), 3u);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT id, name FROM " + t + " ORDER BY id"), 0u)
        << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    EXPECT_EQ(number_info(stmt, 0x32010000), 3u);
    EXPECT_EQ(fetch_all(stmt), "1\x1fone\x1e" "2\x1ftwo\x1e" "3\x1fthree\x1e");
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    ASSERT_EQ(client_.SetOption(conn, 0x22010016, number(0)), 0u) << errors(conn);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* CURSOR_SENSITIVITY=DISABLED: keyset-driven and dynamic cursors become
 * static, forward-only and static stay. */
TEST_P(JavaCursor, DisabledSensitivityMakesScrollableCursorsStatic)
{
    ASSERT_TRUE(start({}, {"CURSOR_SENSITIVITY=DISABLED"}));
    std::string failure;
    const uint32_t conn = connect("disabled", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const struct {
        uint32_t asked, got, rc;
    } cases[] = {{0, 0, 0}, {1, 3, 75}, {2, 3, 75}, {3, 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.asked));
        uint32_t stmt = 0;
        ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        EXPECT_EQ(client_.SetOption(stmt, 0x32030006, number(static_cast<int32_t>(c.asked))),
                  c.rc);
        EXPECT_EQ(number_info(stmt, 0x32030006), c.got);
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    }
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * Keyset cursors whose keys the library finds in this backend's catalog
 * results (special columns, primary keys, statistics, columns, read by
 * position): a table with a primary key, one keyed only by a unique index,
 * and one without a key, which the library serves static read-only. The
 * keyset cursor's rows and column descriptions are the driver's own.
 */
TEST_P(JavaCursor, KeysetCursorsFindTheirKeysInTheCatalog)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("keys", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string pk = table("kpk"), uq = table("kuq"), none = table("knone");
    std::vector<std::string> setup = {
        "CREATE TABLE " + pk + " (id INTEGER PRIMARY KEY, a INTEGER, name VARCHAR(20))",
        "CREATE TABLE " + uq + " (id INTEGER NOT NULL, a INTEGER, name VARCHAR(20))",
        "CREATE UNIQUE INDEX " + uq + "_ix ON " + uq + " (id)",
        "CREATE TABLE " + none + " (id INTEGER, a INTEGER, name VARCHAR(20))"};
    for (const std::string &t : {pk, uq, none})
        for (int i = 1; i <= 12; ++i)
            setup.push_back("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " +
                            (i % 4 ? std::to_string(i * 10) : std::string("NULL")) + ", 'n" +
                            std::to_string(i) + "')");
    run(conn, setup);
    ASSERT_FALSE(HasFatalFailure());

    const struct {
        std::string table;
        uint32_t kind;  /* after Prepare */
    } cases[] = {{pk, 1}, {uq, 1}, {none, 3}};
    for (const auto &c : cases) {
        for (uint32_t concurrency : {2u, 4u}) {
            SCOPED_TRACE(c.table + " concurrency " + std::to_string(concurrency));
            const std::string sql =
                "SELECT id, a, name FROM " + c.table + " WHERE id > 2 ORDER BY id DESC";
            uint32_t stmt = 0;
            ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
            ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(1)), 0u) << errors(stmt);
            ASSERT_EQ(client_.SetOption(stmt, 0x32030007, number(static_cast<int32_t>(concurrency))),
                      0u)
                << errors(stmt);
            ASSERT_EQ(client_.Prepare(stmt, sql), 0u) << errors(stmt);
            EXPECT_EQ(number_info(stmt, 0x32030006), c.kind);
            EXPECT_EQ(number_info(stmt, 0x32030007), c.kind == 3 ? 1u : concurrency);
            ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
            EXPECT_EQ(number_info(stmt, 0x32010000), 10u) << "row count";
            std::vector<tvxc::ColDesc> mine;
            ASSERT_EQ(client_.GetColDescs(stmt, &mine), 0u) << errors(stmt);
            const std::string rows = fetch_all(stmt, 4);
            EXPECT_EQ(client_.FreeCursor(stmt), 0u);

            EXPECT_EQ(rows, forward_only(conn, sql));
            uint32_t plain = 0;
            ASSERT_EQ(client_.AllocCursor(conn, &plain), 0u);
            ASSERT_EQ(client_.Prepare(plain, sql), 0u) << errors(plain);
            ASSERT_EQ(client_.Execute(plain), 0u) << errors(plain);
            std::vector<tvxc::ColDesc> theirs;
            ASSERT_EQ(client_.GetColDescs(plain, &theirs), 0u) << errors(plain);
            EXPECT_EQ(client_.FreeCursor(plain), 0u);
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t i = 0; i < mine.size(); ++i) {
                SCOPED_TRACE("column " + std::to_string(i + 1));
                EXPECT_EQ(mine[i].name, theirs[i].name);
                EXPECT_EQ(mine[i].sql_type, theirs[i].sql_type);
                EXPECT_EQ(mine[i].value_type, theirs[i].value_type);
                EXPECT_EQ(mine[i].width, theirs[i].width);
                EXPECT_EQ(mine[i].precision, theirs[i].precision);
            }
        }
    }
    if (GetParam().shared) {
        std::vector<std::string> direct = reader(
            "keys", {"SELECT id, a, name FROM " + pk + " WHERE id > 2 ORDER BY id DESC"});
        EXPECT_EQ(forward_only(conn, "SELECT id, a, name FROM " + pk +
                                         " WHERE id > 2 ORDER BY id DESC"),
                  direct[0]);
    }
    run(conn, {"DROP TABLE " + pk, "DROP TABLE " + uq, "DROP TABLE " + none});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * Keyset cursors over a two-column key, a quoted mixed-case table and column
 * name, a client parameter in the WHERE, and the statement closed and
 * executed again with another parameter value.
 */
TEST_P(JavaCursor, KeysetCursorsOverCompositeKeysQuotedNamesAndParameters)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("composite", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string two = table("ktwo"), mixed = table("KMixed");
    std::vector<std::string> setup = {
        "CREATE TABLE " + two + " (g INTEGER NOT NULL, n INTEGER NOT NULL, v VARCHAR(20), "
        "PRIMARY KEY (g, n))",
        "CREATE TABLE \"" + mixed + "\" (\"Id\" INTEGER PRIMARY KEY, \"Val\" VARCHAR(20))"};
    for (int i = 1; i <= 12; ++i) {
        setup.push_back("INSERT INTO " + two + " VALUES (" + std::to_string(i % 3) + ", " +
                        std::to_string(i) + ", 'v" + std::to_string(i) + "')");
        setup.push_back("INSERT INTO \"" + mixed + "\" VALUES (" + std::to_string(i) +
                        ", 'm" + std::to_string(i) + "')");
    }
    run(conn, setup);
    ASSERT_FALSE(HasFatalFailure());
    const std::string queries[] = {
        "SELECT g, n, v FROM " + two + " WHERE n > ? ORDER BY g, n",
        "SELECT \"Id\", \"Val\" FROM \"" + mixed + "\" WHERE \"Id\" > ? ORDER BY \"Val\"",
    };
    for (const std::string &sql : queries) {
        SCOPED_TRACE(sql);
        uint32_t stmt = 0;
        ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(1)), 0u) << errors(stmt);
        ASSERT_EQ(client_.SetOption(stmt, 0x32030007, number(4)), 0u) << errors(stmt);
        ASSERT_EQ(client_.Prepare(stmt, sql), 0u) << errors(stmt);
        EXPECT_EQ(number_info(stmt, 0x32030006), 1u) << "kept keyset-driven";
        describe_integer(stmt);
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t bound : {3, 9}) {
            SCOPED_TRACE("parameter " + std::to_string(bound));
            send_integer(stmt, bound);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
            EXPECT_EQ(number_info(stmt, 0x32010000), 12u - static_cast<uint32_t>(bound));
            const std::string rows = fetch_all(stmt, 5);
            std::string literal = sql;
            literal.replace(literal.find('?'), 1, std::to_string(bound));
            EXPECT_EQ(rows, forward_only(conn, literal));
            ASSERT_EQ(client_.CloseCursor(stmt), 0u) << errors(stmt);
        }
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    }
    run(conn, {"DROP TABLE " + two, "DROP TABLE \"" + mixed + "\""});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}


/*
 * Catalog calls on keyset-driven and dynamic cursors: the library runs each
 * as a static read-only cursor, and its rows, read forward and scrolled,
 * are the backend's own answer on a forward-only statement.
 */
TEST_P(JavaCursor, CatalogCallsOnScrollableCursorsRunStaticReadOnly)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("catalog", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const std::string t = table("kcat");
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, a INTEGER, name VARCHAR(20))",
               "CREATE INDEX " + t + "_a ON " + t + " (a)"});
    ASSERT_FALSE(HasFatalFailure());
    std::string name = t;
    for (char &ch : name)
        ch = GetParam().pg ? ch : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const tvxc::CString none;
    const struct {
        const char *what;
        uint32_t proc;  /* 0: type information */
        tvxc::CatalogArgs args;
    } calls[] = {
        {"tables", 39, {{none, none, name, none}, {}}},
        {"columns", 31, {{none, none, name, none}, {}}},
        {"primary keys", 33, {{none, none, name}, {}}},
        {"statistics", 37, {{none, none, name}, {1, 0}}},
        {"special columns", 36, {{none, none, name}, {1, 0, 1}}},
        {"type information of INTEGER", 0, {}},
    };
    auto call = [&](uint32_t stmt, uint32_t proc, const tvxc::CatalogArgs &args) {
        return proc ? client_.Catalog(proc, stmt, &args) : client_.DDTypeInfo(stmt, 4);
    };
    for (const auto &c : calls) {
        std::string plain;
        {
            uint32_t stmt = 0;
            ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
            ASSERT_EQ(call(stmt, c.proc, c.args), 0u) << errors(stmt);
            plain = fetch_all(stmt, 50);
            EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        }
        ASSERT_FALSE(plain.empty()) << c.what;
        for (uint32_t type : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.what) + " on cursor type " + std::to_string(type));
            for (bool scrolled : {false, true}) {
                uint32_t stmt = 0;
                ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
                ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(static_cast<int32_t>(type))),
                          0u)
                    << errors(stmt);
                ASSERT_EQ(client_.SetOption(stmt, 0x32030007, number(4)), 0u) << errors(stmt);
                ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(100)), 0u) << errors(stmt);
                ASSERT_EQ(call(stmt, c.proc, c.args), 0u) << errors(stmt);
                EXPECT_EQ(number_info(stmt, 0x32030006), 3u);
                EXPECT_EQ(number_info(stmt, 0x32030007), 1u);
                if (scrolled) {
                    tvxc::FetchBlockResult got;
                    ASSERT_EQ(client_.ScrollFetch(stmt, 1, 1, &got), 0u) << errors(stmt);
                    EXPECT_EQ(block_text(got), plain);
                } else {
                    EXPECT_EQ(fetch_all(stmt, 50), plain);
                }
                EXPECT_EQ(client_.FreeCursor(stmt), 0u);
            }
        }
    }
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* One walk: the cursor, its query, and the seed of its moves (the seeds the
 * ODBC agent's walks use for the same cases). */
struct Walk {
    std::string name;
    Kind kind;
    uint32_t concurrency;  /* 1 read-only, 4 values */
    bool desc;
    bool where;            /* WHERE v <> ? with the parameter 3 */
    unsigned seed;
};

std::vector<Walk> walks()
{
    std::vector<Walk> out;
    unsigned seed = 11;
    for (Kind kind : {Kind::keyset, Kind::mixed, Kind::dynamic, Kind::stat})
        for (uint32_t concurrency : {1u, 4u})
            for (bool desc : {false, true})
                for (bool where : {false, true})
                    out.push_back({std::string(kind_name(kind)) +
                                       (concurrency == 4 ? "_values" : "_readonly") +
                                       (desc ? "_desc" : "_asc") + (where ? "_where" : ""),
                                   kind, concurrency, desc, where, seed++});
    return out;
}


/*
 * Seeded walks (FIRST, LAST, NEXT, PRIOR, RELATIVE, ABSOLUTE and bookmarks)
 * on keyset-driven, mixed (K = 20), dynamic and static cursors of five rows,
 * under read-only and values concurrency, over ORDER BY with NULLs and
 * duplicates in both directions, with and without a client parameter:
 * every rowset, its statuses, the answer and the row count against the
 * fully ordered result that the independent reader gets.
 */
TEST_P(JavaCursor, SeededWalksFollowTheOrderedResult)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("walk", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const std::string t = table("fw");
    std::string insert = "INSERT INTO " + t + " VALUES ";
    for (int i = 1; i <= 47; ++i) {
        const std::string v = i % 7 == 0 ? "NULL" : std::to_string((i * 37) % 11);
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + v + ", 'n" +
                  std::to_string(i) + "')";
    }
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v INTEGER, note VARCHAR(12))",
               insert});
    ASSERT_FALSE(HasFatalFailure());
    constexpr uint32_t R = 5, K = 20;
    /* The four orders the walks read, by the reader at once. */
    auto ordered_sql = [&](bool desc, bool where) {
        return "SELECT id, v, note FROM " + t + (where ? " WHERE v <> 3" : "") + " ORDER BY v" +
               (desc ? " DESC" : "") + ", id";
    };
    const std::vector<std::string> queries = {ordered_sql(false, false), ordered_sql(false, true),
                                              ordered_sql(true, false), ordered_sql(true, true)};
    /* Where the reader cannot open the database, the driver's own answer
     * on a forward-only statement of the agent. */
    std::vector<std::string> orders;
    if (GetParam().shared) {
        orders = reader("walk", queries);
    } else {
        for (const std::string &q : queries)
            orders.push_back(forward_only(conn, q));
    }
    for (const Walk &w : walks()) {
        SCOPED_TRACE(w.name);
        const std::string dir = w.desc ? " DESC" : "";
        /* A static cursor runs the client's own text: its ties are ordered
         * by the key that the others add themselves. */
        const std::string sql = "SELECT id, v, note FROM " + t + (w.where ? " WHERE v <> ?" : "") +
                                " ORDER BY v" + dir + (w.kind == Kind::stat ? ", id" : "");
        std::vector<std::string> ordered;
        {
            const std::string &all = orders[(w.desc ? 2 : 0) + (w.where ? 1 : 0)];
            size_t at = 0;
            for (size_t end; (end = all.find('\x1e', at)) != std::string::npos; at = end + 1)
                ordered.push_back(all.substr(at, end - at + 1));
        }
        const auto N = static_cast<int64_t>(ordered.size());
        ASSERT_GT(N, 30);

        WalkCursor cursor{w.kind, w.concurrency, R, K, sql};
        if (w.where)
            cursor.param = 3;
        walk_cursor(client_, conn, cursor, ordered,
                    seeded_moves(w.seed, N, w.kind == Kind::keyset || w.kind == Kind::stat));
        if (HasFatalFailure())
            return;
    }
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * Walks over 300 rows (rowset 7, keyset 20) on every cursor kind under
 * values concurrency: the nullable sort column ascending and descending,
 * the key first and last in the select list, no client parameter, and one
 * with and without its description (a forward-only cursor's too); then the
 * shortest walks that once gave rows of another place as valid, and fetches
 * by bookmark, right after Execute, on static cursors whose key comes last
 * in the select list, read-only and under values concurrency.
 */
TEST_P(JavaCursor, WalksOverNullableSortColumnsKeysAnywhereAndBookmarks)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("walk300", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const std::string t = table("sc");
    run(conn, sc_table(t));
    ASSERT_FALSE(HasFatalFailure());
    auto query = [&](int list, bool where, bool desc, bool marker, bool by_id) {
        return sc_query(t, list, where, desc, marker, by_id);
    };
    const std::vector<std::string> queries = sc_orders(t);
    std::vector<std::string> orders;
    if (GetParam().shared) {
        orders = reader("walk300", queries);
    } else {
        for (const std::string &q : queries)
            orders.push_back(forward_only(conn, q));
    }
    auto ordered = [&](int list, bool where, bool desc) {
        return sc_rows(orders, list, where, desc);
    };
    ASSERT_EQ(ordered(0, false, false).size(), 300u);

    /* Where the backend says NULLs sort is where the database puts them:
     * the seeks of mixed and dynamic cursors lean on it. */
    {
        const std::vector<std::string> asc = ordered(0, false, false);
        const std::vector<std::string> desc = ordered(0, false, true);
        auto null_k = [](const std::string &row) {
            return row.find("\x1fNULL\x1f") != std::string::npos;
        };
        const bool asc_first = null_k(asc.front()), desc_first = null_k(desc.front());
        const uint32_t collation = asc_first && desc_first ? 2 : !asc_first && !desc_first ? 4
                                   : asc_first                ? 1
                                                              : 0;
        EXPECT_EQ(number_info(conn, 0x22040055), collation);
    }

    /* A forward-only cursor with the marker undescribed: the driver gets an
     * integer, which PostgreSQL's wants for id > ?. */
    {
        uint32_t stmt = 0;
        ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        ASSERT_EQ(client_.Prepare(stmt, query(0, true, false, true, true)), 0u) << errors(stmt);
        tvxc::RowSet key = integer_row(10);
        ASSERT_EQ(client_.SetParamData(stmt, &key), 0u) << errors(stmt);
        ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
        std::string expected;
        for (const std::string &row : ordered(0, true, false))
            expected += row;
        EXPECT_EQ(fetch_all(stmt), expected);
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    }

    for (const ScWalk &w : sc_walks(true)) {
        SCOPED_TRACE(w.name);
        walk_sc(client_, conn, t, w, ordered(w.list, w.param != 0, w.desc));
        if (HasFatalFailure())
            return;
    }

    fetch_sc_by_bookmarks(client_, conn, t, ordered(1, false, false));
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* A data set of one row per entry: an INTEGER id (left out when negative),
 * a text and an INTEGER. */
tvxc::RowSet row_data(const std::vector<std::tuple<int32_t, std::string, int32_t>> &rows,
                      bool with_id)
{
    tvxc::RowSet set;
    set.rows = static_cast<uint32_t>(rows.size());
    set.columns.resize(with_id ? 3 : 2);
    size_t c = 0;
    if (with_id) {
        set.columns[0].type = 5;
        set.columns[0].width = 4;
        c = 1;
    }
    set.columns[c].type = 17;
    set.columns[c].width = 21;
    set.columns[c + 1].type = 5;
    set.columns[c + 1].width = 4;
    for (const auto &[id, name, qty] : rows) {
        if (with_id)
            set.columns[0].push(std::string(reinterpret_cast<const char *>(&id), 4));
        set.columns[c].push(name);
        set.columns[c + 1].push(std::string(reinterpret_cast<const char *>(&qty), 4));
    }
    return set;
}

/* The data set of a SetPos delete: a row per row of the rowset, read only
 * for rows to leave alone. */
tvxc::RowSet delete_marks(uint32_t n)
{
    tvxc::RowSet marks;
    marks.rows = n;
    marks.columns.resize(1);
    marks.columns[0].type = 5;
    marks.columns[0].width = 4;
    for (uint32_t i = 0; i < n; ++i)
        marks.columns[0].push(std::string(4, '\0'));
    return marks;
}

/*
 * Positioned update, delete and add through SetPos and bulk operations by
 * bookmark on a keyset cursor under values concurrency: each changes
 * exactly its rows, as a snapshot of the whole table read by the
 * independent reader shows, and each row done counts 1 in the statement's
 * row count. A second session's change to a row between the fetch and the
 * update makes the update find nothing (91, status 5), the row as the
 * second session left it.
 */
TEST_P(JavaCursor, SetPosAndBulkOperationsChangeExactlyTheirRows)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("setpos", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const uint32_t other = connect("setpos", &failure);
    ASSERT_NE(other, 0u) << failure;
    const std::string t = table("spos");
    std::vector<std::string> setup = {"CREATE TABLE " + t +
                                      " (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)"};
    for (int i = 1; i <= 8; ++i)
        setup.push_back("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'n" +
                        std::to_string(i) + "', " + std::to_string(i * 10) + ")");
    run(conn, setup);
    ASSERT_FALSE(HasFatalFailure());
    std::map<int, std::string> table_rows;
    for (int i = 1; i <= 8; ++i)
        table_rows[i] = std::to_string(i) + "\x1fn" + std::to_string(i) + "\x1f" +
                        std::to_string(i * 10) + "\x1e";
    auto expected = [&] {
        std::string all;
        for (const auto &[id, row] : table_rows)
            all += row;
        return all;
    };
    auto snapshot = [&] {
        return database_rows(other, "setpos", "SELECT id, name, qty FROM " + t + " ORDER BY id");
    };
    ASSERT_EQ(snapshot(), expected());

    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(1)), 0u) << errors(stmt);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030007, number(4)), 0u) << errors(stmt);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(3)), 0u) << errors(stmt);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT id, name, qty FROM " + t + " ORDER BY id"), 0u)
        << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client_.ExtendedFetch(stmt, 1, &got), 0u) << errors(stmt);
    ASSERT_EQ(block_text(got), table_rows[1] + table_rows[2] + table_rows[3]);

    std::vector<uint16_t> statuses;
    tvxc::RowSet update = row_data({{0, "changed", 99}}, false);
    ASSERT_EQ(client_.SetPos(stmt, 2, 2, 0, &update, {2, 3}, &statuses), 0u) << errors(stmt);
    EXPECT_EQ(statuses, std::vector<uint16_t>{2});
    EXPECT_EQ(number_info(stmt, 0x32010000), 1u) << "the update's row";
    table_rows[2] = "2\x1f" "changed\x1f" "99\x1e";
    EXPECT_EQ(snapshot(), expected());

    /* A delete reads its data set only for rows to leave alone, at the
     * row's index within the rowset. */
    tvxc::RowSet marks = delete_marks(3);
    ASSERT_EQ(client_.SetPos(stmt, 3, 3, 0, &marks, {}, &statuses), 0u) << errors(stmt);
    EXPECT_EQ(statuses, std::vector<uint16_t>{1});
    EXPECT_EQ(number_info(stmt, 0x32010000), 1u) << "the delete's row";
    table_rows.erase(3);
    EXPECT_EQ(snapshot(), expected());

    tvxc::RowSet add = row_data({{20, "added", 200}}, true);
    ASSERT_EQ(client_.SetPos(stmt, 1, 4, 0, &add, {1, 2, 3}, &statuses), 0u) << errors(stmt);
    EXPECT_EQ(number_info(stmt, 0x32010000), 1u) << "the added row";
    table_rows[20] = "20\x1f" "added\x1f" "200\x1e";
    EXPECT_EQ(snapshot(), expected());

    /* The second session changes row 1 after this cursor read it. */
    run(other, {"UPDATE " + t + " SET qty = 11 WHERE id = 1"});
    table_rows[1] = "1\x1fn1\x1f" "11\x1e";
    update = row_data({{0, "lost", 7}}, false);
    EXPECT_EQ(client_.SetPos(stmt, 1, 2, 0, &update, {2, 3}, &statuses), 91u) << errors(stmt);
    EXPECT_EQ(statuses, std::vector<uint16_t>{5});
    EXPECT_EQ(snapshot(), expected()) << "the second session's row stays";

    /* By bookmark (the row's position in the keyset), on the rowset whose
     * values the cursor holds: fetch 6 and 4, update 5, delete 4 and 6. */
    ASSERT_EQ(client_.ExtendedFetch(stmt, 4, &got), 0u) << errors(stmt);
    ASSERT_EQ(block_text(got), table_rows[4] + table_rows[5] + table_rows[6]);
    tvxc::BulkResult bulk;
    ASSERT_EQ(client_.BulkOperations(stmt, 7, {6, 4}, 2, nullptr, {}, 0, &bulk), 0u)
        << errors(stmt);
    ASSERT_TRUE(bulk.block.has_value());
    {
        tvxc::FetchBlockResult fetched;
        fetched.block = bulk.block;
        fetched.nrows = bulk.block->rows.rows;
        EXPECT_EQ(block_text(fetched), table_rows[6] + table_rows[4]);
    }
    tvxc::RowSet changes = row_data({{0, "bulk", 55}}, false);
    ASSERT_EQ(client_.BulkOperations(stmt, 5, {5}, 1, &changes, {2, 3}, 0, &bulk), 0u)
        << errors(stmt);
    EXPECT_EQ(bulk.rows_processed, 1u);
    table_rows[5] = "5\x1f" "bulk\x1f" "55\x1e";
    EXPECT_EQ(snapshot(), expected());
    ASSERT_EQ(client_.BulkOperations(stmt, 6, {4, 6}, 2, nullptr, {}, 0, &bulk), 0u)
        << errors(stmt);
    EXPECT_EQ(bulk.rows_processed, 2u);
    table_rows.erase(4);
    table_rows.erase(6);
    EXPECT_EQ(snapshot(), expected());

    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(other), 0u) << errors(other);
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* A scrollable cursor of the kind over sql with rowset size R (and keyset
 * size K when mixed), executed; 0 after a failure (asserted). */
class JavaCursorRows : public JavaCursor {
protected:
    uint32_t scroller(uint32_t conn, Kind kind, int32_t concurrency, int32_t R, int32_t K,
                      const std::string &sql)
    {
        uint32_t stmt = 0;
        EXPECT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        const int32_t type = kind == Kind::dynamic ? 2 : kind == Kind::stat ? 3 : 1;
        bool ok = client_.SetOption(stmt, 0x32030006, number(type)) == 0 &&
                  client_.SetOption(stmt, 0x32030007, number(concurrency)) == 0 &&
                  client_.SetOption(stmt, 0x32030009, number(R)) == 0 &&
                  (kind != Kind::mixed || client_.SetOption(stmt, 0x32030008, number(K)) == 0) &&
                  client_.Prepare(stmt, sql) == 0 && client_.Execute(stmt) == 0;
        EXPECT_TRUE(ok) << sql << ": " << errors(stmt);
        EXPECT_EQ(number_info(stmt, 0x32030006), uint32_t(type)) << "served as asked";
        return ok ? stmt : 0;
    }

    /* The ids of a fetched rowset, a status after a slash when not 0. */
    static std::string ids(const tvxc::FetchBlockResult &got)
    {
        std::string out;
        if (!got.block)
            return "(no block)";
        for (uint32_t r = 0; r < got.nrows && r < got.block->rows.rows; ++r) {
            out += (r ? " " : "") + cell(got.block->rows.columns[0], r);
            if (r < got.block->statuses.size() && got.block->statuses[r] != 0)
                out += "/" + std::to_string(got.block->statuses[r]);
        }
        return out;
    }

    /* Ids from .. to - 1 (1-based), space-separated. */
    static std::string span(int from, int to)
    {
        std::string out;
        for (int i = from; i < to; ++i)
            out += (i > from ? " " : "") + std::to_string(i);
        return out;
    }
};

/*
 * A sort value changed after the keys were read, by the cursor's own SetPos
 * and by a second session: each re-read rowset shows every row at the slot
 * of its own key, and a positioned delete removes the row its slot shows,
 * as the database's own snapshot tells.
 */
TEST_P(JavaCursorRows, RowsStayAtTheirKeysWhenTheSortValueChanges)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("sortkeys", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const uint32_t other = connect("sortkeys", &failure);
    ASSERT_NE(other, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    for (Kind kind : {Kind::keyset, Kind::mixed}) {
        SCOPED_TRACE(kind_name(kind));
        const std::string t = table("srt");
        run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)",
                   "INSERT INTO " + t + " VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), "
                   "(4, 'd', 40), (5, 'e', 50), (6, 'f', 60)"});
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t stmt =
            scroller(conn, kind, 4, 3, 6, "SELECT id, name, qty FROM " + t + " ORDER BY name");
        ASSERT_NE(stmt, 0u);
        auto first = [&](tvxc::FetchBlockResult *got) {
            return kind == Kind::mixed ? client_.ScrollFetch(stmt, 0, F_FIRST, got)
                                       : client_.ExtendedFetch(stmt, 1, got);
        };
        tvxc::FetchBlockResult got;
        ASSERT_EQ(first(&got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "1 2 3");
        /* The cursor's own update moves row 1 to the end of the order. */
        std::vector<uint16_t> statuses;
        tvxc::RowSet update = row_data({{0, "z", 11}}, false);
        ASSERT_EQ(client_.SetPos(stmt, 1, 2, 0, &update, {2, 3}, &statuses), 0u) << errors(stmt);
        ASSERT_EQ(first(&got), 0u) << errors(stmt);
        /* The row the cursor updated keeps its status 2. */
        EXPECT_EQ(block_text(got), "1\x1fz\x1f" "11/2\x1e" "2\x1f" "b\x1f" "20\x1e" "3\x1f" "c\x1f" "30\x1e");
        /* The second session's change moves row 2 too. */
        run(other, {"UPDATE " + t + " SET name = 'y' WHERE id = 2"});
        ASSERT_EQ(first(&got), 0u) << errors(stmt);
        EXPECT_EQ(block_text(got), "1\x1fz\x1f" "11/2\x1e" "2\x1fy\x1f" "20\x1e" "3\x1f" "c\x1f" "30\x1e");
        /* A delete of slot 2 deletes id 2, and the update of slot 3 finds
         * the values the cursor holds for id 3. */
        tvxc::RowSet marks = delete_marks(3);
        ASSERT_EQ(client_.SetPos(stmt, 2, 3, 0, &marks, {}, &statuses), 0u) << errors(stmt);
        update = row_data({{0, "c2", 33}}, false);
        ASSERT_EQ(client_.SetPos(stmt, 3, 2, 0, &update, {2, 3}, &statuses), 0u) << errors(stmt);
        EXPECT_EQ(database_rows(other, "sortkeys", "SELECT id, name, qty FROM " + t + " ORDER BY id"),
                  "1\x1fz\x1f" "11\x1e" "3\x1f" "c2\x1f" "33\x1e" "4\x1f" "d\x1f" "40\x1e"
                  "5\x1f" "e\x1f" "50\x1e" "6\x1f" "f\x1f" "60\x1e");
        ASSERT_EQ(first(&got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "1/2 NULL/1 3/2");
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        run(conn, {"DROP TABLE " + t});
    }
    EXPECT_EQ(client_.Disconnect(other), 0u) << errors(other);
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* A mixed cursor moved back inside its window by RELATIVE after running
 * past the end goes on with NEXT to the last row. */
TEST_P(JavaCursorRows, MixedCursorGoesOnAfterMovingBackFromTheEnd)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("mixedend", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const std::string t = table("mend");
    const int N = 300, R = 7, K = 20;
    std::string insert = "INSERT INTO " + t + " VALUES ";
    for (int i = 1; i <= N; ++i)
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, note VARCHAR(12))", insert});
    ASSERT_FALSE(HasFatalFailure());
    const uint32_t stmt = scroller(conn, Kind::mixed, 1, R, K, "SELECT id, note FROM " + t + " ORDER BY id");
    ASSERT_NE(stmt, 0u);
    tvxc::FetchBlockResult got;
    for (int back : {1, 3, 8, 12}) {
        SCOPED_TRACE("LAST RELATIVE:10 RELATIVE:-" + std::to_string(back) + " NEXT");
        ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_LAST, &got), 0u) << errors(stmt);
        EXPECT_EQ(client_.ScrollFetch(stmt, 10, F_RELATIVE, &got), 82u);
        ASSERT_EQ(client_.ScrollFetch(stmt, -back, F_RELATIVE, &got), 0u) << errors(stmt);
        const int at = N - R + 1 - back;
        EXPECT_EQ(ids(got), span(at, at + R));
        ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_NEXT, &got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), span(at + R, std::min(N + 1, at + 2 * R)));
    }
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/* The rowset size grown and shrunk between fetches on keyset and mixed
 * cursors under values concurrency: each fetch is the rowset of the new
 * size, and an update of a row beyond the old size changes that row. */
TEST_P(JavaCursorRows, RowsetSizeChangedBetweenFetches)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("rowsetsize", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    for (Kind kind : {Kind::keyset, Kind::mixed}) {
        SCOPED_TRACE(kind_name(kind));
        const std::string t = table("rsz");
        std::string insert = "INSERT INTO " + t + " VALUES ";
        for (int i = 1; i <= 20; ++i)
            insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) +
                      "', " + std::to_string(i * 10) + ")";
        run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)",
                   insert});
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t stmt =
            scroller(conn, kind, 4, 3, 10, "SELECT id, name, qty FROM " + t + " ORDER BY id");
        ASSERT_NE(stmt, 0u);
        auto at = [&](int32_t row, tvxc::FetchBlockResult *got) {
            return kind == Kind::mixed ? client_.ScrollFetch(stmt, 0, row == 1 ? F_FIRST : F_NEXT, got)
                                       : client_.ExtendedFetch(stmt, row, got);
        };
        tvxc::FetchBlockResult got;
        ASSERT_EQ(at(1, &got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "1 2 3");
        ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(5)), 0u) << errors(stmt);
        ASSERT_EQ(at(1, &got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "1 2 3 4 5");
        std::vector<uint16_t> statuses;
        tvxc::RowSet update = row_data({{0, "fifth", 55}}, false);
        EXPECT_EQ(client_.SetPos(stmt, 5, 2, 0, &update, {2, 3}, &statuses), 0u) << errors(stmt);
        ASSERT_EQ(at(6, &got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "6 7 8 9 10");
        ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(2)), 0u) << errors(stmt);
        ASSERT_EQ(at(1, &got), 0u) << errors(stmt);
        EXPECT_EQ(ids(got), "1 2");
        EXPECT_EQ(database_rows(conn, "rowsetsize", "SELECT id, name, qty FROM " + t + " WHERE id = 5"),
                  "5\x1f" "fifth\x1f" "55\x1e");
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        run(conn, {"DROP TABLE " + t});
    }
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * CURSOR_SENSITIVITY=HIGH: the backend asks for row versions, and a dynamic
 * cursor records the version of every row it fetches in TVXRVC through a
 * connection of its own (opened through this backend with the client's
 * saved connect parameters). A row the second session changed comes back
 * with status 2 once, then as seen; a positioned update records its own
 * version; freeing the cursor deletes its versions.
 */
TEST_P(JavaCursor, RowVersionsUnderHighSensitivity)
{
    ASSERT_TRUE(start({}, {"CURSOR_SENSITIVITY=HIGH"}));
    std::string failure;
    const uint32_t conn = connect("versions", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const uint32_t other = connect("versions", &failure);
    ASSERT_NE(other, 0u) << failure;
    EXPECT_EQ(number_info(conn, 0x2201000B), 1u);
    (void)number_info(conn, 0x22010011);
    const std::string t = table("rver");
    if (GetParam().pg)
        run(conn, {"DROP TABLE IF EXISTS TVXRVC"});
    run(conn, {"CREATE TABLE TVXRVC (HCONN VARCHAR(8), HCURS VARCHAR(8), KEYVER VARCHAR(32), "
               "ROWVER VARCHAR(32))",
               "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)",
               "INSERT INTO " + t + " VALUES (1, 'a', 10)", "INSERT INTO " + t + " VALUES (2, 'b', 20)",
               "INSERT INTO " + t + " VALUES (3, 'c', 30)", "INSERT INTO " + t + " VALUES (4, 'd', 40)"});
    ASSERT_FALSE(HasFatalFailure());
    auto versions = [&] { return database_rows(other, "versions", "SELECT count(*) FROM TVXRVC"); };

    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(2)), 0u) << errors(stmt);
    EXPECT_EQ(client_.SetOption(stmt, 0x32030007, number(3)), 75u) << "row versions become values";
    ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(3)), 0u) << errors(stmt);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT id, name, qty FROM " + t + " ORDER BY id"), 0u)
        << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_FIRST, &got), 0u) << errors(stmt);
    EXPECT_EQ(block_text(got), "1\x1f" "a\x1f" "10\x1e" "2\x1f" "b\x1f" "20\x1e" "3\x1f" "c\x1f" "30\x1e");
    EXPECT_EQ(versions(), "3\x1e") << "the fetch recorded its rows' versions";

    run(other, {"UPDATE " + t + " SET qty = 21 WHERE id = 2"});
    ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_RELATIVE, &got), 0u) << errors(stmt);
    EXPECT_EQ(block_text(got), "1\x1f" "a\x1f" "10\x1e" "2\x1f" "b\x1f" "21/2\x1e" "3\x1f" "c\x1f" "30\x1e");
    ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_RELATIVE, &got), 0u) << errors(stmt);
    EXPECT_EQ(block_text(got), "1\x1f" "a\x1f" "10\x1e" "2\x1f" "b\x1f" "21\x1e" "3\x1f" "c\x1f" "30\x1e")
        << "the new version was recorded";

    std::vector<uint16_t> statuses;
    tvxc::RowSet update = row_data({{0, "mine", 11}}, false);
    ASSERT_EQ(client_.SetPos(stmt, 1, 2, 0, &update, {2, 3}, &statuses), 0u) << errors(stmt);
    EXPECT_EQ(statuses, std::vector<uint16_t>{2});
    ASSERT_EQ(client_.ScrollFetch(stmt, 0, F_RELATIVE, &got), 0u) << errors(stmt);
    EXPECT_EQ(block_text(got), "1\x1fmine\x1f" "11\x1e" "2\x1f" "b\x1f" "21\x1e" "3\x1f" "c\x1f" "30\x1e")
        << "the update recorded its own version";
    EXPECT_EQ(database_rows(other, "versions", "SELECT id, name, qty FROM " + t + " ORDER BY id"),
              "1\x1fmine\x1f" "11\x1e" "2\x1f" "b\x1f" "21\x1e" "3\x1f" "c\x1f" "30\x1e" "4\x1f" "d\x1f" "40\x1e");

    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    EXPECT_EQ(versions(), "0\x1e") << "freeing the cursor deletes its versions";
    run(conn, {"DROP TABLE " + t, "DROP TABLE TVXRVC"});
    EXPECT_EQ(client_.Disconnect(other), 0u) << errors(other);
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * DescribeCols over this backend, whose 0-row fetch leaves no columns: the
 * library shapes the columns from the result descriptions; after a
 * procedure call announced its outputs (80), it does so without the 0-row
 * fetch that would hand the outputs out, and the next 0-row fetch still
 * brings them.
 */
TEST_P(JavaCursor, DescribeColsFromTheResultDescriptions)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("describe", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string t = table("kdesc");
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20))",
               "INSERT INTO " + t + " VALUES (1, 'one')"});
    ASSERT_FALSE(HasFatalFailure());
    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT id, name FROM " + t), 0u) << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    std::vector<tvxc::ColDesc> descs;
    ASSERT_EQ(client_.GetColDescs(stmt, &descs), 0u) << errors(stmt);
    tvxc::DescribeColsResult described;
    ASSERT_EQ(client_.DescribeCols(stmt, &described), 0u) << errors(stmt);
    /* Each column's value type and the width of its slot in a row set: an
     * INTEGER's 4 bytes, a NUL-terminated text's declared width and one. */
    ASSERT_EQ(descs.size(), 2u);
    ASSERT_EQ(described.cols.size(), 2u);
    EXPECT_EQ(described.cols[0].value_type, descs[0].value_type);
    EXPECT_EQ(described.cols[0].width, 4u);
    EXPECT_EQ(described.cols[1].value_type, 17u);
    EXPECT_EQ(described.cols[1].width, descs[1].width + 1);
    EXPECT_EQ(fetch_all(stmt), "1\x1fone\x1e") << "the rows are still to come";

    if (GetParam().pg) {
        run(conn, {"CREATE OR REPLACE FUNCTION " + t + "_f(a int, INOUT b text, OUT d int) AS "
                   "$$ BEGIN b := b || repeat('y', a); d := a + 1; END $$ LANGUAGE plpgsql"});
        ASSERT_EQ(client_.Prepare(stmt, "{call " + t + "_f(?, ?, ?)}"), 0u) << errors(stmt);
        ASSERT_EQ(client_.SetParamInfo(stmt, {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}, {4, 0, 0, 0, 4}}),
                  0u);
        tvxc::RowSet data;
        data.rows = 1;
        data.columns.resize(3);
        const int32_t three = 3;
        data.columns[0].type = 5;
        data.columns[0].width = 4;
        data.columns[0].push(std::string(reinterpret_cast<const char *>(&three), 4));
        data.columns[1].type = 17;
        data.columns[1].width = 21;
        data.columns[1].push("ab");
        data.columns[2].type = 5;
        data.columns[2].width = 4;
        data.columns[2].push_null();
        ASSERT_EQ(client_.SetParamData(stmt, &data), 0u) << errors(stmt);
        ASSERT_EQ(client_.Execute(stmt), 80u) << errors(stmt);
        ASSERT_EQ(client_.DescribeCols(stmt, &described), 0u) << errors(stmt);
        tvxc::RowSet outputs;
        ASSERT_EQ(client_.Fetch(stmt, 0, &outputs), 0u) << errors(stmt);
        ASSERT_EQ(outputs.rows, 1u) << "the outputs wait for their fetch";
        ASSERT_EQ(outputs.columns.size(), 3u);
        EXPECT_EQ(cell(outputs.columns[1], 0), "abyyy");
        EXPECT_EQ(cell(outputs.columns[2], 0), "4");
        run(conn, {"DROP FUNCTION " + t + "_f(int, text)"});
    }
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

INSTANTIATE_TEST_SUITE_P(Drivers, JavaCursor, ::testing::ValuesIn(targets), target_name);
const Target shared_targets[] = {targets[0], targets[3]};


/* The targets whose XA data sources the tests open. */
class JavaCursorXa : public JavaCursor {
protected:
    /* A connection through the target's XA data source, XA-open with a
     * worker thread. */
    uint32_t connect_xa(const std::string &db, std::string *failure)
    {
        tvxc::ConnParams p = params(db);
        if (GetParam().pg) {
            const RigPg rig = pg();
            p.dsn = std::string("org.postgresql.ds.PGSimpleDataSource;"
                                "org.postgresql.xa.PGXADataSource");
            p.connect_string =
                "serverName=127.0.0.1;portNumber=" + rig.port + ";databaseName=" + rig.db;
        } else {
            p.dsn = std::string("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource");
            p.connect_string = "URL=" + url(db);
        }
        tvxc::ConnectResult connected;
        const uint32_t rc = client_.Connect(env_, &p, &connected);
        if (rc != 0) {
            *failure = "Connect " + std::to_string(rc) + ": " + connected.message.value_or("");
            return 0;
        }
        const int32_t xa = client_.XaOpen(connected.connection, true, std::string(""), 0, 0);
        if (xa != 0) {
            *failure = "XaOpen " + std::to_string(xa);
            return 0;
        }
        return connected.connection;
    }

    /* The rows of a keyset cursor over the query, fetched n at a time. */
    std::string keyset_rows(uint32_t conn, const std::string &sql, uint32_t *kind)
    {
        uint32_t stmt = 0;
        EXPECT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        EXPECT_EQ(client_.SetOption(stmt, 0x32030006, number(1)), 0u) << errors(stmt);
        EXPECT_EQ(client_.SetOption(stmt, 0x32030007, number(4)), 0u) << errors(stmt);
        std::string rows;
        if (client_.Prepare(stmt, sql) == 0 && client_.Execute(stmt) == 0) {
            *kind = number_info(stmt, 0x32030006);
            rows = fetch_all(stmt, 3);
        } else {
            ADD_FAILURE() << sql << ": " << errors(stmt);
        }
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        return rows;
    }
};

/*
 * An XA-open connection with a worker thread: the worker runs the
 * library's Prepare, Execute and Fetch and the backend calls beneath them
 * (key discovery, the keyset query), each call on the JNI environment of
 * its own thread. Its keyset cursor gives the rows an ordinary connection's
 * does, inside a branch too, where the keyset sees the branch's own row.
 */
TEST_P(JavaCursorXa, KeysetCursorOfAnXaOpenConnectionWithAWorker)
{
    h2_in_memory_ = true;
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t plain = connect("xa", &failure);
    ASSERT_NE(plain, 0u) << failure;
    const std::string t = table("kxa");
    std::vector<std::string> setup = {"CREATE TABLE " + t +
                                      " (id INTEGER PRIMARY KEY, a INTEGER, name VARCHAR(20))"};
    for (int i = 1; i <= 9; ++i)
        setup.push_back("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " +
                        std::to_string(100 - i) + ", 'x" + std::to_string(i) + "')");
    run(plain, setup);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sql = "SELECT id, a, name FROM " + t + " WHERE a < 98 ORDER BY a";
    uint32_t kind = 0;
    const std::string ordinary = keyset_rows(plain, sql, &kind);
    EXPECT_EQ(kind, 1u);
    if (GetParam().pg)
        EXPECT_EQ(ordinary, reader("xa", {sql})[0]);
    else
        EXPECT_EQ(ordinary, forward_only(plain, sql));

    const uint32_t xa = connect_xa("xa", &failure);
    ASSERT_NE(xa, 0u) << failure;
    kind = 0;
    EXPECT_EQ(keyset_rows(xa, sql, &kind), ordinary);
    EXPECT_EQ(kind, 1u);

    constexpr uint32_t XA_END = 59, XA_ROLLBACK = 64, XA_START = 65;
    constexpr int32_t TMSUCCESS = 0x04000000;
    tvxc::Xid xid;
    xid.format_id = 0x7463;
    const std::string gtrid = "cursor-" + std::to_string(getpid());
    xid.gtrid_length = static_cast<int32_t>(gtrid.size());
    xid.bqual_length = 1;
    memcpy(xid.data, gtrid.data(), gtrid.size());
    xid.data[gtrid.size()] = 'b';
    ASSERT_EQ(client_.XaXid(XA_START, xa, &xid, 0, 0), 0);
    run(xa, {"INSERT INTO " + t + " VALUES (10, 50, 'branch')"});
    kind = 0;
    EXPECT_EQ(keyset_rows(xa, sql, &kind), "10\x1f" "50\x1f" "branch\x1e" + ordinary);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(client_.XaXid(XA_END, xa, &xid, 0, TMSUCCESS), 0);
    EXPECT_EQ(client_.XaXid(XA_ROLLBACK, xa, &xid, 0, 0), 0);
    EXPECT_EQ(keyset_rows(plain, sql, &kind), ordinary) << "the branch was rolled back";

    /* One statement on both threads in turn: its query executed and
     * partly fetched on the worker, then a catalog call on the
     * connection's thread (which the worker layer does not route) closes
     * that result and starts its own, fetched on the worker again. */
    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(xa, &stmt), 0u) << errors(xa);
    ASSERT_EQ(client_.Prepare(stmt, sql), 0u) << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    tvxc::RowSet first;
    ASSERT_EQ(client_.Fetch(stmt, 2, &first), 0u) << errors(stmt);
    EXPECT_EQ(first.rows, 2u);
    tvxc::CatalogArgs args;
    const bool upper = !GetParam().pg;
    std::string name = t;
    for (char &ch : name)
        ch = upper ? static_cast<char>(toupper(static_cast<unsigned char>(ch))) : ch;
    args.texts = {std::nullopt, std::nullopt, name, std::nullopt};
    ASSERT_EQ(client_.DDColumns(stmt, &args), 0u) << errors(stmt);
    std::string columns;
    for (int guard = 0; guard < 10; ++guard) {
        tvxc::RowSet rows;
        ASSERT_EQ(client_.Fetch(stmt, 2, &rows), 0u) << errors(stmt);
        if (rows.rows == 0)
            break;
        for (uint32_t r = 0; r < rows.rows; ++r)
            columns += cell(rows.columns[3], r) + " ";
    }
    EXPECT_EQ(columns, upper ? "ID A NAME " : "id a name ");
    EXPECT_EQ(client_.FreeCursor(stmt), 0u) << errors(stmt);

    EXPECT_EQ(client_.XaClose(xa, std::string(""), 0, 0), 0);
    EXPECT_EQ(client_.Disconnect(xa), 0u) << errors(xa);
    run(plain, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(plain), 0u) << errors(plain);
}

INSTANTIATE_TEST_SUITE_P(Drivers, JavaCursorXa, ::testing::ValuesIn(shared_targets), target_name);

/* The targets another process can read, for results compared with the
 * database's own rows. */
class JavaCursorShared : public JavaCursor {};

/*
 * Every Execute starts a new result: a scrollable cursor executed again
 * with a new parameter value, without CloseCursor between, gives the rows
 * of the new value from its first row on every cursor kind, read forward
 * and scrolled, as the database itself has them.
 */
TEST_P(JavaCursorShared, ExecutedAgainWithoutCloseCursorGivesTheNewResult)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("again", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string t = table("kagain");
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, z INTEGER)",
               "INSERT INTO " + t + " VALUES (1, 10)", "INSERT INTO " + t + " VALUES (2, 20)",
               "INSERT INTO " + t + " VALUES (3, 10)", "INSERT INTO " + t + " VALUES (4, 20)",
               "INSERT INTO " + t + " VALUES (5, 20)"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string sql = "SELECT id, z FROM " + t + " WHERE z = ? ORDER BY id";
    std::map<int32_t, std::string> expected;
    for (int32_t z : {10, 20}) {
        std::string literal = sql;
        literal.replace(literal.find('?'), 1, std::to_string(z));
        expected[z] = database_rows(conn, "again", literal);
    }
    ASSERT_EQ(expected[10], "1\x1f" "10\x1e" "3\x1f" "10\x1e");
    const std::vector<CursorKind> kinds = and_undescribed(
        {{"keyset", 1, 1, 0},           {"keyset values", 1, 4, 0},
         {"mixed", 1, 1, 20},           {"dynamic", 2, 1, 0},
         {"static read-only", 3, 1, 0}, {"static values", 3, 4, 0}});
    for (const CursorKind &k : kinds)
        for (bool scroll : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (scroll ? ", ScrollFetch" : ", Fetch"));
            uint32_t stmt = 0;
            ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
            for (const auto &[option, value] : std::vector<std::pair<uint32_t, int32_t>>{
                     {0x32030006, k.type}, {0x32030007, k.concurrency},
                     {0x32030009, 5}, {0x32030008, k.keyset}}) {
                const uint32_t set = client_.SetOption(stmt, option, number(value));
                ASSERT_TRUE(set == 0 || set == 75) << errors(stmt);
            }
            ASSERT_EQ(client_.Prepare(stmt, sql), 0u) << errors(stmt);
            SCOPED_TRACE("served as kind " + std::to_string(number_info(stmt, 0x32030006)));
            if (k.describe)
                describe_integer(stmt);
            ASSERT_FALSE(HasFatalFailure());
            for (int32_t z : {10, 20, 10, 20}) {
                SCOPED_TRACE("z = " + std::to_string(z));
                send_integer(stmt, z);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
                if (scroll) {
                    tvxc::FetchBlockResult got;
                    EXPECT_EQ(client_.ScrollFetch(stmt, 1, F_FIRST, &got), 0u) << errors(stmt);
                    EXPECT_EQ(block_text(got), expected[z]);
                } else {
                    EXPECT_EQ(fetch_all(stmt, 2), expected[z]);
                }
            }
            EXPECT_EQ(client_.FreeCursor(stmt), 0u);
        }
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

INSTANTIATE_TEST_SUITE_P(Drivers, JavaCursorShared, ::testing::ValuesIn(shared_targets),
                         target_name);

/* Long values split off by FetchSplitLong, on the targets another process
 * can read. */
class JavaCursorLong : public JavaCursor {
protected:
    /* The SQL of the target for what the two databases spell apart. */
    std::string text_type() { return GetParam().pg ? "text" : "VARCHAR"; }
    std::string binary_type() { return GetParam().pg ? "bytea" : "VARBINARY"; }
    std::string chr(int code)
    {
        return std::string(GetParam().pg ? "chr(" : "CHAR(") + std::to_string(code) + ")";
    }
    /* The UTF-8 bytes of a text expression, and a binary value as hex. */
    std::string utf8(const std::string &e)
    {
        return GetParam().pg ? "convert_to(" + e + ", 'UTF8')" : "CAST(" + e + " AS VARBINARY)";
    }
    std::string hex(const std::string &e)
    {
        return GetParam().pg ? "encode(" + e + ", 'hex')" : "RAWTOHEX(" + e + ")";
    }

    /* What GetLongData gives for (column, row) with the maximum, call after
     * call until it reports nothing left. */
    struct Pieces {
        uint32_t rc = 0;
        uint32_t value_type = 0;
        std::vector<std::string> pieces;
        std::vector<int32_t> remaining; /* before each piece, and at the end */
        std::string joined() const
        {
            std::string all;
            for (const std::string &p : pieces)
                all += p;
            return all;
        }
    };
    Pieces long_pieces(uint32_t stmt, int32_t column, int32_t row, uint32_t max)
    {
        Pieces got;
        for (int guard = 0; guard < 64; ++guard) {
            tvxc::DataChunk chunk;
            got.rc = client_.GetLongData(stmt, column, row, max, &chunk);
            if (got.rc != 0)
                break;
            got.value_type = chunk.value_type;
            got.remaining.push_back(chunk.length);
            if (chunk.length == 0 || chunk.data.empty())
                break;
            got.pieces.push_back(chunk.data);
        }
        return got;
    }

    /* Two long values alike, or where they part (without printing them). */
    static ::testing::AssertionResult same(const std::string &got, const std::string &want)
    {
        if (got == want)
            return ::testing::AssertionSuccess();
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                             << " were due, apart from byte " << at;
    }

};

/*
 * FetchSplitLong over this backend, whose texts and binary values wider
 * than 60000 bytes travel as long values: on forward-only, keyset-driven,
 * dynamic and static cursors a value of 60000 bytes stays in its row, one
 * of 60001 is split off (65533) and GetLongData(25000) gives it as 25000,
 * 25000 and 10001 bytes, the amount left reported before each piece; the
 * pieces join to the database's value (a forward-only cursor's too, which
 * this backend could not give again). A value that was not split off answers
 * 82; a place outside the rowset answers 21; another value restarts at
 * its beginning; the next rowset's split replaces the last one's.
 */
TEST_P(JavaCursorLong, LongValuesSplitOffComeInPieces)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("split", &failure);
    ASSERT_NE(conn, 0u) << failure;
    (void)number_info(conn, 0x22010011);
    const std::string t = table("klong");
    /* Texts of period 7 and binary values with a NUL, 0xFF and the UTF-8
     * of non-ASCII characters, so that a piece out of place shows. */
    const std::string bytes7 = utf8("repeat('abcd' || " + chr(233) + " || 'f', 8571)");
    auto binary = [&](const std::string &tail) {
        return std::string(GetParam().pg ? "'\\x00ff'::bytea" : "X'00ff'") + " || " + bytes7 +
               " || " + utf8("'" + tail + "'");
    };
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v " + text_type() + ", b " +
                   binary_type() + ")",
               "INSERT INTO " + t + " VALUES (1, repeat('abcdefg', 8571) || 'abc', " +
                   binary("a") + ")",
               "INSERT INTO " + t + " VALUES (2, repeat('abcdefg', 8571) || 'abcd', " +
                   binary("ab") + ")",
               "INSERT INTO " + t + " VALUES (3, NULL, NULL)",
               "INSERT INTO " + t + " VALUES (4, 'short', " + utf8("'xyz'") + ")",
               "INSERT INTO " + t + " VALUES (5, repeat('gfedcba', 8571) || 'gfed', " +
                   binary("ba") + ")"});
    ASSERT_FALSE(HasFatalFailure());
    /* The database's values, by id. */
    std::map<int, std::string> text, bin;
    for (int id : {1, 2, 4, 5}) {
        const std::string where = " FROM " + t + " WHERE id = " + std::to_string(id);
        text[id] = database_rows(conn, "split", "SELECT v" + where);
        bin[id] = database_rows(conn, "split", "SELECT " + hex("b") + where);
        ASSERT_GT(text[id].size(), 1u);
        text[id].pop_back(); /* the row's end */
        bin[id].pop_back();
    }
    ASSERT_EQ(text[1].size(), 60000u);
    ASSERT_EQ(text[2].size(), 60001u);
    ASSERT_EQ(bin[1].size(), 120000u);
    ASSERT_EQ(bin[2].size(), 120002u);

    const struct {
        uint32_t type;
        int32_t first_row, next_row;
        uint16_t first, next;
    } cursors[] = {{0, 0, 0, F_NEXT, F_NEXT},
                   {1, 1, 4, 0, 0},
                   {2, 0, 0, F_FIRST, F_NEXT},
                   {3, 1, 4, 0, 0}};
    for (const auto &k : cursors) {
        SCOPED_TRACE("cursor type " + std::to_string(k.type));
        uint32_t stmt = 0;
        ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
        ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(static_cast<int32_t>(k.type))), 0u)
            << errors(stmt);
        ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(3)), 0u) << errors(stmt);
        ASSERT_EQ(client_.Prepare(stmt, "SELECT id, v, b FROM " + t + " ORDER BY id"), 0u)
            << errors(stmt);
        ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
        EXPECT_EQ(number_info(stmt, 0x32030006), k.type);

        tvxc::FetchBlockResult got;
        ASSERT_EQ(client_.FetchSplitLong(stmt, k.first_row, k.first, &got), 0u) << errors(stmt);
        ASSERT_TRUE(got.block.has_value());
        ASSERT_EQ(got.nrows, 3u);
        const tvxc::RowSet &rows = got.block->rows;
        ASSERT_EQ(rows.columns.size(), 3u);
        const tvxc::Column &v = rows.columns[1], &b = rows.columns[2];
        EXPECT_EQ(v.type, 15u);
        EXPECT_EQ(b.type, 16u);
        EXPECT_EQ(v.indicators, (std::vector<uint16_t>{0, 65533, 0xFFFF}));
        EXPECT_EQ(b.indicators, (std::vector<uint16_t>{0, 65533, 0xFFFF}));
        ASSERT_EQ(v.values.size(), 3u);
        ASSERT_EQ(b.values.size(), 3u);
        EXPECT_TRUE(same(v.values[0], text[1])) << "60000 bytes stay in the row";
        EXPECT_TRUE(same(hex_text(b.values[0]), bin[1]));
        EXPECT_TRUE(v.values[1].empty());
        EXPECT_TRUE(b.values[1].empty());

        Pieces p = long_pieces(stmt, 2, 2, 25000);
        ASSERT_EQ(p.rc, 0u) << errors(stmt);
        EXPECT_EQ(p.value_type, 1u);
        ASSERT_EQ(p.pieces.size(), 3u);
        EXPECT_EQ(p.pieces[0].size(), 25000u);
        EXPECT_EQ(p.pieces[1].size(), 25000u);
        EXPECT_EQ(p.pieces[2].size(), 10001u);
        EXPECT_EQ(p.remaining, (std::vector<int32_t>{60001, 35001, 10001, 0}));
        EXPECT_TRUE(same(p.joined(), text[2]));
        p = long_pieces(stmt, 3, 2, 25000);
        ASSERT_EQ(p.rc, 0u) << errors(stmt);
        EXPECT_EQ(p.value_type, 14u);
        EXPECT_EQ(p.remaining, (std::vector<int32_t>{60001, 35001, 10001, 0}));
        EXPECT_TRUE(same(hex_text(p.joined()), bin[2]));

        /* Another value in between: the first starts again. */
        tvxc::DataChunk chunk;
        ASSERT_EQ(client_.GetLongData(stmt, 2, 2, 100, &chunk), 0u);
        EXPECT_EQ(chunk.length, 60001);
        ASSERT_EQ(client_.GetLongData(stmt, 3, 2, 100, &chunk), 0u);
        EXPECT_EQ(chunk.length, 60001);
        ASSERT_EQ(client_.GetLongData(stmt, 2, 2, 100, &chunk), 0u);
        EXPECT_EQ(chunk.length, 60001);
        EXPECT_EQ(chunk.data, text[2].substr(0, 100));

        const struct {
            int32_t column, row;
            uint32_t rc;
            const char *what;
        } refused[] = {
            {2, 1, 82, "60000 bytes, not split"}, {2, 3, 82, "NULL"},
            {1, 2, 82, "not a long column"},      {0, 2, 21, "column 0"},
            {4, 2, 21, "past the columns"},       {2, 0, 21, "row 0"},
            {2, 4, 21, "past the rowset"},        {2, -1, 21, "row 0xFFFFFFFF"},
        };
        for (const auto &r : refused) {
            tvxc::DataChunk none;
            EXPECT_EQ(client_.GetLongData(stmt, r.column, r.row, 25000, &none), r.rc) << r.what;
            EXPECT_TRUE(none.data.empty()) << r.what;
        }

        if (k.type != 0) {
            /* The split took nothing from the cursor's own rows: the same
             * rowset again, whole through ScrollFetch, split once more. */
            ASSERT_EQ(client_.ScrollFetch(stmt, k.first_row, k.first, &got), 0u) << errors(stmt);
            ASSERT_TRUE(got.block.has_value());
            ASSERT_EQ(got.nrows, 3u);
            EXPECT_EQ(got.block->rows.columns[1].indicators[1], 0u);
            EXPECT_TRUE(same(got.block->rows.columns[1].values[1], text[2]));
            EXPECT_TRUE(same(hex_text(got.block->rows.columns[2].values[1]), bin[2]));
            ASSERT_EQ(client_.FetchSplitLong(stmt, k.first_row, k.first, &got), 0u)
                << errors(stmt);
            ASSERT_TRUE(got.block.has_value());
            EXPECT_EQ(got.block->rows.columns[1].indicators[1], 65533u);
            p = long_pieces(stmt, 2, 2, 60001);
            ASSERT_EQ(p.rc, 0u) << errors(stmt);
            EXPECT_TRUE(same(p.joined(), text[2]));
        }

        ASSERT_EQ(client_.FetchSplitLong(stmt, k.next_row, k.next, &got), 0u) << errors(stmt);
        ASSERT_TRUE(got.block.has_value());
        ASSERT_EQ(got.nrows, 2u);
        EXPECT_EQ(got.block->rows.columns[1].indicators[0], 0u);
        EXPECT_EQ(got.block->rows.columns[1].values[0], text[4]);
        EXPECT_EQ(hex_text(got.block->rows.columns[2].values[0]), bin[4]);
        EXPECT_EQ(got.block->rows.columns[1].indicators[1], 65533u);
        tvxc::DataChunk gone;
        EXPECT_EQ(client_.GetLongData(stmt, 2, 1, 25000, &gone), 82u) << "the last rowset's split";
        p = long_pieces(stmt, 2, 2, 25000);
        ASSERT_EQ(p.rc, 0u) << errors(stmt);
        EXPECT_TRUE(same(p.joined(), text[5]));
        p = long_pieces(stmt, 3, 2, 60001);
        ASSERT_EQ(p.rc, 0u) << errors(stmt);
        ASSERT_EQ(p.pieces.size(), 1u);
        EXPECT_TRUE(same(hex_text(p.joined()), bin[5]));
        EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    }
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * A text of 60001 non-ASCII characters (two and three UTF-8 bytes each),
 * which this backend delivers as a long text of its UTF-8 bytes: split off
 * by FetchSplitLong, it comes from GetLongData(25000) in even pieces that
 * join to the database's bytes; 30000 two-byte characters (60000 bytes)
 * stay in the row.
 */
TEST_P(JavaCursorLong, NonAsciiLongTextComesInPiecesOfItsBytes)
{
    ASSERT_TRUE(start());
    std::string failure;
    const uint32_t conn = connect("wide", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string t = table("kwide");
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v " + text_type() + ")",
               "INSERT INTO " + t + " VALUES (1, repeat(" + chr(233) + ", 30000))",
               "INSERT INTO " + t + " VALUES (2, repeat(" + chr(233) + " || " + chr(7233) +
                   " || " + chr(14233) + ", 20000) || " + chr(233) + ")"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string q = "SELECT length(v), octet_length(" + utf8("v") + "), " + hex(utf8("v")) + " FROM " + t +
                          " ORDER BY id";
    const std::string db = database_rows(conn, "wide", q);
    const size_t row_end = db.find('\x1e');
    ASSERT_NE(row_end, std::string::npos) << db;
    const std::string first = db.substr(0, row_end), second = db.substr(row_end + 1);
    ASSERT_EQ(first.substr(0, 12), "30000\x1f" "60000\x1f");
    ASSERT_EQ(second.substr(0, 13), "60001\x1f" "160002\x1f");
    const std::string first_hex = first.substr(12);
    const std::string second_hex = second.substr(13, second.size() - 14);
    ASSERT_EQ(second_hex.size(), 320004u);

    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(3)), 0u) << errors(stmt);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(2)), 0u) << errors(stmt);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT v FROM " + t + " ORDER BY id"), 0u) << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client_.FetchSplitLong(stmt, 1, 0, &got), 0u) << errors(stmt);
    ASSERT_TRUE(got.block.has_value());
    ASSERT_EQ(got.nrows, 2u);
    const tvxc::Column &v = got.block->rows.columns[0];
    EXPECT_EQ(v.type, 15u);
    EXPECT_EQ(v.indicators, (std::vector<uint16_t>{0, 65533}));
    EXPECT_TRUE(same(hex_text(v.values[0]), first_hex)) << "60000 bytes stay in the row";

    Pieces p = long_pieces(stmt, 1, 2, 25000);
    ASSERT_EQ(p.rc, 0u) << errors(stmt);
    EXPECT_EQ(p.value_type, 1u);
    ASSERT_EQ(p.pieces.size(), 7u);
    std::vector<int32_t> left;
    for (int32_t n = 160002; n > 0; n -= 25000)
        left.push_back(n);
    left.push_back(0);
    EXPECT_EQ(p.remaining, left);
    for (size_t i = 0; i < p.pieces.size(); ++i)
        EXPECT_EQ(p.pieces[i].size(), i + 1 < p.pieces.size() ? 25000u : 10002u) << i;
    EXPECT_TRUE(same(hex_text(p.joined()), second_hex));
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

/*
 * An agent without the rowset limit, a rowset of 65537 rows whose first and
 * last rows hold long texts of 60001 and 100004 bytes: the value being
 * delivered is told apart by its full row number, so that row 1 asked
 * after part of row 65537 starts at its own beginning and ends with its
 * own bytes (taken for row 65537's, it would go on from that value's
 * offset past the end of row 1's).
 */
TEST_P(JavaCursorLong, RowsBeyondSixteenBitsKeepTheirOwnValues)
{
    ASSERT_TRUE(start({"+norowsetlimit"}));
    std::string failure;
    const uint32_t conn = connect("many", &failure);
    ASSERT_NE(conn, 0u) << failure;
    const std::string t = table("kmany");
    const std::string rows = GetParam().pg ? "SELECT g, NULL FROM generate_series(1, 65537) g"
                                           : "SELECT X, NULL FROM SYSTEM_RANGE(1, 65537)";
    run(conn, {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v " + text_type() + ")",
               "INSERT INTO " + t + " " + rows,
               "UPDATE " + t + " SET v = repeat('abcdefg', 8571) || 'abcd' WHERE id = 1",
               "UPDATE " + t + " SET v = repeat('0123456', 14286) || '01' WHERE id = 65537"});
    ASSERT_FALSE(HasFatalFailure());
    std::string first = database_rows(conn, "many", "SELECT v FROM " + t + " WHERE id = 1");
    std::string last = database_rows(conn, "many", "SELECT v FROM " + t + " WHERE id = 65537");
    ASSERT_EQ(first.size(), 60002u);
    ASSERT_EQ(last.size(), 100005u);
    first.pop_back();
    last.pop_back();

    uint32_t stmt = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030006, number(3)), 0u) << errors(stmt);
    ASSERT_EQ(client_.SetOption(stmt, 0x32030009, number(65537)), 0u) << errors(stmt);
    ASSERT_EQ(client_.Prepare(stmt, "SELECT id, v FROM " + t + " ORDER BY id"), 0u)
        << errors(stmt);
    ASSERT_EQ(client_.Execute(stmt), 0u) << errors(stmt);
    tvxc::FetchBlockResult got;
    ASSERT_EQ(client_.FetchSplitLong(stmt, 1, 0, &got), 0u) << errors(stmt);
    ASSERT_TRUE(got.block.has_value());
    ASSERT_EQ(got.nrows, 65537u);
    const tvxc::Column &v = got.block->rows.columns[1];
    ASSERT_EQ(v.indicators.size(), 65537u);
    EXPECT_EQ(v.indicators[0], 65533u);
    EXPECT_EQ(v.indicators[65536], 65533u);
    EXPECT_EQ(v.indicators[1], 0xFFFFu);

    tvxc::DataChunk chunk;
    ASSERT_EQ(client_.GetLongData(stmt, 2, 65537, 50000, &chunk), 0u) << errors(stmt);
    EXPECT_EQ(chunk.length, 100004);
    EXPECT_TRUE(same(chunk.data, last.substr(0, 50000)));
    Pieces p = long_pieces(stmt, 2, 1, 50000);
    ASSERT_EQ(p.rc, 0u) << errors(stmt);
    EXPECT_EQ(p.remaining, (std::vector<int32_t>{60001, 10001, 0}));
    EXPECT_TRUE(same(p.joined(), first));
    p = long_pieces(stmt, 2, 65537, 50000);
    ASSERT_EQ(p.rc, 0u) << errors(stmt);
    EXPECT_EQ(p.remaining, (std::vector<int32_t>{100004, 50004, 4, 0}));
    EXPECT_TRUE(same(p.joined(), last));
    EXPECT_EQ(client_.FreeCursor(stmt), 0u);
    run(conn, {"DROP TABLE " + t});
    EXPECT_EQ(client_.Disconnect(conn), 0u) << errors(conn);
}

INSTANTIATE_TEST_SUITE_P(Drivers, JavaCursorLong, ::testing::ValuesIn(shared_targets),
                         target_name);

INSTANTIATE_TEST_SUITE_P(Drivers, JavaCursorRows, ::testing::ValuesIn(shared_targets), target_name);

}  // namespace
