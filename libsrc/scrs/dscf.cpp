/*
 * The coder of the dataset cache's files (dsc.h).
 *
 * The data file holds the column count and row count (a 4-byte unit each),
 * one (value type, slot width) pair of units per column, then the rows; the
 * index file one 4-byte data-file offset per row. Every item is coded in the
 * stream's direction, in the machine's byte order, without padding; small
 * integers travel in whole units. A routine answers false as soon as a
 * seek, read or write does not move the whole item.
 */
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scrs/dsc.h"
#include "rowset/rsalloc.h"

static_assert(std::endian::native == std::endian::little,
              "the dataset cache's files are coded little-endian");
static_assert(sizeof(off_t) == 8, "dataset cache files need 64-bit file offsets");

namespace {

bool dscf_p_bytes(DSCF *s, void *p, size_t n)
{
    if (n == 0)
        return true;
    if (s->block) {
        if (n > s->block_left)
            return false;
        memcpy(p, s->block, n);
        s->block += n;
        s->block_left -= n;
        return true;
    }
    return s->direction == DSCF_WRITE ? fwrite(p, 1, n, s->file) == n
                                      : fread(p, 1, n, s->file) == n;
}

bool dscf_p_unit(DSCF *s, uint32_t *v)
{
    return dscf_p_bytes(s, v, 4);
}

template <typename T>
bool dscf_p_small(DSCF *s, T *v)
{
    /* Zero- or sign-extended into a unit; reading keeps the low bits. */
    uint32_t unit = static_cast<uint32_t>(static_cast<int32_t>(*v));
    if constexpr (!std::is_signed_v<T>)
        unit = static_cast<uint32_t>(*v);
    if (!dscf_p_unit(s, &unit))
        return false;
    *v = static_cast<T>(unit);
    return true;
}

/* A value with a length prefix of type L in front of its bytes in the slot. */
template <typename L>
bool dscf_p_prefixed(DSCF *s, uint8_t *slot, uint32_t width, uint32_t unit_size)
{
    L length{};
    memcpy(&length, slot, sizeof(L));
    if (!dscf_p_small(s, &length))
        return false;
    const uint64_t bytes = uint64_t{length} * unit_size;
    if (bytes + sizeof(L) > width)
        return false;  /* never past the slot, whatever the file says */
    memcpy(slot, &length, sizeof(L));
    return dscf_p_bytes(s, slot + sizeof(L), static_cast<size_t>(bytes));
}

/* A cell type: the length, then the bytes of the cell's own buffer. */
bool dscf_p_cell(DSCF *s, RSCELL *cell, uint32_t unit_size, uint32_t extra_units)
{
    uint32_t length = cell->length;
    if (!dscf_p_unit(s, &length))
        return false;
    const uint64_t bytes = uint64_t{length} * unit_size;
    if (s->direction == DSCF_READ) {
        if (bytes > UINT32_MAX)
            return false;
        if (cell->buffer == nullptr && (length != 0 || extra_units != 0)) {
            cell->buffer = rs_p_calloc(size_t(bytes) + size_t(extra_units) * unit_size, 1);
            if (cell->buffer == nullptr)
                return false;
        }
        cell->length = length;
    }
    if (bytes != 0 && cell->buffer == nullptr)
        return false;
    if (!dscf_p_bytes(s, cell->buffer, static_cast<size_t>(bytes)))
        return false;
    if (s->direction == DSCF_READ && extra_units != 0)
        memset(static_cast<uint8_t *>(cell->buffer) + bytes, 0, size_t(extra_units) * unit_size);
    return true;
}

bool dscf_p_seek(FILE *f, off_t at, int whence)
{
    return fseeko(f, at, whence) == 0;
}

/* The largest run of rows read from the data file in one piece. */
constexpr off_t DSCF_BLOCK_MAX = off_t{4} << 20;

/*
 * The bytes of the rows from data-file offset `at` up to the row `end`
 * (the file's end when the index has no such row), read in one piece, or
 * null when they are more than a block or cannot be read: the rows are
 * then read item by item. Reading a window of small keys item by item costs
 * a library call per value. The data file is left at `at` either way.
 */
uint8_t *dscf_p_ReadBlock(FILE *data, FILE *index, uint32_t end, uint32_t at, size_t *size)
{
    *size = 0;
    off_t stop = -1;
    uint32_t offset = 0;
    if (dscf_p_seek(index, off_t{4} * end, SEEK_SET) && fread(&offset, 1, 4, index) == 4)
        stop = offset;
    else if (dscf_p_seek(data, 0, SEEK_END))
        stop = ftello(data);
    uint8_t *block = nullptr;
    if (stop > off_t{at} && stop - off_t{at} <= DSCF_BLOCK_MAX &&
        dscf_p_seek(data, at, SEEK_SET)) {
        const auto n = static_cast<size_t>(stop - off_t{at});
        block = static_cast<uint8_t *>(malloc(n));
        if (block && fread(block, 1, n, data) == n) {
            *size = n;
        } else {
            free(block);
            block = nullptr;
        }
    }
    if (!dscf_p_seek(data, at, SEEK_SET)) {
        free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

bool dscf_value(DSCF *s, RSCOLUMN *col, uint32_t row)
{
    uint16_t &ind = col->ind[row];
    int16_t indicator = static_cast<int16_t>(ind);
    if (!dscf_p_small(s, &indicator))
        return false;
    ind = static_cast<uint16_t>(indicator);
    if (ind != RS_IND_PRESENT)
        return true;
    uint8_t *slot = col->data + size_t(row) * col->width;
    switch (col->type) {
    case CTYPE_NONE:
        return true;
    case CTYPE_CHAR:
    case CTYPE_BINARY:
    case CTYPE_STRING:
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
        return dscf_p_bytes(s, slot, col->width);
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
        return dscf_p_small(s, reinterpret_cast<uint8_t *>(slot));
    case CTYPE_TINYINT:
        return dscf_p_small(s, reinterpret_cast<int8_t *>(slot));
    case CTYPE_SHORT: {
        int16_t v;
        memcpy(&v, slot, 2);
        if (!dscf_p_small(s, &v))
            return false;
        memcpy(slot, &v, 2);
        return true;
    }
    case CTYPE_USHORT: {
        uint16_t v;
        memcpy(&v, slot, 2);
        if (!dscf_p_small(s, &v))
            return false;
        memcpy(slot, &v, 2);
        return true;
    }
    case CTYPE_LONG:
    case CTYPE_ULONG:
    case CTYPE_FLOAT:
        return dscf_p_bytes(s, slot, 4);
    case CTYPE_DOUBLE:
        return dscf_p_bytes(s, slot, 8);
    case CTYPE_DATE: {
        RS_DATE d;
        memcpy(&d, slot, sizeof d);
        bool ok = dscf_p_small(s, &d.year) && dscf_p_small(s, &d.month) &&
                  dscf_p_small(s, &d.day);
        memcpy(slot, &d, sizeof d);
        return ok;
    }
    case CTYPE_TIME: {
        RS_TIME t;
        memcpy(&t, slot, sizeof t);
        bool ok = dscf_p_small(s, &t.hour) && dscf_p_small(s, &t.minute) &&
                  dscf_p_small(s, &t.second);
        memcpy(slot, &t, sizeof t);
        return ok;
    }
    case CTYPE_TIMESTAMP: {
        RS_TIMESTAMP t;
        memcpy(&t, slot, sizeof t);
        bool ok = dscf_p_small(s, &t.year) && dscf_p_small(s, &t.month) &&
                  dscf_p_small(s, &t.day) && dscf_p_small(s, &t.hour) &&
                  dscf_p_small(s, &t.minute) && dscf_p_small(s, &t.second) &&
                  dscf_p_unit(s, &t.fraction);
        memcpy(slot, &t, sizeof t);
        return ok;
    }
    case CTYPE_LONGCHAR:
        return dscf_p_cell(s, reinterpret_cast<RSCELL *>(slot), 1, 1);
    case CTYPE_LONGBINARY:
        return dscf_p_cell(s, reinterpret_cast<RSCELL *>(slot), 1, 0);
    case CTYPE_LONGWCHAR:
        return dscf_p_cell(s, reinterpret_cast<RSCELL *>(slot), 2, 1);
    case CTYPE_VARCHAR8:
    case CTYPE_VARBIN8:
        return dscf_p_prefixed<uint8_t>(s, slot, col->width, 1);
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16:
        return dscf_p_prefixed<uint16_t>(s, slot, col->width, 1);
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
        return dscf_p_prefixed<uint32_t>(s, slot, col->width, 1);
    case CTYPE_WVARCHAR32:
        return dscf_p_prefixed<uint32_t>(s, slot, col->width, 2);
    default:
        return false;
    }
}

bool dscf_coldesc(DSCF *s, RSCOLUMN *col, uint32_t rows)
{
    uint32_t type = col->type, width = col->width;
    if (!dscf_p_unit(s, &type) || !dscf_p_unit(s, &width))
        return false;
    if (s->direction == DSCF_WRITE)
        return true;
    if (type > CTYPE_MAX)
        return false;
    col->type = type;
    col->width = (type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR)
                     ? RS_CELL_WIDTH
                     : width;
    return RS_AllocColumn(col, rows) == 0;
}

bool dscf_rows(DSCF *s, ROWSET *rows, uint32_t first, uint32_t count, FILE *index,
               uint32_t in_file)
{
    DSCF idx{s->direction, index};
    if (s->direction == DSCF_WRITE) {
        if (!dscf_p_seek(s->file, 0, SEEK_END) || !dscf_p_seek(index, 0, SEEK_END))
            return false;
        for (uint32_t r = first; r < first + count; ++r) {
            const off_t at = ftello(s->file);
            /* The index holds 32-bit offsets: a row that would start past
             * them cannot be found again, so the write fails. */
            if (at < 0 || static_cast<uint64_t>(at) > UINT32_MAX)
                return false;
            for (uint16_t c = 0; c < rows->ncols; ++c)
                if (!dscf_value(s, &rows->cols[c], r))
                    return false;
            uint32_t offset = static_cast<uint32_t>(at);
            if (!dscf_p_unit(&idx, &offset))
                return false;
        }
        if (!dscf_p_seek(s->file, 0, SEEK_SET))
            return false;
        uint32_t ncols = rows->ncols, total = in_file + count;
        return dscf_p_unit(s, &ncols) && dscf_p_unit(s, &total) && fflush(s->file) == 0 &&
               fflush(index) == 0;
    }
    if (count == 0)
        return true;
    uint32_t offset = 0;
    if (!dscf_p_seek(index, off_t{4} * first, SEEK_SET) || !dscf_p_unit(&idx, &offset) ||
        !dscf_p_seek(s->file, offset, SEEK_SET))
        return false;
    DSCF from = *s;
    size_t size = 0;
    uint8_t *block = s->block ? nullptr
                              : dscf_p_ReadBlock(s->file, index, first + count, offset, &size);
    if (block) {
        from.block = block;
        from.block_left = size;
    }
    bool ok = true;
    for (uint32_t r = 0; ok && r < count; ++r) {
        for (uint16_t c = 0; ok && c < rows->ncols; ++c)
            ok = dscf_value(&from, &rows->cols[c], r);
        if (ok)
            rows->nrows = r + 1;
    }
    free(block);
    return ok;
}

bool dscf_rowset(uint32_t direction, FILE *data, FILE *index, ROWSET *rows, int32_t first,
                 int32_t limit)
{
    if (!data || !index || !rows)
        return false;
    DSCF s{direction, data};
    if (!dscf_p_seek(data, 0, SEEK_SET))
        return false;
    uint16_t ncols = rows->ncols;
    uint32_t nrows = rows->nrows;
    if (!dscf_p_small(&s, &ncols) || !dscf_p_unit(&s, &nrows))
        return false;
    if (ncols == 0 || first < 0 || static_cast<uint32_t>(first) >= nrows)
        return false;
    uint32_t n = nrows - static_cast<uint32_t>(first);
    if (limit > 0 && static_cast<uint32_t>(limit) < n)
        n = static_cast<uint32_t>(limit);
    if (direction == DSCF_READ) {
        if (RS_Init(rows, ncols) != 0)
            return false;
        rows->ncols = ncols;
        rows->maxrows = n;
        rows->nrows = 0;
    }
    for (uint16_t c = 0; c < ncols; ++c)
        if (!dscf_coldesc(&s, &rows->cols[c], n))
            return false;
    return dscf_rows(&s, rows, static_cast<uint32_t>(first), n, index, 0);
}

bool dscf_append(FILE *data, FILE *index, ROWSET *rows)
{
    if (!data || !index || !rows)
        return false;
    if (rows->nrows == 0)
        return true;
    DSCF s{DSCF_READ, data};
    uint32_t ncols = 0, nrows = 0;
    if (!dscf_p_seek(data, 0, SEEK_SET) || !dscf_p_unit(&s, &ncols) || !dscf_p_unit(&s, &nrows))
        return false;
    if (ncols != rows->ncols)
        return false;
    s.direction = DSCF_WRITE;
    return dscf_rows(&s, rows, 0, rows->nrows, index, nrows);
}
