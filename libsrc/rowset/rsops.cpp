/*
 * Row, column and value operations on row sets.
 *
 * Keysets, result windows, backward fetches, bookmark re-ordering, value
 * checks for optimistic concurrency and the maximum-length cut of Fetch are
 * built from these by the cursor library; the backends use them as well.
 * Everything works in place on records that the caller owns.
 *
 * The storage rule every operation keeps: each defined column has storage
 * for the row set's rows allocated, and each cell of a long-value column in
 * that storage is empty or points to a buffer no other cell points to. The
 * operations check the shapes and the storage they are given before they
 * touch them, because row sets also come decoded from clients; they
 * allocate what they need before they change anything wherever that is
 * possible, so that running out of memory leaves the row set as it was.
 * Allocation goes through rs_p_calloc; nothing here logs.
 */
#include "rowset/rsops.h"

#include <cstdlib>
#include <cstring>

#include "rowset/rsalloc.h"

namespace {

bool rs_p_is_cell(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

uint8_t *rs_p_slot(const RSCOLUMN &col, uint32_t row)
{
    return col.data + size_t{row} * col.width;
}

RSCELL *rs_p_cell(const RSCOLUMN &col, uint32_t row)
{
    return reinterpret_cast<RSCELL *>(rs_p_slot(col, row));
}

/* The bytes a cell's value takes: its length, in UTF-16 units for 26. */
uint64_t rs_p_cell_bytes(uint32_t type, const RSCELL &cell)
{
    return type == CTYPE_LONGWCHAR ? uint64_t{cell.length} * 2 : cell.length;
}

/* The record's counts agree with each other and with its column array. */
bool rs_p_header_ok(const ROWSET *rs)
{
    return rs->ncols <= rs->maxcols && (rs->ncols == 0 || rs->cols != nullptr) &&
           rs->nrows <= rs->maxrows;
}

/* A column holds rows rows that can be read without overrunning it. */
bool rs_p_column_ok(const RSCOLUMN &col, uint32_t rows)
{
    if (rs_p_is_cell(col.type) && col.width < sizeof(RSCELL))
        return false;
    return rows == 0 || (col.data != nullptr && col.ind != nullptr);
}

bool rs_p_columns_ok(const ROWSET *rs)
{
    for (uint16_t c = 0; c < rs->ncols; c++)
        if (!rs_p_column_ok(rs->cols[c], rs->maxrows))
            return false;
    return true;
}

bool rs_p_same_column(const RSCOLUMN &a, const RSCOLUMN &b)
{
    return a.type == b.type && a.width == b.width;
}

/* Frees the buffers of cells from .. to - 1 of a long-value column. */
void rs_p_free_cells(RSCOLUMN &col, uint32_t from, uint32_t to)
{
    if (!rs_p_is_cell(col.type) || col.data == nullptr)
        return;
    for (uint32_t i = from; i < to; i++) {
        RSCELL *cell = rs_p_cell(col, i);
        free(cell->buffer);
        cell->buffer = nullptr;
    }
}

/* Empties the pointers of cells 0 .. n - 1 (their buffers went elsewhere). */
void rs_p_forget_cells(RSCOLUMN &col, uint32_t n)
{
    if (!rs_p_is_cell(col.type))
        return;
    for (uint32_t i = 0; i < n; i++)
        rs_p_cell(col, i)->buffer = nullptr;
}

/*
 * Gives dst (whose pointer must not own anything) a buffer of its own with
 * src's bytes. A cell without a buffer stays without one: a value handed
 * over earlier keeps its length but not its bytes.
 */
bool rs_p_dup_cell(uint32_t type, RSCELL *dst, RSCELL src)
{
    dst->length = src.length;
    dst->buffer = nullptr;
    uint64_t n = rs_p_cell_bytes(type, src);
    if (src.buffer == nullptr || n == 0)
        return true;
    void *copy = rs_p_calloc(1, size_t(n));
    if (copy == nullptr)
        return false;
    memcpy(copy, src.buffer, size_t(n));
    dst->buffer = copy;
    return true;
}

/*
 * Gives every present cell of rows 0 .. n - 1 a copy of its own; the
 * pointers in col are taken to be borrowed. On failure every pointer that
 * is not yet a copy is emptied, so that the column can be released.
 */
bool rs_p_own_cells(RSCOLUMN &col, uint32_t n)
{
    if (!rs_p_is_cell(col.type))
        return true;
    for (uint32_t i = 0; i < n; i++) {
        RSCELL *cell = rs_p_cell(col, i);
        RSCELL borrowed = *cell;
        cell->buffer = nullptr;
        if (col.ind[i] == RS_IND_NULL)
            continue;
        if (!rs_p_dup_cell(col.type, cell, borrowed)) {
            for (uint32_t k = i + 1; k < n; k++)
                rs_p_cell(col, k)->buffer = nullptr;
            return false;
        }
    }
    return true;
}

/*
 * Storage of columns that lie past the column count is meaningless but
 * sized for the old rows allocated; it is released before that number
 * changes, so that a later release never visits cells it does not have.
 */
void rs_p_drop_undefined(ROWSET *rs)
{
    if (rs->cols == nullptr)
        return;
    for (uint16_t c = rs->ncols; c < rs->maxcols; c++)
        RS_FreeColumn(&rs->cols[c], rs->maxrows);
}

/* memcpy that accepts the empty storage of a column without rows. */
void rs_p_copy(void *dst, const void *src, size_t n)
{
    if (n != 0)
        memcpy(dst, src, n);
}

uint32_t rs_p_load_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint16_t rs_p_load_u16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void rs_p_store_u32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

void rs_p_store_u16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, sizeof v);
}

/* UTF-16 units before the first 0 unit among the first max units. */
uint32_t rs_p_wide_len(const uint8_t *p, uint32_t max)
{
    uint32_t n = 0;
    while (n < max && rs_p_load_u16(p + size_t{n} * 2) != 0)
        n++;
    return n;
}

/*
 * Replaces a fixed-width or length-prefixed column by one of type ntype and
 * slot width nw over the same rows. Fixed texts and binaries gain a u32
 * length prefix; the others keep their bytes at the start of the wider
 * slot. Never writes past the new slot, whatever the widths.
 */
uint32_t rs_p_widen(RSCOLUMN &col, uint32_t ntype, uint32_t nw, uint32_t rows, bool measure)
{
    RSCOLUMN fresh{ntype, nw, nullptr, nullptr};
    if (RS_AllocColumn(&fresh, rows) != 0)
        return RS_ERR_NOMEM;
    const uint32_t ow = col.width;
    const bool prefix = ntype != col.type;
    for (uint32_t i = 0; i < rows; i++) {
        fresh.ind[i] = col.ind[i];
        if (col.ind[i] == RS_IND_NULL)
            continue;
        const uint8_t *src = rs_p_slot(col, i);
        uint8_t *dst = rs_p_slot(fresh, i);
        if (!prefix) {
            memcpy(dst, src, ow < nw ? ow : nw);
            continue;
        }
        uint32_t room = nw - 4; /* nw is at least 4 for types 20, 23, 27 */
        uint32_t bytes = ow < room ? ow : room;
        uint32_t length;
        if (col.type == CTYPE_WCHAR) {
            bytes &= ~1u;
            length = measure ? rs_p_wide_len(src, bytes / 2) : bytes / 2;
        } else if (col.type == CTYPE_CHAR && measure) {
            length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(src), bytes));
        } else {
            length = bytes;
        }
        rs_p_store_u32(dst, length);
        memcpy(dst + 4, src, bytes);
    }
    RS_FreeColumn(&col, 0);
    col = fresh;
    return 0;
}

/* Long values: cells shorter than nbytes get a zeroed buffer of nbytes. */
uint32_t rs_p_grow_cells(RSCOLUMN &col, uint32_t nbytes, uint32_t rows)
{
    if (rows == 0 || nbytes == 0)
        return 0;
    auto **fresh = static_cast<void **>(rs_p_calloc(rows, sizeof(void *)));
    if (fresh == nullptr)
        return RS_ERR_NOMEM;
    for (uint32_t i = 0; i < rows; i++) {
        if (rs_p_cell_bytes(col.type, *rs_p_cell(col, i)) >= nbytes)
            continue;
        fresh[i] = rs_p_calloc(1, nbytes);
        if (fresh[i] == nullptr) {
            for (uint32_t k = 0; k < i; k++)
                free(fresh[k]);
            free(fresh);
            return RS_ERR_NOMEM;
        }
    }
    for (uint32_t i = 0; i < rows; i++) {
        if (fresh[i] == nullptr)
            continue;
        RSCELL *cell = rs_p_cell(col, i);
        if (col.ind[i] != RS_IND_NULL && cell->buffer != nullptr)
            memcpy(fresh[i], cell->buffer, size_t(rs_p_cell_bytes(col.type, *cell)));
        free(cell->buffer);
        cell->buffer = fresh[i];
    }
    free(fresh);
    return 0;
}

/* Counts that callers compare as signed 32-bit row numbers. */
constexpr uint64_t RS_MAX_ROWS = 0x7FFFFFFF;

} // namespace

/* Rows */

uint32_t RS_InsertRow(ROWSET *rs, uint32_t row)
{
    if (rs == nullptr || !rs_p_header_ok(rs) || rs->ncols == 0 || rs->nrows >= rs->maxrows ||
        row > rs->nrows || !rs_p_columns_ok(rs))
        return RS_ERR_GENERAL;
    const uint32_t tail = rs->nrows - row;
    for (uint16_t c = 0; c < rs->ncols; c++) {
        RSCOLUMN &col = rs->cols[c];
        /* The free slot at the row count is overwritten by the tail. */
        rs_p_free_cells(col, rs->nrows, rs->nrows + 1);
        memmove(rs_p_slot(col, row + 1), rs_p_slot(col, row), size_t{tail} * col.width);
        memmove(col.ind + row + 1, col.ind + row, size_t{tail} * sizeof(uint16_t));
        memset(rs_p_slot(col, row), 0, col.width);
        col.ind[row] = RS_IND_NULL;
    }
    rs->nrows++;
    return 0;
}

uint32_t RS_RowsEqual(const ROWSET *a, uint32_t i, const ROWSET *b, uint32_t j, int *equal)
{
    if (equal == nullptr)
        return RS_ERR_GENERAL;
    *equal = 0;
    if (a == nullptr || b == nullptr || !rs_p_header_ok(a) || !rs_p_header_ok(b) ||
        a->nrows == 0 || b->nrows == 0 || i >= a->nrows || j >= b->nrows ||
        a->ncols != b->ncols)
        return RS_ERR_GENERAL;
    bool same = true;
    for (uint16_t c = 0; c < a->ncols && same; c++) {
        const RSCOLUMN &ca = a->cols[c];
        const RSCOLUMN &cb = b->cols[c];
        if (!rs_p_same_column(ca, cb) || !rs_p_column_ok(ca, a->maxrows) ||
            !rs_p_column_ok(cb, b->maxrows))
            return RS_ERR_GENERAL;
        if (rs_p_is_cell(ca.type)) {
            const RSCELL *x = rs_p_cell(ca, i);
            const RSCELL *y = rs_p_cell(cb, j);
            uint64_t n = rs_p_cell_bytes(ca.type, *x);
            if (x->length != y->length)
                same = false;
            else if (n == 0 || (x->buffer == nullptr && y->buffer == nullptr))
                same = true;
            else if (x->buffer == nullptr || y->buffer == nullptr)
                same = false; /* a handed-over value no longer has its bytes */
            else
                same = memcmp(x->buffer, y->buffer, size_t(n)) == 0;
        } else {
            same = memcmp(rs_p_slot(ca, i), rs_p_slot(cb, j), ca.width) == 0;
        }
    }
    *equal = same ? 1 : 0;
    return 0;
}

uint32_t RS_ValuesEqual(const ROWSET *a, uint16_t ac, uint32_t i, const ROWSET *b, uint16_t bc,
                        uint32_t j, int *equal)
{
    if (equal == nullptr)
        return RS_ERR_GENERAL;
    *equal = 0;
    if (a == nullptr || b == nullptr || !rs_p_header_ok(a) || !rs_p_header_ok(b) ||
        ac >= a->ncols || bc >= b->ncols || i >= a->nrows || j >= b->nrows)
        return RS_ERR_GENERAL;
    const RSCOLUMN &ca = a->cols[ac];
    const RSCOLUMN &cb = b->cols[bc];
    if (!rs_p_column_ok(ca, a->maxrows) || !rs_p_column_ok(cb, b->maxrows))
        return RS_ERR_GENERAL;
    if (ca.type != cb.type)
        return 0;
    const bool null_a = ca.ind[i] == RS_IND_NULL, null_b = cb.ind[j] == RS_IND_NULL;
    if (null_a || null_b) {
        *equal = null_a && null_b ? 1 : 0;
        return 0;
    }
    auto room = [](const RSCOLUMN &col, uint32_t row) -> uint64_t {
        return rs_p_is_cell(col.type) ? rs_p_cell_bytes(col.type, *rs_p_cell(col, row)) : col.width;
    };
    const uint64_t na = room(ca, i), nb = room(cb, j);
    if (na > UINT32_MAX - 1 || nb > UINT32_MAX - 1)
        return RS_ERR_GENERAL;
    auto *x = static_cast<uint8_t *>(rs_p_calloc(size_t(na) + 1, 1));
    auto *y = static_cast<uint8_t *>(rs_p_calloc(size_t(nb) + 1, 1));
    uint32_t rc = x && y ? 0u : uint32_t{RS_ERR_NOMEM};
    uint32_t la = static_cast<uint32_t>(na) + 1, lb = static_cast<uint32_t>(nb) + 1;
    if (rc == 0 && (rc = RS_GetValue(a, int32_t(i), ac, x, &la)) == 0 &&
        (rc = RS_GetValue(b, int32_t(j), bc, y, &lb)) == 0)
        *equal = la == lb && (la == 0 || memcmp(x, y, la) == 0) ? 1 : 0;
    free(x);
    free(y);
    return rc;
}

uint32_t RS_CopyRow(ROWSET *target, ROWSET *source, uint32_t trow, uint32_t srow, int handover)
{
    if (target == nullptr || source == nullptr || !rs_p_header_ok(target) ||
        !rs_p_header_ok(source) || target->ncols != source->ncols || source->nrows == 0 ||
        srow >= source->nrows)
        return RS_ERR_GENERAL;
    const bool append = trow >= target->nrows;
    if (append) {
        if (target->maxrows == 0 || trow >= target->maxrows)
            return RS_ERR_GENERAL;
        trow = target->nrows;
    }
    /* Every column is checked before the first one changes. */
    for (uint16_t c = 0; c < target->ncols; c++)
        if (!rs_p_same_column(target->cols[c], source->cols[c]) ||
            !rs_p_column_ok(target->cols[c], target->maxrows) ||
            !rs_p_column_ok(source->cols[c], source->maxrows))
            return RS_ERR_GENERAL;
    if (target == source && trow == srow)
        return 0; /* a row onto itself: freeing the target would free the source */
    for (uint16_t c = 0; c < target->ncols; c++) {
        RSCOLUMN &tc = target->cols[c];
        RSCOLUMN &sc = source->cols[c];
        const bool cell = rs_p_is_cell(tc.type);
        if (cell)
            rs_p_free_cells(tc, trow, trow + 1);
        memcpy(rs_p_slot(tc, trow), rs_p_slot(sc, srow), tc.width);
        tc.ind[trow] = sc.ind[srow];
        if (!cell)
            continue;
        RSCELL *tcell = rs_p_cell(tc, trow);
        RSCELL *scell = rs_p_cell(sc, srow);
        if (handover) {
            scell->buffer = nullptr;
        } else if (sc.ind[srow] == RS_IND_NULL) {
            tcell->buffer = nullptr;
        } else if (!rs_p_dup_cell(tc.type, tcell, *scell)) {
            tcell->buffer = nullptr;
            tc.ind[trow] = RS_IND_NULL;
            return RS_ERR_NOMEM;
        }
    }
    if (append)
        target->nrows++;
    return 0;
}

uint32_t RS_AppendRows(ROWSET *target, ROWSET *source)
{
    if (target == nullptr || source == nullptr)
        return RS_ERR_GENERAL;
    if (source->nrows == 0)
        return 0;
    /* Another shape would be read and written past its slots; the row set
     * itself would hand its buffers to itself twice. */
    if (target == source || !rs_p_header_ok(target) || !rs_p_header_ok(source) ||
        target->ncols != source->ncols || !rs_p_columns_ok(target) || !rs_p_columns_ok(source))
        return RS_ERR_GENERAL;
    const uint16_t ncols = target->ncols;
    for (uint16_t c = 0; c < ncols; c++)
        if (!rs_p_same_column(target->cols[c], source->cols[c]))
            return RS_ERR_GENERAL;
    const uint64_t total = uint64_t{target->nrows} + source->nrows;
    if (total > RS_MAX_ROWS)
        return RS_ERR_NOMEM;
    const auto rows = static_cast<uint32_t>(total);

    /* All new storage first: a failure then leaves both row sets whole. */
    RSCOLUMN *fresh = nullptr;
    if (ncols != 0) {
        fresh = static_cast<RSCOLUMN *>(rs_p_calloc(ncols, sizeof(RSCOLUMN)));
        if (fresh == nullptr)
            return RS_ERR_NOMEM;
        for (uint16_t c = 0; c < ncols; c++) {
            fresh[c].type = target->cols[c].type;
            fresh[c].width = target->cols[c].width;
            if (RS_AllocColumn(&fresh[c], rows) != 0) {
                for (uint16_t k = 0; k < c; k++)
                    RS_FreeColumn(&fresh[k], 0);
                free(fresh);
                return RS_ERR_NOMEM;
            }
        }
    }
    rs_p_drop_undefined(target);
    for (uint16_t c = 0; c < ncols; c++) {
        RSCOLUMN &tc = target->cols[c];
        RSCOLUMN &sc = source->cols[c];
        RSCOLUMN &nc = fresh[c];
        const size_t w = tc.width;
        rs_p_copy(nc.data, tc.data, target->nrows * w);
        rs_p_copy(nc.ind, tc.ind, target->nrows * sizeof(uint16_t));
        rs_p_copy(nc.data + target->nrows * w, sc.data, source->nrows * w);
        rs_p_copy(nc.ind + target->nrows, sc.ind, source->nrows * sizeof(uint16_t));
        /* The target's values moved with their cells; cells past its row
         * count are dropped with the old storage. */
        rs_p_free_cells(tc, target->nrows, target->maxrows);
        rs_p_forget_cells(sc, source->nrows);
        free(tc.data);
        free(tc.ind);
        tc.data = nc.data;
        tc.ind = nc.ind;
    }
    free(fresh);
    target->nrows = rows;
    target->maxrows = rows;
    return 0;
}

uint32_t RS_InitLike(ROWSET **rs, const ROWSET *tmpl, uint32_t rows)
{
    if (rs == nullptr || tmpl == nullptr || !rs_p_header_ok(tmpl))
        return RS_ERR_GENERAL;
    /* Built apart first: the template may be the row set being reused. */
    ROWSET shaped{};
    uint32_t rc = RS_Init(&shaped, tmpl->maxcols);
    if (rc == 0) {
        for (uint16_t c = 0; c < tmpl->ncols; c++) {
            shaped.cols[c].type = tmpl->cols[c].type;
            shaped.cols[c].width = tmpl->cols[c].width;
        }
        shaped.ncols = tmpl->ncols;
        rc = RS_AllocRows(&shaped, rows);
    }
    ROWSET *record = *rs;
    if (rc == 0 && record == nullptr) {
        record = static_cast<ROWSET *>(rs_p_calloc(1, sizeof(ROWSET)));
        if (record == nullptr)
            rc = RS_ERR_NOMEM;
    }
    if (rc != 0) {
        RS_Free(&shaped);
        if (*rs != nullptr)
            RS_Free(*rs);
        return rc;
    }
    RS_Free(record);
    *record = shaped;
    *rs = record;
    return 0;
}

uint32_t RS_ReverseRows(ROWSET **rs)
{
    if (rs == nullptr || *rs == nullptr)
        return RS_ERR_GENERAL;
    ROWSET *old = *rs;
    if (!rs_p_header_ok(old) || !rs_p_columns_ok(old))
        return RS_ERR_GENERAL;
    ROWSET *rev = nullptr;
    uint32_t rc = RS_InitLike(&rev, old, old->maxrows);
    if (rc != 0)
        return rc;
    /* The old row set is released right after, so its long values are
     * handed over rather than copied: nothing can fail past this point. */
    const uint32_t n = old->nrows;
    for (uint16_t c = 0; c < old->ncols; c++) {
        RSCOLUMN &from = old->cols[c];
        RSCOLUMN &to = rev->cols[c];
        for (uint32_t i = 0; i < n; i++) {
            memcpy(rs_p_slot(to, n - 1 - i), rs_p_slot(from, i), from.width);
            to.ind[n - 1 - i] = from.ind[i];
        }
        rs_p_forget_cells(from, n);
    }
    rev->nrows = n;
    RS_Free(old);
    free(old);
    *rs = rev;
    return 0;
}

uint32_t RS_Clone(ROWSET **out, const ROWSET *src)
{
    if (out == nullptr)
        return RS_ERR_GENERAL;
    *out = nullptr;
    if (src == nullptr || !rs_p_header_ok(src) || !rs_p_columns_ok(src))
        return RS_ERR_GENERAL;
    auto *copy = static_cast<ROWSET *>(rs_p_calloc(1, sizeof(ROWSET)));
    if (copy == nullptr)
        return RS_ERR_NOMEM;
    if (RS_Init(copy, src->maxcols) != 0) {
        free(copy);
        return RS_ERR_NOMEM;
    }
    if (src->nrows == 0) {
        *out = copy;
        return 0;
    }
    copy->ncols = src->ncols;
    for (uint16_t c = 0; c < src->ncols; c++) {
        copy->cols[c].type = src->cols[c].type;
        copy->cols[c].width = src->cols[c].width;
    }
    uint32_t rc = RS_AllocRows(copy, src->maxrows);
    for (uint16_t c = 0; rc == 0 && c < src->ncols; c++) {
        const RSCOLUMN &from = src->cols[c];
        RSCOLUMN &to = copy->cols[c];
        memcpy(to.data, from.data, size_t{src->nrows} * from.width);
        memcpy(to.ind, from.ind, size_t{src->nrows} * sizeof(uint16_t));
        /* Every cell of the clone owns its buffer, NULL or not. */
        if (rs_p_is_cell(to.type)) {
            rs_p_forget_cells(to, src->nrows);
            for (uint32_t i = 0; i < src->nrows; i++) {
                if (!rs_p_dup_cell(to.type, rs_p_cell(to, i), *rs_p_cell(from, i))) {
                    rc = RS_ERR_NOMEM;
                    break;
                }
            }
        }
    }
    if (rc != 0) {
        RS_Free(copy);
        free(copy);
        return RS_ERR_NOMEM;
    }
    copy->nrows = src->nrows;
    *out = copy;
    return 0;
}

/* Columns */

uint32_t RS_ColumnType(const ROWSET *rs, uint16_t column, uint32_t *type, uint32_t *width)
{
    if (type != nullptr)
        *type = 0;
    if (width != nullptr)
        *width = 0;
    if (rs == nullptr || type == nullptr || width == nullptr || !rs_p_header_ok(rs) ||
        column >= rs->ncols)
        return RS_ERR_GENERAL;
    *type = rs->cols[column].type;
    *width = rs->cols[column].width;
    return 0;
}

uint32_t RS_InsertColumn(ROWSET *rs, uint16_t index, uint32_t type, uint32_t width)
{
    if (rs == nullptr || !rs_p_header_ok(rs) || index > rs->ncols || rs->ncols == UINT16_MAX)
        return RS_ERR_GENERAL;
    /* A cell is 16 bytes whatever width the caller had in mind. */
    RSCOLUMN added{type, rs_p_is_cell(type) ? RS_CELL_WIDTH : width, nullptr, nullptr};
    if (RS_AllocColumn(&added, rs->maxrows) != 0)
        return RS_ERR_NOMEM;
    const uint16_t n = rs->ncols;
    auto *cols = static_cast<RSCOLUMN *>(rs_p_calloc(size_t{n} + 1, sizeof(RSCOLUMN)));
    if (cols == nullptr) {
        RS_FreeColumn(&added, 0);
        return RS_ERR_NOMEM;
    }
    if (index != 0)
        memcpy(cols, rs->cols, index * sizeof(RSCOLUMN));
    cols[index] = added;
    if (n != index)
        memcpy(cols + index + 1, rs->cols + index, (n - index) * sizeof(RSCOLUMN));
    rs_p_drop_undefined(rs);
    free(rs->cols);
    rs->cols = cols;
    rs->maxcols = static_cast<uint16_t>(n + 1);
    rs->ncols = static_cast<uint16_t>(n + 1);
    return 0;
}

uint32_t RS_DeleteColumn(ROWSET *rs, uint16_t index)
{
    if (rs == nullptr || !rs_p_header_ok(rs) || index >= rs->ncols)
        return RS_ERR_GENERAL;
    /* Cells past the row count may still own buffers: all allocated rows. */
    RS_FreeColumn(&rs->cols[index], rs->maxrows);
    const uint16_t last = static_cast<uint16_t>(rs->ncols - 1);
    if (last != index)
        memmove(rs->cols + index, rs->cols + index + 1, (last - index) * sizeof(RSCOLUMN));
    rs->cols[last] = RSCOLUMN{};
    rs->ncols = last;
    return 0;
}

uint32_t RS_PrependColumns(ROWSET *target, ROWSET *front)
{
    if (target == nullptr || front == nullptr || target == front || target->cols == nullptr ||
        front->cols == nullptr || !rs_p_header_ok(target) || !rs_p_header_ok(front) ||
        target->nrows != front->nrows)
        return RS_ERR_GENERAL;
    const uint32_t sum = uint32_t{target->ncols} + front->ncols;
    /* The front's columns must hold every row the target says it has. */
    if (sum > UINT16_MAX || front->maxrows < target->maxrows || !rs_p_columns_ok(target) ||
        !rs_p_columns_ok(front))
        return RS_ERR_GENERAL;
    RSCOLUMN *cols = nullptr;
    if (sum != 0) {
        cols = static_cast<RSCOLUMN *>(rs_p_calloc(sum, sizeof(RSCOLUMN)));
        if (cols == nullptr)
            return RS_ERR_NOMEM;
    }
    for (uint16_t c = 0; c < front->ncols; c++) {
        RSCOLUMN &moved = front->cols[c];
        /* Cells past the target's rows allocated would never be released. */
        rs_p_free_cells(moved, target->maxrows, front->maxrows);
        cols[c] = moved;
        moved.data = nullptr;
        moved.ind = nullptr;
    }
    if (target->ncols != 0)
        memcpy(cols + front->ncols, target->cols, target->ncols * sizeof(RSCOLUMN));
    rs_p_drop_undefined(target);
    free(target->cols);
    target->cols = cols;
    target->maxcols = static_cast<uint16_t>(sum);
    target->ncols = static_cast<uint16_t>(sum);
    return 0;
}

uint32_t RS_CopyColumn(ROWSET *target, const ROWSET *source, uint16_t tcol, uint16_t scol)
{
    if (target == nullptr || source == nullptr || (target == source && tcol == scol) ||
        !rs_p_header_ok(target) || !rs_p_header_ok(source) || tcol >= target->ncols ||
        scol >= source->ncols)
        return RS_ERR_GENERAL;
    if (target->nrows != 0 &&
        (target->nrows != source->nrows || target->maxrows != target->nrows))
        return RS_ERR_GENERAL;
    const RSCOLUMN &from = source->cols[scol];
    if (!rs_p_same_column(target->cols[tcol], from) || !rs_p_column_ok(from, source->maxrows))
        return RS_ERR_GENERAL;
    const uint32_t n = source->nrows;
    if (n == 0)
        return 0;
    /* A target without rows takes the source's row count; its other columns
     * get storage for exactly that many rows too, so that none of them is
     * smaller than the rows allocated (or owns cells past them). */
    const bool reshape = target->nrows == 0 && target->maxrows != n;
    const uint16_t ncols = target->ncols;
    RSCOLUMN *fresh = static_cast<RSCOLUMN *>(rs_p_calloc(ncols, sizeof(RSCOLUMN)));
    if (fresh == nullptr)
        return RS_ERR_NOMEM;
    uint32_t rc = 0;
    for (uint16_t c = 0; c < ncols && rc == 0; c++) {
        if (c != tcol && !reshape)
            continue;
        fresh[c].type = target->cols[c].type;
        fresh[c].width = target->cols[c].width;
        rc = RS_AllocColumn(&fresh[c], n);
    }
    if (rc == 0) {
        RSCOLUMN &to = fresh[tcol];
        memcpy(to.data, from.data, size_t{n} * from.width);
        memcpy(to.ind, from.ind, size_t{n} * sizeof(uint16_t));
        if (!rs_p_own_cells(to, n))
            rc = RS_ERR_NOMEM;
    }
    if (rc != 0) {
        for (uint16_t c = 0; c < ncols; c++)
            RS_FreeColumn(&fresh[c], c == tcol ? n : 0);
        free(fresh);
        return RS_ERR_NOMEM;
    }
    if (reshape)
        rs_p_drop_undefined(target);
    for (uint16_t c = 0; c < ncols; c++) {
        if (c != tcol && !reshape)
            continue;
        RS_FreeColumn(&target->cols[c], target->maxrows);
        target->cols[c].data = fresh[c].data;
        target->cols[c].ind = fresh[c].ind;
    }
    free(fresh);
    if (target->nrows == 0) {
        target->nrows = n;
        target->maxrows = n;
    }
    return 0;
}

uint32_t RS_RetypeColumn(ROWSET *rs, uint16_t column, uint32_t new_width, int measure)
{
    if (rs == nullptr || !rs_p_header_ok(rs) || column >= rs->ncols)
        return RS_ERR_GENERAL;
    RSCOLUMN &col = rs->cols[column];
    if (!rs_p_column_ok(col, rs->maxrows))
        return RS_ERR_GENERAL;
    const uint32_t rows = rs->maxrows;
    switch (col.type) {
    case CTYPE_CHAR:
    case CTYPE_BINARY: {
        if (new_width <= col.width)
            return 0;
        uint32_t ntype = col.type == CTYPE_CHAR ? CTYPE_VARCHAR32 : CTYPE_VARBIN32;
        return rs_p_widen(col, ntype, RS_ValueWidth(ntype, new_width), rows, measure != 0);
    }
    case CTYPE_WCHAR: {
        uint32_t nw = RS_ValueWidth(CTYPE_WVARCHAR32, new_width);
        if (nw <= col.width)
            return 0;
        return rs_p_widen(col, CTYPE_WVARCHAR32, nw, rows, measure != 0);
    }
    case CTYPE_STRING:
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
    case CTYPE_WSTRING:
    case CTYPE_WVARCHAR32: {
        uint32_t nw = RS_ValueWidth(col.type, new_width);
        if (nw <= col.width)
            return 0;
        return rs_p_widen(col, col.type, nw, rows, false);
    }
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR:
        return rs_p_grow_cells(col, new_width, rows);
    default:
        return 0;
    }
}

/* Values */

uint32_t RS_GetValue(const ROWSET *rs, int32_t row, uint16_t column, void *buf, uint32_t *length)
{
    if (rs == nullptr || buf == nullptr || length == nullptr || !rs_p_header_ok(rs) ||
        column >= rs->ncols || row < 0 || uint32_t(row) >= rs->nrows)
        return RS_ERR_GENERAL;
    const RSCOLUMN &col = rs->cols[column];
    if (!rs_p_column_ok(col, rs->maxrows))
        return RS_ERR_GENERAL;
    if (*length == 0)
        return 0;
    const auto r = uint32_t(row);
    if (col.ind[r] == RS_IND_NULL) {
        *length = 0;
        return 0;
    }
    /* A length prefix or a missing NUL never takes the read past the slot. */
    const uint8_t *slot = rs_p_slot(col, r);
    const uint32_t w = col.width;
    const uint8_t *bytes = slot;
    uint64_t n = w;
    auto prefixed = [&](uint32_t prefix, uint64_t len, uint64_t unit) {
        uint64_t room = w > prefix ? (w - prefix) / unit * unit : 0;
        bytes = slot + prefix;
        n = len * unit < room ? len * unit : room;
    };
    switch (col.type) {
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR: {
        const RSCELL *cell = rs_p_cell(col, r);
        bytes = static_cast<const uint8_t *>(cell->buffer);
        n = bytes == nullptr ? 0 : rs_p_cell_bytes(col.type, *cell);
        break;
    }
    case CTYPE_STRING:
        n = strnlen(reinterpret_cast<const char *>(slot), w);
        break;
    case CTYPE_VARCHAR8:
    case CTYPE_VARBIN8:
        prefixed(1, w >= 1 ? slot[0] : 0, 1);
        break;
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16:
        prefixed(2, w >= 2 ? rs_p_load_u16(slot) : 0, 1);
        break;
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
        prefixed(4, w >= 4 ? rs_p_load_u32(slot) : 0, 1);
        break;
    case CTYPE_WSTRING:
        n = uint64_t{rs_p_wide_len(slot, w / 2)} * 2;
        break;
    case CTYPE_WVARCHAR32:
        prefixed(4, w >= 4 ? rs_p_load_u32(slot) : 0, 2);
        break;
    default:
        break;
    }
    if (n < *length)
        *length = static_cast<uint32_t>(n);
    if (*length != 0)
        memcpy(buf, bytes, *length);
    return 0;
}

uint32_t RS_TruncateValues(ROWSET *rs, uint32_t max)
{
    if (rs == nullptr || !rs_p_header_ok(rs) || !rs_p_columns_ok(rs))
        return RS_ERR_GENERAL;
    for (uint16_t c = 0; c < rs->ncols; c++) {
        RSCOLUMN &col = rs->cols[c];
        if (col.type == CTYPE_CHAR || col.type == CTYPE_BINARY) {
            if (col.width <= max)
                continue;
            if (col.width == UINT32_MAX)
                return RS_ERR_NOMEM;
            uint32_t rc = RS_RetypeColumn(rs, c, col.width + 1, 0);
            if (rc != 0)
                return rc;
        } else if (col.type == CTYPE_WCHAR) {
            if (col.width / 2 <= max)
                continue;
            uint32_t rc = RS_RetypeColumn(rs, c, col.width / 2 + 1, 0);
            if (rc != 0)
                return rc;
        }
        for (uint32_t i = 0; i < rs->nrows; i++) {
            if (col.ind[i] == RS_IND_NULL)
                continue;
            uint8_t *slot = rs_p_slot(col, i);
            switch (col.type) {
            case CTYPE_STRING:
                if (col.width >= 1 && col.width - 1 > max)
                    slot[max] = 0;
                break;
            case CTYPE_WSTRING:
                if (col.width / 2 >= 1 && col.width / 2 - 1 > max)
                    rs_p_store_u16(slot + size_t{max} * 2, 0);
                break;
            case CTYPE_LONGCHAR:
            case CTYPE_LONGBINARY:
            case CTYPE_LONGWCHAR: {
                RSCELL *cell = rs_p_cell(col, i);
                if (cell->length > max)
                    cell->length = max;
                break;
            }
            case CTYPE_VARCHAR32:
            case CTYPE_VARBIN32:
            case CTYPE_WVARCHAR32:
                if (col.width >= 4 && rs_p_load_u32(slot) > max)
                    rs_p_store_u32(slot, max);
                break;
            case CTYPE_VARCHAR8:
            case CTYPE_VARBIN8:
                if (col.width >= 1 && slot[0] > max)
                    slot[0] = static_cast<uint8_t>(max);
                break;
            case CTYPE_VARCHAR16:
            case CTYPE_VARBIN16:
                if (col.width >= 2 && rs_p_load_u16(slot) > max)
                    rs_p_store_u16(slot, static_cast<uint16_t>(max));
                break;
            default:
                break;
            }
        }
    }
    return 0;
}
