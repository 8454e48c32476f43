/*
 * The spine of the ODBC backend: the engine binding, the one shared
 * environment, the check of ODBC return codes with the harvest of the driver
 * manager's diagnostics, GetErrors, and the connections (Connect, Disconnect,
 * Commit, Rollback and the shutdown hook).
 *
 * Owns the three handle tables and every ODBC_ENV and ODBC_CONN record. The
 * agent's main program calls ODBC_EngineInit once; the server routines reach
 * everything else through the driver table. Each connection has a driver
 * manager environment of its own (SQLAllocEnv: an ODBC 2 application), so
 * the process-wide environment is only a reference count, a handle and the
 * list where the diagnostics of failed connects are left for GetErrors.
 */
#include "drv_odbc/odbc.h"
#include "drv_odbc/o-odbc.h"
#include "drv_odbc/o-cat.h"
#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"

#include <dlfcn.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "dbsv/dispatch.h"
#include "dbsv/drvlayer.h"
#include "platform/memory.h"
#include "scrs/scs.h"
#include "tvxnet/bsd/svc.h"
#include "util/log.h"
#include "util/strutil.h"
#include "util/unicode.h"
#include "util/utalloc.h"

HANDLE_TABLE env_handles;
HANDLE_TABLE conn_handles;
HANDLE_TABLE stmt_handles;
char *odbc_dbms_name_override;
uint32_t odbc_cursor_sensitivity;
uint32_t odbc_use_extended_fetch;
uint32_t odbc_broker_asked;

DRV_TABLE odbc_drv_table;

namespace {

/* Guards the reference count, the end of the environment and the move of a
 * failed connect's records; lives as long as the process. */
std::mutex odbc_env_mutex;
/* Serialises setlocale (below). */
std::mutex odbc_locale_mutex;
uint32_t odbc_env_refs;
uint32_t odbc_env_handle;

constexpr uint32_t ODBC_ENV_TAG = 0xDBCAAAA;
constexpr uint32_t ODBC_CONN_TAG = 0xDBCBBBB;
constexpr uint32_t ODBC_STMT_TAG = 0xDBCCCCC;

/* Buffers of one diagnostic as the driver manager hands it out. */
constexpr SQLSMALLINT ODBC_DIAG_MESSAGE = 512;
constexpr size_t ODBC_DIAG_STATE = 20;
/* A driver that never stops answering SQLError must not hang the agent. */
constexpr int ODBC_DIAG_MAX_PER_LEVEL = 256;

void odbc_p_DestroyTables()
{
    handle_table_destroy(&stmt_handles);
    handle_table_destroy(&conn_handles);
    handle_table_destroy(&env_handles);
}

uint32_t odbc_p_CreateTables()
{
    const struct {
        HANDLE_TABLE *table;
        uint32_t tag;
    } tables[] = {{&env_handles, ODBC_ENV_TAG}, {&conn_handles, ODBC_CONN_TAG},
                  {&stmt_handles, ODBC_STMT_TAG}};
    for (const auto &t : tables) {
        if (handle_table_init(t.table, t.tag) != HANDLE_OK ||
            handle_table_enable_lock(t.table) != HANDLE_OK) {
            odbc_p_DestroyTables();
            return 15;
        }
    }
    return 0;
}

/* One SQLError call; 1 when a record came (cut records included). */
int odbc_p_NextDiag(uint32_t wide, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                    char *state, char *message, SQLINTEGER *native)
{
    SQLRETURN rc;
    SQLSMALLINT length = 0;
    if (wide) {
        SQLWCHAR wstate[6] = {};
        SQLWCHAR wmessage[ODBC_DIAG_MESSAGE] = {};
        rc = SQLErrorW(henv, hdbc, hstmt, wstate, native, wmessage, ODBC_DIAG_MESSAGE, &length);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            wmessage[ODBC_DIAG_MESSAGE - 1] = 0;
            wstate[5] = 0;
            ucs2_to_utf8_copy(reinterpret_cast<uint16_t *>(wmessage), message,
                              ODBC_DIAG_MESSAGE, nullptr);
            ucs2_to_utf8_copy(reinterpret_cast<uint16_t *>(wstate), state, ODBC_DIAG_STATE,
                              nullptr);
        }
    } else {
        rc = SQLError(henv, hdbc, hstmt, reinterpret_cast<SQLCHAR *>(state), native,
                      reinterpret_cast<SQLCHAR *>(message), ODBC_DIAG_MESSAGE, &length);
        message[ODBC_DIAG_MESSAGE - 1] = 0;
        state[5] = 0;
    }
    /*
     * SQL_SUCCESS_WITH_INFO from SQLError means that the message did not fit
     * the buffer: the record is there, cut to the buffer, and the driver
     * manager has already removed it. It is posted as it is, so that a long
     * diagnostic is not lost.
     */
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

/* Moves a failed connect's records to the environment's list. */
void odbc_p_MoveToEnv(ODBC_ENV *env, ODBC_CONN *conn)
{
    std::lock_guard<std::mutex> guard(odbc_env_mutex);
    ERR_MoveFailedConnect(&env->errors, &env->errors_lock, &conn->head.errors);
}

/* Frees the driver manager's handles of a connection (any may be null). */
void odbc_p_FreeHandles(ODBC_CONN *conn, bool disconnect)
{
    if (conn->hdbc) {
        if (disconnect && !ODBC_GetCap(conn, ODBC_CAP_JETDRIVER))
            SQLDisconnect(conn->hdbc);
        SQLFreeConnect(conn->hdbc);
        conn->hdbc = SQL_NULL_HDBC;
    }
    if (conn->henv) {
        SQLFreeEnv(conn->henv);
        conn->henv = SQL_NULL_HENV;
    }
}

bool odbc_p_IsWideClient(const char *caps)
{
    static const unsigned char mark[4] = {'W', 0x7F, 0x01, 0x01};
    return caps && strlen(caps) >= 4 && memcmp(caps, mark, 4) == 0;
}

/* One attribute name of a connect string, trimmed, and its value. */
bool odbc_p_AttrIs(const char *name, size_t length, const char *word)
{
    while (length && (*name == ' ' || *name == '\t')) {
        ++name;
        --length;
    }
    while (length && (name[length - 1] == ' ' || name[length - 1] == '\t'))
        --length;
    return length == strlen(word) && strncasecmp(name, word, length) == 0;
}

/* The attribute that makes the string unsafe, or none. braces: whether a
 * value in braces may hold ';' (the driver manager's reading); the check is
 * made both ways so that neither reading lets an attribute through. */
const char *odbc_p_UnsafeAttr(const char *text, bool braces)
{
    const char *p = text;
    while (*p) {
        const char *name = p;
        while (*p && *p != '=' && *p != ';')
            ++p;
        size_t name_length = static_cast<size_t>(p - name);
        const char *value = p;
        const char *value_end = p;
        if (*p == '=') {
            value = ++p;
            while (*p == ' ' || *p == '\t')
                ++p;
            if (braces && *p == '{') {
                while (*p && *p != '}')
                    ++p;
                if (*p)
                    ++p;
            }
            while (*p && *p != ';')
                ++p;
            value_end = p;
        }
        for (const char *word : {"FILEDSN", "SAVEFILE"}) {
            if (odbc_p_AttrIs(name, name_length, word))
                return word;
        }
        for (const char *word : {"DRIVER", "SETUP"}) {
            if (odbc_p_AttrIs(name, name_length, word) &&
                memchr(value, '/', static_cast<size_t>(value_end - value)))
                return word;
        }
        if (*p == ';')
            ++p;
    }
    return nullptr;
}

ODBC_ENV *odbc_p_FindEnv(uint32_t handle)
{
    return static_cast<ODBC_ENV *>(handle_lookup(&env_handles, handle));
}

ODBC_CONN *odbc_p_FindConn(uint32_t handle)
{
    return static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, handle));
}

/* Frees what statements of the connection are still in the statement table
 * after its driver connection ended (made by another thread of the client
 * while Disconnect freed the others); their ODBC statements went with the
 * connection, so no ODBC call is made. */
void odbc_p_SweepStatements(ODBC_CONN *conn)
{
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; i < stmt_handles.capacity; ++i) {
        HANDLE_ENTRY &entry = stmt_handles.entries[i];
        if (!entry.tag)
            continue;
        auto *stmt = static_cast<STMT_HEAD *>(entry.object);
        if (stmt && stmt->conn == &conn->head) {
            handle_free(&stmt_handles, static_cast<uint32_t>(entry.tag) << 16 | i);
            odbc_FreeStmtRecord(stmt);
        }
    }
    handle_table_unlock(&stmt_handles);
}

}  // namespace

/*
 * The process's setlocale, as drivers reach it. PostgreSQL's driver sets
 * the locale from the environment while it connects, after its network
 * wait, to derive its client encoding; two such calls at once free the
 * name the other caller is still reading. So the calls run one at a time
 * and each caller reads its own copy of the name, while the connects
 * themselves run in parallel.
 */
extern "C" char *setlocale(int category, const char *locale) noexcept
{
    using SETLOCALE_FN = char *(*)(int, const char *);
    static const auto next = reinterpret_cast<SETLOCALE_FN>(dlsym(RTLD_NEXT, "setlocale"));
    thread_local std::string name;
    if (!next)
        return nullptr;
    std::lock_guard<std::mutex> guard(odbc_locale_mutex);
    const char *answer = next(category, locale);
    if (!answer)
        return nullptr;
    name = answer;
    return name.data();
}

/* Engine binding */

void ODBC_FillDriverTable(DRV_TABLE *table)
{
    *table = DRV_TABLE{};
    table->DRV_GetErrors = ODBC_GetErrors;
    table->DRV_EnvInit = ODBC_EnvInit;
    table->DRV_EnvDone = ODBC_EnvDone;
    table->DRV_Connect = ODBC_Connect;
    table->DRV_Disconnect = ODBC_Disconnect;
    table->DRV_Commit = ODBC_Commit;
    table->DRV_Rollback = ODBC_Rollback;
    odbc_FillStatementSlots(table);
    odbc_FillExecSlots(table);
    odbc_FillCatalogSlots(table);
    DRV_FillEmptySlots(table);
}

int ODBC_EngineInit(DBENGINE *engine)
{
    ODBC_FillDriverTable(&odbc_drv_table);
    engine->flags = DBENGINE_THREADED;
    engine->table = &odbc_drv_table;
    /* Each connection's thread reads whole results and frees them at the
     * close: its heap is kept from one result to the next. */
    pf_memory_keep_heaps();
    /* The server routines check each client's handles in these tables. */
    static const DRV_HANDLE_TABLES odbc_tables = {&env_handles, &conn_handles, &stmt_handles};
    DBSV_SetBackend(&odbc_tables, ERR_TEXT_FORM_ODBC);
    /* The scrollable cursor library lies directly over this table. */
    SCS_Install(engine);
    return 0;
}

/* Environment */

int ODBC_EnvInit(ENVINIT_ARGS *, uint32_t *env_out)
{
    *env_out = 0;
    std::lock_guard<std::mutex> guard(odbc_env_mutex);
    if (odbc_env_refs) {
        ++odbc_env_refs;
        *env_out = odbc_env_handle;
        return 0;
    }
    if (odbc_p_CreateTables())
        return 15;
    auto *env = new (std::nothrow) ODBC_ENV();
    if (!env) {
        odbc_p_DestroyTables();
        return 16;
    }
    uint32_t handle = 0;
    uint32_t rc = handle_alloc(&env_handles, &handle, env);
    if (rc) {
        delete env;
        odbc_p_DestroyTables();
        return 15;
    }
    odbc_env_handle = handle;
    odbc_env_refs = 1;

    free(odbc_dbms_name_override);
    const char *name = getenv("SQL_DBMS_NAME");
    odbc_dbms_name_override = name ? s_strdup(name) : nullptr;
    odbc_cursor_sensitivity = drv_ParseCursorSensitivity(getenv("CURSOR_SENSITIVITY"));
    const char *ext = getenv("USE_EXTENDED_FETCH");
    odbc_use_extended_fetch = (ext && (*ext == 'N' || *ext == 'n')) ? 0 : 1;

    *env_out = handle;
    return 0;
}

int ODBC_EnvDone(uint32_t handle)
{
    std::lock_guard<std::mutex> guard(odbc_env_mutex);
    ODBC_ENV *env = odbc_env_refs ? odbc_p_FindEnv(handle) : nullptr;
    if (!env)
        return 21;
    if (--odbc_env_refs)
        return 0;
    handle_free(&env_handles, handle);
    odbc_p_DestroyTables();
    {
        PF_GUARD errors_guard(env->errors_lock);
        ERR_Clear(&env->errors);
    }
    delete env;
    odbc_env_handle = 0;
    return 0;
}

/* Return codes and diagnostics */

void odbc_AddDiagRecord(uint32_t *code, const char *sqlstate, char *message,
                        uint32_t native_code, ERRLIST *list)
{
    str_rtrim(message);
    if (list) {
        if (!list->keep)
            ERR_Clear(list);
        ERR_Append(list, ERR_New(message, native_code, sqlstate));
    }
    /* The table's last row is not a database's SQLSTATE. */
    uint32_t row = ERR_CodeOfSqlState(sqlstate);
    if (row && row < ERR_TABLE_LAST && *code == 0)
        *code = row;
}

uint32_t odbc_HarvestErrors(uint32_t wide, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                            ERRLIST *list)
{
    if (!list)
        return 0;
    list->keep = 0;
    uint32_t code = 0;
    const struct {
        bool given;
        SQLHDBC hdbc;
        SQLHSTMT hstmt;
    } levels[] = {{hstmt != SQL_NULL_HSTMT, hdbc, hstmt},
                  {hdbc != SQL_NULL_HDBC, hdbc, SQL_NULL_HSTMT},
                  {henv != SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT}};
    for (const auto &level : levels) {
        if (!level.given)
            continue;
        for (int n = 0; n < ODBC_DIAG_MAX_PER_LEVEL; ++n) {
            char state[ODBC_DIAG_STATE] = {};
            char message[ODBC_DIAG_MESSAGE] = {};
            SQLINTEGER native = 0;
            if (!odbc_p_NextDiag(wide, henv, level.hdbc, level.hstmt, state, message, &native))
                break;
            odbc_AddDiagRecord(&code, state, message, static_cast<uint32_t>(native), list);
            list->keep = 1;
        }
    }
    return code;
}

uint32_t odbc_CheckRC(uint32_t wide, SQLRETURN rc, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                      ERRLIST *list)
{
    switch (rc) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
    case SQL_NO_DATA_FOUND:
        return 0;
    case SQL_ERROR: {
        uint32_t code = odbc_HarvestErrors(wide, henv, hdbc, hstmt, list);
        return code ? code : 15;
    }
    default:
        return 15;
    }
}

uint32_t odbc_CheckConnRC(ODBC_CONN *conn, SQLRETURN rc)
{
    return odbc_CheckRC(conn->wide, rc, conn->henv, conn->hdbc, SQL_NULL_HSTMT,
                        &conn->head.errors);
}

namespace {

/* Hands out the list's first records. Once read, they are no failure's
 * latest word: the next record posted replaces what the reply left. */
uint32_t odbc_p_TakeErrors(ERRLIST *list, STRLIST *out)
{
    uint32_t rc = ERR_TakeTexts(list, ERR_TEXT_FORM_ODBC, ERR_TEXTS_PER_REPLY, &out->native,
                                &out->count, &out->texts);
    if (rc == 0)
        list->keep = 0;
    return rc;
}

}  // namespace

int ODBC_GetErrors(uint32_t handle, STRLIST *out)
{
    *out = STRLIST{};
    uint32_t rc;
    if (auto *stmt = static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, handle))) {
        rc = odbc_p_TakeErrors(&stmt->errors, out);
    } else if (ODBC_CONN *conn = odbc_p_FindConn(handle)) {
        rc = odbc_p_TakeErrors(&conn->head.errors, out);
    } else if (ODBC_ENV *env = odbc_p_FindEnv(handle)) {
        PF_GUARD guard(env->errors_lock);
        rc = odbc_p_TakeErrors(&env->errors, out);
    } else {
        return 21;
    }
    return static_cast<int>(rc);
}

/* Connections */

uint32_t odbc_CheckConnectString(const char *connect_string)
{
    if (!connect_string)
        return 0;
    const char *attr = odbc_p_UnsafeAttr(connect_string, true);
    if (!attr)
        attr = odbc_p_UnsafeAttr(connect_string, false);
    if (!attr)
        return 0;
    log_message(LOG_LEVEL_ERROR, LOG_AT,
                "connect string refused: %s names a file or a library path", attr);
    return 47;
}

void odbc_FreeConnRecord(ODBC_CONN *conn)
{
    if (!conn)
        return;
    odbc_FreeCapabilities(conn);
    free(conn->initsql);
    free(conn->dbms_name);
    ERR_Clear(&conn->head.errors);
    odbc_FreeTypeCache(conn->type_cache);
    conn->type_cache = nullptr;
    delete conn;
}

int ODBC_Connect(uint32_t env_handle, CONNPARAMS *params, uint32_t *conn_out)
{
    *conn_out = 0;
    ODBC_ENV *env = odbc_p_FindEnv(env_handle);
    if (!env || !params)
        return 21;
    auto *conn = new (std::nothrow) ODBC_CONN();
    if (!conn)
        return 16;
    conn->env = env;
    conn->jetfix = opt_jetfix ? 1 : 0;
    conn->cursor_sensitivity = odbc_cursor_sensitivity;
    conn->noautocommit = opt_noautocommit ? 1 : 0;
    conn->maxrows = static_cast<uint32_t>(opt_maxrows);
    conn->norowsetlimit = opt_norowsetlimit ? 1 : 0;
    if (opt_initsql && *opt_initsql)
        conn->initsql = s_strdup(opt_initsql);
    conn->use_extended_fetch = odbc_use_extended_fetch;
    if (odbc_dbms_name_override && *odbc_dbms_name_override)
        conn->dbms_name = s_strdup(odbc_dbms_name_override);
    conn->wide = odbc_p_IsWideClient(params->client_caps) ? 1 : 0;

    /* A failure before the data source accepted us: records to the
     * environment, handles and record released, the code answered. */
    auto fail = [&](uint32_t code) {
        odbc_p_MoveToEnv(env, conn);
        odbc_p_FreeHandles(conn, false);
        odbc_FreeConnRecord(conn);
        return static_cast<int>(code);
    };

    uint32_t code = odbc_CheckConnRC(conn, SQLAllocEnv(&conn->henv));
    if (code) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot allocate hEnv");
        conn->henv = SQL_NULL_HENV;
        return fail(code == 15 ? 4 : code);
    }
    code = odbc_CheckConnRC(conn, SQLAllocConnect(conn->henv, &conn->hdbc));
    if (code) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot allocate hConn");
        conn->hdbc = SQL_NULL_HDBC;
        return fail(code == 15 ? 5 : code);
    }

    bool by_string = (!params->dsn || !*params->dsn) && params->connect_string;
    const char *dsn = params->dsn ? params->dsn : "default";
    /* Read by the shutdown routine on the system's event thread. */
    __atomic_store_n(&agent_shutdown_hook, &ODBC_ShutdownHook, __ATOMIC_RELEASE);

    /* A data source that accepts and never answers must not keep the
     * client's thread for ever. */
    uint32_t login_timeout = 0;
    (void)net_config_get(NETCFG_ODBC_LOGIN_TIMEOUT, &login_timeout, NETCFG_OUT_INTEGER,
                         sizeof login_timeout);
    if (login_timeout &&
        odbc_CheckConnRC(conn, SQLSetConnectOption(conn->hdbc, SQL_LOGIN_TIMEOUT, login_timeout))) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "the driver takes no login time-out");
        ERR_Clear(&conn->head.errors);
    }

    SQLRETURN rc;
    if (by_string) {
        code = odbc_CheckConnectString(params->connect_string);
        if (code) {
            ERR_Post(&conn->head.errors, code);
            return fail(code);
        }
        if (conn->wide) {
            uint16_t *text = utf8_to_ucs2_dup(params->connect_string);
            if (!text)
                return fail(16);
            rc = SQLDriverConnectW(conn->hdbc, nullptr, reinterpret_cast<SQLWCHAR *>(text),
                                   SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            free(text);
        } else {
            rc = SQLDriverConnect(conn->hdbc, nullptr,
                                  reinterpret_cast<SQLCHAR *>(params->connect_string), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        }
    } else if (conn->wide) {
        uint16_t *wdsn = utf8_to_ucs2_dup(dsn);
        uint16_t *wuser = utf8_to_ucs2_dup(params->user);
        uint16_t *wpass = utf8_to_ucs2_dup(params->password);
        rc = SQLConnectW(conn->hdbc, reinterpret_cast<SQLWCHAR *>(wdsn), SQL_NTS,
                         reinterpret_cast<SQLWCHAR *>(wuser), wuser ? SQL_NTS : 0,
                         reinterpret_cast<SQLWCHAR *>(wpass), wpass ? SQL_NTS : 0);
        if (wpass)
            memset(wpass, 0, ucs2_strlen(wpass) * sizeof(uint16_t));
        free(wdsn);
        free(wuser);
        free(wpass);
    } else {
        rc = SQLConnect(conn->hdbc, reinterpret_cast<SQLCHAR *>(const_cast<char *>(dsn)), SQL_NTS,
                        reinterpret_cast<SQLCHAR *>(params->user), params->user ? SQL_NTS : 0,
                        reinterpret_cast<SQLCHAR *>(params->password),
                        params->password ? SQL_NTS : 0);
    }
    code = odbc_CheckConnRC(conn, rc);
    if (code)
        return fail(code == 15 ? 53 : code);

    if (conn->noautocommit)
        odbc_CheckConnRC(conn, SQLSetConnectOption(conn->hdbc, SQL_AUTOCOMMIT,
                                                   SQL_AUTOCOMMIT_OFF));
    if (params->read_only)
        odbc_CheckConnRC(conn, SQLSetConnectOption(conn->hdbc, SQL_ACCESS_MODE,
                                                   SQL_MODE_READ_ONLY));

    code = static_cast<uint32_t>(ODBC_ProbeCapabilities(conn));
    if (code) {
        odbc_p_FreeHandles(conn, true);
        odbc_FreeConnRecord(conn);
        return static_cast<int>(code);
    }
    conn->read_only_requested = params->read_only ? 1 : 0;
    conn->read_only = conn->read_only_requested;
    conn->long_data_large = 0;

    /* From its registration on, the shutdown hook can see the connection;
     * the rest of the connect is one call into the driver like any other. */
    std::unique_lock<PF_CRITSEC> call(conn->call_lock);
    uint32_t handle = 0;
    code = handle_alloc(&conn_handles, &handle, conn);
    if (code) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "no handle for a new connection (%u)", code);
        odbc_p_FreeHandles(conn, true);
        call.unlock();
        odbc_FreeConnRecord(conn);
        return static_cast<int>(code);
    }
    conn->handle = handle;
    if (conn->initsql)
        ODBC_RunInitSQL(conn, conn->initsql);
    conn->type_cache = ODBC_LoadTypeCache(handle, conn);
    *conn_out = handle;
    return 0;
}

/* The statements first, then the connection: the shared rule. */
int ODBC_Disconnect(uint32_t handle)
{
    return drv_Disconnect(handle);
}

/* Disconnect's end of the connection, once its statements are freed. */
int BACKEND_Disconnect(uint32_t handle)
{
    ODBC_CONN *conn = odbc_p_FindConn(handle);
    if (!conn)
        return 21;
    {
        ODBC_CONN_CALL call(conn);
        if (!conn->ended && conn->hdbc) {
            if (!ODBC_GetCap(conn, ODBC_CAP_JETDRIVER)) {
                SQLRETURN rc = SQLDisconnect(conn->hdbc);
                if (rc == SQL_ERROR) {
                    /* Most often an open transaction: end it and try again,
                     * so that no session stays behind an answer of 0. */
                    log_message(LOG_LEVEL_WARNING, LOG_AT,
                                "disconnect refused, rolling back and retrying");
                    SQLTransact(conn->henv, conn->hdbc, SQL_ROLLBACK);
                    rc = SQLDisconnect(conn->hdbc);
                    if (rc == SQL_ERROR) {
                        uint32_t code = odbc_CheckConnRC(conn, rc);
                        log_message(LOG_LEVEL_ERROR, LOG_AT,
                                    "SQLDisconnect failed; the connection stays open");
                        return static_cast<int>(code ? code : 15);
                    }
                }
            }
            odbc_p_FreeHandles(conn, false);
        }
        odbc_p_SweepStatements(conn);
        handle_free(&conn_handles, handle);
    }
    odbc_FreeConnRecord(conn);
    return 0;
}

namespace {

int odbc_p_Transact(uint32_t handle, SQLUSMALLINT type)
{
    ODBC_CONN *conn = odbc_p_FindConn(handle);
    if (!conn)
        return 21;
    ODBC_CONN_CALL call(conn);
    if (conn->ended)
        return 15;
    return static_cast<int>(odbc_CheckConnRC(conn, SQLTransact(conn->henv, conn->hdbc, type)));
}

}  // namespace

int ODBC_Commit(uint32_t handle)
{
    return odbc_p_Transact(handle, SQL_COMMIT);
}

int ODBC_Rollback(uint32_t handle)
{
    return odbc_p_Transact(handle, SQL_ROLLBACK);
}

int ODBC_ShutdownHook(int)
{
    /* The environment's mutex keeps the tables from being destroyed under
     * the walk; a connection inside the driver is left to the process end. */
    std::lock_guard<std::mutex> guard(odbc_env_mutex);
    handle_table_lock(&stmt_handles);
    handle_table_lock(&conn_handles);
    for (uint32_t i = 0; i < conn_handles.capacity; ++i) {
        if (!conn_handles.entries[i].tag)
            continue;
        auto *conn = static_cast<ODBC_CONN *>(conn_handles.entries[i].object);
        if (!conn)
            continue;
        if (!conn->call_lock.try_lock()) {
            log_message(LOG_LEVEL_WARNING, LOG_AT,
                        "shutdown: connection %08x is busy, left to the process end",
                        static_cast<uint32_t>(conn_handles.entries[i].tag) << 16 | i);
            continue;
        }
        if (!conn->ended) {
            odbc_p_FreeHandles(conn, true);
            conn->ended = 1;
        }
        conn->call_lock.unlock();
    }
    handle_table_unlock(&conn_handles);
    handle_table_unlock(&stmt_handles);
    return 0;
}
