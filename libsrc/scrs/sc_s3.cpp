/*
 * Composite and catalog slots, and bulk operations by bookmark.
 *
 * The composite slots (prepare-bind-execute, execute-and-describe,
 * allocate-and-prepare, batches, split long values, MoreResults) are built
 * from the library's own basic slots, so that every step passes through the
 * cursor emulation; only the steps that the library does not take over go
 * to the layer below (scs_backend). The catalog slots turn a keyset or
 * dynamic cursor into a static read-only one before the backend runs the
 * catalog call, so that no catalog result is ever served by keys.
 *
 * Bulk operations name rows by bookmark, the 1-based place of a row in the
 * cursor's keyset: update and delete run one generated statement per
 * bookmark on auxiliary statement 1, fetch runs the keyset engine's rowset
 * query by keys on the client's statement. Bookmarks, data rows and column
 * lists come from the client and are checked against the keyset, the data
 * set and the result before anything runs.
 *
 * SCS_Install puts these slots in; the server routines call them.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <string>

#include "dbsv/dbsv_code.h"
#include "dbsv/err.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sc_conc.h"
#include "scrs/sc_fetch.h"
#include "scrs/scs.h"
#include "scrs/scs3.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"

namespace {

constexpr uint32_t SCS_OPT_CURSOR_TYPE = 0x32030006;
constexpr uint32_t SCS_OPT_CONCURRENCY = 0x32030007;
constexpr uint32_t SCS_OPT_ROWSET_SIZE = 0x32030009;
constexpr uint32_t SCS_INFO_ROW_COUNT = 0x32010000;
constexpr int SCS_OUTPUT_VALUES = 80;   /* IM906: output parameter values wait */
// Answered by SCS_MoreResults itself, without asking the backend, when the cursor's kind rules out
// further results.
constexpr int SCS_NO_MORE_RESULTS = 73; /* IM901 */
constexpr int SCS_NO_DATA = 82;         /* IM907 */
// Not a failure: the option was accepted with another value. SCS_AllocPrepare carries on after it,
// and the common describe body reads the effective value back for the client.
constexpr int SCS_OPTION_CHANGED = 75;  /* 01S02 */
constexpr int SCS_ONLY_DDL_DML = 162;   /* S1000 of a batch */

// The backend's table is read from scs_backend at each use and not kept. Calls made through it
// bypass the library's own slots, and with them the cursor emulation.
DRV_TABLE *scs_p_Lower()
{
    return scs_backend.table;
}

// The cursor is part of the statement's record, so the pointer lives no longer than that record.
// An unknown handle gives null, which the slots here answer with 21.
SCS_CURSOR *scs_p_Cursor(uint32_t stmt)
{
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    return record ? &record->cursor : nullptr;
}

// RS_Free releases what the set holds and free() the ROWSET itself, so this is for heap-allocated
// sets. Null is accepted, which lets error paths call it without a test.
void scs_p_DropRows(ROWSET *rows)
{
    if (rows) {
        RS_Free(rows);
        free(rows);
    }
}

/* Releases the rows of the side set; its record stays for the next split. */
void scs_p_ClearSplit(SCS_CURSOR *c)
{
    // The pointer has to survive, because SCS_FetchSplitLong answers 16 when a cursor has no side
    // set to split into.
    if (c->split_values)
        RS_Free(c->split_values);
}

// The split code reads the slots of these types as RSCELL, a length and a buffer pointer. A type
// added here must have that slot layout, or the cast in scs_p_SplitLongValues would read other
// data as a pointer.
bool scs_p_IsLongType(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

/* The first word of a copy of text, cut at any of the delimiters, compared
 * with word regardless of case. */
bool scs_p_FirstWordIs(const char *text, const char *delimiters, const char *word)
{
    // With the delimiters " (" the text " (SELECT a" is read from "SELECT a", the word is 6
    // characters long and matches "select". "selected" has 8 and does not, because the lengths
    // must agree before the letters are compared. A null text matches no word.
    if (!text)
        return false;
    const char *p = text;
    while (*p && strchr(delimiters, *p))
        ++p;
    const size_t n = strcspn(p, delimiters);
    return n == strlen(word) && strncasecmp(p, word, n) == 0;
}

/* The statement's row count as ExecBatch and ExecDescribe report it. */
int scs_p_RowCount(uint32_t stmt, int32_t *count)
{
    // A negative count is reported as 0. On failure *count is left as it was, so callers must set
    // it beforehand or look at the answer.
    int32_t value = 0;
    int rc = SCS_GetInfo(stmt, SCS_INFO_ROW_COUNT, &value, sizeof value, nullptr);
    if (rc == 0)
        *count = value < 0 ? 0 : value;
    return rc;
}

/* Slot width of a value type as DescribeCols reports it: characters for the
 * wide texts. */
uint32_t scs_p_DescribedWidth(uint32_t type, uint32_t slot_width)
{
    // The 32-bit-prefixed wide text gives up 4 bytes of its slot before halving: a slot of 44 is
    // described as (44 - 4) / 2 = 20 characters. A slot under 4 gives 0, since the unsigned
    // subtraction would wrap. A CTYPE_WCHAR slot of 20 is described as 10.
    switch (type) {
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
        return slot_width / 2;
    case CTYPE_WVARCHAR32:
        return slot_width >= 4 ? (slot_width - 4) / 2 : 0;
    default:
        return slot_width;
    }
}

/* The row set shaped from the backend's result descriptions, with no rows. */
int scs_p_ShapeFromDescs(uint32_t stmt, ROWSET *rows)
{
    // Both start out empty because the release at the end runs on the failure path too.
    uint16_t n = 0;
    COLDESC *descs = nullptr;
    int rc = scs_p_Lower()->DRV_GetColDescs(stmt, &n, &descs);
    if (rc == 0) {
        // The old contents go only once the descriptions have arrived, so a backend failure leaves
        // the caller's set as it was.
        RS_Free(rows);
        *rows = ROWSET{};
        rc = static_cast<int>(RS_FromColDescs(descs, n, 0, rows));
    }
    RS_FreeColDescs(descs, n);
    return rc;
}

/* The common body of ExecDescribe and ExecDescribeExtra; the extra
 * arguments are both given or the plain descriptions are asked. */
int scs_p_ExecDescribe(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                       const PARAMDESC *params, int32_t *rowset_size, uint16_t *ncols,
                       COLDESC **cols, uint16_t *nparams, COLDESC **param_descs,
                       uint16_t *nattrs, ATTR **attrs, int32_t *row_count)
{
    // The function owns data until it is given to SCS_SetParamData: each return before that point
    // drops the rows, and none after it does. A new early return must keep to the same split, or
    // the rows leak or are released twice.
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c) {
        scs_p_DropRows(data);
        return 21;
    }
    DRV_TABLE *below = scs_p_Lower();
    int rc;
    // A forward-only cursor (type 0) keeps its rowset size and the argument is ignored. For the
    // others the size goes in before the prepare. If the backend picks another one, *rowset_size
    // is overwritten with the size in force, so the client sees what it got.
    if (c->cursor_type != 0 && rowset_size) {
        rc = below->DRV_SetOption(stmt, SCS_OPT_ROWSET_SIZE, rowset_size);
        if (rc == SCS_OPTION_CHANGED)
            rc = SCS_GetInfo(stmt, SCS_OPT_ROWSET_SIZE, rowset_size, sizeof *rowset_size,
                             nullptr);
        if (rc) {
            scs_p_DropRows(data);
            return rc;
        }
    }
    // A null sql means that the text prepared earlier on the statement is executed again.
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        scs_p_DropRows(data);
        return rc;
    }
    if (data && (rc = SCS_SetParamData(stmt, data)) != 0)
        return rc;
    if (count > 0 && (rc = SCS_SetParamInfo(stmt, count, params)) != 0)
        return rc;
    // Whatever an earlier execution split off is dropped before the new one runs, so
    // SCS_GetLongData cannot continue a value of the old result.
    c->long_col = 0;
    c->long_row = 0;
    scs_p_ClearSplit(c);
    rc = SCS_Execute(stmt);
    // Waiting output values do not stop the call: the descriptions and the row count are still
    // gathered, and the same code is returned at the end so that the client knows to fetch the
    // outputs.
    const bool outputs = rc == SCS_OUTPUT_VALUES;
    if (rc && !outputs)
        return rc;
    // The extra attributes are asked for when both of their outputs are given; SCS_ExecDescribe
    // passes null for them and gets the plain column descriptions.
    if (nattrs && attrs)
        rc = below->DRV_ColAttributes(stmt, ncols, nattrs, cols, attrs);
    else
        rc = below->DRV_GetColDescs(stmt, ncols, cols);
    if (rc)
        return rc;
    rc = below->DRV_GetParamDescs(stmt, nparams, param_descs);
    if (rc)
        return rc;
    if (row_count && (rc = scs_p_RowCount(stmt, row_count)) != 0)
        return rc;
    return outputs ? SCS_OUTPUT_VALUES : 0;
}

/* A catalog call: a keyset or dynamic cursor runs it as static read-only. */
template <typename Fn, typename Arg>
int scs_p_Catalog(uint32_t stmt, Fn DRV_TABLE::*slot, Arg args)
{
    // The slot is a pointer to a member of DRV_TABLE, so one body serves catalog calls with
    // different argument types, and the compiler checks that the argument fits the slot.
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    // The change is made to the cursor itself and stays after the call. Forward-only and static
    // cursors keep their settings, concurrency included.
    if (c->cursor_type == 1 || c->cursor_type == 2) {
        c->cursor_type = 3;
        c->concurrency = 1;
    }
    return (scs_p_Lower()->*slot)(stmt, args);
}

}  // namespace

/* Split long values */

int scs_p_SplitLongValues(ROWSET *fetched, ROWSET *side)
{
    // Long cells above SCS_SPLIT_LIMIT move from the fetched rows to a side set of the same rows
    // and columns, where SCS_GetLongData finds them by the same numbers. The side set stays empty
    // when there are no rows or no long columns. Everything is allocated before the first cell
    // moves, so an answer of 16 leaves the fetched rows whole.
    if (!fetched || !side)
        return 15;
    RS_Free(side);
    *side = ROWSET{};
    if (fetched->nrows == 0)
        return 0;
    bool any_long = false;
    for (uint16_t k = 0; k < fetched->ncols; ++k)
        any_long = any_long || scs_p_IsLongType(fetched->cols[k].type);
    if (!any_long)
        return 0;
    const uint32_t n = fetched->nrows;
    // Also empties a half-built side set, so that a column count left behind is not taken for
    // split values.
    auto fail = [&] {
        RS_Free(side);
        *side = ROWSET{};
        return 16;
    };
    if (RS_Init(side, fetched->ncols) != 0)
        return fail();
    // Taking over the types and widths lets a cell be copied slot for slot, and tells
    // SCS_GetLongData later how to address and type it.
    for (uint16_t k = 0; k < fetched->ncols; ++k) {
        side->cols[k].type = fetched->cols[k].type;
        side->cols[k].width = fetched->cols[k].width;
    }
    side->ncols = fetched->ncols;
    if (RS_AllocRows(side, n) != 0)
        return fail();
    side->nrows = n;
    for (uint16_t k = 0; k < fetched->ncols; ++k) {
        RSCOLUMN &from = fetched->cols[k];
        RSCOLUMN &to = side->cols[k];
        // All cells of the side set start as NULL, those of ordinary columns too. A cell that is
        // not moved below therefore reads as "no data" in SCS_GetLongData.
        for (uint32_t r = 0; r < n; ++r)
            to.ind[r] = RS_IND_NULL;
        if (!scs_p_IsLongType(from.type))
            continue;
        for (uint32_t r = 0; r < n; ++r) {
            auto *cell = reinterpret_cast<RSCELL *>(from.data + size_t{r} * from.width);
            // A value of exactly SCS_SPLIT_LIMIT stays in the row; one unit more moves out. The
            // length is compared as stored, which for wide cells counts units and not bytes.
            if (from.ind[r] != RS_IND_PRESENT || cell->length <= SCS_SPLIT_LIMIT)
                continue;
            auto *kept = reinterpret_cast<RSCELL *>(to.data + size_t{r} * to.width);
            *kept = *cell;
            // The buffer now belongs to the side set. Clearing the source cell keeps one owner per
            // buffer; otherwise releasing both sets would free it twice.
            cell->length = 0;
            cell->buffer = nullptr;
            // Tells the reader of the row that a value exists but must be asked for separately,
            // unlike a NULL.
            from.ind[r] = RS_IND_SPLIT_OFF;
            to.ind[r] = RS_IND_PRESENT;
        }
    }
    return 0;
}

/* Composite slots */

int SCS_PrepBindExec(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                     const PARAMDESC *params)
{
    // The steps run in the order prepare, data, descriptions, execute, and the first nonzero
    // answer ends the call. The parameter rows are dropped here only when the prepare fails; after
    // SCS_SetParamData has been called they are no longer released here, whatever it answered.
    // SCS_ExecBatch relies on this when it gives its rows away.
    int rc;
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        scs_p_DropRows(data);
        return rc;
    }
    if (data && (rc = SCS_SetParamData(stmt, data)) != 0)
        return rc;
    if (count > 0 && (rc = SCS_SetParamInfo(stmt, count, params)) != 0)
        return rc;
    return SCS_Execute(stmt);
}

// Keeps the plain PARAMDESC part of each description in the cursor and gives the full descriptions
// to the backend. A zero count or null params clears the kept ones.
int SCS_SetParamDescs(uint32_t stmt, uint16_t count, const NPARAMDESC *params)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    free(c->user_params);
    // Cleared at once, so that a failed allocation below leaves the cursor with no descriptions
    // and not with a freed pointer.
    c->user_params = nullptr;
    c->user_param_count = 0;
    if (count > 0 && params) {
        auto *copy = static_cast<PARAMDESC *>(scs_p_calloc(count, sizeof(PARAMDESC)));
        if (!copy)
            return 16;
        // The count is stored only after the array is filled, so pointer and count agree at every
        // return.
        for (uint16_t i = 0; i < count; ++i)
            copy[i] = params[i].desc;
        c->user_params = copy;
        c->user_param_count = count;
    }
    return scs_p_Lower()->DRV_SetParamDescs(stmt, count, params);
}

// Differs from SCS_PrepBindExec in the kind of descriptions: these go through SCS_SetParamDescs,
// which keeps a copy and tells the backend. The ownership of data is the same.
int SCS_ExecParamDescs(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                       const NPARAMDESC *params)
{
    int rc;
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        scs_p_DropRows(data);
        return rc;
    }
    if (data && (rc = SCS_SetParamData(stmt, data)) != 0)
        return rc;
    if (count > 0 && (rc = SCS_SetParamDescs(stmt, count, params)) != 0)
        return rc;
    return SCS_Execute(stmt);
}

// Leaves the current result and asks the backend for the next one. Position, snapshot and waiting
// outputs of the current result are discarded even when the answer is that there are no more.
int SCS_MoreResults(uint32_t stmt)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    // Must be worked out before the flag is cleared below. A snapshot filled by a query has no
    // further result, while one filled by a procedure call may: a static read-only cursor over a
    // call goes on to the backend, the same cursor over a query answers 73.
    const bool filled_by_query = c->cursor_type == 3 && (c->flags & SCS_STATIC_FILLED) &&
                                 scs_p_ScrKind(&c->scr) != SCS_KIND_CALL;
    const bool allowed =
        (c->cursor_type == 0 || c->cursor_type == 3) && c->concurrency == 1 && !filled_by_query;
    SCS_ResetPosition(c);
    SS_Reset(c->static_set);
    c->flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    c->outputs_pending = 0;
    if (!allowed)
        return SCS_NO_MORE_RESULTS;
    const int rc = scs_p_Lower()->DRV_MoreResults(stmt);
    // Remembered for SCS_DescribeCols, which must not fetch while output values wait.
    c->outputs_pending = rc == SCS_OUTPUT_VALUES;
    return rc;
}

// Allocates a cursor, sets its options and prepares the text. *stmt_out stays 0 until everything
// has succeeded, and each failure after the allocation frees the cursor, so the client never has
// to release a half-made statement.
int SCS_AllocPrepare(uint32_t conn, const char *sql, int32_t concurrency, int32_t cursor_type,
                     uint32_t *stmt_out)
{
    if (!stmt_out)
        return 21;
    *stmt_out = 0;
    uint32_t stmt = 0;
    int rc = SCS_AllocCursor(conn, &stmt);
    if (rc)
        return rc;
    DRV_TABLE *below = scs_p_Lower();
    // A type of 0 leaves both options alone, so the concurrency argument has no effect for a
    // forward-only cursor.
    if (cursor_type != 0) {
        /* A value the backend changed (01S02) still leaves a usable
         * statement; dropping it would lose the client's handle. */
        rc = below->DRV_SetOption(stmt, SCS_OPT_CURSOR_TYPE, &cursor_type);
        if (rc == 0 || rc == SCS_OPTION_CHANGED)
            rc = below->DRV_SetOption(stmt, SCS_OPT_CONCURRENCY, &concurrency);
        // The code for a changed value is not passed on: the call still ends with 0.
        if (rc && rc != SCS_OPTION_CHANGED) {
            SCS_FreeCursor(stmt);
            return rc;
        }
    }
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        STMT_HEAD *record = scs_p_FindStmt(stmt);
        // The client gets no handle for the failed statement and could not read its errors there,
        // so they move to the connection. This has to happen before SCS_FreeCursor, which ends the
        // record they hang on.
        if (CONN_HEAD *owner = scs_p_FindConn(conn); owner && record) {
            ERR_Clear(&owner->errors);
            ERR_Move(&owner->errors, &record->errors);
        }
        SCS_FreeCursor(stmt);
        return rc;
    }
    *stmt_out = stmt;
    return 0;
}

int SCS_ExecDescribe(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                     const PARAMDESC *params, int32_t *rowset_size, uint16_t *ncols,
                     COLDESC **cols, uint16_t *nparams, COLDESC **param_descs,
                     int32_t *row_count)
{
    // The null attribute outputs select the plain column descriptions in the common body.
    return scs_p_ExecDescribe(stmt, sql, data, count, params, rowset_size, ncols, cols, nparams,
                              param_descs, nullptr, nullptr, row_count);
}

int SCS_ExecDescribeExtra(uint32_t stmt, const char *sql, ROWSET *data, uint16_t count,
                          const PARAMDESC *params, int32_t *rowset_size, uint16_t *ncols,
                          COLDESC **cols, uint16_t *nparams, COLDESC **param_descs,
                          uint16_t *nattrs, ATTR **attrs, int32_t *row_count)
{
    return scs_p_ExecDescribe(stmt, sql, data, count, params, rowset_size, ncols, cols, nparams,
                              param_descs, nattrs, attrs, row_count);
}

/* The columns a keyset, mixed or dynamic cursor's statement has beyond the
 * client's: the key columns its re-selects carry after the select list. */
uint16_t scs_p_TrailingKeyCols(const SCS_CURSOR *c, uint16_t count)
{
    // With 5 client columns and 7 counted, the answer is 2. It is 0 for other cursor types, before
    // execution, and while the client's own columns are not yet known, since there is then nothing
    // to compare the count with.
    if (!c || (c->cursor_type != 1 && c->cursor_type != 2) || !(c->flags & SCS_EXECUTED) ||
        !c->result_cols || count <= c->result_count)
        return 0;
    return static_cast<uint16_t>(count - c->result_count);
}

// Passes on the backend's descriptions with the key columns cut off the end, so that the client
// does not learn of columns it did not select.
int SCS_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out)
{
    int rc = scs_p_Lower()->DRV_GetColDescs(stmt, count_out, array_out);
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    // A failure or an empty answer goes back unchanged; below this point the array exists.
    if (rc || !count_out || !array_out || !*array_out)
        return rc;
    const uint16_t extra = scs_p_TrailingKeyCols(c, *count_out);
    // With 7 descriptions and 2 extra, entries 5 and 6 are emptied and the count becomes 5. Their
    // strings must be freed here, for a client that releases the array by the shorter count would
    // not reach them. The array itself keeps its size.
    for (uint16_t i = static_cast<uint16_t>(*count_out - extra); i < *count_out; ++i) {
        COLDESC &d = (*array_out)[i];
        free(d.qualifier);
        free(d.owner);
        free(d.table);
        free(d.base_column);
        d = COLDESC{};
    }
    *count_out = static_cast<uint16_t>(*count_out - extra);
    return 0;
}

// Shapes rows with the result's columns and no data, then derives the descriptions from that
// shape. The shape comes from the kept result columns of a filled static cursor, from a fetch of 0
// rows, or from the backend's descriptions.
int SCS_DescribeCols(uint32_t stmt, uint16_t *count_out, COLDESC **array_out, ROWSET *rows)
{
    if (count_out)
        *count_out = 0;
    if (array_out)
        *array_out = nullptr;
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    if (!rows)
        return 15;
    int rc = 0;
    // The branch leaves rows untouched, so for a set without columns the shape comes from the
    // backend's descriptions further down.
    if (c->outputs_pending) {
        /* A 0-row fetch would hand out, and so lose, output values that
         * wait for their own 0-row fetch. */
    } else if ((c->flags & SCS_STATIC_FILLED) && c->result_cols) {
        /* The snapshot was read at execution and the backend's cursor
         * closed: its fetch would find no executed statement. */
        RS_Free(rows);
        *rows = ROWSET{};
        rc = static_cast<int>(RS_FromColDescs(c->result_cols, c->result_count, 0, rows));
    } else {
        // Zero rows are asked for, so the client's position in the result is meant to stay while
        // the columns arrive.
        rc = scs_p_Lower()->DRV_Fetch(stmt, 0, rows);
    }
    if (rc)
        return rc;
    /* A backend whose 0-row fetch leaves no columns: shape them from its
     * descriptions. */
    if (rows->ncols == 0 && (rc = scs_p_ShapeFromDescs(stmt, rows)) != 0)
        return rc;
    // The number of extra columns is taken once, before the first deletion, and the last column is
    // removed that many times. Working from the end keeps the client's columns at their indexes.
    for (uint16_t extra = scs_p_TrailingKeyCols(c, rows->ncols); rc == 0 && extra > 0; --extra)
        rc = static_cast<int>(RS_DeleteColumn(rows, static_cast<uint16_t>(rows->ncols - 1)));
    if (rc)
        return rc;
    const uint16_t n = rows->ncols;
    if (count_out)
        *count_out = n;
    // An empty result or a caller without array_out is a success that hands out no array.
    if (n == 0 || !array_out)
        return 0;
    COLDESC *descs = RS_AllocColDescs(n);
    if (!descs)
        return 16;
    for (uint16_t k = 0; k < n; ++k) {
        // Value type and width are the two fields set here; the rest is left as RS_AllocColDescs
        // made it.
        descs[k].value_type = rows->cols[k].type;
        descs[k].width = scs_p_DescribedWidth(rows->cols[k].type, rows->cols[k].width);
    }
    *array_out = descs;
    return 0;
}

// Fetches through the cursor emulation, then moves the large long values into the cursor's side
// set, where they wait for SCS_GetLongData until the next such fetch.
int SCS_FetchSplitLong(uint32_t stmt, FETCHBLOCK **block_out, int32_t row, uint32_t *rows_out,
                       int32_t *total_rows_out, int32_t fetch_type)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    // Columns count from 1, so 0 matches no cell and the next SCS_GetLongData starts its value
    // from the beginning.
    c->long_col = 0;
    c->long_row = 0;
    int rc = SCS_ScrollFetch(stmt, block_out, row, rows_out, total_rows_out, fetch_type);
    if (rc)
        return rc;
    if (!c->split_values)
        return 16;
    // The values of the previous rowset are released once a new one has arrived, also when that
    // holds no rows to split.
    scs_p_ClearSplit(c);
    if (!block_out || !*block_out || !(*block_out)->rows)
        return 0;
    return scs_p_SplitLongValues((*block_out)->rows, c->split_values);
}

// Hands out a split-off value in pieces and remembers the place in the cursor. A value of 10 bytes
// read with max_length 4 comes as 4, 4 and 2 bytes, with *remaining_out at 10, 6 and 2, that is,
// counted before the piece is taken. A further call succeeds with no data and 0 remaining.
int SCS_GetLongData(uint32_t stmt, uint32_t column, uint32_t row, uint32_t max_length,
                    void **data_out, uint32_t *length_out, uint32_t *value_type_out,
                    int32_t *remaining_out)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    const ROWSET *side = c->split_values;
    const bool split = side && side->ncols > 0;
    /* A forward-only cursor's long values are the backend's to give, except
     * those its last FetchSplitLong took out of the rows: the backend has
     * moved past them (and one without GetData never had them to give). */
    if (c->cursor_type == 0 && !split)
        return scs_p_Lower()->DRV_GetData(stmt, column, row, max_length, data_out, length_out,
                                          value_type_out, remaining_out);
    if (!data_out || !length_out || !value_type_out || !remaining_out)
        return 21;
    *data_out = nullptr;
    *length_out = 0;
    *remaining_out = -4;
    if (!split)
        return SCS_NO_DATA;
    // Both numbers are 1-based, so 0 must be refused before the subtraction below would turn it
    // into a huge index.
    if (column < 1 || column > side->ncols || row < 1 || row > side->nrows)
        return 21;
    const RSCOLUMN &col = side->cols[column - 1];
    // The cell was NULL, not long, or small enough to stay in its row; there is nothing here to
    // give in pieces.
    if (col.ind[row - 1] != RS_IND_PRESENT)
        return SCS_NO_DATA;
    const auto *cell = reinterpret_cast<const RSCELL *>(col.data + size_t{row - 1} * col.width);
    const bool wide = col.type == CTYPE_LONGWCHAR;
    // One place is kept per cursor, not per cell. Asking for another cell and then for the first
    // again starts the first from its beginning.
    if (column != c->long_col || row != c->long_row) {
        /* Counted in bytes: a wide cell's length counts its units. */
        c->long_done = 0;
        c->long_left = wide ? cell->length * 2 : cell->length;
        c->long_col = column;
        c->long_row = row;
    }
    *value_type_out = wide ? CTYPE_WCHAR : col.type == CTYPE_LONGBINARY ? CTYPE_BINARY
                                                                         : CTYPE_CHAR;
    *remaining_out = c->long_left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c->long_left);
    if (c->long_left == 0)
        return 0;
    // The piece is the smaller of what is left and what the caller can take. For a wide value and
    // a max_length of 5 it is cut to 4 bytes; a max_length of 1 gives 0 bytes and a success
    // without data, and the place does not move.
    uint32_t n = c->long_left < max_length ? c->long_left : max_length;
    if (wide)
        n &= ~1u; /* never half a unit */
    if (n == 0)
        return 0;
    // A new buffer for each piece, which the caller receives through *data_out and has to release.
    auto *piece = static_cast<uint8_t *>(scs_p_calloc(1, n));
    if (!piece)
        return 16;
    memcpy(piece, static_cast<const uint8_t *>(cell->buffer) + c->long_done, n);
    // The place advances after the copy has been made, so a failed allocation loses nothing and
    // the same piece can be asked for again.
    c->long_done += n;
    c->long_left -= n;
    *data_out = piece;
    *length_out = n;
    return 0;
}

// Runs the entries in order through SCS_PrepBindExec and stops at the first that fails or is
// refused. *done_out is the number of entries completed before that one. With three entries of
// which the second is a select, the answer is 162, *done_out is 1, and the counts hold one real
// value followed by zeros.
int SCS_ExecBatch(uint32_t stmt, uint16_t count, BATCHSTMT *entries, uint16_t *done_out,
                  int32_t **row_counts_out)
{
    if (done_out)
        *done_out = 0;
    if (row_counts_out)
        *row_counts_out = nullptr;
    /* Every entry's parameter rows are the slot's, run or not. */
    auto release_from = [&](uint32_t first) {
        // Clearing the pointer makes a second pass over the same entries harmless.
        for (uint32_t i = first; entries && i < count; ++i) {
            scs_p_DropRows(entries[i].data);
            entries[i].data = nullptr;
        }
    };
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record || (count > 0 && !entries)) {
        release_from(0);
        return record ? 15 : 21;
    }
    /* A description count the 16-bit argument cannot carry would be cut to
     * fewer descriptions than the entry has parameters. */
    for (uint32_t i = 0; i < count; ++i) {
        // All entries are looked at before the first one runs, so a refusal leaves no
        // half-executed batch. A count of 65537, for example, would reach the slot as 1.
        if (entries[i].descs.count > UINT16_MAX) {
            release_from(0);
            return 21;
        }
    }
    // At least one element is asked for, so that an empty batch is not mistaken for a failed
    // allocation.
    auto *counts = static_cast<int32_t *>(scs_p_calloc(count ? count : 1, sizeof(int32_t)));
    if (!counts) {
        release_from(0);
        return 16;
    }
    int rc = 0;
    uint16_t done = count;
    for (uint16_t i = 0; i < count; ++i) {
        BATCHSTMT &e = entries[i];
        const char *text = e.sql;
        // An entry without its own text runs what the statement already holds. This text serves to
        // recognise the kind of statement; the null is still what SCS_PrepBindExec receives.
        if (!text)
            text = record->sqlinfo.text ? record->sqlinfo.text : record->sqlinfo.exec_text;
        // The bracket is among the delimiters, so "(select ..." is recognised too. The refusal
        // comes before execution, and the entry's rows are released by the final pass.
        if (scs_p_FirstWordIs(text, " \t\n\r\f(", "select")) {
            rc = SCS_ONLY_DDL_DML;
            done = i;
            break;
        }
        // The delimiters cover the escape syntax: "{? = call p}" is read from "call".
        const bool call = scs_p_FirstWordIs(text, " {?=\t\n\r\f", "call");
        ROWSET *data = e.data;
        // SCS_PrepBindExec takes over the rows on success and on failure, so the entry must forget
        // them before the final release.
        e.data = nullptr;
        rc = SCS_PrepBindExec(stmt, e.sql, data, static_cast<uint16_t>(e.descs.count),
                              e.descs.items);
        if (rc) {
            done = i;
            break;
        }
        int32_t rows = 0;
        // An unreadable count is recorded as -2 and does not end the batch, because the statement
        // itself has succeeded.
        counts[i] = scs_p_RowCount(stmt, &rows) == 0 ? rows : -2;
        if (!call)
            continue;
        uint16_t ncols = 0;
        COLDESC *descs = nullptr;
        // Whether a call yields a result set shows only after it has run, so a refused call has
        // already executed although it is not counted as done. The first description decides.
        // strchr also finds the terminating zero, hence the separate test that keeps a column
        // named just "*" from passing as an output parameter.
        rc = scs_p_Lower()->DRV_GetColDescs(stmt, &ncols, &descs);
        if (rc) {
            done = i;
            break;
        }
        /* Output parameters come described as "*I", "*O", "*B" or "*U". */
        const bool result_set =
            ncols > 0 && !(descs[0].name[0] == '*' && strchr("IOBU", descs[0].name[1]) &&
                           descs[0].name[1] != '\0');
        RS_FreeColDescs(descs, ncols);
        if (result_set) {
            rc = SCS_ONLY_DDL_DML;
            done = i;
            break;
        }
    }
    // Releases the rows of the entries that did not run; those that did have a null pointer by
    // now.
    release_from(0);
    if (done_out)
        *done_out = done;
    // The counts are handed out after a failure as well, and are then the caller's to free.
    if (row_counts_out)
        *row_counts_out = counts;
    else
        free(counts);
    return rc;
}

/* Catalog slots */

int SCS_DDColumnPrivileges(uint32_t stmt, const CAT_COLUMNPRIVILEGES *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDColumnPrivileges, args);
}

int SCS_DDColumns(uint32_t stmt, const CAT_COLUMNS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDColumns, args);
}

int SCS_DDForeignKeys(uint32_t stmt, const CAT_FOREIGNKEYS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDForeignKeys, args);
}

int SCS_DDPrimaryKeys(uint32_t stmt, const CAT_PRIMARYKEYS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDPrimaryKeys, args);
}

int SCS_DDProcedureColumns(uint32_t stmt, const CAT_PROCEDURECOLUMNS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDProcedureColumns, args);
}

int SCS_DDProcedures(uint32_t stmt, const CAT_PROCEDURES *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDProcedures, args);
}

int SCS_DDSpecialColumns(uint32_t stmt, const CAT_SPECIALCOLUMNS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDSpecialColumns, args);
}

int SCS_DDStatistics(uint32_t stmt, const CAT_STATISTICS *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDStatistics, args);
}

int SCS_DDTablePrivileges(uint32_t stmt, const CAT_TABLEPRIVILEGES *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDTablePrivileges, args);
}

int SCS_DDTables(uint32_t stmt, const CAT_TABLES *args)
{
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDTables, args);
}

int SCS_DDTypeInfo(uint32_t stmt, int16_t sql_type)
{
    // The type number travels by value, where the other catalog slots pass a pointer to their
    // arguments.
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDTypeInfo, sql_type);
}

// Writes the entries named here and leaves the rest of the table alone. The table must not be the
// one scs_backend refers to: several slots call the same entry in the layer below, and would then
// call themselves.
void SCS_FillSlots3(DRV_TABLE *mine)
{
    mine->DRV_GetColDescs = SCS_GetColDescs;
    mine->DRV_BulkOperations = SCS_BulkOperations;
    mine->DRV_MoreResults = SCS_MoreResults;
    mine->DRV_DDColumnPrivileges = SCS_DDColumnPrivileges;
    mine->DRV_DDColumns = SCS_DDColumns;
    mine->DRV_DDForeignKeys = SCS_DDForeignKeys;
    mine->DRV_DDPrimaryKeys = SCS_DDPrimaryKeys;
    mine->DRV_DDProcedureColumns = SCS_DDProcedureColumns;
    mine->DRV_DDProcedures = SCS_DDProcedures;
    mine->DRV_DDSpecialColumns = SCS_DDSpecialColumns;
    mine->DRV_DDStatistics = SCS_DDStatistics;
    mine->DRV_DDTablePrivileges = SCS_DDTablePrivileges;
    mine->DRV_DDTables = SCS_DDTables;
    mine->DRV_DDTypeInfo = SCS_DDTypeInfo;
    mine->DRV_PrepBindExec = SCS_PrepBindExec;
    mine->DRV_ExecDescribe = SCS_ExecDescribe;
    mine->DRV_AllocPrepare = SCS_AllocPrepare;
    mine->DRV_DescribeCols = SCS_DescribeCols;
    mine->DRV_FetchSplitLong = SCS_FetchSplitLong;
    mine->DRV_GetLongData = SCS_GetLongData;
    mine->DRV_ExecBatch = SCS_ExecBatch;
    mine->DRV_ExecDescribeExtra = SCS_ExecDescribeExtra;
    mine->DRV_ExecParamDescs = SCS_ExecParamDescs;
    mine->DRV_SetParamDescs = SCS_SetParamDescs;
}

/* Bulk operations by bookmark */

namespace {

// SCS_BulkOperations turns the add away, while the other three go on to scs_p_BulkByBookmark.
enum : uint16_t {
    SCS_BULK_ADD = 4,
    SCS_BULK_UPDATE = 5,
    SCS_BULK_DELETE = 6,
    SCS_BULK_FETCH = 7,
};

// Setting the pointer to null lets cleanup code and destructors run over it again without a second
// release.
void scs_p_FreeSet(ROWSET **rows)
{
    scs_p_DropRows(*rows);
    *rows = nullptr;
}

// Appends the bindings of the whole key, times over. The client's own parameters are asked for
// with the last group alone, so with times 3 and with_user 1 the groups are built with 0, 0 and 1.
int scs_p_KeyBindings(SCS_CURSOR *c, uint32_t times, uint32_t with_user)
{
    const uint32_t k = SCS_PosKeyCount(c);
    for (uint32_t g = 0; g < times; ++g)
        if (int rc = SCS_BuildParamBindings(c, ARR_Get<TABCOLDESC>(c->ksd->key_cols, 0), k,
                                            g + 1 == times ? with_user : 0))
            return rc;
    return 0;
}

/* The bindings of a values-concurrency text: the listed columns, the keys,
 * then the compared columns that are not NULL in the row (map). */
int scs_p_ValuesBindings(SCS_CURSOR *c, const uint16_t *columns, uint16_t m,
                         const uint16_t *map)
{
    // The list is built anew because its length depends on which compared columns are NULL. Its
    // order must be that of the markers in the text: SET columns, keys, compared values.
    SCS_PosClearDescs(c);
    int rc = 0;
    for (uint16_t j = 0; rc == 0 && j < m; ++j)
        rc = SCS_PosListedBinding(c, columns[j]);
    if (rc == 0)
        rc = scs_p_KeyBindings(c, 1, 0);
    DYNARRAY *cols = SCS_PosComparedCols(c);
    // A marked column appears in the text as IS NULL, without a marker, and so must not get a
    // binding. A null map binds all the compared columns.
    for (uint32_t j = 0; rc == 0 && cols && j < cols->count; ++j)
        if (!map || !map[j])
            rc = SCS_BuildParamBindings(c, ARR_Get<TABCOLDESC>(cols, j), 1, 0);
    return rc;
}

/* "DELETE FROM T" or "UPDATE T SET c1 = ?, ..." and the key condition. */
int scs_p_ChangeText(SCS_CURSOR *c, const uint16_t *columns, uint16_t m, bool update,
                     std::string *text)
{
    // Columns named b and c give "UPDATE T SET b = ?, c = ?" followed by the key condition. A
    // delete passes m as 0 and gets no SET part. Under values concurrency the caller adds the
    // comparisons to a copy of this text.
    char *table = nullptr;
    int rc = SCS_ConcTableName(c, &table);
    if (rc)
        return rc;
    *text = update ? "UPDATE " : "DELETE FROM ";
    *text += table;
    // The name is the caller's to free, and has been copied into the text by now, so the later
    // error return needs no cleanup.
    free(table);
    for (uint16_t j = 0; j < m; ++j) {
        *text += j ? ", " : " SET ";
        if ((rc = SCS_PosAppendName(c, columns[j], *text)) != 0)
            return rc;
        *text += " = ?";
    }
    SCS_PosAppendKeyWhere(c, *text);
    return 0;
}

/*
 * Update (columns given) or delete of the rows of the key rows, one
 * execution per row on aux1; statuses indexed like the key rows. Under
 * values concurrency the values last read are compared too, the text
 * rebuilt whenever a row's NULL compared values call for another one.
 */
int scs_p_ChangeByBookmark(SCS_CURSOR *c, const uint16_t *columns, ROWSET *data,
                           ROWSET *keys, ROWSET *values, uint16_t *statuses,
                           uint16_t *processed_out)
{
    // The column list alone tells update from delete; an update without one would delete the rows.
    const bool update = columns != nullptr;
    // Zero from the start, so that each early return reports that no row was changed.
    c->setpos_count = 0;
    int rc = SCS_CheckKeysetSelect(c);
    if (rc)
        return rc;
    if (c->concurrency == 1)
        return 21;
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !keys || SCS_PosKeyCount(c) == 0)
        return 15;
    /* From here on the client's statement ends with aux1's records, those
     * of a failed prepare too. */
    struct FINISH {
        // The destructor covers the returns below this point. The refusals above it leave the
        // client's error records untouched.
        SCS_CURSOR *c;
        ~FINISH()
        {
            SCS_SetErrorKeep(c->aux1, 0);
            if (!c->stmt)
                return;
            ERR_Clear(&c->stmt->errors);
            if (STMT_HEAD *helper = scs_p_FindStmt(c->aux1))
                ERR_Move(&c->stmt->errors, &helper->errors);
        }
    } finish{c};
    // Switched on after finish exists, so that whichever return is taken switches it off again. In
    // between, the records of several executions gather on the auxiliary statement.
    SCS_SetErrorKeep(c->aux1, 1);
    const uint16_t m = update && data ? data->ncols : 0;
    const bool by_values = c->concurrency == 4;
    DYNARRAY *compared = by_values ? SCS_PosComparedCols(c) : nullptr;
    // The values need one column per compared column, because the NULL map filled from them is
    // indexed by the compared columns further down.
    if (by_values && (!compared || !values || values->ncols != compared->count))
        return 15;
    std::string text;
    if (c->param_desc_flag)
        SCS_PosClearDescs(c);
    if ((rc = scs_p_ChangeText(c, columns, m, update, &text)) != 0)
        return rc;
    // Without value comparison the text is the same for each row, so one prepare and one set of
    // bindings serve the whole loop. The bindings follow the markers: new values, then keys.
    if (!by_values) {
        if ((rc = below->DRV_Prepare(c->aux1, text.c_str())) != 0)
            return rc;
        if (c->param_desc_flag) {
            for (uint16_t j = 0; rc == 0 && j < m; ++j)
                rc = SCS_PosListedBinding(c, columns[j]);
            if (rc == 0)
                rc = scs_p_KeyBindings(c, 1, 0);
            if (rc)
                return rc;
        }
    }

    const uint32_t n = keys->nrows;
    // True means that the prepared text may not fit the next row. Rows with no NULL share one
    // text, while a row with NULLs needs its own and leaves the flag set for its successor. If
    // only the third of four rows has a NULL, the text is prepared for rows 1, 3 and 4.
    bool rebuild = by_values;
    uint32_t done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ROWSET *params = nullptr;
        // Row i of the keys becomes a single parameter row.
        rc = KS_RowsToParams(keys, i, 1, 1, &params, c->terminator_flag, 0, 0, nullptr, nullptr);
        if (rc == 0 && by_values) {
            ROWSET *cmp = nullptr;
            uint16_t dropped = 0, *map = nullptr;
            // The map marks the compared columns whose value is NULL, and dropped counts them;
            // these have no place in the parameter row.
            rc = KS_RowsToParams(values, i, 1, 1, &cmp, c->terminator_flag, 0, 1, &dropped, &map);
            if (rc == 0 && cmp && cmp->ncols) {
                /* Keys first, then the compared values. */
                rc = static_cast<int>(RS_PrependColumns(cmp, params));
                scs_p_FreeSet(&params);
                params = cmp;
                cmp = nullptr;
            }
            scs_p_FreeSet(&cmp);
            if (rc == 0 && dropped)
                rebuild = true;
            if (rc == 0 && rebuild) {
                if (c->param_desc_flag)
                    rc = scs_p_ValuesBindings(c, columns, m, map);
                // Extends a copy, for the base text is needed again at the next rebuild. With x
                // present and y NULL, " AND x = ? AND y IS NULL" is added.
                std::string built = text;
                for (uint32_t col = 0; col < compared->count; ++col)
                    built.append(" AND ")
                        .append(ARR_Get<TABCOLDESC>(compared, col)->column)
                        .append(map && map[col] ? " IS NULL" : " = ?");
                if (rc == 0 && (rc = below->DRV_Prepare(c->aux1, built.c_str())) != 0) {
                    /* A text that cannot be prepared ends the operation. */
                    free(map);
                    scs_p_FreeSet(&params);
                    c->setpos_count = 0;
                    return rc;
                }
                // A text made for a row with NULLs must not serve the next row, which may have its
                // NULLs elsewhere or none.
                if (rc == 0)
                    rebuild = dropped != 0;
            }
            free(map);
        }
        if (rc == 0 && update) {
            ROWSET *fresh = nullptr;
            rc = KS_RowsToParams(data, i, 1, 1, &fresh, c->terminator_flag, 1, 0, nullptr,
                                 nullptr);
            // The new values go in front of the keys, as the SET markers precede the key
            // condition. The finished row thus reads new values, keys, compared values.
            if (rc == 0 && fresh && fresh->ncols)
                rc = static_cast<int>(RS_PrependColumns(params, fresh));
            scs_p_FreeSet(&fresh);
        }
        int32_t affected = 0;
        if (rc == 0) {
            // SCS_PosExecuteRow takes the row over; with params set to null the release below does
            // not touch it.
            ROWSET *given = params;
            params = nullptr;
            rc = SCS_PosExecuteRow(c, below, given, &affected);
        }
        scs_p_FreeSet(&params);
        // An execution that changes no row counts as a failure of that row, for example when its
        // key or its compared values no longer match. The loop goes on with the other rows either
        // way.
        if (rc == 0 && affected >= 1) {
            statuses[i] = update ? RS_ROW_UPDATED : RS_ROW_DELETED;
            ++done;
        } else {
            statuses[i] = RS_ROW_ERROR;
        }
    }
    c->setpos_count = static_cast<int32_t>(done);
    if (processed_out)
        *processed_out = static_cast<uint16_t>(done);
    // Of three rows, none changed answers 91, one or two answer 92 and three answer 0. The
    // statuses tell which rows they were.
    if (done == 0)
        return 91;
    if (done < n && (!update || n > 1))
        return 92;
    return 0;
}

/* The parameter descriptions of the rowset query: r times the keys, then
 * the client's. */
int scs_p_RowsetQueryBindings(SCS_CURSOR *c, uint32_t r)
{
    // Follows the parameter rows that scs_p_FetchByBookmark builds, where the keys also precede
    // the client's values.
    SCS_PosClearDescs(c);
    return scs_p_KeyBindings(c, r, 1);
}

/* A bulk operation refused before it ran: the client's statement learns
 * why, for the answer alone (15) does not say. */
int scs_p_BulkRefused(SCS_CURSOR *c, const std::string &why)
{
    // The text goes to the client's statement if the cursor has one. Returning the code as well
    // lets a caller refuse in a single return.
    if (c && c->stmt)
        ERR_PostText(&c->stmt->errors, why.c_str(), 15);
    return 15;
}

/* A fetch by bookmark on a static cursor that keeps no keys (read-only):
 * its bookmarks are places in the result it read, and the rows come from
 * there, in the client's order. */
int scs_p_FetchStaticByBookmark(SCS_CURSOR *c, const uint32_t *bookmarks, uint16_t count,
                                uint16_t *statuses, uint16_t *processed_out,
                                FETCHBLOCK **block_out)
{
    // All bookmarks are checked before the first row is read. They run from 1 to row_count and are
    // compared in 64 bits, so a large unsigned value does not turn negative.
    for (uint16_t i = 0; i < count; ++i)
        if (bookmarks[i] < 1 || int64_t{bookmarks[i]} > c->row_count)
            return scs_p_BulkRefused(c, "Bookmark " + std::to_string(bookmarks[i]) +
                                            " names no row of the result");
    FETCHBLOCK *block = nullptr;
    if (RS_NewFetchBlock(&block, static_cast<int32_t>(c->rowset_size)) != 0)
        return 16;
    int rc = 0;
    for (uint16_t i = 0; rc == 0 && i < count; ++i) {
        ROWSET *one = nullptr;
        // Bookmark 1 is row 0 of the snapshot. A bookmark given twice simply yields its row twice.
        rc = SS_GetRows(c->static_set, static_cast<int32_t>(bookmarks[i] - 1), 1, &one);
        if (rc == 0 && one->nrows != 1)
            rc = 15;
        if (rc == 0 && block->rows->ncols == 0) {
            // The new block's set has no columns yet, so the first row's set replaces it and
            // brings the shape along. Later rows are appended to it.
            scs_p_FreeSet(&block->rows);
            block->rows = one;
            one = nullptr;
        } else if (rc == 0) {
            rc = static_cast<int>(RS_AppendRows(block->rows, one));
        }
        // Null by now if the block took the set over, so this releases only the sets whose rows
        // were appended, or what a failure left.
        scs_p_FreeSet(&one);
        if (rc == 0)
            block->status[i] = statuses[i] = RS_ROW_SUCCESS;
    }
    if (rc) {
        RS_FreeFetchBlock(&block);
        return rc;
    }
    if (processed_out)
        *processed_out = count;
    if (block_out)
        *block_out = block;
    else
        RS_FreeFetchBlock(&block);
    return 0;
}

}  // namespace

// Element k of the permutation is the place in values of the k-th smallest bookmark. For 30, 10,
// 20 it is 1, 2, 0. The client's array is not changed. Equal bookmarks may come out in either
// order.
int scs_p_SortBookmarks(const uint32_t *values, uint32_t n, uint32_t **permutation_out)
{
    if (!permutation_out)
        return 15;
    *permutation_out = nullptr;
    if (!values && n)
        return 15;
    auto *perm = static_cast<uint32_t *>(scs_p_calloc(n ? n : 1, sizeof(uint32_t)));
    auto *sorted = static_cast<uint32_t *>(scs_p_calloc(n ? n : 1, sizeof(uint32_t)));
    if (!perm || !sorted) {
        free(perm);
        free(sorted);
        return 16;
    }
    for (uint32_t i = 0; i < n; ++i) {
        perm[i] = i;
        sorted[i] = values[i];
    }
    // Written as i + 1 < n because n - 1 would wrap for n = 0. Both arrays are swapped together,
    // which keeps each value with its original place.
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (sorted[j] < sorted[i]) {
                std::swap(sorted[i], sorted[j]);
                std::swap(perm[i], perm[j]);
            }
    free(sorted);
    *permutation_out = perm;
    return 0;
}

// Copies the row behind each bookmark into a new set, in the order of the bookmarks and with
// duplicates repeated. Base is the number of rows that precede the source's first: with base 100,
// bookmark 103 is row 2. It serves the keys and the kept values alike.
int scs_p_BookmarksToKeys(ROWSET *source, const uint32_t *bookmarks, uint16_t count,
                          uint32_t base, ROWSET **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    if (!source || !bookmarks || count == 0)
        return 15;
    ROWSET *keys = nullptr;
    if (RS_InitLike(&keys, source, count) != 0) {
        scs_p_FreeSet(&keys);
        return 16;
    }
    for (uint16_t i = 0; i < count; ++i) {
        // Signed 64-bit arithmetic, so a bookmark before the loaded part shows as a negative
        // place: bookmark 100 with base 100 gives -1 and the answer 15.
        const int64_t at = int64_t{bookmarks[i]} - 1 - base;
        uint32_t rc = at < 0 || at >= source->nrows ? 15 : 0;
        if (rc == 0)
            rc = RS_CopyRow(keys, source, i, static_cast<uint32_t>(at), 0);
        if (rc) {
            scs_p_FreeSet(&keys);
            return static_cast<int>(rc);
        }
    }
    *out = keys;
    return 0;
}

int scs_p_UpdateByBookmark(SCS_CURSOR *c, uint16_t *columns, ROWSET *data, ROWSET *keys,
                           ROWSET *values, uint16_t *statuses, uint16_t *processed_out)
{
    // The columns must not be null here, because the common body would take the call for a delete.
    return scs_p_ChangeByBookmark(c, columns, data, keys, values, statuses, processed_out);
}

int scs_p_DeleteByBookmark(SCS_CURSOR *c, ROWSET *keys, ROWSET *values, uint16_t *statuses,
                           uint16_t *processed_out)
{
    // The null column list is what makes the common body build a DELETE.
    return scs_p_ChangeByBookmark(c, nullptr, nullptr, keys, values, statuses, processed_out);
}

// Runs the rowset query by keys in batches and gathers the rows in the block. The key rows must be
// in ascending bookmark order, as scs_p_BulkByBookmark prepares them, and the result is in that
// order too; scs_p_OrderByBookmarks turns it into the client's.
int scs_p_FetchByBookmark(SCS_CURSOR *c, ROWSET *keys, FETCHBLOCK *block, uint16_t *statuses,
                          uint16_t *processed_out)
{
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !keys || !block || !block->rows)
        return 15;
    const uint32_t n = keys->nrows;
    uint32_t b = 0, l = 0, r = 0;
    // The number of batches, the keys of the last one, and the keys per query text.
    SCS_KeyBatchSizes(c, &b, &l, &r);
    int rc;
    // The text has a fixed number of key groups, so a changed rowset size needs a new one even
    // when a query is already prepared.
    if (!(c->flags & SCS_KEY_QUERY_PREPARED) || (c->flags & SCS_ROWSET_SIZE_CHANGED)) {
        if ((rc = scs_p_PrepareRowsetQuery(c, r, nullptr)) != 0)
            return rc;
    }
    ROWSET *rows = block->rows;
    // With 3 batches of 10 keys, the last of 5, and 12 keys, the first batch takes 10, the second
    // is cut to 2, and the third does not run because 20 is beyond the end. The products are
    // 64-bit so that they cannot overflow.
    for (uint32_t k = 0; k < b && uint64_t{r} * k < n; ++k) {
        uint32_t m = k + 1 == b ? l : r;
        if (uint64_t{r} * k + m > n)
            m = n - r * k;
        ROWSET *params = nullptr;
        // The text has markers for r keys even when m is smaller, so both numbers are passed on.
        if ((rc = KS_RowsToParams(keys, r * k, r, m, &params, c->terminator_flag, 0, 0, nullptr,
                                  nullptr)) != 0)
            return rc;
        if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
            ROWSET *user = nullptr;
            // A copy per batch keeps the client's values for the batches that follow. The keys are
            // then put in front of them, as the bindings expect.
            if ((rc = static_cast<int>(RS_Clone(&user, c->param_data))) == 0)
                rc = static_cast<int>(RS_PrependColumns(user, params));
            scs_p_FreeSet(&params);
            if (rc) {
                scs_p_FreeSet(&user);
                return rc;
            }
            params = user;
        }
        if ((rc = below->DRV_SetParamData(c->stmt_handle, params)) != 0)
            return rc;
        // The bindings depend on the text and not on the keys, so the first batch sets them for
        // all.
        if (k == 0 && c->param_desc_flag &&
            ((rc = scs_p_RowsetQueryBindings(c, r)) != 0 ||
             (rc = below->DRV_SetParamInfo(c->stmt_handle, c->aux_param_count, c->aux_params)) != 0))
            return rc;
        if ((rc = below->DRV_Execute(c->stmt_handle)) != 0)
            return rc;
        uint32_t got = 0;
        // Each batch fetches into the same set, so the rows of the earlier ones stay.
        if ((rc = SCS_FetchRows(c->engine, c->stmt_handle, 0, r, rows, &got)) != 0)
            return rc;
    }
    /* Locks taken by the query stay with its open cursor. */
    if (c->concurrency != 2 && (rc = below->DRV_CloseCursor(c->stmt_handle)) != 0)
        return rc;
    // Counted before the rows are put at their keys' places, so the number reported is what the
    // query returned.
    const uint32_t fetched = rows->nrows;
    if (processed_out)
        *processed_out = static_cast<uint16_t>(fetched);
    for (uint32_t i = 0; i < n; ++i)
        statuses[i] = RS_ROW_SUCCESS;
    /* The rows come in the statement's order: each is put at its key's
     * place (the keys are in ascending bookmark order). */
    if ((rc = KS_PlaceRowsByKeys(rows, keys, static_cast<uint16_t>(c->ksd->key_cols->count), 0, n,
                                 statuses, 0)) != 0)
        return rc;
    if (rows->ncols == 0) {
        // Without a column in the set, it is shaped from the cursor's result columns, and an empty
        // row is inserted for each key. The descriptor itself is not used; the call comes first
        // because the kept result columns are read right after it.
        COLDESC *first = nullptr;
        rc = SCS_GetResultColDesc(c, 1, &first);
        if (rc == 0) {
            RS_Free(rows);
            rc = static_cast<int>(RS_FromColDescs(c->result_cols, c->result_count,
                                                  n > c->rowset_size ? n : c->rowset_size, rows));
        }
        for (uint32_t i = 0; rc == 0 && i < n; ++i)
            rc = static_cast<int>(RS_InsertRow(rows, i));
        if (rc)
            return rc;
    }
    for (uint32_t i = 0; i < n && i < block->nstatus; ++i)
        block->status[i] = statuses[i];
    return 0;
}

// Builds a new block in the client's order from one in ascending order. For bookmarks 30, 10, 20
// the permutation is 1, 2, 0: the row of 10 goes to place 1, that of 20 to place 2, that of 30 to
// place 0. The bookmarks must number at least as many as the block's rows.
int scs_p_OrderByBookmarks(const uint32_t *bookmarks, FETCHBLOCK **block, uint16_t *statuses)
{
    (void)statuses;
    if (!bookmarks || !block || !*block || !(*block)->rows)
        return 15;
    FETCHBLOCK *old = *block;
    const uint32_t m = old->rows->nrows;
    uint32_t *perm = nullptr;
    int rc = scs_p_SortBookmarks(bookmarks, m, &perm);
    if (rc)
        return rc;
    FETCHBLOCK *fresh = static_cast<FETCHBLOCK *>(scs_p_calloc(1, sizeof(FETCHBLOCK)));
    if (fresh)
        fresh->status = static_cast<uint16_t *>(
            scs_p_calloc(old->nstatus ? old->nstatus : 1, sizeof(uint16_t)));
    if (!fresh || !fresh->status ||
        RS_InitLike(&fresh->rows, old->rows, m ? m : 1) != 0) {
        RS_FreeFetchBlock(&fresh);
        free(perm);
        return 16;
    }
    fresh->nstatus = old->nstatus;
    // Places that receive no row keep this status.
    for (uint32_t i = 0; i < fresh->nstatus; ++i)
        fresh->status[i] = RS_ROW_NOROW;
    uint32_t failed = 0;
    // All rows are inserted before any is copied, since the first copy may already go to a place
    // far behind the first.
    for (uint32_t k = 0; k < m && !failed; ++k)
        failed = RS_InsertRow(fresh->rows, k);
    for (uint32_t k = 0; k < m && !failed; ++k) {
        if (k < old->nstatus && perm[k] < fresh->nstatus)
            fresh->status[perm[k]] = old->status[k];
        failed = RS_CopyRow(fresh->rows, old->rows, perm[k], k, 1);
    }
    free(perm);
    if (failed) {
        RS_FreeFetchBlock(&fresh);
        return 16;
    }
    // The old block is replaced only once the new one is complete. After a failure the caller
    // still holds and owns the old one.
    RS_FreeFetchBlock(block);
    *block = fresh;
    return 0;
}

// Checks the request against rowset size, result columns and keyset, picks the key rows for the
// bookmarks, and runs the operation on them. Count must not be 0, which SCS_BulkOperations sees
// to.
int scs_p_BulkByBookmark(SCS_CURSOR *c, uint16_t operation, const uint32_t *bookmarks,
                         uint16_t count, ROWSET *data, uint16_t *columns, uint16_t **status_out,
                         uint16_t *processed_out, FETCHBLOCK **block_out)
{
    if (block_out)
        *block_out = nullptr;
    if (status_out)
        *status_out = nullptr;
    if (processed_out)
        *processed_out = 0;
    auto *statuses = static_cast<uint16_t *>(scs_p_calloc(count ? count : 1, sizeof(uint16_t)));
    if (!statuses)
        return 16;
    // Rows count as failed until an operation says otherwise, so the array is meaningful after a
    // refusal too.
    for (uint16_t i = 0; i < count; ++i)
        statuses[i] = RS_ROW_ERROR;
    if (status_out)
        *status_out = statuses;
    // The statuses are the caller's as soon as they are handed out, on failure as well. The
    // destructor frees them for a caller that did not ask for them.
    struct OWNED {
        uint16_t *statuses;
        bool handed;
        ~OWNED()
        {
            if (!handed)
                free(statuses);
        }
    } owned{statuses, status_out != nullptr};

    /* What the client sends is checked before anything runs: a data row per
     * bookmark, and a list of result columns in rising order. */
    if (operation == SCS_BULK_UPDATE) {
        if (!data || !columns || data->ncols == 0 || data->nrows < count)
            return scs_p_BulkRefused(c, "Update by bookmark needs a row of values per bookmark");
        COLDESC *first = nullptr;
        int rc = SCS_GetResultColDesc(c, 1, &first);
        // The answer 17 does not end the call; the columns are then checked against the result
        // count the cursor has.
        if (rc && rc != 17)
            return rc;
        // Strictly rising numbers also rule out a column named twice. For a result of 3 columns
        // the list 1, 3 passes, while 3, 1 and 2, 2 and 4 are refused.
        for (uint16_t j = 0; j < data->ncols; ++j)
            if (columns[j] < 1 || columns[j] > c->result_count ||
                (j && columns[j] <= columns[j - 1]))
                return scs_p_BulkRefused(
                    c, "Update by bookmark needs result columns in ascending order");
    }
    /* The block holds a rowset. */
    if (operation == SCS_BULK_FETCH && count > c->rowset_size)
        return scs_p_BulkRefused(c, "Fetch by bookmark of more bookmarks than the rowset size");
    /* A static cursor reads its result, and with it its keys, at its first
     * fetch; a bookmark may come before that. */
    if (c->cursor_type == 3 && !(c->flags & SCS_STATIC_FILLED)) {
        if (int rc = SCS_FillStatic(c))
            return rc;
    }

    // Read after the fill above, which may have brought the keys.
    KSD *ksd = c->ksd;
    if (operation == SCS_BULK_FETCH && c->cursor_type == 3 && c->static_set &&
        (!ksd || !ksd->key_rows || ksd->key_rows->nrows == 0))
        return scs_p_FetchStaticByBookmark(c, bookmarks, count, statuses, processed_out,
                                           block_out);
    if (!ksd || !ksd->key_rows)
        return scs_p_BulkRefused(c, "The cursor keeps no keys to find bookmarks by");
    /* A fetch works in ascending bookmark order, the order in which the
     * rows come, and puts them into the client's order at the end. */
    const uint32_t *order = bookmarks;
    // An update or delete keeps the client's order, because row i of the data belongs to bookmark
    // i.
    uint32_t *ascending = nullptr;
    if (operation == SCS_BULK_FETCH) {
        uint32_t *perm = nullptr;
        int rc = scs_p_SortBookmarks(bookmarks, count, &perm);
        if (rc)
            return rc;
        ascending = static_cast<uint32_t *>(scs_p_calloc(count, sizeof(uint32_t)));
        for (uint16_t k = 0; ascending && k < count; ++k)
            ascending[k] = bookmarks[perm[k]];
        free(perm);
        if (!ascending)
            return 16;
        order = ascending;
    }
    // Releases on every return what the operation gathered. A block handed to the client must be
    // set to null here first.
    struct HELD {
        uint32_t *ascending;
        ROWSET *keys = nullptr, *values = nullptr;
        FETCHBLOCK *block = nullptr;
        ~HELD()
        {
            free(ascending);
            scs_p_FreeSet(&keys);
            scs_p_FreeSet(&values);
            RS_FreeFetchBlock(&block);
        }
    } held{ascending};

    // A file-backed keyset has only part of its keys in key_rows, starting after first_key rows.
    // With first_key 200, bookmark 201 is row 0 of that part.
    const int64_t g = ksd->dsc.state == DSC_FILE_BACKED && ksd->first_key > 0 ? ksd->first_key : 0;
    /* The first bookmark outside rows first .. first + held - 1. */
    auto outside = [&](int64_t first, uint32_t held_rows) {
        // Serves the error text and uses the same range as scs_p_BookmarksToKeys: with 200 rows
        // before the loaded part and 50 in it, 201 to 250 are inside.
        for (uint16_t i = 0; i < count; ++i)
            if (int64_t{order[i]} < first + 1 || int64_t{order[i]} > first + held_rows)
                return std::to_string(order[i]);
        return std::string();
    };
    int rc = scs_p_BookmarksToKeys(ksd->key_rows, order, count, static_cast<uint32_t>(g),
                                   &held.keys);
    if (rc == 15)
        return scs_p_BulkRefused(c, "Bookmark " + outside(g, ksd->key_rows->nrows) +
                                        " names no row of the keyset");
    if (rc)
        return rc;
    if (c->concurrency == 4) {
        // The kept values start at another row than the keys, and where depends on the cursor
        // type. For a keyset cursor with saved_row 41 the offset is 40, so bookmark 41 is the
        // first kept row. A saved_row of 0 gives -1, meaning that no rowset is there to compare
        // with.
        int64_t h = 0;
        if (c->cursor_type == 3)
            h = c->values_dsc.state == DSC_FILE_BACKED ? c->values_first : 0;
        else if (c->cursor_type == 1)
            h = c->saved_row - 1;
        if (h < 0 || !c->values_cache)
            return scs_p_BulkRefused(c, "No rowset has been fetched to compare values with");
        rc = scs_p_BookmarksToKeys(c->values_cache, order, count, static_cast<uint32_t>(h),
                                   &held.values);
        if (rc == 15)
            return scs_p_BulkRefused(c, "Bookmark " + outside(h, c->values_cache->nrows) +
                                            " lies outside the current rowset");
        if (rc)
            return rc;
    }
    switch (operation) {
    case SCS_BULK_UPDATE:
        return scs_p_UpdateByBookmark(c, columns, data, held.keys, held.values, statuses,
                                      processed_out);
    case SCS_BULK_DELETE:
        return scs_p_DeleteByBookmark(c, held.keys, held.values, statuses, processed_out);
    case SCS_BULK_FETCH:
        if (RS_NewFetchBlock(&held.block, static_cast<int32_t>(c->rowset_size)) != 0)
            return 16;
        // The ordering step gets the client's bookmarks and not the sorted ones, for its
        // permutation must lead back to the client's order.
        if ((rc = scs_p_FetchByBookmark(c, held.keys, held.block, statuses, processed_out)) != 0 ||
            (rc = scs_p_OrderByBookmarks(bookmarks, &held.block, statuses)) != 0)
            return rc;
        if (block_out) {
            *block_out = held.block;
            // The client owns the block from here, so the destructor must not see it.
            held.block = nullptr;
        }
        return 0;
    default:
        return 0;
    }
}

int SCS_BulkOperations(uint32_t stmt, uint16_t operation, const uint32_t *bookmarks,
                       uint16_t count, ROWSET *data, uint16_t *columns, uint16_t /* reserved */,
                       uint16_t **status_out, uint16_t *processed_out, FETCHBLOCK **block_out)
{
    /* The data set and the column list are the slot's, whatever it answers. */
    struct TAKEN {
        // The release happens after the operation has returned, so the functions below may read
        // these but must neither free nor keep them.
        ROWSET *data;
        uint16_t *columns;
        ~TAKEN()
        {
            scs_p_DropRows(data);
            free(columns);
        }
    } taken{data, columns};
    // Cleared before the handle is looked up, so that a caller finds no stale pointers after any
    // failure.
    if (status_out)
        *status_out = nullptr;
    if (processed_out)
        *processed_out = 0;
    if (block_out)
        *block_out = nullptr;
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    if (operation == SCS_BULK_ADD)
        return scs_p_BulkRefused(&record->cursor, "Rows cannot be added by bookmark");
    if (!bookmarks || count == 0)
        return scs_p_BulkRefused(&record->cursor, "No bookmarks");
    if (operation == SCS_BULK_UPDATE) {
        if (!data || !columns)
            return scs_p_BulkRefused(&record->cursor,
                                     "Update by bookmark needs values and their columns");
        /* Bulk updates never wait for data at execution. */
        record->dae_state = 0;
    }
    return scs_p_BulkByBookmark(&record->cursor, operation, bookmarks, count, data, columns,
                                status_out, processed_out, block_out);
}
