/*
 * Concurrency control: the values cache, re-read and row locks.
 *
 * Concurrency control of scrollable cursors: values query and cache, the
 * re-read after an update, row locks by a dummy update, vanished rows, and
 * the table name of generated statements.
 */
#include "scrs/sc_conc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbsv/drv.h"
#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/scs.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"
#include "scrs/sql/sctpl.h"
#include "scrs/sql/sctree.h"
#include "util/log.h"
#include "util/mpl.h"

namespace {

// Releases the set's contents and the heap struct itself, then nulls the caller's pointer, so an
// exit path may call it again. It must not be given a ROWSET that lives on the stack or inside
// another struct.
void conc_p_FreeRows(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

uint32_t conc_p_KeyCount(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_cols ? c->ksd->key_cols->count : 0;
}

/* The key columns' parameter descriptions, times copies, then the client's
 * own when asked, into the cursor's auxiliary descriptions. */
int conc_p_KeyDescs(SCS_CURSOR *c, uint32_t copies, bool with_user)
{
    // A cursor without a keyset counts zero key columns, which leaves just the client's own
    // descriptions.
    const uint32_t k = conc_p_KeyCount(c);
    const uint32_t count = copies * k + (with_user ? c->user_param_count : 0);
    // The count is kept in 16 bits. With 3 key columns, 21846 copies make 65538, which the cast
    // below would cut to 2.
    if (count > UINT16_MAX)
        return 15;
    // At least one element is requested, because calloc may answer a zero-size request with null
    // and that would be taken for lack of memory.
    auto *descs = static_cast<PARAMDESC *>(scs_p_calloc(count ? count : 1, sizeof(PARAMDESC)));
    if (!descs)
        return 16;
    // The copies lie one after another: with 2 key columns, column 1 of copy 2 goes to slot 2 * 2
    // + 1 = 5. The client's descriptions follow the last copy.
    for (uint32_t g = 0; g < copies; ++g)
        for (uint32_t i = 0; i < k; ++i)
            scs_p_ParamBindFromColDesc(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i), &descs[g * k + i]);
    if (with_user && c->user_param_count)
        memcpy(descs + copies * k, c->user_params, c->user_param_count * sizeof(PARAMDESC));
    // The old list goes only once the new one is complete, so a failure above leaves the cursor's
    // list as it was.
    free(c->aux_params);
    c->aux_params = descs;
    c->aux_param_count = static_cast<uint16_t>(count);
    return 0;
}

/* Analyses text into info with the cursor's qualifier rule; a failure
 * logs the text, the message and the caret text. */
int conc_p_Analyse(SCRINFO *info, const char *text, const SCS_CURSOR *c, int no_flags)
{
    // The old analysis is freed before text is read, so text must not point into info.
    // conc_p_Reanalyse makes a copy for this reason.
    SCR_InfoFree(info);
    int rc = SCR_AnalyseSQL(info, text ? text : "", no_flags, !c->no_qualifiers);
    if (rc) {
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "SCR_AnalyseSQL failed: %s", text ? text : "");
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "%s", info->message ? info->message : "");
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "%s", info->text2 ? info->text2 : "");
    }
    return rc;
}

// Analyses info's own rewritten text again. The builders change that text, and the next one needs
// an analysis that matches it.
int conc_p_Reanalyse(SCRINFO *info, const SCS_CURSOR *c)
{
    char *text = scs_p_strdup(info->text2);
    if (!text)
        return 16;
    int rc = conc_p_Analyse(info, text, c, 1);
    free(text);
    return rc;
}

/* Gives rows room for one more row, keeping its rows. */
int conc_p_Room(ROWSET *rows)
{
    if (rows->nrows < rows->maxrows)
        return 0;
    ROWSET *grown = nullptr;
    // The added 1 lets a set with no capacity grow: 0 becomes 1, then 3, then 7.
    uint32_t rc = RS_InitLike(&grown, rows, rows->maxrows * 2 + 1);
    for (uint32_t i = 0; rc == 0 && i < rows->nrows; ++i)
        rc = RS_CopyRow(grown, rows, i, i, 1);
    if (rc) {
        conc_p_FreeRows(&grown);
        return static_cast<int>(rc);
    }
    // The grown set's contents move into the caller's struct by a plain copy, so just the emptied
    // shell is freed afterwards. The caller's ROWSET pointer stays valid, but pointers into its
    // old rows do not.
    RS_Free(rows);
    *rows = *grown;
    free(grown);
    return 0;
}

}  // namespace

int SCS_ConcTableName(const SCS_CURSOR *c, char **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    const TABLEREF *t = c ? ARR_Get<TABLEREF>(c->tables, 0) : nullptr;
    if (!t || !t->table || !*t->table)
        return 15;
    std::string name;
    /* A table the statement names in another catalog stays that table:
     * owner and table alone would name the current catalog's. */
    if (t->qualifier && *t->qualifier && t->owner && *t->owner)
        name.append(t->qualifier).append(".");
    if (t->owner && *t->owner)
        name.append(t->owner).append(".");
    name.append(t->table);
    *out = scs_p_strdup(name.c_str());
    return *out ? 0 : 16;
}

// Analyses the text, turns its select list into a marker, then splices the column names in at the
// marker. The rest of the statement is kept, so the query takes the same parameters as the text it
// came from.
int scs_p_GetOptConcValsQuery(SCS_CURSOR *c, const char *text, SCRINFO *a)
{
    if (!c || !a || !c->table_cols || c->table_cols->count == 0)
        return 15;
    int rc = conc_p_Analyse(a, text, c, 1);
    if (rc)
        return rc;
    if ((rc = SCR_SelListToMarker(a)) != 0)
        return rc;
    // Set to null at once, so that the early returns below leave no dangling pointer in the
    // analysis.
    free(a->text2);
    a->text2 = nullptr;
    const uint8_t tables = c->ksd ? c->ksd->table_count : 1;
    std::string list;
    // Appends one column to the list. A single table needs just the bare name; with several, the
    // name is qualified so that equal column names stay distinct. It answers false when no
    // qualified name could be made.
    auto add = [&](const TABCOLDESC *col) {
        if (!list.empty())
            list += ", ";
        if (tables < 2) {
            list += col->column;
            return true;
        }
        char *q = SCS_QualifiedColName(tables, col);
        const bool named = q != nullptr;
        if (named)
            list += q;
        free(q);
        return named;
    };
    for (uint32_t i = 0; i < c->table_cols->count; ++i)
        if (!add(ARR_Get<TABCOLDESC>(c->table_cols, i)))
            return 16;
    /* Rows read by keys come in the statement's order, not the keys':
     * their keys trail them so that each is put at its key's place. The
     * static set's values are read whole, in its own order. */
    for (uint32_t i = 0; c->cursor_type != 3 && c->ksd && i < conc_p_KeyCount(c); ++i)
        if (!add(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i)))
            return 16;
    if (!a->root || !a->root->text)
        return 15;
    /* The splice routine never reads the client's literals as codes. */
    MPL_POOL pool;
    mpl_init(&pool);
    const int replaced = TPL_Splice(&pool, a->root->text, list.c_str());
    auto *built = static_cast<const char *>(mpl_finish(&pool));
    // No marker replaced gives 15, a failed copy 16. The text is copied before the pool it was
    // built in is freed.
    rc = !replaced ? 15 : (a->text2 = scs_p_strdup(built)) ? 0 : 16;
    mpl_free(&pool);
    return rc;
}

// Refills the cache from the values query on aux2. A static cursor (type 3) runs it once for the
// whole set; the others run it once per key batch, append the results and put the rows at their
// keys' places. P belongs to this function from the call on, so the exits before its use free it.
int scs_p_GetOptConcColVals(SCS_CURSOR *c, ROWSET *P, uint32_t F, uint32_t b, uint32_t r,
                            uint32_t l)
{
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !c->ksd) {
        conc_p_FreeRows(&P);
        return 15;
    }
    if (!c->values_cache) {
        c->values_cache = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
        if (!c->values_cache) {
            conc_p_FreeRows(&P);
            return 16;
        }
    } else {
        // Just the contents go; the struct is reused, and its zero column count tells the batch
        // loop that no rows have been stored yet.
        RS_Free(c->values_cache);
    }
    int rc;
    // A dynamic cursor (type 2) prepares the query on every call, the others once, until the 0x20
    // bit is cleared. The bit is cleared first and set again only after the prepare succeeded, so
    // a failure is never taken for a prepared statement.
    if (c->cursor_type == 2 || !(c->aux2_prepared & 0x20)) {
        c->aux2_prepared = 0;
        if ((rc = scs_p_GetOptConcValsQuery(c, c->scr.text2, &c->scr_aux2)) != 0 ||
            (rc = below->DRV_Prepare(c->aux2, c->scr_aux2.text2)) != 0) {
            conc_p_FreeRows(&P);
            return rc;
        }
        c->aux2_prepared |= 0x20;
    }
    KSD *ksd = c->ksd;
    const int32_t f = ksd->first_key < 0 ? 0 : ksd->first_key;
    if (c->cursor_type == 3) {
        if (P) {
            // Once handed over, the set is no longer freed here, not even when a later step fails.
            if ((rc = below->DRV_SetParamData(c->aux2, P)) != 0)
                return rc;
            if (c->param_desc_flag &&
                ((rc = conc_p_KeyDescs(c, 0, true)) != 0 ||
                 (rc = below->DRV_SetParamInfo(c->aux2, c->aux_param_count, c->aux_params)) != 0))
                return rc;
        }
        if ((rc = below->DRV_Execute(c->aux2)) != 0)
            return rc;
        DSC_Close(&c->values_dsc);
        if ((rc = DSC_Fill(&c->values_dsc, c->engine, c->aux2, c->values_cache, nullptr)) != 0) {
            log_message(LOG_LEVEL_ERROR, "sc_s", __LINE__,
                        "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
            return rc;
        }
        if (c->values_dsc.state == 2)
            c->values_first = -1;
        return 0;
    }
    const bool built_here = b > 1 || !P;
    /* Several batches build their own sets, and no batch needs none: a
     * given set is then not used, but it was handed over all the same. */
    if (built_here || b == 0)
        conc_p_FreeRows(&P);
    for (uint32_t k = 0; k < b; ++k) {
        ROWSET *params = P;
        if (built_here) {
            params = nullptr;
            // The keyset index becomes a row of the held keys. With F = 20, f = 15, r = 10, the
            // batches start at rows 5, 15 and 25.
            const uint32_t from = F - static_cast<uint32_t>(f) + r * k;
            // The last batch may have just l keys, yet r is passed as well, since the prepared
            // WHERE has room for r keys in every batch.
            if ((rc = KS_RowsToParams(ksd->key_rows, from, r, k == b - 1 ? l : r, &params,
                                      c->terminator_flag, 0, 0, nullptr, nullptr)) != 0)
                return rc;
            if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
                ROWSET *user = nullptr;
                // The key values go in front of the client's parameters, the same order in which
                // conc_p_KeyDescs lays out the descriptions.
                if ((rc = static_cast<int>(RS_Clone(&user, c->param_data))) == 0)
                    rc = static_cast<int>(RS_PrependColumns(user, params));
                conc_p_FreeRows(&params);
                if (rc) {
                    conc_p_FreeRows(&user);
                    return rc;
                }
                params = user;
            }
        }
        if ((rc = below->DRV_SetParamData(c->aux2, params)) != 0)
            return rc;
        if (c->param_desc_flag &&
            ((rc = conc_p_KeyDescs(c, r, true)) != 0 ||
             (rc = below->DRV_SetParamInfo(c->aux2, c->aux_param_count, c->aux_params)) != 0))
            return rc;
        if ((rc = below->DRV_Execute(c->aux2)) != 0)
            return rc;
        ROWSET got{};
        rc = below->DRV_Fetch(c->aux2, static_cast<uint16_t>(r), &got);
        below->DRV_CloseCursor(c->aux2);
        if (rc == 0 && got.ncols) {
            // The first batch with columns hands its contents to the cache. Clearing got then
            // keeps the RS_Free below from releasing rows that the cache now owns; later batches
            // are appended instead.
            if (c->values_cache->ncols == 0) {
                *c->values_cache = got;
                got = ROWSET{};
            } else {
                rc = static_cast<int>(RS_AppendRows(c->values_cache, &got));
            }
        }
        RS_Free(&got);
        if (rc)
            return rc;
    }
    if (b == 0 || !ksd->key_rows || F < static_cast<uint32_t>(f))
        return 0;
    const uint32_t from = F - static_cast<uint32_t>(f);
    if (from >= ksd->key_rows->nrows)
        return 0;
    // Counted in 64 bits, then cut to the keys held. With r = 10, b = 3, l = 4 it is 24; if just
    // 20 keys are held from there on, it becomes 20.
    uint64_t n = uint64_t{r} * (b - 1) + l;
    if (n > ksd->key_rows->nrows - from)
        n = ksd->key_rows->nrows - from;
    /* A dynamic window has no statuses to keep: a key without its row
     * there is an error in the row. */
    std::vector<uint16_t> window(c->cursor_type == 1 ? 0 : size_t(n), RS_ROW_SUCCESS);
    // Afterwards cache row i belongs to key from + i, whatever order the query returned. A keyset
    // cursor (type 1) records vanished keys in its own statuses from index F; the others use the
    // local window.
    rc = KS_PlaceRowsByKeys(c->values_cache, ksd->key_rows,
                            static_cast<uint16_t>(conc_p_KeyCount(c)), from,
                            static_cast<uint32_t>(n),
                            c->cursor_type == 1 ? ksd->row_status : window.data(),
                            c->cursor_type == 1 ? F : 0);
    // A vanished key fails the call here for cursors other than type 1. For type 1 the window is
    // empty, so the search finds nothing and the statuses alone tell.
    if (rc == 0 && std::find(window.begin(), window.end(), RS_ROW_DELETED) != window.end())
        return 81;
    return rc;
}

// Runs the values query into a temporary cache and copies just the listed rows into the kept one,
// so the other rows keep the values they were read with.
int scs_p_RereadOptConcVals(SCS_CURSOR *c, const uint32_t *rows, uint32_t count)
{
    if (!c || !c->ksd || (count && !rows))
        return 15;
    int rc;
    /* The keys are bound r to a batch: the WHERE holds as many. */
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    // The order matters: the ORDER BY changes the text, the text is analysed again, and only then
    // is the key WHERE built on it. The first failing step ends the chain with its code.
    if ((rc = conc_p_Analyse(&c->scr, c->sql, c, 0)) != 0 ||
        (rc = KS_BuildKeyOrderBy(&c->scr, c)) != 0 || (rc = conc_p_Reanalyse(&c->scr, c)) != 0 ||
        (rc = KS_BuildKeyWhere(&c->scr, c->ksd, r)) != 0)
        return rc;
    // With the cursor's cache pointer null, the call below allocates a fresh set instead of
    // emptying the kept one.
    ROWSET *kept = c->values_cache;
    c->values_cache = nullptr;
    /* The values query was built from the rowset query just rebuilt. */
    c->aux2_prepared = 0;
    rc = scs_p_GetOptConcColVals(c, nullptr, 0, b, r, l);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        if (!kept || rows[i] >= c->values_cache->nrows)
            rc = 15;
        else
            rc = static_cast<int>(RS_CopyRow(kept, c->values_cache, rows[i], rows[i], 1));
    }
    // Runs on success and failure alike: the temporary set goes and the kept one returns to the
    // cursor. Rows copied before a failure stay refreshed.
    conc_p_FreeRows(&c->values_cache);
    c->values_cache = kept;
    return rc;
}

namespace {

/* Locks the rows of keys a .. a + n - 1 held in the key rows. */
int conc_p_LockHeld(SCS_CURSOR *c, uint32_t a, uint32_t n);

}  // namespace

int scs_p_LockRows(SCS_CURSOR *c, uint32_t a, uint32_t n)
{
    KSD *ksd = c ? c->ksd : nullptr;
    if (!ksd || !ksd->key_rows || ksd->dsc.state != DSC_FILE_BACKED)
        return c ? conc_p_LockHeld(c, a, n) : 15;
    /* Keys in the files: brought into memory a window at a time, each
     * window's rows locked before the next is read. */
    const uint32_t chunk = DSC_WINDOW_ROWS / 2;
    // The sum is taken in 64 bits so that a range ending near the 32-bit limit does not wrap and
    // end the loop early.
    for (uint64_t at = a; at < uint64_t{a} + n; at += chunk) {
        const auto m = static_cast<uint32_t>(std::min<uint64_t>(chunk, uint64_t{a} + n - at));
        int rc = DSC_Seek(&ksd->dsc, static_cast<int32_t>(at), m, &ksd->first_key, ksd->key_rows);
        if (rc == 0)
            rc = conc_p_LockHeld(c, static_cast<uint32_t>(at), m);
        if (rc)
            return rc;
    }
    return 0;
}

namespace {

int conc_p_LockHeld(SCS_CURSOR *c, uint32_t a, uint32_t n)
{
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !c->ksd || !c->ksd->key_rows || n == 0)
        return below ? 0 : 15;
    KSD *ksd = c->ksd;
    const uint32_t f = ksd->first_key < 0 ? 0 : static_cast<uint32_t>(ksd->first_key);
    if (ksd->key_rows->nrows == 0 || a < f)
        return 0;
    // The range is cut to the keys held. With f = 100 and 50 keys held, the last is 149, so a =
    // 140 and n = 20 lock 140 to 149.
    uint64_t z = uint64_t{a} + n - 1;
    const uint64_t last_held = uint64_t{f} + ksd->key_rows->nrows - 1;
    if (z > last_held)
        z = last_held;
    // The rows due a lock are counted first, by the same status test as the locking loop, so that
    // the two counts can be compared at the end. Statuses are indexed by keyset index, key rows by
    // that index minus f.
    uint32_t wanted = 0;
    for (uint64_t i = a; i <= z; ++i)
        if (!ksd->row_status || ksd->row_status[i] == RS_ROW_SUCCESS ||
            ksd->row_status[i] == RS_ROW_UPDATED)
            ++wanted;
    if (wanted == 0)
        return 0;
    const uint32_t k = conc_p_KeyCount(c);
    // Without key columns the statement would have neither a SET list nor a WHERE clause.
    if (k == 0)
        return 15;
    int rc;
    // Two copies: one for the SET list, one for the WHERE clause.
    if (c->param_desc_flag && (rc = conc_p_KeyDescs(c, 2, false)) != 0)
        return rc;
    char *table = nullptr;
    if ((rc = SCS_ConcTableName(c, &table)) != 0)
        return rc;
    std::string set, where;
    for (uint32_t i = 0; i < k; ++i) {
        const char *name = ARR_Get<TABCOLDESC>(ksd->key_cols, i)->column;
        set.append(i ? ", " : "").append(name).append(" = ?");
        where.append(i ? " AND " : " WHERE ").append(name).append(" = ?");
    }
    // For key columns A and B of table T this gives UPDATE T SET A = ?, B = ? WHERE A = ? AND B =
    // ?. Each key is set to the value it already has, so the row is locked without a change to its
    // data.
    const std::string sql = std::string("UPDATE ") + table + " SET " + set + where;
    free(table);
    if ((rc = below->DRV_Prepare(c->aux1, sql.c_str())) != 0)
        return rc;
    if (c->param_desc_flag &&
        (rc = below->DRV_SetParamInfo(c->aux1, c->aux_param_count, c->aux_params)) != 0)
        return rc;
    uint32_t locked = 0;
    for (uint64_t i = a; i <= z; ++i) {
        if (ksd->row_status && ksd->row_status[i] != RS_ROW_SUCCESS &&
            ksd->row_status[i] != RS_ROW_UPDATED)
            continue;
        const auto row = static_cast<uint32_t>(i - f);
        // The same key is built twice and joined side by side, giving the values for SET and then
        // those for WHERE.
        ROWSET *once = nullptr, *twice = nullptr;
        rc = KS_RowsToParams(ksd->key_rows, row, 1, 1, &once, c->terminator_flag, 0, 0, nullptr,
                             nullptr);
        if (rc == 0)
            rc = KS_RowsToParams(ksd->key_rows, row, 1, 1, &twice, c->terminator_flag, 0, 0,
                                 nullptr, nullptr);
        if (rc == 0)
            rc = static_cast<int>(RS_PrependColumns(twice, once));
        conc_p_FreeRows(&once);
        if (rc) {
            conc_p_FreeRows(&twice);
            break;
        }
        int32_t count = 0;
        // A driver error or a count below 1 stops the loop before the row is counted, so the check
        // after the loop answers 81 in both cases.
        if ((rc = below->DRV_SetParamData(c->aux1, twice)) != 0 ||
            (rc = below->DRV_Execute(c->aux1)) != 0 ||
            (rc = below->DRV_GetInfo(c->aux1, 0x32010000, &count, 4, nullptr)) != 0 || count < 1)
            break;
        ++locked;
    }
    if (locked < wanted) {
        log_message(LOG_LEVEL_ERROR, "sc_s", __LINE__, "scs_p_LockRows: Couldn't acquire row lock(s).");
        return 81;
    }
    return rc;
}

}  // namespace

int SCS_MarkDeletedRows(SCS_CURSOR *c, ROWSET *R, ROWSET *K, uint32_t s, uint32_t g,
                        uint16_t *S)
{
    // The start must lie within K. The test s < g comes first because the unsigned s - g would
    // otherwise wrap.
    if (!c || !R || !K || !S || s < g || s - g >= K->nrows)
        return 15;
    // With g = 100, s = 110, 30 keys in K and a rowset of 25, just 20 keys are left to check.
    const uint32_t m = std::min(c->rowset_size, K->nrows - (s - g));
    ROWSET *found = nullptr;
    int rc = KS_FetchRowsByKeys(c, K, s - g, &found);
    if (rc) {
        conc_p_FreeRows(&found);
        return rc;
    }
    /* The found keys come in the statement's current order, which a change
     * of a sort value reorders: a key vanished only when none of them is
     * it. */
    for (uint32_t i = 0; i < m; ++i) {
        bool present = false, failed = false;
        for (uint32_t j = 0; found && j < found->nrows && !present; ++j) {
            int equal = 0;
            if (RS_RowsEqual(found, j, K, s - g + i, &equal) != 0) {
                failed = true;
                break;
            }
            present = equal != 0;
        }
        if (failed)
            break;
        if (present)
            continue;
        // A gap is filled at the key's own place so that later rows line up again: for keys A, B,
        // C with B gone, rows A, C become A, empty, C. Room is made before the insert, and the
        // place is capped at the row count. A set without columns gets no row, just the status.
        if (R->ncols && (conc_p_Room(R) != 0 || RS_InsertRow(R, i > R->nrows ? R->nrows : i) != 0))
            break;
        S[s + i] = RS_ROW_DELETED;
    }
    conc_p_FreeRows(&found);
    return 0;
}
