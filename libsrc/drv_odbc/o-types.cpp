/*
 * The type cache of an ODBC connection.
 *
 * Connect reads the data source's type list once (the type-information
 * catalog call for all types, on a statement of the backend's own) and
 * keeps, per SQL type, its TYPE_NAME, LITERAL_PREFIX and LITERAL_SUFFIX in
 * a hash table of the connection; the column attributes answer type names
 * and literal texts from it without asking the driver again. The
 * connection owns the table and its entries; Connect fills it, the freeing
 * of the connection record empties it.
 */
#include "drv_odbc/o-cat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "dbsv/drvlayer.h"
#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"
#include "util/log.h"
#include "util/unicode.h"

namespace {

/* A terminated copy of at most units UCS-2 units, for the conversion. */
void odbc_p_WideToString(const uint16_t *ws, size_t units, char *out, uint32_t length)
{
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[units + 1]);
    if (!copy)
        return;
    size_t n = 0;
    while (n < units && ws[n])
        ++n;
    memcpy(copy.get(), ws, n * sizeof(uint16_t));
    copy[n] = 0;
    ucs2_to_ansi_copy(out, copy.get(), length);
}

void odbc_p_NarrowToString(const uint8_t *text, size_t bytes, char *out, uint32_t length)
{
    size_t n = std::min<size_t>(bytes, length);
    n = strnlen(reinterpret_cast<const char *>(text), n);
    memcpy(out, text, n);
}

uint32_t odbc_p_Prefix(const uint8_t *cell, uint32_t size)
{
    uint32_t value = 0;
    switch (size) {
    case 1: value = cell[0]; break;
    case 2: {
        uint16_t v;
        memcpy(&v, cell, sizeof v);
        value = v;
        break;
    }
    default: memcpy(&value, cell, sizeof value); break;
    }
    return value;
}

/* Rows of the type list read per fetch. */
constexpr uint16_t ODBC_TYPE_ROWS_PER_FETCH = 100;

/* DATA_TYPE of row r; false when the column is no integer. */
bool odbc_p_DataType(const RSCOLUMN &column, uint32_t r, int16_t *out)
{
    if (column.ind && column.ind[r] == RS_IND_NULL)
        return false;
    const uint8_t *cell = column.data + static_cast<size_t>(r) * column.width;
    if (column.type == CTYPE_SHORT) {
        memcpy(out, cell, sizeof *out);
        return true;
    }
    if (column.type == CTYPE_LONG) {
        int32_t v;
        memcpy(&v, cell, sizeof v);
        *out = static_cast<int16_t>(v);
        return true;
    }
    return false;
}

/* Stores the rows of one fetched block; false when memory ran short. */
bool odbc_p_StoreTypeRows(HASH_TABLE *cache, const ROWSET &rows)
{
    for (uint32_t r = 0; r < rows.nrows; ++r) {
        int16_t data_type = 0;
        if (!odbc_p_DataType(rows.cols[1], r, &data_type))
            continue;
        char name[sizeof(TYPECACHE_ENTRY::type_name)] = {};
        char prefix[sizeof(TYPECACHE_ENTRY::literal_prefix)] = {};
        char suffix[sizeof(TYPECACHE_ENTRY::literal_suffix)] = {};
        odbc_CellToString(r, &rows.cols[0], name, 60);
        odbc_CellToString(r, &rows.cols[3], prefix, 6);
        odbc_CellToString(r, &rows.cols[4], suffix, 6);
        if (odbc_TypeCachePut(cache, data_type, name, prefix, suffix))
            return false;
    }
    return true;
}

int odbc_p_FreeEntry(void *value, const void *, void *)
{
    free(value);
    return 0;
}

}  // namespace

void odbc_CellToString(uint32_t row, const RSCOLUMN *column, char *out, uint32_t length)
{
    if (!column || !out || !column->data)
        return;
    if (column->ind && column->ind[row] == RS_IND_NULL)
        return;
    const uint8_t *cell = column->data + static_cast<size_t>(row) * column->width;
    switch (column->type) {
    case CTYPE_CHAR:
    case CTYPE_STRING:
        odbc_p_NarrowToString(cell, column->width, out, length);
        break;
    case CTYPE_LONGCHAR: {
        RSCELL c;
        memcpy(&c, cell, sizeof c);
        if (c.buffer)
            odbc_p_NarrowToString(static_cast<const uint8_t *>(c.buffer), c.length, out, length);
        break;
    }
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32: {
        uint32_t size = column->type == CTYPE_VARCHAR8 ? 1 : column->type == CTYPE_VARCHAR16 ? 2 : 4;
        if (column->width < size)
            break;
        uint32_t n = std::min(odbc_p_Prefix(cell, size), column->width - size);
        odbc_p_NarrowToString(cell + size, n, out, length);
        break;
    }
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
        odbc_p_WideToString(reinterpret_cast<const uint16_t *>(cell), column->width / 2, out,
                            length);
        break;
    case CTYPE_LONGWCHAR: {
        RSCELL c;
        memcpy(&c, cell, sizeof c);
        if (c.buffer)
            odbc_p_WideToString(static_cast<const uint16_t *>(c.buffer),
                                std::min<size_t>(c.length, length), out, length);
        break;
    }
    case CTYPE_WVARCHAR32: {
        if (column->width < 4)
            break;
        uint32_t n = std::min(odbc_p_Prefix(cell, 4), (column->width - 4) / 2);
        odbc_p_WideToString(reinterpret_cast<const uint16_t *>(cell + 4),
                            std::min<size_t>(n, length), out, length);
        break;
    }
    default:
        break;
    }
}

HASH_TABLE *ODBC_LoadTypeCache(uint32_t handle, ODBC_CONN *)
{
    HASH_TABLE *cache = hash_create(TYPECACHE_BUCKETS, TYPECACHE_KEY_LENGTH);
    if (!cache)
        return nullptr;
    /* The backend's own statement, which cannot be had before a client
     * asked the agent attribute. It is made with the connection's row
     * limit, which is for clients' results: the cache wants every type. */
    uint32_t stmt = 0;
    if (ODBC_AllocCursor(handle, &stmt) != 0)
        return cache;
    if (auto *record = static_cast<ODBC_STMT *>(handle_lookup(&stmt_handles, stmt)))
        record->max_rows = 0;
    if (ODBC_DDTypeInfo(stmt, SQL_ALL_TYPES) == 0) {
        for (;;) {
            ROWSET rows{};
            bool more = ODBC_Fetch(stmt, ODBC_TYPE_ROWS_PER_FETCH, &rows) == 0 &&
                        rows.ncols > 4 && rows.nrows > 0 && odbc_p_StoreTypeRows(cache, rows);
            RS_Free(&rows);
            if (!more)
                break;
        }
    }
    ODBC_FreeCursor(stmt);
    return cache;
}

int odbc_TypeCachePut(HASH_TABLE *cache, int16_t data_type, const char *type_name,
                      const char *prefix, const char *suffix)
{
    auto *entry = static_cast<TYPECACHE_ENTRY *>(calloc(1, sizeof(TYPECACHE_ENTRY)));
    if (!entry)
        return 16;
    strncpy(entry->type_name, type_name ? type_name : "", 60);
    strncpy(entry->literal_prefix, prefix ? prefix : "", 6);
    strncpy(entry->literal_suffix, suffix ? suffix : "", 6);
    void *old = hash_get(cache, &data_type);
    if (!hash_put(cache, &data_type, entry)) {
        free(entry);
        return 16;
    }
    free(old);
    return 0;
}

void odbc_FreeTypeCache(HASH_TABLE *cache)
{
    if (!cache)
        return;
    hash_foreach(cache, odbc_p_FreeEntry, nullptr);
    hash_destroy(cache);
}
