/*
 * Server routines, first part: the common gate of every routine (empty slot,
 * owner of the handle), information, options, errors, the environment,
 * connections, and the plain statement calls.
 *
 * The gate answers 43 for a slot the installed stack leaves empty and 21 for
 * a connection or statement handle of another client host, before the slot
 * is called, so a foreign handle behaves exactly as an unknown one. The
 * caller's host is taken from the transport's peer address of this call.
 * The routines run on the thread of the call, concurrently; they share only
 * the backend record named at start-up. Called by the dispatcher
 * (dbsv/dispatch.cpp) through the procedure table.
 */
#include "dbsv/srvrtn.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "dbsv/dbsv_code.h"
#include "dbsv/dispatch.h"
#include "dbsv/envrefs.h"
#include "dbsv/srvssl.h"
#include "rpc/svctcp.h"
#include "util/log.h"
#include "util/mpl.h"
#include "util/utalloc.h"

namespace {

/* Named once at start-up by the backend's engine initialiser. */
const DRV_HANDLE_TABLES *dbsv_p_tables;
const char *dbsv_p_error_form;

/* Buffer sizes the routines hand to the text-returning slots. */
constexpr uint16_t DBSV_INFO_BUFFER = 4096;
constexpr uint16_t DBSV_CURSOR_NAME_BUFFER = 64;
constexpr uint16_t DBSV_NATIVE_SQL_BUFFER = 4096;

/* A copy of a buffer the slot filled; the last byte is forced to NUL so a
 * slot that filled it to the brim cannot run the copy off its end. */
char *dbsv_p_buffer_text(char *buffer, size_t size)
{
    buffer[size - 1] = '\0';
    return s_strdup(buffer);
}

/*
 * Connect's message: the present texts of the failed attempt's own records
 * joined with one line feed, or none when no record has a text. A first
 * record without a message does not hide the texts of the others. At most
 * ten texts are taken, as one GetErrors reply would carry; the rest is
 * dropped with the list.
 */
char *dbsv_p_connect_message(ERRLIST *records)
{
    char *message = nullptr;
    uint32_t native = 0, count = 0;
    char **texts = nullptr;
    const char *form = dbsv_p_error_form ? dbsv_p_error_form : ERR_TEXT_FORM_ODBC;
    bool present = false;
    if (ERR_TakeTexts(records, form, ERR_TEXTS_PER_REPLY, &native, &count, &texts) == 0)
        for (uint32_t i = 0; i < count && !present; ++i)
            present = texts[i] != nullptr;
    if (present) {
        MPL_POOL pool;
        mpl_init(&pool);
        bool first = true;
        for (uint32_t i = 0; i < count; ++i) {
            if (!texts[i])
                continue;
            if (!first)
                mpl_add_byte(&pool, '\n');
            mpl_append(&pool, texts[i], strlen(texts[i]));
            first = false;
        }
        mpl_add_byte(&pool, '\0');
        message = s_strdup(static_cast<const char *>(mpl_finish(&pool)));
        mpl_free(&pool);
    }
    for (uint32_t i = 0; i < count; ++i)
        free(texts[i]);
    free(texts);
    ERR_Clear(records);
    return message;
}

/* Whether the call came over a client's own stream connection (the
 * transports that keep a per-connection reference count; UDP does not). */
bool dbsv_p_over_stream(const tvxrpc::svc_req *request)
{
    uint32_t *refs = nullptr;
    tvxrpc::SVCXPRT *xprt = request ? request->rq_xprt : nullptr;
    return xprt && xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_ENV_REFS, &refs);
}

}  // namespace

namespace {

/* Rows a Fetch could not send, by statement, for its next Fetch. */
std::mutex dbsv_p_held_lock;
std::map<uint32_t, ROWSET> dbsv_p_held;
/* Whether any are held: every call's gate reads it without the lock. */
std::atomic<bool> dbsv_p_any_held{false};

void dbsv_p_drop_held(uint32_t stmt, bool all)
{
    std::lock_guard<std::mutex> guard(dbsv_p_held_lock);
    for (auto it = dbsv_p_held.begin(); it != dbsv_p_held.end();) {
        if (all || it->first == stmt) {
            RS_Free(&it->second);
            it = dbsv_p_held.erase(it);
        } else {
            ++it;
        }
    }
    dbsv_p_any_held = !dbsv_p_held.empty();
}

/*
 * Moves the first k rows of *from into *front and leaves the others in
 * *from; 0, or 16 with nothing moved. Slots move whole, so a cell's buffer
 * changes hands with its slot.
 */
uint32_t dbsv_p_take_rows(ROWSET *from, uint32_t k, ROWSET *front)
{
    *front = ROWSET{};
    if (k >= from->nrows) {
        *front = *from;
        *from = ROWSET{};
        return 0;
    }
    ROWSET rest{};
    const uint32_t left = from->nrows - k;
    if (RS_Init(&rest, from->ncols) != 0)
        return RS_ERR_NOMEM;
    for (uint16_t c = 0; c < from->ncols; ++c) {
        RSCOLUMN &src = from->cols[c];
        RSCOLUMN &dst = rest.cols[c];
        dst.type = src.type;
        dst.width = src.width;
        if (RS_AllocColumn(&dst, left) != 0) {
            RS_Free(&rest);
            return RS_ERR_NOMEM;
        }
    }
    rest.ncols = from->ncols;
    rest.maxrows = left;
    rest.nrows = left;
    for (uint16_t c = 0; c < from->ncols; ++c) {
        RSCOLUMN &src = from->cols[c];
        RSCOLUMN &dst = rest.cols[c];
        if (src.data) {
            memcpy(dst.data, src.data + size_t{k} * src.width, size_t{left} * src.width);
            memset(src.data + size_t{k} * src.width, 0, size_t{left} * src.width);
        }
        if (src.ind)
            memcpy(dst.ind, src.ind + k, left * sizeof(uint16_t));
    }
    from->nrows = k;
    *front = *from;
    *from = rest;
    return 0;
}

/* The held rows of a statement for a Fetch of up to wanted rows: true when
 * it had some (the answer then comes from them). */
bool dbsv_p_fetch_held(uint32_t stmt, uint16_t wanted, ROWSET *rows, uint32_t *rc)
{
    std::lock_guard<std::mutex> guard(dbsv_p_held_lock);
    auto it = dbsv_p_held.find(stmt);
    if (it == dbsv_p_held.end() || wanted == 0)
        return false;
    *rc = dbsv_p_take_rows(&it->second, wanted, rows);
    if (it->second.nrows == 0) {
        RS_Free(&it->second);
        dbsv_p_held.erase(it);
        dbsv_p_any_held = !dbsv_p_held.empty();
    }
    return true;
}

}  // namespace

void DBSV_HoldFetchRows(uint32_t stmt, ROWSET *rows)
{
    if (!rows || rows->nrows == 0)
        return;
    std::lock_guard<std::mutex> guard(dbsv_p_held_lock);
    auto it = dbsv_p_held.find(stmt);
    if (it != dbsv_p_held.end())
        RS_Free(&it->second);
    dbsv_p_held[stmt] = *rows;
    *rows = ROWSET{};
    dbsv_p_any_held = true;
}

void DBSV_PostOnHandle(uint32_t handle, const char *text, uint32_t code)
{
    const DRV_HANDLE_TABLES *tables = dbsv_p_tables;
    if (!tables)
        return;
    if (tables->stmt) {
        handle_table_lock(tables->stmt);
        if (auto *stmt = static_cast<STMT_HEAD *>(handle_lookup(tables->stmt, handle))) {
            ERR_PostText(&stmt->errors, text, code);
            handle_table_unlock(tables->stmt);
            return;
        }
        handle_table_unlock(tables->stmt);
    }
    if (tables->conn) {
        handle_table_lock(tables->conn);
        if (auto *conn = static_cast<CONN_HEAD *>(handle_lookup(tables->conn, handle)))
            ERR_PostText(&conn->errors, text, code);
        handle_table_unlock(tables->conn);
    }
}

void DBSV_TransportEnded(tvxrpc::SVCXPRT *xprt)
{
    /* A connection may end after its calls while tests name the backend
     * again: the record is read whole. */
    const DRV_HANDLE_TABLES *tables = __atomic_load_n(&dbsv_p_tables, __ATOMIC_ACQUIRE);
    if (!tables || !tables->conn || !dbengine.table)
        return;
    /* A client has few connections; a long list is taken in rounds. */
    uint32_t handles[64];
    size_t n;
    while ((n = DRV_TakeTransportConns(tables->conn, xprt, handles, 64)) != 0) {
        dbsv_p_drop_held(0, true);
        for (size_t i = 0; i < n; ++i) {
            /* The client can no longer commit: what it left undone is
             * undone, so that its locks go with it. */
            int rolled = dbengine.table->DRV_Rollback(handles[i]);
            int ended = dbengine.table->DRV_Disconnect(handles[i]);
            log_message(LOG_LEVEL_INFO, LOG_AT,
                        "client connection ended: connection 0x%08x rolled back (%d) and "
                        "disconnected (%d)",
                        handles[i], rolled, ended);
        }
    }
}

void DBSV_SetBackend(const DRV_HANDLE_TABLES *tables, const char *error_form)
{
    __atomic_store_n(&dbsv_p_tables, tables, __ATOMIC_RELEASE);
    dbsv_p_error_form = tables ? error_form : nullptr;
    __atomic_store_n(&tvxrpc::svc_conn_end_hook, tables ? &DBSV_TransportEnded : nullptr,
                     __ATOMIC_RELEASE);
}

void dbsv_p_caller(const tvxrpc::svc_req *request, DRV_OWNER *caller)
{
    *caller = DRV_OWNER{};
    if (!request || !request->rq_xprt)
        return;
    const tvxrpc::SVCXPRT *xprt = request->rq_xprt;
    if (xprt->xp_addrlen <= 0)
        return;
    (void)DRV_OwnerFromSockaddr(reinterpret_cast<const sockaddr *>(&xprt->xp_raddr),
                                static_cast<socklen_t>(xprt->xp_addrlen), caller);
}

uint32_t dbsv_p_check_owner(const tvxrpc::svc_req *request, uint32_t handle)
{
    DRV_OWNER caller;
    dbsv_p_caller(request, &caller);
    /* A call over another transport than the one that made the connection
     * leaves it to its clients when that one ends. */
    return static_cast<uint32_t>(
        DRV_CheckHandleOver(dbsv_p_tables, handle, &caller, request ? request->rq_xprt : nullptr));
}

uint32_t dbsv_p_gate(const tvxrpc::svc_req *request, unsigned slot, uint32_t handle)
{
    if (DRV_SlotIsEmpty(dbengine.table, slot))
        return DRV_ERR_NOT_CAPABLE;
    uint32_t rc = dbsv_p_check_owner(request, handle);
    /* Rows held back for a Fetch belong to the result as it stands: a call
     * on the statement that may change it drops them, a Disconnect drops
     * all. Fetch itself, the error texts and the descriptions leave them. */
    static constexpr unsigned keeps[] = {0, 2, 9, 15, 16, 19, 46, 51};
    if (rc == 0 && dbsv_p_any_held &&
        std::find(std::begin(keeps), std::end(keeps), slot) == std::end(keeps))
        dbsv_p_drop_held(handle, slot == 6);
    return rc;
}

/* ---- Information and options ------------------------------------------ */

void dbsv_getinfo(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<GETINFO_ARGS *>(args_area);
    auto *res = static_cast<GETINFO_RES *>(result_area);
    const uint32_t kind = DRV_CodeKind(args->info_id);

    char buffer[DBSV_INFO_BUFFER];
    memset(buffer, 0, sizeof buffer);
    /* Agent-level codes name the shared environment: no owner to check. */
    uint32_t rc = DRV_CodeLevel(args->info_id) == DRV_LEVEL_AGENT
                      ? (DRV_SlotIsEmpty(dbengine.table, 0) ? DRV_ERR_NOT_CAPABLE : 0)
                      : dbsv_p_gate(request, 0, args->handle);
    if (rc == 0)
        rc = static_cast<uint32_t>(dbengine.table->DRV_GetInfo(
            args->handle, args->info_id, buffer, sizeof buffer, nullptr));
    res->rc = rc;

    /* The value's form follows the code, whatever the slot answered. */
    if (kind == DRV_KIND_TEXT) {
        res->value.kind = INFOVAL_TEXT;
        res->value.text = dbsv_p_buffer_text(buffer, sizeof buffer);
    } else if (kind == DRV_KIND_INT) {
        res->value.kind = INFOVAL_NUMBER;
        memcpy(&res->value.number, buffer, sizeof res->value.number);
    } else {
        res->value.kind = INFOVAL_NONE;
    }
}

namespace {

/*
 * The two options served here rather than by a backend: the key file of the
 * process's TLS context (0x11030001) and the start of TLS on the calling
 * connection (0x10030002), both for the calling transport (dbsv/srvssl.h).
 * Answers whether the option is one of them, with *rc set; neither reaches a
 * slot.
 */
bool dbsv_p_tls_option(tvxrpc::svc_req *request, const SETOPTION_ARGS *args, uint32_t *rc)
{
    if (args->option == DRV_OPT_TLS_KEYFILE)
        *rc = dbsv_sslinit(request->rq_xprt, args->value.text);
    else if (args->option == DRV_OPT_TLS_START)
        *rc = dbsv_sslstart(request->rq_xprt);
    else
        return false;
    return true;
}

}  // namespace

void dbsv_setoption(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<SETOPTION_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    const uint32_t kind = DRV_CodeKind(args->option);

    /* A value of another kind than the option's would be read as the wrong
     * thing by the slot (a number taken for a text pointer). */
    if ((kind == DRV_KIND_TEXT && args->value.kind != INFOVAL_TEXT) ||
        (kind == DRV_KIND_INT && args->value.kind != INFOVAL_NUMBER)) {
        *res = DBSV_ERR_OPTION_KIND;
        return;
    }
    if (dbsv_p_tls_option(request, args, res))
        return;
    if (kind != DRV_KIND_TEXT && kind != DRV_KIND_INT) {
        *res = 1;
        return;
    }

    uint32_t rc = DRV_CodeLevel(args->option) == DRV_LEVEL_AGENT
                      ? (DRV_SlotIsEmpty(dbengine.table, 1) ? DRV_ERR_NOT_CAPABLE : 0)
                      : dbsv_p_gate(request, 1, args->handle);
    if (rc == 0) {
        const void *value = kind == DRV_KIND_TEXT ? static_cast<const void *>(args->value.text)
                                                  : static_cast<const void *>(&args->value.number);
        rc = static_cast<uint32_t>(dbengine.table->DRV_SetOption(args->handle, args->option, value));
    }
    *res = rc;
}

void dbsv_geterrors(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t handle = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<GETERRORS_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 2, handle);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_GetErrors(handle, &res->errors));
}

/* ---- Environment and connections -------------------------------------- */

void dbsv_envinit(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<ENVINIT_ARGS *>(args_area);
    auto *res = static_cast<HANDLE_RES *>(result_area);
    if (DRV_SlotIsEmpty(dbengine.table, 3)) {
        res->rc = DRV_ERR_NOT_CAPABLE;
        return;
    }
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_EnvInit(args, &res->handle));
    if (res->rc == 0)
        DBSV_EnvRefAdd(request);
}

void dbsv_envdone(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t env = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 4, env);
    /* Only a reference the client took itself may be given back: the
     * backend's count is shared, and its last reference ends every other
     * client's connections. */
    if (*res == 0 && !DBSV_EnvRefHeld(request))
        *res = DRV_ERR_INVALID_HANDLE;
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_EnvDone(env));
    if (*res == 0)
        DBSV_EnvRefDrop(request);
}

void dbsv_connect(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<CONNECT_ARGS *>(args_area);
    auto *res = static_cast<CONNECT_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 5, args->environment);
    if (res->rc != 0)
        return;

    /* A failed attempt's records come to this thread's own list instead of
     * the shared environment's, so the reply carries this client's texts
     * only, even when several connects fail at once. */
    ERRLIST records{};
    {
        ERR_CONNECT_RECEIVER receiver(&records);
        res->rc = static_cast<uint32_t>(
            dbengine.table->DRV_Connect(args->environment, args->params, &res->connection));
    }
    if (res->rc != 0) {
        res->message = dbsv_p_connect_message(&records);
        return;
    }
    ERR_Clear(&records);

    /* Until its owner is recorded the new connection serves no client. */
    DRV_OWNER caller;
    dbsv_p_caller(request, &caller);
    if (!dbsv_p_tables ||
        DRV_SetConnOwner(dbsv_p_tables->conn, res->connection, &caller) != DRV_OK) {
        (void)dbengine.table->DRV_Disconnect(res->connection);
        res->connection = 0;
        res->rc = DRV_ERR_INVALID_HANDLE;
        return;
    }
    /* Made over a client's own connection: it ends with that connection. */
    if (dbsv_p_over_stream(request))
        (void)DRV_SetConnTransport(dbsv_p_tables->conn, res->connection, request->rq_xprt);
}

/* The routines that pass a bare handle to their slot and answer its code. */
#define DBSV_HANDLE_ROUTINE(routine, slot, member)                                    \
    void routine(tvxrpc::svc_req *request, void *args_area, void *result_area)        \
    {                                                                                 \
        uint32_t handle = *static_cast<uint32_t *>(args_area);                        \
        auto *res = static_cast<uint32_t *>(result_area);                             \
        *res = dbsv_p_gate(request, slot, handle);                                    \
        if (*res == 0)                                                                \
            *res = static_cast<uint32_t>(dbengine.table->member(handle));             \
    }

DBSV_HANDLE_ROUTINE(dbsv_disconnect, 6, DRV_Disconnect)
DBSV_HANDLE_ROUTINE(dbsv_freecursor, 8, DRV_FreeCursor)
DBSV_HANDLE_ROUTINE(dbsv_execute, 13, DRV_Execute)
DBSV_HANDLE_ROUTINE(dbsv_closecursor, 20, DRV_CloseCursor)
DBSV_HANDLE_ROUTINE(dbsv_commit, 21, DRV_Commit)
DBSV_HANDLE_ROUTINE(dbsv_rollback, 22, DRV_Rollback)
DBSV_HANDLE_ROUTINE(dbsv_moreresults, 24, DRV_MoreResults)

void dbsv_alloccursor(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t conn = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<HANDLE_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 7, conn);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_AllocCursor(conn, &res->handle));
}

void dbsv_getcursorname(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t stmt = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<TEXT_RES *>(result_area);
    char buffer[DBSV_CURSOR_NAME_BUFFER];
    buffer[0] = '\0';
    res->rc = dbsv_p_gate(request, 9, stmt);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(
            dbengine.table->DRV_GetCursorName(stmt, buffer, sizeof buffer, nullptr));
    if (res->rc != 0)
        buffer[0] = '\0';
    res->text = dbsv_p_buffer_text(buffer, sizeof buffer);
}

void dbsv_setcursorname(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<TEXT_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 10, args->handle);
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_SetCursorName(args->handle, args->text));
}

void dbsv_prepare(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<TEXT_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 11, args->handle);
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_Prepare(args->handle, args->text));
}

void dbsv_nativesql(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<TEXT_ARGS *>(args_area);
    auto *res = static_cast<TEXT_RES *>(result_area);
    char buffer[DBSV_NATIVE_SQL_BUFFER];
    buffer[0] = '\0';
    res->rc = dbsv_p_gate(request, 17, args->handle);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_NativeSql(
            args->handle, args->text, buffer, sizeof buffer, nullptr));
    res->text = dbsv_p_buffer_text(buffer, sizeof buffer);
}

void dbsv_unsupported(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<UNSUPPORTED_ARGS *>(args_area);
    auto *res = static_cast<UNSUPPORTED_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 14, args->statement);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_Unsupported(
            args->statement, args->value1, args->value2, &res->value));
}

/* GetColDescs and GetParamDescs: the slot's u16 count becomes the array's. */
#define DBSV_DESCS_ROUTINE(routine, slot, member)                                     \
    void routine(tvxrpc::svc_req *request, void *args_area, void *result_area)        \
    {                                                                                 \
        uint32_t stmt = *static_cast<uint32_t *>(args_area);                          \
        auto *res = static_cast<COLDESCS_RES *>(result_area);                         \
        uint16_t count = 0;                                                           \
        res->rc = dbsv_p_gate(request, slot, stmt);                                   \
        if (res->rc == 0)                                                             \
            res->rc = static_cast<uint32_t>(                                          \
                dbengine.table->member(stmt, &count, &res->descs.items));             \
        res->descs.count = res->descs.items ? count : 0;                              \
    }

DBSV_DESCS_ROUTINE(dbsv_getcoldescs, 15, DRV_GetColDescs)
DBSV_DESCS_ROUTINE(dbsv_getparamdescs, 16, DRV_GetParamDescs)

void dbsv_fetch(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<FETCH_ARGS *>(args_area);
    auto *res = static_cast<FETCH_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 19, args->statement);
    if (res->rc == 0 && dbsv_p_fetch_held(args->statement, args->rows, &res->rows, &res->rc))
        return;
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(
            dbengine.table->DRV_Fetch(args->statement, args->rows, &res->rows));
}

void dbsv_gettypelist(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<GETTYPELIST_ARGS *>(args_area);
    auto *res = static_cast<GETTYPELIST_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 23, args->connection);
    if (res->rc != 0)
        return;
    auto *list = static_cast<TYPELIST *>(calloc(1, sizeof(TYPELIST)));
    if (!list) {
        res->rc = RS_ERR_NOMEM;
        return;
    }
    list->version = args->version;
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_GetTypeList(args->connection, list));

    /* The slot points the list at the backend's fixed table: the reply
     * carries a copy, so that freeing the result frees only the copy. */
    const TYPEENTRY *fixed = list->entries;
    list->entries = nullptr;
    if (list->count != 0 && fixed) {
        list->entries = static_cast<TYPEENTRY *>(calloc(list->count, sizeof(TYPEENTRY)));
        if (list->entries)
            memcpy(list->entries, fixed, list->count * sizeof(TYPEENTRY));
    }
    if (!list->entries)
        list->count = 0;
    /* Only version 1 can be coded; another version goes absent. */
    if (list->version != 1) {
        free(list->entries);
        free(list);
        list = nullptr;
    }
    res->list = list;
}

/* ---- Data at execution and long values -------------------------------- */

void dbsv_paramdata(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t stmt = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<PARAMDATA_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 38, stmt);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_ParamData(
            stmt, &res->param, &res->row, &res->row_status.items, &res->row_status.count));
    if (!res->row_status.items)
        res->row_status.count = 0;
}

void dbsv_putdata(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<PUTDATA_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 39, args->statement);
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_PutData(
            args->statement, args->value_type, args->indicator, args->data.bytes,
            args->data.length));
}

namespace {

void dbsv_p_getdata(tvxrpc::svc_req *request, unsigned slot, void *args_area, void *result_area)
{
    auto *args = static_cast<GETDATA_ARGS *>(args_area);
    auto *res = static_cast<DATACHUNK *>(result_area);
    res->rc = dbsv_p_gate(request, slot, args->statement);
    if (res->rc != 0)
        return;
    DRV_GetData_fn fn = slot == 40 ? dbengine.table->DRV_GetData : dbengine.table->DRV_GetLongData;
    void *data = nullptr;
    uint32_t length = 0;
    res->rc = static_cast<uint32_t>(fn(args->statement, static_cast<uint32_t>(args->column),
                                       static_cast<uint32_t>(args->row), args->max_length,
                                       &data, &length, &res->value_type, &res->length));
    res->data.bytes = static_cast<uint8_t *>(data);
    res->data.length = data ? length : 0;
}

}  // namespace

void dbsv_getdata(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_getdata(request, 40, args_area, result_area);
}

void dbsv_getlongdata(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_getdata(request, 48, args_area, result_area);
}
