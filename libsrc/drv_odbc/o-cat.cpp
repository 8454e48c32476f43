/*
 * Catalog functions and native SQL of the ODBC backend.
 *
 * The eleven catalog slots run the ODBC catalog function of their name on
 * the client's statement, which the result then belongs to like the result
 * of a query: it is described here and fetched by the statement's Fetch.
 * Columns, procedure columns and special columns leave a fix-up on the
 * statement that the fetch applies to every block (under jetfix a BIGINT
 * DATA_TYPE reaches the client as NUMERIC, as in result descriptions).
 * NativeSql hands the client's text to the driver's translation.
 *
 * A wide client gets the W forms with every text converted to UCS-2 for the
 * call; a narrow one gets the texts as sent. The driver calls proper
 * (odbc_Call...) work on any ODBC statement of the connection; the slots
 * around them look the statement up, reset it and keep the result state.
 * Called by the server routines through the driver table, by the cursor
 * library's catalog slots, and by the type-cache loader (TypeInfo).
 */
#include "drv_odbc/o-cat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dbsv/drvlayer.h"
#include "drv_odbc/o-stmt.h"
#include "util/log.h"
#include "util/unicode.h"

namespace {

/*
 * One text argument of a catalog call: absent, the client's UTF-8 text
 * (narrow forms) or a UCS-2 copy of it (W forms), freed after the call.
 * Absent texts go with length 0, present ones NUL-terminated.
 */
class CAT_ARG {
public:
    CAT_ARG(const ODBC_CONN *conn, const char *text) : text_(text)
    {
        if (conn->wide && text) {
            wide_ = utf8_to_ucs2_dup(text);
            failed_ = !wide_;
        }
    }
    ~CAT_ARG() { free(wide_); }
    CAT_ARG(const CAT_ARG &) = delete;
    CAT_ARG &operator=(const CAT_ARG &) = delete;

    bool failed() const { return failed_; }
    SQLCHAR *narrow() const { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text_)); }
    SQLWCHAR *wide() const { return reinterpret_cast<SQLWCHAR *>(wide_); }
    SQLSMALLINT length() const { return text_ ? SQL_NTS : 0; }

private:
    const char *text_;
    uint16_t *wide_ = nullptr;
    bool failed_ = false;
};

#define CAT_N(a) (a).narrow(), (a).length()
#define CAT_W(a) (a).wide(), (a).length()

template <typename... A>
bool odbc_p_AnyFailed(const A &...args)
{
    return (args.failed() || ...);
}

/* An empty text counts as absent. */
const char *odbc_p_Given(const char *text)
{
    return text && *text ? text : nullptr;
}

/* A driver without owners is not sent the owner pattern "%". */
const char *odbc_p_Owner(const ODBC_CONN *conn, const char *owner)
{
    if (owner && !ODBC_GetCap(conn, ODBC_CAP_OWNERUSAGE) && strcmp(owner, "%") == 0)
        return nullptr;
    return owner;
}

uint32_t odbc_p_Check(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors, SQLRETURN rc)
{
    return odbc_CheckRC(conn->wide, rc, conn->henv, conn->hdbc, hstmt, errors);
}

/* The 16-bit value of row r of a column, and its replacement. */
int16_t odbc_p_Short(const RSCOLUMN &column, uint32_t r)
{
    int16_t value = 0;
    memcpy(&value, column.data + static_cast<size_t>(r) * column.width, sizeof value);
    return value;
}

void odbc_p_SetShort(RSCOLUMN &column, uint32_t r, int16_t value)
{
    memcpy(column.data + static_cast<size_t>(r) * column.width, &value, sizeof value);
}

bool odbc_p_IsShortColumn(const ROWSET *rows, uint32_t index)
{
    return index < rows->ncols && rows->cols[index].type == CTYPE_SHORT &&
           rows->cols[index].width >= sizeof(int16_t) && rows->cols[index].data;
}

/* A slot's requirement when it needs no capability of the driver. */
constexpr uint32_t ODBC_CAP_NONE = ODBC_CAP_COUNT;

}  // namespace

ODBC_STMT *odbc_CatalogStatement(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return nullptr;
    ODBC_CONN_CALL call(odbc_StmtConn(stmt));
    if (!odbc_StmtConn(stmt)->ended)
        odbc_ResetStatement(stmt);
    return stmt;
}

int odbc_CatalogResult(ODBC_STMT *stmt, uint32_t code)
{
    if (code)
        return static_cast<int>(code);
    stmt->head.flags |= ODBC_STMT_EXECUTED | ODBC_STMT_CURSOR_OPEN | ODBC_STMT_CATALOG_RESULT;
    return ODBC_DescribeResult(stmt);
}

namespace {

/*
 * The common course of a catalog slot: the statement is looked up (21) and
 * reset, the driver's capability checked (43, after the reset), the call
 * made; on success the statement holds an open catalog result, described
 * like a query's.
 */
template <typename CALL>
int odbc_p_Catalog(uint32_t handle, uint32_t capability, CALL call)
{
    ODBC_STMT *stmt = odbc_CatalogStatement(handle);
    if (!stmt)
        return 21;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    ODBC_CONN_CALL guard(conn);
    if (conn->ended)
        return 15;
    if (capability != ODBC_CAP_NONE && !ODBC_GetCap(conn, capability))
        return 43;
    return odbc_CatalogResult(stmt, call(conn, stmt));
}

}  // namespace

/* Native SQL */

namespace {

/*
 * The statement text handed to a driver's NativeSql, in a block of its own
 * with room for the output buffer's size: a driver may cut the text it is
 * given at the output buffer's size (the SQLite driver writes a NUL there,
 * however short the text), which must land neither in the client's
 * decoded request nor past its end. Null when memory runs out.
 */
char *odbc_p_DriverText(const char *sql, size_t room)
{
    const size_t length = sql ? strlen(sql) : 0;
    auto *text = static_cast<char *>(calloc(std::max(length + 1, room), 1));
    if (text && length)
        memcpy(text, sql, length);
    return text;
}

uint16_t *odbc_p_DriverWideText(const char *sql, size_t room_units)
{
    uint16_t *converted = nullptr;
    if (sql && !(converted = utf8_to_ucs2_dup(sql)))
        return nullptr;
    const size_t units = converted ? ucs2_strlen(converted) : 0;
    auto *text = static_cast<uint16_t *>(calloc(std::max(units + 1, room_units), sizeof(uint16_t)));
    if (text && units)
        memcpy(text, converted, units * sizeof(uint16_t));
    free(converted);
    return text;
}

}  // namespace

int ODBC_NativeSql(uint32_t handle, const char *sql, char *buffer, uint16_t size,
                   uint16_t *length_out)
{
    if (length_out)
        *length_out = 0;
    auto *conn = static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, handle));
    if (!conn || !buffer)
        return 21;
    ODBC_CONN_CALL call(conn);
    if (conn->ended)
        return 15;
    SQLINTEGER total = 0;
    if (!conn->wide) {
        std::unique_ptr<char[], decltype(&free)> text(odbc_p_DriverText(sql, size), free);
        if (!text)
            return 16;
        SQLRETURN rc = SQLNativeSql(conn->hdbc, reinterpret_cast<SQLCHAR *>(text.get()), SQL_NTS,
                                    reinterpret_cast<SQLCHAR *>(buffer), size, &total);
        uint32_t code = odbc_CheckConnRC(conn, rc);
        if (code)
            return static_cast<int>(code);
        /* Not every driver terminates a text it had to cut. */
        if (size)
            buffer[size - 1] = 0;
        /* The driver's full length: longer than the buffer when it cut the
         * text, which the client sees by comparing. */
        if (length_out)
            *length_out = total < 0 ? 0 : total > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(total);
        return 0;
    }
    size_t units = size ? size : 1;
    uint16_t *wsql = odbc_p_DriverWideText(sql, units);
    if (!wsql)
        return 16;
    auto *wbuffer = static_cast<uint16_t *>(calloc(units, sizeof(uint16_t)));
    if (!wbuffer) {
        free(wsql);
        return 16;
    }
    SQLRETURN rc = SQLNativeSqlW(conn->hdbc, reinterpret_cast<SQLWCHAR *>(wsql), SQL_NTS,
                                 reinterpret_cast<SQLWCHAR *>(wbuffer),
                                 static_cast<SQLINTEGER>(units), &total);
    uint32_t code = odbc_CheckConnRC(conn, rc);
    if (!code) {
        wbuffer[units - 1] = 0;
        int cut = ucs2_to_utf8_copy(wbuffer, buffer, size, length_out);
        /* A text that the driver itself had to cut fits the client's buffer
         * but is not the whole translation: it is reported as cut too. Some
         * drivers give the full length then, others the length kept and a
         * warning. */
        const bool driver_cut =
            total >= static_cast<SQLINTEGER>(units) ||
            (rc == SQL_SUCCESS_WITH_INFO && ucs2_strlen(wbuffer) == units - 1);
        if (cut != 0 || driver_cut)
            code = 19;
    }
    free(wbuffer);
    free(wsql);
    return static_cast<int>(code);
}

/* The driver calls of the catalog slots */

uint32_t odbc_CallColumnPrivileges(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                   const CAT_COLUMNPRIVILEGES *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)), o(conn, odbc_p_Given(args->owner)),
        t(conn, args->table), c(conn, args->column);
    if (odbc_p_AnyFailed(q, o, t, c))
        return 16;
    SQLRETURN rc = conn->wide
                       ? SQLColumnPrivilegesW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t), CAT_W(c))
                       : SQLColumnPrivileges(hstmt, CAT_N(q), CAT_N(o), CAT_N(t), CAT_N(c));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                          const CAT_COLUMNS *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)),
        o(conn, odbc_p_Owner(conn, odbc_p_Given(args->owner))), t(conn, args->table),
        c(conn, odbc_p_Given(args->column));
    if (odbc_p_AnyFailed(q, o, t, c))
        return 16;
    SQLRETURN rc = conn->wide ? SQLColumnsW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t), CAT_W(c))
                              : SQLColumns(hstmt, CAT_N(q), CAT_N(o), CAT_N(t), CAT_N(c));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallForeignKeys(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                              const CAT_FOREIGNKEYS *args)
{
    if (!args)
        return 21;
    CAT_ARG pq(conn, odbc_p_Given(args->pk_qualifier)), po(conn, odbc_p_Given(args->pk_owner)),
        pt(conn, args->pk_table), fq(conn, odbc_p_Given(args->fk_qualifier)),
        fo(conn, odbc_p_Given(args->fk_owner)), ft(conn, args->fk_table);
    if (odbc_p_AnyFailed(pq, po, pt, fq, fo, ft))
        return 16;
    SQLRETURN rc = conn->wide ? SQLForeignKeysW(hstmt, CAT_W(pq), CAT_W(po), CAT_W(pt),
                                                CAT_W(fq), CAT_W(fo), CAT_W(ft))
                              : SQLForeignKeys(hstmt, CAT_N(pq), CAT_N(po), CAT_N(pt), CAT_N(fq),
                                               CAT_N(fo), CAT_N(ft));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallPrimaryKeys(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                              const CAT_PRIMARYKEYS *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)), o(conn, odbc_p_Given(args->owner)),
        t(conn, args->table);
    if (odbc_p_AnyFailed(q, o, t))
        return 16;
    SQLRETURN rc = conn->wide ? SQLPrimaryKeysW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t))
                              : SQLPrimaryKeys(hstmt, CAT_N(q), CAT_N(o), CAT_N(t));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallProcedureColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                   const CAT_PROCEDURECOLUMNS *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)),
        o(conn, odbc_p_Owner(conn, odbc_p_Given(args->owner))), p(conn, args->procedure),
        c(conn, args->column);
    if (odbc_p_AnyFailed(q, o, p, c))
        return 16;
    SQLRETURN rc = conn->wide
                       ? SQLProcedureColumnsW(hstmt, CAT_W(q), CAT_W(o), CAT_W(p), CAT_W(c))
                       : SQLProcedureColumns(hstmt, CAT_N(q), CAT_N(o), CAT_N(p), CAT_N(c));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallProcedures(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                             const CAT_PROCEDURES *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)),
        o(conn, odbc_p_Owner(conn, odbc_p_Given(args->owner))), p(conn, args->procedure);
    if (odbc_p_AnyFailed(q, o, p))
        return 16;
    SQLRETURN rc = conn->wide ? SQLProceduresW(hstmt, CAT_W(q), CAT_W(o), CAT_W(p))
                              : SQLProcedures(hstmt, CAT_N(q), CAT_N(o), CAT_N(p));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallSpecialColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                 const CAT_SPECIALCOLUMNS *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)), o(conn, odbc_p_Given(args->owner)),
        t(conn, args->table);
    if (odbc_p_AnyFailed(q, o, t))
        return 16;
    SQLRETURN rc = conn->wide ? SQLSpecialColumnsW(hstmt, args->col_type, CAT_W(q), CAT_W(o),
                                                   CAT_W(t), args->scope, args->nullable)
                              : SQLSpecialColumns(hstmt, args->col_type, CAT_N(q), CAT_N(o),
                                                  CAT_N(t), args->scope, args->nullable);
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallStatistics(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                             const CAT_STATISTICS *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)), o(conn, odbc_p_Given(args->owner)),
        t(conn, args->table);
    if (odbc_p_AnyFailed(q, o, t))
        return 16;
    SQLRETURN rc = conn->wide ? SQLStatisticsW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t), args->unique,
                                               args->accuracy)
                              : SQLStatistics(hstmt, CAT_N(q), CAT_N(o), CAT_N(t), args->unique,
                                              args->accuracy);
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallTablePrivileges(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                  const CAT_TABLEPRIVILEGES *args)
{
    if (!args)
        return 21;
    CAT_ARG q(conn, odbc_p_Given(args->qualifier)), o(conn, odbc_p_Given(args->owner)),
        t(conn, args->table);
    if (odbc_p_AnyFailed(q, o, t))
        return 16;
    SQLRETURN rc = conn->wide ? SQLTablePrivilegesW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t))
                              : SQLTablePrivileges(hstmt, CAT_N(q), CAT_N(o), CAT_N(t));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallTables(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                         const CAT_TABLES *args)
{
    if (!args)
        return 21;
    uint16_t set = drv_ClassifyTablesArgs(args);
    const char *catalog = "";
    const char *schema = "";
    const char *type = nullptr;
    if (set & DRV_TABLES_ALL_CATALOGS)
        catalog = "%";
    else if (set & DRV_TABLES_ALL_SCHEMAS)
        schema = "%";
    else if (set & DRV_TABLES_ALL_TYPES)
        type = "%";
    else
        return odbc_TablesSearch(conn, hstmt, errors, args);
    CAT_ARG q(conn, catalog), o(conn, schema), t(conn, ""), ty(conn, type);
    if (odbc_p_AnyFailed(q, o, t, ty))
        return 16;
    SQLRETURN rc = conn->wide ? SQLTablesW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t), CAT_W(ty))
                              : SQLTables(hstmt, CAT_N(q), CAT_N(o), CAT_N(t), CAT_N(ty));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_TablesSearch(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                               const CAT_TABLES *args)
{
    if (!args)
        return 21;
    const char *qualifier = odbc_p_Given(args->qualifier);
    const char *owner = odbc_p_Given(args->owner);
    const char *table = odbc_p_Given(args->table);
    const char *type = odbc_p_Given(args->table_type);
    if (!qualifier && !owner && !table && !type)
        table = "%";
    else
        owner = odbc_p_Owner(conn, owner);
    CAT_ARG q(conn, qualifier), o(conn, owner), t(conn, table), ty(conn, type);
    if (odbc_p_AnyFailed(q, o, t, ty))
        return 16;
    SQLRETURN rc = conn->wide ? SQLTablesW(hstmt, CAT_W(q), CAT_W(o), CAT_W(t), CAT_W(ty))
                              : SQLTables(hstmt, CAT_N(q), CAT_N(o), CAT_N(t), CAT_N(ty));
    return odbc_p_Check(conn, hstmt, errors, rc);
}

uint32_t odbc_CallTypeInfo(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors, int16_t sql_type)
{
    SQLRETURN rc = conn->wide ? SQLGetTypeInfoW(hstmt, sql_type) : SQLGetTypeInfo(hstmt, sql_type);
    return odbc_p_Check(conn, hstmt, errors, rc);
}

#undef CAT_N
#undef CAT_W

/* The catalog slots */

int ODBC_DDColumnPrivileges(uint32_t handle, const CAT_COLUMNPRIVILEGES *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_COLUMNPRIVILEGES, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallColumnPrivileges(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDColumns(uint32_t handle, const CAT_COLUMNS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_NONE, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        uint32_t code = odbc_CallColumns(conn, stmt->hstmt, &stmt->head.errors, args);
        if (!code) {
            stmt->fetch_fixup = odbc_FixColumnsRows;
            stmt->fixup_shift = 0;
        }
        return code;
    });
}

int ODBC_DDForeignKeys(uint32_t handle, const CAT_FOREIGNKEYS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_FOREIGNKEYS, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallForeignKeys(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDPrimaryKeys(uint32_t handle, const CAT_PRIMARYKEYS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_PRIMARYKEYS, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallPrimaryKeys(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDProcedureColumns(uint32_t handle, const CAT_PROCEDURECOLUMNS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_PROCEDURECOLUMNS, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        uint32_t code = odbc_CallProcedureColumns(conn, stmt->hstmt, &stmt->head.errors, args);
        if (!code) {
            stmt->fetch_fixup = odbc_FixColumnsRows;
            stmt->fixup_shift = 1;
        }
        return code;
    });
}

int ODBC_DDProcedures(uint32_t handle, const CAT_PROCEDURES *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_PROCEDURES, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallProcedures(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDSpecialColumns(uint32_t handle, const CAT_SPECIALCOLUMNS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_SPECIALCOLUMNS, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        uint32_t code = odbc_CallSpecialColumns(conn, stmt->hstmt, &stmt->head.errors, args);
        if (!code) {
            stmt->fetch_fixup = odbc_FixSpecialColumnsRows;
            stmt->fixup_shift = 0;
        }
        return code;
    });
}

int ODBC_DDStatistics(uint32_t handle, const CAT_STATISTICS *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_STATISTICS, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallStatistics(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDTablePrivileges(uint32_t handle, const CAT_TABLEPRIVILEGES *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_TABLEPRIVILEGES, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallTablePrivileges(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDTables(uint32_t handle, const CAT_TABLES *args)
{
    return odbc_p_Catalog(handle, ODBC_CAP_NONE, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallTables(conn, stmt->hstmt, &stmt->head.errors, args);
    });
}

int ODBC_DDTypeInfo(uint32_t handle, int16_t sql_type)
{
    return odbc_p_Catalog(handle, ODBC_CAP_NONE, [&](ODBC_CONN *conn, ODBC_STMT *stmt) {
        return odbc_CallTypeInfo(conn, stmt->hstmt, &stmt->head.errors, sql_type);
    });
}

void odbc_FillCatalogSlots(DRV_TABLE *table)
{
    table->DRV_NativeSql = ODBC_NativeSql;
    table->DRV_DDColumnPrivileges = ODBC_DDColumnPrivileges;
    table->DRV_DDColumns = ODBC_DDColumns;
    table->DRV_DDForeignKeys = ODBC_DDForeignKeys;
    table->DRV_DDPrimaryKeys = ODBC_DDPrimaryKeys;
    table->DRV_DDProcedureColumns = ODBC_DDProcedureColumns;
    table->DRV_DDProcedures = ODBC_DDProcedures;
    table->DRV_DDSpecialColumns = ODBC_DDSpecialColumns;
    table->DRV_DDStatistics = ODBC_DDStatistics;
    table->DRV_DDTablePrivileges = ODBC_DDTablePrivileges;
    table->DRV_DDTables = ODBC_DDTables;
    table->DRV_DDTypeInfo = ODBC_DDTypeInfo;
}

/* Fetch fix-ups */

void odbc_JetBigintFix(int16_t *sql_type, uint32_t jet)
{
    if (jet && *sql_type == SQL_BIGINT)
        *sql_type = SQL_NUMERIC;
}

int odbc_FixColumnsBlock(ROWSET *rows, uint16_t shift, uint32_t jetfix)
{
    if (!rows)
        return 0;
    const uint32_t data_type = 4u + shift;
    const uint32_t sql_data_type = 13u + shift;
    /* An ODBC 2 result ends before SQL_DATA_TYPE: 12 columns of Columns,
     * 13 of ProcedureColumns. */
    const bool has_sql_data_type = rows->ncols > 12u + shift;
    if (!odbc_p_IsShortColumn(rows, data_type) ||
        (has_sql_data_type && !odbc_p_IsShortColumn(rows, sql_data_type)))
        return 139;
    RSCOLUMN &dt = rows->cols[data_type];
    for (uint32_t r = 0; r < rows->nrows; ++r) {
        int16_t value = odbc_p_Short(dt, r);
        odbc_JetBigintFix(&value, jetfix);
        odbc_p_SetShort(dt, r, value);
        if (has_sql_data_type) {
            RSCOLUMN &sdt = rows->cols[sql_data_type];
            odbc_p_SetShort(sdt, r, value);
            if (sdt.ind && dt.ind)
                sdt.ind[r] = dt.ind[r];
        }
    }
    return 0;
}

int odbc_FixColumnsRows(ODBC_STMT *stmt, ROWSET *rows)
{
    return odbc_FixColumnsBlock(rows, stmt->fixup_shift, odbc_StmtConn(stmt)->jetfix);
}

int odbc_FixSpecialColumnsRows(ODBC_STMT *stmt, ROWSET *rows)
{
    return odbc_FixSpecialColumnsBlock(rows, odbc_StmtConn(stmt)->jetfix);
}

int odbc_FixSpecialColumnsBlock(ROWSET *rows, uint32_t jetfix)
{
    if (!rows)
        return 0;
    if (!odbc_p_IsShortColumn(rows, 2))
        return 139;
    RSCOLUMN &dt = rows->cols[2];
    for (uint32_t r = 0; r < rows->nrows; ++r) {
        int16_t value = odbc_p_Short(dt, r);
        odbc_JetBigintFix(&value, jetfix);
        odbc_p_SetShort(dt, r, value);
    }
    return 0;
}
