/*
 * The branches that no installed driver shows, reached through the shim
 * driver over the PostgreSQL Unicode driver: refused disconnects, a failing
 * capability probe, an unknown SQLSTATE and the Jet driver's name.
 */
#include "drv_odbc/rig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/child.h"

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

}  // namespace
