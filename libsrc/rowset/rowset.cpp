/*
 * Row sets: slot widths, allocation and release of columns, row sets,
 * descriptor arrays, text lists and a statement's text record.
 *
 * The row set owns its column array, every column's indicators and data
 * block and the buffers of its cells; whoever creates the ROWSET record
 * itself frees it. Allocation goes through rs_p_calloc, never the fatal
 * allocators: the wire decoder shapes row sets from sizes a client chose,
 * and running out of memory must fail that one call, not end the agent.
 */
#include "rowset/rowset.h"

#include <cstdint>
#include <cstdlib>

#include "rowset/rsalloc.h"

namespace {

struct Layout {
    uint32_t size;   /* bytes before rounding; w-relative types use extra */
    uint32_t align;
    uint32_t per_w;  /* bytes per declared width unit (0, 1 or 2) */
};

/* size = per_w x w + size, rounded up to align. */
constexpr Layout rs_p_layout[CTYPE_MAX + 1] = {
    {1, 1, 0},  /* 0 none */
    {0, 1, 1},  /* 1 fixed text */
    {1, 1, 0},  /* 2 u8 */
    {1, 1, 0},  /* 3 i8 */
    {2, 2, 0},  /* 4 i16 */
    {4, 4, 0},  /* 5 i32 */
    {1, 1, 0},  /* 6 u8 */
    {2, 2, 0},  /* 7 u16 */
    {4, 4, 0},  /* 8 u32 */
    {4, 4, 0},  /* 9 float */
    {8, 8, 0},  /* 10 double */
    {6, 2, 0},  /* 11 date */
    {6, 2, 0},  /* 12 time */
    {16, 4, 0}, /* 13 timestamp */
    {0, 1, 1},  /* 14 fixed binary */
    {16, 4, 0}, /* 15 long text cell */
    {16, 4, 0}, /* 16 long binary cell */
    {1, 1, 1},  /* 17 NUL-terminated text */
    {1, 1, 1},  /* 18 u8 length + bytes */
    {2, 2, 1},  /* 19 u16 length + bytes */
    {4, 4, 1},  /* 20 u32 length + bytes */
    {1, 1, 1},  /* 21 */
    {2, 2, 1},  /* 22 */
    {4, 4, 1},  /* 23 */
    {0, 2, 2},  /* 24 fixed wide text */
    {2, 2, 2},  /* 25 NUL-terminated wide text */
    {16, 4, 0}, /* 26 long wide text cell */
    {4, 4, 2},  /* 27 u32 length + units */
};

bool rs_p_is_cell(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

} // namespace

/* Weak: a test binary may replace it with an allocator that fails on demand. */
__attribute__((weak)) void *rs_p_calloc(size_t n, size_t size)
{
    if (size != 0 && n > SIZE_MAX / size)
        return nullptr;
    return calloc(n, size);
}

uint32_t RS_ValueWidth(uint32_t type, uint32_t w)
{
    if (type > CTYPE_MAX)
        return w;
    const Layout &l = rs_p_layout[type];
    /* A declared width whose slot does not fit in 32 bits must not wrap to
     * a small slot that the value then overruns: it saturates, and
     * RS_AllocColumn refuses such a width. */
    uint64_t size = uint64_t{l.per_w} * w + l.size;
    size = (size + l.align - 1) / l.align * l.align;
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint32_t RS_Init(ROWSET *rs, uint16_t n)
{
    if (rs == nullptr)
        return RS_ERR_GENERAL;
    RSCOLUMN *cols = nullptr;
    if (n != 0) {
        cols = static_cast<RSCOLUMN *>(rs_p_calloc(n, sizeof(RSCOLUMN)));
        if (cols == nullptr)
            return RS_ERR_NOMEM;
    }
    rs->cols = cols;
    rs->maxcols = n;
    rs->maxrows = 0;
    rs->ncols = 0;
    rs->nrows = 0;
    return 0;
}

uint32_t RS_AllocColumn(RSCOLUMN *col, uint32_t n)
{
    if (col == nullptr)
        return RS_ERR_GENERAL;
    if (n == 0) {
        col->ind = nullptr;
        col->data = nullptr;
        return 0;
    }
    uint64_t bytes = uint64_t{n} * col->width + 1;
    if (bytes > UINT32_MAX)
        return RS_ERR_NOMEM;
    auto *data = static_cast<uint8_t *>(rs_p_calloc(1, static_cast<size_t>(bytes)));
    if (data == nullptr)
        return RS_ERR_NOMEM;
    auto *ind = static_cast<uint16_t *>(rs_p_calloc(n, sizeof(uint16_t)));
    if (ind == nullptr) {
        free(data);
        return RS_ERR_NOMEM;
    }
    for (uint32_t i = 0; i < n; i++)
        ind[i] = RS_IND_NULL;
    col->data = data;
    col->ind = ind;
    return 0;
}

uint32_t RS_AllocRows(ROWSET *rs, uint32_t n)
{
    if (rs == nullptr)
        return RS_ERR_GENERAL;
    if (rs->ncols > rs->maxcols)
        return RS_ERR_NOMEM;
    if (n != 0) {
        for (uint16_t c = 0; c < rs->ncols; c++) {
            uint32_t rc = RS_AllocColumn(&rs->cols[c], n);
            if (rc != 0)
                return RS_ERR_NOMEM;
        }
    }
    rs->maxrows = n;
    return 0;
}

void RS_FreeColumn(RSCOLUMN *col, uint32_t n)
{
    if (col == nullptr)
        return;
    /* A column whose storage was never given (a decode that failed before
     * it) has no data block, so there are no cells to visit. */
    if (rs_p_is_cell(col->type) && col->data != nullptr && col->width >= sizeof(RSCELL)) {
        for (uint32_t i = 0; i < n; i++) {
            auto *cell = reinterpret_cast<RSCELL *>(col->data + size_t{i} * col->width);
            free(cell->buffer);
            cell->buffer = nullptr;
        }
    }
    free(col->data);
    free(col->ind);
    col->data = nullptr;
    col->ind = nullptr;
}

void RS_Free(ROWSET *rs)
{
    if (rs == nullptr)
        return;
    if (rs->cols != nullptr) {
        for (uint16_t c = 0; c < rs->maxcols; c++)
            RS_FreeColumn(&rs->cols[c], rs->maxrows);
        free(rs->cols);
        rs->cols = nullptr;
    }
    rs->maxcols = 0;
    rs->maxrows = 0;
    rs->ncols = 0;
    rs->nrows = 0;
}

uint32_t RS_FromColDescs(const COLDESC *descs, uint16_t n, uint32_t rows, ROWSET *rs)
{
    if (rs == nullptr || (descs == nullptr && n != 0))
        return RS_ERR_GENERAL;
    if (RS_Init(rs, n) != 0)
        return RS_ERR_NOMEM;
    for (uint16_t c = 0; c < n; c++) {
        rs->cols[c].type = descs[c].value_type;
        rs->cols[c].width = RS_ValueWidth(descs[c].value_type, descs[c].width);
    }
    rs->ncols = n;
    return RS_AllocRows(rs, rows);
}

COLDESC *RS_AllocColDescs(uint16_t n)
{
    return static_cast<COLDESC *>(rs_p_calloc(n == 0 ? 1 : n, sizeof(COLDESC)));
}

void RS_FreeColDescs(COLDESC *descs, uint16_t n)
{
    if (descs == nullptr)
        return;
    for (uint16_t i = 0; i < n; i++) {
        free(descs[i].qualifier);
        free(descs[i].owner);
        free(descs[i].table);
        free(descs[i].base_column);
    }
    free(descs);
}

void RS_FreeStrList(STRLIST *list)
{
    if (list == nullptr)
        return;
    if (list->texts != nullptr) {
        for (uint32_t i = 0; i < list->count; i++)
            free(list->texts[i]);
        free(list->texts);
        list->texts = nullptr;
    }
    list->count = 0;
}

void RS_FreeSqlInfoTexts(SQLINFO *info)
{
    if (info == nullptr)
        return;
    free(info->text);
    free(info->exec_text);
    info->text = nullptr;
    info->exec_text = nullptr;
}
