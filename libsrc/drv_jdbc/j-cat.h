/*
 * Catalog functions of the JDBC backend (j-cat) and their result layouts
 * and row fix-ups (j-catlayout).
 *
 * A catalog slot opens one DatabaseMetaData result on a statement and
 * leaves on it the kind of catalog result it holds, which source columns
 * the fetch reads and the type filter; from then on the statement is an
 * ordinary open result. The layouts are the ODBC ones, whatever the driver
 * returns: one constant table per kind, walked by one routine. JDBC_Fetch
 * calls JDBC_CatalogFixRow for every row it stores of a catalog result.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"
#include "drv_jdbc/j-jdbc.h"
#include "rowset/rowset.h"

/* CATALOG_KIND: which layout and fix-ups apply; 0 none. */
enum : uint32_t {
    JDBC_CAT_TYPE_INFO = 1,
    JDBC_CAT_PROCEDURE_COLUMNS = 2,
    JDBC_CAT_TABLES = 3,
    JDBC_CAT_STATISTICS = 4,
    JDBC_CAT_PROCEDURES = 5,
    JDBC_CAT_COLUMNS = 6,
    JDBC_CAT_SPECIAL_COLUMNS = 7,
    JDBC_CAT_PRIMARY_KEYS = 8,
    JDBC_CAT_FOREIGN_KEYS = 9,
    JDBC_CAT_TABLE_PRIVILEGES = 10,
    JDBC_CAT_COLUMN_PRIVILEGES = 11,
    JDBC_CAT_KIND_MAX = 11,
};

/* Column shapes of the layouts. */
enum JDBC_CAT_SHAPE : uint8_t {
    JDBC_SHAPE_TEXT128,
    JDBC_SHAPE_TEXT254,
    JDBC_SHAPE_TEXT1,
    JDBC_SHAPE_SMALLINT,
    JDBC_SHAPE_INTEGER,
    JDBC_SHAPE_SMALLINT_OR_BYTE, /* a byte when the driver's column is not SMALLINT */
};

struct JDBC_CAT_COLUMN {
    const char *name;
    JDBC_CAT_SHAPE shape;
    uint8_t nullable; /* 0 no NULLs, 1 nullable, 2 unknown */
};

struct JDBC_CAT_LAYOUT {
    const JDBC_CAT_COLUMN *columns;
    uint16_t count;
};

/* The layout of a kind (1 to 11), or null. */
const JDBC_CAT_LAYOUT *jdbc_CatalogLayout(uint32_t kind);

/*
 * A new descriptor array of kind's layout into *descs and *count.
 * source_types holds the driver's java.sql.Types of its first source_count
 * columns (a type the driver could not tell: 5, which keeps a smallint).
 */
void jdbc_BuildCatalogLayout(uint32_t kind, const int32_t *source_types, uint16_t source_count,
                             uint16_t *count, COLDESC **descs);

/* The shaper of kind over the statement's catalog ResultSet: asks the
 * driver's column types where a column may take the byte form, sets
 * col_count, col_descs and the described flag. 0. */
int jdbc_DescribeCatalogLayout(JDBC_STMT *stmt, uint32_t kind, int32_t source_count);

/* The fix-ups of row row of rows as the statement's catalog_kind and its
 * connection's options ask: type mapping, procedure columns 14 to 19,
 * NON_UNIQUE, the catalog and schema drop switches. */
void JDBC_CatalogFixRow(JDBC_STMT *stmt, ROWSET *rows, uint32_t row);

/* The single fix-ups, for the fetch and for tests over hand-made rows.
 * Columns are counted from 1. */
void jdbc_MapCatalogSqlType(uint32_t jetfix, ROWSET *rows, uint16_t data_type_col,
                            uint16_t type_name_col, uint16_t column_size_col, uint32_t row);
void jdbc_FixColumnsRow(JDBC_STMT *stmt, ROWSET *rows, uint32_t row);
void jdbc_FixStatisticsRow(ROWSET *rows, uint32_t row);
void jdbc_NullCatalogColumn(uint32_t kind, ROWSET *rows, uint32_t row);
void jdbc_NullSchemaColumn(uint32_t kind, ROWSET *rows, uint32_t row);
int16_t jdbc_VerboseSqlType(int16_t type);
int16_t jdbc_DateTimeSubcode(int16_t type, uint16_t *ind);
uint32_t jdbc_CharOctetLength(int16_t type, uint32_t length, uint16_t *ind);

/* The catalog slots (25 to 35). */
int JDBC_DDColumnPrivileges(uint32_t stmt, const CAT_COLUMNPRIVILEGES *args);
int JDBC_DDColumns(uint32_t stmt, const CAT_COLUMNS *args);
int JDBC_DDForeignKeys(uint32_t stmt, const CAT_FOREIGNKEYS *args);
int JDBC_DDPrimaryKeys(uint32_t stmt, const CAT_PRIMARYKEYS *args);
int JDBC_DDProcedureColumns(uint32_t stmt, const CAT_PROCEDURECOLUMNS *args);
int JDBC_DDProcedures(uint32_t stmt, const CAT_PROCEDURES *args);
int JDBC_DDSpecialColumns(uint32_t stmt, const CAT_SPECIALCOLUMNS *args);
int JDBC_DDStatistics(uint32_t stmt, const CAT_STATISTICS *args);
int JDBC_DDTablePrivileges(uint32_t stmt, const CAT_TABLEPRIVILEGES *args);
int JDBC_DDTables(uint32_t stmt, const CAT_TABLES *args);
int JDBC_DDTypeInfo(uint32_t stmt, int16_t sql_type);
void jdbc_FillCatalogSlots(DRV_TABLE *table);

/* Closes whatever the statement holds; 0. */
int jdbc_ResetCatalogStatement(JDBC_STMT *stmt);
/* Makes the statement's new catalog ResultSet the open result of kind. */
int jdbc_DescribeCatalogResult(JDBC_STMT *stmt, uint32_t kind);

/* The connection's type cache (j-types), read through the backend's own
 * statement without the agent's row limit; null when none can be made. */
HASH_TABLE *JDBC_LoadTypeCache(uint32_t conn_handle, JDBC_CONN *conn);
