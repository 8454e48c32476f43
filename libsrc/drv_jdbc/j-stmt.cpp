/*
 * Statements of the JDBC backend: the JDBC_STMT records in stmt_handles,
 * their allocation and release, closing a cursor, cursor names, the two
 * resets the other statement modules call, the translation of SQL text by
 * the driver (NativeSql) and the release of a connection's statements when
 * it ends.
 *
 * Owns every JDBC_STMT and what it holds: the global references of its
 * Java statement, result and result description, the parameter data and
 * descriptions, the SQL texts. The server routines reach the slots through
 * the backend's table; the type-cache load and the description of
 * parameters by query call AllocCursor and FreeCursor directly.
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-jdbc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dbsv/backend.h"
#include "drv_jdbc/j-jsql.h"
#include "util/log.h"

namespace {

/* The statement's JNIEnv for this call: 15 when the thread cannot enter. */
int jdbc_p_Enter(JDBC_STMT *stmt)
{
    JNIEnv *env = JDBC_AttachThread(stmt->env);
    if (!env)
        return 15;
    stmt->env = env;
    return 0;
}

JDBC_STMT *jdbc_p_FindStmt(uint32_t handle)
{
    return static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
}

/* What FreeCursor releases besides the handle, then the record; the
 * handle is released by the caller before this runs. */
void jdbc_p_FreeRecord(JDBC_STMT *stmt)
{
    JDBC_CloseResultSet(stmt);
    if (stmt->param_data) {
        RS_Free(stmt->param_data);
        free(stmt->param_data);
        stmt->param_data = nullptr;
    }
    if (stmt->param_info_count) {
        free(stmt->param_info);
        stmt->param_info = nullptr;
        stmt->param_info_count = 0;
    }
    ERR_Clear(&stmt->head.errors);
    stmt->env = nullptr;
    delete stmt;
}

}  // namespace

int jdbc_CopyOut(const char *text, char *buf, uint16_t size, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!buf || !size)
        return 0;
    size_t length = strlen(text ? text : "");
    size_t n = jdbc_CutLength(text, length, size - 1u);
    if (n)
        memcpy(buf, text, n);
    buf[n] = '\0';
    if (outlen)
        *outlen = static_cast<uint16_t>(n);
    return n < length ? 1 : 0;
}

void jdbc_ResetResultState(JDBC_STMT *stmt)
{
    stmt->head.flags &= static_cast<uint16_t>(~(JDBC_STMT_EXECUTED | JDBC_STMT_END_OF_DATA));
    stmt->rows_fetched = 0;
    stmt->redirect_col = -1;
    stmt->catalog_kind = 0;
    stmt->source_column_limit = -1;
    free(stmt->last_proc_name);
    stmt->last_proc_name = nullptr;
    stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_RESULT_OPEN);
    JNIEnv *env = stmt->env;
    if (stmt->result_set) {
        (void)JSQL_ResultSet_close(stmt, stmt->result_set);
        env->DeleteGlobalRef(stmt->result_set);
        stmt->result_set = nullptr;
    }
    if (stmt->result_set_metadata) {
        env->DeleteGlobalRef(stmt->result_set_metadata);
        stmt->result_set_metadata = nullptr;
    }
}

void JDBC_CloseResultSet(JDBC_STMT *stmt)
{
    jdbc_ResetResultState(stmt);
    stmt->head.flags &= static_cast<uint16_t>(
        ~(JDBC_STMT_PREPARED | JDBC_STMT_CLEARED_20 | JDBC_STMT_PROCEDURE |
          JDBC_STMT_DESCRIBED | JDBC_STMT_EXECUTED_AT_PREPARE));
    stmt->head.flags |= JDBC_STMT_PARAMS_TO_BIND;
    stmt->rows_executed = 0;
    if (stmt->col_descs) {
        RS_FreeColDescs(stmt->col_descs, stmt->col_count);
        stmt->col_descs = nullptr;
    }
    stmt->col_count = 0;
    if (stmt->param_descs) {
        RS_FreeColDescs(stmt->param_descs, stmt->param_count);
        stmt->param_descs = nullptr;
    }
    stmt->param_count = 0;
    stmt->params_described = 0;
    if (stmt->statement) {
        JSQL_PreparedStatement_clearParameters(stmt, stmt->statement);
        (void)JSQL_Statement_close(stmt, stmt->statement);
        stmt->env->DeleteGlobalRef(stmt->statement);
        stmt->statement = nullptr;
    }
    RS_FreeSqlInfoTexts(&stmt->head.sqlinfo);
}

void jdbc_FreeConnStatements(JDBC_CONN *conn, JNIEnv *env)
{
    /* Called with jdbc_env_mutex held. The records are gathered under the
     * table's lock and their handles released there; the Java closes run
     * after it, so no other thread's lookup waits on the driver. */
    std::vector<JDBC_STMT *> mine;
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; i < stmt_handles.capacity; ++i) {
        HANDLE_ENTRY &entry = stmt_handles.entries[i];
        if (!entry.tag)
            continue;
        auto *stmt = static_cast<JDBC_STMT *>(entry.object);
        if (stmt && stmt->head.conn == &conn->head) {
            mine.push_back(stmt);
            handle_free(&stmt_handles, static_cast<uint32_t>(entry.tag) << 16 | i);
        }
    }
    handle_table_unlock(&stmt_handles);
    for (JDBC_STMT *stmt : mine) {
        stmt->env = env;
        JDBC_LOCAL_FRAME frame(env, 64);
        jdbc_p_FreeRecord(stmt);
    }
}

/* Slots */

int JDBC_AllocCursor(uint32_t conn_handle, uint32_t *stmt_out)
{
    if (stmt_out)
        *stmt_out = 0;
    auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, conn_handle));
    if (!conn || !stmt_out)
        return 21;
    if (!jdbc_broker_asked) {
        ERR_Post(&conn->head.errors, DRV_ERR_NEWER_BROKER);
        return DRV_ERR_NEWER_BROKER;
    }
    JNIEnv *env = JDBC_AttachThread(conn->env);
    if (!env)
        return 15;
    conn->env = env;
    auto *stmt = new (std::nothrow) JDBC_STMT();
    if (!stmt)
        return 16;
    JDBC_LOCAL_FRAME frame(env, 64);
    stmt->head.conn = &conn->head;
    stmt->unicode = conn->unicode;
    stmt->connection_ref = &conn->connection;
    stmt->redirect_col = -1;
    stmt->catalog_kind = 0;
    stmt->source_column_limit = -1;
    stmt->env = env;
    stmt->head.cursor.long_data = conn->long_data_large;
    stmt->max_rows = conn->options.maxrows;
    uint32_t handle = 0;
    uint32_t code = handle_alloc(&stmt_handles, &handle, stmt);
    if (code) {
        /* A full table hands out nothing and keeps nothing. */
        log_message(LOG_LEVEL_ERROR, LOG_AT, "no handle for a new statement (%u)", code);
        delete stmt;
        return static_cast<int>(code);
    }
    if (conn->force_static)
        stmt->head.cursor.force_static = 1;
    *stmt_out = handle;
    return 0;
}

int JDBC_FreeCursor(uint32_t handle)
{
    JDBC_STMT *stmt = jdbc_p_FindStmt(handle);
    if (!stmt)
        return 21;
    if (jdbc_p_Enter(stmt))
        return 15;
    /* The handle goes first: another thread's lookup then finds nothing
     * instead of a record being freed. */
    handle_free(&stmt_handles, handle);
    JDBC_LOCAL_FRAME frame(stmt->env, 64);
    jdbc_p_FreeRecord(stmt);
    return 0;
}

/* The FreeCursor that the shared Disconnect calls for each statement. */
int BACKEND_FreeCursor(uint32_t stmt)
{
    return JDBC_FreeCursor(stmt);
}

int JDBC_CloseCursor(uint32_t handle)
{
    JDBC_STMT *stmt = jdbc_p_FindStmt(handle);
    if (!stmt)
        return 21;
    if (jdbc_p_Enter(stmt))
        return 15;
    JDBC_LOCAL_FRAME frame(stmt->env, 64);
    jdbc_ResetResultState(stmt);
    return 0;
}

int JDBC_GetCursorName(uint32_t handle, char *buffer, uint16_t size, uint16_t *length_out)
{
    JDBC_STMT *stmt = jdbc_p_FindStmt(handle);
    if (!stmt)
        return 21;
    if (jdbc_p_Enter(stmt))
        return 15;
    if (!(stmt->head.flags & JDBC_STMT_EXECUTED))
        return 22;
    if (!stmt->result_set)
        return 0;
    JDBC_LOCAL_FRAME frame(stmt->env, 64);
    return JSQL_ResultSet_getCursorName(stmt, stmt->result_set, buffer, size, length_out);
}

int JDBC_SetCursorName(uint32_t handle, const char *name)
{
    JDBC_STMT *stmt = jdbc_p_FindStmt(handle);
    if (!stmt)
        return 21;
    if (jdbc_p_Enter(stmt))
        return 15;
    if (!stmt->statement)
        return 0;
    JDBC_LOCAL_FRAME frame(stmt->env, 64);
    return JSQL_Statement_setCursorName(stmt, stmt->statement, name);
}

int JDBC_NativeSql(uint32_t conn_handle, const char *sql, char *buffer, uint16_t size,
                   uint16_t *length_out)
{
    if (length_out)
        *length_out = 0;
    auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, conn_handle));
    if (!conn)
        return 21;
    JNIEnv *env = JDBC_AttachThread(conn->env);
    if (!env)
        return 15;
    conn->env = env;
    JDBC_LOCAL_FRAME frame(env, 64);
    char *translated = nullptr;
    int rc = JSQL_Connection_nativeSQL(conn, conn->connection, sql, &translated);
    if (rc)
        return rc;
    int cut = jdbc_CopyOut(translated, buffer, size, length_out);
    free(translated);
    return cut ? 19 : 0;
}

void jdbc_FillStatementSlots(DRV_TABLE *table)
{
    table->DRV_AllocCursor = JDBC_AllocCursor;
    table->DRV_FreeCursor = JDBC_FreeCursor;
    table->DRV_CloseCursor = JDBC_CloseCursor;
    table->DRV_GetCursorName = JDBC_GetCursorName;
    table->DRV_SetCursorName = JDBC_SetCursorName;
    table->DRV_NativeSql = JDBC_NativeSql;
}
