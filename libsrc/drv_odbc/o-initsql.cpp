/*
 * The ODBC runner of the initial SQL file: statements that every new
 * connection runs before Connect answers, when the agent option initsql
 * names a file. The file is read by dbsv/initsql, shared with the JDBC
 * backend; here each statement runs on one private statement handle, and a
 * failing statement is logged with the driver's diagnostics while the file
 * goes on; nothing reaches the client. Called by ODBC_Connect, which
 * ignores the answer. Owns nothing beyond the call.
 */
#include "drv_odbc/o-odbc.h"

#include "dbsv/initsql.h"
#include "util/log.h"

namespace {

struct ODBC_INITSQL {
    ODBC_CONN *conn;
    SQLHSTMT hstmt;
};

int odbc_p_InitBegin(void *context)
{
    auto *run = static_cast<ODBC_INITSQL *>(context);
    if (odbc_CheckConnRC(run->conn, SQLAllocStmt(run->conn->hdbc, &run->hstmt))) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot allocate hStmt for initial SQL request");
        run->hstmt = SQL_NULL_HSTMT;
        return -1;
    }
    return 0;
}

/* Runs one statement; its diagnostics go to the log only. */
void odbc_p_InitRun(void *context, const char *text)
{
    auto *run = static_cast<ODBC_INITSQL *>(context);
    SQLRETURN rc = SQLExecDirect(run->hstmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)),
                                 SQL_NTS);
    if (rc != SQL_SUCCESS) {
        for (int n = 0; n < 256; ++n) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLRETURN diag = SQLError(run->conn->henv, run->conn->hdbc, run->hstmt, state,
                                      &native, message, sizeof message, &length);
            /* A message cut to the buffer still comes with its record. */
            if (diag != SQL_SUCCESS && diag != SQL_SUCCESS_WITH_INFO)
                break;
            message[sizeof message - 1] = 0;
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Error while processing initial SQL statement:");
            log_message(LOG_LEVEL_DEBUG, LOG_AT, "  %.100s", reinterpret_cast<char *>(message));
        }
    }
    /* A statement that produced a result must not leave its cursor open,
     * or every later statement of the file fails on the busy statement. */
    SQLFreeStmt(run->hstmt, SQL_CLOSE);
}

void odbc_p_InitEnd(void *context)
{
    auto *run = static_cast<ODBC_INITSQL *>(context);
    SQLFreeStmt(run->hstmt, SQL_DROP);
    run->hstmt = SQL_NULL_HSTMT;
}

}  // namespace

int ODBC_RunInitSQL(ODBC_CONN *conn, const char *file_name)
{
    ODBC_INITSQL run = {conn, SQL_NULL_HSTMT};
    const INITSQL_RUNNER runner = {odbc_p_InitBegin, odbc_p_InitRun, odbc_p_InitEnd, &run};
    return DBSV_RunInitSQLFile(file_name, &runner);
}
