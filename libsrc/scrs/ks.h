/*
 * Keysets: the keyset descriptor and the discovery of key columns.
 *
 * Keysets: the keyset descriptor KSD of a statement and the discovery of the
 * key columns that identify the rows of a query's tables.
 *
 * The cursor set-up creates one KSD per statement (KS_Create) and the
 * release frees it (KS_Free). KS_GetKeyColDescs fills its key-column list
 * from the catalog of the data source (special columns, then the first
 * unique index, then the primary key) through the backend's own catalog
 * slots on the cursor's first auxiliary statement, and keeps what it found
 * in the connection's key-column cache, so that a second statement over the
 * same tables makes no catalog call.
 */
#pragma once

#include <cstdint>

#include "scrs/sql/scarray.h"
#include "rowset/rowset.h"
#include "scrs/sql/scrdesc.h"
#include "scrs/scscursor.h"

struct HASH_TABLE;

struct KSD {
    uint16_t *row_status;    /* one per key of the keyset or window; null when none */
    ROWSET *key_rows;        /* owned: one column per key column, one row per key */
    int32_t first_key;       /* keyset index of the first key row; -1 keys in the files */
    uint8_t table_count;     /* tables of the FROM clause (low 8 bits) */
    DYNARRAY *key_cols;      /* owned TABCOLDESCs */
    DSC dsc;                 /* the whole keyset of a keyset-driven cursor */
};

/* A new zeroed descriptor with an empty key-rows ROWSET; 15 for a null
 * argument, 16 when out of memory (nothing left allocated). */
int KS_Create(KSD **out);
/* KS_Clear, then frees the key rows and the descriptor; *ksd = null. */
void KS_Free(KSD **ksd);
/* Frees the key rows' columns and the row statuses, closes the cache. */
void KS_Reset(KSD *ksd);
/* KS_Reset and frees the key-column list. */
void KS_Clear(KSD *ksd);

/* The connection's key-column cache: 101 buckets, 16-byte digest keys. */
constexpr int KS_CACHE_BUCKETS = 101;
constexpr int KS_CACHE_KEY_LENGTH = 16;
HASH_TABLE *KS_CacheCreate();
/* Frees every cached list and the table; *cache = null. */
void KS_CacheFree(HASH_TABLE **cache);
/* The cache key of a table list: MD5 over qualifier, owner and table name
 * of each table in order, each name followed by a NUL, so that names that
 * only join to the same text ("ab"+"c", "a"+"bc") get keys of their own. */
void KS_CacheKey(const DYNARRAY *tables, uint8_t key[KS_CACHE_KEY_LENGTH]);

/*
 * Fills the keyset descriptor's key-column list for the tables (from the
 * cache, else from the catalog and then into the cache): 0; 84 when some
 * table has no key column; 15 for missing arguments or an unusable catalog
 * answer; 16; or a backend failure.
 */
int KS_GetKeyColDescs(SCS_CURSOR *cursor, DYNARRAY *tables);
/* The three sources: append the key columns of the tables whose flag is 0
 * (every table for a null flags array, PKeys only) and set their flags. */
int KS_GetKeyColDescs_SpCols(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                             uint32_t flags[]);
int KS_GetKeyColDescs_Stats(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                            uint32_t flags[]);
int KS_GetKeyColDescs_PKeys(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                            uint32_t flags[]);

/* Builders over the statement analysis: each leaves the statement with its
 * fragment spliced in as info's rewritten text (text2). 15 for missing
 * arguments, no key columns, no marker or a lossy analysis. */
struct SCRINFO;
/* The select list replaced by the key columns. */
int KS_BuildKeySelect(SCRINFO *info, KSD *ksd);
/* The key columns appended to the select list, so that each row read by
 * keys tells whose it is (KS_PlaceRowsByKeys). */
int KS_BuildKeySelectTail(SCRINFO *info, KSD *ksd);
/* "WHERE ( k1 = ? AND k2 = ? OR ... ) AND (condition)" for n key rows. */
int KS_BuildKeyWhere(SCRINFO *info, KSD *ksd, uint32_t n);
/* The rowset query's WHERE: "WHERE ( k IN ( ?, ? .. ) ) AND (condition)"
 * for a single key column, KS_BuildKeyWhere's groups for several; the
 * markers take the same parameter set either way. */
int KS_BuildRowsetWhere(SCRINFO *info, KSD *ksd, uint32_t n);
/* The key columns not yet in the ORDER BY appended to it (or a new ORDER
 * BY), keeping to at most max_order_cols items in all. */
int KS_BuildKeyOrderBy(SCRINFO *info, SCS_CURSOR *cursor);
/*
 * A one-row parameter set of n key groups from source rows first ..
 * first + m - 1 (the last one repeated to fill n groups). With drop_null
 * the columns NULL in any of those rows are left out and marked 1 in *map
 * (allocated, one per source column), their number in *dropped. 15 for bad
 * arguments, a first row at or past the source's rows too; 16.
 */
int KS_RowsToParams(ROWSET *src, uint32_t first, uint32_t n, uint32_t m, ROWSET **out,
                    int32_t terminator, int32_t trim, int32_t drop_null, uint16_t *dropped,
                    uint16_t **map);
/*
 * Puts rows read by keys at the places of their keys: rows ends in the k
 * key columns (KS_BuildKeySelectTail), which are dropped; afterwards row i
 * is the row of keys' row first + i for n keys, and a key whose row did not
 * come gets an all-NULL row and status 1 in statuses[start + i] (statuses
 * may be null). Rows without columns take shape as empty (the caller
 * shapes them). 15 for bad arguments, 16.
 */
int KS_PlaceRowsByKeys(ROWSET *rows, const ROWSET *keys, uint16_t k, uint32_t first, uint32_t n,
                       uint16_t *statuses, uint32_t start);
/* Runs the key query on aux1 and fills the keyset (row count set). */
int KS_GetKeySet_KSD(SCS_CURSOR *cursor);
/* The key columns of the rows that still exist among rowset-size keys
 * from first on, read in batches on aux2. */
int KS_FetchRowsByKeys(SCS_CURSOR *cursor, ROWSET *keys, uint32_t first, ROWSET **out);

/* Key-range seek and window refill (ks_seek). */
/* The seek query's select list (keys, then the extra sort columns) and,
 * for NEXT (1) and PRIOR (4), its WHERE and parameter set. */
int KS_BuildSeekSelect(SCS_CURSOR *cursor, SCRINFO *info, uint16_t type, uint16_t mode,
                       ROWSET **params);
/* The seek WHERE spliced into the statement; 15 for another fetch type or
 * without boundary rows. */
int KS_BuildSeekWhere(SCS_CURSOR *cursor, SCRINFO *info, uint16_t type, uint16_t mode,
                      ROWSET **params);
/* Refills the window of a mixed or dynamic cursor for NEXT, FIRST, LAST,
 * PRIOR or RELATIVE offset; 82 when no row came (window kept). */
int KS_FetchKeySet(SCS_CURSOR *cursor, uint16_t type, int32_t offset);
/* A two-row copy of the window's first and last key rows; the window keeps
 * its key columns only. */
int SCS_SaveBoundaryKeys(SCS_CURSOR *cursor, ROWSET **out);
/* Fetches n rows after skipping skip through the backend's u16 Fetch in
 * chunks of at most 65535, keeping only the rows after the skipped ones;
 * *got the rows kept. An end of the result ends it with 0. */
int SCS_FetchRows(DBENGINE *engine, uint32_t stmt, uint32_t skip, uint32_t n, ROWSET *rows,
                  uint32_t *got);
