/*
 * The ODBC backend's own records and internal calls, shared by its modules.
 *
 * The backend of tvx_sql_agent talks to the driver manager (unixODBC) through
 * its ODBC 2 call-level interface. This header owns the environment record
 * ODBC_ENV, the connection record ODBC_CONN with its capability array, the
 * three handle tables and the checks that turn ODBC return codes into error
 * codes of the shared table. The slot functions themselves are declared in
 * drv_odbc/odbc.h for the agent and the tests.
 *
 * unixODBC types lengths and indicators as 64-bit SQLLEN/SQLULEN and wide
 * characters as 16-bit SQLWCHAR; every out argument of those types is
 * received in a variable of that very type, and the asserts below keep the
 * build honest about the sizes this code relies on.
 */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>

#include "dbsv/drv.h"
#include "dbsv/err.h"
#include "platform/lock.h"
#include "util/handle.h"

static_assert(sizeof(SQLWCHAR) == sizeof(uint16_t), "SQLWCHAR must be a UCS-2 unit");
static_assert(sizeof(SQLLEN) == sizeof(void *), "SQLLEN is pointer-sized on 64-bit unixODBC");
static_assert(sizeof(SQLULEN) == sizeof(void *), "SQLULEN is pointer-sized on 64-bit unixODBC");
static_assert(sizeof(SQLINTEGER) == 4 && sizeof(SQLUINTEGER) == 4, "SQLINTEGER is 32-bit");
static_assert(sizeof(SQLSMALLINT) == 2 && sizeof(SQLUSMALLINT) == 2, "SQLSMALLINT is 16-bit");

/* The environment: one per process, shared by every client. */
struct ODBC_ENV {
    ENV_HEAD head;           /* the cursor library's part; zeroed, never touched here */
    PF_CRITSEC errors_lock;  /* guards errors */
    ERRLIST errors;          /* records of failed Connects end up here */
};

/* Indexes of ODBC_CAPS. */
enum : uint32_t {
    ODBC_CAP_EXTENDEDFETCH = 0,
    ODBC_CAP_DESCRIBEPARAM = 1,
    ODBC_CAP_JETDRIVER = 2,
    ODBC_CAP_STATISTICS = 3,
    ODBC_CAP_PRIMARYKEYS = 4,
    ODBC_CAP_FOREIGNKEYS = 5,
    ODBC_CAP_TABLEPRIVILEGES = 6,
    ODBC_CAP_COLUMNPRIVILEGES = 7,
    ODBC_CAP_SPECIALCOLUMNS = 8,
    ODBC_CAP_PROCEDURES = 9,
    ODBC_CAP_PROCEDURECOLUMNS = 10,
    ODBC_CAP_OWNERUSAGE = 11,
    ODBC_CAP_MAXVARCHAR = 12,
    ODBC_CAP_MAXVARBINARY = 13,
    ODBC_CAP_PARAMOPTIONS = 14,
    ODBC_CAP_PARAMARRAYSELECTS = 15,
    ODBC_CAP_MAXWVARCHAR = 16,
    ODBC_CAP_NUMPARAMS = 17,
    /* The driver stores every row of a binary parameter array with the
     * first row's length (known by its name): such arrays run row by row. */
    ODBC_CAP_BINARYARRAYFAULT = 18,
    ODBC_CAP_COUNT = 19,
};

/* What the driver can do, probed once per connection. */
struct ODBC_CAPS {
    int32_t cap[ODBC_CAP_COUNT];
};

/* A connection: a driver-manager environment and connection of its own. */
struct ODBC_CONN {
    CONN_HEAD head;  /* errors first, then the cursor library's fields */
    ODBC_ENV *env;
    uint32_t handle;
    SQLHENV henv;
    SQLHDBC hdbc;
    uint32_t read_only;
    uint32_t read_only_requested;
    ODBC_CAPS *caps;
    uint32_t cursor_library_asked;
    uint32_t long_data_large;
    uint32_t cursor_sensitivity;
    uint32_t noautocommit;
    uint32_t maxrows;
    uint32_t norowsetlimit;
    char *initsql;
    uint32_t use_extended_fetch;
    uint32_t jetfix;
    char *dbms_name;
    uint32_t wide;
    uint32_t force_static;
    HASH_TABLE *type_cache;
    /*
     * Serialises the calls into the driver for this connection against the
     * shutdown hook, which runs on another thread: every slot that uses the
     * connection's ODBC handles holds it (ODBC_CONN_CALL), and the hook only
     * tries it, leaving a busy connection to the end of the process.
     */
    PF_CRITSEC call_lock;
    uint32_t ended;  /* the shutdown hook has freed henv and hdbc */
};

/* Holds a connection's call lock for the life of the object. */
class ODBC_CONN_CALL {
public:
    explicit ODBC_CONN_CALL(ODBC_CONN *conn) : conn_(conn) { conn_->call_lock.lock(); }
    ~ODBC_CONN_CALL() { conn_->call_lock.unlock(); }
    ODBC_CONN_CALL(const ODBC_CONN_CALL &) = delete;
    ODBC_CONN_CALL &operator=(const ODBC_CONN_CALL &) = delete;

private:
    ODBC_CONN *conn_;
};

/* Process-wide state (o-conn). */
extern HANDLE_TABLE env_handles;
extern HANDLE_TABLE conn_handles;
extern HANDLE_TABLE stmt_handles;
extern char *odbc_dbms_name_override;
extern uint32_t odbc_cursor_sensitivity;
extern uint32_t odbc_use_extended_fetch;
extern uint32_t odbc_broker_asked;

/* Return-code checks and diagnostics (o-conn). */
uint32_t odbc_CheckRC(uint32_t wide, SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                      ERRLIST *list);
uint32_t odbc_CheckConnRC(ODBC_CONN *conn, SQLRETURN rc);
uint32_t odbc_HarvestErrors(uint32_t wide, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                            ERRLIST *list);
void odbc_AddDiagRecord(uint32_t *code, const char *sqlstate, char *message,
                        uint32_t native_code, ERRLIST *list);

/* Connections (o-conn, o-caps). */
int ODBC_ProbeCapabilities(ODBC_CONN *conn);
int32_t ODBC_GetCap(const ODBC_CONN *conn, uint32_t index);
void odbc_FreeCapabilities(ODBC_CONN *conn);
void odbc_FreeConnRecord(ODBC_CONN *conn);
/* 0 when the connect string may go to the driver manager, else the error
 * code; a refusal is logged at level 3 without the string itself. */
uint32_t odbc_CheckConnectString(const char *connect_string);

/* The initial SQL file (o-initsql). */
int ODBC_RunInitSQL(ODBC_CONN *conn, const char *file_name);

/* Statements (o-curs): releases a statement record with what it holds,
 * without ODBC calls; used by Disconnect's sweep. */
void odbc_FreeStmtRecord(STMT_HEAD *stmt);
