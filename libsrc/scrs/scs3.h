/*
 * Composite and catalog slots, and bulk operations by bookmark.
 *
 * The cursor library's composite and catalog slots and its bulk operations
 * by bookmark (sc_s3.cpp). SCS_Install puts them into the library's table
 * through SCS_FillSlots3; arguments as in dbsv/drv.h.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"

/* A fetched long value longer than this (in its cell's length unit) is
 * moved to the side set by FetchSplitLong and delivered by GetLongData. */
constexpr uint32_t SCS_SPLIT_LIMIT = 60000;

/* Puts the slots of this module into a replacement table. */
void SCS_FillSlots3(DRV_TABLE *mine);

int SCS_MoreResults(uint32_t stmt);
int SCS_PrepBindExec(uint32_t stmt, const char *sql, ROWSET *data /* taken */, uint16_t count,
                     const PARAMDESC *params);
int SCS_ExecParamDescs(uint32_t stmt, const char *sql, ROWSET *data /* taken */,
                       uint16_t count, const NPARAMDESC *params);
int SCS_SetParamDescs(uint32_t stmt, uint16_t count, const NPARAMDESC *params);
int SCS_AllocPrepare(uint32_t conn, const char *sql, int32_t concurrency, int32_t cursor_type,
                     uint32_t *stmt_out);
int SCS_ExecDescribe(uint32_t stmt, const char *sql, ROWSET *data /* taken */, uint16_t count,
                     const PARAMDESC *params, int32_t *rowset_size, uint16_t *ncols,
                     COLDESC **cols, uint16_t *nparams, COLDESC **param_descs,
                     int32_t *row_count);
int SCS_ExecDescribeExtra(uint32_t stmt, const char *sql, ROWSET *data /* taken */,
                          uint16_t count, const PARAMDESC *params, int32_t *rowset_size,
                          uint16_t *ncols, COLDESC **cols, uint16_t *nparams,
                          COLDESC **param_descs, uint16_t *nattrs, ATTR **attrs,
                          int32_t *row_count);
/* The client's result columns, without the key columns a keyset, mixed or
 * dynamic cursor's re-selects carry after them. */
int SCS_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);
/* The columns of the current result, described by value type and width
 * only (characters for the wide texts), and the caller's row set shaped
 * like them with no rows. */
int SCS_DescribeCols(uint32_t stmt, uint16_t *count_out, COLDESC **array_out, ROWSET *rows);
int SCS_FetchSplitLong(uint32_t stmt, FETCHBLOCK **block_out, int32_t row, uint32_t *rows_out,
                       int32_t *total_rows_out, int32_t fetch_type);
/* The next piece of a value split off by the last FetchSplitLong; pieces
 * and the remaining amount count bytes, a wide value's pieces are even. */
int SCS_GetLongData(uint32_t stmt, uint32_t column, uint32_t row, uint32_t max_length,
                    void **data_out, uint32_t *length_out, uint32_t *value_type_out,
                    int32_t *remaining_out);
int SCS_ExecBatch(uint32_t stmt, uint16_t count, BATCHSTMT *entries, uint16_t *done_out,
                  int32_t **row_counts_out);

int SCS_DDColumnPrivileges(uint32_t stmt, const CAT_COLUMNPRIVILEGES *args);
int SCS_DDColumns(uint32_t stmt, const CAT_COLUMNS *args);
int SCS_DDForeignKeys(uint32_t stmt, const CAT_FOREIGNKEYS *args);
int SCS_DDPrimaryKeys(uint32_t stmt, const CAT_PRIMARYKEYS *args);
int SCS_DDProcedureColumns(uint32_t stmt, const CAT_PROCEDURECOLUMNS *args);
int SCS_DDProcedures(uint32_t stmt, const CAT_PROCEDURES *args);
int SCS_DDSpecialColumns(uint32_t stmt, const CAT_SPECIALCOLUMNS *args);
int SCS_DDStatistics(uint32_t stmt, const CAT_STATISTICS *args);
int SCS_DDTablePrivileges(uint32_t stmt, const CAT_TABLEPRIVILEGES *args);
int SCS_DDTables(uint32_t stmt, const CAT_TABLES *args);
int SCS_DDTypeInfo(uint32_t stmt, int16_t sql_type);

/* Moves every present long value (types 15, 16, 26) longer than
 * SCS_SPLIT_LIMIT out of the fetched rows into the side set (its rows
 * released first), leaving indicator 65533 behind; 16 with the side set
 * released. */
int scs_p_SplitLongValues(ROWSET *fetched, ROWSET *side);

/* Slot 42: update (5), delete (6) or fetch (7) of the rows the bookmarks
 * name; add (4) is refused. The data set and column list are taken. */
int SCS_BulkOperations(uint32_t stmt, uint16_t operation, const uint32_t *bookmarks,
                       uint16_t count, ROWSET *data, uint16_t *columns, uint16_t reserved,
                       uint16_t **status_out, uint16_t *processed_out, FETCHBLOCK **block_out);
/* Its steps. */
int scs_p_BulkByBookmark(SCS_CURSOR *cursor, uint16_t operation, const uint32_t *bookmarks,
                         uint16_t count, ROWSET *data, uint16_t *columns, uint16_t **status_out,
                         uint16_t *processed_out, FETCHBLOCK **block_out);
/* A row set shaped like source whose row i is source row bookmarks[i] - 1 -
 * base: 15 for a missing argument, no bookmarks or a bookmark naming no
 * row of the source (nothing built). */
int scs_p_BookmarksToKeys(ROWSET *source, const uint32_t *bookmarks, uint16_t count,
                          uint32_t base, ROWSET **out);
int scs_p_UpdateByBookmark(SCS_CURSOR *cursor, uint16_t *columns, ROWSET *data, ROWSET *keys,
                           ROWSET *values, uint16_t *statuses, uint16_t *processed_out);
int scs_p_DeleteByBookmark(SCS_CURSOR *cursor, ROWSET *keys, ROWSET *values,
                           uint16_t *statuses, uint16_t *processed_out);
int scs_p_FetchByBookmark(SCS_CURSOR *cursor, ROWSET *keys, FETCHBLOCK *block,
                          uint16_t *statuses, uint16_t *processed_out);
/* Puts the rows of the block, fetched in ascending bookmark order, into
 * the client's order of the bookmarks, with their statuses. */
int scs_p_OrderByBookmarks(const uint32_t *bookmarks, FETCHBLOCK **block, uint16_t *statuses);
/* The permutation that sorts the values ascending: permutation[k] is the
 * place of the k-th smallest. */
int scs_p_SortBookmarks(const uint32_t *values, uint32_t n, uint32_t **permutation_out);
