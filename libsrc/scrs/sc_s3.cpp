/*
 * The cursor library's composite and catalog slots, and its bulk operations
 * by bookmark.
 *
 * The composite slots (prepare-bind-execute, execute-and-describe,
 * allocate-and-prepare, batches, split long values, MoreResults) are built
 * from the library's own basic slots, so that every step passes through the
 * cursor emulation; only the steps that the library does not take over go
 * to the layer below (scs_backend). The catalog slots turn a keyset or
 * dynamic cursor into a static read-only one before the backend runs the
 * catalog call, so that no catalog result is ever served by keys.
 * SCS_Install puts these slots in; the server routines call them.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "dbsv/err.h"
#include "scrs/rsops.h"
#include "scrs/scs.h"
#include "scrs/scs3.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"
#include "util/log.h"

namespace {

constexpr uint32_t SCS_OPT_CURSOR_TYPE = 0x32030006;
constexpr uint32_t SCS_OPT_CONCURRENCY = 0x32030007;
constexpr uint32_t SCS_OPT_ROWSET_SIZE = 0x32030009;
constexpr uint32_t SCS_INFO_ROW_COUNT = 0x32010000;
constexpr int SCS_OUTPUT_VALUES = 80;   /* IM906: output parameter values wait */
constexpr int SCS_NO_MORE_RESULTS = 73; /* IM901 */
constexpr int SCS_NO_DATA = 82;         /* IM907 */
constexpr int SCS_OPTION_CHANGED = 75;  /* 01S02 */
constexpr int SCS_ONLY_DDL_DML = 162;   /* S1000 of a batch */

DRV_TABLE *scs_p_Lower()
{
    return scs_backend.table;
}

SCS_CURSOR *scs_p_Cursor(uint32_t stmt)
{
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    return record ? &record->cursor : nullptr;
}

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
    if (c->split_values)
        RS_Free(c->split_values);
}

bool scs_p_IsLongType(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

/* The first word of a copy of text, cut at any of the delimiters, compared
 * with word regardless of case. */
bool scs_p_FirstWordIs(const char *text, const char *delimiters, const char *word)
{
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
    uint16_t n = 0;
    COLDESC *descs = nullptr;
    int rc = scs_p_Lower()->DRV_GetColDescs(stmt, &n, &descs);
    if (rc == 0) {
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
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c) {
        scs_p_DropRows(data);
        return 21;
    }
    DRV_TABLE *below = scs_p_Lower();
    int rc;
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
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        scs_p_DropRows(data);
        return rc;
    }
    if (data && (rc = SCS_SetParamData(stmt, data)) != 0)
        return rc;
    if (count > 0 && (rc = SCS_SetParamInfo(stmt, count, params)) != 0)
        return rc;
    c->long_col = 0;
    c->long_row = 0;
    scs_p_ClearSplit(c);
    rc = SCS_Execute(stmt);
    const bool outputs = rc == SCS_OUTPUT_VALUES;
    if (rc && !outputs)
        return rc;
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
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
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
    auto fail = [&] {
        RS_Free(side);
        *side = ROWSET{};
        return 16;
    };
    if (RS_Init(side, fetched->ncols) != 0)
        return fail();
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
        for (uint32_t r = 0; r < n; ++r)
            to.ind[r] = RS_IND_NULL;
        if (!scs_p_IsLongType(from.type))
            continue;
        for (uint32_t r = 0; r < n; ++r) {
            auto *cell = reinterpret_cast<RSCELL *>(from.data + size_t{r} * from.width);
            if (from.ind[r] != RS_IND_PRESENT || cell->length <= SCS_SPLIT_LIMIT)
                continue;
            auto *kept = reinterpret_cast<RSCELL *>(to.data + size_t{r} * to.width);
            *kept = *cell;
            cell->length = 0;
            cell->buffer = nullptr;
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

int SCS_SetParamDescs(uint32_t stmt, uint16_t count, const NPARAMDESC *params)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    free(c->user_params);
    c->user_params = nullptr;
    c->user_param_count = 0;
    if (count > 0 && params) {
        auto *copy = static_cast<PARAMDESC *>(scs_p_calloc(count, sizeof(PARAMDESC)));
        if (!copy)
            return 16;
        for (uint16_t i = 0; i < count; ++i)
            copy[i] = params[i].desc;
        c->user_params = copy;
        c->user_param_count = count;
    }
    return scs_p_Lower()->DRV_SetParamDescs(stmt, count, params);
}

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

int SCS_MoreResults(uint32_t stmt)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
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
    c->outputs_pending = rc == SCS_OUTPUT_VALUES;
    return rc;
}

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
    if (cursor_type != 0) {
        /* A value the backend changed (01S02) still leaves a usable
         * statement; dropping it would lose the client's handle. */
        rc = below->DRV_SetOption(stmt, SCS_OPT_CURSOR_TYPE, &cursor_type);
        if (rc == 0 || rc == SCS_OPTION_CHANGED)
            rc = below->DRV_SetOption(stmt, SCS_OPT_CONCURRENCY, &concurrency);
        if (rc && rc != SCS_OPTION_CHANGED) {
            SCS_FreeCursor(stmt);
            return rc;
        }
    }
    if (sql && (rc = SCS_Prepare(stmt, sql)) != 0) {
        STMT_HEAD *record = scs_p_FindStmt(stmt);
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
    /* A 0-row fetch would hand out, and so lose, output values that wait
     * for their own 0-row fetch. */
    if (!c->outputs_pending)
        rc = scs_p_Lower()->DRV_Fetch(stmt, 0, rows);
    if (rc)
        return rc;
    /* A backend whose 0-row fetch leaves no columns: shape them from its
     * descriptions. */
    if (rows->ncols == 0 && (rc = scs_p_ShapeFromDescs(stmt, rows)) != 0)
        return rc;
    const uint16_t n = rows->ncols;
    if (count_out)
        *count_out = n;
    if (n == 0 || !array_out)
        return 0;
    COLDESC *descs = RS_AllocColDescs(n);
    if (!descs)
        return 16;
    for (uint16_t k = 0; k < n; ++k) {
        descs[k].value_type = rows->cols[k].type;
        descs[k].width = scs_p_DescribedWidth(rows->cols[k].type, rows->cols[k].width);
    }
    *array_out = descs;
    return 0;
}

int SCS_FetchSplitLong(uint32_t stmt, FETCHBLOCK **block_out, int32_t row, uint32_t *rows_out,
                       int32_t *total_rows_out, int32_t fetch_type)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    c->long_col = 0;
    c->long_row = 0;
    int rc = scs_drv_table.DRV_ScrollFetch(stmt, block_out, row, rows_out, total_rows_out,
                                           fetch_type);
    if (rc)
        return rc;
    if (!c->split_values)
        return 16;
    scs_p_ClearSplit(c);
    if (!block_out || !*block_out || !(*block_out)->rows)
        return 0;
    return scs_p_SplitLongValues((*block_out)->rows, c->split_values);
}

int SCS_GetLongData(uint32_t stmt, uint32_t column, uint32_t row, uint32_t max_length,
                    void **data_out, uint32_t *length_out, uint32_t *value_type_out,
                    int32_t *remaining_out)
{
    SCS_CURSOR *c = scs_p_Cursor(stmt);
    if (!c)
        return 21;
    if (c->cursor_type == 0)
        return scs_p_Lower()->DRV_GetData(stmt, column, row, max_length, data_out, length_out,
                                          value_type_out, remaining_out);
    if (!data_out || !length_out || !value_type_out || !remaining_out)
        return 21;
    *data_out = nullptr;
    *length_out = 0;
    *remaining_out = -4;
    const ROWSET *side = c->split_values;
    if (!side || side->ncols == 0)
        return SCS_NO_DATA;
    if (column < 1 || column > side->ncols || row < 1 || row > side->nrows)
        return 21;
    const RSCOLUMN &col = side->cols[column - 1];
    if (col.ind[row - 1] != RS_IND_PRESENT)
        return SCS_NO_DATA;
    const auto *cell = reinterpret_cast<const RSCELL *>(col.data + size_t{row - 1} * col.width);
    const bool wide = col.type == CTYPE_LONGWCHAR;
    if (column != c->long_col || row != c->long_row) {
        /* Counted in bytes: a wide cell's length counts its units. */
        c->long_done = 0;
        c->long_left = wide ? cell->length * 2 : cell->length;
        c->long_col = static_cast<uint16_t>(column);
        c->long_row = static_cast<uint16_t>(row);
    }
    *value_type_out = wide ? CTYPE_WCHAR : col.type == CTYPE_LONGBINARY ? CTYPE_BINARY
                                                                         : CTYPE_CHAR;
    *remaining_out = c->long_left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c->long_left);
    if (c->long_left == 0)
        return 0;
    uint32_t n = c->long_left < max_length ? c->long_left : max_length;
    if (wide)
        n &= ~1u; /* never half a unit */
    if (n == 0)
        return 0;
    auto *piece = static_cast<uint8_t *>(scs_p_calloc(1, n));
    if (!piece)
        return 16;
    memcpy(piece, static_cast<const uint8_t *>(cell->buffer) + c->long_done, n);
    c->long_done += n;
    c->long_left -= n;
    *data_out = piece;
    *length_out = n;
    return 0;
}

int SCS_ExecBatch(uint32_t stmt, uint16_t count, BATCHSTMT *entries, uint16_t *done_out,
                  int32_t **row_counts_out)
{
    if (done_out)
        *done_out = 0;
    if (row_counts_out)
        *row_counts_out = nullptr;
    /* Every entry's parameter rows are the slot's, run or not. */
    auto release_from = [&](uint32_t first) {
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
        if (entries[i].descs.count > UINT16_MAX) {
            release_from(0);
            return 21;
        }
    }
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
        if (!text)
            text = record->sqlinfo.text ? record->sqlinfo.text : record->sqlinfo.exec_text;
        if (scs_p_FirstWordIs(text, " \t\n\r\f(", "select")) {
            rc = SCS_ONLY_DDL_DML;
            done = i;
            break;
        }
        const bool call = scs_p_FirstWordIs(text, " {?=\t\n\r\f", "call");
        ROWSET *data = e.data;
        e.data = nullptr;
        rc = SCS_PrepBindExec(stmt, e.sql, data, static_cast<uint16_t>(e.descs.count),
                              e.descs.items);
        if (rc) {
            done = i;
            break;
        }
        int32_t rows = 0;
        counts[i] = scs_p_RowCount(stmt, &rows) == 0 ? rows : -2;
        if (!call)
            continue;
        uint16_t ncols = 0;
        COLDESC *descs = nullptr;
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
    release_from(0);
    if (done_out)
        *done_out = done;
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
    return scs_p_Catalog(stmt, &DRV_TABLE::DRV_DDTypeInfo, sql_type);
}

void SCS_FillSlots3(DRV_TABLE *mine)
{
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
