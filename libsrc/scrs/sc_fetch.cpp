/*
 * Scrolling fetches: ScrollFetch, ExtendedFetch and their engines.
 *
 * Scrolling fetches of the cursor library: the slots ScrollFetch and
 * ExtendedFetch (sc_s.cpp installs them) and the engines behind them
 * (sc_fetch.h).
 *
 * A keyset-driven cursor re-selects the rows of the requested keys from
 * the keyset built at execute time; a mixed one moves a window of keys over
 * the result when a rowset leaves it; a dynamic one seeks the keys of every
 * rowset afresh from the previous rowset's boundary keys; all three re-select
 * their rows by key on the client's own statement, in batches that fit the
 * backend's parameter limit. A static cursor reads from its static set.
 * Every call to the backend goes through the engine below the library.
 *
 * Counts are kept at 32 bits all the way: the backend's Fetch takes 16-bit
 * counts, so every fetch here goes through SCS_FetchRows in chunks.
 */
#include "scrs/sc_fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dbsv/drv.h"
#include "dbsv/err.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rvc.h"
#include "scrs/sc_conc.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/scs.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"
#include "util/log.h"

namespace {

constexpr char SCS_FOR_UPDATE[] = " FOR UPDATE";
constexpr uint32_t SCS_TYPE_KEYSET = 1, SCS_TYPE_DYNAMIC = 2, SCS_TYPE_STATIC = 3;
constexpr uint32_t SCS_CONC_LOCK = 2, SCS_CONC_VALUES = 4;

void fe_p_FreeRows(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

/* No rows in the block, every status back to "no row". */
void fe_p_EmptyBlock(FETCHBLOCK *fb)
{
    RS_Free(fb->rows);
    for (uint32_t i = 0; i < fb->nstatus; ++i)
        fb->status[i] = RS_ROW_NOROW;
}

uint32_t fe_p_KeyCount(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_cols ? c->ksd->key_cols->count : 0;
}

uint32_t fe_p_WindowKeys(const SCS_CURSOR *c)
{
    return c->ksd && c->ksd->key_rows ? c->ksd->key_rows->nrows : 0;
}

/* Analyses a copy of text into info (text may be info's own). */
int fe_p_Analyse(SCRINFO *info, const char *text, const SCS_CURSOR *c, int no_flags)
{
    char *copy = scs_p_strdup(text ? text : "");
    if (!copy)
        return 16;
    int rc = SCR_AnalyseSQL(info, copy, no_flags, !c->no_qualifiers);
    if (rc) {
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "SCR_AnalyseSQL failed: %s", copy);
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "%s", info->message ? info->message : "");
        log_message(LOG_LEVEL_DEBUG, "sc_s", __LINE__, "%s", info->text2 ? info->text2 : "");
    }
    free(copy);
    return rc;
}

/* Cuts the suffix appended at at, and only there: the client's own text
 * may hold the same words inside a literal. */
void fe_p_CutSuffix(SCRINFO *info, int32_t at)
{
    if (at < 0 || !info->text2)
        return;
    const size_t n = strlen(info->text2);
    if (n == size_t(at) + strlen(SCS_FOR_UPDATE) &&
        strcmp(info->text2 + at, SCS_FOR_UPDATE) == 0)
        info->text2[at] = 0;
}

/*
 * Absolute row to 0-based start: row >= 1 from the first row, 0 the last
 * rowset, negative from the end. Before the start 85, after the end 86,
 * with the position set accordingly.
 */
int fe_p_StartIndex(SCS_CURSOR *c, int32_t row, int64_t *r0)
{
    const int64_t count = c->row_count < 0 ? 0 : c->row_count;
    const int64_t R = c->rowset_size;
    int64_t s;
    if (row >= 1)
        s = int64_t{row} - 1;
    else if (row == 0)
        s = count - R > 0 ? count - R : 0;
    else
        s = count + row;
    if (s < 0) {
        SCS_SetCurrentRow(c, SCS_BEFORE_START);
        return 85;
    }
    if (s > count - 1) {
        SCS_SetCurrentRow(c, SCS_AFTER_END);
        return 86;
    }
    *r0 = s;
    return 0;
}

/* The parameter descriptions of a re-select: the key columns r times, then
 * the client's, into the cursor's auxiliary list. */
int fe_p_KeyParamDescs(SCS_CURSOR *c, uint32_t r)
{
    const uint32_t k = fe_p_KeyCount(c);
    const uint64_t count = uint64_t{r} * k + c->user_param_count;
    if (count > UINT16_MAX)
        return 15;
    auto *descs = static_cast<PARAMDESC *>(scs_p_calloc(count ? count : 1, sizeof(PARAMDESC)));
    if (!descs)
        return 16;
    for (uint32_t g = 0; g < r; ++g)
        for (uint32_t i = 0; i < k; ++i)
            scs_p_ParamBindFromColDesc(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i), &descs[g * k + i]);
    if (c->user_param_count)
        memcpy(descs + uint64_t{r} * k, c->user_params, c->user_param_count * sizeof(PARAMDESC));
    free(c->aux_params);
    c->aux_params = descs;
    c->aux_param_count = static_cast<uint16_t>(count);
    return 0;
}

/* What a re-select by keys ran: the batches, the keys of the last one and,
 * when the caller asks for it (the values query takes it), a copy of its
 * parameter set. */
struct FE_SELECT {
    bool keep_params = true;
    uint32_t batches = 0;
    uint32_t last_keys = 0;
    ROWSET *last_params = nullptr;
};

/*
 * Re-selects the rows of keys[first .. first + avail - 1] on the client's
 * statement (the rowset query prepared for r keys per batch), appending
 * them to rows. A batch past the keys is not run.
 */
int fe_p_SelectByKeys(SCS_CURSOR *c, ROWSET *keys, uint32_t first, uint32_t avail, ROWSET *rows,
                      FE_SELECT *done)
{
    DRV_TABLE *below = scs_p_Below(c);
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    fe_p_FreeRows(&done->last_params);
    done->batches = done->last_keys = 0;
    int rc = 0;
    for (uint32_t k = 0; k < b && uint64_t{r} * k < avail; ++k) {
        uint32_t m = k == b - 1 ? l : r;
        if (uint64_t{r} * k + m > avail)
            m = avail - r * k;
        ROWSET *params = nullptr;
        if ((rc = KS_RowsToParams(keys, first + r * k, r, m, &params, c->terminator_flag, 0, 0,
                                  nullptr, nullptr)) != 0)
            return rc;
        if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
            ROWSET *user = nullptr;
            if ((rc = static_cast<int>(RS_Clone(&user, c->param_data))) == 0)
                rc = static_cast<int>(RS_PrependColumns(user, params));
            fe_p_FreeRows(&params);
            if (rc) {
                fe_p_FreeRows(&user);
                return rc;
            }
            params = user;
        }
        fe_p_FreeRows(&done->last_params);
        if (done->keep_params &&
            (rc = static_cast<int>(RS_Clone(&done->last_params, params))) != 0) {
            fe_p_FreeRows(&params);
            return rc;
        }
        done->batches = k + 1;
        done->last_keys = m;
        if ((rc = below->DRV_SetParamData(c->stmt_handle, params)) != 0)
            return rc;
        if (k == 0 && c->param_desc_flag &&
            ((rc = fe_p_KeyParamDescs(c, r)) != 0 ||
             (rc = below->DRV_SetParamInfo(c->stmt_handle, c->aux_param_count, c->aux_params)) != 0))
            return rc;
        if ((rc = below->DRV_Execute(c->stmt_handle)) != 0)
            return rc;
        uint32_t got = 0;
        if ((rc = SCS_FetchRows(c->engine, c->stmt_handle, 0, r, rows, &got)) != 0)
            return rc;
    }
    return 0;
}

/* Gives an empty row set the shape of the statement's result, so that rows
 * whose keys vanished can take their places even when none came. */
int fe_p_ShapeRows(SCS_CURSOR *c, ROWSET *rows, uint32_t n)
{
    if (rows->ncols)
        return 0;
    COLDESC *first = nullptr;
    int rc = SCS_GetResultColDesc(c, 1, &first);
    if (rc)
        return rc == 17 ? 0 : rc;
    RS_Free(rows);
    return static_cast<int>(RS_FromColDescs(c->result_cols, c->result_count, n, rows));
}

/* The rows read by keys[first ..] put at their keys' places (an empty row
 * and status 1 for a key whose row is gone), shaped like the statement's
 * result when none came. */
int fe_p_PlaceRows(SCS_CURSOR *c, ROWSET *rows, uint32_t first, uint32_t n, uint16_t *statuses,
                   uint32_t start)
{
    int rc = KS_PlaceRowsByKeys(rows, c->ksd->key_rows, static_cast<uint16_t>(fe_p_KeyCount(c)),
                                first, n, statuses, start);
    if (rc || rows->ncols || (rc = fe_p_ShapeRows(c, rows, n > c->rowset_size ? n : c->rowset_size)) != 0)
        return rc;
    for (uint32_t i = 0; rc == 0 && i < n && rows->ncols; ++i)
        rc = static_cast<int>(RS_InsertRow(rows, i));
    return rc;
}

bool fe_p_FitForKeysets(SCS_CURSOR *c)
{
    return SCS_CheckKeysetSelect(c) == 0;
}

/* A window refill that found nothing: forward moves leave the cursor after
 * the end, backward ones before the start. */
void fe_p_MixedNoData(SCS_CURSOR *c, bool forward)
{
    if (forward)
        c->window_state = -5;
    else
        SCS_SetCurrentRow(c, SCS_BEFORE_START);
}

int fe_p_Refill(SCS_CURSOR *c, uint16_t type, int32_t offset)
{
    return KS_FetchKeySet(c, type, offset);
}

bool fe_p_LocksBySuffix(const SCS_CURSOR *c)
{
    return c->concurrency == SCS_CONC_LOCK && !c->lock_by_update;
}

/*
 * The dynamic rowset query, the same for every fetch of one execution:
 * built and prepared on the first, then kept prepared on the statement and
 * run again (the seek's aux statement does not touch it). The seek analyses
 * the statement afresh, so the kept text (suffix left out, as the values
 * query wants it) is put back as the main analysis' rewritten text, where a
 * fresh build would leave it. *suffix_at as scs_p_PrepareRowsetQuery's.
 */
int fe_p_DynamicRowsetQuery(SCS_CURSOR *c, uint32_t r, int32_t *suffix_at)
{
    *suffix_at = -1;
    const uint32_t locks = fe_p_LocksBySuffix(c) ? 1 : 0;
    if (c->rowset_query && c->rowset_query_keys == r && c->rowset_query_locks == locks &&
        !(c->flags & SCS_ROWSET_SIZE_CHANGED)) {
        char *text = scs_p_strdup(c->rowset_query);
        if (!text)
            return 16;
        free(c->scr.text2);
        c->scr.text2 = text;
        c->flags |= SCS_KEY_ORDER_ADDED | SCS_KEY_QUERY_PREPARED;
        return 0;
    }
    int rc = scs_p_PrepareRowsetQuery(c, r, suffix_at);
    if (rc)
        return rc;
    const size_t n = *suffix_at >= 0 ? size_t(*suffix_at) : strlen(c->scr.text2);
    auto *kept = static_cast<char *>(scs_p_calloc(n + 1, 1));
    if (!kept)
        return 0;  /* prepared all the same; the next fetch builds it again */
    memcpy(kept, c->scr.text2, n);
    c->rowset_query = kept;
    c->rowset_query_keys = r;
    c->rowset_query_locks = locks;
    return 0;
}

/* The helpers' records merged, then the row of one of the engines' own
 * answers unless a record of its SQLSTATE is there: the code alone tells
 * the client nothing. */
void fe_p_PostOwnFailure(SCS_CURSOR *c, STMT_HEAD *record, int rc)
{
    SCS_MergeHelperErrors(c);
    switch (rc) {
    case 38: case 43: case 64: case 81: case 85: case 86: case 101:
        break;
    default:
        return;
    }
    const char *state = ERROR_TABLE[rc].sqlstate;
    for (const ERRREC *r = record->errors.first; r; r = r->next)
        if (r->sqlstate && strcmp(r->sqlstate, state) == 0)
            return;
    ERR_Append(&record->errors, ERR_NewFromCode(static_cast<uint32_t>(rc)));
}

}  // namespace

void SCS_DropRowsetQuery(SCS_CURSOR *c)
{
    if (!c)
        return;
    free(c->rowset_query);
    c->rowset_query = nullptr;
    c->rowset_query_keys = 0;
    c->rowset_query_locks = 0;
}

int scs_p_PrepareRowsetQuery(SCS_CURSOR *c, uint32_t r, int32_t *suffix_at)
{
    if (suffix_at)
        *suffix_at = -1;
    /* Whatever was prepared on the statement is replaced below. */
    SCS_DropRowsetQuery(c);
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !c->ksd)
        return 15;
    c->flags &= static_cast<uint16_t>(~(SCS_KEY_ORDER_ADDED | SCS_KEY_QUERY_PREPARED));
    int rc;
    if ((rc = fe_p_Analyse(&c->scr, c->sql, c, 0)) != 0 ||
        (rc = KS_BuildKeyOrderBy(&c->scr, c)) != 0)
        return rc;
    c->flags |= SCS_KEY_ORDER_ADDED;
    if ((rc = fe_p_Analyse(&c->scr, c->scr.text2, c, 1)) != 0 ||
        (rc = KS_BuildKeySelectTail(&c->scr, c->ksd)) != 0 ||
        (rc = fe_p_Analyse(&c->scr, c->scr.text2, c, 1)) != 0 ||
        (rc = KS_BuildRowsetWhere(&c->scr, c->ksd, r)) != 0)
        return rc;
    /* The statement's own result columns, kept before the key columns
     * trail them on the statement. */
    COLDESC *first = nullptr;
    if ((rc = SCS_GetResultColDesc(c, 1, &first)) != 0 && rc != 17)
        return rc;
    if (fe_p_LocksBySuffix(c)) {
        const size_t n = strlen(c->scr.text2);
        auto *text = static_cast<char *>(scs_p_calloc(n + sizeof SCS_FOR_UPDATE, 1));
        if (!text)
            return 16;
        memcpy(text, c->scr.text2, n);
        memcpy(text + n, SCS_FOR_UPDATE, sizeof SCS_FOR_UPDATE);
        free(c->scr.text2);
        c->scr.text2 = text;
        if (suffix_at)
            *suffix_at = static_cast<int32_t>(n);
    }
    if ((rc = below->DRV_Prepare(c->stmt_handle, c->scr.text2)) != 0)
        return rc;
    c->flags |= SCS_KEY_QUERY_PREPARED;
    c->flags &= static_cast<uint16_t>(~SCS_ROWSET_SIZE_CHANGED);
    return 0;
}

int scs_p_FetchKeyset(SCS_CURSOR *c, FETCHBLOCK *fb, int32_t row)
{
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    if (!below || !ksd || !fb || !fb->rows)
        return 15;
    const uint32_t R = c->rowset_size;
    int64_t r0 = row;
    int rc;
    if (c->keyset_size == 0) {
        if ((rc = fe_p_StartIndex(c, row, &r0)) != 0)
            return rc;
    } else if (r0 < 0) {
        r0 = 0;
    }
    c->saved_row = static_cast<int32_t>(r0 + 1);
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    if (!(c->flags & SCS_KEY_QUERY_PREPARED) || (c->flags & SCS_ROWSET_SIZE_CHANGED)) {
        if ((rc = scs_p_PrepareRowsetQuery(c, r, nullptr)) != 0)
            return rc;
    }
    if (!ksd->key_rows)
        return 15;
    if (c->keyset_size == 0 &&
        (rc = DSC_Seek(&ksd->dsc, static_cast<int32_t>(r0), R, &ksd->first_key, ksd->key_rows)) != 0)
        return rc;
    const int64_t f = ksd->first_key < 0 ? 0 : ksd->first_key;
    int64_t held = int64_t{ksd->key_rows->nrows} - (r0 - f);
    if (r0 < f || held < 0)
        held = 0;
    const uint32_t avail = held < R ? static_cast<uint32_t>(held) : R;
    FE_SELECT done;
    done.keep_params = c->concurrency == SCS_CONC_VALUES;
    if (avail > 0)
        rc = fe_p_SelectByKeys(c, ksd->key_rows, static_cast<uint32_t>(r0 - f), avail, fb->rows,
                               &done);
    if (rc == 0 && c->concurrency != SCS_CONC_LOCK)
        rc = below->DRV_CloseCursor(c->stmt_handle);
    if (rc == 0 && avail > 0)
        rc = fe_p_PlaceRows(c, fb->rows, static_cast<uint32_t>(r0 - f), avail, ksd->row_status,
                            static_cast<uint32_t>(r0));
    if (rc == 0 && avail > 0 && fe_p_FitForKeysets(c)) {
        if (c->concurrency == SCS_CONC_VALUES) {
            ROWSET *one = nullptr;
            if (done.batches == 1)
                std::swap(one, done.last_params);
            rc = scs_p_GetOptConcColVals(c, one, static_cast<uint32_t>(r0), done.batches, r,
                                         done.last_keys);
        } else if (c->concurrency == SCS_CONC_LOCK && c->lock_by_update) {
            rc = scs_p_LockRows(c, static_cast<uint32_t>(r0), R);
        }
    }
    fe_p_FreeRows(&done.last_params);
    if (rc)
        return rc;
    uint32_t slots = R < fb->nstatus ? R : fb->nstatus;
    if (slots > fb->rows->nrows)
        slots = fb->rows->nrows;
    for (uint32_t i = 0; i < slots && ksd->row_status; ++i) {
        const int64_t at = r0 + i;
        if (at - f >= ksd->key_rows->nrows)
            break;
        uint16_t &status = ksd->row_status[at];
        if (status == RS_ROW_ERROR)
            status = RS_ROW_SUCCESS;
        fb->status[i] = status;
    }
    return 0;
}

int SCS_FillStatic(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    if (!below || !c->ksd || !c->static_set)
        return 15;
    int rc;
    if (!(c->flags & SCS_STATIC_FILLED)) {
        uint32_t count = 0;
        if ((rc = SS_GetRsltSet(c->static_set, c->engine, c->stmt_handle, &count)) != 0)
            return rc;
        c->row_count = static_cast<int32_t>(count);
        if (fe_p_FitForKeysets(c)) {
            if (c->concurrency == SCS_CONC_VALUES && c->positioned_option != 2) {
                ROWSET *params = nullptr;
                if ((c->flags & SCS_PARAMS_KEPT) && c->param_data &&
                    (rc = static_cast<int>(RS_Clone(&params, c->param_data))) != 0)
                    return rc;
                if ((rc = scs_p_GetOptConcColVals(c, params, 0, 0, 0, 0)) != 0)
                    return rc;
            } else if (c->concurrency == SCS_CONC_LOCK && c->lock_by_update &&
                       (rc = scs_p_LockRows(c, 0, count)) != 0) {
                return rc;
            }
        }
        if (scs_p_ScrKind(&c->scr) != SCS_KIND_CALL && c->concurrency != SCS_CONC_LOCK &&
            (rc = below->DRV_CloseCursor(c->stmt_handle)) != 0)
            return rc;
        c->flags |= SCS_STATIC_FILLED;
    }
    return 0;
}

int scs_p_FetchStatic(SCS_CURSOR *c, FETCHBLOCK *fb, int32_t row)
{
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    if (!below || !ksd || !fb || !fb->rows || !c->static_set)
        return 15;
    const uint32_t R = c->rowset_size;
    int rc = SCS_FillStatic(c);
    if (rc)
        return rc;
    int64_t r0 = 0;
    if ((rc = fe_p_StartIndex(c, row, &r0)) != 0)
        return rc;
    c->saved_row = static_cast<int32_t>(r0 + 1);
    const auto start = static_cast<int32_t>(r0);
    if (ksd->dsc.state != DSC_NO_FILES && ksd->key_rows &&
        (rc = DSC_Seek(&ksd->dsc, start, R, &ksd->first_key, ksd->key_rows)) != 0)
        return rc;
    if (c->concurrency == SCS_CONC_VALUES && c->values_dsc.state != DSC_NO_FILES && c->values_cache &&
        (rc = DSC_Seek(&c->values_dsc, start, R, &c->values_first, c->values_cache)) != 0)
        return rc;
    if ((rc = SS_GetRows(c->static_set, start, R, &fb->rows)) != 0)
        return rc;
    const bool keys = ksd->row_status && ksd->key_rows && ksd->key_rows->nrows > 0;
    const int64_t f = ksd->first_key < 0 ? 0 : ksd->first_key;
    for (uint32_t i = 0; i < fb->rows->nrows && i < fb->nstatus && r0 + i < c->row_count; ++i) {
        const int64_t at = r0 + i;
        uint16_t status = RS_ROW_SUCCESS;
        /* A key beyond those read (rows added since the keys were) has none. */
        if (keys && at >= f && at - f < ksd->key_rows->nrows) {
            uint16_t &kept = ksd->row_status[at];
            if (kept == RS_ROW_UPDATED || kept == RS_ROW_ERROR)
                kept = RS_ROW_SUCCESS;
            status = kept;
        }
        fb->status[i] = status;
    }
    if (c->positioned_option == 2) {
        ROWSET *copy = nullptr;
        if ((rc = static_cast<int>(RS_Clone(&copy, fb->rows))) != 0)
            return rc;
        fe_p_FreeRows(&c->values_cache);
        c->values_cache = copy;
    }
    return 0;
}

int scs_p_FetchDynamic(SCS_CURSOR *c, uint16_t type, int32_t offset, FETCHBLOCK *fb)
{
    DRV_TABLE *below = scs_p_Below(c);
    KSD *ksd = c->ksd;
    if (!below || !ksd || !fb || !fb->rows)
        return 15;
    if (type != SCS_FETCH_RELATIVE)
        offset = 0;
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    FE_SELECT done;
    int32_t suffix = -1;
    bool whole = false;
    int rc = 0;
    for (int attempt = 0; attempt < 3 && !whole; ++attempt) {
        /* A try that came back short leaves nothing for the next one. */
        fe_p_EmptyBlock(fb);
        if ((rc = below->DRV_CloseCursor(c->stmt_handle)) != 0)
            break;
        if ((rc = fe_p_Refill(c, attempt == 0 ? type : uint16_t{SCS_FETCH_RELATIVE},
                              attempt == 0 ? offset : 0)) != 0)
            break;
        if ((rc = fe_p_DynamicRowsetQuery(c, r, &suffix)) != 0)
            break;
        const uint32_t n = fe_p_WindowKeys(c);
        if ((rc = fe_p_SelectByKeys(c, ksd->key_rows, 0, n, fb->rows, &done)) != 0)
            break;
        if (fb->rows->nrows != n)
            continue;
        /* Every key must find its own row, wherever the order put it. */
        std::vector<uint16_t> placed(n ? n : 1, RS_ROW_SUCCESS);
        if ((rc = fe_p_PlaceRows(c, fb->rows, 0, n, placed.data(), 0)) != 0)
            break;
        whole = std::find(placed.begin(), placed.begin() + n, RS_ROW_DELETED) == placed.begin() + n;
    }
    /* The values query is made from the main text: it must not lock. */
    fe_p_CutSuffix(&c->scr, suffix);
    if (rc == 0 && !whole)
        rc = 101;
    if (rc) {
        /* After a failure (not one of the moves' own answers) the next
         * fetch prepares afresh. */
        if (rc != 82 && rc != 85 && rc != 86 && rc != 101)
            SCS_DropRowsetQuery(c);
        fe_p_FreeRows(&done.last_params);
        return rc;
    }
    const uint32_t n = fe_p_WindowKeys(c);
    ROWSET *one = nullptr;
    if (done.batches == 1)
        std::swap(one, done.last_params);
    fe_p_FreeRows(&done.last_params);
    if ((rc = scs_p_GetOptConcColVals(c, one, 0, done.batches, r, done.last_keys)) != 0)
        return rc;
    if (!c->values_cache || c->values_cache->nrows < n)
        return 81;
    if (c->concurrency != SCS_CONC_LOCK && (rc = below->DRV_CloseCursor(c->stmt_handle)) != 0)
        return rc;
    if (fe_p_FitForKeysets(c) && c->concurrency == SCS_CONC_LOCK && c->lock_by_update &&
        (rc = scs_p_LockRows(c, 0, c->rowset_size)) != 0)
        return rc;
    if (c->row_versions && c->rvc_ctx.block)
        return RVC_CheckRowVers(&c->rvc_ctx, ksd, c->values_cache, fb->status);
    for (uint32_t i = 0; i < fb->rows->nrows && i < fb->nstatus; ++i)
        fb->status[i] = RS_ROW_SUCCESS;
    return 0;
}

int scs_p_FetchDynamicDir(SCS_CURSOR *c, int32_t offset, uint16_t type, FETCHBLOCK *fb)
{
    if (!c || !fb || !fb->rows)
        return 15;
    switch (type) {
    case SCS_FETCH_NEXT:
    case SCS_FETCH_FIRST:
    case SCS_FETCH_LAST:
    case SCS_FETCH_PRIOR:
    case SCS_FETCH_RELATIVE:
        break;
    default:
        return 38;
    }
    const uint32_t R = c->rowset_size;
    const int32_t S = c->saved_row;
    /* Seeks start from the boundary keys of the last rowset; before the
     * start (a fresh cursor too) and after the end there is no such rowset
     * to move from. */
    if (S == SCS_BEFORE_START || !c->boundary_keys) {
        if (type == SCS_FETCH_PRIOR || (type == SCS_FETCH_RELATIVE && offset <= 0)) {
            SCS_SetCurrentRow(c, SCS_BEFORE_START);
            return 85;
        }
        if (type == SCS_FETCH_NEXT)
            type = SCS_FETCH_FIRST;
        if (type == SCS_FETCH_RELATIVE) {
            int rc = scs_p_FetchDynamicDir(c, 0, SCS_FETCH_FIRST, fb);
            if (rc || offset == 1)
                return rc;
            fe_p_EmptyBlock(fb);
            return scs_p_FetchDynamicDir(c, offset - 1, SCS_FETCH_RELATIVE, fb);
        }
    } else if (S == SCS_AFTER_END && type == SCS_FETCH_PRIOR) {
        type = SCS_FETCH_LAST;
    } else if (S == SCS_AFTER_END && type == SCS_FETCH_NEXT) {
        /* A move that ran past the end kept the boundary keys of the
         * window it started from: a seek from them would find rows that
         * lie before the end. */
        return 86;
    }
    const uint32_t keys_before = fe_p_WindowKeys(c);
    int rc = scs_p_FetchDynamic(c, type, offset, fb);
    if (rc && rc != 82)
        return rc;
    const uint32_t came = fb->rows->nrows;
    auto first_instead = [&] {
        fe_p_EmptyBlock(fb);
        int first = scs_p_FetchDynamic(c, SCS_FETCH_FIRST, 0, fb);
        c->saved_row = SCS_DYN_FULL;
        return first;
    };
    switch (type) {
    case SCS_FETCH_NEXT:
        if (came == 0) {
            SCS_SetCurrentRow(c, SCS_AFTER_END);
            return 86;
        }
        c->saved_row = came == R ? SCS_DYN_FULL : SCS_DYN_PARTIAL_END;
        return rc;
    case SCS_FETCH_FIRST:
    case SCS_FETCH_LAST:
        c->saved_row = SCS_DYN_FULL;
        if (came < R)
            c->row_count = static_cast<int32_t>(came);
        return rc;
    case SCS_FETCH_PRIOR:
        if (came == 0) {
            SCS_SetCurrentRow(c, SCS_BEFORE_START);
            return 85;
        }
        if (came < R)
            return first_instead();
        c->saved_row = SCS_DYN_FULL;
        return rc;
    default: /* RELATIVE */
        if (came == 0) {
            SCS_SetCurrentRow(c, offset < 0 ? SCS_BEFORE_START : SCS_AFTER_END);
            return offset < 0 ? 85 : 86;
        }
        if (came == R) {
            c->saved_row = SCS_DYN_FULL;
            return rc;
        }
        if (offset >= 0) {
            c->saved_row = SCS_DYN_PARTIAL_END;
            return rc;
        }
        if (S == SCS_DYN_PARTIAL_END) {
            const int64_t count = c->row_count;
            const int64_t back = -int64_t{offset};
            /* Rows that run from the new start to the end of the result are
             * that rowset, whether or not the row count is known yet. */
            const bool to_the_end = came == int64_t{keys_before} + back;
            const bool kept = to_the_end ||
                              (((count >= 0 && count < R) || back < int64_t{R} - 1) &&
                               (count >= R || count >= int64_t{keys_before} + back));
            if (kept) {
                c->saved_row = SCS_DYN_PARTIAL_END;
                return rc;
            }
        }
        return first_instead();
    }
}

int scs_p_FetchMixed(SCS_CURSOR *c, int32_t offset, uint16_t type, FETCHBLOCK *fb)
{
    if (!c || !c->ksd || !fb || !fb->rows)
        return 15;
    switch (type) {
    case SCS_FETCH_NEXT:
    case SCS_FETCH_FIRST:
    case SCS_FETCH_LAST:
    case SCS_FETCH_PRIOR:
    case SCS_FETCH_RELATIVE:
        break;
    default:
        return 38;
    }
    if (c->flags & SCS_KEYSET_SIZE_CHANGED) {
        c->window_state = -6;
        c->flags &= static_cast<uint16_t>(~SCS_KEYSET_SIZE_CHANGED);
    }
    const int64_t R = c->rowset_size, K = c->keyset_size;
    const int64_t S = c->saved_row;
    int32_t &W = c->window_state;
    /* Before the start (a fresh cursor too) no rowset is there to move
     * from: NEXT is FIRST, RELATIVE o counts from the first row. */
    if (S == SCS_BEFORE_START || fe_p_WindowKeys(c) == 0) {
        if (type == SCS_FETCH_PRIOR || (type == SCS_FETCH_RELATIVE && offset <= 0)) {
            SCS_SetCurrentRow(c, SCS_BEFORE_START);
            return 85;
        }
        if (type == SCS_FETCH_NEXT)
            type = SCS_FETCH_FIRST;
        if (type == SCS_FETCH_RELATIVE) {
            int rc = scs_p_FetchMixed(c, 0, SCS_FETCH_FIRST, fb);
            if (rc || offset == 1)
                return rc;
            fe_p_EmptyBlock(fb);
            return scs_p_FetchMixed(c, offset - 1, SCS_FETCH_RELATIVE, fb);
        }
    }
    int64_t n = fe_p_WindowKeys(c);
    const int64_t old_n = n;
    int64_t s = 0;
    int rc = 0;
    auto refill = [&](uint16_t t, int64_t o) {
        if (o > INT32_MAX || o < INT32_MIN)
            return t == SCS_FETCH_RELATIVE && o < 0 ? 85 : 86;
        int got = fe_p_Refill(c, t, static_cast<int32_t>(o));
        if (got == 82 && t == SCS_FETCH_RELATIVE)
            fe_p_MixedNoData(c, o >= 0);
        n = fe_p_WindowKeys(c);
        return got;
    };
    switch (type) {
    case SCS_FETCH_NEXT:
        /* After the end nothing follows; a seek from the window would find
         * the rows after the last rowset read, before the end. */
        if (W == -5)
            return 82;
        if (W != -6) {
            if (n >= S - 1 + 2 * R)
                s = S - 1 + R;
            else
                W = -6;
        }
        if (W == -6) {
            if ((rc = refill(SCS_FETCH_RELATIVE, S - 1 + R)) != 0)
                return rc;
            W = -1;
            s = 0;
        }
        break;
    case SCS_FETCH_FIRST:
        s = 0;
        if (!(W == -2 || (W == -3 && n < K)))
            W = -6;
        if (W == -6) {
            if ((rc = refill(SCS_FETCH_FIRST, 0)) != 0)
                return rc;
            W = -2;
        }
        break;
    case SCS_FETCH_LAST:
        if (W != -3) {
            W = -6;
            if ((rc = refill(SCS_FETCH_LAST, 0)) != 0)
                return rc;
            W = -3;
        }
        s = n - R > 0 ? n - R : 0;
        break;
    case SCS_FETCH_PRIOR:
        if (W == -5) {
            if ((rc = refill(SCS_FETCH_LAST, 0)) != 0)
                return rc;
            W = -3;
            s = n - R > 0 ? n - R : 0;
            break;
        }
        if (W != -6) {
            s = S - 1 - R;
            if (s < 0) {
                if (W == -2 && s > -R)
                    s = 0;
                else
                    W = -6;
            }
        }
        if (W == -6) {
            if ((rc = refill(SCS_FETCH_RELATIVE, S - K - 1)) != 0)
                return rc;
            W = -1;
            s = n - R;
            if (n < K) {
                W = -2;
                if ((rc = refill(SCS_FETCH_FIRST, 0)) != 0)
                    return rc;
                if (s < 0)
                    s = 0;
            }
        }
        break;
    default: /* RELATIVE */
        /* After the end the window is the one last read, and the move
         * counts from its last rowset: landing inside it ends the
         * after-the-end state, or a NEXT would answer 82 before the end and
         * a PRIOR would read the last rowset. */
        if (W == -5)
            W = -1;
        if (W != -6) {
            s = S - 1 + offset;
            if (s < 0 || n < s + R)
                W = -6;
        }
        if (W == -6) {
            if ((rc = refill(SCS_FETCH_RELATIVE, S - 1 + int64_t{offset})) != 0)
                return rc;
            s = 0;
            W = -1;
            const int64_t back = -int64_t{offset};
            if (n < R && offset < 0 && (back > R || n < old_n)) {
                W = -2;
                if ((rc = refill(SCS_FETCH_FIRST, 0)) != 0)
                    return rc;
            }
        }
        break;
    }
    if (s < 0)
        s = 0;
    if ((rc = scs_p_FetchKeyset(c, fb, static_cast<int32_t>(s))) != 0)
        return rc;
    if (c->row_count < 0) {
        /* Only a rowset that starts the result can tell its size by being
         * short; a short rowset further on ends it without saying where it
         * began. */
        const bool from_first_row = W == -2 && s == 0;
        if (fb->rows->nrows < R && from_first_row)
            c->row_count = static_cast<int32_t>(fb->rows->nrows);
        else if (n < K && (W == -2 || W == -3))
            c->row_count = static_cast<int32_t>(n);
    }
    return 0;
}

int SCS_ScrollFetch(uint32_t stmt, FETCHBLOCK **out, int32_t row, uint32_t *rows_out,
                    int32_t *total_out, int32_t fetch_type)
{
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record || !out || !rows_out || !total_out)
        return 21;
    SCS_CURSOR &c = record->cursor;
    if (c.cursor_type != 0 && !(c.flags & SCS_EXECUTED) &&
        !(c.cursor_type == SCS_TYPE_STATIC && c.concurrency == 1)) {
        fe_p_PostOwnFailure(&c, record, 64);
        return 64;
    }
    c.setpos_count = -1;
    *rows_out = 0;
    *total_out = 0;
    *out = nullptr;
    if (c.rowset_size > INT32_MAX)
        return 21;
    FETCHBLOCK *fb = nullptr;
    int rc = static_cast<int>(RS_NewFetchBlock(&fb, static_cast<int32_t>(c.rowset_size)));
    if (rc)
        return rc;
    /* The slot's fetch type is 32 bits: a value the engines' 16 bits would
     * cut to another type is refused. */
    const bool type_fits = fetch_type >= 0 && fetch_type <= UINT16_MAX;
    const auto type = static_cast<uint16_t>(fetch_type);
    const bool aggregate = (c.features & SCR_HAS_AGGREGATE) != 0;
    bool forward = false;
    switch (c.cursor_type) {
    case 0:
        forward = true;
        break;
    case SCS_TYPE_KEYSET:
        if (aggregate) {
            if (fetch_type != 0)
                forward = true;
            else
                rc = 43;
        } else if (c.keyset_size < 1) {
            rc = scs_p_FetchKeyset(&c, fb, row);
        } else if (fetch_type == 0) {
            rc = 43;
        } else {
            rc = type_fits ? scs_p_FetchMixed(&c, row, type, fb) : 38;
        }
        break;
    case SCS_TYPE_DYNAMIC:
        if (fetch_type == 0)
            rc = 43;
        else if (aggregate)
            forward = true;
        else
            rc = type_fits ? scs_p_FetchDynamicDir(&c, row, type, fb) : 38;
        break;
    case SCS_TYPE_STATIC:
        rc = scs_p_FetchStatic(&c, fb, row);
        break;
    default:
        rc = 43;
        break;
    }
    if (forward) {
        uint32_t got = 0;
        rc = SCS_FetchRows(c.engine, stmt, 0, c.rowset_size, fb->rows, &got);
        for (uint32_t i = 0; rc == 0 && i < got && i < fb->nstatus; ++i)
            fb->status[i] = RS_ROW_SUCCESS;
    }
    if (rc) {
        RS_FreeFetchBlock(&fb);
        fe_p_PostOwnFailure(&c, record, rc);
        return rc;
    }
    *total_out = c.row_count;
    const uint32_t came = fb->rows->nrows;
    *rows_out = came;
    if (!c.retrieve_data)
        RS_Free(fb->rows);
    *out = fb;
    if (came == 0)
        return 82;
    SCS_SetCurrentRow(&c, 1);
    return 0;
}

int SCS_ExtendedFetch(uint32_t stmt, FETCHBLOCK **out, int32_t row, uint32_t *rows_out,
                      int32_t *total_out)
{
    return SCS_ScrollFetch(stmt, out, row, rows_out, total_out, 0);
}
