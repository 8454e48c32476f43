/*
 * Keyset descriptors and key-column discovery (ks.h).
 *
 * The discovery asks the catalog of the data source through the backend's
 * own slots on the cursor's first auxiliary statement: first the special
 * (row-identifying) columns, then the first unique index, then the primary
 * key; columns found by the index or the primary key are then typed one by
 * one through the column catalog. A connection's cache keeps each
 * successful answer under the digest of the table names as written.
 */
#include "scrs/ks.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbsv/dbsv_code.h"
#include "dbsv/drv.h"
#include "rowset/rsops.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/strutil.h"

#if __has_include("scrs/dsc.h")
#define KS_HAVE_DSC 1
#endif

namespace {

/* Catalog columns read (0-based). */
enum : uint16_t {
    SPCOL_NAME = 1,
    SPCOL_TYPE = 2,
    SPCOL_SIZE = 4,
    SPCOL_DIGITS = 6,
    SPCOL_PSEUDO = 7,
    STAT_ORDINAL = 7,
    STAT_NAME = 8,
    PKEY_NAME = 3,
    COL_OWNER = 1,
    COL_TABLE = 2,
    COL_NAME = 3,
    COL_TYPE = 4,
    COL_SIZE = 6,
    COL_DIGITS = 8,
    COL_NULLABLE = 10,
};
constexpr int16_t SPCOL_PSEUDO_COLUMN = 2;

void ks_p_DscInit(DSC *dsc)
{
#ifdef KS_HAVE_DSC
    DSC_Init(dsc);
#else
    *dsc = DSC{};
#endif
}

void ks_p_DscClose(DSC *dsc)
{
#ifdef KS_HAVE_DSC
    DSC_Close(dsc);
#else
    *dsc = DSC{};
#endif
}

void ks_p_CopyName(char *field, const char *text)
{
    size_t n = text ? strnlen(text, SCS_NAME_MAX) : 0;
    if (n)
        memcpy(field, text, n);
    field[n] = 0;
}

int ks_p_FreeCached(void *value, const void *, void *)
{
    auto *list = static_cast<DYNARRAY *>(value);
    ARR_Free(&list, nullptr);
    return 0;
}

/* Which catalog call a source makes. */
enum KS_SOURCE { KS_SPCOLS, KS_STATS, KS_PKEYS };

struct KS_SOURCE_TEXTS {
    const char *slot_failed;
    const char *fetch_failed;
};

const KS_SOURCE_TEXTS ks_p_texts[] = {
    {"KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.",
     "KS_GetKeyColDescs_SpCols: Couldn't fetch column descriptors."},
    {"KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.",
     "KS_GetKeyColDescs_Stats: Couldn't fetch column descriptors."},
    {"KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed.",
     "KS_GetKeyColDescs_PKeys: Couldn't fetch column descriptors."},
};

/* A copy of a name without one surrounding pair of the quote character;
 * null for an absent name, or (with empty_as_none) an empty one. */
char *ks_p_Unquoted(const SCS_CURSOR *c, const char *name, bool empty_as_none)
{
    if (!name || (empty_as_none && !*name))
        return nullptr;
    return str_unquote(name, -3, c->quote_char ? c->quote_char : ' ');
}

int ks_p_Nullable(SCS_CURSOR *c, const TABCOLDESC *d, bool *nullable);

int ks_p_Source(SCS_CURSOR *c, KS_SOURCE source, TABLEREF *tables, uint32_t count,
                uint32_t flags[])
{
    if (!c || !c->ksd || (!tables && count))
        return 15;
    if (!c->ksd->key_cols && !(c->ksd->key_cols = ARR_Create(sizeof(TABCOLDESC))))
        return 16;
    DRV_TABLE *below = scs_p_Below(c);
    bool asked = false, all_gave = true;
    for (uint32_t t = 0; t < count; ++t) {
        if (flags && flags[t])
            continue;
        asked = true;
        const TABLEREF &ref = tables[t];
        char *qualifier = ks_p_Unquoted(c, ref.qualifier, false);
        char *owner = ks_p_Unquoted(c, ref.owner, false);
        char *table = ks_p_Unquoted(c, ref.table, false);
        TABCOLDESC tmpl{};
        ks_p_CopyName(tmpl.table, ref.table);
        ks_p_CopyName(tmpl.alias, ref.alias);
        ks_p_CopyName(tmpl.owner, ref.owner);
        ks_p_CopyName(tmpl.qualifier, ref.qualifier);
        int rc;
        switch (source) {
        case KS_SPCOLS: {
            CAT_SPECIALCOLUMNS args{qualifier, owner, table, 1, 0, 0};
            rc = below->DRV_DDSpecialColumns(c->aux1, &args);
            break;
        }
        case KS_STATS: {
            CAT_STATISTICS args{qualifier, owner, table, 0, 1};
            rc = below->DRV_DDStatistics(c->aux1, &args);
            break;
        }
        default: {
            CAT_PRIMARYKEYS args{qualifier, owner, table};
            rc = below->DRV_DDPrimaryKeys(c->aux1, &args);
            break;
        }
        }
        free(qualifier);
        free(owner);
        free(table);
        if (rc) {
            log_message(LOG_LEVEL_ERROR, "ks", __LINE__, "%s", ks_p_texts[source].slot_failed);
            return rc;
        }
        ROWSET rows{};
        rc = scs_p_FetchAll(c, c->aux1, &rows);
        if (rc) {
            RS_Free(&rows);
            log_message(LOG_LEVEL_ERROR, "ks", __LINE__, "%s", ks_p_texts[source].fetch_failed);
            return rc;
        }
        uint32_t taken = 0;
        const uint32_t first = c->ksd->key_cols->count;
        std::vector<bool> pseudos;
        /* The primary key is taken as the source gives it; a row
         * identifier or unique index whose columns may hold NULL keys no
         * row (a row whose key is NULL cannot be selected again by it). */
        auto drop_nullable = [&](bool *dropped) {
            bool nullable = false;
            int nrc = 0;
            for (uint32_t i = 0; !nrc && source != KS_PKEYS && i < taken && !nullable; ++i)
                if (!pseudos[i])
                    nrc = ks_p_Nullable(c, ARR_Get<TABCOLDESC>(c->ksd->key_cols, first + i),
                                        &nullable);
            *dropped = !nrc && nullable;
            if (*dropped) {
                while (c->ksd->key_cols->count > first)
                    ARR_RemoveAt(c->ksd->key_cols, c->ksd->key_cols->count - 1, nullptr);
                pseudos.clear();
                taken = 0;
                if (flags)
                    flags[t] = 0;
            }
            return nrc;
        };
        for (uint32_t r = 0; r < rows.nrows; ++r) {
            TABCOLDESC d = tmpl;
            bool is_null = false;
            bool pseudo = false;
            if (source == KS_SPCOLS) {
                pseudo = scs_p_CellInt(&rows, r, SPCOL_PSEUDO, nullptr) == SPCOL_PSEUDO_COLUMN;
                rc = scs_p_CellText(c, &rows, r, SPCOL_NAME, !pseudo, d.column, &is_null);
                if (rc)
                    break;
                if (!*d.column)
                    continue;
                d.sql_type = static_cast<int16_t>(scs_p_CellInt(&rows, r, SPCOL_TYPE, nullptr));
                d.precision = static_cast<uint32_t>(scs_p_CellInt(&rows, r, SPCOL_SIZE, nullptr));
                if (d.sql_type == 2 || d.sql_type == 3)
                    d.scale = static_cast<int16_t>(scs_p_CellInt(&rows, r, SPCOL_DIGITS, nullptr));
            } else if (source == KS_STATS) {
                rc = scs_p_CellText(c, &rows, r, STAT_NAME, true, d.column, &is_null);
                if (rc)
                    break;
                if (is_null)
                    continue;
                const RSCOLUMN &ord = rows.cols[STAT_ORDINAL];
                if (ord.type < CTYPE_TINYINT || ord.type > CTYPE_ULONG) {
                    rc = 15;
                    break;
                }
                bool ord_null = true;
                const int32_t ordinal = scs_p_CellInt(&rows, r, STAT_ORDINAL, &ord_null);
                /* Only the first index listed that holds no NULL: the next
                 * one starts at 1. */
                if (taken && !ord_null && ordinal == 1) {
                    bool dropped = false;
                    if ((rc = drop_nullable(&dropped)) != 0 || !dropped)
                        break;
                }
            } else {
                rc = scs_p_CellText(c, &rows, r, PKEY_NAME, true, d.column, &is_null);
                if (rc)
                    break;
                if (!*d.column)
                    continue;
            }
            if (!ARR_Append(c->ksd->key_cols, &d)) {
                rc = 16;
                break;
            }
            pseudos.push_back(pseudo);
            ++taken;
            if (flags)
                flags[t] = 1;
        }
        bool dropped = false;
        if (!rc)
            rc = drop_nullable(&dropped);
        RS_Free(&rows);
        if (rc)
            return rc;
        /* A table whose answer gave no column (no rows, or none taken)
         * leaves the source without a full answer. */
        if (!taken)
            all_gave = false;
    }
    return asked && all_gave ? 0 : 84;
}

/* The column catalog's row of key column d, the only one that names
 * exactly that column, into *rows (freed by the caller) and *match. */
int ks_p_ColumnRow(SCS_CURSOR *c, const TABCOLDESC *d, ROWSET *rows, uint32_t *match)
{
    DRV_TABLE *below = scs_p_Below(c);
    char *qualifier = ks_p_Unquoted(c, d->qualifier, true);
    char *owner = *d->owner ? ks_p_Unquoted(c, d->owner, false) : scs_p_strdup("%");
    char *table = ks_p_Unquoted(c, d->table, false);
    char *column = ks_p_Unquoted(c, d->column, false);
    CAT_COLUMNS args{qualifier, owner, table, column};
    int rc = below->DRV_DDColumns(c->aux1, &args);
    if (rc) {
        log_message(LOG_LEVEL_ERROR, "ks", __LINE__, "KS_GetKeyColDescs: DRV_DDColumns failed.");
    } else {
        rc = scs_p_FetchAll(c, c->aux1, rows);
        if (rc)
            log_message(LOG_LEVEL_ERROR, "ks", __LINE__,
                        "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
    }
    uint32_t matches = 0;
    for (uint32_t r = 0; !rc && r < rows->nrows; ++r) {
        char name[SCS_NAME_FIELD];
        struct {
            uint16_t column;
            const char *asked;
            const char *written;
        } parts[] = {{COL_NAME, column, d->column},
                     {COL_TABLE, table, d->table},
                     {COL_OWNER, *d->owner ? owner : nullptr, d->owner}};
        bool equal = true;
        for (const auto &p : parts) {
            if (!p.asked)
                continue;
            uint32_t rule = 0;
            char *cased = scs_p_CatalogArg(c, p.written, &rule);
            equal = equal && cased &&
                    scs_p_CellText(c, rows, r, p.column, false, name, nullptr) == 0 &&
                    scs_p_CatalogNameEquals(name, p.asked, rule);
            free(cased);
        }
        if (equal && !matches++)
            *match = r;
    }
    free(qualifier);
    free(owner);
    free(table);
    free(column);
    if (!rc && matches != 1) {
        log_message(LOG_LEVEL_ERROR, "ks", __LINE__,
                    "KS_GetKeyColDescs: Too many column descriptors!");
        rc = 15;
    }
    return rc;
}

/* Types the key columns that a source left untyped through the column
 * catalog, keeping only the row that names exactly that column. */
int ks_p_TypeColumns(SCS_CURSOR *c)
{
    DYNARRAY *keys = c->ksd->key_cols;
    for (uint32_t i = 0; keys && i < keys->count; ++i) {
        auto *d = ARR_Get<TABCOLDESC>(keys, i);
        if (d->sql_type != 0)
            continue;
        ROWSET rows{};
        uint32_t match = 0;
        int rc = ks_p_ColumnRow(c, d, &rows, &match);
        if (!rc) {
            d->sql_type = static_cast<int16_t>(scs_p_CellInt(&rows, match, COL_TYPE, nullptr));
            d->precision = static_cast<uint32_t>(scs_p_CellInt(&rows, match, COL_SIZE, nullptr));
            d->scale = (d->sql_type == 2 || d->sql_type == 3)
                           ? static_cast<int16_t>(scs_p_CellInt(&rows, match, COL_DIGITS, nullptr))
                           : 0;
        }
        RS_Free(&rows);
        if (rc)
            return rc;
    }
    return 0;
}

/* Whether the column catalog says key column d may hold NULL: a row whose
 * key is NULL cannot be selected again by it. */
int ks_p_Nullable(SCS_CURSOR *c, const TABCOLDESC *d, bool *nullable)
{
    ROWSET rows{};
    uint32_t match = 0;
    int rc = ks_p_ColumnRow(c, d, &rows, &match);
    *nullable = rc == 0 && scs_p_CellInt(&rows, match, COL_NULLABLE, nullptr) == 1;
    RS_Free(&rows);
    /* A column the catalog does not list as one row is taken as it came. */
    return rc == 15 ? 0 : rc;
}

}  // namespace

/* Keyset descriptors */

int KS_Create(KSD **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    auto *ksd = static_cast<KSD *>(scs_p_calloc(1, sizeof(KSD)));
    if (!ksd)
        return 16;
    ksd->key_rows = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
    if (!ksd->key_rows) {
        free(ksd);
        return 16;
    }
    ks_p_DscInit(&ksd->dsc);
    *out = ksd;
    return 0;
}

void KS_Reset(KSD *ksd)
{
    if (!ksd)
        return;
    if (ksd->key_rows)
        RS_Free(ksd->key_rows);
    free(ksd->row_status);
    ksd->row_status = nullptr;
    ks_p_DscClose(&ksd->dsc);
}

void KS_Clear(KSD *ksd)
{
    if (!ksd)
        return;
    KS_Reset(ksd);
    ARR_Free(&ksd->key_cols, nullptr);
}

void KS_Free(KSD **ksd)
{
    if (!ksd || !*ksd)
        return;
    KS_Clear(*ksd);
    free((*ksd)->key_rows);
    free(*ksd);
    *ksd = nullptr;
}

/* The key-column cache */

HASH_TABLE *KS_CacheCreate()
{
    return hash_create(KS_CACHE_BUCKETS, KS_CACHE_KEY_LENGTH);
}

void KS_CacheFree(HASH_TABLE **cache)
{
    if (!cache || !*cache)
        return;
    hash_foreach(*cache, ks_p_FreeCached, nullptr);
    hash_destroy(*cache);
    *cache = nullptr;
}

void KS_CacheKey(const DYNARRAY *tables, uint8_t key[KS_CACHE_KEY_LENGTH])
{
    tvx::MD5_CTX ctx;
    md5_init(&ctx);
    static const char separator = 0;
    for (uint32_t i = 0; tables && i < tables->count; ++i) {
        const auto *ref = ARR_Get<TABLEREF>(tables, i);
        for (const char *name : {ref->qualifier, ref->owner, ref->table}) {
            if (name)
                md5_update(&ctx, name, static_cast<uint32_t>(strlen(name)));
            md5_update(&ctx, &separator, 1);
        }
    }
    md5_final(key, &ctx);
}

/* Discovery */

int KS_GetKeyColDescs_SpCols(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                             uint32_t flags[])
{
    return ks_p_Source(cursor, KS_SPCOLS, tables, count, flags);
}

int KS_GetKeyColDescs_Stats(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                            uint32_t flags[])
{
    return ks_p_Source(cursor, KS_STATS, tables, count, flags);
}

int KS_GetKeyColDescs_PKeys(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                            uint32_t flags[])
{
    return ks_p_Source(cursor, KS_PKEYS, tables, count, flags);
}

int KS_GetKeyColDescs(SCS_CURSOR *c, DYNARRAY *tables)
{
    if (!c || !c->ksd || !tables)
        return 15;
    KSD *ksd = c->ksd;
    ksd->table_count = static_cast<uint8_t>(tables->count);
    CONN_HEAD *conn = scs_p_FindConn(c->conn_handle);
    HASH_TABLE *cache = conn ? conn->scs_keycols : nullptr;
    const uint32_t n = tables->count;
    auto *flags = static_cast<uint32_t *>(scs_p_calloc(n ? n : 1, sizeof(uint32_t)));
    if (!flags)
        return 16;
    uint8_t key[KS_CACHE_KEY_LENGTH];
    KS_CacheKey(tables, key);
    ARR_Free(&ksd->key_cols, nullptr);
    ksd->key_cols = ARR_Create(sizeof(TABCOLDESC));
    if (!ksd->key_cols) {
        free(flags);
        return 16;
    }
    if (auto *cached = cache ? static_cast<DYNARRAY *>(hash_get(cache, key)) : nullptr) {
        int rc = ARR_AppendAll(ksd->key_cols, cached) ? 0 : 16;
        free(flags);
        return rc;
    }
    auto *refs = n ? ARR_Get<TABLEREF>(tables, 0) : nullptr;
    /* The primary key before a unique index: of the indexes only one whose
     * columns hold no NULL keys the rows. */
    int rc = KS_GetKeyColDescs_SpCols(c, refs, n, flags);
    if (rc == 84 || rc == 43) {
        rc = KS_GetKeyColDescs_PKeys(c, refs, n, flags);
        if (rc == 84 || rc == 43)
            rc = KS_GetKeyColDescs_Stats(c, refs, n, flags);
        /* No source can: the table has no key. */
        if (rc == 43)
            rc = 84;
        if (!rc)
            rc = ks_p_TypeColumns(c);
    }
    if (!rc) {
        for (uint32_t i = 0; i < ksd->key_cols->count; ++i)
            ARR_Get<TABCOLDESC>(ksd->key_cols, i)->ordinal = 0;
        DYNARRAY *copy = ARR_Create(sizeof(TABCOLDESC));
        if (!copy || !ARR_AppendAll(copy, ksd->key_cols)) {
            ARR_Free(&copy, nullptr);
            rc = 16;
        } else if (cache && !hash_put(cache, key, copy)) {
            ARR_Free(&copy, nullptr);
            rc = 16;
        } else if (!cache) {
            ARR_Free(&copy, nullptr);
        }
    }
    free(flags);
    return rc;
}
