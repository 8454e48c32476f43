/*
 * The type cache of a JDBC connection: for each SQL type the driver's
 * TYPE_NAME, LITERAL_PREFIX and LITERAL_SUFFIX, read once at Connect from
 * the type-information catalog result through the backend's own statement
 * operations. The column attributes answer from it through
 * drv_TypeCacheName and drv_TypeCacheLiteral; JDBC_FreeConnection frees it.
 */
#include <cstdlib>
#include <cstring>

#include "dbsv/drvlayer.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/jdbc.h"
#include "util/handle.h"

namespace {

constexpr uint16_t TYPE_ROWS_PER_FETCH = 100;

const char *types_p_Text(const ROWSET &rows, uint16_t col, uint32_t row)
{
    const RSCOLUMN &c = rows.cols[col];
    if (c.type != CTYPE_STRING)
        return "";
    return reinterpret_cast<const char *>(c.data + size_t{row} * c.width);
}

/* false when an entry could not be made: the load ends with what it has. */
bool types_p_Store(HASH_TABLE *cache, const ROWSET &rows)
{
    for (uint32_t r = 0; r < rows.nrows; r++) {
        auto *entry = static_cast<TYPECACHE_ENTRY *>(calloc(1, sizeof(TYPECACHE_ENTRY)));
        if (!entry)
            return false;
        strncpy(entry->type_name, types_p_Text(rows, 0, r), 60);
        strncpy(entry->literal_prefix, types_p_Text(rows, 3, r), 6);
        strncpy(entry->literal_suffix, types_p_Text(rows, 4, r), 6);
        int16_t type = 0;
        memcpy(&type, rows.cols[1].data + size_t{r} * rows.cols[1].width, sizeof type);
        void *old = hash_get(cache, &type);
        if (!hash_put(cache, &type, entry)) {
            free(entry);
            return false;
        }
        free(old);
    }
    return true;
}

}  // namespace

HASH_TABLE *JDBC_LoadTypeCache(uint32_t conn_handle, JDBC_CONN *)
{
    HASH_TABLE *cache = hash_create(TYPECACHE_BUCKETS, TYPECACHE_KEY_LENGTH);
    if (!cache)
        return nullptr;
    uint32_t handle = 0;
    /* Refused (152) before a client asked the agent attribute: the record
     * stays on the connection, the cache empty. */
    if (JDBC_AllocCursor(conn_handle, &handle) != 0)
        return cache;
    auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
    /* The agent's row limit is for clients' results: the cache wants every type. */
    stmt->max_rows = 0;
    stmt->unicode = 0;
    if (JDBC_DDTypeInfo(handle, 0) == 0) {
        for (;;) {
            ROWSET rows{};
            const bool more = JDBC_Fetch(handle, TYPE_ROWS_PER_FETCH, &rows) == 0 &&
                              rows.ncols >= 5 && rows.nrows > 0 && types_p_Store(cache, rows);
            RS_Free(&rows);
            if (!more)
                break;
        }
    }
    JDBC_FreeCursor(handle);
    return cache;
}
