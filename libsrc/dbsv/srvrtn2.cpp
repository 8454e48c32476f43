/*
 * Server routines, second part: parameters, catalog functions, scrolling,
 * positioned and bulk operations, the composite calls and the distributed
 * transactions.
 *
 * These are the routines that hand row sets and lists down to a slot that
 * takes them: each clears its argument pointer right after the call, so the
 * dispatcher's freeing pass leaves the block to the slot. Counts that the
 * slots take as 16 bits are checked here: a count that does not fit, or one
 * that claims more entries than arrived, answers 21 with nothing handed
 * down, instead of silently doing less. Called by the dispatcher through the
 * procedure table; the common gate lives in srvrtn.cpp.
 */
#include "dbsv/srvrtn.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "dbsv/drv.h"

namespace {

/* Whether an array's count fits the slot's 16-bit count. */
template <typename T> bool dbsv_p_fits16(const DBSV_ARRAY<T> &array)
{
    // The bound is inclusive: 65535 entries pass and 65536 are refused. Without this test the
    // later cast to uint16_t would wrap, so 65536 entries would reach the slot as 0 and 65537 as
    // 1.
    return array.count <= UINT16_MAX;
}

}  // namespace

/* ---- Parameters ------------------------------------------------------- */

void dbsv_setparamdata(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<SETPARAMDATA_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 12, args->statement);
    // A refused call returns with the row set still in the argument record, so the dispatcher
    // frees it. Clearing the pointer on this path would leak it.
    if (*res != 0)
        return;
    *res = static_cast<uint32_t>(dbengine.table->DRV_SetParamData(args->statement, args->data));
    // The pointer is cleared without looking at the answer: the slot owns the row set once it has
    // been called, even when it reports an error.
    args->data = nullptr; /* taken */
}

// The descriptions are only lent to the slot. They stay in the argument record after the call, and
// the dispatcher's freeing pass releases them.
void dbsv_setparaminfo(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<SETPARAMINFO_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 18, args->statement);
    // The gate's answer comes first, so a refused handle or an empty slot is reported as such even
    // when the count is also too large.
    if (*res == 0 && !dbsv_p_fits16(args->descs))
        *res = DBSV_ERR_COUNT;
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_SetParamInfo(
            args->statement, static_cast<uint16_t>(args->descs.count), args->descs.items));
}

// Follows the same steps as dbsv_setparaminfo with slot 65 and its own record of descriptions.
// Here too the array remains the dispatcher's to free.
void dbsv_setparamdescs(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<SETPARAMDESCS_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 65, args->statement);
    if (*res == 0 && !dbsv_p_fits16(args->descs))
        *res = DBSV_ERR_COUNT;
    // The cast is exact here because a count above 65535 has already turned the answer into an
    // error and skips the call.
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_SetParamDescs(
            args->statement, static_cast<uint16_t>(args->descs.count), args->descs.items));
}

/* ---- Catalog functions ------------------------------------------------ */

#define DBSV_CATALOG_ROUTINE(routine, record, slot, member)                           \
    void routine(tvxrpc::svc_req *request, void *args_area, void *result_area)        \
    {                                                                                 \
        auto *args = static_cast<record *>(args_area);                                \
        auto *res = static_cast<uint32_t *>(result_area);                             \
        *res = dbsv_p_gate(request, slot, args->statement);                           \
        if (*res == 0)                                                                \
            *res = static_cast<uint32_t>(dbengine.table->member(args->statement, args->args)); \
    }

// Each expansion defines one whole routine. The number is what the gate tests and the member is
// what gets called, so the two must name the same table entry; with a mismatched pair the gate
// would vouch for one slot while another is called. The catalog arguments are passed down
// unchanged and stay in the argument record.
DBSV_CATALOG_ROUTINE(dbsv_ddcolumnprivileges, DDCOLUMNPRIVILEGES_ARGS, 25, DRV_DDColumnPrivileges)
DBSV_CATALOG_ROUTINE(dbsv_ddcolumns, DDCOLUMNS_ARGS, 26, DRV_DDColumns)
DBSV_CATALOG_ROUTINE(dbsv_ddforeignkeys, DDFOREIGNKEYS_ARGS, 27, DRV_DDForeignKeys)
DBSV_CATALOG_ROUTINE(dbsv_ddprimarykeys, DDPRIMARYKEYS_ARGS, 28, DRV_DDPrimaryKeys)
DBSV_CATALOG_ROUTINE(dbsv_ddprocedurecolumns, DDPROCEDURECOLUMNS_ARGS, 29, DRV_DDProcedureColumns)
DBSV_CATALOG_ROUTINE(dbsv_ddprocedures, DDPROCEDURES_ARGS, 30, DRV_DDProcedures)
DBSV_CATALOG_ROUTINE(dbsv_ddspecialcolumns, DDSPECIALCOLUMNS_ARGS, 31, DRV_DDSpecialColumns)
DBSV_CATALOG_ROUTINE(dbsv_ddstatistics, DDSTATISTICS_ARGS, 32, DRV_DDStatistics)
DBSV_CATALOG_ROUTINE(dbsv_ddtableprivileges, DDTABLEPRIVILEGES_ARGS, 33, DRV_DDTablePrivileges)
DBSV_CATALOG_ROUTINE(dbsv_ddtables, DDTABLES_ARGS, 34, DRV_DDTables)

void dbsv_ddtypeinfo(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<DDTYPEINFO_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 35, args->statement);
    // Written out rather than expanded from the macro because this slot takes the plain sql_type
    // value instead of a catalog argument member.
    if (*res == 0)
        *res = static_cast<uint32_t>(dbengine.table->DRV_DDTypeInfo(args->statement, args->sql_type));
}

/* ---- Scrolling, positioned and bulk operations ------------------------ */

void dbsv_extendedfetch(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<EXTENDEDFETCH_ARGS *>(args_area);
    auto *res = static_cast<FETCHBLOCK_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 36, args->statement);
    // The slot writes the row block and both counters straight into the result record, which the
    // dispatcher encodes and then frees. When the gate refuses, they keep the zeroes the record
    // arrived with.
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_ExtendedFetch(
            args->statement, &res->block, args->row, &res->nrows, &res->total_rows));
}

namespace {

// Common body of slots 41 and 47, which share the argument record, the result record and the
// function type. The slot number serves twice: it selects the table entry that the gate tests and
// the function that is called.
void dbsv_p_scrollfetch(tvxrpc::svc_req *request, unsigned slot, void *args_area,
                        void *result_area)
{
    auto *args = static_cast<SCROLLFETCH_ARGS *>(args_area);
    auto *res = static_cast<FETCHBLOCK_RES *>(result_area);
    res->rc = dbsv_p_gate(request, slot, args->statement);
    if (res->rc != 0)
        return;
    // The function is read from the table only after the gate has found the slot filled. Any
    // number other than 41 selects DRV_FetchSplitLong, so a third caller would need its own case
    // here.
    DRV_ScrollFetch_fn fn =
        slot == 41 ? dbengine.table->DRV_ScrollFetch : dbengine.table->DRV_FetchSplitLong;
    res->rc = static_cast<uint32_t>(fn(args->statement, &res->block, args->row, &res->nrows,
                                       &res->total_rows, args->fetch_type));
}

}  // namespace

void dbsv_scrollfetch(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_scrollfetch(request, 41, args_area, result_area);
}

void dbsv_fetchsplitlong(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_scrollfetch(request, 47, args_area, result_area);
}

void dbsv_setpos(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<SETPOS_ARGS *>(args_area);
    auto *res = static_cast<SETPOS_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 37, args->statement);
    // Only the column list needs the 16-bit test. A refusal here happens before the call, so the
    // row set and the list both stay with the dispatcher.
    if (res->rc == 0 && !dbsv_p_fits16(args->columns))
        res->rc = DBSV_ERR_COUNT;
    if (res->rc != 0)
        return;
    /* The column list goes down with its length, so that the slot can check
     * it against the data's columns. */
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_SetPos(
        args->statement, args->row, args->op, args->lock, &res->row_status.items,
        &res->row_status.count, args->data, args->columns.items,
        static_cast<uint16_t>(args->columns.count)));
    // Both the row set and the column list change owner with the call, whatever it answers. The
    // list's count is reset together with its pointer so that the freeing pass does not walk a
    // null array.
    args->data = nullptr; /* taken */
    args->columns.items = nullptr;
    args->columns.count = 0;
    // The slot may leave a count without an array. The count is forced to 0 then, since the
    // encoder would otherwise follow a null pointer for that many entries.
    if (!res->row_status.items)
        res->row_status.count = 0;
}

void dbsv_bulkoperations(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<BULKOPERATIONS_ARGS *>(args_area);
    auto *res = static_cast<BULKOPERATIONS_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 42, args->statement);
    /* The slot reads count bookmarks: more than arrived would read past the
     * array. */
    if (res->rc == 0 && args->count > args->bookmarks.count)
        res->rc = DBSV_ERR_COUNT;
    /* The slot has no list length: an update whose list does not name one
     * column per data column would pair values with the wrong columns. */
    if (res->rc == 0 && args->op == 5 && args->data &&
        args->columns.count != args->data->ncols)
        res->rc = DBSV_ERR_COUNT;
    // Every check lies before this return, so a refused call has handed nothing down and the
    // argument record still owns the row set, the bookmarks and the column list.
    if (res->rc != 0)
        return;
    // The count passed down is the client's own, which the check above holds to at most the number
    // of bookmarks that arrived. It may be smaller, in which case the remaining bookmarks are not
    // offered to the slot.
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_BulkOperations(
        args->statement, args->op, args->bookmarks.items, args->count, args->data,
        args->columns.items, args->reserved, &res->row_status.items, &res->rows_processed,
        &res->block));
    // The row set and column list now belong to the slot, but the bookmarks were only read by it
    // and are left for the dispatcher to free.
    args->data = nullptr; /* taken */
    args->columns.items = nullptr;
    args->columns.count = 0;
    /* The reply carries a status for each processed row; the slot made one
     * per bookmark, so never more than that many are read. */
    uint32_t statuses = res->rows_processed;
    // With a count of 10 and 12 rows reported as processed, 10 statuses are sent; with 7 rows
    // reported, 7 are sent. The rows_processed value in the reply is not altered by this limit.
    if (statuses > args->count)
        statuses = args->count;
    res->row_status.count = res->row_status.items ? statuses : 0;
}

/* ---- Composite operations --------------------------------------------- */

/* PrepBindExec and ExecParamDescs: a text, a data set and its parameter
 * descriptions (of either form) go to the slot, which takes the data. */
namespace {

// The two callers differ only in argument record, slot number and table member. The member pointer
// is applied to the installed table at the time of the call, after the gate has passed, and the
// compiler checks that the record's descriptions match the function's parameter. The slot number
// and the member must name the same entry.
template <class Args, class Slot>
void dbsv_p_sql_with_params(tvxrpc::svc_req *request, void *args_area, void *result_area,
                            unsigned slot_no, Slot DRV_TABLE::*slot)
{
    auto *args = static_cast<Args *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, slot_no, args->statement);
    if (*res == 0 && !dbsv_p_fits16(args->descs))
        *res = DBSV_ERR_COUNT;
    if (*res != 0)
        return;
    *res = static_cast<uint32_t>((dbengine.table->*slot)(
        args->statement, args->sql, args->data, static_cast<uint16_t>(args->descs.count),
        args->descs.items));
    // Only the row set is given away. The statement text and the descriptions stay in the argument
    // record and are freed with it.
    args->data = nullptr; /* taken */
}

}  // namespace

void dbsv_prepbindexec(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_sql_with_params<PREPBINDEXEC_ARGS>(request, args_area, result_area, 43,
                                              &DRV_TABLE::DRV_PrepBindExec);
}

void dbsv_execparamdescs(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    dbsv_p_sql_with_params<EXECPARAMDESCS_ARGS>(request, args_area, result_area, 54,
                                                &DRV_TABLE::DRV_ExecParamDescs);
}

// Runs a statement and returns its column and parameter descriptions in one reply. The slot
// delivers the two arrays with 16-bit counts, which are held in locals and then widened into the
// result's own counts.
void dbsv_execdescribe(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<EXECDESCRIBE_ARGS *>(args_area);
    auto *res = static_cast<EXECDESCRIBE_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 44, args->statement);
    if (res->rc == 0 && !dbsv_p_fits16(args->descs))
        res->rc = DBSV_ERR_COUNT;
    if (res->rc != 0)
        return;
    // The row set size goes both ways: the slot sees the client's value and may replace it. A
    // local carries it so that the argument record stays as it was decoded, and the final value is
    // copied to the result after the call.
    int32_t rowset_size = args->rowset_size;
    uint16_t ncols = 0, nparams = 0;
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_ExecDescribe(
        args->statement, args->sql, args->data, static_cast<uint16_t>(args->descs.count),
        args->descs.items, &rowset_size, &ncols, &res->cols.items, &nparams,
        &res->params.items, &res->row_count));
    args->data = nullptr; /* taken */
    // A count is published only with its array, so an error that leaves either pointer null yields
    // an empty list. This also holds when the slot has set a count before failing.
    res->cols.count = res->cols.items ? ncols : 0;
    res->params.count = res->params.items ? nparams : 0;
    res->rowset_size = rowset_size;
}

// Takes the same argument record as dbsv_execdescribe and treats ownership and the row set size
// alike, but adds a third returned array, the attributes, whose count the slot writes directly
// into the result.
void dbsv_execdescribeextra(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<EXECDESCRIBE_ARGS *>(args_area);
    auto *res = static_cast<EXECDESCRIBEEXTRA_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 52, args->statement);
    if (res->rc == 0 && !dbsv_p_fits16(args->descs))
        res->rc = DBSV_ERR_COUNT;
    if (res->rc != 0)
        return;
    int32_t rowset_size = args->rowset_size;
    uint16_t ncols = 0, nparams = 0;
    res->nattrs = 0;
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_ExecDescribeExtra(
        args->statement, args->sql, args->data, static_cast<uint16_t>(args->descs.count),
        args->descs.items, &rowset_size, &ncols, &res->cols.items, &nparams,
        &res->params.items, &res->nattrs, &res->attrs.items, &res->row_count));
    // As with the other composite calls, the row set has passed to the slot regardless of the
    // answer, while the text and descriptions remain to be freed by the dispatcher.
    args->data = nullptr; /* taken */
    res->cols.count = res->cols.items ? ncols : 0;
    res->params.count = res->params.items ? nparams : 0;
    res->attrs.count = res->attrs.items ? res->nattrs : 0;
    res->rowset_size = rowset_size;
}

void dbsv_allocprepare(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<ALLOCPREPARE_ARGS *>(args_area);
    auto *res = static_cast<HANDLE_RES *>(result_area);
    // The handle tested is the connection's, since the statement does not exist yet; the slot
    // allocates it and returns it in the result's handle.
    res->rc = dbsv_p_gate(request, 45, args->connection);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_AllocPrepare(
            args->connection, args->sql, args->concurrency, args->cursor_type, &res->handle));
}

void dbsv_describecols(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    // The argument area of this procedure is a bare statement handle, not a record, so it is read
    // directly.
    uint32_t stmt = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<DESCRIBECOLS_RES *>(result_area);
    uint16_t count = 0;
    res->rc = dbsv_p_gate(request, 46, stmt);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(
            dbengine.table->DRV_DescribeCols(stmt, &count, &res->cols.items, &res->rows));
    // Reached after a refusal too. The array pointer is then still null from the zeroed record,
    // and the reply carries an empty column list beside the error.
    res->cols.count = res->cols.items ? count : 0;
}

// Sends several statements down in one call, each with its own text, row set and descriptions. All
// counts are checked before the slot is called, so a batch with one bad entry is refused as a
// whole and none of its statements is run.
void dbsv_execbatch(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<EXECBATCH_ARGS *>(args_area);
    auto *res = static_cast<EXECBATCH_RES *>(result_area);
    res->rc = dbsv_p_gate(request, 49, args->statement);
    if (res->rc == 0 && !dbsv_p_fits16(args->stmts))
        res->rc = DBSV_ERR_COUNT;
    // The slot receives the statement records themselves, so each record's description count must
    // pass the 16-bit test as well as the batch's. The loop condition includes the answer: it is
    // skipped when the gate or the outer count has failed, and it stops at the first bad entry.
    for (uint32_t i = 0; res->rc == 0 && i < args->stmts.count; ++i)
        if (!dbsv_p_fits16(args->stmts.items[i].descs))
            res->rc = DBSV_ERR_COUNT;
    if (res->rc != 0)
        return;
    uint16_t count = 0;
    res->rc = static_cast<uint32_t>(dbengine.table->DRV_ExecBatch(
        args->statement, static_cast<uint16_t>(args->stmts.count), args->stmts.items, &count,
        &res->counts.items));
    // Every entry is cleared, even when the batch stopped partway with an error, because the slot
    // takes all row sets of the batch with the call. The array of statements itself stays with the
    // dispatcher.
    for (uint32_t i = 0; i < args->stmts.count; ++i)
        args->stmts.items[i].data = nullptr; /* each row set taken */
    // The number of results is the slot's own and need not equal the number of statements sent.
    res->counts.count = res->counts.items ? count : 0;
}

void dbsv_reserved50(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<RESERVED50_ARGS *>(args_area);
    auto *res = static_cast<uint32_t *>(result_area);
    *res = dbsv_p_gate(request, 50, args->handle);
    // The text is lent for the duration of the call and stays in the argument record.
    if (*res == 0)
        *res = static_cast<uint32_t>(
            dbengine.table->DRV_Reserved50(args->handle, args->code, args->text));
}

void dbsv_colattributes(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    uint32_t stmt = *static_cast<uint32_t *>(args_area);
    auto *res = static_cast<COLATTRIBUTES_RES *>(result_area);
    res->ncols = 0;
    res->nattrs = 0;
    res->rc = dbsv_p_gate(request, 51, stmt);
    if (res->rc == 0)
        res->rc = static_cast<uint32_t>(dbengine.table->DRV_ColAttributes(
            stmt, &res->ncols, &res->nattrs, &res->cols.items, &res->attrs.items));
    // The two arrays are judged separately: a reply may carry columns without attributes. Each
    // number is reset before it is copied to its array's count, so the number the client reads and
    // the length that is encoded agree.
    if (!res->cols.items)
        res->ncols = 0;
    if (!res->attrs.items)
        res->nattrs = 0;
    res->cols.count = res->ncols;
    res->attrs.count = res->nattrs;
}

/* ---- Distributed transactions ----------------------------------------- */

namespace {

/* The gate of the XA routines, in XA codes: a foreign or unknown connection
 * is an invalid argument; an empty slot answers as the filler does. */
bool dbsv_p_xa_gate(tvxrpc::svc_req *request, unsigned slot, uint32_t conn, int32_t *code)
{
    // The empty slot is tested before the handle, in the same order as dbsv_p_gate, so a caller
    // gets the filler's answer whatever connection it names. On a false return the code is already
    // filled in and the caller has only to return; on a true return it is untouched.
    if (DRV_SlotIsEmpty(dbengine.table, slot)) {
        *code = DRV_XA_EMPTY_ANSWER;
        return false;
    }
    if (dbsv_p_check_owner(request, conn) != 0) {
        *code = DBSV_XA_INVALID;
        return false;
    }
    return true;
}

// Common body of the six XA routines that take a connection, a transaction identifier, a resource
// manager number and flags. The function's answer is stored as it comes, in XA codes, without
// conversion to the other routines' error numbers.
void dbsv_p_xa_xid(tvxrpc::svc_req *request, unsigned slot, void *args_area, void *result_area)
{
    auto *args = static_cast<XA_XID_ARGS *>(args_area);
    auto *res = static_cast<int32_t *>(result_area);
    if (!dbsv_p_xa_gate(request, slot, args->connection, res))
        return;
    const DRV_TABLE *t = dbengine.table;
    DRV_XaXid_fn fn = nullptr;
    // The default case stands for slot 64, the only other number passed in below. A new caller
    // with another number needs its own case, or it would start a transaction branch instead.
    switch (slot) {
    case 56: fn = t->DRV_XaCommit; break;
    case 58: fn = t->DRV_XaEnd; break;
    case 59: fn = t->DRV_XaForget; break;
    case 61: fn = t->DRV_XaPrepare; break;
    case 63: fn = t->DRV_XaRollback; break;
    default: fn = t->DRV_XaStart; break;
    }
    *res = fn(args->connection, args->xid, args->rmid, args->flags);
}

}  // namespace

// The number passed in each of these six wrappers must match a case of the switch in
// dbsv_p_xa_xid, as it also decides which slot the gate tests.
void dbsv_xacommit(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 56, a, r); }
void dbsv_xaend(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 58, a, r); }
void dbsv_xaforget(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 59, a, r); }
void dbsv_xaprepare(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 61, a, r); }
void dbsv_xarollback(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 63, a, r); }
void dbsv_xastart(tvxrpc::svc_req *rq, void *a, void *r) { dbsv_p_xa_xid(rq, 64, a, r); }

void dbsv_xaclose(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<XACLOSE_ARGS *>(args_area);
    auto *res = static_cast<int32_t *>(result_area);
    // The result is a bare XA code, so the gate writes its refusal to the same place as the slot's
    // answer would go.
    if (dbsv_p_xa_gate(request, 55, args->connection, res))
        *res = dbengine.table->DRV_XaClose(args->connection, args->xa_info, args->rmid,
                                           args->flags);
}

void dbsv_xaopen(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<XAOPEN_ARGS *>(args_area);
    auto *res = static_cast<int32_t *>(result_area);
    // The connection must already exist and belong to the caller; opening the resource manager
    // does not create one.
    if (dbsv_p_xa_gate(request, 60, args->connection, res))
        *res = dbengine.table->DRV_XaOpen(args->connection, args->worker_thread, args->xa_info,
                                          args->rmid, args->flags);
}

void dbsv_xacomplete(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<XACOMPLETE_ARGS *>(args_area);
    auto *res = static_cast<XACOMPLETE_RES *>(result_area);
    // The reply has two values: xa_rc tells how this call went, and retval is what the slot
    // reports about the completed operation. The latter is set to 0 first so that a refused call
    // sends a defined value.
    res->retval = 0;
    if (dbsv_p_xa_gate(request, 57, args->connection, &res->xa_rc))
        res->xa_rc = dbengine.table->DRV_XaComplete(args->connection, args->xa_handle,
                                                    &res->retval, args->rmid, args->flags);
}

void dbsv_xarecover(tvxrpc::svc_req *request, void *args_area, void *result_area)
{
    auto *args = static_cast<XARECOVER_ARGS *>(args_area);
    auto *res = static_cast<XARECOVER_RES *>(result_area);
    if (!dbsv_p_xa_gate(request, 62, args->connection, &res->xa_rc))
        return;
    /* The count comes from the client: the array is bounded so that a huge
     * one fails this call (-3) instead of exhausting the agent's memory. */
    uint32_t wanted = args->count < 2 ? 1 : static_cast<uint32_t>(args->count);
    // A count of 4096 is still allocated, while 4097 gives a null pointer without trying and so
    // shares the failure path of an exhausted heap. The array is zeroed, so an entry that the slot
    // counts but does not fill is sent as zeroes rather than as old heap contents.
    auto *xids = wanted <= DBSV_XA_RECOVER_MAX
                     ? static_cast<XID *>(calloc(wanted, sizeof(XID)))
                     : nullptr;
    if (!xids) {
        res->xa_rc = -3;
        return;
    }
    res->xa_rc = dbengine.table->DRV_XaRecover(args->connection, xids, wanted, args->rmid,
                                               args->flags);
    // The answer is compared while still signed. A negative error code cast to uint32_t would be a
    // huge number and would pass for a full array.
    if (res->xa_rc >= 1) {
        // Ownership of the array moves to the result record, and the dispatcher frees it after
        // encoding. The count is limited to what was allocated: an answer of 7 with room for 4
        // sends 4 identifiers, while xa_rc stays 7.
        res->xids.items = xids;
        res->xids.count =
            static_cast<uint32_t>(res->xa_rc) < wanted ? static_cast<uint32_t>(res->xa_rc) : wanted;
    } else {
        // With no identifiers or an error the array is not attached to the result, so it has to be
        // released here.
        free(xids);
    }
}
