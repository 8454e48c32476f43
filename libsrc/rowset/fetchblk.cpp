/*
 * Fetch blocks: the row statuses and rows of one scrollable fetch.
 *
 * A FETCHBLOCK owns its status array and its separately allocated ROWSET.
 * The cursor library's fetch engines fill blocks; the wire decoder builds
 * them with RS_InitFetchBlock and the freeing pass releases them with
 * RS_ClearFetchBlock. No fatal allocator here either: the status count of a
 * decoded block comes from the client.
 */
#include <cstdlib>

#include "rowset/rowset.h"
#include "rowset/rsalloc.h"

uint32_t RS_InitFetchBlock(FETCHBLOCK *fb, int32_t rows)
{
    if (fb == nullptr || rows <= 0)
        return RS_ERR_GENERAL;
    fb->status = nullptr;
    fb->rows = nullptr;
    fb->nstatus = 0;
    auto *status = static_cast<uint16_t *>(rs_p_calloc(size_t(rows), sizeof(uint16_t)));
    if (status == nullptr)
        return RS_ERR_NOMEM;
    for (int32_t i = 0; i < rows; i++)
        status[i] = RS_ROW_NOROW;
    auto *rs = static_cast<ROWSET *>(rs_p_calloc(1, sizeof(ROWSET)));
    if (rs == nullptr) {
        free(status);
        return RS_ERR_NOMEM;
    }
    fb->status = status;
    fb->rows = rs;
    fb->nstatus = uint32_t(rows);
    return 0;
}

uint32_t RS_NewFetchBlock(FETCHBLOCK **out, int32_t rows)
{
    if (out == nullptr || rows <= 0)
        return RS_ERR_GENERAL;
    auto *fb = static_cast<FETCHBLOCK *>(rs_p_calloc(1, sizeof(FETCHBLOCK)));
    if (fb == nullptr)
        return RS_ERR_NOMEM;
    uint32_t rc = RS_InitFetchBlock(fb, rows);
    if (rc != 0) {
        free(fb);
        return rc;
    }
    *out = fb;
    return 0;
}

void RS_ClearFetchBlock(FETCHBLOCK *fb)
{
    if (fb == nullptr)
        return;
    if (fb->rows != nullptr) {
        RS_Free(fb->rows);
        free(fb->rows);
        fb->rows = nullptr;
    }
    free(fb->status);
    fb->status = nullptr;
}

void RS_FreeFetchBlock(FETCHBLOCK **fb)
{
    if (fb == nullptr)
        return;
    if (*fb != nullptr) {
        RS_ClearFetchBlock(*fb);
        free(*fb);
    }
    *fb = nullptr;
}
