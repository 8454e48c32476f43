/*
 * The dispatcher of program 300272 version 2: the procedure table (argument
 * coder, result coder, server routine and slot of every procedure) and the
 * one routine the RPC runtime calls per accepted call.
 *
 * A call's arguments and result live in two zeroed work areas on the calling
 * thread's stack; their own parts (texts, arrays, optional records) are heap
 * blocks that the coders allocate while decoding and release in their
 * freeing pass. Whatever a server routine hands down to the driver layer it
 * clears from the argument area first, so the freeing pass here never
 * releases a block a slot has taken. The runtime (rpc/svcrt) calls
 * dbsv_prog_2 on the main thread for UDP and on each connection's thread for
 * TCP, concurrently.
 */
#include "dbsv/dispatch.h"

#include <cstdio>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "dbsv/srvrtn.h"
#include "rpc/svcudp.h"
#include "util/log.h"

namespace {

#define DBSV_XDR(fn) reinterpret_cast<xdrproc_t>(fn)
#define DBSV_ROW(proc, name, args, result, routine, slot) \
    {proc, name, DBSV_XDR(args), DBSV_XDR(result), routine, slot}

/* Bare handle arguments, bare error-code and XA-code results. */
bool_t dbsv_p_xdr_handle(XDR *xdrs, uint32_t *handle) { return xdr_handle(xdrs, handle); }
bool_t dbsv_p_xdr_rc(XDR *xdrs, uint32_t *rc) { return xdr_rc(xdrs, rc); }
bool_t dbsv_p_xdr_xa(XDR *xdrs, int32_t *code) { return xdr_sv_long(xdrs, code); }

/* In procedure order; 54 has no row. */
const DBSV_PROC dbsv_p_procs[DBSV_PROC_LAST - 1] = {
    DBSV_ROW(1, "GetInfo", xdr_GETINFO_ARGS, xdr_GETINFO_RES, dbsv_getinfo, 0),
    DBSV_ROW(2, "SetOption", xdr_SETOPTION_ARGS, dbsv_p_xdr_rc, dbsv_setoption, 1),
    DBSV_ROW(3, "GetErrors", dbsv_p_xdr_handle, xdr_GETERRORS_RES, dbsv_geterrors, 2),
    DBSV_ROW(4, "EnvInit", xdr_ENVINIT_ARGS, xdr_HANDLE_RES, dbsv_envinit, 3),
    DBSV_ROW(5, "EnvDone", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_envdone, 4),
    DBSV_ROW(6, "Connect", xdr_CONNECT_ARGS, xdr_CONNECT_RES, dbsv_connect, 5),
    DBSV_ROW(7, "Disconnect", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_disconnect, 6),
    DBSV_ROW(8, "AllocCursor", dbsv_p_xdr_handle, xdr_HANDLE_RES, dbsv_alloccursor, 7),
    DBSV_ROW(9, "FreeCursor", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_freecursor, 8),
    DBSV_ROW(10, "GetCursorName", dbsv_p_xdr_handle, xdr_TEXT_RES, dbsv_getcursorname, 9),
    DBSV_ROW(11, "SetCursorName", xdr_TEXT_ARGS, dbsv_p_xdr_rc, dbsv_setcursorname, 10),
    DBSV_ROW(12, "Prepare", xdr_TEXT_ARGS, dbsv_p_xdr_rc, dbsv_prepare, 11),
    DBSV_ROW(13, "SetParamData", xdr_SETPARAMDATA_ARGS, dbsv_p_xdr_rc, dbsv_setparamdata, 12),
    DBSV_ROW(14, "Execute", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_execute, 13),
    DBSV_ROW(15, "Unsupported", xdr_UNSUPPORTED_ARGS, xdr_UNSUPPORTED_RES, dbsv_unsupported, 14),
    DBSV_ROW(16, "GetColDescs", dbsv_p_xdr_handle, xdr_COLDESCS_RES, dbsv_getcoldescs, 15),
    DBSV_ROW(17, "GetParamDescs", dbsv_p_xdr_handle, xdr_COLDESCS_RES, dbsv_getparamdescs, 16),
    DBSV_ROW(18, "NativeSql", xdr_TEXT_ARGS, xdr_TEXT_RES, dbsv_nativesql, 17),
    DBSV_ROW(19, "SetParamInfo", xdr_SETPARAMINFO_ARGS, dbsv_p_xdr_rc, dbsv_setparaminfo, 18),
    DBSV_ROW(20, "Fetch", xdr_FETCH_ARGS, xdr_FETCH_RES, dbsv_fetch, 19),
    DBSV_ROW(21, "CloseCursor", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_closecursor, 20),
    DBSV_ROW(22, "Commit", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_commit, 21),
    DBSV_ROW(23, "Rollback", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_rollback, 22),
    DBSV_ROW(24, "GetTypeList", xdr_GETTYPELIST_ARGS, xdr_GETTYPELIST_RES, dbsv_gettypelist, 23),
    DBSV_ROW(25, "MoreResults", dbsv_p_xdr_handle, dbsv_p_xdr_rc, dbsv_moreresults, 24),
    DBSV_ROW(26, "ExtendedFetch", xdr_EXTENDEDFETCH_ARGS, xdr_FETCHBLOCK_RES, dbsv_extendedfetch, 36),
    DBSV_ROW(27, "SetPos", xdr_SETPOS_ARGS, xdr_SETPOS_RES, dbsv_setpos, 37),
    DBSV_ROW(28, "GetData", xdr_GETDATA_ARGS, xdr_DATACHUNK, dbsv_getdata, 40),
    DBSV_ROW(29, "PutData", xdr_PUTDATA_ARGS, dbsv_p_xdr_rc, dbsv_putdata, 39),
    DBSV_ROW(30, "DDColumnPrivileges", xdr_DDCOLUMNPRIVILEGES_ARGS, dbsv_p_xdr_rc, dbsv_ddcolumnprivileges, 25),
    DBSV_ROW(31, "DDColumns", xdr_DDCOLUMNS_ARGS, dbsv_p_xdr_rc, dbsv_ddcolumns, 26),
    DBSV_ROW(32, "DDForeignKeys", xdr_DDFOREIGNKEYS_ARGS, dbsv_p_xdr_rc, dbsv_ddforeignkeys, 27),
    DBSV_ROW(33, "DDPrimaryKeys", xdr_DDPRIMARYKEYS_ARGS, dbsv_p_xdr_rc, dbsv_ddprimarykeys, 28),
    DBSV_ROW(34, "DDProcedureColumns", xdr_DDPROCEDURECOLUMNS_ARGS, dbsv_p_xdr_rc, dbsv_ddprocedurecolumns, 29),
    DBSV_ROW(35, "DDProcedures", xdr_DDPROCEDURES_ARGS, dbsv_p_xdr_rc, dbsv_ddprocedures, 30),
    DBSV_ROW(36, "DDSpecialColumns", xdr_DDSPECIALCOLUMNS_ARGS, dbsv_p_xdr_rc, dbsv_ddspecialcolumns, 31),
    DBSV_ROW(37, "DDStatistics", xdr_DDSTATISTICS_ARGS, dbsv_p_xdr_rc, dbsv_ddstatistics, 32),
    DBSV_ROW(38, "DDTablePrivileges", xdr_DDTABLEPRIVILEGES_ARGS, dbsv_p_xdr_rc, dbsv_ddtableprivileges, 33),
    DBSV_ROW(39, "DDTables", xdr_DDTABLES_ARGS, dbsv_p_xdr_rc, dbsv_ddtables, 34),
    DBSV_ROW(40, "DDTypeInfo", xdr_DDTYPEINFO_ARGS, dbsv_p_xdr_rc, dbsv_ddtypeinfo, 35),
    DBSV_ROW(41, "ParamData", dbsv_p_xdr_handle, xdr_PARAMDATA_RES, dbsv_paramdata, 38),
    DBSV_ROW(42, "ScrollFetch", xdr_SCROLLFETCH_ARGS, xdr_FETCHBLOCK_RES, dbsv_scrollfetch, 41),
    DBSV_ROW(43, "BulkOperations", xdr_BULKOPERATIONS_ARGS, xdr_BULKOPERATIONS_RES, dbsv_bulkoperations, 42),
    DBSV_ROW(44, "PrepBindExec", xdr_PREPBINDEXEC_ARGS, dbsv_p_xdr_rc, dbsv_prepbindexec, 43),
    DBSV_ROW(45, "ExecDescribe", xdr_EXECDESCRIBE_ARGS, xdr_EXECDESCRIBE_RES, dbsv_execdescribe, 44),
    DBSV_ROW(46, "AllocPrepare", xdr_ALLOCPREPARE_ARGS, xdr_HANDLE_RES, dbsv_allocprepare, 45),
    DBSV_ROW(47, "DescribeCols", dbsv_p_xdr_handle, xdr_DESCRIBECOLS_RES, dbsv_describecols, 46),
    DBSV_ROW(48, "FetchSplitLong", xdr_SCROLLFETCH_ARGS, xdr_FETCHBLOCK_RES, dbsv_fetchsplitlong, 47),
    DBSV_ROW(49, "GetLongData", xdr_GETDATA_ARGS, xdr_DATACHUNK, dbsv_getlongdata, 48),
    DBSV_ROW(50, "ExecBatch", xdr_EXECBATCH_ARGS, xdr_EXECBATCH_RES, dbsv_execbatch, 49),
    DBSV_ROW(51, "Reserved50", xdr_RESERVED50_ARGS, dbsv_p_xdr_rc, dbsv_reserved50, 50),
    DBSV_ROW(52, "ColAttributes", dbsv_p_xdr_handle, xdr_COLATTRIBUTES_RES, dbsv_colattributes, 51),
    DBSV_ROW(53, "ExecDescribeExtra", xdr_EXECDESCRIBE_ARGS, xdr_EXECDESCRIBEEXTRA_RES, dbsv_execdescribeextra, 52),
    DBSV_ROW(55, "ExecParamDescs", xdr_EXECPARAMDESCS_ARGS, dbsv_p_xdr_rc, dbsv_execparamdescs, 54),
    DBSV_ROW(56, "XaClose", xdr_XACLOSE_ARGS, dbsv_p_xdr_xa, dbsv_xaclose, 55),
    DBSV_ROW(57, "XaCommit", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xacommit, 56),
    DBSV_ROW(58, "XaComplete", xdr_XACOMPLETE_ARGS, xdr_XACOMPLETE_RES, dbsv_xacomplete, 57),
    DBSV_ROW(59, "XaEnd", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xaend, 58),
    DBSV_ROW(60, "XaForget", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xaforget, 59),
    DBSV_ROW(61, "XaOpen", xdr_XAOPEN_ARGS, dbsv_p_xdr_xa, dbsv_xaopen, 60),
    DBSV_ROW(62, "XaPrepare", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xaprepare, 61),
    DBSV_ROW(63, "XaRecover", xdr_XARECOVER_ARGS, xdr_XARECOVER_RES, dbsv_xarecover, 62),
    DBSV_ROW(64, "XaRollback", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xarollback, 63),
    DBSV_ROW(65, "XaStart", xdr_XA_XID_ARGS, dbsv_p_xdr_xa, dbsv_xastart, 64),
    DBSV_ROW(66, "SetParamDescs", xdr_SETPARAMDESCS_ARGS, dbsv_p_xdr_rc, dbsv_setparamdescs, 65),
};

/* Every record a work area receives must fit it. */
#define DBSV_FITS(record) static_assert(sizeof(record) <= DBSV_AREA_SIZE, #record " fits a work area")
DBSV_FITS(GETINFO_ARGS);
DBSV_FITS(GETINFO_RES);
DBSV_FITS(SETOPTION_ARGS);
DBSV_FITS(GETERRORS_RES);
DBSV_FITS(ENVINIT_ARGS);
DBSV_FITS(HANDLE_RES);
DBSV_FITS(CONNECT_ARGS);
DBSV_FITS(CONNECT_RES);
DBSV_FITS(TEXT_ARGS);
DBSV_FITS(TEXT_RES);
DBSV_FITS(SETPARAMDATA_ARGS);
DBSV_FITS(UNSUPPORTED_ARGS);
DBSV_FITS(UNSUPPORTED_RES);
DBSV_FITS(COLDESCS_RES);
DBSV_FITS(SETPARAMINFO_ARGS);
DBSV_FITS(FETCH_ARGS);
DBSV_FITS(FETCH_RES);
DBSV_FITS(GETTYPELIST_ARGS);
DBSV_FITS(GETTYPELIST_RES);
DBSV_FITS(EXTENDEDFETCH_ARGS);
DBSV_FITS(FETCHBLOCK_RES);
DBSV_FITS(SETPOS_ARGS);
DBSV_FITS(SETPOS_RES);
DBSV_FITS(GETDATA_ARGS);
DBSV_FITS(DATACHUNK);
DBSV_FITS(PUTDATA_ARGS);
DBSV_FITS(DDCOLUMNPRIVILEGES_ARGS);
DBSV_FITS(DDCOLUMNS_ARGS);
DBSV_FITS(DDFOREIGNKEYS_ARGS);
DBSV_FITS(DDPRIMARYKEYS_ARGS);
DBSV_FITS(DDPROCEDURECOLUMNS_ARGS);
DBSV_FITS(DDPROCEDURES_ARGS);
DBSV_FITS(DDSPECIALCOLUMNS_ARGS);
DBSV_FITS(DDSTATISTICS_ARGS);
DBSV_FITS(DDTABLEPRIVILEGES_ARGS);
DBSV_FITS(DDTABLES_ARGS);
DBSV_FITS(DDTYPEINFO_ARGS);
DBSV_FITS(PARAMDATA_RES);
DBSV_FITS(SCROLLFETCH_ARGS);
DBSV_FITS(BULKOPERATIONS_ARGS);
DBSV_FITS(BULKOPERATIONS_RES);
DBSV_FITS(PREPBINDEXEC_ARGS);
DBSV_FITS(EXECDESCRIBE_ARGS);
DBSV_FITS(EXECDESCRIBE_RES);
DBSV_FITS(ALLOCPREPARE_ARGS);
DBSV_FITS(DESCRIBECOLS_RES);
DBSV_FITS(EXECBATCH_ARGS);
DBSV_FITS(EXECBATCH_RES);
DBSV_FITS(RESERVED50_ARGS);
DBSV_FITS(COLATTRIBUTES_RES);
DBSV_FITS(EXECDESCRIBEEXTRA_RES);
DBSV_FITS(EXECPARAMDESCS_ARGS);
DBSV_FITS(XACLOSE_ARGS);
DBSV_FITS(XA_XID_ARGS);
DBSV_FITS(XACOMPLETE_ARGS);
DBSV_FITS(XACOMPLETE_RES);
DBSV_FITS(XAOPEN_ARGS);
DBSV_FITS(XARECOVER_ARGS);
DBSV_FITS(XARECOVER_RES);
DBSV_FITS(SETPARAMDESCS_ARGS);

/* A call's work area: aligned for any record, zeroed before use. */
struct alignas(std::max_align_t) dbsv_p_area {
    unsigned char bytes[DBSV_AREA_SIZE];
};

/*
 * A reply that did not go out because it is larger than the datagram: the
 * call is answered with its error code and a record that names the limit,
 * instead of with nothing (the client would retry a call that has run).
 * A Fetch's rows are kept for the statement's next Fetch. A reply that
 * failed for another reason (a broken connection) is left as it is.
 */
void dbsv_p_reply_too_large(tvxrpc::SVCXPRT *xprt, const DBSV_PROC *row, void *args,
                            void *result)
{
    uint32_t limit = 0;
    if (!xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_REPLY_TOO_LARGE, &limit))
        return;
    char text[200];
    snprintf(text, sizeof text,
             "The reply exceeds the UDP datagram limit of %u bytes; ask for less or call "
             "over TCP",
             limit);
    log_message(LOG_LEVEL_WARNING, LOG_AT, "%s: %s", row->name, text);
    /* Every argument record this can happen to starts with its handle. */
    uint32_t handle = 0;
    memcpy(&handle, args, sizeof handle);
    if (row->proc == DBSV_PROC_FETCH) {
        auto *res = static_cast<FETCH_RES *>(result);
        DBSV_HoldFetchRows(handle, &res->rows);
    }
    xprt->xp_ops->xp_freeargs(xprt, row->xdr_result, result);
    memset(result, 0, DBSV_AREA_SIZE);
    DBSV_PostOnHandle(handle, text, DBSV_ERR_REPLY_TOO_LARGE);
    /* The XA routines answer an XA code in the same place. */
    const bool xa = row->slot >= static_cast<int>(DRV_SLOT_XA_FIRST) &&
                    row->slot <= static_cast<int>(DRV_SLOT_XA_LAST);
    int32_t code = xa ? DRV_XA_EMPTY_ANSWER : static_cast<int32_t>(DBSV_ERR_REPLY_TOO_LARGE);
    memcpy(result, &code, sizeof code);
    if (!tvxrpc::svc_sendreply(xprt, row->xdr_result, result))
        log_message(LOG_LEVEL_WARNING, LOG_AT, "%s: the error reply could not be sent either",
                    row->name);
}

}  // namespace

const DBSV_PROC *DBSV_FindProc(uint32_t proc)
{
    if (proc == 0 || proc == DBSV_PROC_UNASSIGNED || proc > DBSV_PROC_LAST)
        return nullptr;
    const DBSV_PROC *row = &dbsv_p_procs[proc < DBSV_PROC_UNASSIGNED ? proc - 1 : proc - 2];
    return row->proc == proc ? row : nullptr;
}

void dbsv_prog_2(tvxrpc::svc_req *request, tvxrpc::SVCXPRT *xprt)
{
    const DBSV_PROC *row = DBSV_FindProc(request->rq_proc);
    if (!row) {
        tvxrpc::svcerr_noproc(xprt);
        return;
    }

    dbsv_p_area args, result;
    memset(&args, 0, sizeof args);
    memset(&result, 0, sizeof result);

    if (!xprt->xp_ops->xp_getargs(xprt, row->xdr_args, &args)) {
        tvxrpc::svcerr_decode(xprt);
        xprt->xp_ops->xp_freeargs(xprt, row->xdr_args, &args);
        return;
    }

    row->routine(request, &args, &result);

    /* A reply that cannot be sent is the transport's concern (it marks a
     * broken connection dead), unless it is too large for its datagram; the
     * call's memory is released all the same. */
    if (!tvxrpc::svc_sendreply(xprt, row->xdr_result, &result))
        dbsv_p_reply_too_large(xprt, row, &args, &result);

    xprt->xp_ops->xp_freeargs(xprt, row->xdr_args, &args);
    xprt->xp_ops->xp_freeargs(xprt, row->xdr_result, &result);
}
