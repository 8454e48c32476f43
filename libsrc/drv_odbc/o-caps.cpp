/*
 * The capability probe of an ODBC connection.
 *
 * Connect asks the driver once what it can do (the functions it supports,
 * a few information types, the largest character and binary column sizes
 * of its type list, and the faults of drivers known by name) and keeps the
 * answers in the connection's ODBC_CAPS; every other module reads them
 * through ODBC_GetCap. Owns the capability array of each connection.
 */
#include "drv_odbc/o-odbc.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

namespace {

/* A failed step: logged, the connection's list emptied, the code kept. */
uint32_t odbc_p_ProbeFailed(ODBC_CONN *conn, uint32_t code, const char *what)
{
    log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", what);
    ERR_Clear(&conn->head.errors);
    return code;
}

/* The largest COLUMN_SIZE of the driver's types for one SQL type, on a
 * statement of the probe's own; 0 when no row has one. */
uint32_t odbc_p_MaxColumnSize(ODBC_CONN *conn, SQLSMALLINT sql_type, int32_t *out)
{
    *out = 0;
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    uint32_t code = odbc_CheckConnRC(conn, SQLAllocStmt(conn->hdbc, &hstmt));
    if (code)
        return odbc_p_ProbeFailed(conn, code, "SQLAllocStmt failed");
    auto check = [&](SQLRETURN rc) {
        return odbc_CheckRC(conn->wide, rc, conn->henv, conn->hdbc, SQL_NULL_HSTMT,
                            &conn->head.errors);
    };
    const char *failed = nullptr;
    SQLINTEGER size = 0;
    SQLLEN indicator = 0;
    if ((code = check(SQLGetTypeInfo(hstmt, sql_type))) != 0) {
        failed = "SQLGetTypeInfo failed";
    } else if ((code = check(SQLBindCol(hstmt, 3, SQL_C_LONG, &size, sizeof size,
                                        &indicator))) != 0) {
        failed = "SQLBindCol failed";
    } else {
        for (;;) {
            SQLRETURN rc = SQLFetch(hstmt);
            if (rc == SQL_NO_DATA_FOUND)
                break;
            if ((code = check(rc)) != 0) {
                failed = "SQLFetch failed";
                break;
            }
            if (indicator != SQL_NULL_DATA && size > *out)
                *out = size;
        }
    }
    SQLFreeStmt(hstmt, SQL_DROP);
    if (failed) {
        *out = 0;
        return odbc_p_ProbeFailed(conn, code, failed);
    }
    return 0;
}

/*
 * The SQLite driver binds a binary parameter array with the first row's
 * length for every row (rows of 64, 0 and 3 bytes are stored as 64, 64 and
 * 64). Its file is sqlite3odbc.so, libsqlite3odbc.so or a versioned name of
 * either; the name may come with its directory.
 */
bool odbc_p_HasBinaryArrayFault(const char *driver)
{
    const char *base = strrchr(driver, '/');
    base = base ? base + 1 : driver;
    if (strncasecmp(base, "lib", 3) == 0)
        base += 3;
    return strncasecmp(base, "sqlite3odbc", 11) == 0;
}

}  // namespace

int32_t ODBC_GetCap(const ODBC_CONN *conn, uint32_t index)
{
    if (!conn || !conn->caps || index >= ODBC_CAP_COUNT)
        return 0;
    return conn->caps->cap[index];
}

void odbc_FreeCapabilities(ODBC_CONN *conn)
{
    delete conn->caps;
    conn->caps = nullptr;
}

int ODBC_ProbeCapabilities(ODBC_CONN *conn)
{
    conn->caps = new (std::nothrow) ODBC_CAPS();
    if (!conn->caps)
        return 16;
    int32_t *cap = conn->caps->cap;

    char driver[100] = {};
    SQLSMALLINT length = 0;
    uint32_t code = odbc_CheckConnRC(
        conn, SQLGetInfo(conn->hdbc, SQL_DRIVER_NAME, driver, sizeof driver, &length));
    if (code)
        return static_cast<int>(odbc_p_ProbeFailed(conn, code, "SQLGetInfo failed"));
    cap[ODBC_CAP_JETDRIVER] = strcasecmp(driver, "odbcjt32.dll") == 0 ? 1 : 0;
    cap[ODBC_CAP_BINARYARRAYFAULT] = odbc_p_HasBinaryArrayFault(driver) ? 1 : 0;

    static const struct {
        SQLUSMALLINT function;
        uint32_t index;
    } functions[] = {
        {SQL_API_SQLEXTENDEDFETCH, ODBC_CAP_EXTENDEDFETCH},
        {SQL_API_SQLDESCRIBEPARAM, ODBC_CAP_DESCRIBEPARAM},
        {SQL_API_SQLSTATISTICS, ODBC_CAP_STATISTICS},
        {SQL_API_SQLPRIMARYKEYS, ODBC_CAP_PRIMARYKEYS},
        {SQL_API_SQLFOREIGNKEYS, ODBC_CAP_FOREIGNKEYS},
        {SQL_API_SQLTABLEPRIVILEGES, ODBC_CAP_TABLEPRIVILEGES},
        {SQL_API_SQLCOLUMNPRIVILEGES, ODBC_CAP_COLUMNPRIVILEGES},
        {SQL_API_SQLSPECIALCOLUMNS, ODBC_CAP_SPECIALCOLUMNS},
        {SQL_API_SQLPROCEDURES, ODBC_CAP_PROCEDURES},
        {SQL_API_SQLPROCEDURECOLUMNS, ODBC_CAP_PROCEDURECOLUMNS},
        {SQL_API_SQLPARAMOPTIONS, ODBC_CAP_PARAMOPTIONS},
        {SQL_API_SQLNUMPARAMS, ODBC_CAP_NUMPARAMS},
    };
    for (const auto &f : functions) {
        SQLUSMALLINT supported = 0;
        code = odbc_CheckConnRC(conn, SQLGetFunctions(conn->hdbc, f.function, &supported));
        if (code)
            return static_cast<int>(odbc_p_ProbeFailed(conn, code, "SQLGetFunctions failed"));
        cap[f.index] = supported ? 1 : 0;
    }

    /* Parameter arrays in SELECT: a driver that does not know the type still
     * connects. */
    SQLUINTEGER value = 0;
    code = odbc_CheckConnRC(conn, SQLGetInfo(conn->hdbc, SQL_PARAM_ARRAY_SELECTS, &value,
                                             sizeof value, nullptr));
    if (code)
        odbc_p_ProbeFailed(conn, code, "SQLGetInfo failed");
    else
        cap[ODBC_CAP_PARAMARRAYSELECTS] = value == SQL_PAS_BATCH ? 1 : 0;

    value = 0;
    code = odbc_CheckConnRC(conn, SQLGetInfo(conn->hdbc, SQL_OWNER_USAGE, &value, sizeof value,
                                             nullptr));
    if (code)
        return static_cast<int>(odbc_p_ProbeFailed(conn, code, "SQLGetInfo failed"));
    cap[ODBC_CAP_OWNERUSAGE] = static_cast<int32_t>(value);

    if ((code = odbc_p_MaxColumnSize(conn, SQL_VARCHAR, &cap[ODBC_CAP_MAXVARCHAR])) != 0)
        return static_cast<int>(code);
    if ((code = odbc_p_MaxColumnSize(conn, SQL_VARBINARY, &cap[ODBC_CAP_MAXVARBINARY])) != 0)
        return static_cast<int>(code);
    /* Wide types are not known to every driver: 0 then, and the connect goes on. */
    odbc_p_MaxColumnSize(conn, SQL_WVARCHAR, &cap[ODBC_CAP_MAXWVARCHAR]);
    return 0;
}
