/*
 * The JDBC runner of the initial SQL file (dbsv/initsql reads it): every
 * statement runs through one java.sql.Statement made on the new
 * connection before Connect registers it. A failing statement is logged
 * and its record stays on the connection's list, where the client's first
 * GetErrors on the new handle finds it; the file goes on.
 */
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-jsql.h"

#include "dbsv/initsql.h"
#include "util/log.h"

namespace {

struct JDBC_INITSQL {
    JDBC_CONN *conn;
    jobject connection;
    jobject statement;
};

int jdbc_p_InitBegin(void *context)
{
    auto *run = static_cast<JDBC_INITSQL *>(context);
    if (JSQL_Connection_createStatementOnConn(run->conn, run->connection, &run->statement) ||
        !run->statement) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot create jStmt for initial SQL request");
        return -1;
    }
    return 0;
}

void jdbc_p_InitRun(void *context, const char *text)
{
    auto *run = static_cast<JDBC_INITSQL *>(context);
    if (JSQL_Statement_executeOnConn(run->conn, run->statement, text))
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Error while processing initial SQL statement:");
}

void jdbc_p_InitEnd(void *context)
{
    auto *run = static_cast<JDBC_INITSQL *>(context);
    /* A refused close leaves the records of the file's statements alone. */
    uint32_t keep = run->conn->head.errors.keep;
    run->conn->head.errors.keep = 1;
    JSQL_Statement_closeOnConn(run->conn, run->statement);
    run->conn->head.errors.keep = keep;
    run->conn->env->DeleteLocalRef(run->statement);
    run->statement = nullptr;
}

}  // namespace

int JDBC_RunInitSQL(JDBC_CONN *conn, jobject connection, const char *file_name)
{
    JDBC_INITSQL run = {conn, connection, nullptr};
    const INITSQL_RUNNER runner = {jdbc_p_InitBegin, jdbc_p_InitRun, jdbc_p_InitEnd, &run};
    return DBSV_RunInitSQLFile(file_name, &runner);
}
