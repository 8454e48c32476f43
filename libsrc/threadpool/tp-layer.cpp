/*
 * The XA worker layer's table, contexts and routing (see threadpool.h).
 *
 * Each handed-over call travels in a TP_TASKARGS record of its shape: the
 * slot's arguments in the slot's order, the lower layer's function and the
 * answer; one run function per shape calls the lower function on the
 * worker. The record lives in the caller's frame, which stays valid because
 * a post returns only after the worker has finished the task.
 *
 * A connection's calls may come from more than one transport (the owner
 * check lets a client's other connections use its handles), so one client
 * can go while another's call is on the worker. The routing fields of every
 * context (the connection's context pointer, enabled, xa_open, worker and
 * the count of posters) are read and written under tp_route_lock; a poster
 * is counted from its routing decision until its post is back, and a worker
 * is taken from its context and stopped only when that count is 0, so that
 * no task is lost in a stopped worker's channel and no wait object is freed
 * under a waiting poster.
 */
#include "threadpool/threadpool.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "dbsv/backend.h"
#include "util/handle.h"
#include "util/utalloc.h"

namespace {

constexpr int TP_NOT_HANDED_OVER = 171;  /* IM933 */
constexpr int TP_XAER_RMERR = -3;
constexpr int TP_XAER_INVAL = -5;
constexpr uint32_t TP_INFO_KEEP_CONTEXT = 0x22010017;

DBENGINE tp_lower;
DRV_TABLE tp_drv_table;

std::mutex tp_route_lock;
std::condition_variable tp_posters_gone;  /* a context's posters fell to 0 */

/* The connections (and their contexts) to which this client thread's XA
 * opens gave a worker; both must still match when the thread ends, since a
 * freed handle goes to the next connection. */
struct TP_MADE_HERE {
    uint32_t conn;
    TP_CONTEXT *context;
};
thread_local std::vector<TP_MADE_HERE> tp_workers_made_here;

void tp_p_ForgetHere(const TP_CONTEXT *context)
{
    std::erase_if(tp_workers_made_here,
                  [context](const TP_MADE_HERE &made) { return made.context == context; });
}

CONN_HEAD *tp_p_Conn(uint32_t conn)
{
    return static_cast<CONN_HEAD *>(handle_lookup(&conn_handles, conn));
}

CONN_HEAD *tp_p_StmtConn(uint32_t stmt)
{
    auto *head = static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, stmt));
    return head ? head->conn : nullptr;
}

bool tp_p_OnWorker(const TP_CONTEXT *context)
{
    return context && context->xa_open == 1 && context->enabled;
}

/* Under tp_route_lock: the context's worker with the caller counted as its
 * poster, or null (nothing counted) when the context has none. */
TP_WORKER *tp_p_TakePoster(TP_CONTEXT *context)
{
    if (!context->worker)
        return nullptr;
    context->posters++;
    return context->worker;
}

void tp_p_PosterBack(TP_CONTEXT *context)
{
    std::lock_guard<std::mutex> guard(tp_route_lock);
    if (--context->posters == 0)
        tp_posters_gone.notify_all();
}

/* The post of a poster counted by tp_p_TakePoster; the count goes back
 * whatever the post answers. */
uint32_t tp_p_Post(TP_CONTEXT *context, TP_WORKER *worker, void (*run)(void *), void *args)
{
    uint32_t done = tp_WorkerSubmit(worker, run, args);
    tp_p_PosterBack(context);
    return done;
}

uint32_t tp_RunOnWorker(TP_CONTEXT *context, void (*run)(void *), void *args)
{
    TP_WORKER *worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        worker = tp_p_TakePoster(context);
    }
    if (!worker)
        return 0;
    return tp_p_Post(context, worker, run, args);
}

void tp_ContextInit(TP_CONTEXT *context, uint32_t with_worker)
{
    context->enabled = with_worker;
    context->xa_open = 0;
    context->keep = 1;
    context->worker = nullptr;
    context->posters = 0;
    if (with_worker) {
        context->worker = static_cast<TP_WORKER *>(s_alloc(1, sizeof(TP_WORKER)));
        tp_WorkerInit(context->worker);
    }
}

/* Takes the worker from the context once no call is queued on it or runs
 * there; later calls find no worker. The context is then not enabled when
 * disable is set (its calls run on their calling threads). */
void tp_p_ContextStop(TP_CONTEXT *context, bool disable)
{
    TP_WORKER *worker = nullptr;
    {
        std::unique_lock<std::mutex> lock(tp_route_lock);
        if (disable)
            context->enabled = 0;
        worker = context->worker;
        context->worker = nullptr;
        tp_posters_gone.wait(lock, [context] { return context->posters == 0; });
    }
    if (!worker)
        return;
    tp_WorkerStop(worker);
    free(worker);
}

void tp_ContextStop(TP_CONTEXT *context)
{
    tp_p_ContextStop(context, false);
}

/* Task records, one per shape, and their run functions. */

struct TP_ARGS_STMT {
    uint32_t stmt;
    int (*lower)(uint32_t);
    uint32_t result;
};
void tp_p_RunStmt(void *raw)
{
    auto *a = static_cast<TP_ARGS_STMT *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt));
}

struct TP_ARGS_PREPARE {
    uint32_t stmt;
    const char *sql;
    DRV_Prepare_fn lower;
    uint32_t result;
};
void tp_p_RunPrepare(void *raw)
{
    auto *a = static_cast<TP_ARGS_PREPARE *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt, a->sql));
}

struct TP_ARGS_ALLOC {
    uint32_t conn;
    uint32_t *stmt_out;
    DRV_AllocCursor_fn lower;
    uint32_t result;
};
void tp_p_RunAlloc(void *raw)
{
    auto *a = static_cast<TP_ARGS_ALLOC *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->conn, a->stmt_out));
}

struct TP_ARGS_FETCH {
    uint32_t stmt;
    uint16_t rows_wanted;
    ROWSET *rows;
    DRV_Fetch_fn lower;
    uint32_t result;
};
void tp_p_RunFetch(void *raw)
{
    auto *a = static_cast<TP_ARGS_FETCH *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt, a->rows_wanted, a->rows));
}

struct TP_ARGS_PUTDATA {
    uint32_t stmt;
    uint32_t value_type;
    int16_t indicator;
    const void *data;
    uint32_t length;
    DRV_PutData_fn lower;
    uint32_t result;
};
void tp_p_RunPutData(void *raw)
{
    auto *a = static_cast<TP_ARGS_PUTDATA *>(raw);
    a->result = static_cast<uint32_t>(
        a->lower(a->stmt, a->value_type, a->indicator, a->data, a->length));
}

struct TP_ARGS_PARAMDATA {
    uint32_t stmt;
    int32_t *parameter_out;
    int32_t *row_out;
    uint16_t **row_status_out;
    uint32_t *row_status_count_out;
    DRV_ParamData_fn lower;
    uint32_t result;
};
void tp_p_RunParamData(void *raw)
{
    auto *a = static_cast<TP_ARGS_PARAMDATA *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt, a->parameter_out, a->row_out,
                                               a->row_status_out, a->row_status_count_out));
}

struct TP_ARGS_PBE {
    uint32_t stmt;
    const char *sql;
    ROWSET *data;
    uint16_t count;
    const PARAMDESC *params;
    DRV_PrepBindExec_fn lower;
    uint32_t result;
};
void tp_p_RunPrepBindExec(void *raw)
{
    auto *a = static_cast<TP_ARGS_PBE *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt, a->sql, a->data, a->count, a->params));
}

struct TP_ARGS_EPD {
    uint32_t stmt;
    const char *sql;
    ROWSET *data;
    uint16_t count;
    const NPARAMDESC *params;
    DRV_ExecParamDescs_fn lower;
    uint32_t result;
};
void tp_p_RunExecParamDescs(void *raw)
{
    auto *a = static_cast<TP_ARGS_EPD *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->stmt, a->sql, a->data, a->count, a->params));
}

struct TP_ARGS_XAOPEN {
    uint32_t conn;
    uint32_t with_worker;
    const char *xa_info;
    int32_t rmid;
    int32_t flags;
    DRV_XaOpen_fn lower;
    uint32_t result;
};
void tp_p_RunXaOpen(void *raw)
{
    auto *a = static_cast<TP_ARGS_XAOPEN *>(raw);
    a->result = static_cast<uint32_t>(
        a->lower(a->conn, a->with_worker, a->xa_info, a->rmid, a->flags));
}

struct TP_ARGS_XACLOSE {
    uint32_t conn;
    const char *xa_info;
    int32_t rmid;
    int32_t flags;
    DRV_XaClose_fn lower;
    uint32_t result;
};
void tp_p_RunXaClose(void *raw)
{
    auto *a = static_cast<TP_ARGS_XACLOSE *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->conn, a->xa_info, a->rmid, a->flags));
}

/* Commit, end, forget, prepare, rollback and start share one shape. */
struct TP_ARGS_XAXID {
    uint32_t conn;
    const XID *xid;
    int32_t rmid;
    int32_t flags;
    DRV_XaXid_fn lower;
    uint32_t result;
};
void tp_p_RunXaXid(void *raw)
{
    auto *a = static_cast<TP_ARGS_XAXID *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->conn, a->xid, a->rmid, a->flags));
}

struct TP_ARGS_XACOMPLETE {
    uint32_t conn;
    int32_t *handle;
    int32_t *return_value_out;
    int32_t rmid;
    int32_t flags;
    DRV_XaComplete_fn lower;
    uint32_t result;
};
void tp_p_RunXaComplete(void *raw)
{
    auto *a = static_cast<TP_ARGS_XACOMPLETE *>(raw);
    a->result = static_cast<uint32_t>(
        a->lower(a->conn, a->handle, a->return_value_out, a->rmid, a->flags));
}

struct TP_ARGS_XARECOVER {
    uint32_t conn;
    XID *xids;
    uint32_t count;
    int32_t rmid;
    int32_t flags;
    DRV_XaRecover_fn lower;
    uint32_t result;
};
void tp_p_RunXaRecover(void *raw)
{
    auto *a = static_cast<TP_ARGS_XARECOVER *>(raw);
    a->result = static_cast<uint32_t>(a->lower(a->conn, a->xids, a->count, a->rmid, a->flags));
}

/*
 * The statement and connection rule: 21 for an unknown handle, 43 for an
 * empty lower slot, the worker when the connection is enabled and XA-open
 * (171 when the call cannot be handed over), else the calling thread.
 */
template <typename Args>
int tp_p_Route(CONN_HEAD *conn, unsigned slot, void (*run)(void *), Args *args)
{
    if (!conn)
        return DRV_ERR_INVALID_HANDLE;
    if (DRV_SlotIsEmpty(tp_lower.table, slot))
        return DRV_ERR_NOT_CAPABLE;
    TP_CONTEXT *context = nullptr;
    TP_WORKER *worker = nullptr;
    bool on_worker = false;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        context = conn->tp_context;
        on_worker = tp_p_OnWorker(context);
        if (on_worker)
            worker = tp_p_TakePoster(context);
    }
    if (on_worker) {
        if (!worker || !tp_p_Post(context, worker, run, args))
            return TP_NOT_HANDED_OVER;
        return static_cast<int>(args->result);
    }
    run(args);
    return static_cast<int>(args->result);
}

/* XA calls other than open: -5 without a connection or a context; the
 * worker whenever the context is enabled (-3 when it cannot take the call). */
template <typename Args>
int tp_p_RouteXa(uint32_t conn_handle, void (*run)(void *), Args *args)
{
    CONN_HEAD *conn = tp_p_Conn(conn_handle);
    if (!conn)
        return TP_XAER_INVAL;
    TP_CONTEXT *context = nullptr;
    TP_WORKER *worker = nullptr;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        context = conn->tp_context;
        if (!context)
            return TP_XAER_INVAL;
        enabled = context->enabled != 0;
        if (enabled)
            worker = tp_p_TakePoster(context);
    }
    if (enabled) {
        if (!worker || !tp_p_Post(context, worker, run, args))
            return TP_XAER_RMERR;
        return static_cast<int>(args->result);
    }
    run(args);
    return static_cast<int>(args->result);
}

void tp_p_ReleaseContext(CONN_HEAD *conn)
{
    TP_CONTEXT *context = conn->tp_context;
    tp_p_ForgetHere(context);
    tp_ContextStop(context);
    std::lock_guard<std::mutex> guard(tp_route_lock);
    conn->tp_context = nullptr;
    free(context);
}

}  // namespace

uint32_t TP_Init(DBENGINE *engine)
{
    if (!engine || engine->flags == 0)
        return DRV_ERR_NOT_CAPABLE;
    DRV_TABLE replacements{};
    replacements.DRV_Disconnect = TP_Disconnect;
    replacements.DRV_AllocCursor = TP_AllocCursor;
    replacements.DRV_FreeCursor = TP_FreeCursor;
    replacements.DRV_Prepare = TP_Prepare;
    replacements.DRV_Execute = TP_Execute;
    replacements.DRV_Fetch = TP_Fetch;
    replacements.DRV_CloseCursor = TP_CloseCursor;
    replacements.DRV_MoreResults = TP_MoreResults;
    replacements.DRV_ParamData = TP_ParamData;
    replacements.DRV_PutData = TP_PutData;
    replacements.DRV_PrepBindExec = TP_PrepBindExec;
    replacements.DRV_ExecParamDescs = TP_ExecParamDescs;
    replacements.DRV_XaClose = TP_XaClose;
    replacements.DRV_XaCommit = TP_XaCommit;
    replacements.DRV_XaComplete = TP_XaComplete;
    replacements.DRV_XaEnd = TP_XaEnd;
    replacements.DRV_XaForget = TP_XaForget;
    replacements.DRV_XaOpen = TP_XaOpen;
    replacements.DRV_XaPrepare = TP_XaPrepare;
    replacements.DRV_XaRecover = TP_XaRecover;
    replacements.DRV_XaRollback = TP_XaRollback;
    replacements.DRV_XaStart = TP_XaStart;
    /* Installed before over the same table (a later engine initialiser):
     * the engine goes over the layer again. */
    if (tp_lower.table && engine->table == tp_lower.table) {
        engine->table = &tp_drv_table;
        return 0;
    }
    return static_cast<uint32_t>(
        DRV_InstallLayer(engine, &tp_lower, &tp_drv_table, &replacements));
}

void TP_Shutdown() {}

uint32_t TP_IsXAOpen(TP_CONTEXT *context)
{
    if (!context)
        return 0;
    std::lock_guard<std::mutex> guard(tp_route_lock);
    return context->xa_open;
}

uint32_t TP_SetXAOpen(TP_CONTEXT *context, uint32_t flag)
{
    if (!context)
        return DRV_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(tp_route_lock);
    context->xa_open = flag ? 1 : 0;
    return 0;
}

void TP_ClientThreadEnded()
{
    for (const TP_MADE_HERE &made : tp_workers_made_here) {
        CONN_HEAD *conn = tp_p_Conn(made.conn);
        if (!conn)
            continue;
        {
            std::lock_guard<std::mutex> guard(tp_route_lock);
            if (conn->tp_context != made.context || !made.context->worker)
                continue;
        }
        /* Another transport's call may be on the worker: it runs to its
         * end and is answered before the worker goes. */
        tp_p_ContextStop(made.context, true);
    }
    tp_workers_made_here.clear();
}

/* Statement and connection operations */

int TP_AllocCursor(uint32_t conn, uint32_t *stmt_out)
{
    TP_ARGS_ALLOC a{conn, stmt_out, tp_lower.table->DRV_AllocCursor, 0};
    return tp_p_Route(tp_p_Conn(conn), 7, tp_p_RunAlloc, &a);
}

#define TP_P_STMT_SLOT(name, slot, member)                                \
    int name(uint32_t stmt)                                               \
    {                                                                     \
        TP_ARGS_STMT a{stmt, tp_lower.table->member, 0};                  \
        return tp_p_Route(tp_p_StmtConn(stmt), slot, tp_p_RunStmt, &a);   \
    }
TP_P_STMT_SLOT(TP_FreeCursor, 8, DRV_FreeCursor)
TP_P_STMT_SLOT(TP_Execute, 13, DRV_Execute)
TP_P_STMT_SLOT(TP_CloseCursor, 20, DRV_CloseCursor)
TP_P_STMT_SLOT(TP_MoreResults, 24, DRV_MoreResults)
#undef TP_P_STMT_SLOT

int TP_Prepare(uint32_t stmt, const char *sql)
{
    TP_ARGS_PREPARE a{stmt, sql, tp_lower.table->DRV_Prepare, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 11, tp_p_RunPrepare, &a);
}

int TP_Fetch(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows)
{
    TP_ARGS_FETCH a{stmt, rows_wanted, rows, tp_lower.table->DRV_Fetch, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 19, tp_p_RunFetch, &a);
}

int TP_ParamData(uint32_t stmt, int32_t *parameter_out, int32_t *row_out,
                 uint16_t **row_status_out, uint32_t *row_status_count_out)
{
    TP_ARGS_PARAMDATA a{stmt,           parameter_out,  row_out, row_status_out,
                        row_status_count_out, tp_lower.table->DRV_ParamData, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 38, tp_p_RunParamData, &a);
}

int TP_PutData(uint32_t stmt, uint32_t value_type, int16_t indicator, const void *data,
               uint32_t length)
{
    TP_ARGS_PUTDATA a{stmt, value_type, indicator, data, length, tp_lower.table->DRV_PutData, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 39, tp_p_RunPutData, &a);
}

int TP_PrepBindExec(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                    const PARAMDESC *params)
{
    TP_ARGS_PBE a{stmt, sql, data, count, params, tp_lower.table->DRV_PrepBindExec, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 43, tp_p_RunPrepBindExec, &a);
}

int TP_ExecParamDescs(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                      const NPARAMDESC *params)
{
    TP_ARGS_EPD a{stmt, sql, data, count, params, tp_lower.table->DRV_ExecParamDescs, 0};
    return tp_p_Route(tp_p_StmtConn(stmt), 54, tp_p_RunExecParamDescs, &a);
}

/* Disconnect always runs on the calling thread; the worker goes only after
 * the connection has really ended. */
int TP_Disconnect(uint32_t conn)
{
    CONN_HEAD *head = tp_p_Conn(conn);
    if (!head)
        return DRV_ERR_INVALID_HANDLE;
    TP_CONTEXT *context = nullptr;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        context = head->tp_context;
    }
    int rc = tp_lower.table->DRV_Disconnect(conn);
    if (rc == 0 && context) {
        /* The record is gone with the connection: work on the pointer. */
        tp_p_ForgetHere(context);
        tp_ContextStop(context);
        free(context);
    }
    return rc;
}

/* XA */

int TP_XaOpen(uint32_t conn, uint32_t with_worker, const char *xa_info, int32_t rmid,
              int32_t flags)
{
    CONN_HEAD *head = tp_p_Conn(conn);
    if (!head)
        return TP_XAER_INVAL;
    TP_CONTEXT *current = nullptr;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        current = head->tp_context;
    }
    bool existed = current != nullptr;
    uint32_t keep = 0;
    if (existed) {
        keep = current->keep;
        if (!keep) {
            tp_p_ReleaseContext(head);
            current = nullptr;
        }
    }
    if (!current) {
        auto *context = static_cast<TP_CONTEXT *>(s_alloc(1, sizeof(TP_CONTEXT)));
        tp_ContextInit(context, with_worker);
        if (!existed) {
            uint32_t answer = 0;
            uint16_t length = 0;
            int rc = tp_lower.table->DRV_GetInfo(conn, TP_INFO_KEEP_CONTEXT, &answer, 4, &length);
            keep = rc == 0 && answer != 0 ? 1 : 0;
        }
        context->keep = keep;
        {
            std::lock_guard<std::mutex> guard(tp_route_lock);
            head->tp_context = context;
        }
        if (context->worker)
            tp_workers_made_here.push_back(TP_MADE_HERE{conn, context});
        current = context;
    }
    TP_ARGS_XAOPEN a{conn, with_worker, xa_info, rmid, flags, tp_lower.table->DRV_XaOpen, 0};
    uint32_t enabled = 0;
    {
        std::lock_guard<std::mutex> guard(tp_route_lock);
        enabled = current->enabled;
    }
    if (enabled) {
        if (!tp_RunOnWorker(current, tp_p_RunXaOpen, &a))
            return TP_XAER_RMERR;
        return static_cast<int>(a.result);
    }
    tp_p_RunXaOpen(&a);
    return static_cast<int>(a.result);
}

int TP_XaClose(uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags)
{
    TP_ARGS_XACLOSE a{conn, xa_info, rmid, flags, tp_lower.table->DRV_XaClose, 0};
    return tp_p_RouteXa(conn, tp_p_RunXaClose, &a);
}

#define TP_P_XID_SLOT(name, member)                                            \
    int name(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags)       \
    {                                                                          \
        TP_ARGS_XAXID a{conn, xid, rmid, flags, tp_lower.table->member, 0};    \
        return tp_p_RouteXa(conn, tp_p_RunXaXid, &a);                          \
    }
TP_P_XID_SLOT(TP_XaCommit, DRV_XaCommit)
TP_P_XID_SLOT(TP_XaEnd, DRV_XaEnd)
TP_P_XID_SLOT(TP_XaForget, DRV_XaForget)
TP_P_XID_SLOT(TP_XaPrepare, DRV_XaPrepare)
TP_P_XID_SLOT(TP_XaRollback, DRV_XaRollback)
TP_P_XID_SLOT(TP_XaStart, DRV_XaStart)
#undef TP_P_XID_SLOT

int TP_XaComplete(uint32_t conn, int32_t *handle, int32_t *return_value_out, int32_t rmid,
                  int32_t flags)
{
    TP_ARGS_XACOMPLETE a{conn, handle, return_value_out, rmid, flags,
                         tp_lower.table->DRV_XaComplete, 0};
    return tp_p_RouteXa(conn, tp_p_RunXaComplete, &a);
}

int TP_XaRecover(uint32_t conn, XID *xids, uint32_t count, int32_t rmid, int32_t flags)
{
    TP_ARGS_XARECOVER a{conn, xids, count, rmid, flags, tp_lower.table->DRV_XaRecover, 0};
    return tp_p_RouteXa(conn, tp_p_RunXaRecover, &a);
}
