/*
 * XA transactions through the worker layer over the JDBC backend: Derby
 * embedded (in a temporary directory) and PostgreSQL's XA data source on
 * the rig's server, checked from outside with a plain connection or psql;
 * the identifiers' way into and out of Java; the XA data source class as
 * the client names it; XA open that fails; worker threads and the VM.
 */
#include "jvm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "dbsv/agentopt.h"
#include "dbsv/dbsv_code.h"
#include "drv_jdbc/j-jsql.h"
#include "support/rig_env.h"
#include "support/shell.h"
#include "threadpool/threadpool.h"

namespace {

constexpr int32_t TMSUCCESS = 0x04000000;
constexpr int32_t TMONEPHASE = 0x40000000;
constexpr int32_t TMSTARTRSCAN = 0x01000000;
constexpr int32_t TMENDRSCAN = 0x00800000;
// The value is the sign bit alone, which an int32_t constant can only take through the cast. The
// flag is therefore negative.
constexpr int32_t TMASYNC = static_cast<int32_t>(0x80000000u);

// The rig's settings are read once, at the first use, and shared by all tests of the process.
const RigPg &pg()
{
    static const RigPg rig = rig_pg(rig_env("odbc-rig"));
    return rig;
}

// The SQL stands between double quotes in a shell command, so a caller must escape dollar signs
// and double quotes in it. Standard error is joined to the output: a failing statement returns its
// message, which then fails the comparison with the expected value. The raised message level keeps
// out notices such as the one of DROP TABLE IF EXISTS for a missing table.
std::string psql(const std::string &sql)
{
    std::string command = pg().psql_command() + " -c \"SET client_min_messages = warning; " +
                          sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

// Both parts lie in data without a gap, the global one first, and only the lengths tell where one
// ends: "global" and "branch" give 6 and 6, with the branch at data[6]. The two must fit data
// together, which is not checked here. The rest stays zero, and the tests that compare whole
// records with memcmp rely on that.
XID make_xid(const std::string &gtrid, const std::string &bqual, int32_t format = 0x7478)
{
    XID xid{};
    xid.format_id = format;
    xid.gtrid_length = static_cast<int32_t>(gtrid.size());
    xid.bqual_length = static_cast<int32_t>(bqual.size());
    memcpy(xid.data, gtrid.data(), gtrid.size());
    memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
    return xid;
}

// Format 42 with "global" and "branch" reads "42:global/branch". As text the identifiers can be
// kept in a std::set and compared regardless of their order.
std::string xid_bytes(const XID &xid)
{
    return std::to_string(xid.format_id) + ":" +
           std::string(xid.data, static_cast<size_t>(xid.gtrid_length)) + "/" +
           std::string(xid.data + xid.gtrid_length, static_cast<size_t>(xid.bqual_length));
}

// conn_ is the one connection under test. Calls through table_ may run on a worker's thread, while
// exec() runs on the test's own thread over whatever java.sql.Connection the record holds at the
// time, ordinary or XA. psql() and plain_query() look from sessions of their own and so tell
// committed rows from pending ones.
class Xa : public JdbcEnv {
protected:
    void SetUp() override
    {
        JdbcEnv::SetUp();
        ASSERT_EQ(JDBC_EngineInit(&engine_), 0);
        table_ = engine_.table;
    }

    int connect(const char *dsn, const std::string &url, const char *user = nullptr,
                const char *password = nullptr, bool read_only = false)
    {
        std::string d = dsn, u = url, us = user ? user : "", pw = password ? password : "";
        CONNPARAMS params{};
        params.read_only = read_only ? 1 : 0;
        params.dsn = d.data();
        params.connect_string = u.data();
        params.user = user ? us.data() : nullptr;
        params.password = password ? pw.data() : nullptr;
        // Cleared first, so that the handle of an earlier connection is not taken for the new one
        // when the connect fails. The code is returned unchecked, because what it should be is the
        // test's decision.
        conn_ = 0;
        int rc = JDBC_Connect(env_, &params, &conn_);
        return rc;
    }
    int connect_pg(bool read_only = false)
    {
        // The first class makes the ordinary connection, and the one behind the semicolon is what
        // DRV_XaOpen uses. The second string is a list of data source properties and not a JDBC
        // URL.
        return connect("org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource",
                       "serverName=127.0.0.1;portNumber=" + pg().port + ";databaseName=" + pg().db,
                       pg().user.c_str(), pg().password.c_str(), read_only);
    }
    /* The connection option as GetInfo answers it, or -1. */
    int option(uint32_t code)
    {
        // The options asked for here answer 0 or 1, so -1 cannot be mistaken for a value.
        uint32_t value = 0;
        uint16_t length = 0;
        return table_->DRV_GetInfo(conn_, code, &value, 4, &length) == 0 ? static_cast<int>(value)
                                                                         : -1;
    }
    void connect_derby()
    {
        // mkdtemp writes the directory's real name over the X's, so this must be a writable array.
        // The database goes into a "db" below it, because Derby will not create one in a directory
        // that already exists.
        char dir[] = "/tmp/tvx-xa-derby-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        derby_dir_ = dir;
        ASSERT_EQ(connect("org.apache.derby.jdbc.EmbeddedDataSource;"
                          "org.apache.derby.jdbc.EmbeddedXADataSource",
                          "databaseName=" + derby_dir_ + "/db;createDatabase=create"),
                  0);
    }

    void TearDown() override
    {
        // The handle may be gone already when a test disconnected by itself and left conn_ as it
        // was. The lookup then gives null and no second disconnect is tried.
        if (conn_ && record()) {
            EXPECT_EQ(table_->DRV_Disconnect(conn_), 0);
            // The base teardown needs an attached thread, and the disconnect may have taken this
            // one out of the VM.
            reattach();
        }
        if (!derby_dir_.empty())
            (void)system(("rm -rf " + derby_dir_).c_str());
        JdbcEnv::TearDown();
    }

    // A disconnect may detach the thread and drop its local frame. Only then are a new JNIEnv and
    // frame fetched, and local references from before are dead.
    void reattach()
    {
        if (!thread_attached()) {
            jni_ = JDBC_AttachThread(nullptr);
            EXPECT_EQ(jni_->PushLocalFrame(64), 0);
        }
    }

    JDBC_CONN *record() { return static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, conn_)); }

    /* SQL on the connection's current java.sql.Connection, on this thread. */
    int exec(const std::string &sql)
    {
        JDBC_CONN *rec = record();
        // A call that ran on a worker leaves that thread's JNIEnv in the record. A JNIEnv is valid
        // on its own thread only, so the test puts its own there before it uses the record.
        rec->env = jni_;
        jobject stmt = nullptr;
        int rc = JSQL_Connection_createStatementOnConn(rec, rec->connection, &stmt);
        if (rc == 0) {
            rc = JSQL_Statement_executeOnConn(rec, stmt, sql.c_str());
            // The statement is closed even when executing failed, and the result of the close is
            // dropped so that the caller gets the code of the SQL itself.
            JSQL_Statement_closeOnConn(rec, stmt);
            jni_->DeleteLocalRef(stmt);
        }
        return rc;
    }

    /* The first column of the first row through a plain connection of the
     * driver that the test opens and closes. */
    std::string plain_query(const char *driver, const std::string &url, const char *sql)
    {
        // Each step runs only if the one before gave an object and no exception is pending. The
        // first failure therefore leaves the remaining references null and falls through to the
        // end, where "(none)" is returned. An SQL NULL reads "(none)" as well.
        std::string result = "(none)";
        JNIEnv *e = jni_;
        auto ok = [e] { return !e->ExceptionCheck(); };
        jclass drv = e->FindClass(driver);
        jobject instance = nullptr, connection = nullptr, stmt = nullptr, rs = nullptr;
        jclass props = ok() && drv ? e->FindClass("java/util/Properties") : nullptr;
        jobject p = ok() && props ? e->NewObject(props, e->GetMethodID(props, "<init>", "()V"))
                                  : nullptr;
        if (ok() && p)
            instance = e->NewObject(drv, e->GetMethodID(drv, "<init>", "()V"));
        jstring text = ok() && instance ? e->NewStringUTF(url.c_str()) : nullptr;
        // The driver is called directly, without DriverManager. By the JDBC contract it returns
        // null for a URL of another driver, and the steps below are then skipped.
        if (ok() && text)
            connection = e->CallObjectMethod(
                instance,
                e->GetMethodID(drv, "connect",
                               "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;"),
                text, p);
        jclass c = ok() && connection ? e->GetObjectClass(connection) : nullptr;
        if (c)
            stmt = e->CallObjectMethod(
                connection, e->GetMethodID(c, "createStatement", "()Ljava/sql/Statement;"));
        jclass s = ok() && stmt ? e->GetObjectClass(stmt) : nullptr;
        jstring query = s ? e->NewStringUTF(sql) : nullptr;
        if (ok() && query)
            rs = e->CallObjectMethod(
                stmt, e->GetMethodID(s, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;"),
                query);
        jclass r = ok() && rs ? e->GetObjectClass(rs) : nullptr;
        jboolean row = r ? e->CallBooleanMethod(rs, e->GetMethodID(r, "next", "()Z")) : JNI_FALSE;
        jstring value = nullptr;
        if (ok() && row)
            value = static_cast<jstring>(e->CallObjectMethod(
                rs, e->GetMethodID(r, "getString", "(I)Ljava/lang/String;"), 1));
        if (ok() && value) {
            const char *chars = e->GetStringUTFChars(value, nullptr);
            result = chars;
            e->ReleaseStringUTFChars(value, chars);
        }
        // JNI allows hardly any call while an exception is pending, so it is cleared before the
        // connection is closed.
        e->ExceptionClear();
        if (c) {
            // The close ends this session, so it holds no locks and does not keep an in-memory
            // database alive beyond the test's own connection.
            e->CallVoidMethod(connection, e->GetMethodID(c, "close", "()V"));
            e->ExceptionClear();
        }
        return result;
    }
    // Embedded Derby lets only one VM at a time open a database, so the look from outside is a
    // second connection within this VM and not a separate program as with psql.
    std::string derby_count(const char *table)
    {
        return plain_query("org/apache/derby/jdbc/EmbeddedDriver",
                           "jdbc:derby:" + derby_dir_ + "/db",
                           (std::string("SELECT COUNT(*) FROM ") + table).c_str());
    }

    /* start, one insert, end. */
    void branch(const XID &xid, const std::string &insert)
    {
        // DRV_XaOpen must have come first, so that exec() works on the XA connection and the
        // insert falls into the branch. The branch is left ended but undecided: the caller
        // prepares it, or commits it with TMONEPHASE.
        ASSERT_EQ(table_->DRV_XaStart(conn_, &xid, 0, 0), 0);
        ASSERT_EQ(exec(insert), 0);
        ASSERT_EQ(table_->DRV_XaEnd(conn_, &xid, 0, TMSUCCESS), 0);
    }

    /* Every in-doubt branch of our format rolled back. */
    void pg_clear_prepared()
    {
        // The backslashes are for the shell: psql() puts the text between double quotes, where a
        // bare $$ would be replaced by the shell's process number.
        psql("DO \\$\\$ DECLARE g text; BEGIN FOR g IN SELECT gid FROM pg_prepared_xacts WHERE "
             "database = current_database() LOOP EXECUTE format('ROLLBACK PREPARED %L', g); END "
             "LOOP; END \\$\\$");
    }

    DBENGINE engine_{};
    DRV_TABLE *table_ = nullptr;
    uint32_t conn_ = 0;
    std::string derby_dir_;
};

TEST_F(Xa, DerbyTwoPhaseCommitSeenByAPlainConnection)
{
    connect_derby();
    ASSERT_EQ(exec("CREATE TABLE t2pc (n INT)"), 0);
    EXPECT_EQ(derby_count("t2pc"), "0");
    // The second argument 0 asks for no worker, so the XA calls run on this thread.
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID xid = make_xid("derby-2pc", "b1");
    branch(xid, "INSERT INTO t2pc VALUES (1)");
    EXPECT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), 0) << "a writing branch votes 0";
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &xid, 0, 0), 0);
    EXPECT_EQ(derby_count("t2pc"), "1");

    XID read_only = make_xid("derby-ro", "b1");
    // No statement runs between start and end, which makes the branch read-only. With the vote 3
    // the branch is finished at prepare, so no commit follows.
    ASSERT_EQ(table_->DRV_XaStart(conn_, &read_only, 0, 0), 0);
    ASSERT_EQ(table_->DRV_XaEnd(conn_, &read_only, 0, TMSUCCESS), 0);
    EXPECT_EQ(table_->DRV_XaPrepare(conn_, &read_only, 0, 0), 3) << "a read-only branch votes 3";

    XID one = make_xid("derby-1pc", "b1");
    branch(one, "INSERT INTO t2pc VALUES (2)");
    // One-phase commit decides a branch that was ended but never prepared.
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &one, 0, TMONEPHASE), 0);
    EXPECT_EQ(derby_count("t2pc"), "2");
    EXPECT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    // No branch surrounds this insert. The plain connection sees it at once, because the ordinary
    // connection commits by itself.
    EXPECT_EQ(exec("INSERT INTO t2pc VALUES (3)"), 0) << "the ordinary connection is back";
    EXPECT_EQ(derby_count("t2pc"), "3");
}

TEST_F(Xa, PostgresTwoPhaseAndOnePhaseSeenByPsql)
{
    ASSERT_EQ(connect_pg(), 0);
    psql("DROP TABLE IF EXISTS tvx_xa_t; CREATE TABLE tvx_xa_t (n int)");
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID xid = make_xid("pg-2pc", "b1");
    branch(xid, "INSERT INTO tvx_xa_t VALUES (1)");
    ASSERT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), 0);
    // Between prepare and commit the row is invisible to others, while the server lists the branch
    // as prepared. Both have to hold to show that the two phases are real.
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_t"), "0");
    // The view covers the whole server, so the count is narrowed to this database.
    EXPECT_EQ(psql("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database()"),
              "1");
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &xid, 0, 0), 0);
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_t"), "1");

    XID one = make_xid("pg-1pc", "b1");
    branch(one, "INSERT INTO tvx_xa_t VALUES (2)");
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &one, 0, TMONEPHASE), 0);
    // The second row is there, and the prepared list below is empty: the one-phase way leaves no
    // prepared branch behind.
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_t"), "2");
    EXPECT_EQ(psql("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database()"),
              "0");
    psql("DROP TABLE tvx_xa_t");
}

TEST_F(Xa, RefusalsBeforeJavaAndJavaFailuresAsRecords)
{
    ASSERT_EQ(connect_pg(), 0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID xid = make_xid("pg-refused", "b1");
    // Emptied first, so that the null check further down speaks for these refusals alone.
    ERR_Clear(&record()->head.errors);
    /* TMASYNC in every slot, before Java. */
    EXPECT_EQ(table_->DRV_XaStart(conn_, &xid, 0, TMASYNC), -5);
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &xid, 0, TMASYNC | TMONEPHASE), -5);
    EXPECT_EQ(table_->DRV_XaRecover(conn_, nullptr, 0, 0, TMASYNC), -5);
    EXPECT_EQ(table_->DRV_XaCommit(conn_, nullptr, 0, 0), -5);
    // A start value that the refused DRV_XaComplete must leave as it is.
    int32_t value = 7;
    EXPECT_EQ(table_->DRV_XaComplete(conn_, nullptr, &value, 0, 0), -5);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(record()->head.errors.first, nullptr);

    /* A prepare of a branch never started throws. */
    EXPECT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), -3);
    // Besides the check this empties the list, so the next one sees only records of its own step.
    EXPECT_FALSE(take_errors(conn_).texts.empty());

    /* 65 bytes reach the identifier class, which refuses them. */
    XID long_gtrid = make_xid(std::string(65, 'g'), "b");
    EXPECT_EQ(table_->DRV_XaStart(conn_, &long_gtrid, 0, 0), -3);
    ERRORS_TAKEN refused = take_errors(conn_);
    EXPECT_FALSE(refused.texts.empty());

    /* Parts that cannot fit the record never reach the resource. */
    LOG_CAPTURE log;
    XID too_long = make_xid("g", "b");
    // 100 + 29 = 129, one byte more than the 128 of an XID's data. Each part is positive, so only
    // the check of the sum can catch it. The -1 below tests the lower bound.
    too_long.gtrid_length = 100;
    too_long.bqual_length = 29;
    EXPECT_EQ(table_->DRV_XaStart(conn_, &too_long, 0, 0), -3);
    too_long.gtrid_length = -1;
    EXPECT_EQ(table_->DRV_XaEnd(conn_, &too_long, 0, 0), -3);
    EXPECT_TRUE(log.contains("XID creation failure"));
    /* No Java call: nothing was refused, so no record either. */
    EXPECT_TRUE(take_errors(conn_).texts.empty());
    // None of the refused calls may have left a prepared branch on the server.
    EXPECT_EQ(psql("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database()"),
              "0");
}

TEST_F(Xa, RecoverPagesThroughThreeBranches)
{
    // A prepared branch left by an earlier run would be listed too and upset the counts below.
    pg_clear_prepared();
    ASSERT_EQ(connect_pg(), 0);
    psql("DROP TABLE IF EXISTS tvx_xa_r; CREATE TABLE tvx_xa_r (n int)");
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        // The format differs as well, 0x100 to 0x102, so the comparison also notices a format that
        // is lost or mixed up.
        XID xid = make_xid("pg-recover-" + std::to_string(i), "bq" + std::to_string(i), 0x100 + i);
        branch(xid, "INSERT INTO tvx_xa_r VALUES (" + std::to_string(i) + ")");
        ASSERT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), 0);
        made.insert(xid_bytes(xid));
    }
    // A set, because the server promises no order for the list.
    std::set<std::string> listed;
    XID page[1];
    // With room for one identifier the scan takes a call for each branch. TMSTARTRSCAN opens it,
    // calls with flags 0 go on from where it stands, and 0 says that the list is used up.
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, TMSTARTRSCAN), 1);
    listed.insert(xid_bytes(page[0]));
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, 0), 1);
    listed.insert(xid_bytes(page[0]));
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, 0), 1);
    listed.insert(xid_bytes(page[0]));
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, 0), 0);
    // TMENDRSCAN closes the scan. From then on a call without TMSTARTRSCAN has nothing to continue
    // and gets -5 and not 0.
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, TMENDRSCAN), 0);
    EXPECT_EQ(table_->DRV_XaRecover(conn_, page, 1, 0, 0), -5);
    EXPECT_EQ(listed, made);
    // An array of length 1 that is null is refused, even with a flag that would open a scan.
    EXPECT_EQ(table_->DRV_XaRecover(conn_, nullptr, 1, 0, TMSTARTRSCAN), -5);

    XID all[8];
    // Both flags together open and close the scan in one call. The eight places are more than
    // needed, so a surplus branch would show in the count.
    int n = table_->DRV_XaRecover(conn_, all, 8, 0, TMSTARTRSCAN | TMENDRSCAN);
    ASSERT_EQ(n, 3);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(table_->DRV_XaRollback(conn_, &all[i], 0, 0), 0);
    // An empty scan is open all the same: the call with flags 0 that follows gets 0, where a
    // closed scan gave -5.
    EXPECT_EQ(table_->DRV_XaRecover(conn_, all, 8, 0, TMSTARTRSCAN), 0);
    EXPECT_EQ(table_->DRV_XaRecover(conn_, all, 8, 0, 0), 0);
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_r"), "0");
    psql("DROP TABLE tvx_xa_r");
}

/* The XA data source class is the client's word: a class of another kind
 * is neither initialised nor constructed. */
TEST_F(Xa, AnXaClassOfAnotherKindIsNeverConstructed)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;tvxtest.Marked", "URL=jdbc:h2:mem:xamark"), 0);
    LOG_CAPTURE log;
    EXPECT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), -5);
    // The record keeps the class name with slashes, the form that JNI's FindClass takes, and the
    // log shows it that way.
    EXPECT_TRUE(log.contains("Can't find JDBC DataSource = tvxtest/Marked"));
    // An unset property reads "(null)", which is how the test sees that none of the class's code
    // ran.
    EXPECT_EQ(system_property(jni_, "tvxtest.marked"), "(null)");
    EXPECT_EQ(exec("SELECT 1"), 0) << "the ordinary connection stays";
}

/* A refused XA open keeps the client's ordinary connection and its
 * metadata. */
TEST_F(Xa, AFailedXaOpenKeepsTheOrdinaryConnection)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;tvxtest.RefusingXaSource",
                      "URL=jdbc:h2:mem:xarefused"),
              0);
    jobject before = record()->connection;
    EXPECT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), -5);
    EXPECT_NE(record()->connection, nullptr);
    EXPECT_NE(record()->metadata, nullptr);
    // The very same reference is expected, not just a working connection: the refused open must
    // not have closed and reopened it.
    EXPECT_TRUE(record()->connection == before);
    EXPECT_EQ(exec("CREATE TABLE kept (n INT)"), 0);
    // The open mark in the worker layer must agree with the record, and the close below then has
    // nothing to do and answers 0.
    EXPECT_EQ(TP_IsXAOpen(record()->head.tp_context), 0u);
    EXPECT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
}

/* The agent option noautocommit for one test. */
struct NoAutocommit {
    NoAutocommit() { opt_noautocommit = 1; }
    // The option is global. The destructor resets it even when an ASSERT leaves the test early, so
    // the next test starts with 0.
    ~NoAutocommit() { opt_noautocommit = 0; }
};

/* XA open and close keep the connection's autocommit mode: after them a
 * Rollback still undoes an insert, as a plain H2 session sees. */
TEST_F(Xa, XaOpenAndCloseKeepTheAutocommitMode)
{
    NoAutocommit off;
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource",
                      "URL=jdbc:h2:mem:xamodes"),
              0);
    EXPECT_EQ(option(0x22030000), 0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    // The XA connection is another java.sql.Connection with a mode of its own, so the mode has to
    // be carried over to it, and back again at the close.
    EXPECT_EQ(option(0x22030000), 0) << "on the XA connection";
    ASSERT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    EXPECT_EQ(option(0x22030000), 0) << "on the ordinary connection again";
    /* The in-memory database lives as long as a connection to it: the
     * table is made on the reopened one. */
    ASSERT_EQ(exec("CREATE TABLE kept (n INT)"), 0);
    // Committed here, so that the rollback below can undo the insert only and not the table.
    ASSERT_EQ(table_->DRV_Commit(conn_), 0);
    ASSERT_EQ(exec("INSERT INTO kept VALUES (1)"), 0);
    EXPECT_EQ(table_->DRV_Rollback(conn_), 0);
    // With autocommit on, the rollback would come too late and this count would be 1. The insert
    // of 2 with a commit then gives 1, which shows that the outside connection does see committed
    // rows.
    EXPECT_EQ(plain_query("org/h2/Driver", "jdbc:h2:mem:xamodes", "SELECT COUNT(*) FROM kept"), "0");
    ASSERT_EQ(exec("INSERT INTO kept VALUES (2)"), 0);
    EXPECT_EQ(table_->DRV_Commit(conn_), 0);
    EXPECT_EQ(plain_query("org/h2/Driver", "jdbc:h2:mem:xamodes", "SELECT COUNT(*) FROM kept"), "1");
    EXPECT_EQ(exec("DROP TABLE kept"), 0);
}

/* On PostgreSQL: the autocommit mode holds over XA open and close, and a
 * read-only connection (whose driver makes its transactions read-only)
 * stays read-only on its XA connection and after it; psql sees. */
TEST_F(Xa, PostgresXaKeepsReadOnlyAndAutocommit)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    psql("DROP TABLE IF EXISTS tvx_xa_modes; CREATE TABLE tvx_xa_modes (n int)");
    {
        // The option is needed during the connect only. The checks after this block show that the
        // connection keeps its mode when the option is 0 again.
        NoAutocommit off;
        ASSERT_EQ(connect_pg(), 0);
    }
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    EXPECT_EQ(option(0x22030000), 0);
    XID xid = make_xid("pg-modes", "b1");
    branch(xid, "INSERT INTO tvx_xa_modes VALUES (7)");
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &xid, 0, TMONEPHASE), 0) << "a branch still commits";
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_modes"), "1");
    ASSERT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    EXPECT_EQ(option(0x22030000), 0);
    ASSERT_EQ(exec("INSERT INTO tvx_xa_modes VALUES (1)"), 0);
    EXPECT_EQ(table_->DRV_Rollback(conn_), 0);
    // Still the 1 of the branch's row: the insert after the close was undone, so it had not been
    // committed by itself.
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_modes"), "1");
    ASSERT_EQ(table_->DRV_Disconnect(conn_), 0);
    // The handle is dead, and 0 tells TearDown so if the next connect is never reached.
    conn_ = 0;
    reattach();

    {
        NoAutocommit off;
        ASSERT_EQ(connect_pg(true), 0);
    }
    EXPECT_EQ(option(0x22030001), 1);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    EXPECT_NE(exec("INSERT INTO tvx_xa_modes VALUES (2)"), 0) << "the XA connection is read-only";
    // The refused insert left an error record, which is taken here so that it does not stay on the
    // connection for the next steps.
    take_errors(conn_);
    // After an error PostgreSQL refuses every statement until the transaction is rolled back, and
    // with autocommit off nothing else ends it.
    EXPECT_EQ(table_->DRV_Rollback(conn_), 0);
    EXPECT_EQ(option(0x22030001), 1);
    ASSERT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    EXPECT_NE(exec("INSERT INTO tvx_xa_modes VALUES (3)"), 0) << "and so is the ordinary one";
    take_errors(conn_);
    EXPECT_EQ(table_->DRV_Rollback(conn_), 0);
    // Neither 2 nor 3 got in. The codes above say that the inserts were refused, and the count
    // confirms it from outside.
    EXPECT_EQ(psql("SELECT count(*) FROM tvx_xa_modes"), "1");
    psql("DROP TABLE tvx_xa_modes");
}

/* A second XA open that fails leaves the first XA connection in force and
 * marked so; XA close then really closes it. */
TEST_F(Xa, ASecondFailedXaOpenKeepsTheMarkAndCloseCloses)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource",
                      "URL=jdbc:h2:mem:xasecond"),
              0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    /* The next XA data source refuses. */
    free(record()->xa_datasource_class);
    // The record owns this string as malloc memory, so the old one is freed and the new one comes
    // from strdup. The name is written with slashes, as the record keeps it.
    record()->xa_datasource_class = strdup("tvxtest/RefusingXaSource");
    EXPECT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), -5);
    // The failed second open must not have torn down the first: its XA connection is still held
    // and the mark still reads 1.
    EXPECT_NE(record()->xa_connection, nullptr);
    EXPECT_EQ(TP_IsXAOpen(record()->head.tp_context), 1u) << "the mark says what is in force";
    EXPECT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    EXPECT_EQ(record()->xa_connection, nullptr);
    EXPECT_EQ(record()->xa_resource, nullptr);
    EXPECT_EQ(TP_IsXAOpen(record()->head.tp_context), 0u);
    XID xid = make_xid("after-close", "b1");
    // -3 is also the answer to an XID that cannot be built or a Java failure, while -5 above stood
    // for refused arguments.
    EXPECT_EQ(table_->DRV_XaStart(conn_, &xid, 0, 0), -3) << "no XA resource after the close";
    take_errors(conn_);
    EXPECT_EQ(exec("SELECT 1"), 0);
}

/* What a failing XA open had opened is closed again, not only dropped:
 * the database session would stay. */
TEST_F(Xa, AFailingXaOpenClosesWhatItOpened)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;tvxtest.HalfXaSource",
                      "URL=jdbc:h2:mem:xahalf"),
              0);
    EXPECT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), -5);
    // Both names are required: the java.sql.Connection and the XA connection it came from are
    // closed separately.
    EXPECT_EQ(system_property(jni_, "tvxtest.halfxa.closed"), "connection,xa");
    EXPECT_FALSE(take_errors(conn_).texts.empty()) << "the refusal's record";
    EXPECT_EQ(exec("SELECT 1"), 0);
}

TEST_F(Xa, AnOpenWithoutXaClassOrOnAnOpenConnection)
{
    // Only one class is named, without a semicolon, so there is nothing an XA open could use.
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource", "URL=jdbc:h2:mem:xanone"), 0);
    EXPECT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), -5);
    EXPECT_EQ(exec("SELECT 1"), 0);
    EXPECT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0) << "not XA-open: nothing to do";
    EXPECT_EQ(exec("SELECT 1"), 0);
}

/* With a worker the XA slots run on a thread of their own, which the VM
 * knows by another JNIEnv; every XA open replaces the worker, and each
 * ended worker leaves the VM: the live threads come back to the baseline. */
TEST_F(Xa, WorkersRunOffTheConnectionThreadAndLeaveTheVm)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource",
                      "URL=jdbc:h2:mem:xaworker"),
              0);
    jobject probe = thrower();
    int32_t baseline = 0;
    // Counted after the connect, so that threads started by connecting are part of the baseline
    // and only the workers can make a difference.
    ASSERT_EQ(jdbc_CallIntMethod(jni_, probe, nullptr, "liveThreads", "()I", &baseline), 0);

    ASSERT_EQ(table_->DRV_XaOpen(conn_, 1, "", 0, 0), 0);
    // The record's env shows which thread served the last call. One that differs from jni_ means
    // the call ran elsewhere, on the worker.
    EXPECT_NE(record()->env, jni_) << "XA open ran on the connection thread";
    XID xid = make_xid("h2-worker", "b1");
    EXPECT_EQ(table_->DRV_XaStart(conn_, &xid, 0, 0), 0);
    EXPECT_NE(record()->env, jni_);
    EXPECT_EQ(table_->DRV_XaEnd(conn_, &xid, 0, TMSUCCESS), 0);
    EXPECT_EQ(table_->DRV_XaRollback(conn_, &xid, 0, 0), 0);
    // Many rounds make a leak plain: one worker left behind by each open would raise the count by
    // 50.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(table_->DRV_XaOpen(conn_, 1, "", 0, 0), 0) << i;
    // An open with 0 ends the last worker and starts none, so the close that follows runs on this
    // thread.
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    EXPECT_EQ(record()->env, jni_) << "without a worker the call stays here";
    EXPECT_EQ(table_->DRV_XaClose(conn_, "", 0, 0), 0);
    record()->env = jni_;

    int32_t after = 0;
    ASSERT_EQ(jdbc_CallIntMethod(jni_, probe, nullptr, "liveThreads", "()I", &after), 0);
    EXPECT_EQ(after, baseline);
}

/* A prepared branch outlives its connection: a new connection finds it
 * with recover, byte for byte, and commits it. */
TEST_F(Xa, PostgresPreparedBranchRecoveredByANewConnection)
{
    pg_clear_prepared();
    ASSERT_EQ(connect_pg(), 0);
    psql("DROP TABLE IF EXISTS tvx_xa_rec; CREATE TABLE tvx_xa_rec (n int)");
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID xid = make_xid("pg-in-doubt", "b7", 0x1234);
    branch(xid, "INSERT INTO tvx_xa_rec VALUES (7)");
    ASSERT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), 0);
    // The connection ends with the branch prepared and undecided, which is the state a crash
    // between the two phases would leave.
    ASSERT_EQ(table_->DRV_Disconnect(conn_), 0);
    reattach();
    EXPECT_EQ(psql("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database()"),
              "1");

    ASSERT_EQ(connect_pg(), 0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    // Four places for the one branch expected, so that a leftover would show in the count and not
    // be cut off.
    XID found[4];
    ASSERT_EQ(table_->DRV_XaRecover(conn_, found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 1);
    // The comparison covers format, lengths and the whole data field, so recover must also leave
    // the unused tail zero as make_xid does.
    EXPECT_EQ(memcmp(&found[0], &xid, sizeof xid), 0);
    // The commit uses the identifier that recover returned, as a transaction manager without the
    // original would have to.
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &found[0], 0, 0), 0);
    EXPECT_EQ(psql("SELECT n FROM tvx_xa_rec"), "7");
    EXPECT_EQ(psql("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database()"),
              "0");
    psql("DROP TABLE tvx_xa_rec");
}

TEST_F(Xa, DerbyPreparedBranchRecoveredByANewConnection)
{
    connect_derby();
    ASSERT_EQ(exec("CREATE TABLE trec (n INT)"), 0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID xid = make_xid("derby-in-doubt", "b7", 0x1234);
    branch(xid, "INSERT INTO trec VALUES (7)");
    ASSERT_EQ(table_->DRV_XaPrepare(conn_, &xid, 0, 0), 0);
    ASSERT_EQ(table_->DRV_Disconnect(conn_), 0);
    reattach();

    // The property createDatabase is absent this time: the connect must find the database that the
    // first connection made.
    ASSERT_EQ(connect("org.apache.derby.jdbc.EmbeddedDataSource;"
                      "org.apache.derby.jdbc.EmbeddedXADataSource",
                      "databaseName=" + derby_dir_ + "/db"),
              0);
    ASSERT_EQ(table_->DRV_XaOpen(conn_, 0, "", 0, 0), 0);
    XID found[4];
    ASSERT_EQ(table_->DRV_XaRecover(conn_, found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 1);
    EXPECT_EQ(memcmp(&found[0], &xid, sizeof xid), 0);
    EXPECT_EQ(table_->DRV_XaCommit(conn_, &found[0], 0, 0), 0);
    EXPECT_EQ(derby_count("trec"), "1");
    // Once committed the branch is no longer in doubt, so the list is empty.
    ASSERT_EQ(table_->DRV_XaRecover(conn_, found, 4, 0, TMSTARTRSCAN | TMENDRSCAN), 0);
}

/* A client that goes away without Disconnect: the end-of-connection hook
 * stops the worker its XA open made, and the worker leaves the VM. */
TEST_F(Xa, AClientGoneWithoutDisconnectLeavesNoWorker)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource",
                      "URL=jdbc:h2:mem:xagone"),
              0);
    jobject probe = thrower();
    int32_t baseline = 0;
    ASSERT_EQ(jdbc_CallIntMethod(jni_, probe, nullptr, "liveThreads", "()I", &baseline), 0);
    // It lends its address as a transport that is not null, which is how the hook is called when a
    // client's connection ends.
    int transport = 0;
    // The client is a thread of its own, so its detaching leaves the test's thread and jni_ alone.
    // It opens with a worker and then goes without DRV_Disconnect.
    std::thread client([this, &transport] {
        EXPECT_EQ(table_->DRV_XaOpen(conn_, 1, "", 0, 0), 0);
        JDBC_DetachThread(reinterpret_cast<tvxrpc::SVCXPRT *>(&transport));
    });
    // Joined before anything is read, so the record is no longer in use by the client when the
    // test looks at it.
    client.join();
    ASSERT_NE(record()->head.tp_context, nullptr);
    // Only the worker is gone: the context remains, and the XA connection is still open, as the
    // start below shows.
    EXPECT_EQ(record()->head.tp_context->worker, nullptr);
    XID xid = make_xid("h2-gone", "b1");
    EXPECT_EQ(table_->DRV_XaStart(conn_, &xid, 0, 0), 0);
    EXPECT_EQ(record()->env, jni_) << "the connection's calls now run where they are made";
    EXPECT_EQ(table_->DRV_XaEnd(conn_, &xid, 0, TMSUCCESS), 0);
    EXPECT_EQ(table_->DRV_XaRollback(conn_, &xid, 0, 0), 0);
    int32_t after = 0;
    ASSERT_EQ(jdbc_CallIntMethod(jni_, probe, nullptr, "liveThreads", "()I", &after), 0);
    EXPECT_EQ(after, baseline);
}

TEST_F(Xa, IdentifiersRoundTripAndLongPartsAreCut)
{
    ASSERT_EQ(connect("org.h2.jdbcx.JdbcDataSource", "URL=jdbc:h2:mem:xaids"), 0);
    XID xid = make_xid("global", "branch", 42);
    jobject object = jdbc_NewXAXid(jni_, record()->xid_class, &xid);
    ASSERT_NE(object, nullptr);
    XID back{};
    ASSERT_EQ(jdbc_XidToXID(jni_, object, &back), 0u);
    // Equal in every byte, so the way through Java keeps the format and the lengths and adds
    // nothing behind the 12 bytes of the two parts.
    EXPECT_EQ(memcmp(&back, &xid, sizeof xid), 0);
    // A null object is answered with a code, and a null XID in the other direction with a null
    // reference.
    EXPECT_EQ(jdbc_XidToXID(jni_, nullptr, &back), 15u);
    EXPECT_EQ(jdbc_NewXAXid(jni_, record()->xid_class, nullptr), nullptr);

    /* Another implementation's Xid with an 80-byte global id: its first 64. */
    jclass cls = jni_->FindClass("tvxtest/LongXid");
    ASSERT_NE(cls, nullptr);
    jobject long_id = jni_->NewObject(cls, jni_->GetMethodID(cls, "<init>", "(I)V"), 80);
    ASSERT_EQ(jdbc_XidToXID(jni_, long_id, &back), 0u);
    EXPECT_EQ(back.format_id, 9);
    EXPECT_EQ(back.gtrid_length, 64);
    EXPECT_EQ(back.bqual_length, 1);
    EXPECT_EQ(back.data[0], 'a');
    // Offset 63 holds the last byte that was kept: 63 % 26 = 11, so the letter is 'l'.
    EXPECT_EQ(back.data[63], 'a' + 63 % 26);
    // The branch part follows the shortened global part directly, at 64 and not at 80, so the
    // lengths still describe the data.
    EXPECT_EQ(back.data[64], 'q');
    jclass null_cls = jni_->FindClass("tvxtest/NullXid");
    jobject null_id = jni_->NewObject(null_cls, jni_->GetMethodID(null_cls, "<init>", "(I)V"), 1);
    // An identifier whose parts are null is refused with the same 15 as a null object, and no Java
    // exception may stay pending behind it.
    EXPECT_EQ(jdbc_XidToXID(jni_, null_id, &back), 15u);
    EXPECT_FALSE(jni_->ExceptionCheck());
}

}  // namespace
