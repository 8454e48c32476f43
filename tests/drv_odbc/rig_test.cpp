/*
 * The rig of the ODBC backend's tests (see rig.h), and the process-wide
 * values that the agent's main program defines in tvx_sql_agent: the agent
 * options and the shutdown hook.
 */
#include "drv_odbc/rig.h"
#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "support/shell.h"
#include "util/unicode.h"

/* Under the leak checker: the SQLite driver opens the driver manager's
 * installer library for each connect, which keeps blocks of its ini cache
 * for good, and closes it again. Kept loaded (see load_rig), the library
 * stays known to the checker and its blocks are left out of the report.
 * The PostgreSQL driver keeps blocks of a prepared statement whose
 * execution failed, after the statement has been dropped. */
extern "C" const char *__lsan_default_suppressions()
{
    // The leak checker reads one pattern per line and leaves out a leak when a frame of its
    // allocation stack matches one, here by the library's file name.
    return "leak:libodbcinst.so\nleak:psqlodbca.so\nleak:psqlodbcw.so\n";
}

namespace {

// Without a prepared rig this returns a default RIG, and the check of `loaded` in OdbcEnv::SetUp
// then ends the test with a hint on how to start one.
RIG load_rig()
{
    std::map<std::string, std::string> values = rig_env("odbc-rig");
    if (values.empty())
        return RIG();
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    use_rig_odbc(values);
    setenv("TVX_SHIM_TARGET", values["TVX_SHIM_TARGET"].c_str(), 1);
    return RIG{rig_pg(values), values["TVX_SQLITE_DB"]};
}

}  // namespace

// The first call also sets the process environment, so it has to come before the driver manager is
// used; SetUp sees to that by asking for the rig before anything else.
const RIG &rig()
{
    static const RIG r = load_rig();
    return r;
}

std::string pg_connect_string(const char *driver, const std::string &password)
{
    const RIG &r = rig();
    return std::string("DRIVER={PostgreSQL ") + driver + "};SERVER=127.0.0.1;PORT=" + r.port +
           ";DATABASE=" + r.db + ";UID=" + r.user + ";PWD=" + password + ";";
}

// The SQL stands inside double quotes on a shell command line, so the shell still acts on a double
// quote, dollar sign, backtick or backslash in it. Errors come back as text, since stderr is
// merged into the output; for the same reason notices are turned off, or DROP TABLE IF EXISTS on
// an absent table would add a line to the answer.
std::string psql(const std::string &sql)
{
    std::string command = rig().psql_command() + " -c \"SET client_min_messages = warning; " +
                          sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

// NULL is printed as the word NULL, which tells it from an empty text. The file name is in single
// quotes and must not contain one.
std::string sqlite3_shell(const std::string &file, const std::string &sql)
{
    std::string command = "sqlite3 -batch -nullvalue NULL '" + file + "' \"" + sql + "\" 2>&1";
    return shell_output_trimmed(command);
}

std::string test_sqlite_file()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test's name contains a slash, which would name a directory: "Reads/3"
    // becomes "Reads_3". The cast is needed because isalnum is undefined for negative char values.
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return rig().sqlite + "." + name;
}

std::string sqlite_connect_string(const std::string &file)
{
    return "DRIVER={SQLite3};DATABASE=" + file + ";";
}

std::string get_data_whole(uint32_t stmt, uint16_t column, uint32_t row, uint32_t piece,
                           int *no_totals)
{
    std::string value;
    // The bound stops a GetData that never reports the end: with a piece of 100 bytes, at most
    // 100000 bytes are collected. Normally the loop ends at the first answer without data, so a
    // NULL value and an empty one can both give "".
    for (int n = 0; n < 1000; ++n) {
        void *data = nullptr;
        uint32_t length = 0, type = 0;
        int32_t indicator = 0;
        int rc = ODBC_GetData(stmt, column, row, piece, &data, &length, &type, &indicator);
        EXPECT_EQ(rc, 0);
        if (rc || !data)
            break;
        EXPECT_LE(length, piece);
        // The count is added to what the caller's variable holds, so it must start at 0.
        if (no_totals)
            *no_totals += indicator == SQL_NO_TOTAL;
        value.append(static_cast<const char *>(data), length);
        free(data);
    }
    return value;
}

int pg_sessions(const std::string &application_name, int expected)
{
    /* A session's end reaches the server's activity view a moment after
     * the client has closed it; ask again rather than wait a fixed time. */
    int count = -1;
    // There is no sleep: running psql anew spaces out the tries. The last count is returned even
    // if it never matched, for the caller's assertion to show.
    for (int i = 0; i < 500; ++i) {
        count = atoi(psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                          application_name + "'").c_str());
        if (count == expected)
            break;
    }
    return count;
}

CONNPARAMS CONNECT_SPEC::params() const
{
    keep_.clear();
    // The returned pointers lead into the strings of keep_, and a short string holds its
    // characters within itself, so growth of the vector would leave them dangling. At most five
    // texts are added below, within the eight reserved. The pointers last until the next params()
    // on this object or its end.
    keep_.reserve(8);
    auto own = [&](const std::string &s) {
        keep_.push_back(s);
        return const_cast<char *>(keep_.back().c_str());
    };
    CONNPARAMS p{};
    if (wide)
        p.client_caps = own(std::string("W\x7f\x01\x01", 4) + "rest");
    else if (!caps.empty())
        p.client_caps = own(caps);
    // The flag, not the text, decides here, so an empty name can be passed as distinct from none;
    // an empty user or password stays null.
    if (has_dsn)
        p.dsn = own(dsn);
    if (has_string)
        p.connect_string = own(connect_string);
    if (!user.empty())
        p.user = own(user);
    if (!password.empty())
        p.password = own(password);
    p.read_only = read_only;
    return p;
}

CONNECT_SPEC pg_dsn(bool wide)
{
    CONNECT_SPEC a;
    a.has_dsn = true;
    a.dsn = wide ? "tvx_pg_wide" : "tvx_pg_ansi";
    a.user = rig().user;
    a.password = rig().password;
    a.wide = wide;
    return a;
}

CONNECT_SPEC pg_string(bool wide)
{
    CONNECT_SPEC a;
    a.has_string = true;
    a.connect_string = pg_connect_string(wide ? "Unicode" : "ANSI", rig().password);
    a.wide = wide;
    return a;
}

CONNECT_SPEC shim_dsn(bool wide)
{
    CONNECT_SPEC a = pg_dsn(wide);
    a.dsn = "tvx_shim";
    return a;
}

CONNECT_SPEC sqlite_dsn(bool wide)
{
    CONNECT_SPEC a;
    a.has_dsn = true;
    a.dsn = "tvx_sqlite";
    a.wide = wide;
    return a;
}

CONNECT_SPEC sqlite_string(bool wide)
{
    CONNECT_SPEC a;
    a.has_dsn = true;  /* an empty name with a string: the string is used */
    a.has_string = true;
    a.connect_string = "DRIVER={SQLite3};DATABASE=" + rig().sqlite + ";";
    a.wide = wide;
    return a;
}

void OdbcEnv::SetUp()
{
    ASSERT_TRUE(rig().loaded) << "no ODBC rig: run through ctest, or tests/pg/start DIR and "
                                 "set TVX_ODBC_RIG=DIR";
    ASSERT_EQ(ODBC_EngineInit(&dbengine), 0);
    ENVINIT_ARGS args{};
    ASSERT_EQ(ODBC_EnvInit(&args, &env_), 0);
}

// This runs even when SetUp failed, in which case env_ may still be 0. The options are process
// globals, and tests point opt_initsql into a local string that is gone by now, so it must not
// survive into the next connect.
void OdbcEnv::TearDown()
{
    if (env_) {
        EXPECT_EQ(ODBC_EnvDone(env_), 0);
    }
    opt_noautocommit = 0;
    opt_initsql = nullptr;
    opt_maxrows = 0;
}

// A failed assertion only leaves this function, so a caller with further steps has to check
// HasFatalFailure. Handles obtained before the failure are still released by TearDown.
void OdbcSession::open_session(const CONNECT_SPEC &spec)
{
    ASSERT_EQ(connect(spec, &conn_), 0) << errors_of(env_);
    char backend[16] = {};
    ASSERT_EQ(ODBC_GetInfo(env_, 0x11010000, backend, sizeof backend, nullptr), 0);
    ASSERT_EQ(ODBC_AllocCursor(conn_, &stmt_), 0) << errors_of(conn_);
}

// Release runs from the statement to the connection to the environment. The checks are EXPECTs so
// that one failure does not skip the remaining steps.
void OdbcSession::TearDown()
{
    if (stmt_) {
        EXPECT_EQ(ODBC_FreeCursor(stmt_), 0);
    }
    if (conn_) {
        EXPECT_EQ(ODBC_Disconnect(conn_), 0);
    }
    OdbcEnv::TearDown();
}

int OdbcEnv::connect(const CONNECT_SPEC &args, uint32_t *conn)
{
    CONNPARAMS p = args.params();
    return ODBC_Connect(env_, &p, conn);
}

// The list's texts and its array belong to the caller and are freed here.
std::string OdbcEnv::errors_of(uint32_t handle, int *rc, uint32_t *native)
{
    STRLIST list{};
    int r = ODBC_GetErrors(handle, &list);
    if (rc)
        *rc = r;
    if (native)
        *native = list.native;
    std::string out;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (i)
            out += '\n';
        out += list.texts[i] ? list.texts[i] : "(none)";
        free(list.texts[i]);
    }
    free(list.texts);
    return out;
}

uint32_t OdbcEnv::exec(uint32_t handle, const std::string &sql)
{
    ODBC_CONN *conn = record(handle);
    if (!conn)
        return 21;
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    uint32_t code = odbc_CheckConnRC(conn, SQLAllocStmt(conn->hdbc, &hstmt));
    if (code)
        return code;
    SQLRETURN rc;
    if (conn->wide) {
        uint16_t *text = utf8_to_ucs2_dup(sql.c_str());
        rc = SQLExecDirectW(hstmt, reinterpret_cast<SQLWCHAR *>(text), SQL_NTS);
        free(text);
    } else {
        rc = SQLExecDirect(hstmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())),
                           SQL_NTS);
    }
    // The diagnostics belong to the statement handle, so they are collected before it is dropped;
    // errors_of on the connection can then show them.
    code = odbc_CheckRC(conn->wide, rc, conn->henv, conn->hdbc, hstmt, &conn->head.errors);
    SQLFreeStmt(hstmt, SQL_DROP);
    return code;
}
