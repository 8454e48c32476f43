/*
 * The branches that no installed driver shows, reached through the shim
 * driver over the PostgreSQL Unicode driver: refused disconnects, a failing
 * capability probe, an unknown SQLSTATE and the Jet driver's name.
 */
#include "drv_odbc/rig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"
#include "drv_odbc/rowtext.h"
#include "support/child.h"
#include "support/hex_text.h"

namespace {

class OdbcShim : public OdbcEnv {
protected:
    void SetUp() override
    {
        OdbcEnv::SetUp();
        setenv("TVX_SHIM_LOG", (dir_.path + "/calls").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TVX_SHIM_FAIL");
        unsetenv("TVX_SHIM_DRIVER_NAME");
        unsetenv("TVX_SHIM_LOG");
        unsetenv("TVX_SHIM_NO_TOTAL");
        unsetenv("TVX_SHIM_ZERO_SIZE");
        OdbcEnv::TearDown();
    }
    /* How often the shim saw the call since the last look. */
    int calls(const std::string &name)
    {
        std::ifstream in(dir_.path + "/calls");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == name;
        in.close();
        std::ofstream(dir_.path + "/calls", std::ios::trunc);
        return n;
    }
    CONNECT_SPEC named(const char *application)
    {
        CONNECT_SPEC a = shim_dsn(false);
        a.has_dsn = false;
        a.has_string = true;
        a.connect_string = "DSN=tvx_shim;UID=" + rig().user + ";PWD=" + rig().password +
                           ";ConnSettings=SET application_name%3D'" + application + "';";
        return a;
    }

    /* A statement on the connection, the agent's attribute asked first. */
    uint32_t statement(uint32_t conn)
    {
        char text[16] = {};
        EXPECT_EQ(ODBC_GetInfo(env_, 0x11010000, text, sizeof text, nullptr), 0);
        uint32_t stmt = 0;
        EXPECT_EQ(ODBC_AllocCursor(conn, &stmt), 0) << errors_of(conn);
        return stmt;
    }
    /* A table of the test's own with bytea values of n bytes each, none of
     * them ending in a zero; their bytes as psql gives them, in hex. */
    std::string binary_table(uint32_t conn, const std::string &table, std::vector<int> sizes)
    {
        exec(conn, "DROP TABLE IF EXISTS " + table);
        EXPECT_EQ(exec(conn, "CREATE TABLE " + table + " (id integer, v bytea)"), 0u);
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(exec(conn, "INSERT INTO " + table + " SELECT " + std::to_string(i + 1) +
                                     ", string_agg(decode(lpad(to_hex((n * 37 + 11) % 255 + 1), "
                                     "2, '0'), 'hex'), ''::bytea ORDER BY n) FROM "
                                     "generate_series(1, " +
                                     std::to_string(sizes[i]) + ") n"),
                      0u)
                << errors_of(conn);
        return psql("SELECT encode(v, 'hex') FROM " + table + " ORDER BY id");
    }

    TempDir dir_;
};


/* A disconnect that the driver refuses once (an open transaction) is rolled
 * back and made again: the session ends before 0 is answered. */
TEST_F(OdbcShim, RefusedDisconnectIsRolledBackAndRetried)
{
    uint32_t conn = 0;
    ASSERT_EQ(connect(named("tvx_shim_once"), &conn), 0) << errors_of(env_);
    ASSERT_EQ(pg_sessions("tvx_shim_once", 1), 1);
    setenv("TVX_SHIM_FAIL", "SQLDisconnect=25000:1", 1);
    calls("SQLDisconnect");
    LOG_CAPTURE log;
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    EXPECT_EQ(calls("SQLDisconnect"), 2);
    EXPECT_TRUE(log.contains("rolling back")) << log.text();
    EXPECT_EQ(pg_sessions("tvx_shim_once", 0), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 21);
}

/* A disconnect that keeps failing is answered with its error and leaves the
 * connection usable; an SQLSTATE the table does not know gives 15 and is
 * still posted. */
TEST_F(OdbcShim, DisconnectThatKeepsFailingKeepsTheConnection)
{
    const struct {
        const char *fault;
        int code;
        const char *state;
    } cases[] = {
        {"SQLDisconnect=25000", 65, "[SQLSTATE:25000]"},
        {"SQLDisconnect=ZZ999", 15, "[SQLSTATE:ZZ999]"},
    };
    for (const auto &c : cases) {
        uint32_t conn = 0;
        ASSERT_EQ(connect(named("tvx_shim_stays"), &conn), 0) << errors_of(env_);
        setenv("TVX_SHIM_FAIL", c.fault, 1);
        EXPECT_EQ(ODBC_Disconnect(conn), c.code) << c.fault;
        std::string texts = errors_of(conn);
        EXPECT_NE(texts.find("injected SQLDisconnect"), std::string::npos) << texts;
        EXPECT_NE(texts.find(c.state), std::string::npos) << texts;
        EXPECT_EQ(pg_sessions("tvx_shim_stays", 1), 1) << "the session is still there";
        EXPECT_EQ(exec(conn, "SELECT 1"), 0u);
        unsetenv("TVX_SHIM_FAIL");
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
        EXPECT_EQ(pg_sessions("tvx_shim_stays", 0), 0);
    }
}

/* A failing step of the probe ends the connect with its code, except the
 * wide-character sizes, which the connect does without. */
TEST_F(OdbcShim, ProbeFailures)
{
    const struct {
        const char *fault;
        int code;
        const char *logged;
    } cases[] = {
        {"SQLGetTypeInfo.12=HY004", 15, "SQLGetTypeInfo failed"},
        {"SQLGetTypeInfo.-9=HY004", 0, "SQLGetTypeInfo failed"},
    };
    for (const auto &c : cases) {
        setenv("TVX_SHIM_FAIL", c.fault, 1);
        LOG_CAPTURE log;
        uint32_t conn = 0;
        EXPECT_EQ(connect(shim_dsn(false), &conn), c.code) << c.fault << errors_of(env_);
        EXPECT_TRUE(log.contains(c.logged)) << c.fault << ": " << log.text();
        if (c.code == 0) {
            EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_MAXWVARCHAR), 0);
            EXPECT_GT(ODBC_GetCap(record(conn), ODBC_CAP_MAXVARCHAR), 0);
            EXPECT_EQ(ODBC_Disconnect(conn), 0);
        } else {
            EXPECT_EQ(conn, 0u);
            EXPECT_EQ(errors_of(env_), "") << "a failed probe leaves the environment's list";
        }
    }
}

/* The Jet driver, known by its file name in any case, is never sent
 * SQLDisconnect. */
TEST_F(OdbcShim, JetDriverIsNotDisconnected)
{
    setenv("TVX_SHIM_DRIVER_NAME", "ODBCJT32.DLL", 1);
    uint32_t conn = 0;
    ASSERT_EQ(connect(shim_dsn(true), &conn), 0) << errors_of(env_);
    EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_JETDRIVER), 1);
    calls("SQLDisconnect");
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    EXPECT_EQ(calls("SQLDisconnect"), 0);
}

/* A driver that ends a binary value's last piece with SQL_SUCCESS but no
 * length: only the bytes it wrote are sent, none of the buffer beyond. */
TEST_F(OdbcShim, BinaryPieceWithoutLengthSendsWhatWasWritten)
{
    uint32_t conn = 0;
    ASSERT_EQ(connect(named("tvx_shim_nototal"), &conn), 0) << errors_of(env_);
    const std::string want = binary_table(conn, "shim_nototal", {1000, 17});
    record(conn)->long_data_large = 1;
    const uint32_t stmt = statement(conn);
    ASSERT_EQ(ODBC_Prepare(stmt, "SELECT v FROM shim_nototal ORDER BY id"), 0) << errors_of(stmt);
    ASSERT_EQ(ODBC_Execute(stmt), 0) << errors_of(stmt);
    setenv("TVX_SHIM_NO_TOTAL", "1", 1);
    std::string got;
    int no_totals = 0;
    for (;;) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt, 10, &rows.rs), 0) << errors_of(stmt);
        if (rows.rs.nrows == 0)
            break;
        ASSERT_EQ(rows.rs.cols[0].ind[0], RS_IND_SPLIT_OFF);
        if (!got.empty())
            got += '\n';
        got += hex_text(get_data_whole(stmt, 1, 0, 300, &no_totals));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(no_totals, 2) << "each value's last piece";
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* GetErrors hands out at most ten records; once it has, the next failure's
 * record replaces what is left of the earlier one's instead of coming
 * after it. */
TEST_F(OdbcShim, RecordsReadByGetErrorsGiveWayToTheNextFailure)
{
    uint32_t conn = 0;
    ASSERT_EQ(connect(named("tvx_shim_keep"), &conn), 0) << errors_of(env_);
    setenv("TVX_SHIM_FAIL", "SQLGetInfo.17=HY000:1:-1:12", 1);
    char text[256] = {};
    EXPECT_NE(ODBC_GetInfo(conn, 0x21040011, text, sizeof text, nullptr), 0);
    unsetenv("TVX_SHIM_FAIL");
    STRLIST first{};
    ASSERT_EQ(ODBC_GetErrors(conn, &first), 0);
    EXPECT_EQ(first.count, 10u);
    for (uint32_t i = 0; i < first.count; ++i)
        free(first.texts[i]);
    free(first.texts);

    /* A failure posted without the driver: the agent's own refusal. */
    const uint32_t asked = odbc_broker_asked;
    odbc_broker_asked = 0;
    uint32_t stmt = 0;
    EXPECT_EQ(ODBC_AllocCursor(conn, &stmt), 152);
    odbc_broker_asked = asked;
    int rc = 0;
    const std::string texts = errors_of(conn, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(texts.find("IM927"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("injected"), std::string::npos) << "the earlier failure's records: " << texts;
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* A VARBINARY column that the driver describes with size 0 still brings
 * its values whole, row by row and in blocks. */
TEST_F(OdbcShim, BinaryOfNoSizeBringsItsValues)
{
    CONNECT_SPEC spec = named("tvx_shim_zero");
    spec.connect_string += "ByteaAsLongVarBinary=0;";
    uint32_t conn = 0;
    ASSERT_EQ(connect(spec, &conn), 0) << errors_of(env_);
    const std::string want = binary_table(conn, "shim_zero", {1, 200, 3});
    setenv("TVX_SHIM_ZERO_SIZE", std::to_string(SQL_VARBINARY).c_str(), 1);
    const uint32_t stmt = statement(conn);
    for (uint32_t block : {1u, 0u}) {
        record(conn)->use_extended_fetch = block;
        ASSERT_EQ(ODBC_Prepare(stmt, "SELECT v FROM shim_zero ORDER BY id"), 0) << errors_of(stmt);
        ASSERT_EQ(odbc_FindStmt(stmt)->result_descs[0].sql_type, SQL_VARBINARY);
        ASSERT_EQ(odbc_FindStmt(stmt)->result_descs[0].precision, 0u);
        ASSERT_EQ(ODBC_Execute(stmt), 0) << errors_of(stmt);
        std::string got;
        for (;;) {
            ROWS rows;
            ASSERT_EQ(ODBC_Fetch(stmt, 10, &rows.rs), 0) << errors_of(stmt);
            if (rows.rs.nrows == 0)
                break;
            for (uint32_t r = 0; r < rows.rs.nrows; ++r) {
                if (!got.empty())
                    got += '\n';
                got += hex_text(text_of(rows.rs.cols[0], r));
            }
        }
        EXPECT_EQ(got, want) << (block ? "in blocks" : "row by row");
        ASSERT_EQ(ODBC_CloseCursor(stmt), 0);
    }
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

}  // namespace
