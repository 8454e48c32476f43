/*
 * Catalog layouts and row fix-ups of the JDBC backend, over hand-made row
 * sets: no VM is needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drv_jdbc/j-cat.h"

namespace {

// One expected layout. count covers the whole layout, while names may hold only its beginning:
// kind 1 lists 5 names for 19 columns, and the test compares just those 5 positions.
struct KindShape {
    uint32_t kind;
    uint16_t count;
    std::vector<std::string> names;  /* the first columns, written by hand */
};
// googletest finds this by argument-dependent lookup and uses it in failure messages; without it a
// parameter is shown as raw bytes.
void PrintTo(const KindShape &c, std::ostream *os) { *os << "kind " << c.kind; }

// Each kind may appear only once, because the kind number alone makes the test's name suffix.
const KindShape SHAPES[] = {
    {1, 19, {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX"}},
    {2, 19, {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE"}},
    {3, 5, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}},
    {4, 13, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER"}},
    {5, 8, {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS"}},
    {6, 18, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE"}},
    {7, 8, {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE"}},
    {8, 6, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
    {9, 14, {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT"}},
    {10, 7, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
             "IS_GRANTABLE"}},
    {11, 8, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE",
             "PRIVILEGE", "IS_GRANTABLE"}},
};

class LayoutOfKind : public ::testing::TestWithParam<KindShape> {};

TEST_P(LayoutOfKind, CountAndNames)
{
    const KindShape &k = GetParam();
    uint16_t n = 0;
    COLDESC *d = nullptr;
    // A null type list with length 0 means that nothing is known about the driver's own columns,
    // so the layout takes its default forms.
    jdbc_BuildCatalogLayout(k.kind, nullptr, 0, &n, &d);
    // Fatal on purpose: the loops below index d by position, and a shorter layout would be read
    // past its end.
    ASSERT_EQ(n, k.count);
    for (size_t i = 0; i < k.names.size(); i++)
        EXPECT_EQ(std::string(d[i].name), k.names[i]) << "column " << i + 1;
    // The shift drops the nullability bits and nothing is masked afterwards, so the comparison
    // also demands that no bit above the updatability value is set. The value 3 is the one
    // coldesc_test.cpp expects for a column that is neither read-only nor writable.
    for (uint16_t i = 0; i < n; i++)
        EXPECT_EQ(d[i].flags >> COLDESC_UPDATABLE_SHIFT, 3u) << "column " << i + 1;
    RS_FreeColDescs(d, n);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayoutOfKind, ::testing::ValuesIn(SHAPES),
                         [](const auto &info) { return "Kind" + std::to_string(info.param.kind); });

/* The shapes: (kind, column) -> SQL type, precision, display, value type, width, null. */
struct ColumnForm {
    uint32_t kind;
    // Counted from 1, as in the catalog documentation; the test subtracts 1 to index the
    // descriptor array.
    uint16_t column;
    int16_t sql_type;
    uint32_t precision, display, value_type, width, nullable;
};

// A text cell is one byte wider than its precision, for the NUL: 128 gives 129, 254 gives 255, 1
// gives 2. The integer forms show one more place than they have digits, for the sign: 5 digits
// display as 6, 10 as 11. Their width is the binary size, 2 or 4 bytes.
const ColumnForm FORMS[] = {
    {1, 1, 12, 128, 128, 17, 129, 0},  /* TYPE_NAME, text 128 */
    {1, 2, 5, 5, 6, 4, 2, 0},          /* DATA_TYPE, smallint */
    {1, 3, 4, 10, 11, 5, 4, 1},        /* COLUMN_SIZE, integer */
    {1, 8, 5, 5, 6, 4, 2, 0},          /* CASE_SENSITIVE without a source: smallint */
    {2, 13, 12, 254, 254, 17, 255, 1}, /* REMARKS, text 254 */
    {3, 1, 12, 128, 128, 17, 129, 2},  /* tables: nullability unknown */
    {3, 5, 12, 254, 254, 17, 255, 2},
    {4, 10, 12, 1, 1, 17, 2, 1},       /* ASC_OR_DESC, text 1 */
    {4, 7, 5, 5, 6, 4, 2, 0},          /* TYPE */
    {6, 17, 4, 10, 11, 5, 4, 0},       /* ORDINAL_POSITION */
    {9, 14, 5, 5, 6, 4, 2, 1},         /* DEFERRABILITY */
};

TEST(CatalogLayout, ColumnShapes)
{
    for (const ColumnForm &f : FORMS) {
        uint16_t n = 0;
        COLDESC *d = nullptr;
        jdbc_BuildCatalogLayout(f.kind, nullptr, 0, &n, &d);
        // A reference into the array, so every check must come before RS_FreeColDescs at the end
        // of the round.
        const COLDESC &c = d[f.column - 1];
        SCOPED_TRACE("kind " + std::to_string(f.kind) + " column " + std::to_string(f.column));
        EXPECT_EQ(c.sql_type, f.sql_type);
        // Both types agree because no row here is a date or time, whose reported type differs from
        // the SQL type in coldesc_test.cpp.
        EXPECT_EQ(c.reported_type, f.sql_type);
        EXPECT_EQ(c.precision, f.precision);
        EXPECT_EQ(c.display_size, f.display);
        EXPECT_EQ(c.scale, 0);
        EXPECT_EQ(c.value_type, f.value_type);
        EXPECT_EQ(c.width, f.width);
        // Masked because the same field also carries the updatability bits. The codes are 0 for
        // not null, 1 for nullable and 2 for unknown.
        EXPECT_EQ(c.flags & COLDESC_NULLABLE_MASK, f.nullable);
        RS_FreeColDescs(d, n);
    }
}

TEST(CatalogLayout, FlagColumnsTakeTheByteFormOnlyForANonSmallintSource)
{
    /* H2's CASE_SENSITIVE is BOOLEAN (16), UNSIGNED_ATTRIBUTE SMALLINT. */
    std::vector<int32_t> types(18, 5);
    // The list is indexed from 0, so entry 7 is column 8, CASE_SENSITIVE. All other entries stay
    // 5, smallint, and must not switch to the byte form.
    types[7] = 16;
    uint16_t n = 0;
    COLDESC *d = nullptr;
    jdbc_BuildCatalogLayout(1, types.data(), 18, &n, &d);
    EXPECT_EQ(d[7].value_type, CTYPE_BIT);
    EXPECT_EQ(d[7].width, 1u);
    // Only the stored form shrinks to one byte. The SQL type stays smallint, so the described
    // column type does not depend on the driver.
    EXPECT_EQ(d[7].sql_type, 5);
    EXPECT_EQ(d[9].value_type, CTYPE_SHORT);
    /* A source column the driver lacks keeps the smallint. */
    EXPECT_EQ(d[11].value_type, CTYPE_SHORT);
    // The next build overwrites d, so the first array has to be released before it.
    RS_FreeColDescs(d, n);
    // Only the first eight entries are passed now. Column 8 is still known to be BOOLEAN and keeps
    // the byte form; column 11 lies past the list and falls back to the smallint.
    jdbc_BuildCatalogLayout(1, types.data(), 8, &n, &d);
    EXPECT_EQ(d[7].value_type, CTYPE_BIT);
    EXPECT_EQ(d[10].value_type, CTYPE_SHORT);
    RS_FreeColDescs(d, n);
}

/* A one-row set of a kind's layout, every value NULL. */
class CatalogRow : public ::testing::Test {
protected:
    // Every test calls this first, since the cell helpers index the row set built here. A failed
    // assertion leaves only this function, not the calling test.
    void shape(uint32_t kind, const int32_t *types = nullptr, uint16_t ntypes = 0)
    {
        jdbc_BuildCatalogLayout(kind, types, ntypes, &n_, &descs_);
        // Room for two rows although one is in use: the byte-form test looks at the second row's
        // cell to see whether a write ran over.
        ASSERT_EQ(RS_FromColDescs(descs_, n_, 2, &rows_), 0u);
        rows_.nrows = 1;
        for (uint16_t c = 0; c < n_; c++)
            for (uint32_t r = 0; r < rows_.maxrows; r++)
                rows_.cols[c].ind[r] = RS_IND_NULL;
        // The fix-up gets no kind or options as arguments. It finds the kind in the statement and
        // the options through the statement's connection, which is why tests can change
        // conn_.options after this call.
        stmt_.catalog_kind = kind;
        stmt_.head.conn = &conn_.head;
    }
    void TearDown() override
    {
        RS_Free(&rows_);
        RS_FreeColDescs(descs_, n_);
        // The fix-up remembers the procedure name in the statement between rows, and the fixture
        // owns what is left. For tests that never set it the pointer is null from the zeroed
        // statement, which free accepts.
        free(stmt_.last_proc_name);
    }
    uint8_t *cell(uint16_t col) { return rows_.cols[col - 1].data; }
    // Returns a reference, so that tests can assign an indicator as well as read it.
    uint16_t &ind(uint16_t col) { return rows_.cols[col - 1].ind[0]; }
    void set_short(uint16_t col, int16_t v)
    {
        // memcpy, because the cell is a plain byte buffer with no alignment promised for a 16-bit
        // access. The column must be at least two bytes wide.
        memcpy(cell(col), &v, sizeof v);
        ind(col) = RS_IND_PRESENT;
    }
    void set_int(uint16_t col, int32_t v)
    {
        memcpy(cell(col), &v, sizeof v);
        ind(col) = RS_IND_PRESENT;
    }
    void set_text(uint16_t col, const char *t)
    {
        // The length is not checked against the column's width; the caller must pass a text that
        // fits with its NUL.
        strcpy(reinterpret_cast<char *>(cell(col)), t);
        ind(col) = RS_IND_PRESENT;
    }
    int16_t get_short(uint16_t col)
    {
        int16_t v;
        memcpy(&v, cell(col), sizeof v);
        return v;
    }
    int32_t get_int(uint16_t col)
    {
        int32_t v;
        memcpy(&v, cell(col), sizeof v);
        return v;
    }
    // Reads up to the NUL and ignores the indicator, so it suits only cells that hold a terminated
    // text.
    std::string text(uint16_t col) { return reinterpret_cast<const char *>(cell(col)); }

    uint16_t n_ = 0;
    COLDESC *descs_ = nullptr;
    ROWSET rows_{};
    JDBC_CONN conn_{};
    JDBC_STMT stmt_{};
};

struct TypeMap {
    int16_t driver;
    uint32_t jetfix;
    int16_t stored;
};
// The driver side holds java.sql.Types codes and the stored side ODBC ones: timestamp 93 becomes
// 11, BOOLEAN 16 becomes -7, a Clob 2005 becomes -1. The last two rows show that jetfix leaves
// types other than -5 alone.
const TypeMap TYPE_MAPS[] = {
    {-5, 0, -5},   {-5, 1, 2},    {16, 0, -7},  {70, 0, 12},  {91, 0, 9},   {92, 0, 10},
    {93, 0, 11},   {1111, 0, 0},  {2000, 0, 0}, {2001, 0, 0}, {2002, 0, 0}, {2003, 0, 0},
    {2006, 0, 0},  {2004, 0, -4}, {2005, 0, -1}, {4, 1, 4},   {12, 1, 12},
};

TEST_F(CatalogRow, TypeInformationDataTypesMapped)
{
    shape(1);
    for (const TypeMap &m : TYPE_MAPS) {
        conn_.options.jetfix = m.jetfix;
        // The fix-up edits the row in place, so all three cells are written again each round;
        // otherwise the NUMERIC and 20 left by the jetfix row would leak into the next one.
        set_short(2, m.driver);
        set_text(1, "BIGINT");
        set_int(3, 19);
        JDBC_CatalogFixRow(&stmt_, &rows_, 0);
        EXPECT_EQ(get_short(2), m.stored) << m.driver << " jetfix " << m.jetfix;
        EXPECT_EQ(ind(2), RS_IND_PRESENT);
        if (m.driver == -5 && m.jetfix) {
            EXPECT_EQ(text(1), "NUMERIC");
            EXPECT_EQ(get_int(3), 20);
        } else {
            EXPECT_EQ(text(1), "BIGINT");
            EXPECT_EQ(get_int(3), 19);
        }
    }
}

TEST_F(CatalogRow, NullDataTypeStaysNull)
{
    shape(6);
    int16_t boolean = 16;
    // Written without set_short, which would mark the cell present. The 16 left under the null
    // indicator would be mapped if the fix-up looked at the bytes alone.
    memcpy(cell(5), &boolean, sizeof boolean);
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(ind(5), RS_IND_NULL);
}

TEST_F(CatalogRow, StatisticsNonUnique)
{
    shape(4);
    // Column 7 is TYPE, where 0 marks a table statistic; column 4 is NON_UNIQUE. Even a present
    // value there has to turn into NULL.
    set_short(7, 0);
    set_short(4, 0);
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(ind(4), RS_IND_NULL) << "a table statistic has no NON_UNIQUE";

    // For an index row a missing NON_UNIQUE is filled with 1, so the index is not taken for a
    // unique one.
    set_short(7, 3);
    ind(4) = RS_IND_NULL;
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(ind(4), RS_IND_PRESENT);
    EXPECT_EQ(get_short(4), 1);

    set_short(4, 0);
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(get_short(4), 0) << "a present value stays";

    /* TYPE unknown: the row stays as stored. */
    ind(7) = RS_IND_NULL;
    ind(4) = RS_IND_NULL;
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(ind(4), RS_IND_NULL);
}

TEST_F(CatalogRow, ByteFormCellWrittenChangesOneByteOnly)
{
    std::vector<int32_t> types(13, 5);
    types[3] = 16; /* NON_UNIQUE as BOOLEAN */
    shape(4, types.data(), 13);
    // The byte checks below mean something only if the BOOLEAN source really gave the one-byte
    // form.
    ASSERT_EQ(rows_.cols[3].type, CTYPE_BIT);
    set_short(7, 1);
    /* Row 1 of the byte column lies right after row 0's byte. */
    const uint32_t w = rows_.cols[3].width;
    // Fills both rows with a marker. NON_UNIQUE is still NULL from shape(), so the fix-up writes a
    // 1 here; written as a smallint it would also overwrite the second row's byte.
    memset(rows_.cols[3].data, 0xAB, size_t{w} * 2);
    JDBC_CatalogFixRow(&stmt_, &rows_, 0);
    EXPECT_EQ(rows_.cols[3].data[0], 1);
    for (uint32_t b = 1; b < w * 2; b++)
        EXPECT_EQ(rows_.cols[3].data[b], 0xAB) << "byte " << b;
}

TEST_F(CatalogRow, ProcedureColumnsComputed)
{
    shape(2);
    // The first five fields are what the driver delivers; the rest are what the fix-up must
    // compute from them.
    struct Param {
        const char *schema;
        const char *proc;
        int16_t column_type; /* 1 input, 5 return value */
        int16_t type;
        int32_t length;
        int16_t sql_data_type;
        bool sub_present;
        int16_t sub;
        bool octets_present;
        int32_t ordinal;
        int16_t stored_type;
    } params[] = {
        {"S", "P", 1, 93, 16, 9, true, 3, false, 1, 11},  /* TIMESTAMP: parameters from 1 */
        {"S", "P", 1, 12, 40, 12, false, 0, true, 2, 12}, /* VARCHAR: octets = length */
        {"S", "P", 1, 4, 4, 4, false, 0, false, 3, 4},    /* INTEGER */
        {"S", "Q", 1, 91, 10, 9, true, 1, false, 1, 9},   /* a new procedure starts at 1 */
        {"S", "Q", 1, 92, 8, 9, true, 2, false, 2, 10},
        {"S", "Q", 1, 2005, 100, 2005, false, 0, false, 3, -1}, /* before the mapping: 2005 */
        {"T", "Q", 1, 4, 4, 4, false, 0, false, 1, 4},    /* same name, another schema */
        {"T", "Q", 5, 4, 4, 4, false, 0, false, 0, 4},    /* a return value: 0, and an overload */
        {"T", "Q", 1, 4, 4, 4, false, 0, false, 1, 4},
    };
    // The order of the rows matters, because the ordinal is counted across calls with state kept
    // in the statement. S.P gives 1, 2, 3; S.Q starts again at 1; T.Q starts again because the
    // schema changed. The return value gets 0, and the parameter after it 1.
    for (const Param &p : params) {
        SCOPED_TRACE(std::string(p.schema) + "." + p.proc + " " + std::to_string(p.type));
        set_text(2, p.schema);
        set_text(3, p.proc);
        set_short(5, p.column_type);
        set_short(6, p.type);
        set_int(9, p.length);
        // Column 14 gets a text first, so that the NULL expected below must come from the fix-up
        // and not from the initial state.
        set_text(14, "default");
        JDBC_CatalogFixRow(&stmt_, &rows_, 0);
        EXPECT_EQ(ind(14), RS_IND_NULL);
        EXPECT_EQ(ind(15), RS_IND_PRESENT);
        // Column 15 is derived from the driver's type before column 6 is mapped: a 2005 stays 2005
        // here while column 6 ends as -1. Date, time and timestamp all give 9, and the subcode in
        // column 16 tells them apart as 1, 2 and 3.
        EXPECT_EQ(get_short(15), p.sql_data_type);
        EXPECT_EQ(ind(16), p.sub_present ? RS_IND_PRESENT : RS_IND_NULL);
        if (p.sub_present) {
            EXPECT_EQ(get_short(16), p.sub);
        }
        EXPECT_EQ(ind(17), p.octets_present ? RS_IND_PRESENT : RS_IND_NULL);
        if (p.octets_present) {
            EXPECT_EQ(get_int(17), p.length);
        }
        EXPECT_EQ(ind(18), RS_IND_PRESENT);
        EXPECT_EQ(get_int(18), p.ordinal);
        EXPECT_EQ(ind(19), RS_IND_PRESENT);
        // Present but empty, which is not the same as NULL; the indicator check above covers the
        // difference.
        EXPECT_EQ(text(19), "");
        EXPECT_EQ(get_short(6), p.stored_type);
    }
}

TEST_F(CatalogRow, DropSwitchesActOnTablesStatisticsAndColumnsOnly)
{
    for (uint32_t kind = 1; kind <= 11; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // Each round replaces the fixture's row set, so the previous one is released first. In the
        // first round there is nothing yet: the set is zeroed and the descriptors are null.
        RS_Free(&rows_);
        RS_FreeColDescs(descs_, n_);
        descs_ = nullptr;
        shape(kind);
        conn_.options.drop_catalog_from_meta_calls = 1;
        conn_.options.drop_schema_from_meta_calls = 1;
        /* Columns 1 and 2 of every kind hold a present value first. */
        ind(1) = RS_IND_PRESENT;
        ind(2) = RS_IND_PRESENT;
        if (kind == 1 || kind == 7)
            memset(cell(2), 0, 2); /* a DATA_TYPE no mapping touches */
        JDBC_CatalogFixRow(&stmt_, &rows_, 0);
        // Kinds 8, 10 and 11 also begin with TABLE_CAT and TABLE_SCHEM, yet they keep both values
        // with the switches on.
        const bool drops = kind == 3 || kind == 4 || kind == 6;
        EXPECT_EQ(ind(1), drops ? RS_IND_NULL : RS_IND_PRESENT);
        EXPECT_EQ(ind(2), drops ? RS_IND_NULL : RS_IND_PRESENT);
    }
}

}  // namespace
