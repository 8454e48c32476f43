/*
 * Static result sets (ss.h): the snapshot a static cursor scrolls over.
 */
#include "scrs/ss.h"

#include <cstdlib>

#include "rowset/rsops.h"
#include "scrs/scsint.h"
#include "util/log.h"

// Loads a statement's whole result once, then hands out copies of row ranges while tracking where
// forward reading resumes. A set is created, then filled by SS_GetRsltSet, before SS_GetRows has
// rows to copy; a refill resets it first. Result rows count from 0, and subtracting first turns
// one into an index within the rows in memory.
int SS_Create(STATICSET **out)
{
    if (!out)
        return 15;
    *out = nullptr;
    auto *set = static_cast<STATICSET *>(scs_p_calloc(1, sizeof(STATICSET)));
    if (!set)
        return 16;
    set->position = 0;
    set->first = 0;
    DSC_Init(&set->cache);
    set->rows = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
    if (!set->rows) {
        free(set);
        return 16;
    }
    *out = set;
    // The set is already in *out, so if RS_Init fails the caller still holds it and must release
    // it with SS_Free.
    return static_cast<int>(RS_Init(set->rows, 0));
}

void SS_Reset(STATICSET *set)
{
    if (!set)
        return;
    if (set->rows)
        RS_Free(set->rows);
    DSC_Close(&set->cache);
    set->position = 0;
    set->first = 0;
}

void SS_Free(STATICSET **set)
{
    if (!set || !*set)
        return;
    SS_Reset(*set);
    free((*set)->rows);
    free(*set);
    *set = nullptr;
}

int SS_GetRsltSet(STATICSET *set, DBENGINE *engine, uint32_t stmt, uint32_t *count)
{
    if (!set || !set->rows)
        return 15;
    SS_Reset(set);
    int rc = DSC_Fill(&set->cache, engine, stmt, set->rows, count);
    if (rc) {
        log_message(LOG_LEVEL_ERROR, "ss", __LINE__, "SS_GetRsltSet: Could not fill dataset cache");
        return rc;
    }
    if (set->cache.state == DSC_FILE_BACKED)
        set->first = -1;
    return 0;
}

int SS_GetRows(STATICSET *set, int32_t start, uint32_t count, ROWSET **out)
{
    if (!set || !out || !set->rows)
        return 15;
    const bool had = *out != nullptr;
    // On failure a row set the caller passed in is only emptied; one made here is also freed and
    // *out nulled.
    auto release = [&] {
        if (*out) {
            RS_Free(*out);
            if (!had) {
                free(*out);
                *out = nullptr;
            }
        }
    };
    /* Only a read that continues from the position stops at the end; an
     * explicit start (a scroll back to the first row, say) is served. */
    if ((start == -1 && set->position == SS_AT_END) || count == 0 || start < -1) {
        if (!had) {
            *out = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
            if (!*out)
                return 16;
        } else {
            RS_Free(*out);
        }
        return static_cast<int>(RS_Init(*out, 0));
    }
    const int32_t r = start == -1 ? set->position : start;
    int rc = DSC_Seek(&set->cache, r, count, &set->first, set->rows);
    if (rc)
        return rc;
    // DSC_Seek may have changed first, so offsets are worked out only now. With first 100, 50 rows
    // in memory and r 120, 30 are available; a count of 40 copies indexes 20 to 49.
    int64_t available = int64_t{set->rows->nrows} + set->first - r;
    if (available < 0)
        available = 0;
    const uint32_t n = count < available ? count : static_cast<uint32_t>(available);
    if (had)
        RS_Free(*out);
    uint32_t urc = RS_InitLike(out, set->rows, n);
    if (urc) {
        release();
        return static_cast<int>(urc);
    }
    for (uint32_t i = 0; i < n; ++i) {
        urc = RS_CopyRow(*out, set->rows, i, static_cast<uint32_t>(r - set->first) + i, 0);
        if (urc) {
            release();
            return static_cast<int>(urc);
        }
    }
    // A forward read ending exactly on the last row does not mark the end; the next one copies 0
    // rows and does.
    if (start != -1)
        set->position = start;
    else if (n < count)
        set->position = SS_AT_END;
    else
        set->position += static_cast<int32_t>(count);
    return 0;
}
