/*
 * libFuzzer target over the dispatcher and the server routines: any
 * procedure number with any argument bytes, decoded, run through its
 * server routine against a backend table that takes and frees what it is
 * handed and reads every array up to the count it is given, then encoded
 * as the reply and freed.
 *
 * The first input byte is the procedure number (0 to 255, so the refused
 * numbers are reached too); the rest is the argument stream. The calls
 * come from 127.0.0.1, which owns the one connection (0xbbbb0000) and
 * statement (0xcccc0000); other handles are refused. The sanitizers report
 * a block freed twice (a taken pointer left in the argument area), a leak,
 * or a slot reading past an array whose count the routine passed down.
 * Built and run by tests/fuzz/run.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbsv/dbsv_code.h"
#include "dbsv/dispatch.h"
#include "dbsv/drv.h"
#include "dbsv/drvowner.h"
#include "util/handle.h"

namespace {

/* ---- A backend that takes what it is given ------------------------------ */

volatile uint32_t sink;

void touch(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        sink = sink + b[i];
}

void drop(ROWSET *rs)
{
    if (!rs)
        return;
    RS_Free(rs);
    free(rs);
}

int z_SetParamData(uint32_t, ROWSET *rs) { drop(rs); return 0; }
int z_SetParamInfo(uint32_t, uint16_t n, const PARAMDESC *p) { if (n) touch(p, n * sizeof *p); return 0; }
int z_SetParamDescs(uint32_t, uint16_t n, const NPARAMDESC *p) { if (n) touch(p, n * sizeof *p); return 0; }
int z_SetPos(uint32_t, int32_t, uint16_t, uint16_t, uint16_t **st, uint32_t *nst, ROWSET *rs,
             uint16_t *cols, uint16_t ncols)
{
    if (cols && ncols)
        touch(cols, ncols * sizeof *cols);
    drop(rs);
    free(cols);
    *st = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
    *nst = 1;
    return 0;
}
int z_BulkOperations(uint32_t, uint16_t, const uint32_t *bm, uint16_t n, ROWSET *rs,
                     uint16_t *cols, uint16_t, uint16_t **st, uint16_t *processed, FETCHBLOCK **)
{
    if (n)
        touch(bm, n * sizeof *bm);
    drop(rs);
    free(cols);
    *st = static_cast<uint16_t *>(calloc(n ? n : 1, sizeof(uint16_t)));
    *processed = static_cast<uint16_t>(n + 1); /* one too many: the routine bounds it */
    return 0;
}
int z_PrepBindExec(uint32_t, const char *, ROWSET *rs, uint16_t n, const PARAMDESC *p)
{
    if (n)
        touch(p, n * sizeof *p);
    drop(rs);
    return 0;
}
int z_ExecParamDescs(uint32_t, const char *, ROWSET *rs, uint16_t n, const NPARAMDESC *p)
{
    if (n)
        touch(p, n * sizeof *p);
    drop(rs);
    return 0;
}
int z_ExecDescribe(uint32_t, const char *, ROWSET *rs, uint16_t n, const PARAMDESC *p, int32_t *,
                   uint16_t *, COLDESC **, uint16_t *, COLDESC **, int32_t *)
{
    if (n)
        touch(p, n * sizeof *p);
    drop(rs);
    return 0;
}
int z_ExecDescribeExtra(uint32_t, const char *, ROWSET *rs, uint16_t n, const PARAMDESC *p,
                        int32_t *, uint16_t *, COLDESC **, uint16_t *, COLDESC **, uint16_t *,
                        ATTR **, int32_t *)
{
    if (n)
        touch(p, n * sizeof *p);
    drop(rs);
    return 0;
}
int z_ExecBatch(uint32_t, uint16_t n, BATCHSTMT *st, uint16_t *nout, int32_t **counts)
{
    for (uint16_t i = 0; i < n; i++) {
        touch(&st[i], sizeof st[i]);
        drop(st[i].data);
    }
    *nout = n;
    *counts = static_cast<int32_t *>(calloc(n ? n : 1, sizeof(int32_t)));
    return 0;
}
int z_PutData(uint32_t, uint32_t, int16_t, const void *d, uint32_t len) { if (d && len) touch(d, len); return 0; }
int z_XaRecover(uint32_t, XID *xids, uint32_t count, int32_t, int32_t)
{
    touch(xids, count * sizeof *xids);
    return static_cast<int>(count);
}

const TYPEENTRY types[1] = {{4, 10, 1}};
int z_GetTypeList(uint32_t, TYPELIST *l)
{
    if (l->version != 1)
        return 43;
    l->count = 1;
    l->entries = const_cast<TYPEENTRY *>(types);
    return 0;
}

HANDLE_TABLE env_t, conn_t, stmt_t;
DRV_HANDLE_TABLES tables{&env_t, &conn_t, &stmt_t};
CONN_HEAD conn;
STMT_HEAD stmt;
int env_record;
DRV_TABLE table;

/* ---- A transport over the input ------------------------------------------ */

struct Input {
    const uint8_t *data;
    size_t size;
};

bool_t z_getargs(tvxrpc::SVCXPRT *x, xdrproc_t proc, void *args)
{
    auto *in = static_cast<Input *>(x->xp_p1);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(const_cast<uint8_t *>(in->data)),
                  static_cast<u_int>(in->size), XDR_DECODE);
    bool_t ok = reinterpret_cast<bool_t (*)(XDR *, void *)>(proc)(&xdrs, args);
    xdr_destroy(&xdrs);
    return ok;
}

bool_t z_freeargs(tvxrpc::SVCXPRT *, xdrproc_t proc, void *args)
{
    XDR xdrs;
    xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
    return reinterpret_cast<bool_t (*)(XDR *, void *)>(proc)(&xdrs, args);
}

bool_t z_reply(tvxrpc::SVCXPRT *, struct rpc_msg *msg)
{
    if (msg->rm_reply.rp_stat != MSG_ACCEPTED || msg->acpted_rply.ar_stat != SUCCESS)
        return TRUE;
    static std::vector<char> out(4 << 20);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    bool_t ok = reinterpret_cast<bool_t (*)(XDR *, void *)>(msg->acpted_rply.ar_results.proc)(
        &xdrs, msg->acpted_rply.ar_results.where);
    xdr_destroy(&xdrs);
    return ok;
}

bool_t z_recv(tvxrpc::SVCXPRT *, struct rpc_msg *) { return FALSE; }
tvxrpc::xprt_stat z_stat(tvxrpc::SVCXPRT *) { return tvxrpc::XPRT_IDLE; }
void z_destroy(tvxrpc::SVCXPRT *) {}
bool_t z_control(tvxrpc::SVCXPRT *, uint32_t, void *) { return FALSE; }

const tvxrpc::XP_OPS ops = {z_recv, z_stat, z_getargs, z_reply, z_freeargs, z_destroy, z_control};

bool setup()
{
    handle_table_init(&env_t, 0xAAAA);
    handle_table_init(&conn_t, 0xBBBB);
    handle_table_init(&stmt_t, 0xCCCC);
    uint32_t h;
    handle_alloc(&env_t, &h, &env_record);
    handle_alloc(&conn_t, &h, &conn);
    handle_alloc(&stmt_t, &h, &stmt);
    stmt.conn = &conn;
    in_addr_t local = htonl(INADDR_LOOPBACK);
    DRV_OwnerSet(&conn.owner, AF_INET, &local, sizeof local);

    table.DRV_SetParamData = z_SetParamData;
    table.DRV_SetParamInfo = z_SetParamInfo;
    table.DRV_SetParamDescs = z_SetParamDescs;
    table.DRV_SetPos = z_SetPos;
    table.DRV_BulkOperations = z_BulkOperations;
    table.DRV_PrepBindExec = z_PrepBindExec;
    table.DRV_ExecParamDescs = z_ExecParamDescs;
    table.DRV_ExecDescribe = z_ExecDescribe;
    table.DRV_ExecDescribeExtra = z_ExecDescribeExtra;
    table.DRV_ExecBatch = z_ExecBatch;
    table.DRV_PutData = z_PutData;
    table.DRV_XaRecover = z_XaRecover;
    table.DRV_GetTypeList = z_GetTypeList;
    DRV_FillEmptySlots(&table);
    dbengine.flags = DBENGINE_THREADED;
    dbengine.table = &table;
    DBSV_SetBackend(&tables, ERR_TEXT_FORM_ODBC);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    (void)ready;
    if (size < 1)
        return 0;
    Input in{data + 1, size - 1};
    tvxrpc::SVCXPRT xprt{};
    xprt.xp_ops = &ops;
    xprt.xp_p1 = &in;
    xprt.xp_raddr.sin_family = AF_INET;
    xprt.xp_raddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    xprt.xp_addrlen = sizeof xprt.xp_raddr;
    tvxrpc::svc_req rq{};
    rq.rq_prog = DBSV_PROGRAM;
    rq.rq_vers = DBSV_VERSION;
    rq.rq_proc = data[0];
    rq.rq_xprt = &xprt;
    dbsv_prog_2(&rq, &xprt);
    return 0;
}
