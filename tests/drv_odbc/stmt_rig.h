/*
 * Fixture of the ODBC statement and information tests: connections on the
 * rig's drivers with the agent attribute asked, and statements whose cursor
 * block knows its engine and connection, as the cursor library's AllocCursor
 * leaves it.
 */
#pragma once

#include "drv_odbc/o-stmt.h"
#include "drv_odbc/rig.h"

class OdbcStmtEnv : public OdbcEnv {
protected:
    void SetUp() override
    {
        OdbcEnv::SetUp();
        char text[16] = {};
        ASSERT_EQ(ODBC_GetInfo(env_, 0x11010000, text, sizeof text, nullptr), 0);
    }
    void TearDown() override
    {
        opt_jetfix = 0;
        opt_norowsetlimit = 0;
        OdbcEnv::TearDown();
    }
    uint32_t open(const CONNECT_SPEC &spec)
    {
        uint32_t conn = 0;
        EXPECT_EQ(connect(spec, &conn), 0) << errors_of(env_);
        return conn;
    }
    uint32_t alloc(uint32_t conn)
    {
        uint32_t stmt = 0;
        EXPECT_EQ(ODBC_AllocCursor(conn, &stmt), 0) << errors_of(conn);
        if (ODBC_STMT *s = statement(stmt)) {
            s->head.cursor.engine = &dbengine;
            s->head.cursor.conn_handle = conn;
            s->head.cursor.stmt_handle = stmt;
            s->head.cursor.stmt = &s->head;
        }
        return stmt;
    }
    ODBC_STMT *statement(uint32_t stmt) { return odbc_FindStmt(stmt); }
};
