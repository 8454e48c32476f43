/*
 * The cursor-kind decision at Prepare and Execute.
 *
 * The cursor-kind decision: what Prepare and Execute do with a statement's
 * text before it is served. A scrollable statement is analysed and checked
 * against what its cursor kind needs (keys, a single table, no grouping),
 * its tables, columns and key columns are found through the catalog, and it
 * is kept as asked, downgraded to a static read-only cursor, or refused.
 * A forward-only SELECT is rewritten only with expand_select or add_keys.
 *
 * A downgrade remembers the type and concurrency asked for (0x800) and is
 * undone at the statement's next analysis, so that each Prepare starts from
 * what the client set. Row-version attachment belongs to the row-version
 * module; its places are marked below.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbsv/drv.h"
#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sql/scarray.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/scs.h"
#include "scrs/scscat.h"
#include "scrs/rvc.h"
#include "scrs/scsint.h"
#include "scrs/sql/sctpl.h"
#include "scrs/sql/sctree.h"
#include "scrs/ss.h"
#include "util/log.h"
#include "util/mpl.h"
#include "util/strutil.h"

namespace {

constexpr uint32_t SCS_OPT_CURSOR_TYPE = 0x32030006;
constexpr uint32_t SCS_OPT_CONCURRENCY = 0x32030007;
constexpr uint32_t SCS_TYPE_FORWARD = 0, SCS_TYPE_KEYSET = 1, SCS_TYPE_DYNAMIC = 2,
                   SCS_TYPE_STATIC = 3;
constexpr uint32_t SCS_CONC_READ_ONLY = 1, SCS_CONC_VALUES = 4;

#define SCS_LOG(...) log_message(LOG_LEVEL_DEBUG, "scs_analyse", __LINE__, __VA_ARGS__)

/* Whether the text opens with the word SELECT. */
bool scs_p_IsSelect(const char *sql)
{
    const char *p = sql ? str_skip_space(sql) : nullptr;
    if (!p || strncasecmp(p, "SELECT", 6) != 0)
        return false;
    return p[6] == 0 || p[6] == ' ' || p[6] == '\t' || p[6] == '\r' || p[6] == '\n';
}

int scs_p_AllocAuxStatements(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    for (uint32_t *aux : {&c->aux1, &c->aux2}) {
        if (*aux)
            continue;
        uint32_t handle = 0;
        if (below->DRV_AllocCursor(c->conn_handle, &handle) != 0 || !handle)
            return 15;
        *aux = handle;
        if (aux == &c->aux2)
            SCS_RvcAttach(c);
    }
    return 0;
}

/* Whether an ORDER BY item names the key column. */
bool scs_p_OrderMatchesKey(const ORDERCOLDESC *o, const TABCOLDESC *k)
{
    if (strcmp(o->column, k->column) != 0)
        return false;
    if (o->table[0] && strcmp(o->table, k->table) != 0)
        return false;
    if (o->table[0] && o->owner[0] && strcmp(o->owner, k->owner) != 0)
        return false;
    return true;
}

/* The table column with the given column, table and owner names (an empty
 * table or owner: any). The names come as the statement wrote them and the
 * table's as the catalog gave them, so they compare by the identifier
 * rules: an unquoted a is the catalog's "a" on a source that folds to
 * lower case. */
const TABCOLDESC *scs_p_FindTableCol(const SCS_CURSOR *c, const char *column, const char *table,
                                     const char *owner)
{
    auto same = [c](const char *a, const char *b) {
        return scs_p_IdentCompare(a, b, c->quote_char, c->quoted_case, c->ident_case,
                                  c->ansi_catalog) != 0;
    };
    for (uint32_t i = 0; c->table_cols && i < c->table_cols->count; ++i) {
        const auto *t = ARR_Get<TABCOLDESC>(c->table_cols, i);
        if (same(t->column, column) && (!table[0] || same(t->table, table)) &&
            (!owner[0] || same(t->owner, owner)))
            return t;
    }
    return nullptr;
}

/* Whether any select item was cut to its field. */
bool scs_p_AnyCut(const DYNARRAY *items)
{
    for (uint32_t i = 0; items && i < items->count; ++i)
        if (ARR_Get<TABCOLDESC>(items, i)->cut)
            return true;
    return false;
}

/* The rendered root with its marker replaced by the fragment becomes the
 * analysis' rewritten text; 15 without a marker. */
int scs_p_SpliceText(SCRINFO *info, const std::string &fragment)
{
    if (!info->root || !info->root->text)
        return 15;
    MPL_POOL pool;
    mpl_init(&pool);
    const int replaced = TPL_Splice(&pool, info->root->text, fragment.c_str());
    auto *built = static_cast<const char *>(mpl_finish(&pool));
    int rc = 0;
    if (!replaced) {
        rc = 15;
    } else {
        char *copy = scs_p_strdup(built);
        if (!copy) {
            rc = 16;
        } else {
            free(info->text2);
            info->text2 = copy;
        }
    }
    mpl_free(&pool);
    return rc;
}

/* A fresh descriptor array in *slot (the old one freed). */
int scs_p_NewArray(DYNARRAY **slot, uint64_t size, ARR_ELEMENT_FN free_fn)
{
    ARR_Free(slot, free_fn);
    *slot = ARR_Create(size);
    return *slot ? 0 : 16;
}

uint32_t scs_p_KeyCount(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_cols ? c->ksd->key_cols->count : 0;
}

/* The key columns of the tables: primary keys first, the general search
 * when that fails; 84 leaves the list empty. */
int scs_p_ForwardKeys(SCS_CURSOR *c)
{
    KSD *ksd = c->ksd;
    const uint32_t n = c->tables ? c->tables->count : 0;
    ksd->table_count = static_cast<uint8_t>(n);
    int rc = scs_p_NewArray(&ksd->key_cols, sizeof(TABCOLDESC), nullptr);
    if (rc)
        return rc;
    rc = n ? KS_GetKeyColDescs_PKeys(c, ARR_Get<TABLEREF>(c->tables, 0), n, nullptr) : 84;
    if (rc && rc != 84) {
        ARR_Free(&ksd->key_cols, nullptr);
        if ((rc = scs_p_NewArray(&ksd->key_cols, sizeof(TABCOLDESC), nullptr)) != 0)
            return rc;
        rc = KS_GetKeyColDescs(c, c->tables);
    }
    if (rc == 84) {
        ARR_Free(&ksd->key_cols, nullptr);
        return scs_p_NewArray(&ksd->key_cols, sizeof(TABCOLDESC), nullptr);
    }
    if (rc)
        SCS_LOG("ks_GetKeyColDescs_PKeys failed");
    return rc;
}

/* Steps of a forward-only SELECT with expand_select or add_keys. */
int scs_p_RewriteForward(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    int rc = scs_p_ForwardKeys(c);
    if (rc)
        return rc;
    const uint32_t n = c->tables ? c->tables->count : 0;
    if ((rc = scs_p_NewArray(&c->table_cols, sizeof(TABCOLDESC), nullptr)) != 0)
        return rc;
    if (n && (rc = scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), n, 0,
                                        c->table_cols)) != 0) {
        SCS_LOG("scs_p_GetTblColDescs failed");
        return rc;
    }
    if ((rc = scs_p_NewArray(&c->select_cols, sizeof(TABCOLDESC), nullptr)) != 0)
        return rc;
    DYNARRAY *raw = nullptr;
    if ((rc = scs_p_SelectColsGet(c, c->select_cols, &raw)) != 0) {
        SCS_LOG("scs_p_SelectColsGet failed");
        return rc;
    }
    /* A cut expression cannot be written back: the statement stays as written. */
    if (scs_p_AnyCut(raw)) {
        ARR_Free(&raw, nullptr);
        return 0;
    }
    if ((rc = scs_p_SelectCol_ColDescComplete(c)) != 0) {
        ARR_Free(&raw, nullptr);
        SCS_LOG("scs_p_SelectCol_ColDescComplete failed");
        return rc;
    }
    uint32_t changed = 0;
    rc = scs_p_SelListAddKeysnXpandWC(c, raw, &changed);
    ARR_Free(&raw, nullptr);
    if (rc) {
        SCS_LOG("scs_p_SelListAddKeysnXpandWC failed");
        return rc;
    }
    if (changed && (rc = below->DRV_Prepare(c->stmt_handle, c->scr.text2)) != 0)
        return rc;
    c->flags |= SCS_SELECT_REWRITTEN;
    return 0;
}

/* The analysis failed: a SELECT the backend describes is still served. */
int scs_p_AnalysisFailed(SCS_CURSOR *c, int rc)
{
    SCS_LOG("SCR_AnalyseSQL failed: %s", c->sql);
    SCS_LOG("%s", c->scr.message ? c->scr.message : "");
    SCS_LOG("%s", c->scr.text2 ? c->scr.text2 : "");
    if (!scs_p_IsSelect(c->sql))
        return rc;
    uint16_t count = 0;
    COLDESC *descs = nullptr;
    int described = scs_p_Below(c)->DRV_GetColDescs(c->stmt_handle, &count, &descs);
    RS_FreeColDescs(descs, count);
    if (described != 0 || count == 0)
        return rc;
    /* The engines need the analysis: a scrollable one is served static
     * read-only from its own text. */
    return c->cursor_type != SCS_TYPE_FORWARD ? scs_p_ChangeCursorType(c) : 0;
}

/* Whether the key ORDER BY must leave key columns out (the source takes at
 * most max_order_cols items): then the order is not total. */
bool scs_p_KeysLeftOutOfOrderBy(const SCS_CURSOR *c)
{
    if (c->max_order_cols == 0)
        return false;
    const bool ordered = (c->features & SCR_HAS_ORDER_BY) != 0;
    uint32_t items = ordered && c->order_cols ? c->order_cols->count : 0;
    for (uint32_t j = 0; j < scs_p_KeyCount(c); ++j)
        if (!ordered || ARR_Get<TABCOLDESC>(c->ksd->key_cols, j)->ordinal == 0)
            ++items;
    return items > c->max_order_cols;
}

/*
 * Whether some of the client's markers stand ahead of the place where the
 * library's key conditions go (in the select list, or in a derived table
 * of the FROM list). Every statement the library builds puts its key
 * values before the client's; such markers would take the keys' values,
 * and the key and seek queries drop the select list with its markers.
 */
bool scs_p_MarkersBeforeKeys(const SCS_CURSOR *c)
{
    SCRINFO probe;
    SCR_InfoInit(&probe);
    bool before = false;
    if (SCR_AnalyseSQL(&probe, c->sql, 1, !c->no_qualifiers) == 0 && SCR_WhereToMarker(&probe) == 0 &&
        probe.root && probe.root->text) {
        const char *t = probe.root->text;
        char quote = 0;
        for (size_t i = 0; t[i] && !before; ++i) {
            if (quote) {
                if (t[i] == quote)
                    quote = 0;
            } else if (t[i] == '\'' || t[i] == '"' || t[i] == '`') {
                quote = t[i];
            } else if (strncmp(t + i, TPL_MARKER, strlen(TPL_MARKER)) == 0) {
                break;
            } else if (t[i] == '?') {
                before = true;
            }
        }
    }
    SCR_InfoFree(&probe);
    return before;
}

}  // namespace

void scs_p_ScrInit(SCRINFO *info)
{
    SCR_InfoInit(info);
}

void scs_p_ScrFree(SCRINFO *info)
{
    SCR_InfoFree(info);
}

uint32_t scs_p_ScrKind(const SCRINFO *info)
{
    return info ? info->kind : SCS_KIND_NONE;
}

void scs_p_ResetAnalysis(SCS_CURSOR *c)
{
    free(c->sql);
    c->sql = nullptr;
    scs_p_ScrFree(&c->scr);
    scs_p_ScrFree(&c->scr_aux1);
    scs_p_ScrFree(&c->scr_aux2);
    c->flags = 0;
    c->aux2_prepared = 0;
    RS_FreeColDescs(c->result_cols, c->result_count);
    c->result_cols = nullptr;
    c->result_count = 0;
    free(c->aux_params);
    c->aux_params = nullptr;
    c->aux_param_count = 0;
    free(c->user_params);
    c->user_params = nullptr;
    c->user_param_count = 0;
    c->user_params_derived = false;
    ARR_Free(&c->tables, SCR_FreeTableRef);
    ARR_Free(&c->table_cols, nullptr);
    ARR_Free(&c->order_cols, nullptr);
    ARR_Free(&c->select_cols, nullptr);
}

int scs_p_ChangeCursorType(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    c->saved_type = c->cursor_type;
    c->saved_concurrency = c->concurrency;
    if (c->cursor_type != SCS_TYPE_FORWARD && c->cursor_type != SCS_TYPE_STATIC) {
        uint32_t v = SCS_TYPE_STATIC;
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CURSOR_TYPE, &v) != 0) {
            SCS_LOG("scs_p_ChangeCursorType: Couldn't switch to static cursor");
            return 43;
        }
        SCS_LOG("scs_p_ChangeCursorType: Switched to static cursor");
        c->cursor_type = SCS_TYPE_STATIC;
        c->flags |= SCS_DOWNGRADED;
    }
    if (c->concurrency != SCS_CONC_READ_ONLY) {
        uint32_t v = SCS_CONC_READ_ONLY;
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CONCURRENCY, &v) != 0) {
            SCS_LOG("scs_p_ChangeCursorType: Couldn't switch toread-only concurrency");
            return 43;
        }
        SCS_LOG("scs_p_ChangeCursorType: Switched to read-only concurrency");
        c->concurrency = SCS_CONC_READ_ONLY;
        c->flags |= SCS_DOWNGRADED;
    }
    return 0;
}

int SCS_CheckKeysetSelect(SCS_CURSOR *c)
{
    const uint16_t f = c->features;
    if (f & SCR_SEVERAL_TABLES)
        return 87;
    if (f & SCR_HAS_GROUP_BY)
        return 88;
    if (f & SCR_HAS_UNION)
        return 89;
    if (f & SCR_HAS_AGGREGATE)
        return 103;
    return 0;
}

int scs_p_CheckKeysetSuitable(SCS_CURSOR *c)
{
    if (c->features == SCS_FEATURES_NOT_QUERY)
        return 90;
    if (c->features & SCR_HAS_GROUP_BY)
        return 88;
    if (c->features & SCR_HAS_UNION)
        return 89;
    return 0;
}

void scs_p_MatchKeysToOrderBy(SCS_CURSOR *c)
{
    const uint32_t k = scs_p_KeyCount(c);
    for (uint32_t j = 0; j < k; ++j)
        ARR_Get<TABCOLDESC>(c->ksd->key_cols, j)->ordinal = 0;
    for (uint32_t i = 0; c->order_cols && i < c->order_cols->count && i < 255; ++i) {
        const auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, i);
        for (uint32_t j = 0; j < k; ++j) {
            auto *key = ARR_Get<TABCOLDESC>(c->ksd->key_cols, j);
            if (scs_p_OrderMatchesKey(o, key)) {
                key->ordinal = static_cast<uint8_t>(i + 1);
                break;
            }
        }
    }
}

int scs_p_GetPosColumns(SCS_CURSOR *c)
{
    if (c->features & SCR_HAS_GROUP_BY)
        return 88;
    if (c->features & SCR_HAS_UNION)
        return 89;
    const uint32_t k = scs_p_KeyCount(c);
    if (!(c->features & SCR_HAS_ORDER_BY) || !c->order_cols) {
        c->pos_columns = static_cast<uint16_t>(k);
        return 0;
    }
    uint32_t matched = 0, unmatched = 0, last = 0;
    for (uint32_t i = 0; i < c->order_cols->count; ++i) {
        auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, i);
        const TABCOLDESC *key = nullptr;
        for (uint32_t j = 0; j < k && !key; ++j) {
            const auto *cand = ARR_Get<TABCOLDESC>(c->ksd->key_cols, j);
            if (scs_p_OrderMatchesKey(o, cand))
                key = cand;
        }
        if (key) {
            o->key_matched = 1;
            o->sql_type = key->sql_type;
            o->precision = key->precision;
            o->scale = key->scale;
            last = i + 1;
            if (++matched == k)
                break;
        } else {
            o->key_matched = 0;
            ++unmatched;
            if (o->sql_type == 0) {
                const TABCOLDESC *t = scs_p_FindTableCol(c, o->column, o->table, o->owner);
                if (!t)
                    return 15;
                o->sql_type = t->sql_type;
                o->precision = t->precision;
                o->scale = t->scale;
            }
        }
    }
    c->pos_columns = static_cast<uint16_t>(matched == k && matched != 0 ? last : unmatched + k);
    return 0;
}

int scs_p_SelListAddKeysnXpandWC(SCS_CURSOR *c, DYNARRAY *raw, uint32_t *changed)
{
    *changed = 0;
    bool wildcard = false, bare_star = false;
    for (uint32_t i = 0; raw && i < raw->count; ++i) {
        const uint32_t kind = ARR_Get<TABCOLDESC>(raw, i)->kind;
        if (kind == SCS_ITEM_STAR)
            wildcard = bare_star = true;
        else if (kind == SCS_ITEM_PREFIX_STAR)
            wildcard = true;
    }
    DYNARRAY *missing = ARR_Create(sizeof(TABCOLDESC));
    if (!missing)
        return 16;
    if (c->add_keys && !bare_star) {
        for (uint32_t j = 0; j < scs_p_KeyCount(c); ++j) {
            const auto *key = ARR_Get<TABCOLDESC>(c->ksd->key_cols, j);
            bool found = false;
            for (uint32_t i = 0; c->select_cols && i < c->select_cols->count && !found; ++i) {
                const auto *s = ARR_Get<TABCOLDESC>(c->select_cols, i);
                found = !strcmp(s->column, key->column) && !strcmp(s->table, key->table) &&
                        !strcmp(s->owner, key->owner) && !strcmp(s->qualifier, key->qualifier);
            }
            if (!found && !ARR_Append(missing, key)) {
                ARR_Free(&missing, nullptr);
                return 16;
            }
        }
    }
    int rc = 0;
    if (missing->count == 0 && !wildcard) {
        ARR_Free(&missing, nullptr);
        return 0;
    }
    if ((rc = SCR_SelListToMarker(&c->scr)) != 0) {
        ARR_Free(&missing, nullptr);
        return rc;
    }
    std::string list;
    const uint8_t tables = c->ksd ? c->ksd->table_count : 1;
    auto add = [&](const TABCOLDESC *d) {
        if (!list.empty())
            list += ", ";
        if (d->kind == SCS_ITEM_EXPRESSION) {
            list += d->column;
            return true;
        }
        char *name = SCS_QualifiedColName(tables, d);
        if (!name)
            return false;
        list += name;
        free(name);
        return true;
    };
    for (uint32_t i = 0; c->select_cols && i < c->select_cols->count && !rc; ++i)
        if (!add(ARR_Get<TABCOLDESC>(c->select_cols, i)))
            rc = 16;
    for (uint32_t j = 0; j < missing->count && !rc; ++j) {
        auto *key = ARR_Get<TABCOLDESC>(missing, j);
        if (!add(key) || !ARR_Append(c->select_cols, key))
            rc = 16;
    }
    ARR_Free(&missing, nullptr);
    if (!rc)
        rc = scs_p_SpliceText(&c->scr, list);
    if (!rc)
        *changed = 1;
    return rc;
}

int scs_p_AnalyseStmt(SCS_CURSOR *c, const char *sql)
{
    if (!c || !c->engine)
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    /* A cursor the client turned dynamic keeps its row versions from now. */
    if (c->aux2 && c->cursor_type == SCS_TYPE_DYNAMIC && (c->flags & SCS_CURSOR_TYPE_CHANGED)) {
        SCS_RvcAttach(c);
        c->flags &= static_cast<uint16_t>(~SCS_CURSOR_TYPE_CHANGED);
    }
    /* The reset clears every flag, the downgrade mark too: take it first. */
    const bool downgraded = (c->flags & SCS_DOWNGRADED) != 0;
    if (c->flags & SCS_ANALYSED)
        scs_p_ResetAnalysis(c);
    if (downgraded) {
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CURSOR_TYPE, &c->saved_type) == 0)
            c->cursor_type = c->saved_type;
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CONCURRENCY, &c->saved_concurrency) ==
            0)
            c->concurrency = c->saved_concurrency;
        if (c->saved_keyset_size) {
            c->keyset_size = c->saved_keyset_size;
            c->saved_keyset_size = 0;
        }
    }
    c->flags &= static_cast<uint16_t>(~SCS_DOWNGRADED);
    const bool forward = c->cursor_type == SCS_TYPE_FORWARD;
    if (forward && !((c->expand_select || c->add_keys) && scs_p_IsSelect(sql)))
        return 0;
    c->flags |= SCS_ANALYSED;
    if (!forward)
        c->long_data = 0;
    int rc = scs_p_AllocAuxStatements(c);
    if (rc)
        return rc;
    /* Versions recorded for the previous statement mean nothing now. */
    SCS_RvcDeleteRows(c);
    free(c->sql);
    c->sql = scs_p_strdup(sql ? sql : "");
    if (!c->sql)
        return 16;
    const int keep_qualifier = !c->no_qualifiers;
    rc = SCR_AnalyseSQL(&c->scr, c->sql, 0, keep_qualifier);
    if (rc)
        return scs_p_AnalysisFailed(c, rc);
    const uint32_t kind = c->scr.kind;
    const bool lossy = c->scr.lossy != 0;
    if (forward && lossy)
        return 0;  /* a rendering that is not the client's is never sent */
    const uint16_t old_features = c->features;
    if (kind != 18 && kind != 96) {
        c->features = SCS_FEATURES_NOT_QUERY;
        c->window_state = -6;
        KS_Clear(c->ksd);
        SS_Reset(c->static_set);
        SCS_ResetPosition(c);
        DSC_Close(&c->values_dsc);
        DSC_Init(&c->values_dsc);
        if (c->values_cache)
            RS_Free(c->values_cache);
    }
    switch (kind) {
    case 18:
    case 96:
        if (lossy)
            return 68;
        c->features = old_features;
        return SCS_CheckKeysetSelect(c);
    case 61:
    case 0:
        return scs_p_ChangeCursorType(c);
    case 28:
    case 19:
    case 97:
        return 0;
    case SCS_KIND_QUERY:
        break;
    default:
        return 0;
    }
    c->features = static_cast<uint16_t>(c->scr.flags & 0x1FF);
    /* Served static read-only from its own text: no rewritten text of a
     * lossy query is ever sent. */
    if (lossy)
        return forward ? 0 : scs_p_ChangeCursorType(c);
    const bool keyset_or_dynamic = !forward && c->cursor_type != SCS_TYPE_STATIC;
    /* Markers the key values cannot follow soundly: the client's own text
     * alone, served static read-only (75, the options changed). */
    if (!forward && !(c->cursor_type == SCS_TYPE_STATIC && c->concurrency == SCS_CONC_READ_ONLY) &&
        scs_p_MarkersBeforeKeys(c)) {
        SCS_LOG("scs_p_AnalyseStmt: parameter markers ahead of the key conditions, static cursor");
        rc = scs_p_ChangeCursorType(c);
        return rc ? rc : 75;
    }
    if ((c->features & SCR_HAS_OUTER_JOIN) && keyset_or_dynamic)
        return 153;
    if (c->cursor_type == SCS_TYPE_KEYSET && (rc = scs_p_CheckKeysetSuitable(c)) != 0)
        return rc;
    if ((rc = scs_p_NewArray(&c->tables, sizeof(TABLEREF), SCR_FreeTableRef)) != 0)
        return rc;
    if ((rc = SCR_TablesGet(&c->scr, c->tables, keep_qualifier)) != 0) {
        SCS_LOG("SCR_TablesGet failed");
        return rc;
    }
    const uint32_t ntables = c->tables->count;
    if (ntables == 0 && keyset_or_dynamic)
        return 172;
    if (ntables && (rc = scs_p_GetTblDescs(c, ARR_Get<TABLEREF>(c->tables, 0),
                                           static_cast<int32_t>(ntables))) != 0)
        return rc;
    if (!forward && (c->features & SCR_HAS_ORDER_BY)) {
        if ((rc = scs_p_NewArray(&c->order_cols, sizeof(ORDERCOLDESC), nullptr)) != 0)
            return rc;
        if ((rc = scs_p_OrderByColDescs(c)) != 0)
            return rc;
        if (c->features & SCR_ORDER_BY_POSITION) {
            if ((rc = SCR_OrderByNumsToNames(&c->scr, c->order_cols)) != 0)
                return rc;
            char *text = scs_p_strdup(c->scr.root && c->scr.root->text ? c->scr.root->text : "");
            if (!text)
                return 16;
            free(c->sql);
            c->sql = text;
        }
    }
    if (forward)
        return scs_p_RewriteForward(c);
    const bool keyset_ok = SCS_CheckKeysetSelect(c) == 0;
    /* A mixed cursor's window is positioned by its ORDER BY items too, whose
     * types come from the table columns. */
    const bool windowed = c->cursor_type == SCS_TYPE_DYNAMIC ||
                          (c->cursor_type == SCS_TYPE_KEYSET && c->keyset_size > 0);
    if (windowed || (c->concurrency == SCS_CONC_VALUES && keyset_ok)) {
        if ((rc = scs_p_NewArray(&c->table_cols, sizeof(TABCOLDESC), nullptr)) != 0)
            return rc;
        if (ntables && (rc = scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), ntables,
                                                  1, c->table_cols)) != 0) {
            SCS_LOG("scs_p_GetTblColDescs failed");
            return rc;
        }
        /* A mixed cursor is here for its window alone: its select list is
         * described only when its concurrency compares values. */
        if (c->positioned_option == 2 &&
            (c->cursor_type == SCS_TYPE_DYNAMIC || (c->concurrency == SCS_CONC_VALUES && keyset_ok))) {
            if ((rc = scs_p_NewArray(&c->select_cols, sizeof(TABCOLDESC), nullptr)) != 0)
                return rc;
            if ((rc = scs_p_SelectColsGet(c, c->select_cols, nullptr)) != 0) {
                SCS_LOG("scs_p_SelectColsGet failed");
                return rc;
            }
            for (uint32_t i = 0; c->param_desc_flag && i < c->select_cols->count; ++i) {
                auto *s = ARR_Get<TABCOLDESC>(c->select_cols, i);
                if (s->sql_type)
                    continue;
                const TABCOLDESC *t = scs_p_FindTableCol(c, s->column, s->table, s->owner);
                if (!t)
                    return 15;
                s->sql_type = t->sql_type;
                s->precision = t->precision;
                s->scale = t->scale;
            }
        }
    }
    if (!(c->cursor_type == SCS_TYPE_STATIC &&
          (c->concurrency == SCS_CONC_READ_ONLY || !keyset_ok))) {
        rc = KS_GetKeyColDescs(c, c->tables);
        if (rc == 84)
            return scs_p_ChangeCursorType(c);
        if (rc) {
            SCS_LOG("KS_GetKeyColDescs failed");
            return rc;
        }
    }
    if (c->cursor_type == SCS_TYPE_DYNAMIC ||
        (c->cursor_type == SCS_TYPE_KEYSET && c->keyset_size > 0)) {
        if ((rc = scs_p_GetPosColumns(c)) != 0)
            return rc;
    }
    if (c->features & SCR_HAS_ORDER_BY)
        scs_p_MatchKeysToOrderBy(c);
    /* The seek's order is total only when every key made it into the ORDER
     * BY; otherwise it could skip or repeat rows, so the window becomes a
     * whole keyset. */
    if ((c->cursor_type == SCS_TYPE_DYNAMIC ||
         (c->cursor_type == SCS_TYPE_KEYSET && c->keyset_size > 0)) &&
        scs_p_KeysLeftOutOfOrderBy(c)) {
        log_message(LOG_LEVEL_WARNING, "scs_analyse", __LINE__,
                    "scs_p_AnalyseStmt: key columns left out of the ORDER BY, keyset cursor");
        /* Saved before the switch: the backend's option writes the type. */
        const uint32_t type = c->cursor_type, concurrency = c->concurrency;
        uint32_t v = SCS_TYPE_KEYSET;
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CURSOR_TYPE, &v) != 0)
            return 43;
        if (!(c->flags & SCS_DOWNGRADED)) {
            c->saved_type = type;
            c->saved_concurrency = concurrency;
        }
        c->saved_keyset_size = c->keyset_size;
        c->cursor_type = SCS_TYPE_KEYSET;
        c->keyset_size = 0;
        c->flags |= SCS_DOWNGRADED;
    }
    return 0;
}
