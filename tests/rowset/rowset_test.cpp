/*
 * Tests of the row-set records: slot widths of the value types, column and
 * row allocation, release of cells and descriptors, fetch blocks.
 * Leaks and double frees show under the asan preset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rowset/rowset.h"

namespace {

struct WidthCase {
    uint32_t type, w, slot;
};
void PrintTo(const WidthCase &c, std::ostream *os) { *os << "type " << c.type << " w " << c.w; }

class ValueWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ValueWidth, RoundsToAlignment)
{
    const WidthCase &c = GetParam();
    EXPECT_EQ(RS_ValueWidth(c.type, c.w), c.slot) << "type " << c.type << " w " << c.w;
}

// The slot adds what the type needs around w. Type 17 adds a NUL, 10 + 1 = 11; type 19 a two-byte
// prefix rounded up to even, 9 + 2 = 11 to 12; type 20 a four-byte prefix rounded to four, 9 + 4 =
// 13 to 16. Type 25 counts two-byte units, (10 + 1) * 2 = 22. Type 15 ignores w, as its slot holds
// a 16-byte cell.
INSTANTIATE_TEST_SUITE_P(Types, ValueWidth,
                         ::testing::Values(WidthCase{17, 10, 11}, WidthCase{19, 9, 12},
                                           WidthCase{20, 9, 16}, WidthCase{25, 10, 22},
                                           WidthCase{27, 10, 24}, WidthCase{13, 0, 16},
                                           WidthCase{15, 500, 16}, WidthCase{1, 7, 7},
                                           WidthCase{40, 7, 7}, WidthCase{0, 9, 1},
                                           WidthCase{2, 9, 1}, WidthCase{4, 0, 2},
                                           WidthCase{5, 3, 4}, WidthCase{10, 0, 8},
                                           WidthCase{11, 0, 6}, WidthCase{12, 0, 6},
                                           WidthCase{14, 3, 3}, WidthCase{16, 0, 16},
                                           WidthCase{18, 4, 5}, WidthCase{21, 4, 5},
                                           WidthCase{22, 3, 6}, WidthCase{23, 1, 8},
                                           WidthCase{24, 5, 10}, WidthCase{26, 1, 16},
                                           /* slots beyond 32 bits saturate */
                                           WidthCase{20, 0xFFFFFFFE, 0xFFFFFFFF},
                                           WidthCase{24, 0x80000000, 0xFFFFFFFF},
                                           WidthCase{27, 0x7FFFFFFF, 0xFFFFFFFF}),
                         [](const ::testing::TestParamInfo<WidthCase> &info) {
                             // Type and width together keep the generated test names distinct,
                             // which gtest requires within a suite.
                             return "type" + std::to_string(info.param.type) + "_w" +
                                    std::to_string(info.param.w);
                         });

TEST(RowsetAlloc, ColumnOfThreeRowsIsZeroedAndNull)
{
    RSCOLUMN col{CTYPE_LONG, 4, nullptr, nullptr};
    ASSERT_EQ(RS_AllocColumn(&col, 3), 0u);
    ASSERT_NE(col.data, nullptr);
    ASSERT_NE(col.ind, nullptr);
    // Three rows of four bytes make 12; the thirteenth is the spare byte allocated after the last
    // slot.
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(col.data[i], 0) << i;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(col.ind[i], RS_IND_NULL);
    RS_FreeColumn(&col, 3);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.ind, nullptr);
}

TEST(RowsetAlloc, RefusedSizes)
{
    /* n x width + 1 beyond 32 bits. */
    RSCOLUMN col{CTYPE_CHAR, 0x10000, nullptr, nullptr};
    // 0x10000 * 0x10000 is already 2^32, so the size must be refused and not wrap to a tiny block.
    EXPECT_EQ(RS_AllocColumn(&col, 0x10000), RS_ERR_NOMEM);
    EXPECT_EQ(col.data, nullptr);
    // The width saturates at 0xFFFFFFFF, and the spare byte then takes even a single row beyond 32
    // bits.
    RSCOLUMN huge{CTYPE_WVARCHAR32, RS_ValueWidth(CTYPE_WVARCHAR32, 0x7FFFFFFF), nullptr, nullptr};
    EXPECT_EQ(RS_AllocColumn(&huge, 1), RS_ERR_NOMEM);
    RSCOLUMN empty{CTYPE_LONG, 4, nullptr, nullptr};
    // No rows is a success without storage, not an error.
    EXPECT_EQ(RS_AllocColumn(&empty, 0), 0u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.ind, nullptr);
}

TEST(RowsetAlloc, InitAndRows)
{
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 0), 0u);
    EXPECT_EQ(rs.cols, nullptr);
    EXPECT_EQ(rs.maxcols, 0);
    EXPECT_EQ(rs.ncols, 0);
    EXPECT_EQ(rs.maxrows, 0u);

    ASSERT_EQ(RS_Init(&rs, 2), 0u);
    rs.cols[0] = {CTYPE_SHORT, 2, nullptr, nullptr};
    rs.cols[1] = {CTYPE_LONGCHAR, 16, nullptr, nullptr};
    rs.ncols = 2;
    EXPECT_EQ(RS_AllocRows(&rs, 0), 0u);
    EXPECT_EQ(rs.cols[0].data, nullptr);
    EXPECT_EQ(rs.maxrows, 0u);

    rs.ncols = 3; /* above the columns allocated */
    // The column count is checked before anything is allocated, so the first two valid columns get
    // no storage either.
    EXPECT_EQ(RS_AllocRows(&rs, 4), RS_ERR_NOMEM);
    EXPECT_EQ(rs.cols[0].data, nullptr);
    EXPECT_EQ(rs.maxrows, 0u);

    rs.ncols = 2;
    ASSERT_EQ(RS_AllocRows(&rs, 4), 0u);
    EXPECT_EQ(rs.maxrows, 4u);
    // Allocated rows are not rows in use; the caller raises nrows as it fills them.
    EXPECT_EQ(rs.nrows, 0u);
    RS_Free(&rs);
    EXPECT_EQ(rs.cols, nullptr);
    EXPECT_EQ(rs.maxcols + rs.ncols + rs.maxrows + rs.nrows, 0u);
}

TEST(RowsetFree, CellBuffersBeyondRowCountFreedOnce)
{
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 1), 0u);
    rs.cols[0] = {CTYPE_LONGBINARY, 16, nullptr, nullptr};
    rs.ncols = 1;
    ASSERT_EQ(RS_AllocRows(&rs, 3), 0u);
    // One row counts as used while all three cells own a buffer, so the release has to go by
    // maxrows and not by nrows.
    rs.nrows = 1;
    for (uint32_t i = 0; i < 3; i++) {
        auto *cell = reinterpret_cast<RSCELL *>(rs.cols[0].data + i * 16);
        cell->length = 5;
        cell->buffer = malloc(5);
    }
    RS_Free(&rs); /* a leak of rows 1 and 2 would show under asan */
    RS_Free(&rs); /* and a second release does nothing */
    EXPECT_EQ(rs.cols, nullptr);
}

TEST(RowsetFree, HalfAllocatedColumnsRelease)
{
    /* A column whose type says "cell" but that never got storage. */
    RSCOLUMN col{CTYPE_LONGWCHAR, 16, nullptr, nullptr};
    // The row count of 10 must not be believed while data is null, or the release would walk cells
    // that do not exist.
    RS_FreeColumn(&col, 10);
    RS_FreeColumn(nullptr, 10);
    ROWSET none{};
    RS_Free(&none);
    RS_Free(nullptr);
}

TEST(RowsetShape, FromColDescs)
{
    COLDESC *d = RS_AllocColDescs(3);
    ASSERT_NE(d, nullptr);
    d[0].value_type = CTYPE_STRING;
    d[0].width = 10;
    d[1].value_type = CTYPE_LONGCHAR;
    d[1].width = 5000;
    d[2].value_type = CTYPE_WVARCHAR32;
    d[2].width = 10;
    // Only the first descriptor gets texts. The other two are released as they came from
    // RS_AllocColDescs, so their text pointers have to be null from the start.
    d[0].qualifier = strdup("q");
    d[0].owner = strdup("o");
    d[0].table = strdup("t");
    d[0].base_column = strdup("b");
    ROWSET rs{};
    ASSERT_EQ(RS_FromColDescs(d, 3, 2, &rs), 0u);
    EXPECT_EQ(rs.ncols, 3);
    EXPECT_EQ(rs.maxrows, 2u);
    // The string takes 10 + 1 bytes, the long value a 16-byte cell whatever its declared 5000, and
    // the wide one 4 + 10 * 2 = 24.
    EXPECT_EQ(rs.cols[0].width, 11u);
    EXPECT_EQ(rs.cols[1].width, 16u);
    EXPECT_EQ(rs.cols[2].width, 24u);
    EXPECT_EQ(rs.cols[2].type, CTYPE_WVARCHAR32);
    RS_Free(&rs);
    RS_FreeColDescs(d, 3); /* each of the four strings once */
    RS_FreeColDescs(nullptr, 3);

    // Zero descriptors still give a pointer that can be released, so null is left to mean failure.
    COLDESC *one = RS_AllocColDescs(0);
    ASSERT_NE(one, nullptr);
    RS_FreeColDescs(one, 0);
}

TEST(RowsetStrList, FreesTextsAndArray)
{
    STRLIST list{7, 2, static_cast<char **>(calloc(2, sizeof(char *)))};
    list.texts[0] = strdup("first");
    list.texts[1] = nullptr; /* a text may be absent */
    RS_FreeStrList(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.texts, nullptr);
    // The first release left a null array and a count of 0, which makes a repeated one harmless.
    RS_FreeStrList(&list);
}

TEST(RowsetSqlInfo, FreesBothTexts)
{
    SQLINFO info{strdup("select 1"), strdup("SELECT 1"), 0, 2, 0, 1};
    RS_FreeSqlInfoTexts(&info);
    EXPECT_EQ(info.text, nullptr);
    EXPECT_EQ(info.exec_text, nullptr);
    // Only the two texts are released; the counts beside them keep their values.
    EXPECT_EQ(info.n_input, 2);
    RS_FreeSqlInfoTexts(&info);
    RS_FreeSqlInfoTexts(nullptr);
}

TEST(RowsetFetchBlock, FiveRowsStartAsNoRow)
{
    FETCHBLOCK *fb = nullptr;
    ASSERT_EQ(RS_NewFetchBlock(&fb, 5), 0u);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->nstatus, 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(fb->status[i], RS_ROW_NOROW);
    ASSERT_NE(fb->rows, nullptr);
    EXPECT_EQ(fb->rows->ncols, 0);
    EXPECT_EQ(fb->rows->cols, nullptr);
    RS_FreeFetchBlock(&fb);
    EXPECT_EQ(fb, nullptr);
    // The first release set the pointer to null, and releasing through a null pointer does
    // nothing.
    RS_FreeFetchBlock(&fb);

    EXPECT_EQ(RS_NewFetchBlock(&fb, 0), RS_ERR_GENERAL);
    EXPECT_EQ(RS_NewFetchBlock(nullptr, 3), RS_ERR_GENERAL);
    FETCHBLOCK plain{};
    // A negative row count is refused, and a block whose setup failed can still be cleared.
    EXPECT_EQ(RS_InitFetchBlock(&plain, -1), RS_ERR_GENERAL);
    RS_ClearFetchBlock(&plain);
    RS_ClearFetchBlock(nullptr);
}

} // namespace
