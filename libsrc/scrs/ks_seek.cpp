/*
 * Key-range seek and window refill of mixed and dynamic cursors (ks.h).
 *
 * A window keeps the keys of K rows; the next window is read by a seek
 * query on aux1: the key columns and the other sort columns as its select
 * list, and a WHERE that compares the sort columns lexicographically with
 * the first or last row of the current window (the boundary rows). Where
 * NULLs sort is the source's answer, so that a seek neither re-admits nor
 * loses the NULL rows. Every text comes out of the analysis' marker (no
 * client bytes are expanded); the boundary values travel as parameters.
 *
 * SCS_FetchRows reads a u32 count of rows through the backend's u16
 * Fetch in chunks, dropping rows that a move skips chunk by chunk.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbsv/drv.h"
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

constexpr uint16_t KS_NEXT = 1, KS_FIRST = 2, KS_LAST = 3, KS_PRIOR = 4, KS_RELATIVE = 6;
constexpr uint32_t KS_FETCH_CHUNK = 65535;

uint32_t ks_p_Keys(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_cols ? c->ksd->key_cols->count : 0;
}

/* The ORDER BY items that take sort positions: the first min(items, P). */
uint32_t ks_p_OrderItems(const SCS_CURSOR *c)
{
    if (!(c->features & SCR_HAS_ORDER_BY) || !c->order_cols)
        return 0;
    return c->order_cols->count < c->pos_columns ? c->order_cols->count : c->pos_columns;
}

/* One sort position: an ORDER BY item (key or extra sort column) or a key
 * column no item names; col is its column of the boundary rows. */
struct KS_POS {
    const ORDERCOLDESC *item;  /* null for an unnamed key */
    const TABCOLDESC *key;     /* the key column, null for an extra sort column */
    uint16_t col;
    bool descending;
};

/* The sort positions 1 .. P (index 0 .. P - 1); false when they do not
 * add up (no key for a matched item, P beyond what there is). */
bool ks_p_SeekColumnMap(const SCS_CURSOR *c, std::vector<KS_POS> *out)
{
    const uint32_t k = ks_p_Keys(c), items = ks_p_OrderItems(c), p = c->pos_columns;
    uint16_t extra = 0;
    for (uint32_t j = 0; j < items && out->size() < p; ++j) {
        const auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, j);
        KS_POS pos{o, nullptr, 0, o->descending != 0};
        if (o->key_matched) {
            for (uint32_t m = 0; m < k && !pos.key; ++m) {
                const auto *key = ARR_Get<TABCOLDESC>(c->ksd->key_cols, m);
                if (key->ordinal == j + 1) {
                    pos.key = key;
                    pos.col = static_cast<uint16_t>(m);
                }
            }
            if (!pos.key)
                return false;
        } else {
            pos.col = static_cast<uint16_t>(k + extra++);
        }
        out->push_back(pos);
    }
    for (uint32_t m = 0; m < k && out->size() < p; ++m) {
        const auto *key = ARR_Get<TABCOLDESC>(c->ksd->key_cols, m);
        if (items && key->ordinal != 0)
            continue;
        out->push_back({nullptr, key, static_cast<uint16_t>(m), false});
    }
    return out->size() == p && p > 0;
}

uint32_t KS_SeekRow(uint16_t type, uint16_t mode)
{
    uint32_t row = type == KS_NEXT ? 1 : 0;
    return (mode & 1) ? 1 - row : row;
}

const char *KS_SeekOperator(uint16_t type, uint16_t mode, bool descending)
{
    bool greater = !descending;
    if (type == KS_PRIOR)
        greater = !greater;
    if (mode & 2)
        return greater ? ">=" : "<=";
    return greater ? ">" : "<";
}

/* Boundary value NULL: 1 no row lies beyond, 2 every non-NULL value does. */
int KS_NullSide(uint16_t collation, uint16_t type, bool descending)
{
    int side;
    switch (collation) {
    case 0: side = descending ? 2 : 1; break;
    case 1: side = descending ? 1 : 2; break;
    case 2: side = 2; break;
    default: side = 1; break;
    }
    return type == KS_PRIOR ? 3 - side : side;
}

/* Boundary value not NULL: whether NULL values lie beyond it. */
bool KS_NullsBeyond(uint16_t collation, uint16_t type, bool descending)
{
    bool yes;
    switch (collation) {
    case 0: yes = !descending; break;
    case 1: yes = descending; break;
    case 2: yes = false; break;
    default: yes = true; break;
    }
    return type == KS_PRIOR ? !yes : yes;
}

bool ks_p_IsNull(const ROWSET *b, uint32_t row, uint16_t col)
{
    return b->cols[col].ind[row] == 0xFFFF;
}

/* A position's text: the item as written, or the unnamed key's name and a
 * blank. */
bool ks_p_PosText(const SCS_CURSOR *c, const KS_POS &p, std::string *out)
{
    if (p.item) {
        *out = p.item->text;
        return true;
    }
    char *name = SCS_QualifiedColName(c->ksd->table_count, p.key);
    if (!name)
        return false;
    *out = std::string(name) + " ";
    free(name);
    return true;
}

/* Clause i (1-based) or empty when it is dropped; false out of memory. */
bool KS_SeekClause(const SCS_CURSOR *c, const std::vector<KS_POS> &map, uint32_t i,
                   uint16_t type, uint16_t mode, std::string *clause, bool *dropped)
{
    const ROWSET *b = c->boundary_keys;
    const uint32_t row = KS_SeekRow(type, mode);
    clause->clear();
    *dropped = false;
    for (uint32_t j = 1; j <= i; ++j) {
        const KS_POS &p = map[j - 1];
        std::string t;
        if (!ks_p_PosText(c, p, &t))
            return false;
        const bool extra = p.key == nullptr;
        const bool null = extra && ks_p_IsNull(b, row, p.col);
        /* Only the last clause may be inclusive: an earlier one that admits
         * its equal values would bring back every row that ties with the
         * boundary there, before it in the order too. */
        const uint16_t op_mode = i == map.size() ? mode : static_cast<uint16_t>(mode & 1);
        const char *op = KS_SeekOperator(type, op_mode, p.descending);
        if (j < i) {
            if (null)
                *clause += t + " IS NULL AND ";
            else if (p.item)
                *clause += t + " = ? AND ";
            else
                *clause += t + "= ? AND ";
        } else if (!extra) {
            *clause += p.item ? t + " " + op + " ? " : t + op + " ? ";
        } else if (null) {
            if (KS_NullSide(c->null_collation, type, p.descending) == 1) {
                *dropped = true;
                clause->clear();
                return true;
            }
            *clause += t + " IS NOT NULL ";
        } else if (KS_NullsBeyond(c->null_collation, type, p.descending)) {
            *clause += " (" + t + " " + op + " ? OR " + t + " IS NULL) ";
        } else {
            *clause += t + " " + op + " ? ";
        }
    }
    return true;
}

void ks_p_FreeRows(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

/* The parameter set of the seek WHERE: one value per marker, in order. */
int KS_SeekParams(SCS_CURSOR *c, const std::vector<KS_POS> &map, uint16_t type, uint16_t mode,
                  const std::vector<bool> &dropped, ROWSET **out)
{
    *out = nullptr;
    ROWSET *b = c->boundary_keys;
    const uint32_t row = KS_SeekRow(type, mode);
    ROWSET *one = nullptr, *params = nullptr;
    uint32_t rc = RS_InitLike(&one, b, 1);
    if (!rc)
        rc = RS_CopyRow(one, b, 0, row, 0);
    if (!rc)
        rc = RS_InitLike(&params, b, 1);
    while (!rc && params->ncols > 0)
        rc = RS_DeleteColumn(params, static_cast<uint16_t>(params->ncols - 1));
    std::vector<TABCOLDESC> binds;
    for (uint32_t i = 1; !rc && i <= map.size(); ++i) {
        if (dropped[i - 1])
            continue;
        for (uint32_t q = 1; !rc && q <= i; ++q) {
            const KS_POS &p = map[q - 1];
            if (!p.key && ks_p_IsNull(b, row, p.col))
                continue;
            const uint16_t at = params->ncols;
            rc = RS_InsertColumn(params, at, one->cols[p.col].type, one->cols[p.col].width);
            if (!rc)
                rc = RS_CopyColumn(params, one, at, p.col);
            TABCOLDESC d{};
            if (p.item && !p.key) {
                d.sql_type = p.item->sql_type;
                d.precision = p.item->precision;
                d.scale = p.item->scale;
            } else {
                d = *p.key;
            }
            binds.push_back(d);
        }
    }
    if (!rc)
        params->nrows = 1;
    ks_p_FreeRows(&one);
    if (!rc && c->param_desc_flag && !binds.empty())
        rc = static_cast<uint32_t>(SCS_BuildParamBindings(c, binds.data(),
                                                          static_cast<uint32_t>(binds.size()), 0));
    if (rc || params->ncols == 0) {
        ks_p_FreeRows(&params);
        return static_cast<int>(rc);
    }
    *out = params;
    return 0;
}

/* Room for need rows in a row set that holds rows (doubling), its rows
 * kept: the rows of a count beyond one chunk arrive chunk by chunk. */
int ks_p_Reserve(ROWSET *rows, uint64_t need)
{
    if (need <= rows->maxrows)
        return 0;
    if (need > UINT32_MAX)
        return 16;
    uint64_t room = uint64_t{rows->maxrows} * 2;
    if (room < need)
        room = need;
    if (room > UINT32_MAX)
        room = UINT32_MAX;
    ROWSET *grown = nullptr;
    uint32_t rc = RS_InitLike(&grown, rows, static_cast<uint32_t>(room));
    for (uint32_t i = 0; rc == 0 && i < rows->nrows; ++i)
        rc = RS_CopyRow(grown, rows, i, i, 1);
    if (rc) {
        ks_p_FreeRows(&grown);
        return static_cast<int>(rc);
    }
    RS_Free(rows);
    *rows = *grown;
    free(grown);
    return 0;
}

int ks_p_Splice(SCRINFO *info, const std::string &fragment)
{
    if (!info->root || !info->root->text)
        return 15;
    MPL_POOL pool;
    mpl_init(&pool);
    const int replaced = TPL_Splice(&pool, info->root->text, fragment.c_str());
    auto *built = static_cast<const char *>(mpl_finish(&pool));
    int rc = 0;
    char *copy = replaced ? scs_p_strdup(built) : nullptr;
    if (!replaced)
        rc = 15;
    else if (!copy)
        rc = 16;
    else {
        free(info->text2);
        info->text2 = copy;
    }
    mpl_free(&pool);
    return rc;
}

int ks_p_Analyse(SCRINFO *info, const char *text, const SCS_CURSOR *c, int no_flags)
{
    char *copy = scs_p_strdup(text ? text : "");
    if (!copy)
        return 16;
    SCR_InfoFree(info);
    int rc = SCR_AnalyseSQL(info, copy, no_flags, !c->no_qualifiers);
    if (rc) {
        log_message(LOG_LEVEL_DEBUG, "ks_seek", __LINE__, "SCR_AnalyseSQL failed: %s", copy);
        log_message(LOG_LEVEL_DEBUG, "ks_seek", __LINE__, "%s", info->message ? info->message : "");
        log_message(LOG_LEVEL_DEBUG, "ks_seek", __LINE__, "%s", info->text2 ? info->text2 : "");
    }
    free(copy);
    return rc;
}

}  // namespace

int SCS_FetchRows(DBENGINE *engine, uint32_t stmt, uint32_t skip, uint32_t n, ROWSET *rows,
                  uint32_t *got)
{
    if (got)
        *got = 0;
    DRV_TABLE *below = engine ? engine->table : nullptr;
    if (!below || !rows)
        return 15;
    uint32_t kept = 0;
    uint64_t left = uint64_t(skip) + n;
    while (left > 0) {
        const uint16_t ask = static_cast<uint16_t>(left < KS_FETCH_CHUNK ? left : KS_FETCH_CHUNK);
        ROWSET more{};
        int rc = below->DRV_Fetch(stmt, ask, &more);
        if (rc) {
            RS_Free(&more);
            return rc;
        }
        const uint32_t came = more.nrows;
        /* Rows a move skips are dropped chunk by chunk; only kept ones stay. */
        const uint32_t drop = skip < came ? skip : came;
        skip -= drop;
        uint32_t take = came - drop;
        if (take > n - kept)
            take = n - kept;
        if (take > 0) {
            if (rows->ncols == 0 && drop == 0 && take == came) {
                RS_Free(rows);
                *rows = more;
                more = ROWSET{};
            } else {
                if (rows->ncols == 0) {
                    ROWSET *shaped = rows;
                    uint32_t src = RS_InitLike(&shaped, &more, take);
                    if (src) {
                        RS_Free(&more);
                        return static_cast<int>(src);
                    }
                } else if (int grown = ks_p_Reserve(rows, uint64_t{rows->nrows} + take)) {
                    RS_Free(&more);
                    return grown;
                }
                for (uint32_t r = 0; r < take; ++r) {
                    uint32_t src = RS_CopyRow(rows, &more, rows->nrows, drop + r, 1);
                    if (src) {
                        RS_Free(&more);
                        return static_cast<int>(src);
                    }
                }
            }
            kept += take;
        }
        RS_Free(&more);
        left -= came;
        /* Only an empty answer ends the result: a backend hands a result
         * with long columns over a row at a time. */
        if (came == 0)
            break;
    }
    if (got)
        *got = kept;
    return 0;
}

int SCS_SaveBoundaryKeys(SCS_CURSOR *c, ROWSET **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    if (!c || !c->ksd || !c->ksd->key_rows || c->ksd->key_rows->nrows == 0)
        return 15;
    ROWSET *rows = c->ksd->key_rows;
    ROWSET *b = nullptr;
    uint32_t rc = RS_InitLike(&b, rows, 2);
    if (!rc)
        rc = RS_CopyRow(b, rows, 0, 0, 0);
    if (!rc)
        rc = RS_CopyRow(b, rows, 1, rows->nrows - 1, 0);
    const uint32_t k = ks_p_Keys(c);
    while (!rc && rows->ncols > k)
        rc = RS_DeleteColumn(rows, static_cast<uint16_t>(rows->ncols - 1));
    if (rc) {
        ks_p_FreeRows(&b);
        return static_cast<int>(rc);
    }
    *out = b;
    return 0;
}

int KS_BuildSeekWhere(SCS_CURSOR *c, SCRINFO *info, uint16_t type, uint16_t mode, ROWSET **params)
{
    if (params)
        *params = nullptr;
    if (!c || !info || !params || (type != KS_NEXT && type != KS_PRIOR))
        return 15;
    if (!c->boundary_keys || c->boundary_keys->nrows < 2)
        return 15;
    std::vector<KS_POS> map;
    if (!ks_p_SeekColumnMap(c, &map) || map.back().key == nullptr)
        return 15;
    int rc = SCR_WhereToMarker(info);
    if (rc)
        return rc;
    std::string fragment = (info->flags & SCR_HAS_WHERE) ? "( " : " WHERE ( ";
    std::vector<bool> dropped(map.size());
    bool first = true;
    for (uint32_t i = 1; i <= map.size(); ++i) {
        std::string clause;
        bool drop = false;
        if (!KS_SeekClause(c, map, i, type, mode, &clause, &drop))
            return 16;
        dropped[i - 1] = drop;
        if (drop)
            continue;
        if (!first)
            fragment += " OR ";
        fragment += clause;
        first = false;
    }
    fragment += " )";
    if ((rc = ks_p_Splice(info, fragment)) != 0)
        return rc;
    return KS_SeekParams(c, map, type, mode, dropped, params);
}

int KS_BuildSeekSelect(SCS_CURSOR *c, SCRINFO *info, uint16_t type, uint16_t mode,
                       ROWSET **params)
{
    if (params)
        *params = nullptr;
    if (!c || !info || !params || ks_p_Keys(c) == 0)
        return 15;
    int rc = SCR_SelListToMarker(info);
    if (rc)
        return rc;
    std::string list;
    for (uint32_t m = 0; m < ks_p_Keys(c); ++m) {
        char *name = SCS_QualifiedColName(c->ksd->table_count,
                                          ARR_Get<TABCOLDESC>(c->ksd->key_cols, m));
        if (!name)
            return 16;
        if (m)
            list += ", ";
        list += name;
        free(name);
    }
    for (uint32_t j = 0; j < ks_p_OrderItems(c); ++j) {
        const auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, j);
        if (o->key_matched)
            continue;
        TABCOLDESC d{};
        memcpy(d.column, o->column, sizeof d.column);
        memcpy(d.table, o->table, sizeof d.table);
        memcpy(d.alias, o->alias, sizeof d.alias);
        memcpy(d.owner, o->owner, sizeof d.owner);
        memcpy(d.qualifier, o->qualifier, sizeof d.qualifier);
        d.kind = SCS_ITEM_COLUMN;
        char *name = SCS_QualifiedColName(c->ksd->table_count, &d);
        if (!name)
            return 16;
        list += ", ";
        list += name;
        free(name);
    }
    if ((rc = ks_p_Splice(info, list)) != 0)
        return rc;
    if (type == KS_FIRST || type == KS_LAST)
        return 0;
    if ((rc = ks_p_Analyse(info, info->text2, c, 1)) != 0)
        return rc;
    return KS_BuildSeekWhere(c, info, type, mode, params);
}

int KS_FetchKeySet(SCS_CURSOR *c, uint16_t type, int32_t offset)
{
    if (!c || !c->ksd || !c->engine)
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    const uint32_t K = c->cursor_type == 2 ? c->rowset_size : c->keyset_size;
    if (K == 0)
        return 15;
    c->flags &= static_cast<uint16_t>(~(SCS_KEY_ORDER_ADDED | SCS_KEY_QUERY_PREPARED));
    int rc = ks_p_Analyse(&c->scr, c->sql, c, 0);
    if (rc)
        return rc;
    if ((rc = KS_BuildKeyOrderBy(&c->scr, c)) != 0)
        return rc;
    c->flags |= SCS_KEY_ORDER_ADDED;
    if ((rc = ks_p_Analyse(&c->scr_aux1, c->scr.text2, c, 1)) != 0)
        return rc;

    /* Which rows of the seek's answer the window keeps. */
    const uint32_t n = ksd->key_rows ? ksd->key_rows->nrows : 0;
    uint16_t mode = 0;
    uint32_t skip = 0, keep = K;
    if (type == KS_RELATIVE) {
        const uint32_t o = offset < 0 ? uint32_t(-int64_t(offset)) : uint32_t(offset);
        type = offset < 0 ? KS_PRIOR : KS_NEXT;
        if (o == 0) {
            mode = 3;
        } else if (o < K) {
            mode = (offset < 0 && n < K) ? 3 : 1;
            if (mode == 1) {
                skip = o - 1;
            } else {
                const uint64_t ahead = uint64_t(n) + o;
                skip = ahead > K ? uint32_t(ahead - K) : 0;
                keep = ahead < K ? uint32_t(ahead) : K;
            }
        } else {
            /* Counted on from the window's last row, which a window short
             * of K keys (one that met the start) holds nearer its first. */
            skip = o - (type == KS_NEXT && n > 0 && n < K ? n : K);
        }
    }
    if (c->param_desc_flag) {
        free(c->aux_params);
        c->aux_params = nullptr;
        c->aux_param_count = 0;
    }
    ROWSET *params = nullptr;
    bool prepared = false;
    const char *text = nullptr;
    do {
        if ((rc = KS_BuildSeekSelect(c, &c->scr_aux1, type, mode, &params)) != 0)
            break;
        text = c->scr_aux1.text2;
        if (type == KS_PRIOR || type == KS_LAST) {
            /* The reversed order must be the forward one read backwards,
             * NULLs included: where they sort at the start (2) or the end
             * (4) in either direction, the turned items place them. */
            const char *nulls = c->null_collation == 2   ? " NULLS LAST"
                                : c->null_collation == 4 ? " NULLS FIRST"
                                                         : nullptr;
            if ((rc = ks_p_Analyse(&c->scr_aux1, c->scr_aux1.text2, c, 1)) != 0 ||
                (rc = SCR_ReverseOrderBy(&c->scr_aux1, nulls)) != 0)
                break;
            text = c->scr_aux1.root->text;
        }
        if (params && c->terminator_flag) {
            ROWSET *copy = nullptr;
            if ((rc = KS_RowsToParams(params, 0, 1, 1, &copy, 1, 0, 0, nullptr, nullptr)) != 0)
                break;
            ks_p_FreeRows(&params);
            params = copy;
        }
        if ((rc = below->DRV_Prepare(c->aux1, text)) != 0)
            break;
        prepared = true;
        ROWSET *send = nullptr;
        if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
            if ((rc = static_cast<int>(RS_Clone(&send, c->param_data))) != 0)
                break;
            if (params && (rc = static_cast<int>(RS_PrependColumns(send, params))) != 0) {
                ks_p_FreeRows(&send);
                break;
            }
        } else if (params) {
            if ((rc = static_cast<int>(RS_Clone(&send, params))) != 0)
                break;
        }
        if (send) {
            if ((rc = below->DRV_SetParamData(c->aux1, send)) != 0)
                break;
            if (c->param_desc_flag) {
                if ((rc = SCS_BuildParamBindings(c, nullptr, 0, 1)) != 0 ||
                    (rc = below->DRV_SetParamInfo(c->aux1, c->aux_param_count,
                                                  c->aux_params)) != 0)
                    break;
            }
        }
        if ((rc = below->DRV_Execute(c->aux1)) != 0)
            break;
        ROWSET *fresh = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
        if (!fresh) {
            rc = 16;
            break;
        }
        uint32_t got = 0;
        rc = SCS_FetchRows(c->engine, c->aux1, skip, keep, fresh, &got);
        if (rc) {
            ks_p_FreeRows(&fresh);
            break;
        }
        if (got == 0) {
            /* An empty refill keeps the window and its boundary rows. */
            ks_p_FreeRows(&fresh);
            rc = 82;
            break;
        }
        KS_Reset(ksd);
        if (ksd->key_rows) {
            RS_Free(ksd->key_rows);
            free(ksd->key_rows);
        }
        ksd->key_rows = fresh;
        if (type == KS_PRIOR || type == KS_LAST) {
            if ((rc = static_cast<int>(RS_ReverseRows(&ksd->key_rows))) != 0)
                break;
        }
        ksd->row_status = static_cast<uint16_t *>(scs_p_calloc(K, sizeof(uint16_t)));
        if (!ksd->row_status) {
            rc = 16;
            break;
        }
        for (uint32_t i = 0; i < K; ++i)
            ksd->row_status[i] = i < ksd->key_rows->nrows ? 0 : 3;
        ksd->first_key = 0;
        ROWSET *bounds = nullptr;
        if ((rc = SCS_SaveBoundaryKeys(c, &bounds)) != 0) {
            rc = rc == 15 ? 82 : rc;
            break;
        }
        ks_p_FreeRows(&c->boundary_keys);
        c->boundary_keys = bounds;
    } while (false);
    ks_p_FreeRows(&params);
    if (prepared)
        below->DRV_CloseCursor(c->aux1);
    return rc;
}
