/*
 * Catalog functions, native SQL and the type cache of the ODBC backend.
 *
 * o-cat runs the eleven catalog slots and NativeSql: each catalog slot
 * resets the client's statement, runs the ODBC catalog function of its name
 * on it (narrow, or the W form for a wide client) and describes the result,
 * which is then fetched like any other; three of them leave a fix-up that
 * the fetch applies to every block. o-types keeps the connection's cache of
 * the data source's type names, loaded at Connect from the type-information
 * catalog call and read by the column attributes.
 *
 * The driver calls with the argument rules (empty texts made absent, the
 * owner rule, the lone "%" forms of Tables) are split from the statement
 * record so that they work on any ODBC statement of a connection.
 */
#pragma once

#include <cstdint>

#include "dbsv/dbsv_code.h"
#include "drv_odbc/o-odbc.h"
#include "rowset/rowset.h"
#include "util/hash.h"

struct ODBC_STMT;

/* Slots (o-cat). */
int ODBC_NativeSql(uint32_t conn, const char *sql, char *buffer, uint16_t buffer_length,
                   uint16_t *length_out);
int ODBC_DDColumnPrivileges(uint32_t stmt, const CAT_COLUMNPRIVILEGES *args);
int ODBC_DDColumns(uint32_t stmt, const CAT_COLUMNS *args);
int ODBC_DDForeignKeys(uint32_t stmt, const CAT_FOREIGNKEYS *args);
int ODBC_DDPrimaryKeys(uint32_t stmt, const CAT_PRIMARYKEYS *args);
int ODBC_DDProcedureColumns(uint32_t stmt, const CAT_PROCEDURECOLUMNS *args);
int ODBC_DDProcedures(uint32_t stmt, const CAT_PROCEDURES *args);
int ODBC_DDSpecialColumns(uint32_t stmt, const CAT_SPECIALCOLUMNS *args);
int ODBC_DDStatistics(uint32_t stmt, const CAT_STATISTICS *args);
int ODBC_DDTablePrivileges(uint32_t stmt, const CAT_TABLEPRIVILEGES *args);
int ODBC_DDTables(uint32_t stmt, const CAT_TABLES *args);
int ODBC_DDTypeInfo(uint32_t stmt, int16_t sql_type);

/* Puts NativeSql and the catalog slots into the backend's table. */
void odbc_FillCatalogSlots(DRV_TABLE *table);

/* The client's statement reset for a catalog call (its previous result,
 * parameters and fetch fix-up dropped); none when the handle is unknown. */
ODBC_STMT *odbc_CatalogStatement(uint32_t handle);
/* code 0: the statement holds an open catalog result, which is described
 * (the description's answer); else code is answered. */
int odbc_CatalogResult(ODBC_STMT *stmt, uint32_t code);

/*
 * The driver calls of the catalog slots on hstmt, a statement of conn: the
 * client's texts after the argument rules (empty qualifiers and owners
 * absent, the owner rule where the slot has it), converted for a wide
 * connection. 0, 16 when a text cannot be converted, or the code of the
 * driver's failure with its diagnostics in errors.
 */
uint32_t odbc_CallColumnPrivileges(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                   const CAT_COLUMNPRIVILEGES *args);
uint32_t odbc_CallColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                          const CAT_COLUMNS *args);
uint32_t odbc_CallForeignKeys(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                              const CAT_FOREIGNKEYS *args);
uint32_t odbc_CallPrimaryKeys(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                              const CAT_PRIMARYKEYS *args);
uint32_t odbc_CallProcedureColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                   const CAT_PROCEDURECOLUMNS *args);
uint32_t odbc_CallProcedures(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                             const CAT_PROCEDURES *args);
uint32_t odbc_CallSpecialColumns(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                 const CAT_SPECIALCOLUMNS *args);
uint32_t odbc_CallStatistics(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                             const CAT_STATISTICS *args);
uint32_t odbc_CallTablePrivileges(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                                  const CAT_TABLEPRIVILEGES *args);
/* Tables: the lone "%" forms list catalogs, schemas or table types; any
 * other set of arguments is the general search (odbc_TablesSearch), in
 * which empty texts are absent and no arguments at all mean every table. */
uint32_t odbc_CallTables(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                         const CAT_TABLES *args);
uint32_t odbc_TablesSearch(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors,
                               const CAT_TABLES *args);
uint32_t odbc_CallTypeInfo(ODBC_CONN *conn, SQLHSTMT hstmt, ERRLIST *errors, int16_t sql_type);

/*
 * Fetch fix-ups of the catalog results, on a block of fetched rows.
 * Columns and procedure columns (shift 0 and 1): DATA_TYPE (column 4 +
 * shift, from 0) and, in a result of more than 12 columns, SQL_DATA_TYPE
 * (13 + shift) must be 16-bit integers, else 139; under jetfix BIGINT
 * becomes NUMERIC, and SQL_DATA_TYPE takes the (fixed) DATA_TYPE. Special
 * columns: DATA_TYPE is column 2. Answer 0 or 139.
 */
int odbc_FixColumnsBlock(ROWSET *rows, uint16_t shift, uint32_t jetfix);
int odbc_FixSpecialColumnsBlock(ROWSET *rows, uint32_t jetfix);
/* The fetch callbacks that the slots leave on the statement: the blocks
 * above with the statement's shift and its connection's jetfix. */
int odbc_FixColumnsRows(ODBC_STMT *stmt, ROWSET *rows);
int odbc_FixSpecialColumnsRows(ODBC_STMT *stmt, ROWSET *rows);
/* BIGINT (-5) becomes NUMERIC (2) when jet is set. */
void odbc_JetBigintFix(int16_t *sql_type, uint32_t jet);

/* The type cache (o-types). */

/*
 * A new type cache of the connection (registered as handle) from the
 * driver's type list, read on a statement of the backend's own; none when
 * no table could be made. A failure part-way keeps the rows read before it
 * (the statement cannot be had before a client asked the agent attribute:
 * an empty cache, and 152 on the connection's list).
 */
HASH_TABLE *ODBC_LoadTypeCache(uint32_t handle, ODBC_CONN *conn);

/*
 * Copies the value of row `row` of a fetched column as narrow text of at
 * most `length` characters into out, whose caller made it larger than
 * `length` and zero-filled. NULL values and value types without text copy
 * nothing.
 */
void odbc_CellToString(uint32_t row, const RSCOLUMN *column, char *out, uint32_t length);
/* Stores one TYPE_INFO row in the cache, replacing (and freeing) an earlier
 * entry of the same DATA_TYPE; 16 when memory is short. */
int odbc_TypeCachePut(HASH_TABLE *cache, int16_t data_type, const char *type_name,
                      const char *prefix, const char *suffix);
/* Frees every entry, then the table; an absent cache is ignored. */
void odbc_FreeTypeCache(HASH_TABLE *cache);
