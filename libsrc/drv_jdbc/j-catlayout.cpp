/*
 * Catalog result layouts and row fix-ups of the JDBC backend.
 *
 * Clients, the cursor library and the type-cache loader read catalog rows
 * by position as ODBC lays them out, whatever columns a JDBC driver's
 * DatabaseMetaData result has. Each kind's layout is one constant table
 * below, turned into descriptors by jdbc_BuildCatalogLayout; the fix-ups
 * then rewrite each fetched row where the JDBC values mean something else
 * than ODBC's (java.sql.Types codes, procedure columns 14 to 19 that older
 * drivers lack, NON_UNIQUE of a table statistic). JDBC_Fetch calls
 * JDBC_CatalogFixRow on every stored row of a catalog result.
 */
#include "drv_jdbc/j-cat.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_jdbc/j-jsql.h"
#include "util/utalloc.h"

namespace {

using S = JDBC_CAT_SHAPE;
constexpr S T128 = JDBC_SHAPE_TEXT128, T254 = JDBC_SHAPE_TEXT254, T1 = JDBC_SHAPE_TEXT1,
            SMALL = JDBC_SHAPE_SMALLINT, INT = JDBC_SHAPE_INTEGER,
            SORB = JDBC_SHAPE_SMALLINT_OR_BYTE;

// Column positions are part of the contract: JDBC_CatalogFixRow passes 2, 1 and 3 as the type
// code, type name and size. The four SORB entries are flags that a driver may return as booleans.
const JDBC_CAT_COLUMN TYPE_INFO[] = {
    {"TYPE_NAME", T128, 0},        {"DATA_TYPE", SMALL, 0},      {"COLUMN_SIZE", INT, 1},
    {"LITERAL_PREFIX", T128, 1},   {"LITERAL_SUFFIX", T128, 1},  {"CREATE_PARAMS", T128, 1},
    {"NULLABLE", SMALL, 0},        {"CASE_SENSITIVE", SORB, 0},  {"SEARCHABLE", SMALL, 0},
    {"UNSIGNED_ATTRIBUTE", SORB, 1}, {"FIXED_PREC_SCALE", SORB, 0},
    {"AUTO_UNIQUE_VALUE", SORB, 1}, {"LOCAL_TYPE_NAME", T128, 1}, {"MINIMUM_SCALE", SMALL, 1},
    {"MAXIMUM_SCALE", SMALL, 1},   {"SQL_DATA_TYPE", SMALL, 0},  {"SQL_DATETIME_SUB", SMALL, 1},
    {"NUM_PREC_RADIX", SMALL, 1},  {"INTERVAL_PRECISION", SMALL, 1},
};

// jdbc_FixColumnsRow addresses these columns by number: it reads 1 to 3, 5, 6 and 9 and writes 14
// to 19. Moving an entry means changing those numbers, and also the source limit of 13 set by
// JDBC_DDProcedureColumns.
const JDBC_CAT_COLUMN PROCEDURE_COLUMNS[] = {
    {"PROCEDURE_CAT", T128, 1},    {"PROCEDURE_SCHEM", T128, 1}, {"PROCEDURE_NAME", T128, 0},
    {"COLUMN_NAME", T128, 0},      {"COLUMN_TYPE", SMALL, 0},    {"DATA_TYPE", SMALL, 0},
    {"TYPE_NAME", T128, 0},        {"COLUMN_SIZE", INT, 1},      {"BUFFER_LENGTH", INT, 1},
    {"DECIMAL_DIGITS", SMALL, 1},  {"NUM_PREC_RADIX", SMALL, 1}, {"NULLABLE", SMALL, 0},
    {"REMARKS", T254, 1},          {"COLUMN_DEF", T254, 1},      {"SQL_DATA_TYPE", SMALL, 0},
    {"SQL_DATETIME_SUB", SMALL, 1}, {"CHAR_OCTET_LENGTH", INT, 1},
    {"ORDINAL_POSITION", INT, 0},  {"IS_NULLABLE", T128, 0},
};

// Also the layout of the catalog, schema and table type lists of JDBC_DDTables, where most of the
// columns have no source value; nullability is given as unknown throughout.
const JDBC_CAT_COLUMN TABLES[] = {
    {"TABLE_CAT", T128, 2},  {"TABLE_SCHEM", T128, 2}, {"TABLE_NAME", T128, 2},
    {"TABLE_TYPE", T128, 2}, {"REMARKS", T254, 2},
};

// jdbc_FixStatisticsRow relies on NON_UNIQUE being column 4 and TYPE column 7.
const JDBC_CAT_COLUMN STATISTICS[] = {
    {"TABLE_CAT", T128, 1},       {"TABLE_SCHEM", T128, 1},     {"TABLE_NAME", T128, 0},
    {"NON_UNIQUE", SORB, 1},      {"INDEX_QUALIFIER", T128, 1}, {"INDEX_NAME", T128, 1},
    {"TYPE", SMALL, 0},           {"ORDINAL_POSITION", SMALL, 1}, {"COLUMN_NAME", T128, 1},
    {"ASC_OR_DESC", T1, 1},       {"CARDINALITY", INT, 1},      {"PAGES", INT, 1},
    {"FILTER_CONDITION", T128, 1},
};

// JDBC reserves columns 4 to 6 of its procedure list, where ODBC has the three counts, so REMARKS
// and PROCEDURE_TYPE stand at 7 and 8 in both.
const JDBC_CAT_COLUMN PROCEDURES[] = {
    {"PROCEDURE_CAT", T128, 1},    {"PROCEDURE_SCHEM", T128, 1},  {"PROCEDURE_NAME", T128, 0},
    {"NUM_INPUT_PARAMS", SMALL, 1}, {"NUM_OUTPUT_PARAMS", SMALL, 1},
    {"NUM_RESULT_SETS", SMALL, 1}, {"REMARKS", T254, 1},          {"PROCEDURE_TYPE", SMALL, 1},
};

// The type mapping addresses DATA_TYPE, TYPE_NAME and COLUMN_SIZE here as columns 5, 6 and 7.
const JDBC_CAT_COLUMN COLUMNS[] = {
    {"TABLE_CAT", T128, 1},        {"TABLE_SCHEM", T128, 1},     {"TABLE_NAME", T128, 0},
    {"COLUMN_NAME", T128, 0},      {"DATA_TYPE", SMALL, 0},      {"TYPE_NAME", T128, 0},
    {"COLUMN_SIZE", INT, 1},       {"BUFFER_LENGTH", INT, 1},    {"DECIMAL_DIGITS", SMALL, 1},
    {"NUM_PREC_RADIX", SMALL, 1},  {"NULLABLE", SMALL, 0},       {"REMARKS", T254, 1},
    {"COLUMN_DEF", T254, 1},       {"SQL_DATA_TYPE", SMALL, 0},  {"SQL_DATETIME_SUB", SMALL, 1},
    {"CHAR_OCTET_LENGTH", INT, 1}, {"ORDINAL_POSITION", INT, 0}, {"IS_NULLABLE", T128, 0},
};

// The type mapping addresses DATA_TYPE, TYPE_NAME and COLUMN_SIZE here as columns 3, 4 and 5.
const JDBC_CAT_COLUMN SPECIAL_COLUMNS[] = {
    {"SCOPE", SMALL, 1},       {"COLUMN_NAME", T128, 0},    {"DATA_TYPE", SMALL, 0},
    {"TYPE_NAME", T128, 0},    {"COLUMN_SIZE", INT, 1},     {"BUFFER_LENGTH", INT, 1},
    {"DECIMAL_DIGITS", SMALL, 1}, {"PSEUDO_COLUMN", SMALL, 1},
};

const JDBC_CAT_COLUMN PRIMARY_KEYS[] = {
    {"TABLE_CAT", T128, 1},   {"TABLE_SCHEM", T128, 1}, {"TABLE_NAME", T128, 0},
    {"COLUMN_NAME", T128, 0}, {"KEY_SEQ", SMALL, 0},    {"PK_NAME", T128, 1},
};

const JDBC_CAT_COLUMN FOREIGN_KEYS[] = {
    {"PKTABLE_CAT", T128, 1},   {"PKTABLE_SCHEM", T128, 1}, {"PKTABLE_NAME", T128, 0},
    {"PKCOLUMN_NAME", T128, 0}, {"FKTABLE_CAT", T128, 1},   {"FKTABLE_SCHEM", T128, 1},
    {"FKTABLE_NAME", T128, 0},  {"FKCOLUMN_NAME", T128, 0}, {"KEY_SEQ", SMALL, 0},
    {"UPDATE_RULE", SMALL, 1},  {"DELETE_RULE", SMALL, 1},  {"FK_NAME", T128, 1},
    {"PK_NAME", T128, 1},       {"DEFERRABILITY", SMALL, 1},
};

const JDBC_CAT_COLUMN TABLE_PRIVILEGES[] = {
    {"TABLE_CAT", T128, 1}, {"TABLE_SCHEM", T128, 1}, {"TABLE_NAME", T128, 0},
    {"GRANTOR", T128, 1},   {"GRANTEE", T128, 0},     {"PRIVILEGE", T128, 0},
    {"IS_GRANTABLE", T128, 1},
};

const JDBC_CAT_COLUMN COLUMN_PRIVILEGES[] = {
    {"TABLE_CAT", T128, 1},   {"TABLE_SCHEM", T128, 1}, {"TABLE_NAME", T128, 0},
    {"COLUMN_NAME", T128, 0}, {"GRANTOR", T128, 1},     {"GRANTEE", T128, 0},
    {"PRIVILEGE", T128, 0},   {"IS_GRANTABLE", T128, 1},
};

// Takes the count from the array's own type, so adding a column to a table above cannot leave a
// stale count in LAYOUTS. The layout points to the array and does not copy it.
template <size_t N>
constexpr JDBC_CAT_LAYOUT catlayout_p_Of(const JDBC_CAT_COLUMN (&columns)[N])
{
    return JDBC_CAT_LAYOUT{columns, static_cast<uint16_t>(N)};
}

/* Indexed by kind. */
const JDBC_CAT_LAYOUT LAYOUTS[JDBC_CAT_KIND_MAX + 1] = {
    {nullptr, 0},
    catlayout_p_Of(TYPE_INFO),
    catlayout_p_Of(PROCEDURE_COLUMNS),
    catlayout_p_Of(TABLES),
    catlayout_p_Of(STATISTICS),
    catlayout_p_Of(PROCEDURES),
    catlayout_p_Of(COLUMNS),
    catlayout_p_Of(SPECIAL_COLUMNS),
    catlayout_p_Of(PRIMARY_KEYS),
    catlayout_p_Of(FOREIGN_KEYS),
    catlayout_p_Of(TABLE_PRIVILEGES),
    catlayout_p_Of(COLUMN_PRIVILEGES),
};

/* SQL type, precision, display size, value type and width of each shape. */
struct SHAPE_FORM {
    int16_t sql_type;
    uint32_t precision, display_size, value_type, width;
};
// Indexed by JDBC_CAT_SHAPE, so the entries must keep the order of that enum. A text width is its
// precision plus one byte for the closing zero: 128 characters take 129 bytes.
const SHAPE_FORM SHAPE_FORMS[] = {
    /* TEXT128 */ {12, 128, 128, CTYPE_STRING, 129},
    /* TEXT254 */ {12, 254, 254, CTYPE_STRING, 255},
    /* TEXT1 */ {12, 1, 1, CTYPE_STRING, 2},
    /* SMALLINT */ {5, 5, 6, CTYPE_SHORT, 2},
    /* INTEGER */ {4, 10, 11, CTYPE_LONG, 4},
    /* SMALLINT_OR_BYTE as smallint */ {5, 5, 6, CTYPE_SHORT, 2},
};

/* Cell access of column col (from 1) in row row. */
RSCOLUMN *catlayout_p_Col(ROWSET *rows, uint16_t col)
{
    // Null for column 0 as well as for one past the end, so col - 1 cannot wrap around. Callers
    // that have not checked ncols must test the result.
    return col >= 1 && col <= rows->ncols ? &rows->cols[col - 1] : nullptr;
}
uint8_t *catlayout_p_Cell(RSCOLUMN *c, uint32_t row)
{
    // Cells of a column lie one after another, each of the column's width: row 3 of a 129-byte
    // text column starts at byte 387. The multiplication is done in size_t so that a large row set
    // does not overflow 32 bits.
    return c->data + size_t{row} * c->width;
}

// Reads a cell by the column's actual value type, so a caller need not know whether a flag column
// took the byte or the smallint form. The NULL indicator is not looked at, and a type that is not
// an integer reads as 0; callers for whom NULL matters check the indicator themselves.
int32_t catlayout_p_GetInt(RSCOLUMN *c, uint32_t row)
{
    const uint8_t *cell = catlayout_p_Cell(c, row);
    switch (c->type) {
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
        return *cell;
    case CTYPE_TINYINT:
        return static_cast<int8_t>(*cell);
    case CTYPE_SHORT: {
        int16_t v;
        // Copied with memcpy because the cell is raw bytes with no promise of alignment.
        memcpy(&v, cell, sizeof v);
        return v;
    }
    case CTYPE_USHORT: {
        uint16_t v;
        memcpy(&v, cell, sizeof v);
        return v;
    }
    case CTYPE_LONG:
    case CTYPE_ULONG: {
        int32_t v;
        memcpy(&v, cell, sizeof v);
        return v;
    }
    default:
        return 0;
    }
}

/* Writes v in the cell's own size: a byte-form cell changes one byte. */
void catlayout_p_SetInt(RSCOLUMN *c, uint32_t row, int32_t v, uint16_t ind)
{
    uint8_t *cell = catlayout_p_Cell(c, row);
    switch (c->type) {
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
    case CTYPE_TINYINT:
        *cell = static_cast<uint8_t>(v);
        break;
    case CTYPE_SHORT:
    case CTYPE_USHORT: {
        int16_t s = static_cast<int16_t>(v);
        memcpy(cell, &s, sizeof s);
        break;
    }
    case CTYPE_LONG:
    case CTYPE_ULONG:
        memcpy(cell, &v, sizeof v);
        break;
    default:
        // A column of another type is left wholly untouched, its indicator included.
        return;
    }
    // The caller decides the indicator, so a value can be rewritten while a NULL stays NULL.
    c->ind[row] = ind;
}

// Stores text cut to the cell, always zero-terminated, and marks it present. In a 129-byte cell a
// text of 200 characters keeps its first 128. A column that is not text, or has no width, is left
// alone.
void catlayout_p_SetText(RSCOLUMN *c, uint32_t row, const char *text)
{
    if (c->type != CTYPE_STRING || c->width == 0)
        return;
    uint8_t *cell = catlayout_p_Cell(c, row);
    size_t n = strlen(text);
    if (n > c->width - 1)
        n = c->width - 1;
    memcpy(cell, text, n);
    cell[n] = '\0';
    c->ind[row] = RS_IND_PRESENT;
}

// The kinds affected by the catalog and schema drop switches. In all three layouts TABLE_CAT is
// column 1 and TABLE_SCHEM column 2, which the two routines that blank them depend on.
bool catlayout_p_DropKind(uint32_t kind)
{
    return kind == JDBC_CAT_TABLES || kind == JDBC_CAT_STATISTICS || kind == JDBC_CAT_COLUMNS;
}

}  // namespace

const JDBC_CAT_LAYOUT *jdbc_CatalogLayout(uint32_t kind)
{
    // Kind 0 means no catalog result and gets null, like any value above 11; callers then treat
    // the layout as having no columns.
    return kind >= 1 && kind <= JDBC_CAT_KIND_MAX ? &LAYOUTS[kind] : nullptr;
}

// Copies the layout of kind into a new array that the caller owns. An unknown kind gives a count
// of 0 and one zeroed descriptor. Entries of source_types are read only below source_count, so the
// array may be unset beyond that.
void jdbc_BuildCatalogLayout(uint32_t kind, const int32_t *source_types, uint16_t source_count,
                             uint16_t *count, COLDESC **descs)
{
    const JDBC_CAT_LAYOUT *layout = jdbc_CatalogLayout(kind);
    const uint16_t n = layout ? layout->count : 0;
    auto *out = static_cast<COLDESC *>(s_alloc(n ? n : 1, sizeof(COLDESC)));
    memset(out, 0, sizeof(COLDESC) * (n ? n : 1));
    for (uint16_t i = 0; i < n; i++) {
        const JDBC_CAT_COLUMN &col = layout->columns[i];
        const SHAPE_FORM &form = SHAPE_FORMS[col.shape];
        COLDESC &d = out[i];
        strncpy(d.name, col.name, COLDESC_NAME_MAX);
        d.sql_type = form.sql_type;
        d.reported_type = form.sql_type;
        // The layout's nullable value of 0 to 2 goes into the low bits as it stands; the updatable
        // field above it is set to 3 for every catalog column.
        d.flags = col.nullable | (3u << COLDESC_UPDATABLE_SHIFT);
        d.precision = form.precision;
        d.display_size = form.display_size;
        d.scale = 0;
        d.value_type = form.value_type;
        d.width = form.width;
        /* A driver's BOOLEAN flag column is read with getBoolean, one byte. */
        if (col.shape == JDBC_SHAPE_SMALLINT_OR_BYTE && source_types && i < source_count &&
            source_types[i] != 5) {
            // Only the storage changes. sql_type and reported_type stay 5, so the column is still
            // described as a smallint while each cell holds one byte; catlayout_p_GetInt and
            // catlayout_p_SetInt handle both forms.
            d.value_type = CTYPE_BIT;
            d.width = 1;
        }
    }
    *count = n;
    *descs = out;
}

int jdbc_DescribeCatalogLayout(JDBC_STMT *stmt, uint32_t kind, int32_t source_count)
{
    const JDBC_CAT_LAYOUT *layout = jdbc_CatalogLayout(kind);
    const uint16_t n = layout ? layout->count : 0;
    // Large enough for any kind: the longest layouts have 19 columns, and known is never more than
    // the layout's count.
    int32_t types[32];
    uint16_t known = 0;
    if (source_count > 0 && stmt->result_set_metadata) {
        // Extra driver columns beyond the layout are ignored. If the driver has fewer, the columns
        // past its last get no type here and keep the smallint form.
        known = static_cast<uint16_t>(source_count < n ? source_count : n);
        for (uint16_t i = 0; i < known; i++) {
            // 5 is preset so that columns which are not asked about, and questions that fail,
            // leave the smallint form in place.
            types[i] = 5;
            if (layout->columns[i].shape != JDBC_SHAPE_SMALLINT_OR_BYTE)
                continue;
            int32_t t = 5;
            /* A failed question keeps the smallint; its record stays. */
            if (JSQL_ResultSetMetaData_getColumnType(stmt, stmt->result_set_metadata, i + 1, &t) ==
                0)
                types[i] = t;
        }
    }
    // The old array is released with its old count first, because the build below overwrites both
    // fields.
    if (stmt->col_descs)
        RS_FreeColDescs(stmt->col_descs, stmt->col_count);
    jdbc_BuildCatalogLayout(kind, types, known, &stmt->col_count, &stmt->col_descs);
    stmt->head.flags |= JDBC_STMT_DESCRIBED;
    return 0;
}

// Gives the general code 9 for any date or time type, in the old numbering (9 to 11) or the new
// one (91 to 93). Which of the three it was is told by jdbc_DateTimeSubcode: type 92 gives 9 here
// and subcode 2 there. Other types are returned unchanged.
int16_t jdbc_VerboseSqlType(int16_t type)
{
    switch (type) {
    case 9: case 10: case 11: case 91: case 92: case 93:
        return 9;
    default:
        return type;
    }
}

// Subcode 1 is a date, 2 a time and 3 a timestamp, in either numbering. For any other type the
// answer is NULL through *ind, and the returned 0 is only a filler.
int16_t jdbc_DateTimeSubcode(int16_t type, uint16_t *ind)
{
    int16_t code = 0;
    switch (type) {
    case 9: case 91: code = 1; break;
    case 10: case 92: code = 2; break;
    case 11: case 93: code = 3; break;
    default:
        *ind = RS_IND_NULL;
        return 0;
    }
    *ind = RS_IND_PRESENT;
    return code;
}

// Only character and binary types, with their long and national forms, have an octet length: type
// 12 with length 40 answers 40, while type 4 answers NULL. The length is passed through as given.
uint32_t jdbc_CharOctetLength(int16_t type, uint32_t length, uint16_t *ind)
{
    switch (type) {
    case -10: case -9: case -8: case -4: case -3: case -2: case -1: case 1: case 12:
        *ind = RS_IND_PRESENT;
        return length;
    default:
        *ind = RS_IND_NULL;
        return 0;
    }
}

// Rewrites a java.sql.Types code in DATA_TYPE to the ODBC code clients expect. Codes not listed
// are already the same in both and leave the row untouched. A column number outside the row set,
// or a row past maxrows, does nothing.
void jdbc_MapCatalogSqlType(uint32_t jetfix, ROWSET *rows, uint16_t data_type_col,
                            uint16_t type_name_col, uint16_t column_size_col, uint32_t row)
{
    RSCOLUMN *dt = catlayout_p_Col(rows, data_type_col);
    if (!dt || row >= rows->maxrows)
        return;
    const uint16_t ind = dt->ind[row];
    int32_t t = catlayout_p_GetInt(dt, row);
    int32_t mapped = t;
    switch (t) {
    case -5:
        // BIGINT is changed only when the jetfix option is set. It then becomes NUMERIC (2) with
        // the matching type name and a size of 20, enough for the digits of any 64-bit integer.
        // The size keeps its own indicator, so a NULL size stays NULL.
        if (!jetfix)
            return;
        mapped = 2;
        if (RSCOLUMN *name = catlayout_p_Col(rows, type_name_col))
            catlayout_p_SetText(name, row, "NUMERIC");
        if (RSCOLUMN *size = catlayout_p_Col(rows, column_size_col))
            catlayout_p_SetInt(size, row, 20, size->ind[row]);
        break;
    // BOOLEAN becomes BIT, and the next case turns DATALINK into VARCHAR.
    case 16: mapped = -7; break;
    case 70: mapped = 12; break;
    case 91: mapped = 9; break;
    case 92: mapped = 10; break;
    case 93: mapped = 11; break;
    // Java objects, structures, arrays, references and other types with no ODBC counterpart are
    // reported as 0, the unknown type.
    case 1111: case 2000: case 2001: case 2002: case 2003: case 2006: mapped = 0; break;
    // A BLOB is shown as long binary data (-4) and, in the next case, a CLOB as long text (-1).
    case 2004: mapped = -4; break;
    case 2005: mapped = -1; break;
    default:
        return;
    }
    /* The indicators stay as they are: a NULL DATA_TYPE stays NULL. */
    catlayout_p_SetInt(dt, row, mapped, ind);
}

namespace {

/* A text cell of a catalog row, "" for NULL or another cell type. */
std::string catlayout_p_Text(ROWSET *rows, uint16_t col, uint32_t row)
{
    RSCOLUMN *c = catlayout_p_Col(rows, col);
    if (!c || c->type != CTYPE_STRING || c->ind[row] == RS_IND_NULL)
        return "";
    const char *cell = reinterpret_cast<const char *>(catlayout_p_Cell(c, row));
    // The length is bounded by the cell's width, so a cell without a closing zero is not read past
    // its end.
    return std::string(cell, strnlen(cell, c->width));
}

constexpr int32_t CATLAYOUT_RETURN_VALUE = 5; /* COLUMN_TYPE of a function's result */

}  // namespace

// Fills columns 14 to 19 of a procedure column row from the 13 the driver supplied. The ordinal is
// counted across calls in last_proc_name and ordinal_counter, so rows must come once each and in
// fetch order. A function with a return value and two parameters gets 0, 1, 2; a procedure with
// two parameters gets 1, 2.
void jdbc_FixColumnsRow(JDBC_STMT *stmt, ROWSET *rows, uint32_t row)
{
    // With at least 19 columns, every catlayout_p_Col call below yields a column, which is why
    // most results are used without a test.
    if (rows->ncols < 19 || row >= rows->maxrows)
        return;
    // Taken as the driver gave it: JDBC_CatalogFixRow maps column 6 only after this routine.
    const int16_t type = static_cast<int16_t>(catlayout_p_GetInt(catlayout_p_Col(rows, 6), row));
    const uint32_t length = static_cast<uint32_t>(catlayout_p_GetInt(catlayout_p_Col(rows, 9), row));
    /* ORDINAL_POSITION: 0 for a return value, the parameters from 1 in
     * order. A procedure is told by its catalog, schema and name together;
     * a return value begins the next of several procedures of one name. */
    std::string key = catlayout_p_Text(rows, 1, row);
    // The separator keeps different splits apart: catalog "AB" with schema "C" must not give the
    // same key as "A" with "BC".
    key += '\x1f';
    key += catlayout_p_Text(rows, 2, row);
    key += '\x1f';
    key += catlayout_p_Text(rows, 3, row);
    RSCOLUMN *kind_col = catlayout_p_Col(rows, 5);
    const bool return_value = kind_col && kind_col->ind[row] != RS_IND_NULL &&
                              catlayout_p_GetInt(kind_col, row) == CATLAYOUT_RETURN_VALUE;
    // A new key or a return value starts the count again at 1. Without the return value test, a
    // second function of the same name would go on counting from the first one's last parameter.
    if (!stmt->last_proc_name || key != stmt->last_proc_name || return_value) {
        free(stmt->last_proc_name);
        // One byte more than the key, for the closing zero that the memcpy below copies along. The
        // statement owns this copy, and the next change of procedure frees it.
        stmt->last_proc_name = static_cast<char *>(s_alloc(key.size() + 1, 1));
        memcpy(stmt->last_proc_name, key.c_str(), key.size() + 1);
        stmt->ordinal_counter = 1;
    }
    // A return value takes 0 without using up a number, so the first parameter after it still gets
    // 1.
    const int32_t ordinal = return_value ? 0 : static_cast<int32_t>(stmt->ordinal_counter++);
    catlayout_p_Col(rows, 14)->ind[row] = RS_IND_NULL;
    catlayout_p_SetInt(catlayout_p_Col(rows, 15), row, jdbc_VerboseSqlType(type), RS_IND_PRESENT);
    // Shared by the next two columns; each helper sets it on every path before it is used.
    uint16_t ind = 0;
    int16_t sub = jdbc_DateTimeSubcode(type, &ind);
    catlayout_p_SetInt(catlayout_p_Col(rows, 16), row, sub, ind);
    uint32_t octets = jdbc_CharOctetLength(type, length, &ind);
    catlayout_p_SetInt(catlayout_p_Col(rows, 17), row, static_cast<int32_t>(octets), ind);
    catlayout_p_SetInt(catlayout_p_Col(rows, 18), row, ordinal, RS_IND_PRESENT);
    catlayout_p_SetText(catlayout_p_Col(rows, 19), row, "");
}

void jdbc_FixStatisticsRow(ROWSET *rows, uint32_t row)
{
    RSCOLUMN *type = catlayout_p_Col(rows, 7);
    RSCOLUMN *non_unique = catlayout_p_Col(rows, 4);
    /* TYPE was read into its own column; a row whose TYPE could not be had
     * (NULL) is left as stored. */
    if (!type || !non_unique || row >= rows->maxrows || type->ind[row] == RS_IND_NULL)
        return;
    // TYPE 0 marks a row of statistics on the table itself, where uniqueness has no meaning, so
    // NON_UNIQUE becomes NULL. In an index row a NULL there becomes 1, not unique, while a value
    // the driver gave is kept.
    if (catlayout_p_GetInt(type, row) == 0)
        non_unique->ind[row] = RS_IND_NULL;
    else if (non_unique->ind[row] == RS_IND_NULL)
        catlayout_p_SetInt(non_unique, row, 1, RS_IND_PRESENT);
}

// Blanks TABLE_CAT through the indicator alone; the bytes of the cell remain, so readers must
// check the indicator. Kinds other than tables, statistics and columns are not changed.
void jdbc_NullCatalogColumn(uint32_t kind, ROWSET *rows, uint32_t row)
{
    if (catlayout_p_DropKind(kind) && rows->ncols >= 1 && row < rows->maxrows)
        rows->cols[0].ind[row] = RS_IND_NULL;
}

// The same for TABLE_SCHEM, the second column of those three layouts.
void jdbc_NullSchemaColumn(uint32_t kind, ROWSET *rows, uint32_t row)
{
    if (catlayout_p_DropKind(kind) && rows->ncols >= 2 && row < rows->maxrows)
        rows->cols[1].ind[row] = RS_IND_NULL;
}

// Picks the fix-ups by catalog_kind, passing each kind's own column numbers for type code, type
// name and size. Kinds without a case need no value changed. A statement without a connection is
// handled as if all options were off.
void JDBC_CatalogFixRow(JDBC_STMT *stmt, ROWSET *rows, uint32_t row)
{
    const auto *conn = reinterpret_cast<const JDBC_CONN *>(stmt->head.conn);
    const uint32_t jetfix = conn ? conn->options.jetfix : 0;
    const uint32_t kind = stmt->catalog_kind;
    switch (kind) {
    case JDBC_CAT_TYPE_INFO:
        jdbc_MapCatalogSqlType(jetfix, rows, 2, 1, 3, row);
        break;
    case JDBC_CAT_PROCEDURE_COLUMNS:
        // Must come before the mapping, which overwrites the DATA_TYPE that this step reads.
        jdbc_FixColumnsRow(stmt, rows, row);
        jdbc_MapCatalogSqlType(jetfix, rows, 6, 7, 8, row);
        break;
    case JDBC_CAT_STATISTICS:
        jdbc_FixStatisticsRow(rows, row);
        break;
    case JDBC_CAT_COLUMNS:
        jdbc_MapCatalogSqlType(jetfix, rows, 5, 6, 7, row);
        break;
    case JDBC_CAT_SPECIAL_COLUMNS:
        jdbc_MapCatalogSqlType(jetfix, rows, 3, 4, 5, row);
        break;
    default:
        break;
    }
    // The two switches are independent and apply after the fix-ups of the kind, to the row as the
    // client will see it.
    if (conn && conn->options.drop_catalog_from_meta_calls)
        jdbc_NullCatalogColumn(kind, rows, row);
    if (conn && conn->options.drop_schema_from_meta_calls)
        jdbc_NullSchemaColumn(kind, rows, row);
}
