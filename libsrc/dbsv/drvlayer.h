/*
 * Driver-layer operations that both backends share and that do not depend
 * on the database interface.
 *
 * Four slots are the same in both backends' tables: drv_Unsupported (14),
 * drv_PrepBindExec (43), drv_ColAttributes (51) and drv_CheckStatement
 * (53); and each backend's Disconnect (slot 6) is drv_Disconnect under the
 * backend's own name. These call the linked backend's own functions by name
 * (BACKEND_ in backend.h), never through DRV_TABLE, so they act on the
 * backend itself whatever layers sit above it. Besides the slots: the
 * classification of the Tables catalog arguments, lookups in a connection's
 * type cache, the statement-option fallback table that the backends' option
 * negotiation walks, and the reading of the cursor-sensitivity setting.
 */
#pragma once

#include <cstdint>

#include "dbsv/attr.h"
#include "dbsv/backend.h"
#include "dbsv/drv.h"
#include "dbsv/dbsv_code.h"

struct SCS_CURSOR;

/* Slots; arguments as in drv.h. */

/*
 * Disconnect: every statement of the connection is freed first through the
 * backend's own FreeCursor, then the connection ends (BACKEND_Disconnect),
 * whose answer is the result; 21 and no call for an unknown connection.
 * Drivers refuse or leak a disconnect while statements are allocated (the
 * SQLite driver keeps the connection and its file open while a statement is
 * unfinished), so the order is the same for every backend.
 */
int drv_Disconnect(uint32_t conn);

/* 43 when the statement exists, else 21; the value is not written. */
int drv_Unsupported(uint32_t stmt, uint16_t arg1, uint16_t arg2, uint16_t *value_out);
/* 0 when the statement exists, else 21. */
int drv_CheckStatement(uint32_t stmt);
/*
 * The backend's own Prepare when a text is given (an empty text counts),
 * SetParamData when rows are given (from then on the backend's; released
 * here when Prepare failed), SetParamInfo when count is not 0 (the
 * descriptions stay the caller's), then Execute. The first nonzero answer
 * is the result.
 */
int drv_PrepBindExec(uint32_t stmt, const char *sql /* may be absent */,
                     ROWSET *rows /* taken, may be absent */, uint16_t count,
                     const PARAMDESC *params);
/*
 * The result columns (a new COLDESC array) and the compacted attribute list
 * of a described statement, both the caller's. 21 and nothing written when
 * the statement is unknown or an out argument is missing; otherwise the
 * outputs start empty and the backend's GetColDescs and then its attribute
 * matrix builder fill them; the first failure is answered.
 */
int drv_ColAttributes(uint32_t stmt, uint16_t *column_count_out, uint16_t *attribute_count_out,
                      COLDESC **columns_out, ATTR **attributes_out);

/* Bits of drv_ClassifyTablesArgs: the argument that is a lone "%". */
enum : uint16_t {
    DRV_TABLES_ALL_CATALOGS = 1,
    DRV_TABLES_ALL_SCHEMAS = 2,
    DRV_TABLES_ALL_TABLES = 4,
    DRV_TABLES_ALL_TYPES = 8,
};

/*
 * Which arguments of a Tables call ask for an enumeration: the set of
 * arguments (catalog 1, schema 2, table 4, table type 8) that are exactly
 * "%". A lone "%" catalog with a schema or table given, or a lone "%"
 * schema with a catalog or table given, empties the set; a lone "%" table
 * type with any other argument given leaves the set without 8. An argument
 * is given when it is a non-empty text. The Tables slots answer 1 with the
 * catalogs, 2 with the schemas and 8 with the table types.
 */
uint16_t drv_ClassifyTablesArgs(const CAT_TABLES *args);

/*
 * A connection's type cache: hash table (hash.h) of TYPECACHE_BUCKETS
 * buckets keyed by the 2-byte SQL type (int16_t in host order), whose values
 * are heap TYPECACHE_ENTRY records; the backend fills it at Connect, the
 * last row read for a type winning, and frees the values before the table.
 */
constexpr int TYPECACHE_BUCKETS = 100;
constexpr int TYPECACHE_KEY_LENGTH = 2;

struct TYPECACHE_ENTRY {
    char type_name[64];       /* TYPE_NAME, at most 60 characters */
    char literal_prefix[8];   /* LITERAL_PREFIX, at most 6 characters */
    char literal_suffix[8];   /* LITERAL_SUFFIX, at most 6 characters */
};

/* The column-attribute matrix both backends build: its ten attribute rows
 * with their defaults, in the order of the matrix (a negative attribute is
 * asked but never sent), the matrix's release, and a text entry set to a
 * copy of text ("" for none; 16 when out of memory). */
constexpr uint16_t DRV_COLATTR_COUNT = 10;
extern const ATTR DRV_COLATTR_TEMPLATE[DRV_COLATTR_COUNT];
void drv_FreeAttrMatrix(ATTR *matrix, uint32_t count);
int drv_TextAttr(ATTR *entry, const char *text);

/* The cached type name of the SQL type (its low 16 bits); "" without a
 * cache or an entry. */
const char *drv_TypeCacheName(HASH_TABLE *cache, uint32_t sql_type);
/* The cached literal prefix (which 0) or suffix (otherwise), or "". */
const char *drv_TypeCacheLiteral(HASH_TABLE *cache, uint32_t sql_type, uint32_t which);

/* The end mark of the fallback and pair lists, and "not found". */
constexpr int32_t DRV_LIST_END = -999;

/* An option value and the bit that stands for it in the answer of the
 * option's information type. */
struct OPTION_PAIR {
    int32_t bit;
    int32_t value;
};

/*
 * The statement options that the backends negotiate against the driver's
 * supported values: the option, the information type whose answer is the
 * bit mask of supported values, the fallback list (ends with DRV_LIST_END)
 * and the {bit, value} pairs (end with DRV_LIST_END). The last row, option
 * 0, ends the table.
 */
struct OPTION_FALLBACK_ROW {
    uint32_t option;
    uint32_t info_type;
    const int32_t *fallback;
    const OPTION_PAIR *pairs;
};
extern const OPTION_FALLBACK_ROW OPTION_FALLBACK[3];

/* The information type of the option's row, with its lists; for an option
 * not in the table 0, and the lists none. */
uint32_t drv_FindOptionEntry(uint32_t option, const int32_t **fallback_out,
                             const OPTION_PAIR **pairs_out);
/* Direction nonzero: the bit paired with the value key; zero: the value
 * paired with the bit key. DRV_LIST_END when key is not in the list (or
 * there is no list). */
int32_t drv_FindValuePair(uint32_t key, const OPTION_PAIR *pairs, uint32_t direction);
/* The value after key in a fallback list, searched from *position on; the
 * position moves past it. DRV_LIST_END (position at the end) when key is
 * not there. */
int32_t drv_NextOptionValue(int32_t key, const int32_t *list, uint32_t *position);
/* Option 6 (cursor type) or 7 (concurrency): the value walked down its
 * fallbacks until the cursor's engine's mask for the connection has it.
 * 0, 75 (value changed) or 43 (nothing supported; value unchanged). */
int drv_NegotiateOption(SCS_CURSOR *cursor, uint32_t option, int32_t *value);

/* Settings of CURSOR_SENSITIVITY. */
enum : uint32_t {
    DRV_SENSITIVITY_LOW = 0,
    DRV_SENSITIVITY_HIGH = 1,
    DRV_SENSITIVITY_DISABLED = 2,
};
/* The setting of the text of the environment variable CURSOR_SENSITIVITY:
 * by its first character, D or d disabled, H or h high, else (and no text)
 * low. */
uint32_t drv_ParseCursorSensitivity(const char *text);
/* "LOW", "HIGH", "DISABLED"; "" for another number. */
const char *drv_CursorSensitivityName(uint32_t setting);
