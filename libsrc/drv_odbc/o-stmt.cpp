/*
 * Statements of the ODBC backend: allocation and release of the ODBC_STMT
 * records, closing cursors, cursor names, the classification and prepare of
 * SQL text, the description of result columns and parameters, and the
 * parameter descriptions and values that a client sends before an
 * execution.
 *
 * Owns every ODBC_STMT and what it holds. The server routines reach the
 * slots through the backend's table (odbc_FillStatementSlots); the shared
 * slots call Prepare, GetColDescs and FreeCursor by their BACKEND_ names; the
 * backend's own modules (execute, catalog, type cache) use the internal
 * calls declared in o-stmt.h. The value-type mapping here decides how the
 * rows of every result travel.
 */
#include "drv_odbc/o-stmt.h"
#include "drv_odbc/o-exec.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "drv_odbc/odbc.h"
#include "util/log.h"
#include "util/strutil.h"
#include "util/unicode.h"
#include "util/utalloc.h"

namespace {

/* Columns names are described into 40 characters, of which 39 are kept. */
constexpr SQLSMALLINT ODBC_NAME_BUFFER = 40;
/* Longest long value of a row when large long data is off, and when it is on. */
constexpr uint32_t ODBC_LONG_LIMIT = 60000;
constexpr uint32_t ODBC_LONG_LIMIT_LARGE = 0x7ffffffb;
/* Bytes of the longest UTF-8 character. */
constexpr uint32_t ODBC_UTF8_MAX_BYTES = 4;

uint32_t odbc_p_Add(uint32_t a, uint32_t b)
{
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

uint32_t odbc_p_Mul(uint32_t a, uint32_t b)
{
    return b && a > UINT32_MAX / b ? UINT32_MAX : a * b;
}

uint32_t odbc_p_Clamp32(SQLULEN v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

/* Drivers answer -1 decimal digits where a type has none. */
uint16_t odbc_p_Scale(SQLSMALLINT digits)
{
    return digits > 0 ? static_cast<uint16_t>(digits) : 0;
}

/* Characters of the longest text of a NUMERIC or DECIMAL: a sign, the
 * integer digits (a 0 before the point at least; a negative scale adds
 * zeros), the point and the fraction. */
uint32_t odbc_p_NumericChars(uint32_t precision, SQLSMALLINT digits)
{
    const int64_t scale = digits;
    const int64_t whole = int64_t{precision} - scale > 1 ? int64_t{precision} - scale : 1;
    const int64_t fraction = scale > 0 ? scale + 1 : 0;
    const int64_t chars = 1 + whole + fraction;
    return chars > UINT32_MAX - 2 ? UINT32_MAX - 2 : static_cast<uint32_t>(chars);
}

/* A column carried as long text: whole up to the long-data limit in the
 * row, or in pieces through GetData with long data asked for. */
void odbc_p_CarryAsLongText(ODBC_STMT *stmt, COLDESC &d)
{
    const uint32_t display = d.display_size;
    d.reported_type = SQL_LONGVARCHAR;
    d.value_type = odbc_SqlTypeToCType(SQL_LONGVARCHAR, odbc_LongDataLimit(stmt, UINT32_MAX),
                                       &d.width, nullptr);
    d.display_size = display;
    if (stmt->head.cursor.long_data)
        d.width = 0;
}

/*
 * A narrow text column whose room in UTF-8 passes the longest value a row
 * takes travels as long text of that length (the display size stays the
 * characters), so that its slot is bounded like a long column's and a
 * value is cut only at that limit.
 */
void odbc_p_NarrowTextAsLong(COLDESC &d, uint32_t long_limit)
{
    uint32_t display = d.display_size;
    const bool narrow = d.reported_type == SQL_CHAR || d.reported_type == SQL_VARCHAR;
    if (d.value_type == CTYPE_STRING && narrow && d.width - 1 > long_limit) {
        d.value_type = odbc_SqlTypeToCType(SQL_LONGVARCHAR, long_limit, &d.width, nullptr);
        d.display_size = display;
    } else if (d.value_type == CTYPE_WSTRING && d.width - 1 > long_limit / 2) {
        d.value_type = odbc_SqlTypeToCType(SQL_WLONGVARCHAR, long_limit / 2, &d.width, nullptr);
        d.display_size = display;
    }
}

char *odbc_p_Dup(const char *text)
{
    return text ? strdup(text) : nullptr;
}

void odbc_p_FreeRows(ROWSET *&rows)
{
    if (rows) {
        RS_Free(rows);
        free(rows);
        rows = nullptr;
    }
}

/*
 * Whether rows can hand their values over to the parameter rows kept: as
 * many rows and columns of the same types and widths, none of them cells
 * owning buffers of their own. The kept rows' buffers are where the driver's
 * bindings point; taking the values into them lets those bindings stay.
 */
bool odbc_p_SameLayout(const ROWSET *kept, const ROWSET *rows)
{
    if (!kept || !rows || !kept->cols || !rows->cols || kept->ncols != rows->ncols ||
        kept->nrows != rows->nrows || rows->ncols == 0 || rows->nrows == 0)
        return false;
    for (uint16_t c = 0; c < rows->ncols; ++c) {
        const RSCOLUMN &a = kept->cols[c];
        const RSCOLUMN &b = rows->cols[c];
        if (a.type != b.type || a.width != b.width || !a.data || !a.ind || !b.data || !b.ind ||
            b.type == CTYPE_LONGCHAR || b.type == CTYPE_LONGBINARY || b.type == CTYPE_LONGWCHAR)
            return false;
    }
    return true;
}

/* The values and indicators of rows into kept (of the same layout). */
void odbc_p_CopyValues(ROWSET *kept, const ROWSET *rows)
{
    for (uint16_t c = 0; c < rows->ncols; ++c) {
        const RSCOLUMN &from = rows->cols[c];
        RSCOLUMN &to = kept->cols[c];
        memcpy(to.data, from.data, size_t{rows->nrows} * from.width);
        memcpy(to.ind, from.ind, size_t{rows->nrows} * sizeof *from.ind);
    }
}

void odbc_p_FreeBuffers(void **&buffers, uint32_t count)
{
    if (buffers) {
        for (uint32_t i = 0; i < count; ++i)
            free(buffers[i]);
        free(buffers);
        buffers = nullptr;
    }
}

/* Frees the result descriptions, the parameter buffers and descriptions. */
void odbc_p_FreeDescriptions(ODBC_STMT *stmt)
{
    RS_FreeColDescs(stmt->result_descs, stmt->n_result_cols);
    stmt->result_descs = nullptr;
    stmt->n_result_cols = 0;
    odbc_p_FreeBuffers(stmt->param_buffers, stmt->n_params);
    RS_FreeColDescs(stmt->param_descs, stmt->n_params);
    stmt->param_descs = nullptr;
    stmt->n_params = 0;
}

/* The statement's connection, locked for a call into the driver; none when
 * the shutdown hook has already ended the connection's handles. */
struct ODBC_STMT_CALL {
    explicit ODBC_STMT_CALL(ODBC_STMT *stmt) : call(odbc_StmtConn(stmt)) {}
    bool ended(ODBC_STMT *stmt) const { return odbc_StmtConn(stmt)->ended != 0; }
    ODBC_CONN_CALL call;
};

}  // namespace

/* Internal calls */

ODBC_STMT *odbc_FindStmt(uint32_t handle)
{
    return static_cast<ODBC_STMT *>(handle_lookup(&stmt_handles, handle));
}

uint32_t odbc_CheckStmtRC(ODBC_STMT *stmt, SQLRETURN rc)
{
    return odbc_CheckRC(odbc_StmtConn(stmt)->wide, rc, stmt->henv, stmt->hdbc, stmt->hstmt,
                        &stmt->head.errors);
}

int odbc_IsLongType(int16_t sql_type)
{
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_LONGVARBINARY ||
           sql_type == SQL_WLONGVARCHAR;
}

int odbc_IsLongColumn(const COLDESC &desc)
{
    return odbc_IsLongType(desc.sql_type) || odbc_IsLongType(static_cast<int16_t>(desc.reported_type))
               ? 1
               : 0;
}

int odbc_IsLongData(int16_t sql_type)
{
    return odbc_IsLongType(sql_type);
}

void odbc_CloseStatementCursor(ODBC_STMT *stmt)
{
    stmt->head.flags &= static_cast<uint16_t>(~(ODBC_STMT_EXECUTED | ODBC_STMT_END_OF_DATA));
    stmt->rows_processed = 0;
    stmt->rows_fetched = 0;
    stmt->rows_total = 0;
    if (stmt->head.flags & ODBC_STMT_CURSOR_OPEN) {
        odbc_CheckStmtRC(stmt, SQLFreeStmt(stmt->hstmt, SQL_CLOSE));
        stmt->head.flags &=
            static_cast<uint16_t>(~(ODBC_STMT_CURSOR_OPEN | ODBC_STMT_CATALOG_RESULT));
    }
}

void odbc_ResetStatement(ODBC_STMT *stmt)
{
    odbc_CloseStatementCursor(stmt);
    stmt->head.flags &= static_cast<uint16_t>(~(ODBC_STMT_PREPARED | ODBC_STMT_DESCRIBED |
                                                ODBC_STMT_OUTPUT_PARAMS | ODBC_STMT_NEW_RESULT));
    stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
    stmt->next_param_row = 0;
    stmt->fetch_fixup = nullptr;
    odbc_p_FreeDescriptions(stmt);
    stmt->head.sqlinfo.n_input = 0;
    stmt->params_described = 0;
    odbc_ResetParamBindings(stmt);
    RS_FreeSqlInfoTexts(&stmt->head.sqlinfo);
}

uint32_t odbc_ResetParamBindings(ODBC_STMT *stmt)
{
    stmt->n_param_binds = 0;
    return odbc_CheckStmtRC(stmt, SQLFreeStmt(stmt->hstmt, SQL_RESET_PARAMS));
}

int ODBC_ClassifySQL(SQLINFO *info, const char *sql)
{
    RS_FreeSqlInfoTexts(info);
    info->text = odbc_p_Dup(sql);
    info->exec_text = odbc_p_Dup(sql);
    if (!info->text || !info->exec_text) {
        RS_FreeSqlInfoTexts(info);
        return 16;
    }
    const char *p = sql;
    while (*p == '(')
        ++p;
    if (str_keyword("SELECT", p))
        info->kind = 1;
    else if (str_keyword("INSERT", sql) || str_keyword("DELETE", sql) ||
             str_keyword("UPDATE", sql))
        info->kind = 2;
    else
        info->kind = 3;
    return 0;
}

uint32_t odbc_LongDataLimit(const ODBC_STMT *stmt, uint32_t size)
{
    if (size == 0)
        return 0;
    uint32_t limit = stmt->head.cursor.long_data ? ODBC_LONG_LIMIT_LARGE : ODBC_LONG_LIMIT;
    if (size > limit)
        size = limit;
    if (stmt->head.max_length && stmt->head.max_length < size)
        size = stmt->head.max_length;
    return size;
}

uint32_t odbc_SqlTypeToCType(int16_t sql_type, uint32_t size, uint32_t *width,
                             uint32_t *display_size)
{
    struct MAP {
        uint32_t value_type, width, display;
    };
    MAP m;
    switch (sql_type) {
    /* Drivers count text sizes in characters and deliver UTF-8, up to 4
     * bytes a character; wide text takes up to 2 units a character. */
    case SQL_CHAR: case SQL_VARCHAR:
        m = {CTYPE_STRING, odbc_p_Add(odbc_p_Mul(size, ODBC_UTF8_MAX_BYTES), 1), size};
        break;
    case SQL_GUID:
        m = {CTYPE_STRING, odbc_p_Add(size, 1), size};
        break;
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_BIGINT:
        m = {CTYPE_STRING, odbc_p_Add(size, 2), odbc_p_Add(size, 2)};
        break;
    case SQL_LONGVARCHAR:
        m = {CTYPE_VARCHAR32, odbc_p_Add(size, 5), size};
        break;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        m = {CTYPE_VARBIN32, odbc_p_Add(size, 4), odbc_p_Add(size, size)};
        break;
    case SQL_WCHAR: case SQL_WVARCHAR:
        m = {CTYPE_WSTRING, odbc_p_Add(odbc_p_Mul(size, 2), 1), size};
        break;
    case SQL_WLONGVARCHAR:
        m = {CTYPE_WVARCHAR32, odbc_p_Add(size, 5), size};
        break;
    case SQL_SMALLINT: m = {CTYPE_SHORT, 2, 6}; break;
    case SQL_INTEGER: m = {CTYPE_LONG, 4, 11}; break;
    case SQL_REAL: m = {CTYPE_FLOAT, 4, 13}; break;
    case SQL_FLOAT: case SQL_DOUBLE: m = {CTYPE_DOUBLE, 8, 15}; break;
    case SQL_DATE: case SQL_TYPE_DATE: m = {CTYPE_DATE, 6, size}; break;
    case SQL_TIME: case SQL_TYPE_TIME: m = {CTYPE_TIME, 6, size}; break;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: m = {CTYPE_TIMESTAMP, 16, size}; break;
    case SQL_BIT: m = {CTYPE_TINYINT, 1, 3}; break;
    case SQL_TINYINT: m = {CTYPE_TINYINT, 1, 4}; break;
    default: m = {CTYPE_STRING, 0, size}; break;
    }
    if (width)
        *width = m.width;
    if (display_size)
        *display_size = m.display;
    return m.value_type;
}

int ODBC_DescribeResult(ODBC_STMT *stmt)
{
    RS_FreeColDescs(stmt->result_descs, stmt->n_result_cols);
    stmt->result_descs = nullptr;
    stmt->n_result_cols = 0;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_DESCRIBED);
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    SQLSMALLINT count = 0;
    if (SQLNumResultCols(stmt->hstmt, &count) != SQL_SUCCESS || count <= 0)
        return 0;
    const auto n = static_cast<uint16_t>(count);
    auto *descs = static_cast<COLDESC *>(s_alloc(n, sizeof(COLDESC)));
    const int32_t max_varchar = ODBC_GetCap(conn, ODBC_CAP_MAXVARCHAR);
    const int32_t max_varbinary = ODBC_GetCap(conn, ODBC_CAP_MAXVARBINARY);
    /* A long column's size is the driver's nominal maximum, no bound on
     * its values (0 for PostgreSQL's bytea, a setting for its text): its
     * slot is the long-data limit itself. */
    const uint32_t long_limit = odbc_LongDataLimit(stmt, UINT32_MAX);
    for (uint16_t i = 0; i < n; ++i) {
        COLDESC &d = descs[i];
        const auto column = static_cast<SQLUSMALLINT>(i + 1);
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLLEN updatable = 0;
        SQLRETURN rc;
        if (conn->wide) {
            SQLWCHAR wname[ODBC_NAME_BUFFER] = {};
            rc = SQLDescribeColW(stmt->hstmt, column, wname, ODBC_NAME_BUFFER, &name_length,
                                 &type, &size, &digits, &nullable);
            wname[ODBC_NAME_BUFFER - 1] = 0;
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
                ucs2_to_utf8_copy(reinterpret_cast<uint16_t *>(wname), d.name,
                                  ODBC_NAME_BUFFER, nullptr);
        } else {
            rc = SQLDescribeCol(stmt->hstmt, column, reinterpret_cast<SQLCHAR *>(d.name),
                                ODBC_NAME_BUFFER, &name_length, &type, &size, &digits,
                                &nullable);
            d.name[ODBC_NAME_BUFFER - 1] = 0;
        }
        uint32_t code = odbc_CheckStmtRC(stmt, rc);
        if (!code) {
            rc = conn->wide ? SQLColAttributesW(stmt->hstmt, column, SQL_COLUMN_UPDATABLE,
                                                nullptr, 0, nullptr, &updatable)
                            : SQLColAttributes(stmt->hstmt, column, SQL_COLUMN_UPDATABLE,
                                               nullptr, 0, nullptr, &updatable);
            code = odbc_CheckStmtRC(stmt, rc);
        }
        if (code) {
            RS_FreeColDescs(descs, n);
            return static_cast<int>(code);
        }
        const uint32_t column_size = odbc_p_Clamp32(size);
        d.sql_type = type;
        d.reported_type = type;
        d.precision = column_size;
        d.scale = odbc_p_Scale(digits);
        d.flags = static_cast<uint32_t>(nullable) & COLDESC_NULLABLE_MASK;
        if (updatable >= 0 && updatable <= 2)
            d.flags |= static_cast<uint32_t>(updatable + 1) << COLDESC_UPDATABLE_SHIFT;
        if (conn->jetfix && d.reported_type == SQL_BIGINT)
            d.reported_type = SQL_NUMERIC;

        uint32_t s = column_size;
        bool long_width_zero = false;
        /* A binary column of no size says nothing of its values: the
         * driver's longest binary bounds them, else it is long binary. */
        if ((d.reported_type == SQL_BINARY || d.reported_type == SQL_VARBINARY) && s == 0) {
            if (max_varbinary > 0)
                s = static_cast<uint32_t>(max_varbinary);
            else
                d.reported_type = SQL_LONGVARBINARY;
        }
        switch (d.reported_type) {
        case SQL_CHAR: case SQL_VARCHAR:
            if (max_varchar > 0 && s > static_cast<uint32_t>(max_varchar))
                s = static_cast<uint32_t>(max_varchar);
            break;
        case SQL_LONGVARCHAR: case SQL_LONGVARBINARY:
            s = long_limit;
            long_width_zero = stmt->head.cursor.long_data != 0;
            break;
        case SQL_BINARY: case SQL_VARBINARY:
            s = odbc_LongDataLimit(stmt, s);
            break;
        case SQL_WCHAR: case SQL_WVARCHAR:
            if (!conn->wide)
                d.reported_type = d.reported_type == SQL_WCHAR ? SQL_CHAR : SQL_VARCHAR;
            break;
        case SQL_WLONGVARCHAR:
            if (conn->wide) {
                s = long_limit / 2;
            } else {
                d.reported_type = SQL_LONGVARCHAR;
                s = long_limit;
            }
            long_width_zero = stmt->head.cursor.long_data != 0;
            break;
        case SQL_GUID: case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT:
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_DATE: case SQL_TIME:
        case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
            break;
        default:
            d.display_size = column_size;
            d.width = 0;
            d.value_type = CTYPE_STRING;
            continue;
        }
        d.value_type = odbc_SqlTypeToCType(static_cast<int16_t>(d.reported_type), s, &d.width,
                                           &d.display_size);
        if (long_width_zero)
            d.width = 0;
        if ((d.reported_type == SQL_NUMERIC || d.reported_type == SQL_DECIMAL) &&
            d.reported_type == d.sql_type) {
            /* The slot keeps a byte for the NUL beyond the width. */
            const uint32_t room = odbc_p_NumericChars(column_size, digits);
            if (d.width < room)
                d.width = room;
            /* A driver that knows no length for the column's values
             * (PostgreSQL's for a NUMERIC expression of no declared
             * precision) has described no bound on them; a precision
             * beyond the long-data limit bounds nothing a row can hold. */
            SQLLEN octets = -1;
            rc = conn->wide ? SQLColAttributeW(stmt->hstmt, column, SQL_DESC_OCTET_LENGTH,
                                               nullptr, 0, nullptr, &octets)
                            : SQLColAttribute(stmt->hstmt, column, SQL_DESC_OCTET_LENGTH,
                                              nullptr, 0, nullptr, &octets);
            if ((rc == SQL_SUCCESS && octets == 0) || room > long_limit)
                odbc_p_CarryAsLongText(stmt, d);
        }
        odbc_p_NarrowTextAsLong(d, long_limit);
    }
    stmt->result_descs = descs;
    stmt->n_result_cols = n;
    stmt->head.flags |= ODBC_STMT_DESCRIBED;
    return 0;
}

int ODBC_DescribeParams(ODBC_STMT *stmt)
{
    odbc_p_FreeBuffers(stmt->param_buffers, stmt->n_params);
    RS_FreeColDescs(stmt->param_descs, stmt->n_params);
    stmt->param_descs = nullptr;
    stmt->n_params = 0;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    if (!ODBC_GetCap(conn, ODBC_CAP_NUMPARAMS))
        return 0;
    SQLSMALLINT count = 0;
    if (odbc_CheckStmtRC(stmt, SQLNumParams(stmt->hstmt, &count)) || count <= 0)
        return 0;
    const auto n = static_cast<uint16_t>(count);
    auto *descs = static_cast<COLDESC *>(s_alloc(n, sizeof(COLDESC)));
    const bool describe = ODBC_GetCap(conn, ODBC_CAP_DESCRIBEPARAM) != 0;
    for (uint16_t i = 0; i < n; ++i) {
        SQLSMALLINT type = SQL_VARCHAR, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 255;
        if (!describe ||
            odbc_CheckStmtRC(stmt, SQLDescribeParam(stmt->hstmt, static_cast<SQLUSMALLINT>(i + 1),
                                                    &type, &size, &digits, &nullable))) {
            type = SQL_VARCHAR;
            size = 255;
            digits = 0;
            nullable = SQL_NULLABLE_UNKNOWN;
        }
        COLDESC &d = descs[i];
        memcpy(d.name, "*U", 3);
        d.sql_type = type;
        d.reported_type = type;
        d.precision = odbc_p_Clamp32(size);
        d.scale = odbc_p_Scale(digits);
        d.flags = static_cast<uint32_t>(nullable);
        const bool wide_type =
            type == SQL_WLONGVARCHAR || type == SQL_WVARCHAR || type == SQL_WCHAR;
        d.value_type = wide_type && conn->wide ? CTYPE_WSTRING : CTYPE_STRING;
    }
    auto *buffers = static_cast<void **>(calloc(n, sizeof(void *)));
    if (!buffers) {
        RS_FreeColDescs(descs, n);
        return 16;
    }
    stmt->param_descs = descs;
    stmt->n_params = n;
    stmt->param_buffers = buffers;
    return 0;
}

int odbc_NeedsExecDirect(ODBC_STMT *stmt, const char *sql)
{
    const char *text = sql ? sql : stmt->head.sqlinfo.exec_text;
    /* The text first: it rules out nearly every statement without asking
     * the driver anything, and this runs at every execution. */
    const char *rest = text ? str_keyword("SET", text) : nullptr;
    if (!rest || !str_keyword("IDENTITY_INSERT", rest))
        return 0;
    char name[100] = {};
    char version[20] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(stmt->hdbc, SQL_DBMS_NAME, name, sizeof name, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return 0;
    name[sizeof name - 1] = 0;
    if (strncasecmp(name, "Microsoft SQL Server", 20) != 0)
        return 0;
    rc = SQLGetInfo(stmt->hdbc, SQL_DBMS_VER, version, sizeof version, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return 0;
    if (version[0] < '0' || version[0] > '9' || version[1] < '0' || version[1] > '9')
        return 0;
    return (version[0] - '0') * 10 + (version[1] - '0') < 7 ? 0 : 1;
}

/* Slots */

int ODBC_AllocCursor(uint32_t conn_handle, uint32_t *stmt_out)
{
    if (stmt_out)
        *stmt_out = 0;
    auto *conn = static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, conn_handle));
    if (!conn || !stmt_out)
        return 21;
    if (!__atomic_load_n(&odbc_broker_asked, __ATOMIC_RELAXED)) {
        ERR_Post(&conn->head.errors, DRV_ERR_NEWER_BROKER);
        return DRV_ERR_NEWER_BROKER;
    }
    ODBC_CONN_CALL call(conn);
    if (conn->ended)
        return 15;
    auto *stmt = static_cast<ODBC_STMT *>(calloc(1, sizeof(ODBC_STMT)));
    if (!stmt)
        return 16;
    stmt->head.conn = &conn->head;
    stmt->henv = conn->henv;
    stmt->hdbc = conn->hdbc;
    uint32_t code = odbc_CheckConnRC(conn, SQLAllocStmt(conn->hdbc, &stmt->hstmt));
    if (code) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot allocate hStmt");
        free(stmt);
        return static_cast<int>(code);
    }
    SQLULEN max_length = 0;
    SQLRETURN rc = SQLGetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, &max_length);
    if (rc == SQL_SUCCESS) {
        stmt->head.max_length = odbc_p_Clamp32(max_length);
    } else {
        odbc_CheckStmtRC(stmt, rc);
        ERR_Clear(&stmt->head.errors);
        stmt->head.max_length = 0;
    }
    stmt->max_rows = conn->maxrows;
    uint32_t handle = 0;
    code = handle_alloc(&stmt_handles, &handle, stmt);
    if (code) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "no handle for a new statement (%u)", code);
        SQLFreeStmt(stmt->hstmt, SQL_DROP);
        odbc_FreeStmtRecord(&stmt->head);
        return static_cast<int>(code);
    }
    if (conn->force_static)
        stmt->head.cursor.force_static = 1;
    *stmt_out = handle;
    return 0;
}

int ODBC_FreeCursor(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    {
        ODBC_STMT_CALL call(stmt);
        if (!call.ended(stmt)) {
            odbc_ResetStatement(stmt);
            /* A driver may hold the description of a prepared statement
             * that never ran until its cursor is closed, and lose it on a
             * drop alone. */
            SQLFreeStmt(stmt->hstmt, SQL_CLOSE);
            odbc_CheckStmtRC(stmt, SQLFreeStmt(stmt->hstmt, SQL_DROP));
        }
        handle_free(&stmt_handles, handle);
    }
    odbc_FreeStmtRecord(&stmt->head);
    return 0;
}

int ODBC_CloseCursor(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    ODBC_STMT_CALL call(stmt);
    if (call.ended(stmt))
        return 15;
    odbc_CloseStatementCursor(stmt);
    return 0;
}

int ODBC_GetCursorName(uint32_t handle, char *buffer, uint16_t size, uint16_t *length_out)
{
    if (length_out)
        *length_out = 0;
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt || !buffer || !size)
        return 21;
    ODBC_STMT_CALL call(stmt);
    if (call.ended(stmt))
        return 15;
    /* The driver takes a signed 16-bit size. */
    const SQLSMALLINT units = size > INT16_MAX ? INT16_MAX : static_cast<SQLSMALLINT>(size);
    SQLSMALLINT length = 0;
    if (!odbc_StmtConn(stmt)->wide) {
        uint32_t code = odbc_CheckStmtRC(
            stmt, SQLGetCursorName(stmt->hstmt, reinterpret_cast<SQLCHAR *>(buffer), units,
                                   &length));
        buffer[size - 1] = 0;
        if (!code && length_out)
            *length_out = static_cast<uint16_t>(strlen(buffer));
        return static_cast<int>(code);
    }
    auto *wname = static_cast<SQLWCHAR *>(calloc(static_cast<size_t>(units) + 1, sizeof(SQLWCHAR)));
    if (!wname)
        return 16;
    uint32_t code = odbc_CheckStmtRC(stmt, SQLGetCursorNameW(stmt->hstmt, wname, units, &length));
    if (!code) {
        wname[units - 1] = 0;
        if (ucs2_to_utf8_copy(reinterpret_cast<uint16_t *>(wname), buffer, size, length_out))
            code = 19;
    }
    free(wname);
    return static_cast<int>(code);
}

int ODBC_SetCursorName(uint32_t handle, const char *name)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt || !name)
        return 21;
    ODBC_STMT_CALL call(stmt);
    if (call.ended(stmt))
        return 15;
    if (!odbc_StmtConn(stmt)->wide)
        return static_cast<int>(odbc_CheckStmtRC(
            stmt, SQLSetCursorName(stmt->hstmt,
                                   reinterpret_cast<SQLCHAR *>(const_cast<char *>(name)),
                                   SQL_NTS)));
    uint16_t *wname = utf8_to_ucs2_dup(name);
    if (!wname)
        return 16;
    uint32_t code = odbc_CheckStmtRC(
        stmt, SQLSetCursorNameW(stmt->hstmt, reinterpret_cast<SQLWCHAR *>(wname), SQL_NTS));
    free(wname);
    return static_cast<int>(code);
}

int ODBC_Prepare(uint32_t handle, const char *sql)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt || !sql)
        return 21;
    ODBC_STMT_CALL call(stmt);
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    if (conn->ended)
        return 15;
    odbc_ResetStatement(stmt);
    /* A new text may have no markers where the old one had some. */
    stmt->head.properties &= static_cast<uint16_t>(~STMT_HAS_MARKERS);
    const uint32_t max_length = stmt->head.max_length;
    /* A scrollable cursor's rows are the cursor library's, fetched apart
     * from the client's GetData: the library's own texts prepared on the
     * statement keep their long values in the rows. */
    stmt->head.cursor.long_data = conn->long_data_large && stmt->head.cursor.cursor_type == 0 &&
                                          !(max_length >= 1 && max_length <= 65535)
                                      ? 1
                                      : 0;
    int code = ODBC_ClassifySQL(&stmt->head.sqlinfo, sql);
    if (code) {
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Request prepare failed: %s", sql);
        return code;
    }
    SQLRETURN rc;
    if (conn->wide) {
        uint16_t *wtext = utf8_to_ucs2_dup(stmt->head.sqlinfo.text);
        if (!wtext)
            return 16;
        rc = SQLPrepareW(stmt->hstmt, reinterpret_cast<SQLWCHAR *>(wtext), SQL_NTS);
        free(wtext);
    } else {
        rc = SQLPrepare(stmt->hstmt, reinterpret_cast<SQLCHAR *>(stmt->head.sqlinfo.text),
                        SQL_NTS);
    }
    uint32_t check = odbc_CheckStmtRC(stmt, rc);
    if (check)
        return check == 15 ? 68 : static_cast<int>(check);
    if (ODBC_GetCap(conn, ODBC_CAP_NUMPARAMS)) {
        SQLSMALLINT n = 0;
        /* Without the marker count the statement cannot be bound: the
         * failure is answered and the statement stays unprepared. */
        check = odbc_CheckStmtRC(stmt, SQLNumParams(stmt->hstmt, &n));
        if (check)
            return static_cast<int>(check);
        stmt->head.sqlinfo.n_input = n > 0 ? static_cast<uint16_t>(n) : 0;
    }
    if (stmt->head.sqlinfo.n_input > 0)
        stmt->head.properties |= STMT_HAS_MARKERS;
    code = ODBC_DescribeResult(stmt);
    if (code)
        return code;
    stmt->fetch_fixup = nullptr;
    code = ODBC_DescribeParams(stmt);
    if (code)
        return code;
    if (stmt->n_params == 0)
        stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_PARAMS_TO_BIND);
    stmt->head.flags |= ODBC_STMT_PREPARED;
    return 0;
}

int ODBC_SetParamData(uint32_t handle, ROWSET *rows)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt) {
        odbc_p_FreeRows(rows);
        return 21;
    }
    /* The statement's own rows handed in again are kept as they are. */
    if (rows != stmt->param_rows) {
        if (odbc_p_SameLayout(stmt->param_rows, rows)) {
            odbc_p_CopyValues(stmt->param_rows, rows);
            odbc_p_FreeRows(rows);
        } else {
            odbc_p_FreeRows(stmt->param_rows);
            stmt->param_rows = rows;
        }
    }
    stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
    return 0;
}

int ODBC_SetParamInfo(uint32_t handle, uint16_t count, const PARAMDESC *params)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt || (count && !params))
        return 21;
    /* The length cells may move below: a driver that writes the output
     * values of a pending procedure execution late must not find them gone. */
    odbc_DropOutputRows(stmt);
    free(stmt->param_infos);
    stmt->param_infos = nullptr;
    stmt->n_param_infos = 0;
    if (count) {
        auto *copy = static_cast<PARAMDESC *>(malloc(count * sizeof(PARAMDESC)));
        if (!copy)
            return 16;
        memcpy(copy, params, count * sizeof(PARAMDESC));
        stmt->param_infos = copy;
        stmt->n_param_infos = count;
    }
    if (stmt->n_lengths < count) {
        /* Ten spare cells, within what the 16-bit capacity can count. */
        const uint32_t cells = count + 10u > UINT16_MAX ? UINT16_MAX : count + 10u;
        auto *lengths = static_cast<int64_t *>(realloc(stmt->lengths, cells * sizeof(int64_t)));
        if (!lengths)
            return 16;
        memset(lengths + stmt->n_lengths, 0, (cells - stmt->n_lengths) * sizeof(int64_t));
        stmt->lengths = lengths;
        stmt->n_lengths = static_cast<uint16_t>(cells);
    }
    stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
    return 0;
}

namespace {

int odbc_p_CopyDescs(uint32_t handle, bool results, uint16_t *count_out, COLDESC **array_out)
{
    if (count_out)
        *count_out = 0;
    if (array_out)
        *array_out = nullptr;
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt || !count_out)
        return 21;
    const uint16_t n = results ? stmt->n_result_cols : stmt->n_params;
    const COLDESC *source = results ? stmt->result_descs : stmt->param_descs;
    if (array_out) {
        COLDESC *copy = RS_AllocColDescs(n);
        if (!copy)
            return 16;
        if (n)
            memcpy(copy, source, n * sizeof(COLDESC));
        for (uint16_t i = 0; i < n; ++i) {
            COLDESC &d = copy[i];
            if (!results) {
                d.qualifier = d.owner = d.table = d.base_column = nullptr;
                continue;
            }
            char **texts[] = {&d.qualifier, &d.owner, &d.table, &d.base_column};
            bool short_memory = false;
            for (char **t : texts) {
                if (*t && !(*t = strdup(*t)))
                    short_memory = true;
            }
            if (short_memory) {
                /* The texts not yet copied still belong to the statement. */
                for (uint16_t j = i + 1; j < n; ++j)
                    copy[j].qualifier = copy[j].owner = copy[j].table = copy[j].base_column =
                        nullptr;
                RS_FreeColDescs(copy, n);
                return 16;
            }
        }
        *array_out = copy;
    }
    *count_out = n;
    return 0;
}

}  // namespace

int ODBC_GetColDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out)
{
    return odbc_p_CopyDescs(handle, true, count_out, array_out);
}

int ODBC_GetParamDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out)
{
    return odbc_p_CopyDescs(handle, false, count_out, array_out);
}

/* The shared composite slots' way to the backend. */

int BACKEND_Prepare(uint32_t stmt, const char *sql)
{
    return ODBC_Prepare(stmt, sql);
}

int BACKEND_FreeCursor(uint32_t stmt)
{
    return ODBC_FreeCursor(stmt);
}

int BACKEND_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out)
{
    return ODBC_GetColDescs(stmt, count_out, array_out);
}

/* The shared ColAttributes routine's way to the matrix. (SetParamData,
 * SetParamInfo and Execute are forwarded beside the execution code.) */
int BACKEND_ColAttributesMatrix(STMT_HEAD *stmt, uint16_t *attribute_count_out, ATTR **list_out,
                                COLDESC *columns)
{
    if (!attribute_count_out || !list_out)
        return 21;
    auto *record = reinterpret_cast<ODBC_STMT *>(stmt);
    ODBC_STMT_CALL call(record);
    if (call.ended(record)) {
        *attribute_count_out = 0;
        *list_out = nullptr;
        return 15;
    }
    return ODBC_ColAttributesMatrix(record, attribute_count_out, list_out, columns);
}

void odbc_FillStatementSlots(DRV_TABLE *table)
{
    table->DRV_GetInfo = ODBC_GetInfo;
    table->DRV_SetOption = ODBC_SetOption;
    table->DRV_AllocCursor = ODBC_AllocCursor;
    table->DRV_FreeCursor = ODBC_FreeCursor;
    table->DRV_GetCursorName = ODBC_GetCursorName;
    table->DRV_SetCursorName = ODBC_SetCursorName;
    table->DRV_Prepare = ODBC_Prepare;
    table->DRV_SetParamData = ODBC_SetParamData;
    table->DRV_GetColDescs = ODBC_GetColDescs;
    table->DRV_GetParamDescs = ODBC_GetParamDescs;
    table->DRV_SetParamInfo = ODBC_SetParamInfo;
    table->DRV_CloseCursor = ODBC_CloseCursor;
    table->DRV_GetTypeList = ODBC_GetTypeList;
    table->DRV_ColAttributes = drv_ColAttributes;
}

void odbc_FreeStmtContents(ODBC_STMT *stmt)
{
    odbc_p_FreeDescriptions(stmt);
    RS_FreeSqlInfoTexts(&stmt->head.sqlinfo);
    odbc_p_FreeRows(stmt->param_rows);
    odbc_p_FreeRows(stmt->output_rows);
    odbc_p_FreeRows(stmt->dae_rows);
    DAEBuffersFree(stmt->dae_exec_bufs, stmt->dae_exec_count);
    stmt->dae_exec_bufs = nullptr;
    stmt->dae_exec_count = 0;
    DAEBuffersFree(stmt->dae_setpos_bufs, stmt->dae_setpos_count);
    stmt->dae_setpos_bufs = nullptr;
    stmt->dae_setpos_count = 0;
    free(stmt->param_infos);
    stmt->param_infos = nullptr;
    free(stmt->lengths);
    stmt->lengths = nullptr;
    free(stmt->param_binds);
    stmt->param_binds = nullptr;
    stmt->n_param_binds = stmt->param_binds_room = 0;
}
