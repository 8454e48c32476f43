/*
 * Keysets: the key query and the rowset query by keys.
 *
 * Keysets (ks.h): the key query and the rowset query by keys, built by
 * splicing fragments into the marker the statement analysis leaves in the
 * client's rendered statement; the copy of key rows into a one-row
 * parameter set; the whole keyset read at execute; and the key columns of
 * given keys read back in batches on the second auxiliary statement.
 *
 * No SQL is made from text here: the analysis renders the tree with its
 * marker, and TPL_Splice puts the fragment in (never a template expansion
 * of the client's bytes). A lossy analysis has no marker to offer: its
 * rewrites answer 15 and nothing is executed.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbsv/drv.h"
#include "dbsv/err.h"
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

// A missing keyset and a missing key column list both count as zero, so callers reject either with
// one test and loops over the keys simply do not run.
uint32_t ks_p_KeyCount(const KSD *ksd)
{
    return ksd && ksd->key_cols ? ksd->key_cols->count : 0;
}

/* The key-column names joined by sep, or false when memory runs out. */
bool ks_p_KeyNames(const KSD *ksd, const char *sep, std::string *out,
                   bool only_unordered = false)
{
    // The separator depends on a name having been appended, not on i, because skipped columns
    // would otherwise leave one in front. Names are appended to what out already holds, which lets
    // callers pass in a prefix such as ", ".
    bool any = false;
    for (uint32_t i = 0; i < ks_p_KeyCount(ksd); ++i) {
        const auto *d = ARR_Get<TABCOLDESC>(ksd->key_cols, i);
        if (only_unordered && d->ordinal != 0)
            continue;
        char *name = SCS_QualifiedColName(ksd->table_count, d);
        if (!name)
            return false;
        if (any)
            *out += sep;
        *out += name;
        free(name);
        any = true;
    }
    return true;
}

/* The rendered root with its marker replaced by the fragment becomes the
 * analysis' rewritten text; 15 when the rendering holds no marker. */
int ks_p_Splice(SCRINFO *info, const std::string &fragment)
{
    // The old text goes first, so after a failure text2 is null and cannot be mistaken for the new
    // query. The root itself is not changed to match the new text: a further rewrite has to
    // analyse text2 again first.
    free(info->text2);
    info->text2 = nullptr;
    if (!info->root || !info->root->text)
        return 15;
    MPL_POOL pool;
    mpl_init(&pool);
    const int replaced = TPL_Splice(&pool, info->root->text, fragment.c_str());
    auto *built = static_cast<const char *>(mpl_finish(&pool));
    int rc = 0;
    if (!replaced)
        rc = 15;
    else if (!(info->text2 = scs_p_strdup(built)))
        rc = 16;
    // built lives in the pool, which is why text2 gets its own copy before the pool is released.
    mpl_free(&pool);
    return rc;
}

/* Analyses text into info, logging a failure. The client's own text is
 * analysed with its feature flags (the ORDER BY builder reads them); a
 * rewritten one without. */
int ks_p_Analyse(SCRINFO *info, const char *text, const SCS_CURSOR *c, int no_flags = 1)
{
    // This releases the earlier analysis, text2 included, before text is read. The text passed in
    // must therefore not belong to the same info.
    SCR_InfoFree(info);
    int rc = SCR_AnalyseSQL(info, text ? text : "", no_flags, !c->no_qualifiers);
    if (rc) {
        log_message(LOG_LEVEL_DEBUG, "ks", __LINE__, "SCR_AnalyseSQL failed: %s", text ? text : "");
        log_message(LOG_LEVEL_DEBUG, "ks", __LINE__, "%s", info->message ? info->message : "");
        log_message(LOG_LEVEL_DEBUG, "ks", __LINE__, "%s", info->text2 ? info->text2 : "");
    }
    return rc;
}

/* Copies the analysis' rewritten text to analyse it again. */
int ks_p_Reanalyse(SCRINFO *info, const SCS_CURSOR *c)
{
    // ks_p_Analyse frees info->text2 before it parses, so the text has to survive in a copy of its
    // own.
    char *text = scs_p_strdup(info->text2);
    if (!text)
        return 16;
    int rc = ks_p_Analyse(info, text, c);
    free(text);
    return rc;
}

// Frees the contents and then the separately allocated struct, and nulls the pointer, so calling
// it again on the same pointer does nothing.
void ks_p_FreeRows(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

/* The widths of a parameter column taken from source row srow. */
uint32_t ks_p_ParamWidth(const RSCOLUMN &col, uint32_t srow, int terminator, int trim)
{
    const uint8_t *slot = col.data + size_t(srow) * col.width;
    const bool null = col.ind[srow] != RS_IND_PRESENT;
    switch (col.type) {
    case CTYPE_STRING:
        // The length search stops at the slot's width, as a full slot may hold no terminator.
        // "abc" in a slot of 10 gives 4, and NULL gives 1, room for the terminator alone.
        return (null ? 0 : static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(slot),
                                                         col.width))) + 1;
    case CTYPE_WSTRING: {
        uint32_t n = 0;
        // Counts two-byte units up to a zero unit or the end of the slot. "ab" gives n = 2 and a
        // width of 6 bytes, terminator included; NULL gives 2.
        while (!null && 2 * (n + 1) <= col.width && (slot[2 * n] || slot[2 * n + 1]))
            ++n;
        return 2 * n + 2;
    }
    case CTYPE_CHAR:
        // Trailing blanks and zero bytes are cut: "AB" padded to 4 bytes gives 2, or 3 with a
        // terminator. Without trim the full slot width is kept and terminator has no effect.
        if (trim) {
            uint32_t n = col.width;
            while (n > 0 && (slot[n - 1] == ' ' || slot[n - 1] == 0))
                --n;
            return n + (terminator ? 1 : 0);
        }
        return col.width;
    case CTYPE_WCHAR:
        if (trim) {
            uint32_t n = col.width / 2;
            // Units are stored low byte first, so a blank is 0x20 followed by 0. Both bytes are
            // tested, since another character may share the low byte.
            while (n > 0 && ((slot[2 * n - 2] == ' ' || slot[2 * n - 2] == 0) && slot[2 * n - 1] == 0))
                --n;
            return 2 * n + (terminator ? 2 : 0);
        }
        return col.width;
    default:
        return col.width;
    }
}

}  // namespace

// Replaces the select list by the key columns in keyset order, in two steps: the clause becomes
// the marker in the rendered tree, then the names are spliced in. info must hold a successful
// analysis, and the query ends up in info->text2. Without key columns the list would be empty,
// hence 15.
int KS_BuildKeySelect(SCRINFO *info, KSD *ksd)
{
    if (!info || !ksd || ks_p_KeyCount(ksd) == 0)
        return 15;
    int rc = SCR_SelListToMarker(info);
    if (rc)
        return rc;
    std::string fragment;
    if (!ks_p_KeyNames(ksd, ", ", &fragment))
        return 16;
    return ks_p_Splice(info, fragment);
}

// Keeps the client's select list and adds the key columns behind it, so they are the last columns
// of each row. That is where KS_PlaceRowsByKeys looks for them and from where it removes them.
int KS_BuildKeySelectTail(SCRINFO *info, KSD *ksd)
{
    if (!info || !ksd || ks_p_KeyCount(ksd) == 0)
        return 15;
    int rc = SCR_SelListEndToMarker(info);
    if (rc)
        return rc;
    std::string fragment = ", ";
    if (!ks_p_KeyNames(ksd, ", ", &fragment))
        return 16;
    return ks_p_Splice(info, fragment);
}

// Puts fetched rows into the order of keys first .. first + n - 1. The last k columns of rows are
// compared with the first k columns of keys and then dropped. A key without a row gets a
// placeholder row and the status RS_ROW_DELETED at start + i. The contents of rows are replaced
// only on success, but statuses may already have been written when an error is returned.
int KS_PlaceRowsByKeys(ROWSET *rows, const ROWSET *keys, uint16_t k, uint32_t first, uint32_t n,
                       uint16_t *statuses, uint32_t start)
{
    // first is checked before the subtraction, which therefore cannot wrap; first + n might.
    if (!rows || !keys || first > keys->nrows || n > keys->nrows - first || k > keys->ncols)
        return 15;
    // A row set without columns means nothing was fetched, so all n keys are reported as deleted.
    if (rows->ncols == 0) {
        for (uint32_t i = 0; statuses && i < n; ++i)
            statuses[start + i] = RS_ROW_DELETED;
        return 0;
    }
    // At least one column must remain once the k key columns are removed.
    if (k == 0 || rows->ncols <= k)
        return 15;
    const uint16_t base = static_cast<uint16_t>(rows->ncols - k);
    ROWSET *placed = nullptr;
    if (RS_InitLike(&placed, rows, n ? n : 1) != 0)
        return 16;
    // Each fetched row is handed out once, so equal keys take different rows. With keys 5, 7, 5
    // and two rows of key 5, the rows go to places 0 and 2, and key 7 is marked deleted.
    std::string taken(rows->nrows, '\0');
    int rc = 0;
    for (uint32_t i = 0; rc == 0 && i < n; ++i) {
        // The row count stands for "not found"; the search ends as soon as found drops below it.
        uint32_t found = rows->nrows;
        for (uint32_t j = 0; rc == 0 && j < rows->nrows && found == rows->nrows; ++j) {
            if (taken[j])
                continue;
            int equal = 1;
            for (uint16_t col = 0; rc == 0 && equal && col < k; ++col)
                rc = static_cast<int>(RS_ValuesEqual(rows, base + col, j, keys, col, first + i, &equal));
            if (rc == 0 && equal)
                found = j;
        }
        if (rc)
            break;
        if (found < rows->nrows) {
            taken[found] = 1;
            rc = static_cast<int>(RS_CopyRow(placed, rows, i, found, 1));
        } else {
            // The missing row still takes up place i, so that the rows after it stay level with
            // their keys.
            rc = static_cast<int>(RS_InsertRow(placed, i));
            if (rc == 0 && statuses)
                statuses[start + i] = RS_ROW_DELETED;
        }
    }
    // Removing the last column k times takes off the key columns and leaves the client's.
    for (uint16_t col = 0; rc == 0 && col < k; ++col)
        rc = static_cast<int>(RS_DeleteColumn(placed, static_cast<uint16_t>(placed->ncols - 1)));
    if (rc) {
        ks_p_FreeRows(&placed);
        return rc;
    }
    RS_Free(rows);
    *rows = *placed;
    // The contents now belong to rows, so only the empty shell is freed here; RS_Free would
    // release them.
    free(placed);
    return 0;
}

// Builds n groups joined by OR, each comparing all key columns. Keys a, b and n = 2 give "( a = ?
// AND b = ? OR a = ? AND b = ? )". AND binds tighter than OR, so the groups need no parentheses of
// their own. The markers run group by group and key by key, the order in which KS_RowsToParams
// lays out its values.
int KS_BuildKeyWhere(SCRINFO *info, KSD *ksd, uint32_t n)
{
    /* Without keys the groups would be empty: "WHERE ( )" is no query. */
    if (!info || !ksd || n == 0 || ks_p_KeyCount(ksd) == 0)
        return 15;
    int rc = SCR_WhereToMarker(info);
    if (rc)
        return rc;
    std::string group;
    if (!ks_p_KeyNames(ksd, " = ? AND ", &group))
        return 16;
    // The separator carries the comparison for every name but the last, which gets it here.
    group += " = ?";
    // A statement without a condition needs the keyword from the fragment. The outer parentheses
    // keep the OR chain together beside a condition of the client's.
    std::string fragment = (info->flags & SCR_HAS_WHERE) ? "( " : " WHERE ( ";
    for (uint32_t g = 0; g < n; ++g) {
        if (g)
            fragment += " OR ";
        fragment += group;
    }
    fragment += " )";
    return ks_p_Splice(info, fragment);
}

int KS_BuildRowsetWhere(SCRINFO *info, KSD *ksd, uint32_t n)
{
    // Several key columns need the OR form. A count of zero, including a null ksd, also goes this
    // way and is answered with 15.
    if (ks_p_KeyCount(ksd) != 1)
        return KS_BuildKeyWhere(info, ksd, n);
    if (!info || n == 0)
        return 15;
    int rc = SCR_WhereToMarker(info);
    if (rc)
        return rc;
    /* The same rows as n groups "k = ?" joined by OR, markers in the same
     * order; a database plans the list far faster than the chain. */
    std::string fragment = (info->flags & SCR_HAS_WHERE) ? "( " : " WHERE ( ";
    if (!ks_p_KeyNames(ksd, "", &fragment))
        return 16;
    fragment += " IN ( ";
    // For a key id and n = 3 the fragment reads "( id IN ( ?, ?, ? ) )": one marker per row, just
    // as many as the OR form would have.
    for (uint32_t g = 0; g < n; ++g)
        fragment += g ? ", ?" : "?";
    fragment += " ) )";
    return ks_p_Splice(info, fragment);
}

// Extends the client's ORDER BY with the key columns it does not name, or adds one made of all
// keys, so that rows with equal client sort values are ordered by key. The text goes to
// info->text2, while the limit and the existing items come from the cursor.
int KS_BuildKeyOrderBy(SCRINFO *info, SCS_CURSOR *c)
{
    if (!info || !c || !c->ksd || ks_p_KeyCount(c->ksd) == 0)
        return 15;
    const bool has_order = (info->flags & SCR_HAS_ORDER_BY) != 0;
    int rc = SCR_OrderByToMarker(info);
    if (rc)
        return rc;
    const uint32_t existing = c->order_cols ? c->order_cols->count : 0;
    std::string keys;
    uint32_t added = 0;
    bool limited = false;
    for (uint32_t i = 0; i < ks_p_KeyCount(c->ksd); ++i) {
        const auto *d = ARR_Get<TABCOLDESC>(c->ksd->key_cols, i);
        // A nonzero ordinal marks a key column that the client's ORDER BY already names; it keeps
        // its place there and is not repeated.
        if (has_order && d->ordinal != 0)
            continue;
        /* At most max_order_cols items in all. */
        if (c->max_order_cols != 0 && existing + added + 1 > c->max_order_cols) {
            // With a limit of 3, two existing items and two unnamed keys, the first key fits (2 +
            // 0 + 1 = 3) and the second does not (4). The query is still built, with a warning. A
            // limit of zero means none.
            limited = true;
            break;
        }
        char *name = SCS_QualifiedColName(c->ksd->table_count, d);
        if (!name)
            return 16;
        if (added)
            keys += ", ";
        keys += name;
        free(name);
        ++added;
    }
    if (limited)
        log_message(LOG_LEVEL_WARNING, "ks", __LINE__,
                    "KS_BuildKeyOrderBy: key columns left out of the ORDER BY (at most %u items)",
                    static_cast<unsigned>(c->max_order_cols));
    // With nothing to add the empty fragment is still spliced, because the marker has to leave the
    // text.
    std::string fragment;
    if (added)
        fragment = has_order ? ", " + keys : " ORDER BY " + keys;
    return ks_p_Splice(info, fragment);
}

// Lays n groups of source columns side by side in one row, as values for a statement with n key
// groups. Only the first m groups take successive rows from first on; the rest repeat the last
// one, so a statement with a fixed number of markers also serves fewer keys. With two columns,
// first = 4, n = 3, m = 2 and enough source rows, the six values come from rows 4, 5, 5. The
// caller owns *out and, with drop_null, *map.
int KS_RowsToParams(ROWSET *src, uint32_t first, uint32_t n, uint32_t m, ROWSET **out,
                    int32_t terminator, int32_t trim, int32_t drop_null, uint16_t *dropped,
                    uint16_t **map)
{
    if (out)
        *out = nullptr;
    if (!src || !src->cols || src->ncols == 0 || !out || n == 0 || m == 0 || n < m)
        return 15;
    /* A first row past the source has no row to repeat. */
    if (first >= src->nrows)
        return 15;
    if (drop_null && (!dropped || !map))
        return 15;
    const uint32_t last = src->nrows - 1;
    uint16_t *column_map = nullptr;
    uint16_t ndropped = 0;
    if (drop_null) {
        *map = nullptr;
        *dropped = 0;
        column_map = static_cast<uint16_t *>(scs_p_calloc(src->ncols, sizeof(uint16_t)));
        if (!column_map)
            return 16;
        // A column with a NULL in any of the rows used is left out of all groups, so the groups
        // keep the same shape. The break counts it once however many NULLs it has.
        for (uint16_t c = 0; c < src->ncols; ++c)
            for (uint32_t r = first; r < first + m && r <= last; ++r)
                if (src->cols[c].ind[r] == RS_IND_NULL) {
                    column_map[c] = 1;
                    ++ndropped;
                    break;
                }
    }
    const uint32_t kept = src->ncols - ndropped;
    // The product is taken in 64 bits so that it cannot wrap before the check against the 16-bit
    // column count.
    const uint64_t total = uint64_t{n} * kept;
    // Every failure from here on leaves through this, which frees the partial set and the map and
    // resets the outputs, so the caller has nothing to release.
    auto fail = [&](int code, ROWSET *rs) {
        if (rs) {
            RS_Free(rs);
            free(rs);
        }
        free(column_map);
        if (drop_null) {
            *map = nullptr;
            *dropped = 0;
        }
        *out = nullptr;
        return code;
    };
    if (total > UINT16_MAX)
        return fail(15, nullptr);
    auto *rs = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
    if (!rs)
        return fail(16, nullptr);
    if (RS_Init(rs, static_cast<uint16_t>(total)) != 0)
        return fail(16, rs);
    uint16_t at = 0;
    for (uint32_t g = 0; g < n; ++g) {
        // g is capped at m - 1 and then at the rows left in the source. With 5 rows, first = 3 and
        // n = m = 4, the groups read rows 3, 4, 4, 4.
        uint32_t step = g < m - 1 ? g : m - 1;
        if (step > last - first)
            step = last - first;
        const uint32_t srow = first + step;
        for (uint16_t c = 0; c < src->ncols; ++c) {
            if (column_map && column_map[c])
                continue;
            const RSCOLUMN &s = src->cols[c];
            RSCOLUMN &t = rs->cols[at];
            t.type = s.type;
            t.width = ks_p_ParamWidth(s, srow, terminator, trim);
            if (RS_AllocColumn(&t, 1) != 0) {
                // Column at has no storage, so it is taken out of the count before the clean-up.
                rs->ncols = static_cast<uint16_t>(at);
                return fail(16, rs);
            }
            rs->ncols = static_cast<uint16_t>(at + 1);
            t.ind[0] = s.ind[srow];
            const uint8_t *from = s.data + size_t(srow) * s.width;
            if (t.ind[0] == RS_IND_PRESENT) {
                if (s.type == CTYPE_LONGCHAR || s.type == CTYPE_LONGBINARY ||
                    s.type == CTYPE_LONGWCHAR) {
                    // A long value's slot holds a length and a pointer. The data is copied too, so
                    // that source and parameter set can each be freed on their own.
                    RSCELL cell;
                    memcpy(&cell, from, sizeof cell);
                    // For CTYPE_LONGWCHAR the length counts two-byte units: 5 units are 10 bytes.
                    // The two extra zero bytes allocated below end the data for either character
                    // width.
                    const size_t bytes = size_t(cell.length) * (s.type == CTYPE_LONGWCHAR ? 2 : 1);
                    RSCELL copy{cell.length, nullptr};
                    if (bytes) {
                        copy.buffer = scs_p_calloc(bytes + 2, 1);
                        if (!copy.buffer)
                            return fail(16, rs);
                        memcpy(copy.buffer, cell.buffer, bytes);
                    }
                    memcpy(t.data, &copy, sizeof copy);
                } else {
                    // w is the width without the terminator, which a full source slot does not
                    // contain: "abc" in a slot of 3 gets a width of 4, of which 3 bytes are
                    // copied. The minimum with s.width keeps the read inside the slot.
                    uint32_t w = t.width;
                    if (s.type == CTYPE_STRING)
                        w = t.width - 1;
                    else if (s.type == CTYPE_WSTRING)
                        w = t.width - 2;
                    else if (trim && terminator && s.type == CTYPE_CHAR)
                        w = t.width - 1;
                    else if (trim && terminator && s.type == CTYPE_WCHAR)
                        w = t.width - 2;
                    memcpy(t.data, from, w < s.width ? w : s.width);
                }
            }
            ++at;
        }
    }
    rs->ncols = static_cast<uint16_t>(total);
    rs->maxrows = 1;
    rs->nrows = 1;
    if (drop_null) {
        *map = column_map;
        *dropped = ndropped;
    }
    *out = rs;
    return 0;
}

// Reads the keys of the whole result at execute. The client's statement gets the key order in
// c->scr, that text is analysed into scr_aux1 and its select list cut down to the keys, and aux1
// runs it with the client's parameters. The keys then fill the keyset's cache, and row_count is
// set to their number.
int KS_GetKeySet_KSD(SCS_CURSOR *c)
{
    if (!c || !c->ksd || !c->engine)
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    int rc;
    if (c->flags & SCS_KEY_QUERY_PREPARED) {
        // Both flags are cleared together: the fresh analysis of the client's text has no key
        // order yet, so the next step must add it again.
        c->flags &= static_cast<uint16_t>(~(SCS_KEY_ORDER_ADDED | SCS_KEY_QUERY_PREPARED));
        if ((rc = ks_p_Analyse(&c->scr, c->sql, c, 0)) != 0)
            return rc;
    }
    if (!(c->flags & SCS_KEY_ORDER_ADDED)) {
        if ((rc = KS_BuildKeyOrderBy(&c->scr, c)) != 0)
            return rc;
        c->flags |= SCS_KEY_ORDER_ADDED;
    }
    // The second analysis goes into scr_aux1, which leaves the ordered text in c->scr untouched.
    if ((rc = ks_p_Analyse(&c->scr_aux1, c->scr.text2, c)) != 0)
        return rc;
    if ((rc = KS_BuildKeySelect(&c->scr_aux1, ksd)) != 0)
        return rc;
    rc = below->DRV_Prepare(c->aux1, c->scr_aux1.text2);
    if (rc) {
        // The diagnostics of a failed prepare sit on the helper statement; they replace those of
        // the cursor's own statement.
        STMT_HEAD *helper = scs_p_FindStmt(c->aux1);
        if (c->stmt && helper) {
            ERR_Clear(&c->stmt->errors);
            ERR_Move(&c->stmt->errors, &helper->errors);
        }
        return rc;
    }
    if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
        // The key query gets a clone, so c->param_data stays with the cursor for the key batches
        // of KS_FetchRowsByKeys.
        ROWSET *clone = nullptr;
        if ((rc = static_cast<int>(RS_Clone(&clone, c->param_data))) != 0)
            return rc;
        if ((rc = below->DRV_SetParamData(c->aux1, clone)) != 0)
            return rc;
    }
    if (c->param_desc_flag &&
        (rc = below->DRV_SetParamInfo(c->aux1, c->user_param_count, c->user_params)) != 0)
        return rc;
    if ((rc = below->DRV_Execute(c->aux1)) != 0)
        return rc;
    // The old keyset is dropped only after the query has run, so an earlier failure leaves it in
    // place.
    KS_Reset(ksd);
    uint32_t count = 0;
    rc = DSC_Fill(&ksd->dsc, c->engine, c->aux1, ksd->key_rows, &count);
    if (rc) {
        log_message(LOG_LEVEL_ERROR, "ks", __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache");
        return rc;
    }
    c->row_count = static_cast<int32_t>(count);
    ksd->first_key = ksd->dsc.state == DSC_FILE_BACKED ? -1 : 0;
    // One zeroed status per key. An empty result still allocates one entry, since a null pointer
    // is reported as out of memory.
    ksd->row_status = static_cast<uint16_t *>(scs_p_calloc(count ? count : 1, sizeof(uint16_t)));
    return ksd->row_status ? 0 : 16;
}

// Reads the key columns of the rows behind keys from first on, in batches on aux2. Keys whose row
// is gone yield nothing, so the result can be shorter than the key list. Once *out is allocated it
// stays with the caller, even when a later step fails and it holds just the batches read so far.
int KS_FetchRowsByKeys(SCS_CURSOR *c, ROWSET *keys, uint32_t first, ROWSET **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    if (!c || !c->ksd || !keys || !c->engine)
        return 15;
    /* No key column, no key row: nothing can be asked for. */
    if (ks_p_KeyCount(c->ksd) == 0 || keys->nrows == 0 || first >= keys->nrows)
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    *out = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
    if (!*out)
        return 16;
    // b is the number of batches, r the key groups in the statement and l the real keys in the
    // last batch. With b = 3, r = 10 and l = 5, the last execution sends 5 keys and repeats the
    // fifth in the other groups.
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    int rc;
    // Bit 0x10 records that aux2 holds this query. A reused statement has the number of groups r
    // had when it was prepared, so r must stay the same between calls; cursor type 2 prepares anew
    // each time.
    if (c->cursor_type == 2 || !(c->aux2_prepared & 0x10)) {
        c->aux2_prepared = 0;
        // The builders work on the analysed tree but leave their result in text2, so the text is
        // analysed again between two rewrites; without that the next one would lose the change
        // before it.
        if ((rc = ks_p_Analyse(&c->scr_aux2, c->sql, c, 0)) != 0 ||
            (rc = KS_BuildKeyOrderBy(&c->scr_aux2, c)) != 0 ||
            (rc = ks_p_Reanalyse(&c->scr_aux2, c)) != 0 ||
            (rc = KS_BuildKeySelect(&c->scr_aux2, c->ksd)) != 0 ||
            (rc = ks_p_Reanalyse(&c->scr_aux2, c)) != 0 ||
            (rc = KS_BuildKeyWhere(&c->scr_aux2, c->ksd, r)) != 0 ||
            (rc = below->DRV_Prepare(c->aux2, c->scr_aux2.text2)) != 0)
            return rc;
        c->aux2_prepared |= 0x10;
    }
    const uint32_t k = ks_p_KeyCount(c->ksd);
    for (uint32_t batch = 0; batch < b; ++batch) {
        const uint32_t from = first + r * batch;
        if (from >= keys->nrows)
            break;
        ROWSET *params = nullptr;
        rc = KS_RowsToParams(keys, from, r, batch == b - 1 ? l : r, &params, c->terminator_flag,
                             0, 0, nullptr, nullptr);
        if (rc)
            return rc;
        if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
            ROWSET *user = nullptr;
            // The key values are put in front of the client's, the same order the descriptions
            // below follow.
            if ((rc = static_cast<int>(RS_Clone(&user, c->param_data))) == 0)
                rc = static_cast<int>(RS_PrependColumns(user, params));
            ks_p_FreeRows(&params);
            if (rc) {
                ks_p_FreeRows(&user);
                return rc;
            }
            params = user;
        }
        if ((rc = below->DRV_SetParamData(c->aux2, params)) != 0)
            return rc;
        if (c->param_desc_flag) {
            // r * k key descriptions come first, then the client's: r = 10, k = 2 and 3 client
            // parameters make 23.
            const uint32_t count = r * k + c->user_param_count;
            auto *descs = static_cast<PARAMDESC *>(scs_p_calloc(count ? count : 1, sizeof(PARAMDESC)));
            if (!descs)
                return 16;
            for (uint32_t g = 0; g < r; ++g)
                for (uint32_t i = 0; i < k; ++i)
                    scs_p_ParamBindFromColDesc(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i),
                                               &descs[g * k + i]);
            if (c->user_param_count)
                memcpy(descs + r * k, c->user_params, c->user_param_count * sizeof(PARAMDESC));
            // The old array is released only once the new one is complete, so a failed allocation
            // leaves the cursor's descriptions intact.
            free(c->aux_params);
            c->aux_params = descs;
            c->aux_param_count = static_cast<uint16_t>(count);
            if ((rc = below->DRV_SetParamInfo(c->aux2, c->aux_param_count, c->aux_params)) != 0)
                return rc;
        }
        if ((rc = below->DRV_Execute(c->aux2)) != 0)
            return rc;
        ROWSET got{};
        rc = below->DRV_Fetch(c->aux2, static_cast<uint16_t>(r), &got);
        if (rc == 0 && got.nrows > 0) {
            // The first batch with rows hands over its contents whole, which also gives the result
            // its columns. got is then emptied so that the RS_Free below does not release what
            // *out now owns.
            if ((*out)->ncols == 0) {
                RS_Free(*out);
                **out = got;
                got = ROWSET{};
            } else {
                rc = static_cast<int>(RS_AppendRows(*out, &got));
            }
        }
        RS_Free(&got);
        if (rc)
            return rc;
        // The cursor is closed so that the same prepared statement can be executed again for the
        // next batch.
        below->DRV_CloseCursor(c->aux2);
    }
    return 0;
}
