/*
 * The dataset cache: the fill, the switch to files, the window moves.
 *
 * The dataset cache (dsc.h): the fill from the backend, the switch to
 * files past 5000 rows, the temporary files and the window moves.
 */
#include "scrs/dsc.h"

#include <cstdlib>

#include "dbsv/drv.h"
#include "platform/tempdir.h"
#include "platform/thread.h"
#include "rowset/rsops.h"
#include "util/log.h"

void DSC_Init(DSC *cache)
{
    if (!cache)
        return;
    cache->state = DSC_NO_FILES;
    cache->data = nullptr;
    cache->index = nullptr;
    cache->window = DSC_WINDOW_ROWS;
}

void DSC_Close(DSC *cache)
{
    if (!cache)
        return;
    if (cache->data) {
        fclose(cache->data);
        log_message(LOG_LEVEL_DEBUG, "dsc", __LINE__,
                    "DSC_Close: Closed temporary files for pDSC=%p", static_cast<void *>(cache));
    }
    if (cache->index)
        fclose(cache->index);
    cache->data = nullptr;
    cache->index = nullptr;
    cache->state = DSC_NO_FILES;
}

FILE *dsc_TempFile(uint32_t *counter)
{
    const char *dir = pf_temp_dir();
    if (!dir || !counter)
        return nullptr;
    for (;;) {
        const uint32_t c = (*counter)++;
        char path[PF_TEMP_DIR_MAX + 64];
        snprintf(path, sizeof path, "%stvxtmp%x-%x-%x", dir, pf_tick_ms(), pf_thread_self(), c);
        bool taken = false;
        FILE *f = pf_create_temp_file(path, &taken);
        if (f || !taken)
            return f;
        /* The name exists (another cache's, or something planted there):
         * the next counter value names another file. */
    }
}

int dsc_Open(DSC *cache)
{
    uint32_t counter = 0;
    FILE *data = dsc_TempFile(&counter);
    if (!data)
        return 15;
    FILE *index = dsc_TempFile(&counter);
    if (!index) {
        fclose(data);
        return 15;
    }
    cache->data = data;
    cache->index = index;
    cache->state = DSC_OPEN;
    log_message(LOG_LEVEL_DEBUG, "dsc", __LINE__, "dsc_Open: Opened temporary files for pDSC=%p",
                static_cast<void *>(cache));
    return 0;
}

int dsc_ReadWindow(DSC *cache, ROWSET *rows, uint32_t first)
{
    if (!cache || cache->state != DSC_FILE_BACKED || !rows)
        return 15;
    RS_Free(rows);
    if (!dscf_rowset(DSCF_READ, cache->data, cache->index, rows, static_cast<int32_t>(first),
                     static_cast<int32_t>(cache->window))) {
        RS_Free(rows);
        return 15;
    }
    return 0;
}

namespace {

/*
 * Appends the batch to the rows in memory, handing long values over. A
 * backend that fetches one row at a time (a result with long columns) would
 * make an exact-size append copy every row gathered so far for each new
 * row; room is grown by doubling instead, so that the fill stays linear.
 */
int dsc_p_Append(ROWSET *rows, ROWSET *batch)
{
    const uint64_t need = uint64_t{rows->nrows} + batch->nrows;
    if (need > rows->maxrows) {
        uint64_t room = uint64_t{rows->maxrows} * 2;
        if (room < need)
            room = need;
        if (room > DSC_MEMORY_ROWS + DSC_FETCH_ROWS && need <= DSC_MEMORY_ROWS + DSC_FETCH_ROWS)
            room = DSC_MEMORY_ROWS + DSC_FETCH_ROWS;
        if (room > UINT32_MAX)
            return 16;
        ROWSET *grown = nullptr;
        uint32_t rc = RS_InitLike(&grown, rows, static_cast<uint32_t>(room));
        for (uint32_t r = 0; rc == 0 && r < rows->nrows; ++r)
            rc = RS_CopyRow(grown, rows, r, r, 1);
        if (rc) {
            if (grown) {
                RS_Free(grown);
                free(grown);
            }
            return static_cast<int>(rc);
        }
        RS_Free(rows);
        *rows = *grown;
        free(grown);
    }
    for (uint32_t r = 0; r < batch->nrows; ++r)
        if (uint32_t rc = RS_CopyRow(rows, batch, rows->nrows, r, 1); rc != 0)
            return static_cast<int>(rc);
    return 0;
}

}  // namespace

int DSC_Fill(DSC *cache, DBENGINE *engine, uint32_t stmt, ROWSET *rows, uint32_t *count)
{
    if (!cache || !rows)
        return 15;
    DRV_TABLE *below = engine ? engine->table : nullptr;
    if (!below || !below->DRV_Fetch)
        return 15;
    RS_Free(rows);
    DSC_Close(cache);
    uint32_t total = 0;
    int rc = 0;
    for (;;) {
        uint32_t batch = 0;
        if (rows->maxrows > 0) {
            ROWSET more{};
            rc = below->DRV_Fetch(stmt, DSC_FETCH_ROWS, &more);
            if (rc == 0) {
                batch = more.nrows;
                if (batch > 0)
                    rc = dsc_p_Append(rows, &more);
            }
            RS_Free(&more);
            if (rc)
                batch = 0;
        } else {
            rc = below->DRV_Fetch(stmt, DSC_FETCH_ROWS, rows);
            batch = rc == 0 ? rows->nrows : 0;
        }
        if (rc)
            break;
        if (cache->state == DSC_FILE_BACKED || rows->nrows > DSC_MEMORY_ROWS) {
            bool written;
            if (cache->state != DSC_FILE_BACKED) {
                rc = dsc_Open(cache);
                if (rc)
                    return rc;
                written = dscf_rowset(DSCF_WRITE, cache->data, cache->index, rows, 0, 0);
                cache->state = DSC_FILE_BACKED;
            } else {
                written = dscf_append(cache->data, cache->index, rows);
            }
            RS_Free(rows);
            /* Rows that did not reach the files are lost: a later batch
             * appended behind them would hand out wrong row numbers. */
            if (!written) {
                rc = 15;
                break;
            }
        }
        total += batch;
        if (batch == 0)
            break;
    }
    if (count)
        *count = total;
    return rc;
}

int DSC_Seek(DSC *cache, int32_t row, uint32_t n, int32_t *first, ROWSET *rows)
{
    if (!cache || !first || !rows)
        return 15;
    if (cache->state != DSC_FILE_BACKED)
        return 0;
    const uint64_t want = uint64_t{2} * n;
    if (*first != -1 && row >= *first && cache->window >= want &&
        int64_t{row} + n <= int64_t{*first} + cache->window)
        return 0;
    if (cache->window < want)
        cache->window = want > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(want);
    int64_t start = int64_t{row} - (int64_t{cache->window} - n) / 2;
    if (start < 1)
        start = 0;
    int rc = dsc_ReadWindow(cache, rows, static_cast<uint32_t>(start));
    if (rc)
        return rc;
    *first = static_cast<int32_t>(start);
    return 0;
}
