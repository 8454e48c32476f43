/*
 * Routines that the cursor library's modules share.
 *
 * Routines of the cursor library that its modules share: the move of the
 * auxiliary statements' error records, the keep flag of an error list, the
 * sizing of re-selects by keys, the current row, the base defaults of a
 * cursor and the statement's result descriptions.
 */
#include "scrs/scs.h"

#include "dbsv/err.h"
#include "scrs/sql/scarray.h"
#include "scrs/ks.h"
#include "scrs/scsint.h"

void SCS_MergeHelperErrors(SCS_CURSOR *cursor)
{
    if (!cursor || !cursor->stmt)
        return;
    for (uint32_t aux : {cursor->aux1, cursor->aux2}) {
        if (!aux)
            continue;
        if (STMT_HEAD *helper = scs_p_FindStmt(aux))
            ERR_Move(&cursor->stmt->errors, &helper->errors);
    }
}

void SCS_SetErrorKeep(uint32_t stmt, uint32_t keep)
{
    if (STMT_HEAD *record = scs_p_FindStmt(stmt))
        record->errors.keep = keep;
}

void SCS_KeyBatchSizes(SCS_CURSOR *cursor, uint32_t *batches, uint32_t *last,
                       uint32_t *per_batch)
{
    uint32_t b = 0, l = 0, p = 0;
    if (cursor) {
        const uint32_t R = cursor->rowset_size;
        const uint32_t k =
            cursor->ksd && cursor->ksd->key_cols ? cursor->ksd->key_cols->count : 0;
        const uint32_t u = cursor->user_param_count;
        /* The client's own parameters may already fill every place: a
         * batch still carries one row, and the backend says whether the
         * statement is too long, rather than the count wrapping round. */
        const uint32_t free_places = cursor->max_params > u ? cursor->max_params - u : 0;
        uint32_t r = k ? free_places / k : R;
        if (r == 0)
            r = 1;
        if (R) {
            b = R / r + (R % r ? 1 : 0);
            p = R < r ? R : r;
            l = R % r ? R % r : p;
        }
    }
    if (batches)
        *batches = b;
    if (last)
        *last = l;
    if (per_batch)
        *per_batch = p;
}

int SCS_SetCurrentRow(SCS_CURSOR *cursor, int32_t row)
{
    if (!cursor)
        return 15;
    if (row == 0 || row == -3) {
        cursor->current_row = row;
        cursor->saved_row = row;
        return 0;
    }
    if (row == -2) {
        cursor->current_row = row;
        return 0;
    }
    if (row < 0)
        return 39;
    if (cursor->row_count >= 0 && row > cursor->row_count)
        return 39;
    cursor->current_row = row;
    return 0;
}

void SCS_ResetPosition(SCS_CURSOR *cursor)
{
    if (!cursor)
        return;
    cursor->row_count = -1;
    SCS_SetCurrentRow(cursor, 0);
}

int SCS_InitCursorDefaults(SCS_CURSOR *c, uint32_t stmt, uint32_t conn, DBENGINE *engine,
                           STMT_HEAD *record)
{
    if (!c)
        return 0;
    c->rowset_size = 1;
    c->keyset_size = 0;
    c->row_count = -1;
    c->cursor_type = 0;
    c->concurrency = 1;
    c->simulate = 0;
    c->use_bookmarks = 0;
    c->retrieve_data = 1;
    c->row_versions = 0;
    c->expand_select = 0;
    c->add_keys = 0;
    c->positioned_option = 1;
    c->stmt_handle = stmt;
    c->conn_handle = conn;
    c->current_row = 0;
    c->saved_row = 0;
    c->engine = engine;
    c->stmt = record;
    return 0;
}

int SCS_GetResultColDesc(SCS_CURSOR *cursor, uint16_t n, COLDESC **out)
{
    if (!out)
        return 21;
    *out = nullptr;
    if (!cursor)
        return 15;
    if (!cursor->result_cols) {
        DRV_TABLE *below = scs_p_Below(cursor);
        if (!below)
            return 15;
        uint16_t count = 0;
        COLDESC *descs = nullptr;
        int rc = below->DRV_GetColDescs(cursor->stmt_handle, &count, &descs);
        if (rc) {
            RS_FreeColDescs(descs, count);
            return rc;
        }
        cursor->result_cols = descs;
        cursor->result_count = count;
    }
    if (n < 1 || n > cursor->result_count)
        return 17;
    *out = &cursor->result_cols[n - 1];
    return 0;
}
