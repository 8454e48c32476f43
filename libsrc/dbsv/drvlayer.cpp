/*
 * The driver-layer operations both backends share: four slots of their
 * tables and the order of their Disconnect, the Tables argument classification, the type-cache lookups, the
 * statement-option fallback table and the cursor-sensitivity setting.
 *
 * The backend's tables point their slots 14, 43, 51 and 53 here, and their
 * Disconnect slots answer with drv_Disconnect; the slots find statements in
 * the linked backend's stmt_handles and call its own functions by name
 * (backend.h). The rest is called by the backends.
 */
#include "dbsv/drvlayer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rowset/rowset.h"
#include "scrs/scscursor.h"
#include "util/hash.h"

namespace {

bool drv_p_stmt_exists(uint32_t stmt) { return handle_lookup(&stmt_handles, stmt) != nullptr; }

bool drv_p_stmt_of(const STMT_HEAD *stmt, const CONN_HEAD *conn)
{
    // The connection is compared by record address, and a null statement answers false, so a
    // failed handle_lookup can be passed straight in.
    return stmt && stmt->conn == conn;
}

/* A row set handed to a slot as taken: what it holds, then the record. */
void drv_p_release_rows(ROWSET *rows)
{
    // RS_Free reads the record to release what it holds, so it has to run before the record itself
    // goes. The record must come from the malloc family.
    RS_Free(rows);
    free(rows);
}

// A lone "%" is also given. drv_ClassifyTablesArgs relies on that when it looks for conflicts
// between arguments.
bool drv_p_given(const char *text) { return text && text[0]; }
bool drv_p_lone_percent(const char *text) { return text && text[0] == '%' && !text[1]; }

const TYPECACHE_ENTRY *drv_p_type_entry(HASH_TABLE *cache, uint32_t sql_type)
{
    if (!cache)
        return nullptr;
    // Only the low 16 bits make the key, so a sign-extended negative type finds its entry:
    // 0xFFFFFFF7 becomes 0xFFF7, which is -9. The key must stay a 2-byte variable because hash_get
    // reads it through the pointer.
    int16_t key = static_cast<int16_t>(sql_type & 0xFFFF);
    return static_cast<const TYPECACHE_ENTRY *>(hash_get(cache, &key));
}

// A walk list: each value is followed by the one to try next. A value may stand in it twice,
// because the search goes on from the last position: 2 leads to 3, 4, 3 and then the end, while a
// start at 4 leads to 3 and the end.
constexpr int32_t drv_p_concurrency_fallback[] = {2, 3, 4, 3, DRV_LIST_END};
constexpr OPTION_PAIR drv_p_concurrency_pairs[] = {
    {1, 1}, {2, 2}, {4, 3}, {8, 4}, {DRV_LIST_END, DRV_LIST_END}};
// Read in the same way: 2 leads to 1, 3, 1 and the end. A value that is not listed, such as 0, has
// no fallback.
constexpr int32_t drv_p_cursor_type_fallback[] = {2, 1, 3, 1, DRV_LIST_END};
constexpr OPTION_PAIR drv_p_cursor_type_pairs[] = {
    {1, 0}, {2, 1}, {4, 2}, {16, 3}, {DRV_LIST_END, DRV_LIST_END}};

}  // namespace

// Works in two passes, first collecting the handles of this connection's statements and then
// freeing them one by one, so that the lock is not held across a backend call.
int drv_Disconnect(uint32_t conn)
{
    const auto *head = static_cast<const CONN_HEAD *>(handle_lookup(&conn_handles, conn));
    if (!head)
        return DRV_ERR_INVALID_HANDLE;
    /* The handles are gathered under the table's lock and freed after it:
     * the backend's FreeCursor takes the lock itself and calls the driver. */
    std::vector<uint32_t> statements;
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; i < stmt_handles.capacity; ++i) {
        // A tag of 0 marks an unused slot, whose object must not be read. The handle is rebuilt
        // from the tag in the high half and the slot index in the low half: tag 3 in slot 5 gives
        // 0x00030005.
        const HANDLE_ENTRY &entry = stmt_handles.entries[i];
        if (entry.tag && drv_p_stmt_of(static_cast<const STMT_HEAD *>(entry.object), head))
            statements.push_back(static_cast<uint32_t>(entry.tag) << 16 | i);
    }
    handle_table_unlock(&stmt_handles);
    for (uint32_t stmt : statements) {
        /* Freed meanwhile by the client and the handle given to a statement
         * of another connection: not this one's to free. */
        handle_table_lock(&stmt_handles);
        const auto *record = static_cast<const STMT_HEAD *>(handle_lookup(&stmt_handles, stmt));
        bool still = drv_p_stmt_of(record, head);
        handle_table_unlock(&stmt_handles);
        // The answer is dropped so that one statement that fails to free stops neither the
        // remaining ones nor the disconnect.
        if (still)
            (void)BACKEND_FreeCursor(stmt);
    }
    return BACKEND_Disconnect(conn);
}

int drv_Unsupported(uint32_t stmt, uint16_t, uint16_t, uint16_t *)
{
    return drv_p_stmt_exists(stmt) ? DRV_ERR_NOT_CAPABLE : DRV_ERR_INVALID_HANDLE;
}

int drv_CheckStatement(uint32_t stmt)
{
    return drv_p_stmt_exists(stmt) ? DRV_OK : DRV_ERR_INVALID_HANDLE;
}

// Without a text, Prepare is skipped and Execute runs with what the statement already holds.
int drv_PrepBindExec(uint32_t stmt, const char *sql, ROWSET *rows, uint16_t count,
                     const PARAMDESC *params)
{
    if (sql) {
        int rc = BACKEND_Prepare(stmt, sql);
        if (rc != 0) {
            // The rows were taken from the caller but have not reached the backend yet, so this is
            // the one exit that must release them. After the SetParamData call below, even a
            // failed one, they are the backend's, and releasing them here would free them twice.
            if (rows)
                drv_p_release_rows(rows);
            return rc;
        }
    }
    if (rows) {
        int rc = BACKEND_SetParamData(stmt, rows);
        if (rc != 0)
            return rc;
    }
    if (count != 0) {
        int rc = BACKEND_SetParamInfo(stmt, count, params);
        if (rc != 0)
            return rc;
    }
    return BACKEND_Execute(stmt);
}

int drv_ColAttributes(uint32_t stmt, uint16_t *column_count_out, uint16_t *attribute_count_out,
                      COLDESC **columns_out, ATTR **attributes_out)
{
    auto *record = static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, stmt));
    if (!record || !column_count_out || !attribute_count_out || !columns_out || !attributes_out)
        return DRV_ERR_INVALID_HANDLE;
    *column_count_out = 0;
    *attribute_count_out = 0;
    *columns_out = nullptr;
    *attributes_out = nullptr;
    // The descriptions must come first, since the matrix builder reads them through *columns_out.
    // If the builder then fails, the columns already written are not released here and remain the
    // caller's.
    int rc = BACKEND_GetColDescs(stmt, column_count_out, columns_out);
    if (rc != 0)
        return rc;
    return BACKEND_ColAttributesMatrix(record, attribute_count_out, attributes_out, *columns_out);
}

// Builds two bit sets, the arguments that are non-empty and those that are a lone "%", and then
// removes from the second what conflicts with the first.
uint16_t drv_ClassifyTablesArgs(const CAT_TABLES *args)
{
    if (!args)
        return 0;
    // The order fixes the bits: index i becomes 1 << i, which must agree with the DRV_TABLES_ALL_
    // values.
    const char *texts[4] = {args->qualifier, args->owner, args->table, args->table_type};
    uint16_t given = 0;
    uint16_t set = 0;
    for (int i = 0; i < 4; i++) {
        if (drv_p_given(texts[i]))
            given |= static_cast<uint16_t>(1u << i);
        if (drv_p_lone_percent(texts[i]))
            set |= static_cast<uint16_t>(1u << i);
    }
    // Catalog "%" with schema "dbo" has set 1 and given 3, so the result is 0. Catalog "%" with
    // the rest empty has given 1 and stays 1.
    if ((set & DRV_TABLES_ALL_CATALOGS) && (given & (DRV_TABLES_ALL_SCHEMAS | DRV_TABLES_ALL_TABLES)))
        set = 0;
    if ((set & DRV_TABLES_ALL_SCHEMAS) && (given & (DRV_TABLES_ALL_CATALOGS | DRV_TABLES_ALL_TABLES)))
        set = 0;
    constexpr uint16_t others = DRV_TABLES_ALL_CATALOGS | DRV_TABLES_ALL_SCHEMAS | DRV_TABLES_ALL_TABLES;
    // Only the type bit is dropped here. Table "%" with type "%" has set 12 and given 12, and the
    // answer is 4.
    if ((set & DRV_TABLES_ALL_TYPES) && (given & others))
        set &= static_cast<uint16_t>(~DRV_TABLES_ALL_TYPES);
    return set;
}

// The text returned lies inside the cache entry, so it must not be freed and is valid only as long
// as the cache keeps that entry.
const char *drv_TypeCacheName(HASH_TABLE *cache, uint32_t sql_type)
{
    const TYPECACHE_ENTRY *e = drv_p_type_entry(cache, sql_type);
    return e ? e->type_name : "";
}

const char *drv_TypeCacheLiteral(HASH_TABLE *cache, uint32_t sql_type, uint32_t which)
{
    const TYPECACHE_ENTRY *e = drv_p_type_entry(cache, sql_type);
    if (!e)
        return "";
    return which == 0 ? e->literal_prefix : e->literal_suffix;
}

// The closing row stops the search in drv_FindOptionEntry and also supplies its "not found"
// answer, so it must stay last and keep its zero and null members.
const OPTION_FALLBACK_ROW OPTION_FALLBACK[3] = {
    {7, 43, drv_p_concurrency_fallback, drv_p_concurrency_pairs},
    {6, 44, drv_p_cursor_type_fallback, drv_p_cursor_type_pairs},
    {0, 0, nullptr, nullptr},
};

// Keeping *position between calls is what makes a walk end: the search never turns back, so a
// value listed twice cannot lead round in a circle. The list must end with DRV_LIST_END, the only
// bound of the loop.
int32_t drv_NextOptionValue(int32_t key, const int32_t *list, uint32_t *position)
{
    uint32_t p = *position;
    while (list[p] != key && list[p] != DRV_LIST_END)
        ++p;
    if (list[p] == DRV_LIST_END) {
        *position = p;
        return DRV_LIST_END;
    }
    *position = p + 1;
    return list[p + 1];
}

// With concurrency 2 requested and a mask of 9, bit 2 is missing, the next value 3 has bit 4, also
// missing, and the next value 4 has bit 8, which is present: *value becomes 4 and the answer is
// 75.
int drv_NegotiateOption(SCS_CURSOR *cursor, uint32_t option, int32_t *value)
{
    const int32_t requested = *value;
    int32_t v = requested;
    uint32_t position = 0;
    const int32_t *fallback = nullptr;
    const OPTION_PAIR *pairs = nullptr;
    const uint32_t info_type = drv_FindOptionEntry(option, &fallback, &pairs);
    uint32_t mask = 0;
    // When the option has no row or the engine gives no mask, the walk is skipped and the
    // requested value is accepted unchanged with 0.
    if (info_type && fallback && pairs &&
        SCS_GetInfoByNumber(cursor->engine, cursor->conn_handle,
                            static_cast<uint16_t>(info_type), &mask, 4, nullptr) == 0) {
        auto bit = static_cast<uint32_t>(drv_FindValuePair(static_cast<uint32_t>(v), pairs, 1));
        while (v != DRV_LIST_END && (bit & mask) == 0) {
            v = drv_NextOptionValue(v, fallback, &position);
            if (v != DRV_LIST_END)
                bit = static_cast<uint32_t>(drv_FindValuePair(static_cast<uint32_t>(v), pairs, 1));
        }
    }
    // The list ran out without a supported value. *value has not been touched, so the caller still
    // sees its request.
    if (v == DRV_LIST_END)
        return 43;
    if (v != requested) {
        *value = v;
        return 75;
    }
    return 0;
}

uint32_t drv_FindOptionEntry(uint32_t option, const int32_t **fallback_out,
                             const OPTION_PAIR **pairs_out)
{
    const OPTION_FALLBACK_ROW *row = OPTION_FALLBACK;
    // The test for 0 comes with the comparison, so an unknown option comes to rest on the closing
    // row, and the outputs below are then null lists and 0.
    while (row->option != 0 && row->option != option)
        row++;
    if (fallback_out)
        *fallback_out = row->fallback;
    if (pairs_out)
        *pairs_out = row->pairs;
    return row->info_type;
}

// A linear search in which the first match wins. With the concurrency pairs, key 4 gives bit 8
// when direction is 1, and value 3 when direction is 0.
int32_t drv_FindValuePair(uint32_t key, const OPTION_PAIR *pairs, uint32_t direction)
{
    if (!pairs)
        return DRV_LIST_END;
    auto wanted = static_cast<int32_t>(key);
    for (const OPTION_PAIR *p = pairs; p->bit != DRV_LIST_END; p++) {
        if (direction != 0 && p->value == wanted)
            return p->bit;
        if (direction == 0 && p->bit == wanted)
            return p->value;
    }
    return DRV_LIST_END;
}

uint32_t drv_ParseCursorSensitivity(const char *text)
{
    if (!text)
        return DRV_SENSITIVITY_LOW;
    // The cast is needed because toupper is undefined for a negative char. An empty text has '\0'
    // here and falls to the default.
    switch (toupper(static_cast<unsigned char>(text[0]))) {
    case 'D':
        return DRV_SENSITIVITY_DISABLED;
    case 'H':
        return DRV_SENSITIVITY_HIGH;
    default:
        return DRV_SENSITIVITY_LOW;
    }
}

const char *drv_CursorSensitivityName(uint32_t setting)
{
    switch (setting) {
    case DRV_SENSITIVITY_LOW:
        return "LOW";
    case DRV_SENSITIVITY_HIGH:
        return "HIGH";
    case DRV_SENSITIVITY_DISABLED:
        return "DISABLED";
    default:
        return "";
    }
}

// The text rows start as null and get a heap copy through drv_TextAttr. Keep the number of rows
// equal to DRV_COLATTR_COUNT: with fewer, the rest would silently be zero-filled.
const ATTR DRV_COLATTR_TEMPLATE[DRV_COLATTR_COUNT] = {
    {0, 11, {ATTRVAL_LONG, {.lvalue = 0}}},      /* auto increment */
    {0, 12, {ATTRVAL_LONG, {.lvalue = 0}}},      /* case sensitive */
    {0, -13, {ATTRVAL_LONG, {.lvalue = 0}}},     /* searchable: asked, never sent */
    {0, 10, {ATTRVAL_LONG, {.lvalue = 2}}},      /* updatable: unknown */
    {0, 14, {ATTRVAL_TEXT, {.text = nullptr}}},  /* type name */
    {0, 27, {ATTRVAL_TEXT, {.text = nullptr}}},  /* literal prefix */
    {0, 28, {ATTRVAL_TEXT, {.text = nullptr}}},  /* literal suffix */
    {0, 1053, {ATTRVAL_LONG, {.lvalue = 0}}},    /* key column: the cursor library's */
    {0, 35, {ATTRVAL_LONG, {.lvalue = 0}}},      /* row version */
    {0, 1055, {ATTRVAL_LONG, {.lvalue = 0}}},    /* expression: the cursor library's */
};

// The values go before the array that contains them. The count must cover only initialised
// entries; a null matrix with count 0 is accepted.
void drv_FreeAttrMatrix(ATTR *matrix, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        attr_free_value(&matrix[i].value);
    free(matrix);
}

// An earlier text in the entry is overwritten without being freed, so the entry must not own one.
// On 16 the entry is left as a text entry with a null pointer.
int drv_TextAttr(ATTR *entry, const char *text)
{
    entry->value.kind = ATTRVAL_TEXT;
    entry->value.text = strdup(text ? text : "");
    return entry->value.text ? 0 : 16;
}
