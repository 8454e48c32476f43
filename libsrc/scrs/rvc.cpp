/*
 * Row versions of dynamic cursors: connections, digests, statements.
 *
 * Row versions of dynamic cursors in the table TVXRVC: the row-version
 * connections of an environment, the digests of rows and the four
 * statements that read and write a cursor's versions.
 */
#include "scrs/rvc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dbsv/dbsv_code.h"
#include "dbsv/drv.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/scs.h"
#include "scrs/scsint.h"
#include "util/md5.h"

namespace {

// A digest parameter slot takes a two-byte length, 32 digits and the NUL that RVC_HexDigest
// appends, 35 bytes in all, so a width of 36 holds it.
constexpr uint32_t RVC_PARAM_WIDTH = 36;

DRV_TABLE *rvc_p_Table(const RVCCTX *ctx)
{
    // Yields null for a context that isn't attached, which is how the statement functions below
    // come to answer 15 before any backend call.
    return ctx && ctx->block && ctx->block->engine ? ctx->block->engine->table : nullptr;
}

/* The two handle texts of the context's statements. */
struct RVC_NAMES {
    char conn[RVC_HANDLE_TEXT + 1];
    char curs[RVC_HANDLE_TEXT + 1];
};

RVC_NAMES rvc_p_Names(const RVCCTX *ctx)
{
    RVC_NAMES n{};
    // The salt stays the same for the life of the process, so each statement built here finds the
    // rows written earlier. With a salt of A0B0C0D0, connection handle 00000012 becomes
    // "A0B0C0C2". The cursor handle goes in as it is.
    RVC_HandleText(ctx->client_conn ^ RVC_Salt(), n.conn);
    RVC_HandleText(ctx->client_cursor, n.curs);
    return n;
}

/* A one-row parameter set of cols texts of 32 digits (type 19, width 36). */
int rvc_p_ParamRows(ROWSET *rs, uint16_t cols)
{
    if (RS_Init(rs, cols) != 0)
        return 16;
    rs->ncols = cols;
    for (uint16_t i = 0; i < cols; ++i) {
        rs->cols[i].type = CTYPE_VARCHAR16;
        rs->cols[i].width = RVC_PARAM_WIDTH;
    }
    if (RS_AllocRows(rs, 1) != 0) {
        // Frees the half-built set here, so RVC_UpdateRowVers can return at once on failure.
        RS_Free(rs);
        return 16;
    }
    rs->nrows = 1;
    return 0;
}

void rvc_p_SetParam(ROWSET *rs, uint16_t col, const uint8_t digest[16])
{
    // The slot starts with the two-byte length, always 32, and the digits follow from byte 2. The
    // NUL lands in byte 34 and isn't counted in the length.
    uint8_t *slot = rs->cols[col].data;
    const uint16_t len = RVC_DIGEST_TEXT;
    memcpy(slot, &len, 2);
    RVC_HexDigest(digest, 16, reinterpret_cast<char *>(slot + 2), RVC_DIGEST_TEXT + 1, nullptr);
    rs->cols[col].ind[0] = RS_IND_PRESENT;
}

/* Hands a copy of the parameters over and, with the block's flag, their
 * descriptions (CHAR(32) input). */
int rvc_p_Bind(const RVCCTX *ctx, DRV_TABLE *t, const ROWSET *params)
{
    // The caller keeps params and refills it for its next row, so the statement is given a clone
    // and not the set itself.
    ROWSET *copy = nullptr;
    int rc = static_cast<int>(RS_Clone(&copy, params));
    if (rc)
        return rc;
    if ((rc = t->DRV_SetParamData(ctx->stmt, copy)) != 0)
        return rc;
    if (ctx->block->param_desc_flag) {
        // Two entries are enough, since no statement here has more than two markers. The count
        // passed on is the set's own column number, so a one-column set uses only the first.
        PARAMDESC descs[2]{};
        for (PARAMDESC &d : descs) {
            d.sql_type = 1;
            d.c_type = 1;
            d.precision = RVC_DIGEST_TEXT;
            d.kind = 1;
        }
        rc = t->DRV_SetParamInfo(ctx->stmt, params->ncols, descs);
    }
    return rc;
}

void rvc_p_FreeConn(DBENGINE *engine, RVCCONN *e)
{
    if (engine && engine->table) {
        // The statement was allocated on the connection, so it goes first. Without a driver table
        // only the entry's memory is released.
        engine->table->DRV_FreeCursor(e->stmt);
        engine->table->DRV_Disconnect(e->conn);
    }
    free(e->dsn);
    free(e);
}

}  // namespace

void RVC_HandleText(uint32_t value, char out[RVC_HANDLE_TEXT + 1])
{
    // Pads with zeros to exactly eight digits, so 0x1A2B gives "00001A2B", and the text with its
    // NUL fills the nine bytes.
    snprintf(out, RVC_HANDLE_TEXT + 1, "%08" PRIX32, value);
}

void RVC_HexDigest(const uint8_t *bytes, uint32_t n, char *out, uint32_t room, uint32_t *length)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!out || room == 0) {
        if (length)
            *length = 0;
        return;
    }
    uint32_t k = n;
    // Computed in 64 bits so that a large n can't wrap. Only whole bytes are written: 16 bytes
    // into a room of 10 give k = 4, that is 8 digits and the NUL, and length reports 8.
    if (room < 2 * uint64_t{n} + 1)
        k = (room - 1) / 2;
    for (uint32_t i = 0; i < k; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    out[2 * k] = 0;
    if (length)
        *length = 2 * k;
}

int RVC_RowDigest(const ROWSET *rows, uint32_t row, uint8_t out[16])
{
    if (!rows || !out || row >= rows->nrows)
        return 15;
    // Both loops below must apply this same filter, or the offsets would run past the summed size.
    // A change confined to a long column therefore leaves the digest as it was.
    auto digested = [&](uint16_t i) {
        const uint32_t type = rows->cols[i].type;
        return type != CTYPE_LONGCHAR && type != CTYPE_LONGBINARY && type != CTYPE_LONGWCHAR;
    };
    uint64_t total = 0;
    for (uint16_t i = 0; i < rows->ncols; ++i)
        if (digested(i))
            total += rows->cols[i].width;
    // md5_update is given a 32-bit length, so a larger sum is refused rather than cut.
    if (total > UINT32_MAX)
        return 15;
    // Zeroed memory gives the bytes a short value doesn't fill a fixed content, so equal rows
    // digest alike. A row with no digested column still gets one byte allocated, but zero bytes
    // are hashed.
    auto *buffer = static_cast<uint8_t *>(scs_p_calloc(total ? total : 1, 1));
    if (!buffer)
        return 16;
    /* Each value at its column's own offset: values of neighbouring columns
     * can never shift into each other's bytes. */
    uint64_t offset = 0;
    for (uint16_t i = 0; i < rows->ncols; ++i) {
        if (!digested(i))
            continue;
        uint32_t length = rows->cols[i].width;
        if (RS_GetValue(rows, static_cast<int32_t>(row), i, buffer + offset, &length) != 0) {
            free(buffer);
            return 15;
        }
        // Advances by the column's width, whatever length came back: after a column of width 4 the
        // next value starts at offset 4 even if the first held one character.
        offset += rows->cols[i].width;
    }
    tvx::MD5_CTX md5;
    md5_init(&md5);
    md5_update(&md5, buffer, static_cast<uint32_t>(total));
    md5_final(out, &md5);
    free(buffer);
    return 0;
}

int RVC_Attach(RVCCTX *ctx, DBENGINE *engine, uint32_t client_conn, uint32_t client_cursor,
               uint32_t param_desc_flag)
{
    if (!ctx || !engine || !engine->table)
        return 15;
    CONN_HEAD *conn = scs_p_FindConn(client_conn);
    ENV_HEAD *env = conn ? scs_p_FindEnv(conn->scs_env) : nullptr;
    if (!env)
        return 15;
    // Held from the lookup of the saved parameters until the new entry is linked, since the
    // environment's list is shared by its cursors.
    std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
    const CONNSAVE *saved = SCS_FindConnSave(conn->scs_env, client_conn);
    if (!saved || !saved->params)
        return 15;
    /* No entry is ever shared: every cursor gets a connection of its own,
     * so that one cursor's version statements never interleave another's. */
    auto *e = static_cast<RVCCONN *>(scs_p_calloc(1, sizeof(RVCCONN)));
    if (!e)
        return 16;
    int rc = engine->table->DRV_Connect(conn->scs_env, saved->params, &e->conn);
    // From here on each failure undoes what was opened before it, so that a non-zero code leaves
    // no connection, statement or list entry behind.
    if (rc == 0 && (rc = engine->table->DRV_AllocCursor(e->conn, &e->stmt)) != 0)
        engine->table->DRV_Disconnect(e->conn);
    if (rc == 0 && saved->params->dsn && !(e->dsn = scs_p_strdup(saved->params->dsn))) {
        engine->table->DRV_FreeCursor(e->stmt);
        engine->table->DRV_Disconnect(e->conn);
        rc = 16;
    }
    if (rc) {
        free(e);
        return rc;
    }
    e->use_count = 1;
    RVCBLOCK *block = &env->rvc;
    // Taken only while the list is empty. Cursors attached later use the engine and flag already
    // in the block, whatever they passed themselves.
    if (!block->conns) {
        block->engine = engine;
        block->param_desc_flag = param_desc_flag;
    }
    RVCCONN **tail = &block->conns;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    // Filled only after everything has succeeded; a non-null block is what marks the context as
    // attached. The statement handle is what later finds this entry in the list again.
    ctx->block = block;
    ctx->client_conn = client_conn;
    ctx->client_cursor = client_cursor;
    ctx->stmt = e->stmt;
    return 0;
}

int RVC_Detach(RVCCTX *ctx)
{
    if (!ctx || !ctx->block)
        return 0;
    // The entry is unlinked under the lock but closed after it is released, so the backend calls
    // don't hold up other users of the list.
    RVCCONN *gone = nullptr;
    DBENGINE *engine = nullptr;
    {
        std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
        engine = ctx->block->engine;
        for (RVCCONN **p = &ctx->block->conns; *p; p = &(*p)->next) {
            if ((*p)->stmt != ctx->stmt)
                continue;
            if (--(*p)->use_count == 0) {
                gone = *p;
                *p = gone->next;
            }
            // Must leave the loop here: once the last entry is unlinked, *p is null and the loop's
            // step would dereference it.
            break;
        }
    }
    if (gone)
        rvc_p_FreeConn(engine, gone);
    *ctx = RVCCTX{};
    return 0;
}

void RVC_MoveErrors(RVCCTX *ctx)
{
    if (!ctx || !ctx->block)
        return;
    // The context holds only the statement handle, so the connection's handle has to be read from
    // the list entry. Zero stands for no entry found.
    uint32_t rvc_conn = 0;
    {
        std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
        for (RVCCONN *e = ctx->block->conns; e; e = e->next)
            if (e->stmt == ctx->stmt) {
                rvc_conn = e->conn;
                break;
            }
    }
    if (!rvc_conn)
        return;
    STMT_HEAD *client = scs_p_FindStmt(ctx->client_cursor);
    STMT_HEAD *own = scs_p_FindStmt(ctx->stmt);
    CONN_HEAD *own_conn = scs_p_FindConn(rvc_conn);
    if (!client || !own || !own_conn)
        return;
    // The statement's records go first and the connection's after them, which fixes their order in
    // the client's list.
    ERR_Move(&client->errors, &own->errors);
    ERR_Move(&client->errors, &own_conn->errors);
}

int RVC_DeleteCursorRows(RVCCTX *ctx)
{
    DRV_TABLE *t = rvc_p_Table(ctx);
    if (!t)
        return 15;
    const RVC_NAMES n = rvc_p_Names(ctx);
    char sql[128];
    // Both names consist of hexadecimal digits only, so they can stand between quotes in the text
    // without escaping.
    snprintf(sql, sizeof sql, "DELETE FROM TVXRVC WHERE HCONN = '%s' AND HCURS = '%s'", n.conn,
             n.curs);
    int rc = t->DRV_Prepare(ctx->stmt, sql);
    if (rc == 0)
        rc = t->DRV_Execute(ctx->stmt);
    if (rc) {
        SCS_SetErrorKeep(ctx->client_cursor, 1);
        RVC_MoveErrors(ctx);
        // Posted after the move, so the backend's own records come ahead of this general one.
        if (STMT_HEAD *client = scs_p_FindStmt(ctx->client_cursor))
            ERR_Post(&client->errors, 151);
        SCS_SetErrorKeep(ctx->client_cursor, 0);
    }
    return rc;
}

int RVC_UpdateRowVers(RVCCTX *ctx, const uint8_t (*keys)[16], const uint8_t (*versions)[16],
                      uint16_t *statuses, int32_t rows)
{
    DRV_TABLE *t = rvc_p_Table(ctx);
    if (!t || !keys || !versions || !statuses)
        return 15;
    ROWSET params{};
    if (rvc_p_ParamRows(&params, 2) != 0)
        return 16;
    const RVC_NAMES n = rvc_p_Names(ctx);
    char sql[160];
    // The names are fixed for the cursor and sit in the text, while the digests are markers, so
    // one prepare serves all the rows of the loop.
    snprintf(sql, sizeof sql,
             "UPDATE TVXRVC SET ROWVER = ? WHERE HCONN = '%s' AND HCURS = '%s' AND KEYVER = ?",
             n.conn, n.curs);
    int rc = t->DRV_Prepare(ctx->stmt, sql);
    if (rc) {
        RS_Free(&params);
        return rc;
    }
    for (int32_t i = 0; i < rows; ++i) {
        if (statuses[i] != RS_ROW_UPDATED)
            continue;
        // Follows the order of the markers: the new version first, the key second. The INSERT in
        // RVC_CheckRowVers takes them the other way round.
        rvc_p_SetParam(&params, 0, versions[i]);
        rvc_p_SetParam(&params, 1, keys[i]);
        int32_t count = 0;
        rc = rvc_p_Bind(ctx, t, &params);
        if (rc == 0)
            rc = t->DRV_Execute(ctx->stmt);
        if (rc == 0)
            rc = t->DRV_GetInfo(ctx->stmt, 0x32010000, &count, 4, nullptr);
        // A count below 1 marks the row as failed even when the calls returned 0. The loop goes on
        // to the next row, so the returned code speaks for the last one tried and the statuses
        // must be read for the others. A row that succeeds keeps its status of updated.
        if (rc != 0 || count < 1)
            statuses[i] = RS_ROW_ERROR;
    }
    RS_Free(&params);
    return rc;
}

// Works in up to three passes over the one statement handle: a SELECT per row sorts the rows into
// unchanged, changed and new, then the changed ones are updated and the new ones inserted. An
// error in one pass keeps the later ones from starting.
int RVC_CheckRowVers(RVCCTX *ctx, KSD *ksd, ROWSET *values, uint16_t *statuses)
{
    DRV_TABLE *t = rvc_p_Table(ctx);
    if (!t || !ksd || !values || !statuses)
        return 15;
    const uint32_t n = values->nrows;
    if (n == 0)
        return 0;
    // Row i of key_rows must describe the same row as row i of values, as the two digests are
    // paired by index.
    if (!ksd->key_rows || ksd->key_rows->nrows < n)
        return 15;
    ROWSET params{};
    auto *keys = static_cast<uint8_t(*)[16]>(scs_p_calloc(n, 16));
    auto *vers = static_cast<uint8_t(*)[16]>(scs_p_calloc(n, 16));
    int rc = keys && vers ? rvc_p_ParamRows(&params, 1) : 16;
    const RVC_NAMES names = rvc_p_Names(ctx);
    char sql[200];
    bool updated = false, added = false;
    if (rc == 0) {
        snprintf(sql, sizeof sql,
                 "SELECT ROWVER FROM TVXRVC WHERE HCONN = '%s' AND HCURS = '%s' AND KEYVER = ?",
                 names.conn, names.curs);
        rc = t->DRV_Prepare(ctx->stmt, sql);
    }
    for (uint32_t i = 0; rc == 0 && i < n; ++i) {
        if ((rc = RVC_RowDigest(ksd->key_rows, i, keys[i])) != 0 ||
            (rc = RVC_RowDigest(values, i, vers[i])) != 0)
            break;
        rvc_p_SetParam(&params, 0, keys[i]);
        if ((rc = rvc_p_Bind(ctx, t, &params)) != 0 || (rc = t->DRV_Execute(ctx->stmt)) != 0)
            break;
        ROWSET found{};
        rc = t->DRV_Fetch(ctx->stmt, 2, &found);
        // Closed before the result is judged, on failure too, so that the prepared SELECT can be
        // executed again for the next key.
        t->DRV_CloseCursor(ctx->stmt);
        // A key digest should identify one recorded row; with several there is no single version
        // to compare, so the check ends with 15.
        if (rc == 0 && found.nrows > 1) {
            rc = 15;
        } else if (rc == 0 && found.nrows == 1) {
            char recorded[RVC_DIGEST_TEXT + 1]{};
            char current[RVC_DIGEST_TEXT + 1];
            uint32_t len = RVC_DIGEST_TEXT;
            RS_GetValue(&found, 0, 0, recorded, &len);
            RVC_HexDigest(vers[i], 16, current, sizeof current, nullptr);
            // Compares the 32 digits as text, the form in which the table holds them.
            statuses[i] = memcmp(recorded, current, RVC_DIGEST_TEXT) ? RS_ROW_UPDATED
                                                                     : RS_ROW_SUCCESS;
            updated |= statuses[i] == RS_ROW_UPDATED;
        } else if (rc == 0) {
            statuses[i] = RS_ROW_ADDED;
            added = true;
        }
        RS_Free(&found);
    }
    // Waits until the SELECT loop has ended, because preparing the UPDATE on the same statement
    // replaces the SELECT.
    if (rc == 0 && updated)
        rc = RVC_UpdateRowVers(ctx, keys, vers, statuses, static_cast<int32_t>(n));
    if (rc == 0 && added) {
        // The set had one column for the SELECT; the INSERT needs two, so it is built anew.
        RS_Free(&params);
        rc = rvc_p_ParamRows(&params, 2);
        if (rc == 0) {
            snprintf(sql, sizeof sql, "INSERT INTO TVXRVC VALUES ( '%s', '%s', ?, ?)",
                     names.conn, names.curs);
            rc = t->DRV_Prepare(ctx->stmt, sql);
        }
        for (uint32_t i = 0; rc == 0 && i < n; ++i) {
            if (statuses[i] != RS_ROW_ADDED)
                continue;
            // Set before the attempt, so a failure leaves the row marked as an error. The loop
            // then stops, and new rows after it keep the status of added.
            statuses[i] = RS_ROW_ERROR;
            rvc_p_SetParam(&params, 0, keys[i]);
            rvc_p_SetParam(&params, 1, vers[i]);
            if ((rc = rvc_p_Bind(ctx, t, &params)) == 0 && (rc = t->DRV_Execute(ctx->stmt)) == 0)
                statuses[i] = RS_ROW_SUCCESS;
        }
    }
    RS_Free(&params);
    free(keys);
    free(vers);
    if (rc)
        RVC_MoveErrors(ctx);
    return rc;
}

/* The cursor library's uses */

namespace {
bool rvc_p_Keeps(const SCS_CURSOR *c)
{
    return c && c->row_versions && c->cursor_type == 2;
}
}  // namespace

int SCS_RvcAttach(SCS_CURSOR *c)
{
    // A context that already has a block is left alone, so repeated calls don't open a second
    // connection.
    if (!rvc_p_Keeps(c) || c->rvc_ctx.block)
        return 0;
    return RVC_Attach(&c->rvc_ctx, &scs_backend, c->conn_handle, c->stmt_handle,
                      c->param_desc_flag);
}

int SCS_RvcDeleteRows(SCS_CURSOR *c)
{
    if (!rvc_p_Keeps(c) || !c->rvc_ctx.block)
        return 0;
    return RVC_DeleteCursorRows(&c->rvc_ctx);
}

void SCS_RvcRelease(SCS_CURSOR *c)
{
    // Tests only for an attached context, not the cursor's present type, so a cursor whose type
    // changed after attaching still gives up its connection.
    if (!c || !c->rvc_ctx.block)
        return;
    // Must come before the detach, which closes the statement the DELETE runs on and zeroes the
    // context. Its result is ignored, so the connection is given up even if the rows couldn't be
    // deleted.
    RVC_DeleteCursorRows(&c->rvc_ctx);
    RVC_Detach(&c->rvc_ctx);
}
