/*
 * Statements of the ODBC backend: the record ODBC_STMT, the statement slots
 * (handles, cursor names, prepare, descriptions, parameter descriptions and
 * values kept for execution) and the information, option and type-list
 * slots, with the internal calls that the backend's other modules share.
 *
 * o-stmt owns the statement records; o-info answers GetInfo, SetOption and
 * GetTypeList. The engine initialiser (o-conn) puts both modules' slots into
 * the backend's table through odbc_FillStatementSlots.
 */
#pragma once

#include <cstdint>

#include "drv_odbc/o-odbc.h"
#include "rowset/rowset.h"

struct ODBC_STMT;
struct ATTR;

/* The values sent at execution for one column of a data set: per row the
 * collected bytes (owned), their byte count and the indicator sent with the
 * first piece; ctype is the value type of the pieces, 0 before any. */
struct DAEBUF {
    int32_t ctype;
    int32_t nrows;
    uint8_t **values;
    uint32_t *lengths;
    int16_t *indicators;
};

/* Bits of ODBC_STMT.head.flags (the first three are the shared STMT_ bits). */
enum : uint16_t {
    ODBC_STMT_PREPARED = 0x1,
    ODBC_STMT_EXECUTED = 0x2,
    ODBC_STMT_END_OF_DATA = 0x4,
    ODBC_STMT_CURSOR_OPEN = 0x8,
    ODBC_STMT_PARAMS_TO_BIND = 0x10,
    ODBC_STMT_DESCRIBED = 0x20,
    ODBC_STMT_CATALOG_RESULT = 0x40,
    ODBC_STMT_OUTPUT_PARAMS = 0x80,
    ODBC_STMT_OUTPUT_VALUES_RETURNED = 0x100,
    ODBC_STMT_NEW_RESULT = 0x200,
};

/* Values of ODBC_STMT.head.dae_state. */
enum : uint32_t {
    DAE_NONE = 0,
    DAE_EXEC_COLLECT = 1,
    DAE_SETPOS_COLLECT = 2,
    DAE_EXEC_READY = 4,
    DAE_SETPOS_READY = 5,
};

/* What the array binder last bound one parameter with: an execution that
 * would bind the same keeps the driver's binding and only the values and
 * length cells behind it change. */
struct ODBC_PARAM_BIND {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLPOINTER value;
    SQLLEN element;
    SQLLEN *cells;
};

/* Called after each fetch with the statement and the rows fetched; the
 * fetch answers its answer (0, or an error code such as 139). */
typedef int (*ODBC_FETCH_FIXUP)(ODBC_STMT *stmt, ROWSET *rows);

struct ODBC_STMT {
    STMT_HEAD head;  /* conn is the ODBC_CONN's head */
    SQLHENV henv;
    SQLHDBC hdbc;
    SQLHSTMT hstmt;
    ROWSET *param_rows;  /* owned; from SetParamData */
    uint16_t n_result_cols;
    COLDESC *result_descs;
    uint16_t n_params;
    COLDESC *param_descs;
    uint16_t next_param_row;
    ODBC_FETCH_FIXUP fetch_fixup;
    uint16_t fixup_shift;
    uint16_t rows_fetched;
    uint32_t rows_total;
    uint64_t rows_processed;
    uint32_t max_rows;
    PARAMDESC *param_infos;
    uint16_t n_param_infos;
    int64_t *lengths;
    uint16_t n_lengths;
    void **param_buffers;  /* n_params entries */
    /* Data at execution. */
    int32_t dae_next_row, dae_next_col, dae_row, dae_col;
    uint32_t dae_put_count;
    ROWSET *dae_rows;
    DAEBUF *dae_exec_bufs;
    uint32_t dae_exec_count;
    DAEBUF *dae_setpos_bufs;
    uint32_t dae_setpos_count;
    ROWSET *output_rows;  /* owned; the pending output-parameter row */
    uint32_t getdata_row, getdata_col;
    int32_t getdata_remaining;
    uint32_t getdata_calls;  /* GetData calls at the position since the Fetch */
    uint32_t driver_rowset;  /* rowset size a block fetch left set; 0 or 1: one row */
    uint32_t params_described;
    /* The driver's parameter bindings as the array binder made them: the
     * first n_param_binds parameters; 0 once anything else bound or reset
     * them. */
    ODBC_PARAM_BIND *param_binds;
    uint16_t n_param_binds;
    uint16_t param_binds_room;
};

inline ODBC_CONN *odbc_StmtConn(ODBC_STMT *stmt)
{
    return reinterpret_cast<ODBC_CONN *>(stmt->head.conn);
}

/* Slots (o-stmt). */
int ODBC_AllocCursor(uint32_t conn, uint32_t *stmt_out);
int ODBC_FreeCursor(uint32_t stmt);
int ODBC_CloseCursor(uint32_t stmt);
int ODBC_GetCursorName(uint32_t stmt, char *buffer, uint16_t buffer_length,
                       uint16_t *length_out);
int ODBC_SetCursorName(uint32_t stmt, const char *name);
int ODBC_Prepare(uint32_t stmt, const char *sql);
int ODBC_SetParamData(uint32_t stmt, ROWSET *rows /* taken */);
int ODBC_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params);
int ODBC_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);
int ODBC_GetParamDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);

/* Column attributes and parameter description by query (o-desc). */
/* The ten attributes of every result column, compacted into *list_out (the
 * caller's); descs are the descriptors the client receives, whose names the
 * cursor library completes for a select list it rewrote. 0, 16 or the
 * driver's failure (no list then). */
int ODBC_ColAttributesMatrix(ODBC_STMT *stmt, uint16_t *count_out, ATTR **list_out,
                             COLDESC *descs);
/* Fills one column entry of the matrix; sql_type is the column's reported type. */
int ODBC_ColAttribute(ODBC_STMT *stmt, ATTR *entry, int32_t sql_type);
/* Improves the prepared statement's parameter descriptions by describe
 * queries: 0 (also when there is nothing to describe), 22 before prepare,
 * or the private statement's failure. */
int ODBC_DescribeParamsByQuery(ODBC_STMT *stmt);

/* Slots (o-info). */
int ODBC_GetInfo(uint32_t handle, uint32_t code, void *value, uint16_t size,
                 uint16_t *length_out);
int ODBC_SetOption(uint32_t handle, uint32_t code, const void *value);
int ODBC_GetTypeList(uint32_t conn, TYPELIST *list);

/* Puts the slots of o-stmt and o-info into the backend's table. */
void odbc_FillStatementSlots(DRV_TABLE *table);

/* Internal calls of the statement module. */
ODBC_STMT *odbc_FindStmt(uint32_t handle);
uint32_t odbc_CheckStmtRC(ODBC_STMT *stmt, SQLRETURN rc);
void odbc_CloseStatementCursor(ODBC_STMT *stmt);
/* Resets the driver's parameter bindings (SQL_RESET_PARAMS) and forgets
 * what the array binder recorded of them. */
uint32_t odbc_ResetParamBindings(ODBC_STMT *stmt);
/* Frees what the record holds (descriptions, texts, rows, buffers), without
 * ODBC calls; the error list and the record stay. */
void odbc_FreeStmtContents(ODBC_STMT *stmt);
void odbc_ResetStatement(ODBC_STMT *stmt);
int ODBC_ClassifySQL(SQLINFO *info, const char *sql);
int ODBC_DescribeResult(ODBC_STMT *stmt);
int ODBC_DescribeParams(ODBC_STMT *stmt);
uint32_t odbc_LongDataLimit(const ODBC_STMT *stmt, uint32_t size);
uint32_t odbc_SqlTypeToCType(int16_t sql_type, uint32_t size, uint32_t *width,
                             uint32_t *display_size);
int odbc_NeedsExecDirect(ODBC_STMT *stmt, const char *sql);
int odbc_IsLongType(int16_t sql_type);
/* 1 when a result column is described or carried as a long type. */
int odbc_IsLongColumn(const COLDESC &desc);
int odbc_IsLongData(int16_t sql_type);

/* Internal calls of the information module. */
uint32_t odbc_CursorCapabilities(ODBC_CONN *conn);
uint32_t ODBC_ScrollOptionsMask(const ODBC_CONN *conn);
