/*
 * The XA worker layer of tvx_java_agent: installed over the engine's
 * driver-operations table above the cursor library, it runs the XA calls of
 * a connection whose XA open asked for a worker on that connection's own
 * worker thread, and while the connection's XA resource is open its
 * statement traffic too; every other call passes to the layer below on the
 * calling thread. The calling thread hands a call over in a TP_TASKARGS
 * record in its own frame and blocks until the worker has run it.
 *
 * A connection's TP_CONTEXT hangs from its CONN_HEAD (tp_context): made by
 * its first XA open here, replaced by a later XA open unless `keep`,
 * released after a successful Disconnect, and its worker stopped when the
 * client that made it goes away without a Disconnect.
 *
 * A connection handle may serve several transports at once, so a client
 * can go while another one's call is on the worker: a context's routing
 * fields are read and written under one lock of the layer, and a worker is
 * stopped only once no call is queued on it or running there.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"
#include "threadpool/tp-worker.h"

struct TP_CONTEXT {
    uint32_t enabled;    /* the worker flag of the XA open that made it */
    uint32_t xa_open;    /* 1 while the connection's XA resource is open */
    uint32_t keep;       /* 1: survives the connection's later XA opens */
    TP_WORKER *worker;   /* present exactly when enabled */
    uint32_t posters;    /* calls handed to the worker and not yet back */
};

/* 0, or 43 when the engine's flags word is 0 (nothing changes). Once. */
uint32_t TP_Init(DBENGINE *engine);
/* The last environment has ended: nothing to do. */
void TP_Shutdown();

/* The context's XA-open mark; 0 for no context. */
uint32_t TP_IsXAOpen(TP_CONTEXT *context);
/* Sets the mark (1 for a nonzero flag) and answers 0; 21 for no context. */
uint32_t TP_SetXAOpen(TP_CONTEXT *context, uint32_t flag);

/*
 * Run by a client connection's thread as it ends: the workers of the
 * connections that this thread gave workers through XA open are stopped
 * and joined; the contexts stay, without worker and not enabled, so a later
 * call of such a connection runs on its calling thread.
 */
void TP_ClientThreadEnded();

/* The layer's slots (arguments as in drv.h). */
int TP_Disconnect(uint32_t conn);
int TP_AllocCursor(uint32_t conn, uint32_t *stmt_out);
int TP_FreeCursor(uint32_t stmt);
int TP_Prepare(uint32_t stmt, const char *sql);
int TP_Execute(uint32_t stmt);
int TP_Fetch(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows);
int TP_CloseCursor(uint32_t stmt);
int TP_MoreResults(uint32_t stmt);
int TP_ParamData(uint32_t stmt, int32_t *parameter_out, int32_t *row_out,
                 uint16_t **row_status_out, uint32_t *row_status_count_out);
int TP_PutData(uint32_t stmt, uint32_t value_type, int16_t indicator, const void *data,
               uint32_t length);
int TP_PrepBindExec(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                    const PARAMDESC *params);
int TP_ExecParamDescs(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                      const NPARAMDESC *params);
int TP_XaClose(uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags);
int TP_XaCommit(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int TP_XaComplete(uint32_t conn, int32_t *handle, int32_t *return_value_out, int32_t rmid,
                  int32_t flags);
int TP_XaEnd(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int TP_XaForget(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int TP_XaOpen(uint32_t conn, uint32_t with_worker, const char *xa_info, int32_t rmid,
              int32_t flags);
int TP_XaPrepare(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int TP_XaRecover(uint32_t conn, XID *xids, uint32_t count, int32_t rmid, int32_t flags);
int TP_XaRollback(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int TP_XaStart(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
