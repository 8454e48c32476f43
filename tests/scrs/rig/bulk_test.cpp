/*
 * Bulk operations by bookmark on keyset-driven cursors over PostgreSQL and
 * SQLite: fetches in the client's bookmark order with vanished rows in
 * their places, deletes and updates diffed against the table read directly,
 * and the client's bookmarks, data rows and column lists refused before
 * anything runs. A second session changes the table between the keyset and
 * the operation.
 */
#include "scrs/rig/scsrig.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "rowset/rsops.h"
#include "scrs/scs3.h"

namespace {

using TABLE = std::vector<std::vector<std::string>>;

/* A data set of text columns, one row per entry. */
ROWSET *texts(const std::vector<std::vector<std::string>> &rows)
{
    auto *set = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    const auto ncols = static_cast<uint16_t>(rows.empty() ? 1 : rows[0].size());
    RS_Init(set, ncols);
    set->ncols = ncols;
    for (uint16_t k = 0; k < ncols; ++k) {
        set->cols[k].type = CTYPE_STRING;
        set->cols[k].width = 21;
    }
    RS_AllocRows(set, static_cast<uint32_t>(rows.size() ? rows.size() : 1));
    for (size_t r = 0; r < rows.size(); ++r)
        for (uint16_t k = 0; k < ncols; ++k) {
            strncpy(reinterpret_cast<char *>(set->cols[k].data + r * 21), rows[r][k].c_str(), 20);
            set->cols[k].ind[r] = RS_IND_PRESENT;
        }
    set->nrows = static_cast<uint32_t>(rows.size());
    return set;
}

uint16_t *list(std::vector<uint16_t> columns)
{
    auto *out = static_cast<uint16_t *>(calloc(columns.size() + 1, sizeof(uint16_t)));
    memcpy(out, columns.data(), columns.size() * sizeof(uint16_t));
    return out;
}

struct BULK {
    int rc = -1;
    std::vector<uint16_t> statuses;  /* the first processed ones, as the reply carries */
    std::vector<uint16_t> all;       /* one per bookmark */
    uint16_t processed = 0;
    TABLE rows;                      /* the block's rows */
    std::vector<uint16_t> block_statuses;
};

}  // namespace

class ScsBulk : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    void SetUp() override
    {
        ScsRig::SetUp();
        if (HasFatalFailure())
            return;
        conn_ = open(GetParam());
        other_ = open(GetParam());
        ASSERT_NE(conn_, 0u);
        ASSERT_NE(other_, 0u);
        ASSERT_EQ(run(conn_, "DROP TABLE IF EXISTS e35_b"), 0);
        ASSERT_EQ(run(conn_, "CREATE TABLE e35_b (id integer PRIMARY KEY, v varchar(10))"), 0);
        for (int id = 1; id <= 10; ++id)
            ASSERT_EQ(run(conn_, "INSERT INTO e35_b VALUES (" + std::to_string(id) + ", 'v" +
                                     std::to_string(id) + "')"),
                      0);
    }

    /* A keyset-driven cursor over the table with rowset size 3, its keyset
     * built and (unless it is to scroll) its cursor closed, so that the
     * second session may write. */
    void keyset(uint32_t concurrency, bool close = true)
    {
        stmt_ = statement(conn_, 1);
        ASSERT_EQ(cursor(stmt_)->cursor_type, 1u);
        const uint32_t size = 3;
        ASSERT_EQ(top()->DRV_SetOption(stmt_, 0x32030009, &size), 0);
        int rc = top()->DRV_SetOption(stmt_, 0x32030007, &concurrency);
        ASSERT_TRUE(rc == 0 || rc == 75) << rc;
        ASSERT_EQ(top()->DRV_Prepare(stmt_, "SELECT id, v FROM e35_b ORDER BY id"), 0)
            << errors_of(stmt_);
        ASSERT_EQ(top()->DRV_Execute(stmt_), 0) << errors_of(stmt_);
        if (close) {
            ASSERT_EQ(top()->DRV_CloseCursor(stmt_), 0);
        }
        cursor(stmt_)->concurrency = concurrency;
        ASSERT_EQ(cursor(stmt_)->row_count, 10);
    }

    void second(const std::string &sql) { ASSERT_EQ(run(other_, sql), 0); }

    TABLE snapshot() { return query(other_, "SELECT id, v FROM e35_b ORDER BY id"); }

    TABLE without(TABLE table, std::vector<std::string> ids)
    {
        std::erase_if(table, [&](const auto &row) {
            return std::find(ids.begin(), ids.end(), row[0]) != ids.end();
        });
        return table;
    }

    BULK bulk(uint16_t op, std::vector<uint32_t> bookmarks, ROWSET *data = nullptr,
              uint16_t *columns = nullptr)
    {
        BULK out;
        uint16_t *statuses = nullptr;
        FETCHBLOCK *block = nullptr;
        out.rc = top()->DRV_BulkOperations(stmt_, op, bookmarks.data(),
                                           static_cast<uint16_t>(bookmarks.size()), data, columns,
                                           0, &statuses, &out.processed, &block);
        if (statuses) {
            out.statuses.assign(statuses, statuses + std::min<size_t>(out.processed, bookmarks.size()));
            out.all.assign(statuses, statuses + bookmarks.size());
        }
        free(statuses);
        if (block) {
            for (uint32_t r = 0; r < block->rows->nrows; ++r) {
                std::vector<std::string> row;
                for (uint16_t k = 0; k < block->rows->ncols; ++k)
                    row.push_back(cell_text(*block->rows, r, k));
                out.rows.push_back(row);
            }
            out.block_statuses.assign(block->status, block->status + block->rows->nrows);
            RS_FreeFetchBlock(&block);
        }
        return out;
    }

    uint32_t conn_ = 0, other_ = 0, stmt_ = 0;
};

/* Fetched rows come in the client's order, the statuses of the reply in
 * ascending bookmark order. */
TEST_P(ScsBulk, FetchKeepsTheClientsOrder)
{
    keyset(1);
    BULK got = bulk(7, {7, 3, 5});
    ASSERT_EQ(got.rc, 0) << errors_of(stmt_);
    EXPECT_EQ(got.processed, 3);
    EXPECT_EQ(got.rows, (TABLE{{"7", "v7"}, {"3", "v3"}, {"5", "v5"}}));
    EXPECT_EQ(got.block_statuses, (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(got.all, (std::vector<uint16_t>{0, 0, 0}));
    /* Again, with the rowset query prepared. */
    got = bulk(7, {2, 10});
    ASSERT_EQ(got.rc, 0) << errors_of(stmt_);
    EXPECT_EQ(got.rows, (TABLE{{"2", "v2"}, {"10", "v10"}}));
}

/* Rows the second session deleted come as all-NULL rows with status 1 in
 * their bookmarks' places, whatever the order of the bookmarks; only the
 * rows that came are counted. */
TEST_P(ScsBulk, VanishedRowsStayInTheirPlaces)
{
    keyset(1);
    second("DELETE FROM e35_b WHERE id IN (5, 7)");
    const struct {
        std::vector<uint32_t> bookmarks;
        TABLE rows;
        std::vector<uint16_t> block, ascending;
        uint16_t processed;
    } cases[] = {
        {{7, 3}, {{"(null)", "(null)"}, {"3", "v3"}}, {1, 0}, {0, 1}, 1},
        {{3, 5, 4}, {{"3", "v3"}, {"(null)", "(null)"}, {"4", "v4"}}, {0, 1, 0}, {0, 0, 1}, 2},
        {{8, 5, 2}, {{"8", "v8"}, {"(null)", "(null)"}, {"2", "v2"}}, {0, 1, 0}, {0, 1, 0}, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.bookmarks));
        BULK got = bulk(7, k.bookmarks);
        ASSERT_EQ(got.rc, 0) << errors_of(stmt_);
        EXPECT_EQ(got.rows, k.rows);
        EXPECT_EQ(got.block_statuses, k.block);
        EXPECT_EQ(got.all, k.ascending);
        EXPECT_EQ(got.processed, k.processed);
    }
}

/* Deletes and updates by bookmark, diffed against the table. */
TEST_P(ScsBulk, DeleteAndUpdateByBookmark)
{
    keyset(2);
    second("DELETE FROM e35_b WHERE id = 4");
    const TABLE before = snapshot();
    BULK got = bulk(6, {2, 4, 6});
    EXPECT_EQ(got.rc, 92) << errors_of(stmt_);
    EXPECT_EQ(got.all, (std::vector<uint16_t>{1, 5, 1}));
    EXPECT_EQ(got.processed, 2);
    EXPECT_EQ(got.statuses, (std::vector<uint16_t>{1, 5}));
    EXPECT_EQ(snapshot(), without(before, {"2", "6"}));

    got = bulk(5, {4}, texts({{"gone"}}), list({2}));
    EXPECT_EQ(got.rc, 91);
    EXPECT_EQ(got.all, std::vector<uint16_t>{5});
    EXPECT_EQ(got.processed, 0);

    TABLE expected = snapshot();
    got = bulk(5, {9, 1}, texts({{"n9"}, {"n1"}}), list({2}));
    EXPECT_EQ(got.rc, 0) << errors_of(stmt_);
    EXPECT_EQ(got.all, (std::vector<uint16_t>{2, 2}));
    EXPECT_EQ(got.processed, 2);
    expected.front()[1] = "n1";
    for (auto &row : expected)
        if (row[0] == "9")
            row[1] = "n9";
    EXPECT_EQ(snapshot(), expected);
}

/* Adding is refused; an unknown operation does nothing. */
TEST_P(ScsBulk, AddIsRefusedAndUnknownOperationsDoNothing)
{
    keyset(2);
    const TABLE before = snapshot();
    BULK got = bulk(4, {1}, texts({{"1", "x"}}), list({1, 2}));
    EXPECT_EQ(got.rc, 15);
    got = bulk(8, {1, 2});
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.processed, 0);
    EXPECT_EQ(snapshot(), before);
}

/* Bookmarks that name no row of the keyset, more bookmarks than a rowset
 * for a fetch, fewer data rows than bookmarks and column lists out of
 * order or range: refused before any statement runs. */
TEST_P(ScsBulk, HostileArgumentsRunNothing)
{
    keyset(2);
    const TABLE before = snapshot();
    const struct {
        const char *name;
        uint16_t op;
        std::vector<uint32_t> bookmarks;
        std::vector<std::vector<std::string>> data;
        std::vector<uint16_t> columns;
    } cases[] = {
        {"bookmark 0", 6, {0}, {}, {}},
        {"past the keyset", 6, {2, 11}, {}, {}},
        {"highest bookmark", 7, {0xFFFFFFFFu}, {}, {}},
        {"highest bookmark update", 5, {0xFFFFFFFFu}, {{"x"}}, {2}},
        {"more than a rowset", 7, {1, 2, 3, 4}, {}, {}},
        {"fewer data rows", 5, {1, 2}, {{"x"}}, {2}},
        {"list not rising", 5, {1}, {{"x", "y"}}, {2, 1}},
        {"list repeats", 5, {1}, {{"x", "y"}}, {2, 2}},
        {"column 0", 5, {1}, {{"x"}}, {0}},
        {"past the result", 5, {1}, {{"x"}}, {3}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        test_layer::clear();
        test_layer::record(true);
        BULK got = bulk(k.op, k.bookmarks, k.data.empty() ? nullptr : texts(k.data),
                        k.columns.empty() ? nullptr : list(k.columns));
        test_layer::record(false);
        EXPECT_EQ(got.rc, 15);
        EXPECT_EQ(got.processed, 0);
        for (const LAYER_CALL &call : test_layer::calls())
            EXPECT_NE(call.slot, 13u) << "an execution ran";
        for (uint16_t s : got.all)
            EXPECT_EQ(s, 5);
    }
    EXPECT_EQ(snapshot(), before);
}

/* Under values concurrency the values the cursor read for its current
 * rowset are compared: a row the second session changed is not deleted,
 * a NULL value is compared as NULL, and a bookmark outside the rowset has
 * no values to compare. */
TEST_P(ScsBulk, ValuesConcurrencyComparesTheRowsetsValues)
{
    second("UPDATE e35_b SET v = NULL WHERE id = 3");
    keyset(4, false);
    FETCHBLOCK *block = nullptr;
    uint32_t nrows = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_ExtendedFetch(stmt_, &block, 1, &nrows, &total), 0) << errors_of(stmt_);
    RS_FreeFetchBlock(&block);
    ASSERT_NE(cursor(stmt_)->values_cache, nullptr);
    ASSERT_EQ(cursor(stmt_)->values_cache->nrows, 3u);
    second("UPDATE e35_b SET v = 'changed' WHERE id = 2");
    TABLE expected = snapshot();

    BULK got = bulk(6, {1, 2});
    EXPECT_EQ(got.rc, 92) << errors_of(stmt_);
    EXPECT_EQ(got.all, (std::vector<uint16_t>{1, 5}));
    EXPECT_EQ(got.processed, 1);
    expected = without(expected, {"1"});
    EXPECT_EQ(snapshot(), expected);

    got = bulk(5, {3}, texts({{"n3"}}), list({2}));
    EXPECT_EQ(got.rc, 0) << errors_of(stmt_);
    EXPECT_EQ(got.all, std::vector<uint16_t>{2});
    for (auto &row : expected)
        if (row[0] == "3")
            row[1] = "n3";
    EXPECT_EQ(snapshot(), expected);

    EXPECT_EQ(bulk(6, {5}).rc, 15);
    EXPECT_EQ(snapshot(), expected);
}

/* A static cursor whose key comes last in the select list fetches by
 * bookmark right after Execute and after a fetch, read-only (it keeps no
 * keys) and under values concurrency; a bookmark beyond the result is
 * refused with a record that names it. */
TEST_P(ScsBulk, StaticFetchByBookmarkBeforeAndAfterAFetch)
{
    for (uint32_t concurrency : {1u, 4u})
        for (bool fetched : {false, true}) {
            SCOPED_TRACE(std::to_string(concurrency) + (fetched ? " after a fetch" : ""));
            stmt_ = statement(conn_, 3);
            const uint32_t size = 3;
            ASSERT_EQ(top()->DRV_SetOption(stmt_, 0x32030009, &size), 0);
            int rc = top()->DRV_SetOption(stmt_, 0x32030007, &concurrency);
            ASSERT_TRUE(rc == 0 || rc == 75) << rc;
            ASSERT_EQ(cursor(stmt_)->concurrency, concurrency);
            ASSERT_EQ(top()->DRV_Prepare(stmt_, "SELECT v, id FROM e35_b ORDER BY id"), 0)
                << errors_of(stmt_);
            ASSERT_EQ(top()->DRV_Execute(stmt_), 0) << errors_of(stmt_);
            if (fetched) {
                FETCHBLOCK *block = nullptr;
                uint32_t nrows = 0;
                int32_t total = 0;
                ASSERT_EQ(top()->DRV_ExtendedFetch(stmt_, &block, 4, &nrows, &total), 0)
                    << errors_of(stmt_);
                RS_FreeFetchBlock(&block);
            }
            const struct {
                std::vector<uint32_t> bookmarks;
                TABLE rows;
            } cases[] = {
                {{5}, {{"v5", "5"}}},
                {{1, 2}, {{"v1", "1"}, {"v2", "2"}}},
                {{9, 3, 6}, {{"v9", "9"}, {"v3", "3"}, {"v6", "6"}}},
            };
            for (const auto &k : cases) {
                SCOPED_TRACE(testing::PrintToString(k.bookmarks));
                BULK got = bulk(7, k.bookmarks);
                ASSERT_EQ(got.rc, 0) << errors_of(stmt_);
                EXPECT_EQ(got.rows, k.rows);
                EXPECT_EQ(got.processed, k.bookmarks.size());
                EXPECT_EQ(got.block_statuses, std::vector<uint16_t>(k.bookmarks.size(), 0));
            }
            BULK got = bulk(7, {2, 11});
            EXPECT_EQ(got.rc, 15);
            EXPECT_NE(errors_of(stmt_).find("Bookmark 11"), std::string::npos) << errors_of(stmt_);
        }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsBulk, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });
