/*
 * Connections: Connect, Disconnect, Commit and Rollback over H2 in process,
 * the fixture drivers and data sources, and the PostgreSQL server of the
 * ODBC rig (its rig.env) through the packaged PostgreSQL JDBC driver,
 * looked at from outside with psql. The initial SQL file, failed connects
 * and their records, and what a failed connect must not leave behind: a
 * database session, a pending exception, a reachable Java object.
 */
#include "jvm.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbsv/agentopt.h"
#include "dbsv/dbsv_code.h"
#include "drv_jdbc/j-jsql.h"
#include "support/child.h"
#include "support/rig_env.h"
#include "support/shell.h"

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer runtime's allocation hooks (its allocator_interface.h). */
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));
#endif

namespace {

/* The PostgreSQL server of tests/pg/start. */
const RigPg &pg()
{
    // The rig is read on the first call and kept for the rest of the process. Callers may
    // therefore hold pointers into it, as postgres() does with the c_str() of the user and
    // password.
    static const RigPg rig = rig_pg(rig_env("odbc-rig"));
    return rig;
}

std::string pg_url(const std::string &application)
{
    // The application name marks the session on the server, and pg_sessions() counts by it. Each
    // test uses a name of its own, so that sessions of other tests do not enter its count.
    return pg().jdbc_url() + "?ApplicationName=" + application;
}

std::string psql(const std::string &sql)
{
    // The SQL stands inside double quotes on a shell command line: single quotes pass through, but
    // a double quote, a dollar sign or a backtick would be taken by the shell. Standard error is
    // merged into the output, so a failing statement shows up as a text that differs from the
    // expected one. Without the SET, the notice of a DROP TABLE IF EXISTS on a missing table would
    // spoil a comparison with "".
    std::string command = pg().psql_command() + " -c \"SET client_min_messages = warning; " +
                          sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

/* Sessions of an application name as the server sees them; asked again
 * until the count is the expected one (a session's end reaches the view a
 * moment after the client closed it), or many times. */
int pg_sessions(const std::string &application, int expected)
{
    // Starting at -1 makes the loop ask at least once, also when 0 sessions are expected. After
    // 300 rounds the last count is returned, so the caller's EXPECT shows what the server really
    // reported.
    int count = -1;
    for (int i = 0; i < 300 && count != expected; ++i)
        count = atoi(psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                          application + "'")
                         .c_str());
    return count;
}

// The input of connect(), with null and empty kept apart: a null dsn, user or password reaches
// CONNPARAMS as null, while "" reaches it as an empty string. An empty url counts as not given.
// The char pointers are borrowed and must live until connect() returns.
struct CONNECT_SPEC {
    const char *dsn = nullptr;
    std::string url;
    const char *user = nullptr;
    const char *password = nullptr;
    bool read_only = false;
};

/* The texts of a list, taken. */
std::vector<std::string> texts_of(ERRLIST *list)
{
    uint32_t native = 0, count = 0;
    char **texts = nullptr;
    std::vector<std::string> all;
    if (ERR_TakeTexts(list, ERR_TEXT_FORM_JDBC, 0, &native, &count, &texts) == 0)
        for (uint32_t i = 0; i < count; ++i) {
            // A null text becomes "", so the size of the result stays equal to the number of
            // records. Each string, and the array after the loop, belongs to the caller and is
            // released with free().
            all.push_back(texts[i] ? texts[i] : "");
            free(texts[i]);
        }
    free(texts);
    return all;
}

// Fixture of the connection tests. connect() and disconnect() wrap the functions under test,
// record() looks behind a handle, exec() and query() run SQL on the Java connection, and h2() and
// postgres() build the usual specs.
class Connections : public JdbcEnv {
protected:
    void TearDown() override
    {
        // The options are globals of the process, so one left set would change the connects of the
        // next test. opt_initsql must go back to null also because a test points it at a string of
        // its own, which is gone by now.
        opt_noautocommit = 0;
        opt_initsql = nullptr;
        opt_maxrows = 0;
        opt_jetfix = 0;
        JdbcEnv::TearDown();
    }
    int connect(const CONNECT_SPEC &spec, uint32_t *conn)
    {
        // CONNPARAMS holds pointers to writable characters, so the spec's texts are copied into
        // local strings that outlive the call to JDBC_Connect.
        std::string dsn = spec.dsn ? spec.dsn : "", url = spec.url;
        std::string user = spec.user ? spec.user : "", password = spec.password ? spec.password : "";
        CONNPARAMS params{};
        params.dsn = spec.dsn ? dsn.data() : nullptr;
        params.connect_string = url.empty() ? nullptr : url.data();
        params.user = spec.user ? user.data() : nullptr;
        params.password = spec.password ? password.data() : nullptr;
        params.read_only = spec.read_only ? 1 : 0;
        *conn = 0;
        int rc = JDBC_Connect(env_, &params, conn);
        // Checked here so that every connect made through this helper, failed or not, is held to
        // it. A pending Java exception would make most of the JNI calls that follow invalid.
        EXPECT_FALSE(jni_->ExceptionCheck()) << "an exception outlived Connect";
        return rc;
    }
    /* Disconnect detaches the calling thread; the test's frame comes back. */
    int disconnect(uint32_t conn)
    {
        int rc = JDBC_Disconnect(conn);
        // After a detach the old jni_ is invalid and the local references taken from it are dead,
        // so a test must not use a jobject from before a disconnect. If the thread is still
        // attached, jni_ and its frame stay as they are.
        if (!thread_attached()) {
            jni_ = JDBC_AttachThread(nullptr);
            EXPECT_EQ(jni_->PushLocalFrame(64), 0);
        }
        return rc;
    }
    JDBC_CONN *record(uint32_t conn)
    {
        // Null when the handle is not registered, which the tests use to see that a disconnect
        // released it.
        return static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, conn));
    }
    /* Runs SQL on the connection's Java connection as the initial SQL does. */
    int exec(uint32_t conn, const std::string &sql)
    {
        JDBC_CONN *rec = record(conn);
        // A JNIEnv is valid only on its own thread, and disconnect() may have replaced jni_, so
        // the record gets the current one before the JSQL calls use it.
        rec->env = jni_;
        jobject stmt = nullptr;
        int rc = JSQL_Connection_createStatementOnConn(rec, rec->connection, &stmt);
        if (rc == 0) {
            rc = JSQL_Statement_executeOnConn(rec, stmt, sql.c_str());
            // Closed after a failed execute as well. The result of the close is dropped, so rc
            // still tells how the execute went.
            JSQL_Statement_closeOnConn(rec, stmt);
            jni_->DeleteLocalRef(stmt);
        }
        return rc;
    }
    /* The first column of the first row, as the driver hands it out. */
    std::string query(jobject connection, const char *sql)
    {
        // Stays "(none)" when a step throws, when there is no row and when the value is SQL NULL,
        // so a caller's comparison fails with a readable text instead of a crash.
        std::string result = "(none)";
        jclass c = jni_->GetObjectClass(connection);
        jmethodID create = jni_->GetMethodID(c, "createStatement", "()Ljava/sql/Statement;");
        jobject stmt = jni_->CallObjectMethod(connection, create);
        // Each Java call is followed by an exception check before the next one, because JNI allows
        // hardly any call while an exception is pending.
        if (!jni_->ExceptionCheck() && stmt) {
            jclass s = jni_->GetObjectClass(stmt);
            jmethodID run = jni_->GetMethodID(s, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;");
            jstring text = jni_->NewStringUTF(sql);
            jobject rs = jni_->CallObjectMethod(stmt, run, text);
            if (!jni_->ExceptionCheck() && rs) {
                jclass r = jni_->GetObjectClass(rs);
                jboolean row = jni_->CallBooleanMethod(rs, jni_->GetMethodID(r, "next", "()Z"));
                if (!jni_->ExceptionCheck() && row) {
                    auto value = static_cast<jstring>(jni_->CallObjectMethod(
                        rs, jni_->GetMethodID(r, "getString", "(I)Ljava/lang/String;"), 1));
                    if (!jni_->ExceptionCheck() && value) {
                        const char *chars = jni_->GetStringUTFChars(value, nullptr);
                        result = chars;
                        jni_->ReleaseStringUTFChars(value, chars);
                    }
                }
            }
            jni_->ExceptionClear();
        }
        // Covers a createStatement that threw, where the block above was skipped. query() thus
        // returns with no exception pending, whatever happened.
        jni_->ExceptionClear();
        return result;
    }
    /* What the fixtures noted since the last look. */
    std::string calls()
    {
        jclass base = jni_->FindClass("tvxtest/BaseSource");
        jmethodID get = jni_->GetStaticMethodID(base, "calls", "()Ljava/lang/String;");
        auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(base, get));
        EXPECT_FALSE(jni_->ExceptionCheck());
        const char *chars = jni_->GetStringUTFChars(text, nullptr);
        std::string result = chars;
        jni_->ReleaseStringUTFChars(text, chars);
        return result;
    }
    CONNECT_SPEC h2(const char *db)
    {
        CONNECT_SPEC s;
        s.dsn = "org.h2.Driver";
        // The name selects a database in memory, so tests that use different names do not see each
        // other's tables.
        s.url = std::string("jdbc:h2:mem:") + db;
        return s;
    }
    CONNECT_SPEC postgres(const std::string &application, const char *password = nullptr)
    {
        CONNECT_SPEC s;
        s.dsn = "org.postgresql.Driver";
        s.url = pg_url(application);
        s.user = pg().user.c_str();
        // A null password argument means the password of the rig.
        s.password = password ? password : pg().password.c_str();
        return s;
    }
};

/* The driver-class text */

struct ClassTextCase {
    const char *name;
    const char *text;
    const char *kept;
};

class DriverClassText : public ::testing::TestWithParam<ClassTextCase> {};

TEST_P(DriverClassText, AsTheConnectionKeepsIt)
{
    // The result is allocated for the caller, who releases it with free().
    char *name = jdbc_DriverClassName(GetParam().text);
    EXPECT_STREQ(name, GetParam().kept);
    free(name);
}

// In ".a.b" the dot at index 0 stays and the one at index 2 turns into a slash, giving ".a/b". In
// "a.B;c.D" both class names are converted and the semicolon between them is kept. The first field
// becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, DriverClassText,
    ::testing::Values(ClassTextCase{"DotsBecomeSlashes", "org.h2.Driver", "org/h2/Driver"},
                      ClassTextCase{"SlashesStay", "org/h2/Driver", "org/h2/Driver"},
                      ClassTextCase{"FirstCharacterNeverChanged", ".a.b", ".a/b"},
                      ClassTextCase{"BracesAndBlanksStripped", " { org.h2.Driver } ", "org/h2/Driver"},
                      ClassTextCase{"XaClassToo", "a.B;c.D", "a/B;c/D"}),
    [](const auto &info) { return std::string(info.param.name); });

/* Connect */

TEST_F(Connections, RecordFromTheBlockAndTheOptions)
{
    // Set before the connect, because the new record takes its options from these globals; they
    // are checked again below as rec->options.
    opt_maxrows = 7;
    opt_jetfix = 1;
    CONNECT_SPEC spec;
    spec.dsn = " { org.h2.Driver } ";
    spec.url = "{jdbc:h2:mem:record}";
    uint32_t conn = 0;
    ASSERT_EQ(connect(spec, &conn), 0) << take_errors(env_).texts.size();
    // The upper 16 bits of a connection handle are a fixed tag: 0xBBBB0001 shifted right by 16
    // gives 0xBBBB, whatever the lower half holds.
    EXPECT_EQ(conn >> 16, 0xBBBBu);
    JDBC_CONN *rec = record(conn);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->handle, conn);
    EXPECT_STREQ(rec->driver_class, "org/h2/Driver");
    EXPECT_STREQ(rec->url, "jdbc:h2:mem:record");
    // The spec gave neither user nor password. The record holds empty strings for them, not null.
    EXPECT_STREQ(rec->user, "");
    EXPECT_STREQ(rec->password, "");
    EXPECT_EQ(rec->xa_datasource_class, nullptr);
    EXPECT_EQ(rec->options.maxrows, 7u);
    EXPECT_EQ(rec->options.jetfix, 1u);
    EXPECT_EQ(rec->describe_at_prepare, 1u);
    EXPECT_EQ(rec->use_ascii_stream, 1u);
    EXPECT_EQ(rec->use_binary_stream, 1u);
    // The qualified call reaches the base fixture's record(), which record(conn) of this class
    // hides. Both records must hold the very same class reference.
    EXPECT_EQ(rec->xid_class, JdbcEnv::record()->xid_class);
    // Both objects outlive the JNI frame they were made in and may be used from another thread, so
    // a local reference would not do.
    EXPECT_EQ(jni_->GetObjectRefType(rec->connection), JNIGlobalRefType);
    EXPECT_EQ(jni_->GetObjectRefType(rec->metadata), JNIGlobalRefType);
    EXPECT_EQ(query(rec->connection, "SELECT DATABASE()"), "RECORD");
    /* The scalar functions by name: rows counted from 1, the later of two
     * rows of one name kept. */
    const struct {
        const char *name;
        uintptr_t row;
    } rows[] = {{"ABS", 1}, {"TRUNCATE", 24}, {"ASCII", 25}, {"UCASE", 43}, {"DBNAME", 44},
                {"USER", 46}, {"USERNAME", 47}, {"IFNULL", 48}, {"YEAR", 65}};
    for (const auto &r : rows)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(hash_get(rec->function_names, r.name)), r.row)
            << r.name;
    // Rows run to at least 65 but the table has 64 entries, because a name that stands in two rows
    // takes one entry.
    EXPECT_EQ(rec->function_names->entries, 64);
    EXPECT_EQ(disconnect(conn), 0);
    EXPECT_EQ(record(conn), nullptr);
    // 21 is the answer for a handle that is no longer registered; Commit and Rollback give the
    // same after a disconnect.
    EXPECT_EQ(disconnect(conn), 21);
}

TEST_F(Connections, FailedConnectsAndTheirRecords)
{
    opt_noautocommit = 0;
    const std::string npe =
        "[JDBC Server]java.lang.NullPointerException: NullPointerException in 'obj'  for "
        "'getMetaData' JAVA call[SQLSTATE:S1000]";
    const std::string im003 =
        "[JDBC Server]Driver specified by data source could not be loaded[SQLSTATE:IM003]";
    // The answer of AutocommitRefused is the code that belongs to its SQLSTATE HY000, or 15 if
    // that state has no code. An empty list of texts demands that the connect posts no record at
    // all.
    const struct {
        const char *name;
        const char *dsn;
        const char *url;
        bool noautocommit;
        int answer;
        std::vector<std::string> texts;  /* a text that starts with each, in order */
    } cases[] = {
        {"NoKind", "tvxtest.Marked", "", false, 15, {npe}},
        {"NoConnection", "tvxtest.FixtureDriver", "jdbc:tvx:null", false, 50, {}},
        {"NoSuchClass", "no.such.Cls", "jdbc:x", false, 3,
         {im003, "[JDBC Server]java.lang.ClassNotFoundException: no.such.Cls"}},
        {"NoClassGiven", nullptr, "jdbc:x", false, 3, {im003}},
        {"PoolWithoutGetConnection", "tvxtest.BarePool", "", false, 50,
         {"[JDBC Server]java.lang.NoSuchMethodError: "}},
        {"AutocommitRefused", "tvxtest.FixtureDriver", "jdbc:tvx:refuse-autocommit", true,
         static_cast<int>(ERR_CodeOfSqlState("HY000") ? ERR_CodeOfSqlState("HY000") : 15),
         {"[JDBC Server]autocommit stays on[SQLSTATE:HY000]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the notes also uses them up, so this call drops what the case before left
        // behind.
        calls();
        opt_noautocommit = c.noautocommit ? 1 : 0;
        CONNECT_SPEC spec;
        spec.dsn = c.dsn;
        spec.url = c.url;
        uint32_t conn = 7;
        EXPECT_EQ(connect(spec, &conn), c.answer);
        EXPECT_EQ(conn, 0u);
        // Every slot is free, which also requires that no earlier test left a connection open.
        EXPECT_EQ(conn_handles.free_count, conn_handles.capacity) << "no connection registered";
        ERRORS_TAKEN taken = take_errors(env_);
        // The sizes must agree before the loop indexes both lists, hence ASSERT and not EXPECT.
        ASSERT_EQ(taken.texts.size(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(taken.texts[i].rfind(c.texts[i], 0), 0u) << taken.texts[i];
        if (c.noautocommit) {
            // The two notes must stand directly one after the other: the refused switch, then the
            // close.
            EXPECT_NE(calls().find("setAutoCommit(false);close"), std::string::npos)
                << "the opened connection is closed";
        }
    }
    EXPECT_EQ(system_property(jni_, "tvxtest.marked"), "(null)");
}

/* The broker's attribute asked for the length of a test: the type cache's
 * statement is then allowed, and a connect posts no 152 record. */
struct BrokerAsked {
    // Held as a local object, so the attribute goes back to 0 even when a failed ASSERT leaves the
    // test early.
    BrokerAsked() { jdbc_broker_asked = 0x11010000; }
    ~BrokerAsked() { jdbc_broker_asked = 0; }
};

TEST_F(Connections, ReadOnlyAndAutocommitApplied)
{
    BrokerAsked asked;
    /* H2 ignores setReadOnly; HSQLDB keeps it. */
    CONNECT_SPEC spec;
    spec.dsn = "org.hsqldb.jdbc.JDBCDriver";
    spec.url = "jdbc:hsqldb:mem:readonly";
    spec.user = "SA";
    spec.password = "";
    spec.read_only = true;
    opt_noautocommit = 1;
    uint32_t conn = 0;
    ASSERT_EQ(connect(spec, &conn), 0);
    JDBC_CONN *rec = record(conn);
    EXPECT_EQ(rec->read_only_at_connect, 1u);
    EXPECT_EQ(rec->read_only, 1u);
    // 9 is neither false nor true, so a call that returned 0 without writing the value would be
    // noticed.
    uint8_t value = 9;
    EXPECT_EQ(jdbc_CallBooleanMethod(jni_, rec->connection, nullptr, "isReadOnly", "()Z", &value), 0);
    EXPECT_EQ(value, 1) << "the Java connection is read-only";
    EXPECT_EQ(jdbc_CallBooleanMethod(jni_, rec->connection, nullptr, "getAutoCommit", "()Z", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(disconnect(conn), 0);

    /* A driver that notes the switch with a warning connects. */
    CONNECT_SPEC warning;
    // opt_noautocommit is still 1 here, so this connect switches autocommit off too. The warning
    // must neither fail the connect nor leave a record on the connection.
    warning.dsn = "tvxtest.FixtureDriver";
    warning.url = "jdbc:tvx:warning";
    ASSERT_EQ(connect(warning, &conn), 0);
    EXPECT_TRUE(take_errors(conn).texts.empty());
    EXPECT_EQ(disconnect(conn), 0);
}

TEST_F(Connections, InitialSqlOnTheNewConnection)
{
    BrokerAsked asked;
    TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the connect reads it. The second INSERT is broken over two lines on purpose: it must
    // be logged as one statement with a single blank.
    std::ofstream(dir.file("init.sql")) << "# made for each connection\n"
                                           "CREATE TABLE t(n INT);\n"
                                           "INSERT INTO no_such_table\n  VALUES (1);\n"
                                           "INSERT INTO t VALUES (2);\n";
    // The option holds the path without its ending; the connect adds ".sql" itself, as the message
    // about the absent file below also shows.
    std::string base = dir.file("init");
    opt_initsql = base.data();
    LOG_CAPTURE log;
    uint32_t conn = 0;
    ASSERT_EQ(connect(h2("initsql"), &conn), 0);
    JDBC_CONN *rec = record(conn);
    EXPECT_EQ(query(rec->connection, "SELECT n FROM t"), "2") << "the third statement ran";
    // The failing statement leaves its record on the connection, not on the environment, since the
    // connect as a whole succeeded. The statements after it still run.
    ERRORS_TAKEN taken = take_errors(conn);
    ASSERT_EQ(taken.texts.size(), 1u);
    EXPECT_NE(taken.texts[0].find("NO_SUCH_TABLE"), std::string::npos) << taken.texts[0];
    EXPECT_TRUE(log.contains("execute [INSERT INTO no_such_table VALUES (1)]")) << log.text();
    EXPECT_TRUE(log.contains("Error while processing initial SQL statement:"));
    EXPECT_EQ(disconnect(conn), 0);

    std::string missing = dir.file("absent");
    opt_initsql = missing.data();
    // A missing initial SQL file is only logged; the connect answers 0 all the same.
    ASSERT_EQ(connect(h2("initsql2"), &conn), 0);
    EXPECT_TRUE(log.contains("unable to read from initial SQL file " + missing + ".sql ("));
    EXPECT_EQ(disconnect(conn), 0);
}

TEST_F(Connections, DisconnectFromAnotherThread)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    uint32_t conn = 0;
    ASSERT_EQ(connect(postgres("tvx_jdbc_other"), &conn), 0) << take_errors(env_).texts.size();
    EXPECT_EQ(pg_sessions("tvx_jdbc_other", 1), 1);
    int rc = -1;
    bool attached_after = true;
    std::thread other([&] {
        // Called directly, not through disconnect(): this thread never attached itself, and the
        // helper would replace the jni_ that belongs to the main thread, which stays attached
        // throughout.
        rc = JDBC_Disconnect(conn);
        attached_after = thread_attached();
    });
    other.join();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(attached_after) << "the thread left the VM";
    EXPECT_EQ(record(conn), nullptr);
    EXPECT_EQ(pg_sessions("tvx_jdbc_other", 0), 0);
}

TEST_F(Connections, TransactionsWithoutAutocommit)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    ASSERT_EQ(psql("DROP TABLE IF EXISTS jdbc_tx; CREATE TABLE jdbc_tx(n int)"), "");
    opt_noautocommit = 1;
    uint32_t conn = 0;
    ASSERT_EQ(connect(postgres("tvx_jdbc_tx"), &conn), 0);
    EXPECT_EQ(exec(conn, "INSERT INTO jdbc_tx VALUES (1)"), 0);
    // psql is a session of its own and sees committed rows only, so 0 shows that the INSERT is
    // still in an open transaction.
    EXPECT_EQ(psql("SELECT count(*) FROM jdbc_tx"), "0") << "not committed";
    EXPECT_EQ(JDBC_Rollback(conn), 0);
    // The commit after the rollback is the proof: had the rollback done nothing, this would
    // publish row 1 and the next count would be 1.
    EXPECT_EQ(JDBC_Commit(conn), 0);
    EXPECT_EQ(psql("SELECT count(*) FROM jdbc_tx"), "0") << "rolled back";
    EXPECT_EQ(exec(conn, "INSERT INTO jdbc_tx VALUES (2)"), 0);
    EXPECT_EQ(JDBC_Commit(conn), 0);
    EXPECT_EQ(psql("SELECT string_agg(n::text, ',') FROM jdbc_tx"), "2");
    EXPECT_EQ(disconnect(conn), 0);
    EXPECT_EQ(JDBC_Commit(conn), 21);
    EXPECT_EQ(JDBC_Rollback(conn), 21);
}

TEST_F(Connections, PostgresDataSourceBySetters)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    CONNECT_SPEC spec;
    spec.dsn = "org.postgresql.ds.PGSimpleDataSource";
    // With a data source class the connect string is a list of properties, each given to the
    // setter of its name. User and password come from their own parameters.
    spec.url = "serverName=127.0.0.1;portNumber=" + pg().port + ";databaseName=" + pg().db +
               ";applicationName=tvx_jdbc_ds";
    spec.user = pg().user.c_str();
    spec.password = pg().password.c_str();
    LOG_CAPTURE log;
    uint32_t conn = 0;
    ASSERT_EQ(connect(spec, &conn), 0) << take_errors(env_).texts.size();
    EXPECT_EQ(pg_sessions("tvx_jdbc_ds", 1), 1);
    EXPECT_EQ(disconnect(conn), 0);
    EXPECT_EQ(pg_sessions("tvx_jdbc_ds", 0), 0);
    // The property values pass through the connect while the log is captured, and the password
    // must not appear in it.
    EXPECT_FALSE(log.contains(pg().password));
}

/* The driver's refusal, in the reply of each of two connects at once. */
TEST_F(Connections, WrongPasswordsEachWithTheirOwnText)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    const char *users[] = {"tvx_test", "tvx_nobody"};
    // Each thread writes only the slot of its own index, and the slots are read after both joins,
    // so no lock is needed.
    std::vector<std::string> texts[2];
    int answers[2] = {-1, -1};
    auto attempt = [&](int i) {
        CONNPARAMS params{};
        std::string dsn = "org.postgresql.Driver", url = pg_url("tvx_jdbc_refused");
        std::string user = users[i], password = "wrong-password";
        params.dsn = dsn.data();
        params.connect_string = url.data();
        params.user = user.data();
        params.password = password.data();
        ERRLIST received{};
        {
            // While the receiver lives, this thread's records go to its own list. Both connects
            // share env_, where the two refusals would otherwise be mixed. The texts are taken
            // once the receiver's scope has ended.
            ERR_CONNECT_RECEIVER receiver(&received);
            uint32_t conn = 0;
            answers[i] = JDBC_Connect(env_, &params, &conn);
        }
        texts[i] = texts_of(&received);
        // The connect attached this thread to the VM, and a native thread must detach before it
        // ends.
        JDBC_DetachThread(nullptr);
    };
    std::thread a(attempt, 0), b(attempt, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(users[i]);
        EXPECT_EQ(answers[i], 66);
        ASSERT_EQ(texts[i].size(), 1u);
        EXPECT_NE(texts[i][0].find(std::string("password authentication failed for user \"") +
                                   users[i] + "\""),
                  std::string::npos)
            << texts[i][0];
        // Only the class 28, invalid authorization, is compared, so both 28P01 and 28000 would
        // match.
        EXPECT_NE(texts[i][0].find("[SQLSTATE:28"), std::string::npos) << texts[i][0];
    }
    EXPECT_TRUE(take_errors(env_).texts.empty()) << "the receivers took them";
    EXPECT_EQ(pg_sessions("tvx_jdbc_refused", 0), 0);
}

/* A connect that fails after the Java connection opened ends its session. */
TEST_F(Connections, FailedConnectLeavesNoSession)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    opt_noautocommit = 1;
    CONNECT_SPEC spec = postgres("tvx_jdbc_refused_ac");
    spec.dsn = "tvxtest.FixtureDriver";
    // The fixture's prefix is followed by a real PostgreSQL URL, so a true server session is open
    // by the time autocommit is refused. The user and password are still those postgres() filled
    // in.
    spec.url = "jdbc:tvx:refuse-autocommit:" + pg_url("tvx_jdbc_refused_ac");
    uint32_t conn = 0;
    EXPECT_NE(connect(spec, &conn), 0);
    EXPECT_EQ(conn, 0u);
    EXPECT_EQ(pg_sessions("tvx_jdbc_refused_ac", 0), 0) << "the session was left open";
}

/* A connection that cannot be registered (a full table) is closed again. */
TEST_F(Connections, FullHandleTableClosesTheNewConnection)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    std::vector<uint32_t> taken;
    static int placeholder;
    // Takes handles until the table refuses one, so that the connect below finds no free slot. The
    // placeholder only gives the slots a non-null pointer; it is no connection record.
    for (uint32_t handle = 0; handle_alloc(&conn_handles, &handle, &placeholder) == HANDLE_OK;)
        taken.push_back(handle);
    uint32_t conn = 0;
    EXPECT_EQ(connect(postgres("tvx_jdbc_full"), &conn), 131);
    EXPECT_EQ(conn, 0u);
    // The slots go back before the remaining checks, since a failed ASSERT there would otherwise
    // leave the table full for the tests that follow.
    for (uint32_t handle : taken)
        handle_free(&conn_handles, handle);
    ERRORS_TAKEN errors = take_errors(env_);
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find("[SQLSTATE:S1014]"), std::string::npos) << errors.texts[0];
    EXPECT_EQ(pg_sessions("tvx_jdbc_full", 0), 0) << "the session was left open";
}

/* Failed connects keep nothing of Java: no pending exception, no global
 * reference to what they made (the instances become unreachable, the heap
 * stays where it was). */
TEST_F(Connections, TenThousandFailedConnectsKeepNothing)
{
    jclass failing = jni_->FindClass("tvxtest/FailingDataSource");
    ASSERT_NE(failing, nullptr);
    jmethodID alive = jni_->GetStaticMethodID(failing, "alive", "()I");
    jmethodID used = jni_->GetStaticMethodID(failing, "used", "()J");
    // alive() is called once before the first reading of the heap just as it is before the second,
    // so the two readings are taken under like conditions.
    jni_->CallStaticIntMethod(failing, alive);
    ASSERT_FALSE(jni_->ExceptionCheck());
    jlong before = jni_->CallStaticLongMethod(failing, used);
    ASSERT_FALSE(jni_->ExceptionCheck());
    CONNECT_SPEC spec;
    spec.dsn = "tvxtest.FailingDataSource";
    spec.url = "name=x";
    spec.user = "u";
    spec.password = "p";
    for (int i = 0; i < 10000; ++i) {
        uint32_t conn = 0;
        ASSERT_EQ(connect(spec, &conn), 50) << i;
        ASSERT_FALSE(jni_->ExceptionCheck());
    }
    jint reachable = jni_->CallStaticIntMethod(failing, alive);
    ASSERT_FALSE(jni_->ExceptionCheck());
    // The allowed growth is 64 << 20, or 67,108,864 bytes. At about 64 KB an instance that is some
    // 1,000 kept data sources, a tenth of what 10,000 would take.
    jlong after = jni_->CallStaticLongMethod(failing, used);
    ASSERT_FALSE(jni_->ExceptionCheck());
    EXPECT_EQ(reachable, 0) << "failed connects kept their data sources";
    /* 10,000 kept instances would hold 640 MB. */
    EXPECT_LT(after - before, 64LL << 20) << before << " -> " << after;
    EXPECT_FALSE(jni_->ExceptionCheck());
    // 10,000 failures leave one record, so each connect replaces those of the connect before and
    // the list on the environment does not grow.
    ERRORS_TAKEN taken = take_errors(env_);
    ASSERT_EQ(taken.texts.size(), 1u) << "the last failure's records";
    EXPECT_EQ(taken.texts[0], "[JDBC Server]refused on purpose[SQLSTATE:08001]");
}

#if defined(__SANITIZE_ADDRESS__)
/* The record being freed by Disconnect, and whether its handle still
 * found it at that moment. */
std::atomic<const void *> watched_record{nullptr};
std::atomic<uint32_t> watched_handle{0};
// -1 until the watched record is freed, then 0 if its handle was already released or 1 if a lookup
// still found it.
std::atomic<int> freed_while_registered{-1};

void watch_malloc(const volatile void *, size_t) {}
void watch_free(const volatile void *ptr)
{
    // The hook runs on every free in the process, from any thread, so the comparison of pointers
    // comes first and the lookup is made for the one watched address.
    if (ptr && ptr == watched_record.load()) {
        // Cleared before the lookup, so that a later block at the same address cannot overwrite
        // the result when it is freed.
        watched_record = nullptr;
        freed_while_registered = handle_lookup(&conn_handles, watched_handle) ? 1 : 0;
    }
}
#endif

/* Another thread's lookup of the handle never meets the freed record: the
 * handle is released before the record is freed. */
TEST_F(Connections, DisconnectReleasesTheHandleBeforeFreeing)
{
#if defined(__SANITIZE_ADDRESS__)
    // Static, so the hooks are installed once even when the test is repeated in one process. A
    // result of 0 means they could not be installed.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(watch_malloc, watch_free) != 0;
    ASSERT_TRUE(hooked);
    uint32_t conn = 0;
    ASSERT_EQ(connect(h2("order"), &conn), 0);
    // The handle is stored before the pointer: the pointer arms the hook, which then needs the
    // matching handle.
    watched_handle = conn;
    watched_record = record(conn);
    EXPECT_EQ(disconnect(conn), 0);
    EXPECT_EQ(freed_while_registered.load(), 0)
        << (freed_while_registered.load() < 0 ? "the record was not freed"
                                              : "freed while its handle still found it");
    // Disarms the hook in case the record was never freed, so that a later free of that address is
    // not taken for it.
    watched_record = nullptr;
#else
    GTEST_SKIP() << "sees the order of the free through the AddressSanitizer build's hook";
#endif
}

}  // namespace
