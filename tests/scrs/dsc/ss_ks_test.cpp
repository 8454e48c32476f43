/*
 * Static sets over rows in memory and on file, the keyset builders' texts,
 * and the key rows copied into parameter rows, without a database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/sql/scrclause.h"
#include "scrs/ss.h"

namespace {

// With first 0 the value of a row is its row number, so the lists compared below name the rows
// delivered. The caller owns the result and either frees it or hands its buffers on.
ROWSET numbers(uint32_t n, int32_t first = 0)
{
    ROWSET rs{};
    RS_Init(&rs, 1);
    rs.ncols = 1;
    rs.cols[0].type = CTYPE_LONG;
    rs.cols[0].width = 4;
    RS_AllocRows(&rs, n);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t v = first + int32_t(i);
        memcpy(rs.cols[0].data + 4 * i, &v, 4);
        rs.cols[0].ind[i] = RS_IND_PRESENT;
    }
    rs.nrows = n;
    return rs;
}

// A null row set and one without columns both give an empty list, so a test can ask for emptiness
// without looking at the row set first.
std::vector<int32_t> values(const ROWSET *rs)
{
    std::vector<int32_t> out;
    for (uint32_t i = 0; rs && rs->ncols && i < rs->nrows; ++i) {
        int32_t v;
        memcpy(&v, rs->cols[0].data + 4 * i, 4);
        out.push_back(v);
    }
    return out;
}

// The upper bound is left out: range(20, 25) gives 20 to 24.
std::vector<int32_t> range(int32_t from, int32_t to)
{
    std::vector<int32_t> out;
    for (int32_t v = from; v < to; ++v)
        out.push_back(v);
    return out;
}

// RS_Free gives back the contents and free the struct itself, which the library allocated. The
// pointer is then cleared, so a second call does nothing.
void free_rows(ROWSET **rs)
{
    if (*rs) {
        RS_Free(*rs);
        free(*rs);
        *rs = nullptr;
    }
}

/* A static set holding the result 0 .. n - 1, in memory or on file. */
struct Snapshot {
    STATICSET *set = nullptr;
    ROWSET *out = nullptr;
    explicit Snapshot(uint32_t n)
    {
        EXPECT_EQ(SS_Create(&set), 0);
        ROWSET all = numbers(n);
        if (n > DSC_MEMORY_ROWS) {
            EXPECT_EQ(dsc_Open(&set->cache), 0);
            EXPECT_TRUE(dscf_rowset(DSCF_WRITE, set->cache.data, set->cache.index, &all, 0, 0));
            set->cache.state = DSC_FILE_BACKED;
            // No window is loaded yet, so the first read has to fetch one from the files.
            set->first = -1;
            // Freed only in this branch. The other one copies the struct, which hands the buffers
            // to set->rows; freeing them there too would leave the set with dangling pointers.
            RS_Free(&all);
        } else {
            *set->rows = all;
        }
    }
    ~Snapshot()
    {
        free_rows(&out);
        SS_Free(&set);
    }
    // A start of -1 goes on from the set's position, while 0 and up name a row. The values are
    // copied out, so a list stays valid when the next call replaces the rows in out.
    std::vector<int32_t> get(int32_t start, uint32_t count)
    {
        EXPECT_EQ(SS_GetRows(set, start, count, &out), 0);
        return values(out);
    }
};

}  // namespace

TEST(StaticSet, ForwardReadsEndOnceAndStayEnded)
{
    // The third read finds only 5 of 10 rows and sets SS_AT_END at once; the fourth changes
    // nothing.
    Snapshot s(25);
    EXPECT_EQ(s.get(-1, 10), range(0, 10));
    EXPECT_EQ(s.get(-1, 10), range(10, 20));
    EXPECT_EQ(s.get(-1, 10), range(20, 25));
    EXPECT_EQ(s.set->position, SS_AT_END);
    EXPECT_TRUE(s.get(-1, 10).empty());
    EXPECT_EQ(s.out->ncols, 0) << "an empty row set without columns";
}

TEST(StaticSet, ExactMultipleEndsOnTheThirdRead)
{
    // The second read is full and stops at position 20 without marking the end, so it takes a
    // third, empty read to set SS_AT_END.
    Snapshot s(20);
    EXPECT_EQ(s.get(-1, 10).size(), 10u);
    EXPECT_EQ(s.get(-1, 10).size(), 10u);
    EXPECT_EQ(s.set->position, 20);
    EXPECT_TRUE(s.get(-1, 10).empty());
    EXPECT_EQ(s.set->position, SS_AT_END);
}

TEST(StaticSet, CountZeroLeavesThePosition)
{
    // Neither form moves the set: an explicit start of 7 with count 0 does not become the new
    // position either.
    Snapshot s(20);
    s.get(-1, 5);
    EXPECT_TRUE(s.get(-1, 0).empty());
    EXPECT_EQ(s.set->position, 5);
    EXPECT_TRUE(s.get(7, 0).empty());
    EXPECT_EQ(s.set->position, 5);
}

TEST(StaticSet, ExplicitStartInMemoryIsCutAtTheEnd)
{
    // Rows 4998 to 5002 are asked for and two exist. An explicit start leaves the position at that
    // start, not behind the rows delivered.
    Snapshot s(5000);
    EXPECT_EQ(s.get(4998, 5), range(4998, 5000));
    EXPECT_EQ(s.set->position, 4998);
}

TEST(StaticSet, ExplicitStartOnFileReadsAWindow)
{
    // The window is laid around the 20 rows: the room in front is (5000 - 20) / 2 = 2490, so it
    // begins at row 6510.
    Snapshot s(12000);
    EXPECT_EQ(s.get(9000, 20), range(9000, 9020));
    EXPECT_EQ(s.set->position, 9000);
    EXPECT_EQ(s.set->first, 9000 - (5000 - 20) / 2);
}

/* A client that reads a static cursor to its end and scrolls back to the
 * first row (or to any row, or a bookmark) gets those rows. */
TEST(StaticSet, ExplicitStartAfterTheEndStillDelivers)
{
    // 25 rows stay in memory and 12000 go to the files, so both ways of reading are run.
    for (uint32_t n : {25u, 12000u}) {
        SCOPED_TRACE(n);
        Snapshot s(n);
        // With 12000 rows, twelve full reads reach the last row and a thirteenth, empty one marks
        // the end. With 25 rows the first, short read does so.
        while (!s.get(-1, 1000).empty()) {
        }
        ASSERT_EQ(s.set->position, SS_AT_END);
        EXPECT_EQ(s.get(0, 3), range(0, 3)) << "FIRST after the end";
        EXPECT_EQ(s.get(-1, 3), range(0, 3)) << "NEXT continues at the new start";
        EXPECT_EQ(s.get(int32_t(n) - 2, 5), range(int32_t(n) - 2, int32_t(n))) << "LAST";
    }
}

TEST(StaticSet, ResetClosesTheFiles)
{
    // After the reset first is 0, as for rows in memory, and not the -1 of a file-backed set
    // without a window.
    Snapshot s(6000);
    EXPECT_NE(s.set->cache.data, nullptr);
    SS_Reset(s.set);
    EXPECT_EQ(s.set->cache.data, nullptr);
    EXPECT_EQ(s.set->cache.state, uint32_t{DSC_NO_FILES});
    EXPECT_EQ(s.set->position, 0);
    EXPECT_EQ(s.set->first, 0);
}

TEST(StaticSet, MissingArguments)
{
    // Each call lacks at least one pointer it needs and answers 15.
    EXPECT_EQ(SS_Create(nullptr), 15);
    ROWSET *out = nullptr;
    EXPECT_EQ(SS_GetRows(nullptr, 0, 1, &out), 15);
    Snapshot s(3);
    EXPECT_EQ(SS_GetRows(s.set, 0, 1, nullptr), 15);
    EXPECT_EQ(SS_GetRsltSet(nullptr, nullptr, 0, nullptr), 15);
    EXPECT_EQ(DSC_Fill(nullptr, nullptr, 0, nullptr, nullptr), 15);
}

/* ---- parameter rows from key rows ---- */

namespace {

/* Two key columns: i32 and a text of width 8; row i = (i, "k<i>"), row 1's
 * text NULL. */
ROWSET key_rows(uint32_t n)
{
    // Row 1's text is never written: its NULL rests on RS_AllocRows leaving the indicators at
    // NULL.
    ROWSET rs{};
    RS_Init(&rs, 2);
    rs.ncols = 2;
    rs.cols[0] = {CTYPE_LONG, 4, nullptr, nullptr};
    rs.cols[1] = {CTYPE_STRING, 8, nullptr, nullptr};
    RS_AllocRows(&rs, n);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t v = int32_t(i);
        memcpy(rs.cols[0].data + 4 * i, &v, 4);
        rs.cols[0].ind[i] = RS_IND_PRESENT;
        if (i != 1) {
            // The modulo keeps the text to four characters at most, so it fits the width of 8 with
            // its terminator for any row number.
            snprintf(reinterpret_cast<char *>(rs.cols[1].data + 8 * i), 8, "k%u", i % 1000);
            rs.cols[1].ind[i] = RS_IND_PRESENT;
        }
    }
    rs.nrows = n;
    return rs;
}

/* The parameter row as "value/width" per column. */
std::string params_text(const ROWSET *p)
{
    // Only row 0 is read, since KS_RowsToParams lays all groups side by side in one row. The text
    // branch reads up to a NUL and so needs parameters made with the terminator.
    std::string out;
    for (uint16_t c = 0; c < p->ncols; ++c) {
        const RSCOLUMN &col = p->cols[c];
        if (!out.empty())
            out += " ";
        if (col.ind[0] == RS_IND_NULL)
            out += "NULL";
        else if (col.type == CTYPE_LONG) {
            int32_t v;
            memcpy(&v, col.data, 4);
            out += std::to_string(v);
        } else
            out += reinterpret_cast<const char *>(col.data);
        out += "/" + std::to_string(col.width);
    }
    return out;
}

struct ParamsCase {
    const char *name;
    // first is the source row to start at, n the number of groups to produce, and m how many of
    // them may take a new source row; later groups repeat the last one. With first 0, n 5 and m 3
    // the groups are rows 0, 1, 2, 2, 2.
    uint32_t rows, first, n, m;
    int drop_null;
    int rc;
    const char *text;
    // One flag per key column, 1 for a dropped one; compared only when drop_null is set.
    std::vector<uint16_t> map;
};
// GoogleTest picks this overload up and prints the case's name in place of the struct's bytes.
void PrintTo(const ParamsCase &c, std::ostream *os) { *os << c.name; }

// A text is as wide as its characters plus the terminator, so k0 has width 3 and a NULL text width
// 1. SourceEndsFirst starts on the last row, so all three groups repeat it. In DropNullColumn the
// one NULL, in row 1, removes the text column from both groups, which leaves 0 and 1.
const ParamsCase params_cases[] = {
    {"OneGroup", 3, 0, 1, 1, 0, 0, "0/4 k0/3", {}},
    {"LastRowRepeated", 3, 0, 5, 3, 0, 0, "0/4 k0/3 1/4 NULL/1 2/4 k2/3 2/4 k2/3 2/4 k2/3", {}},
    {"SourceEndsFirst", 3, 2, 3, 3, 0, 0, "2/4 k2/3 2/4 k2/3 2/4 k2/3", {}},
    {"DropNullColumn", 3, 0, 2, 2, 1, 0, "0/4 1/4", {0, 1}},
    {"DropNothing", 3, 2, 1, 1, 1, 0, "2/4 k2/3", {0, 0}},
    {"FirstAtTheEnd", 3, 3, 1, 1, 0, 15, "", {}},
    {"FirstPastTheEnd", 3, 7, 2, 1, 0, 15, "", {}},
    {"NZero", 3, 0, 0, 0, 0, 15, "", {}},
    {"MAboveN", 3, 0, 1, 2, 0, 15, "", {}},
};

class KsRowsToParams : public ::testing::TestWithParam<ParamsCase> {};

}  // namespace

TEST_P(KsRowsToParams, Table)
{
    const ParamsCase &c = GetParam();
    ROWSET src = key_rows(c.rows);
    ROWSET *out = nullptr;
    // Two key columns can never give 99, so a count that was not written would show.
    uint16_t dropped = 99;
    uint16_t *map = nullptr;
    int rc = KS_RowsToParams(&src, c.first, c.n, c.m, &out, 1, 0, c.drop_null,
                             c.drop_null ? &dropped : nullptr, c.drop_null ? &map : nullptr);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->nrows, 1u);
        EXPECT_EQ(params_text(out), c.text);
        if (c.drop_null) {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(std::vector<uint16_t>(map, map + 2), c.map);
            // The flags are 0 or 1, so their sum is the number of columns dropped.
            uint16_t want = 0;
            for (uint16_t v : c.map)
                want += v;
            EXPECT_EQ(dropped, want);
        }
    } else {
        EXPECT_EQ(out, nullptr);
    }
    // The map is the caller's to free. It is still null when none was asked for, which free
    // accepts.
    free(map);
    free_rows(&out);
    RS_Free(&src);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsRowsToParams, ::testing::ValuesIn(params_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KsRowsToParamsArgs, DropNullNeedsCountAndMap)
{
    // Dropping columns without a place to report them is refused, since the caller could not tell
    // which columns the parameters belong to.
    ROWSET src = key_rows(2);
    ROWSET *out = nullptr;
    EXPECT_EQ(KS_RowsToParams(&src, 0, 1, 1, &out, 0, 0, 1, nullptr, nullptr), 15);
    EXPECT_EQ(KS_RowsToParams(nullptr, 0, 1, 1, &out, 0, 0, 0, nullptr, nullptr), 15);
    RS_Free(&src);
}

TEST(KsRowsToParamsWidths, TrimmedFixedTextWithTerminator)
{
    ROWSET src{};
    RS_Init(&src, 1);
    src.ncols = 1;
    src.cols[0] = {CTYPE_CHAR, 6, nullptr, nullptr};
    RS_AllocRows(&src, 1);
    memcpy(src.cols[0].data, "ab    ", 6);
    src.cols[0].ind[0] = RS_IND_PRESENT;
    src.nrows = 1;
    // The six bytes shrink to "ab", width 2, or 3 with the terminator. Comparing over that width
    // covers the NUL too.
    for (int terminator : {0, 1}) {
        ROWSET *out = nullptr;
        ASSERT_EQ(KS_RowsToParams(&src, 0, 1, 1, &out, terminator, 1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(out->cols[0].width, 2u + uint32_t(terminator));
        EXPECT_EQ(memcmp(out->cols[0].data, "ab\0", 2u + uint32_t(terminator)), 0);
        free_rows(&out);
    }
    RS_Free(&src);
}

/* ---- builders ---- */

namespace {

// Joins a parsed statement to a key description and a cursor filled by hand, which is all the
// builders need to run without a database.
struct Keyed {
    SCRINFO info;
    KSD *ksd = nullptr;
    SCS_CURSOR cursor{};
    Keyed(const char *sql, std::vector<const char *> keys, std::vector<uint8_t> ordinals = {})
    {
        SCR_InfoInit(&info);
        // EXPECT and not ASSERT, because a failed ASSERT returns from the function and cannot
        // stand in a constructor.
        EXPECT_EQ(SCR_AnalyseSQL(&info, sql, 0, 1), 0) << sql;
        EXPECT_EQ(KS_Create(&ksd), 0);
        ksd->table_count = 1;
        ksd->key_cols = ARR_Create(sizeof(TABCOLDESC));
        for (size_t i = 0; i < keys.size(); ++i) {
            TABCOLDESC d{};
            snprintf(d.column, sizeof d.column, "%s", keys[i]);
            snprintf(d.table, sizeof d.table, "t");
            // A key without a given ordinal gets 0. OrderByKeyAlreadyThere gives id 1 and seq 0,
            // and only seq is appended.
            d.ordinal = i < ordinals.size() ? ordinals[i] : 0;
            ARR_Append(ksd->key_cols, &d);
        }
        cursor.ksd = ksd;
        cursor.order_cols = ARR_Create(sizeof(ORDERCOLDESC));
        // This must follow the analysis, as the columns come from the statement's own ORDER BY
        // held in info.
        SCR_OrderByCols(&info, cursor.order_cols);
    }
    ~Keyed()
    {
        SCR_InfoFree(&info);
        ARR_Free(&cursor.order_cols, nullptr);
        KS_Free(&ksd);
    }
    // The builders leave the new statement in text2, which stays null when they refuse; "(none)"
    // makes that comparable in the tables.
    std::string text() const { return info.text2 ? info.text2 : "(none)"; }
};

}  // namespace

struct BuilderCase {
    const char *name;
    const char *sql;
    int what;  /* 0 select, 1 where (n groups), 2 order by */
    uint32_t n;
    // The most columns ORDER BY may have, with 0 for no limit; it matters only to the ORDER BY
    // builder, as n does to the WHERE builder.
    uint16_t max_order;
    std::vector<uint8_t> ordinals;
    int rc;
    const char *text;
};
void PrintTo(const BuilderCase &c, std::ostream *os) { *os << c.name; }

// The texts must match to the blank. The key groups and the old condition each stand in
// parentheses, because AND binds tighter than OR and would otherwise tie the condition to the last
// group alone. With a limit of 1 the column name takes the only place and no key is added; with 3
// both keys fit.
const BuilderCase builder_cases[] = {
    {"SelectTwoKeys", "SELECT a, b FROM t WHERE qty > 5", 0, 0, 0, {}, 0,
     "SELECT  id, seq FROM t WHERE qty > 5     "},
    {"WhereAndCondition", "SELECT a FROM t WHERE qty > 5", 1, 2, 0, {}, 0,
     "SELECT  a FROM t WHERE ( id = ? AND seq = ? OR id = ? AND seq = ? ) AND (qty > 5)     "},
    {"WhereNoCondition", "SELECT a FROM t", 1, 1, 0, {}, 0,
     "SELECT  a FROM t  WHERE ( id = ? AND seq = ? )     "},
    {"WhereZeroGroups", "SELECT a FROM t", 1, 0, 0, {}, 15, "(none)"},
    {"OrderByNew", "SELECT a FROM t", 2, 0, 0, {}, 0, "SELECT  a FROM t      ORDER BY id, seq "},
    {"OrderByAppended", "SELECT a FROM t ORDER BY name DESC", 2, 0, 0, {}, 0,
     "SELECT  a FROM t     ORDER BY name DESC, id, seq "},
    {"OrderByKeyAlreadyThere", "SELECT a FROM t ORDER BY id", 2, 0, 0, {1, 0}, 0,
     "SELECT  a FROM t     ORDER BY id , seq "},
    {"OrderByLimitOneFull", "SELECT a FROM t ORDER BY name", 2, 0, 1, {}, 0,
     "SELECT  a FROM t     ORDER BY name  "},
    {"OrderByLimitThree", "SELECT a FROM t ORDER BY name", 2, 0, 3, {}, 0,
     "SELECT  a FROM t     ORDER BY name , id, seq "},
};

class KsBuilders : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(KsBuilders, Texts)
{
    const BuilderCase &c = GetParam();
    Keyed k(c.sql, {"id", "seq"}, c.ordinals);
    k.cursor.max_order_cols = c.max_order;
    int rc = c.what == 0   ? KS_BuildKeySelect(&k.info, k.ksd)
             : c.what == 1 ? KS_BuildKeyWhere(&k.info, k.ksd, c.n)
                           : KS_BuildKeyOrderBy(&k.info, &k.cursor);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(k.text(), c.text);

}

INSTANTIATE_TEST_SUITE_P(Cases, KsBuilders, ::testing::ValuesIn(builder_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The rowset query's WHERE: a list for one key column, the groups for two;
 * the markers stay where the parameter set puts the keys. */
struct RowsetWhereCase {
    const char *name;
    const char *sql;
    std::vector<const char *> keys;
    uint32_t n;
    int rc;
    const char *text;
};
void PrintTo(const RowsetWhereCase &c, std::ostream *os) { *os << c.name; }

// One key column fits a single IN list, so three rows give three markers. Two columns keep the
// groups, with 2 x 2 = 4 markers. In both forms the key markers come before the statement's own
// condition, so the keys are bound first.
const RowsetWhereCase rowset_where_cases[] = {
    {"OneKeyAndCondition", "SELECT a FROM t WHERE qty > 5", {"id"}, 3, 0,
     "SELECT  a FROM t WHERE ( id IN ( ?, ?, ? ) ) AND (qty > 5)     "},
    {"OneKeyNoCondition", "SELECT a FROM t", {"id"}, 1, 0,
     "SELECT  a FROM t  WHERE ( id IN ( ? ) )     "},
    {"TwoKeysKeepTheGroups", "SELECT a FROM t WHERE qty > 5", {"id", "seq"}, 2, 0,
     "SELECT  a FROM t WHERE ( id = ? AND seq = ? OR id = ? AND seq = ? ) AND (qty > 5)     "},
    {"ZeroKeysRows", "SELECT a FROM t", {"id"}, 0, 15, "(none)"},
    {"NoKeyColumns", "SELECT a FROM t", {}, 1, 15, "(none)"},
};

class KsRowsetWhere : public ::testing::TestWithParam<RowsetWhereCase> {};

TEST_P(KsRowsetWhere, Texts)
{
    const RowsetWhereCase &c = GetParam();
    Keyed k(c.sql, c.keys);
    EXPECT_EQ(KS_BuildRowsetWhere(&k.info, k.ksd, c.n), c.rc);
    EXPECT_EQ(k.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsRowsetWhere, ::testing::ValuesIn(rowset_where_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Without key columns a builder has nothing to put in: never "WHERE ( )". */
TEST(KsBuildersNoKeys, EveryBuilderRefuses)
{
    Keyed k("SELECT a FROM t", {});
    // The count of 1 is valid, so the refusal is owed to the missing key columns alone.
    EXPECT_EQ(KS_BuildKeyWhere(&k.info, k.ksd, 1), 15);
    EXPECT_EQ(KS_BuildKeySelect(&k.info, k.ksd), 15);
    EXPECT_EQ(KS_BuildKeyOrderBy(&k.info, &k.cursor), 15);
    EXPECT_EQ(k.info.text2, nullptr);
    ROWSET keys = numbers(3);
    ROWSET *out = nullptr;
    // With an engine pointer set, the 15 below cannot be put down to a missing engine.
    k.cursor.engine = reinterpret_cast<DBENGINE *>(&k);  /* never reached */
    EXPECT_EQ(KS_FetchRowsByKeys(&k.cursor, &keys, 0, &out), 15);
    EXPECT_EQ(out, nullptr);
    RS_Free(&keys);
}

TEST(KsBuildersLossy, NothingIsBuiltFromALossyStatement)
{
    Keyed k("SELECT a FROM t WHERE a != 1", {"id"});
    // Checked first, because the refusals below mean something only if the != has marked the
    // statement as lossy.
    ASSERT_NE(k.info.lossy, 0u);
    EXPECT_EQ(KS_BuildKeySelect(&k.info, k.ksd), 15);
    EXPECT_EQ(KS_BuildKeyWhere(&k.info, k.ksd, 1), 15);
}
