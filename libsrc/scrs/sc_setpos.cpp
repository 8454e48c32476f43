/*
 * Positioned operations: SetPos on one row or all rows of a rowset.
 *
 * Positioned operations of scrollable cursors: slot 37 (SetPos) positions on
 * a row of the current rowset, or deletes, updates or adds one row or all
 * rows of it.
 *
 * Each operation is one generated DELETE, UPDATE or INSERT on the first
 * table of the statement's FROM clause, prepared on the cursor's first
 * auxiliary statement and executed there once per row through the backend's
 * own slots, inside the client's transaction. Rows are found by their key
 * values from the keyset; under values concurrency the values the cursor
 * last read are compared too. The outcome is a status per row, kept in the
 * keyset for the fetch engines to report later.
 *
 * SCS_SetPos checks the call, stores it in the cursor and asks the backend
 * whether values are still to come at execution; the ODBC backend then
 * completes the operation through SCS_PerformSetPos once they have come.
 * The stored data set and column list belong to the cursor until an
 * operation consumes them (or a later SetPos or the cursor's release frees
 * them), and the cursor's pointers are cleared as soon as they are taken.
 */
#include "scrs/scs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbsv/backend.h"
#include "dbsv/err.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rvc.h"
#include "scrs/sql/scarray.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/sc_conc.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"

/* Weak: a program that links the cursor library without a backend (the
 * library's own unit tests) has no data at execution, and every SetPos
 * runs at once. */
int DAEDatasetStartSetPos(uint32_t stmt) __attribute__((weak));

/* Statement pieces shared with the bulk operations. */

int SCS_PosExecuteRow(SCS_CURSOR *c, DRV_TABLE *below, ROWSET *params, int32_t *affected)
{
    int rc = below->DRV_SetParamData(c->aux1, params);
    if (rc == 0 && c->param_desc_flag)
        rc = below->DRV_SetParamInfo(c->aux1, c->aux_param_count, c->aux_params);
    if (rc == 0)
        rc = below->DRV_Execute(c->aux1);
    constexpr uint32_t row_count = 0x32010000;
    if (rc == 0)
        rc = below->DRV_GetInfo(c->aux1, row_count, affected, 4, nullptr);
    return rc;
}

uint32_t SCS_PosKeyCount(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_cols ? c->ksd->key_cols->count : 0;
}

/* The columns whose values are compared under values concurrency. */
DYNARRAY *SCS_PosComparedCols(const SCS_CURSOR *c)
{
    return c->positioned_option == 2 && c->select_cols ? c->select_cols : c->table_cols;
}

void SCS_PosClearDescs(SCS_CURSOR *c)
{
    free(c->aux_params);
    c->aux_params = nullptr;
    c->aux_param_count = 0;
}

/* A result column's description in the form the binding builder reads:
 * the type reported to the client, its precision and scale. */
int SCS_PosListedBinding(SCS_CURSOR *c, uint16_t column)
{
    COLDESC *d = nullptr;
    int rc = SCS_GetResultColDesc(c, column, &d);
    if (rc)
        return rc;
    TABCOLDESC t{};
    t.sql_type = static_cast<int16_t>(d->reported_type);
    t.precision = d->precision;
    t.scale = static_cast<int16_t>(d->scale);
    return SCS_BuildParamBindings(c, &t, 1, 0);
}

namespace {

/* The column the statement's select item for result column n names;
 * false for an expression, or where a star
 * before it leaves the item unknown. A result's label may be an alias of
 * another column, or cut. */
bool setpos_p_ItemColumn(const SCS_CURSOR *c, uint16_t n, std::string *name)
{
    if (!c->sql || n == 0)
        return false;
    char *copy = scs_p_strdup(c->sql);
    DYNARRAY *items = ARR_Create(sizeof(TABCOLDESC));
    SCRINFO info;
    SCR_InfoInit(&info);
    bool found = false;
    if (copy && items && SCR_AnalyseSQL(&info, copy, 1, !c->no_qualifiers) == 0 &&
        SCR_SelListGet(&info, items) == 0 && n <= items->count) {
        found = true;
        for (uint16_t i = 1; i < n && found; ++i) {
            const uint32_t kind = ARR_Get<TABCOLDESC>(items, i - 1)->kind;
            found = kind == SCS_ITEM_COLUMN || kind == SCS_ITEM_EXPRESSION;
        }
        const auto *item = ARR_Get<TABCOLDESC>(items, n - 1);
        found = found && item->kind == SCS_ITEM_COLUMN && item->column[0];
        if (found) {
            /* Cased and quoted as the source's identifiers need. */
            char field[SCS_NAME_FIELD];
            memcpy(field, item->column, sizeof field);
            scs_p_NormaliseIdent(field, c->quote_char, c->quoted_case, c->ident_case,
                                 c->ansi_catalog, scs_p_QuoteRule(field, c->dbms_name));
            name->assign(field);
        }
    }
    SCR_InfoFree(&info);
    ARR_Free(&items, nullptr);
    free(copy);
    return found;
}

}  // namespace

/* A listed result column's name as the generated statement writes it: the
 * base column its select item names, else the one the description gives,
 * else its label, enclosed in the quote character. */
int SCS_PosAppendName(SCS_CURSOR *c, uint16_t column, std::string &text)
{
    COLDESC *d = nullptr;
    int rc = SCS_GetResultColDesc(c, column, &d);
    if (rc)
        return rc;
    std::string written;
    if (setpos_p_ItemColumn(c, column, &written)) {
        text.append(written);
        return 0;
    }
    const char *name = d->base_column && *d->base_column ? d->base_column : d->name;
    if (c->quote_char)
        text.append(scs_p_Enclose(name, c->quote_char));
    else
        text.append(name);
    return 0;
}

void SCS_PosAppendKeyWhere(const SCS_CURSOR *c, std::string &text)
{
    for (uint32_t i = 0; i < SCS_PosKeyCount(c); ++i)
        text.append(i ? " AND " : " WHERE ")
            .append(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i)->column)
            .append(" = ?");
}

namespace {

enum : uint16_t {
    SETPOS_POSITION = 0,
    SETPOS_REFRESH = 1,
    SETPOS_UPDATE = 2,
    SETPOS_DELETE = 3,
    SETPOS_ADD = 4,
};

void setpos_p_FreeRows(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

/* The data set and column list handed to an operation, released on every
 * way out of it. */
struct SETPOS_ARGS_HELD {
    ROWSET *data;
    uint16_t *columns;
    ~SETPOS_ARGS_HELD()
    {
        setpos_p_FreeRows(&data);
        free(columns);
    }
};

int setpos_p_ListedDescs(SCS_CURSOR *c, const uint16_t *columns, uint16_t m)
{
    for (uint16_t j = 0; j < m; ++j)
        if (int rc = SCS_PosListedBinding(c, columns[j]))
            return rc;
    return 0;
}

int setpos_p_KeyDescs(SCS_CURSOR *c)
{
    const uint32_t k = SCS_PosKeyCount(c);
    return k ? SCS_BuildParamBindings(c, ARR_Get<TABCOLDESC>(c->ksd->key_cols, 0), k, 0) : 0;
}

/* The compared columns' descriptions, the NULL ones (map) left out. */
int setpos_p_ComparedDescs(SCS_CURSOR *c, const uint16_t *map)
{
    DYNARRAY *cols = SCS_PosComparedCols(c);
    for (uint32_t j = 0; cols && j < cols->count; ++j)
        if (!map || !map[j])
            if (int rc = SCS_BuildParamBindings(c, ARR_Get<TABCOLDESC>(cols, j), 1, 0))
                return rc;
    return 0;
}

/* Joins front's columns before target's; an empty front adds nothing. The
 * front is consumed either way. */
int setpos_p_Prepend(ROWSET *target, ROWSET **front)
{
    int rc = 0;
    if (*front && (*front)->ncols)
        rc = static_cast<int>(RS_PrependColumns(target, *front));
    setpos_p_FreeRows(front);
    return rc;
}

bool setpos_p_LeftAlone(const ROWSET *data, uint32_t row)
{
    return data && data->ncols && row < data->nrows &&
           data->cols[0].ind[row] == RS_IND_LEAVE_ALONE;
}

/* The end of every delete, update and add that got past its first check:
 * the keep flag off and aux1's records in place of the user statement's. */
void setpos_p_Finish(SCS_CURSOR *c)
{
    SCS_SetErrorKeep(c->aux1, 0);
    if (!c->stmt)
        return;
    ERR_Clear(&c->stmt->errors);
    if (STMT_HEAD *helper = scs_p_FindStmt(c->aux1))
        ERR_Move(&c->stmt->errors, &helper->errors);
}

/* Whether the list names, in rising order, as many result columns as the
 * data set has columns. */
int setpos_p_CheckColumns(SCS_CURSOR *c, const ROWSET *data, const uint16_t *columns,
                          uint16_t count)
{
    if (!data || !columns || count == 0 || data->ncols != count)
        return 21;
    COLDESC *first = nullptr;
    int rc = SCS_GetResultColDesc(c, 1, &first);
    if (rc && rc != 17)
        return rc;
    for (uint16_t j = 0; j < count; ++j) {
        if (columns[j] < 1 || columns[j] > c->result_count)
            return 21;
        if (j && columns[j] <= columns[j - 1])
            return 21;
    }
    return 0;
}

/* Delete (3) and update (2). */
int setpos_p_PosChange(SCS_CURSOR *c, int32_t row, uint16_t op, uint16_t **status_out,
                       uint32_t *count_out, ROWSET *data, const uint16_t *columns)
{
    int rc = SCS_CheckKeysetSelect(c);
    if (rc)
        return rc;
    struct FINISH {
        SCS_CURSOR *c;
        ~FINISH() { setpos_p_Finish(c); }
    } finish{c};
    SCS_SetErrorKeep(c->aux1, 1);
    if (c->concurrency == 1)
        return 21;
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    const uint32_t k = SCS_PosKeyCount(c);
    if (!below || !ksd || k == 0)
        return 15;

    /* The range of keyset indices, and the keys of it in memory. */
    const uint32_t R = c->rowset_size ? c->rowset_size : 1;
    const bool dynamic = c->cursor_type == 2;
    const int64_t B = dynamic ? 1 : c->saved_row;
    const int64_t f = ksd->first_key < 0 ? -1 : ksd->first_key;
    const int64_t held = ksd->key_rows && f >= 0 ? ksd->key_rows->nrows : 0;
    if (B < 1 || held == 0 || !ksd->row_status)
        return 39;
    if (!dynamic && c->row_count >= 0 && B > c->row_count)
        return 39;
    int64_t first = B - 1, last = first;
    if (row == -2) {
        last = first + R - 1;
        if (last > f + held - 1)
            last = f + held - 1;
    } else {
        first = last = B + row - 2;
    }
    if (first < f || last < first || last > f + held - 1)
        return 39;
    const auto n = static_cast<uint32_t>(last - first + 1);
    /* The data set supplies the new values (update) or the marks (delete). */
    const uint32_t data_rows = op == SETPOS_UPDATE ? n : (row == -2 ? n : static_cast<uint32_t>(row));
    if (!data || data->ncols == 0 || data->nrows < data_rows)
        return 21;
    const uint16_t m = op == SETPOS_UPDATE ? data->ncols : 0;

    auto *statuses = static_cast<uint16_t *>(scs_p_calloc(n > 1 ? R : 1, sizeof(uint16_t)));
    if (!statuses)
        return 16;
    struct STATUSES {
        uint16_t *p;
        ~STATUSES() { free(p); }
    } held_statuses{statuses};
    for (uint32_t j = n; n > 1 && j < R; ++j)
        statuses[j] = RS_ROW_NOROW;

    /* The statement text. */
    char *table = nullptr;
    if ((rc = SCS_ConcTableName(c, &table)) != 0)
        return rc;
    std::string text = op == SETPOS_DELETE ? "DELETE FROM " : "UPDATE ";
    text += table;
    free(table);
    const bool values = c->concurrency == 4;
    if (c->param_desc_flag)
        SCS_PosClearDescs(c);
    if (op == SETPOS_UPDATE) {
        text += " SET ";
        for (uint16_t j = 0; j < m; ++j) {
            if (j)
                text += ", ";
            if ((rc = SCS_PosAppendName(c, columns[j], text)) != 0)
                return rc;
            text += " = ?";
            if (c->param_desc_flag && !values && (rc = SCS_PosListedBinding(c, columns[j])) != 0)
                return rc;
        }
    }
    SCS_PosAppendKeyWhere(c, text);
    const std::string templ = text;
    bool rebuild = values;
    if (!values) {
        if ((rc = below->DRV_Prepare(c->aux1, text.c_str())) != 0)
            return rc;
        if (c->param_desc_flag && (rc = setpos_p_KeyDescs(c)) != 0)
            return rc;
    }
    DYNARRAY *compared = values ? SCS_PosComparedCols(c) : nullptr;
    if (values && (!compared || !c->values_cache || c->values_cache->ncols != compared->count))
        return 15;

    uint32_t done = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const int64_t i = first + j;
        const uint32_t rowset_index = row == -2 ? j : static_cast<uint32_t>(row - 1);
        if (setpos_p_LeftAlone(data, op == SETPOS_UPDATE ? j : rowset_index))
            continue;
        ROWSET *params = nullptr;
        rc = KS_RowsToParams(ksd->key_rows, static_cast<uint32_t>(i - f), 1, 1, &params,
                             c->terminator_flag, 0, 0, nullptr, nullptr);
        if (rc == 0 && values) {
            int64_t vrow = rowset_index;
            if (c->cursor_type == 3)
                vrow = c->values_dsc.state == DSC_FILE_BACKED ? i - c->values_first : i;
            ROWSET *cmp = nullptr;
            uint16_t dropped = 0, *map = nullptr;
            rc = vrow < 0 || vrow >= c->values_cache->nrows
                     ? 15
                     : KS_RowsToParams(c->values_cache, static_cast<uint32_t>(vrow), 1, 1, &cmp,
                                       c->terminator_flag, 0, 1, &dropped, &map);
            if (rc == 0 && cmp && cmp->ncols) {
                /* Keys first, then the compared values. */
                rc = static_cast<int>(RS_PrependColumns(cmp, params));
                setpos_p_FreeRows(&params);
                params = cmp;
                cmp = nullptr;
            }
            setpos_p_FreeRows(&cmp);
            if (rc == 0 && dropped)
                rebuild = true;
            if (rc == 0 && rebuild) {
                if (c->param_desc_flag) {
                    SCS_PosClearDescs(c);
                    if ((rc = setpos_p_ListedDescs(c, columns, m)) == 0 &&
                        (rc = setpos_p_KeyDescs(c)) == 0)
                        rc = setpos_p_ComparedDescs(c, map);
                }
                std::string built = templ;
                for (uint32_t col = 0; col < compared->count; ++col)
                    built.append(" AND ")
                        .append(ARR_Get<TABCOLDESC>(compared, col)->column)
                        .append(map && map[col] ? " IS NULL" : " = ?");
                if (rc == 0 && (rc = below->DRV_Prepare(c->aux1, built.c_str())) != 0) {
                    /* A text that cannot be prepared ends the operation. */
                    free(map);
                    setpos_p_FreeRows(&params);
                    return rc;
                }
                if (rc == 0)
                    rebuild = dropped != 0;
            }
            free(map);
        }
        if (rc == 0 && op == SETPOS_UPDATE) {
            ROWSET *fresh = nullptr;
            rc = KS_RowsToParams(data, j, 1, 1, &fresh, c->terminator_flag, 1, 0, nullptr,
                                 nullptr);
            if (rc == 0)
                rc = setpos_p_Prepend(params, &fresh);
            setpos_p_FreeRows(&fresh);
        }
        int32_t affected = 0;
        if (rc == 0) {
            ROWSET *given = params;
            params = nullptr;
            rc = SCS_PosExecuteRow(c, below, given, &affected);
        }
        setpos_p_FreeRows(&params);
        if (rc == 0 && affected >= 1) {
            ksd->row_status[i] = op == SETPOS_DELETE ? RS_ROW_DELETED : RS_ROW_UPDATED;
            ++done;
        } else {
            ksd->row_status[i] = RS_ROW_ERROR;
        }
    }
    for (uint32_t j = 0; j < n; ++j)
        statuses[j] = ksd->row_status[first + j];

    /* A dynamic cursor's values cache holds the rowset: the updated rows are
     * read again, and with row versions their new versions recorded. */
    int reread = 0;
    if (op == SETPOS_UPDATE && dynamic && done) {
        auto *listed = static_cast<uint32_t *>(scs_p_calloc(n, sizeof(uint32_t)));
        uint32_t count = 0;
        for (uint32_t j = 0; listed && j < n; ++j)
            if (statuses[j] == RS_ROW_UPDATED)
                listed[count++] = static_cast<uint32_t>(first + j);
        if (listed && c->row_versions) {
            auto *keys = static_cast<uint8_t(*)[16]>(scs_p_calloc(n, 16));
            auto *versions = static_cast<uint8_t(*)[16]>(scs_p_calloc(n, 16));
            if (!keys || !versions) {
                for (uint32_t j = 0; j < n; ++j)
                    statuses[j] = RS_ROW_ERROR;
            } else if ((reread = scs_p_RereadOptConcVals(c, listed, count)) == 0) {
                for (uint32_t j = 0; j < n; ++j)
                    if (statuses[j] == RS_ROW_UPDATED &&
                        (RVC_RowDigest(ksd->key_rows, static_cast<uint32_t>(first + j - f),
                                       keys[j]) != 0 ||
                         RVC_RowDigest(c->values_cache, static_cast<uint32_t>(first + j),
                                       versions[j]) != 0))
                        statuses[j] = RS_ROW_ERROR;
                reread = RVC_UpdateRowVers(&c->rvc_ctx, keys, versions, statuses,
                                           static_cast<int32_t>(n));
                for (uint32_t j = 0; j < n; ++j)
                    ksd->row_status[first + j] = statuses[j];
            }
            free(keys);
            free(versions);
        } else if (listed) {
            reread = scs_p_RereadOptConcVals(c, listed, count);
        }
        free(listed);
    }

    if (status_out) {
        *status_out = statuses;
        held_statuses.p = nullptr;
    }
    if (count_out)
        *count_out = n > 1 ? R : 1;
    c->setpos_count = static_cast<int32_t>(done);
    if (done == 0)
        return 91;
    if (row == -2 && done < R)
        return 92;
    return op == SETPOS_UPDATE ? reread : 0;
}

}  // namespace

int scs_p_PosDelete(SCS_CURSOR *c, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data)
{
    return setpos_p_PosChange(c, row, SETPOS_DELETE, status_out, count_out, data, nullptr);
}

int scs_p_PosUpdate(SCS_CURSOR *c, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data, uint16_t *columns)
{
    return setpos_p_PosChange(c, row, SETPOS_UPDATE, status_out, count_out, data, columns);
}

int scs_p_PosInsert(SCS_CURSOR *c, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data, uint16_t *columns)
{
    int rc = SCS_CheckKeysetSelect(c);
    if (rc)
        return rc;
    struct FINISH {
        SCS_CURSOR *c;
        ~FINISH() { setpos_p_Finish(c); }
    } finish{c};
    SCS_SetErrorKeep(c->aux1, 1);
    DRV_TABLE *below = scs_p_Below(c);
    if (!below)
        return 15;
    const uint32_t n = row == -2 ? (c->rowset_size ? c->rowset_size : 1) : 1;
    if (!data || data->ncols == 0 || data->nrows < n)
        return 21;
    auto *statuses = static_cast<uint16_t *>(scs_p_calloc(n, sizeof(uint16_t)));
    if (!statuses)
        return 16;
    struct STATUSES {
        uint16_t *p;
        ~STATUSES() { free(p); }
    } held_statuses{statuses};
    if (c->param_desc_flag)
        SCS_PosClearDescs(c);

    char *table = nullptr;
    if ((rc = SCS_ConcTableName(c, &table)) != 0)
        return rc;
    std::string text = std::string("INSERT INTO ") + table + " ( ";
    free(table);
    const uint16_t m = data->ncols;
    for (uint16_t j = 0; j < m; ++j) {
        if (j)
            text += ", ";
        if ((rc = SCS_PosAppendName(c, columns[j], text)) != 0)
            return rc;
        if (c->param_desc_flag && (rc = SCS_PosListedBinding(c, columns[j])) != 0)
            return rc;
    }
    text += " ) VALUES ( ";
    for (uint16_t j = 0; j < m; ++j)
        text += j ? ", ?" : "?";
    text += " )";
    if ((rc = below->DRV_Prepare(c->aux1, text.c_str())) != 0)
        return rc;

    uint32_t added = 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (setpos_p_LeftAlone(data, k)) {
            /* A row the client left out is no row of this operation. */
            statuses[k] = RS_ROW_NOROW;
            continue;
        }
        ROWSET *params = nullptr;
        rc = KS_RowsToParams(data, k, 1, 1, &params, c->terminator_flag, 1, 0, nullptr, nullptr);
        if (rc == 0)
            rc = below->DRV_SetParamData(c->aux1, params);
        else
            setpos_p_FreeRows(&params);
        if (rc == 0 && c->param_desc_flag)
            rc = below->DRV_SetParamInfo(c->aux1, c->aux_param_count, c->aux_params);
        if (rc == 0)
            rc = below->DRV_Execute(c->aux1);
        if (rc == 0) {
            statuses[k] = RS_ROW_ADDED;
            ++added;
        } else {
            statuses[k] = RS_ROW_ERROR;
        }
    }
    if (status_out) {
        *status_out = statuses;
        held_statuses.p = nullptr;
    }
    if (count_out)
        *count_out = n;
    c->setpos_count = static_cast<int32_t>(added);
    return added < n ? 81 : 0;
}

int scs_p_SetPosOp(SCS_CURSOR *c, int32_t row, uint16_t op, uint16_t **status_out,
                   uint32_t *count_out, ROWSET *data, uint16_t *columns)
{
    SETPOS_ARGS_HELD held{data, columns};
    switch (op) {
    case SETPOS_POSITION: return 0;
    case SETPOS_REFRESH: return 43;
    case SETPOS_UPDATE:
        if (!status_out || !data || !columns)
            return 21;
        return scs_p_PosUpdate(c, row, status_out, count_out, data, columns);
    case SETPOS_DELETE:
        if (!status_out || !data)
            return 21;
        return scs_p_PosDelete(c, row, status_out, count_out, data);
    case SETPOS_ADD:
        if (!status_out || !data || !columns)
            return 21;
        return scs_p_PosInsert(c, row, status_out, count_out, data, columns);
    default: return 0;
    }
}

int SCS_PerformSetPos(SCS_CURSOR *c, uint16_t **status_out, uint32_t *count_out)
{
    if (status_out)
        *status_out = nullptr;
    if (count_out)
        *count_out = 0;
    if (!c)
        return 15;
    /* The operation consumes what was stored, whatever its outcome. */
    SETPOS_ARGS_HELD held{c->setpos_data, static_cast<uint16_t *>(c->setpos_ops)};
    c->setpos_data = nullptr;
    c->setpos_ops = nullptr;
    const auto row = static_cast<int32_t>(c->setpos_row);
    const uint16_t op = c->setpos_op;
    if (op != SETPOS_ADD) {
        if (row != -2 && (row < 1 || static_cast<uint32_t>(row) > c->rowset_size))
            return 39;
        if (int rc = SCS_SetCurrentRow(c, row))
            return rc;
    }
    if (c->cursor_type < 1 || c->cursor_type > 3)
        return 43;
    ROWSET *data = held.data;
    uint16_t *columns = held.columns;
    held.data = nullptr;
    held.columns = nullptr;
    return scs_p_SetPosOp(c, row, op, status_out, count_out, data, columns);
}

int SCS_SetPos(uint32_t stmt, int32_t row, uint16_t operation, uint16_t /* lock: not used */,
               uint16_t **status_out, uint32_t *count_out, ROWSET *data, uint16_t *columns,
               uint16_t column_count)
{
    SETPOS_ARGS_HELD held{data, columns};
    if (status_out)
        *status_out = nullptr;
    if (count_out)
        *count_out = 0;
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR *c = &record->cursor;
    if (!(c->flags & SCS_EXECUTED))
        return 64;
    /* A list that does not name the data set's columns in rising order
     * would bind values to the wrong columns, or a value to a key marker:
     * nothing is stored, collected or executed. */
    if ((operation == SETPOS_UPDATE || operation == SETPOS_ADD) && data) {
        if (int rc = setpos_p_CheckColumns(c, data, columns, column_count)) {
            SCS_MergeHelperErrors(c);
            return rc;
        }
    }
    /* A SetPos still waiting for its values is replaced. */
    setpos_p_FreeRows(&c->setpos_data);
    free(c->setpos_ops);
    c->setpos_row = static_cast<uint32_t>(row);
    c->setpos_op = operation;
    c->setpos_data = held.data;
    c->setpos_ops = held.columns;
    held.data = nullptr;
    held.columns = nullptr;
    c->setpos_count = 0;
    record->dae_state = 0;
    int rc = DAEDatasetStartSetPos ? DAEDatasetStartSetPos(stmt) : 0;
    if (rc) {
        SCS_MergeHelperErrors(c);
        return rc;
    }
    rc = SCS_PerformSetPos(c, status_out, count_out);
    if (rc)
        SCS_MergeHelperErrors(c);
    return rc;
}
