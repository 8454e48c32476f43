/*
 * The dataset cache, static sets and keysets over the ODBC rig: fills from
 * SQLite (recursive CTE) and PostgreSQL (generate_series) counted through
 * the test layer, the cache's files while it is file-backed, faults part-way
 * through a fill, static statements served through the library's slots, the
 * whole keyset of a query and its keys read back in batches.
 *
 * These cases run with a TMPDIR of their own, which must stay empty.
 */
#include "scrs/rig/scsrig.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tempdir.h"
#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sql/scrclause.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"

namespace {

// Both forms give the numbers 0 to n - 1 with a text beside them, so the last row of
// series(source, 5001) is 'row 5000'.
std::string series(SOURCE source, int n)
{
    // SQLite's recursive query emits its first row, 0, whatever n is. For n == 0 the outer WHERE i
    // < 0 removes that row; generate_series(0, -1) is empty by itself.
    if (source == SOURCE::SQLITE)
        return "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " +
               std::to_string(n - 1) + ") SELECT i, 'row ' || i FROM s" +
               (n == 0 ? " WHERE i < 0" : "");
    return "SELECT i, CAST('row ' || i AS varchar(20)) FROM generate_series(0, " + std::to_string(n - 1) + ") AS g(i)";
}

// Counts the calls in slot 19 made for this one handle since the last test_layer::clear(), as far
// as recording was on. Calls on other handles are left out, so helper queries don't disturb the
// number.
int fetch_calls(uint32_t stmt)
{
    int n = 0;
    for (const LAYER_CALL &c : test_layer::calls())
        n += c.slot == 19 && c.handle == stmt;
    return n;
}

// Counts the descriptors of this process that point to a temporary file already unlinked. Linux
// ends the link target of such a file with "(deleted)", so a file is seen here while it is open,
// although the directory no longer lists it. If /proc/self/fd can't be opened the result is 0.
size_t temp_links()
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d ? readdir(d) : nullptr) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminating zero. One byte is kept back for it, so that strstr below
        // has a proper string.
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0) {
            target[len] = 0;
            n += strstr(target, "tvxtmp") != nullptr && strstr(target, "(deleted)") != nullptr;
        }
    }
    if (d)
        closedir(d);
    return n;
}

// Names beginning with a dot are skipped, which covers "." and "..", but a hidden file isn't
// counted either. A directory that can't be opened also gives 0.
size_t temp_dir_entries()
{
    size_t n = 0;
    DIR *d = opendir(pf_temp_dir());
    while (dirent *e = d ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

std::vector<std::string> first_column(const ROWSET &rows)
{
    std::vector<std::string> out;
    for (uint32_t r = 0; r < rows.nrows; ++r)
        out.push_back(cell_text(rows, r, 0));
    return out;
}

}  // namespace

// Runs DSC_Fill directly on a backend statement. The cache, the row set and the statements belong
// to the fixture, so that a case left early by an ASSERT still has them released in TearDown.
class DscFill : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    /* A backend statement below the library with the query executed. */
    uint32_t executed(uint32_t conn, const std::string &sql)
    {
        DRV_TABLE *b = test_layer::backend();
        uint32_t stmt = 0;
        EXPECT_EQ(b->DRV_AllocCursor(conn, &stmt), 0);
        // Noted before the prepare, so that TearDown frees the cursor even when the statement
        // fails. The checks are EXPECTs because ASSERT can't be used in a function that returns a
        // value.
        backend_stmts_.push_back(stmt);
        EXPECT_EQ(b->DRV_Prepare(stmt, sql.c_str()), 0) << sql;
        EXPECT_EQ(b->DRV_Execute(stmt), 0) << sql;
        return stmt;
    }
    void TearDown() override
    {
        // A case may have closed the cache itself, so DSC_Close has to accept a second call. The
        // cursors go before ScsRig::TearDown().
        DSC_Close(&cache_);
        RS_Free(&rows_);
        for (uint32_t s : backend_stmts_)
            test_layer::backend()->DRV_FreeCursor(s);
        test_layer::record(false);
        test_layer::reset_rules();
        ScsRig::TearDown();
    }
    int fill(uint32_t stmt, uint32_t *count)
    {
        // The log is emptied first and recording covers DSC_Fill alone, so that fetch_calls()
        // afterwards gives the fetches of this fill. Rules set by a case beforehand stay in force.
        test_layer::clear();
        test_layer::record(true);
        int rc = DSC_Fill(&cache_, &scs_backend, stmt, &rows_, count);
        test_layer::record(false);
        return rc;
    }
    DSC cache_{0, nullptr, nullptr, DSC_WINDOW_ROWS};
    ROWSET rows_{};
    std::vector<uint32_t> backend_stmts_;
};

TEST_P(DscFill, InMemoryUpTo5000RowsThenFiles)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    // Rows come in batches of 200 and one more fetch finds the end. 5000 rows take 25 + 1 = 26
    // fetches; 5001 take 25 full batches, one with a single row and the final one, 27. The row
    // past 5000 is what moves the cache to files.
    const struct {
        int rows;
        int fetches;
        uint32_t state;
    } cases[] = {{0, 1, DSC_NO_FILES}, {5000, 26, DSC_NO_FILES}, {5001, 27, DSC_FILE_BACKED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        const uint32_t stmt = executed(conn, series(GetParam(), c.rows));
        // Starts at a value no case expects, so that a fill of 0 rows that left the count unset
        // would show.
        uint32_t count = 99;
        ASSERT_EQ(fill(stmt, &count), 0);
        EXPECT_EQ(count, uint32_t(c.rows));
        EXPECT_EQ(fetch_calls(stmt), c.fetches);
        EXPECT_EQ(cache_.state, c.state);
        if (c.state == DSC_FILE_BACKED) {
            EXPECT_EQ(rows_.nrows, 0u) << "a file-backed cache keeps no rows in the set";
            EXPECT_EQ(temp_links(), 2u);
            EXPECT_EQ(temp_dir_entries(), 0u);
            int32_t first = -1;
            // Asks for 20 rows where only 11 are left (4990 to 5000). The window may begin at
            // another row than the one asked for, so the index is taken from first: if first is
            // 4990, row 5000 is at index 10.
            ASSERT_EQ(DSC_Seek(&cache_, 4990, 20, &first, &rows_), 0);
            EXPECT_EQ(cell_text(rows_, uint32_t(5000 - first), 1), "row 5000");
        } else {
            EXPECT_EQ(rows_.nrows, uint32_t(c.rows));
            EXPECT_EQ(temp_links(), 0u);
        }
        // The next case fills the same cache_ again, so closing must leave it ready for another
        // fill as well as release its files.
        DSC_Close(&cache_);
        EXPECT_EQ(temp_links(), 0u);
    }
}

/* A backend failure part-way keeps the rows fetched before and its code. */
TEST_P(DscFill, BackendErrorPartWay)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    const uint32_t stmt = executed(conn, series(GetParam(), 8000));
    // The rule makes the 30th fetch answer 15, once. The 29 batches before it hold 5800 rows, more
    // than 5000, so the failure meets a cache that is already on file.
    test_layer::at_call(19, 30, [stmt] { test_layer::answer(19, 15, stmt, 1); });
    uint32_t count = 0;
    EXPECT_EQ(fill(stmt, &count), 15);
    EXPECT_EQ(count, 29u * 200);
    EXPECT_EQ(cache_.state, uint32_t{DSC_FILE_BACKED});
}

/* A write that fails part-way (the file-size limit) ends the fill with 15
 * at once: no later batch is appended behind the rows that were lost. */
TEST_P(DscFill, FailedWriteEndsTheFill)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    const uint32_t stmt = executed(conn, series(GetParam(), 12000));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the fill can report.
    signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. With the hard limit unchanged, the old value can be set
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 150000;  /* the first 5001 rows fit, a few batches more do not */
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t count = 0;
    const int rc = fill(stmt, &count);
    // Restored before the results are checked, because the limit holds for the whole process and a
    // failed check could otherwise leave it in place.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(rc, 15);
    // 12000 rows are 60 full batches, so fewer than 60 fetches shows that the fill stopped before
    // it had read them all.
    EXPECT_LT(fetch_calls(stmt), 60) << "the fill went on fetching after the lost rows";
    EXPECT_LT(count, 12000u);
}

// The cases run once per source, and source_name() puts the source into the test's name.
INSTANTIATE_TEST_SUITE_P(Sources, DscFill, ::testing::Values(SOURCE::SQLITE, SOURCE::PG),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* ---- static statements through the library ---- */

class StaticSlots : public ScsRig {
protected:
    void TearDown() override
    {
        test_layer::record(false);
        test_layer::reset_rules();
        ScsRig::TearDown();
    }
};

TEST_F(StaticSlots, ForceStaticQueryIsServedFromTheSnapshot)
{
    const uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    const uint32_t stmt = statement(conn, 3);
    ASSERT_NE(stmt, 0u);
    // Set between creating the statement and preparing it, so that Prepare and Execute both see
    // it. Execute then fills the snapshot: the row count is known before any fetch.
    cursor(stmt)->force_static = 1;
    const std::string sql = series(SOURCE::PG, 6100);
    ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    SCS_CURSOR *c = cursor(stmt);
    EXPECT_TRUE(c->flags & SCS_STATIC_FILLED);
    EXPECT_EQ(c->row_count, 6100);
    EXPECT_EQ(c->static_set->cache.state, uint32_t{DSC_FILE_BACKED});
    test_layer::clear();
    test_layer::record(true);
    auto got = fetch_all(stmt);
    test_layer::record(false);
    EXPECT_EQ(fetch_calls(stmt), 0) << "no fetch reaches the backend";
    // The backend runs the query afresh here, which gives something independent to compare the
    // snapshot with. ORDER BY 1 fixes the order, since the rows were generated with i rising.
    EXPECT_EQ(got, query(conn, sql + " ORDER BY 1"));
    /* After the end, the rows from an explicit start. */
    ROWSET *rows = nullptr;
    // Ten rows are asked for from 6098, but the set ends at 6099, so two come back. The caller
    // owns the row set: RS_Free releases its contents and free the structure.
    ASSERT_EQ(SS_GetRows(c->static_set, 6098, 10, &rows), 0);
    EXPECT_EQ(first_column(*rows), (std::vector<std::string>{"6098", "6099"}));
    RS_Free(rows);
    free(rows);
    ASSERT_EQ(top()->DRV_FreeCursor(stmt), 0);
    // The cursor has just been freed, so its handle is taken off the rig's list.
    stmts_.clear();
    EXPECT_EQ(temp_links(), 0u) << "release frees the static set and its files";
}

/* An INSERT on a connection that forces static cursors has no result to
 * read: it keeps its own result and row count. */
TEST_F(StaticSlots, ForceStaticInsertKeepsItsCount)
{
    const uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "DROP TABLE IF EXISTS ss_ins"), 0);
    ASSERT_EQ(run(conn, "CREATE TABLE ss_ins (a integer)"), 0);
    const uint32_t stmt = statement(conn, 3);
    cursor(stmt)->force_static = 1;
    ASSERT_EQ(top()->DRV_Prepare(stmt, "INSERT INTO ss_ins SELECT generate_series(1, 3)"), 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    EXPECT_FALSE(cursor(stmt)->flags & SCS_STATIC_FILLED);
    int32_t count = 0;
    // The count is read through the client's call, not from the cursor's fields, so this checks
    // what a client would be told.
    ASSERT_EQ(top()->DRV_GetInfo(stmt, 0x32010000, &count, 4, nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(query(conn, "SELECT count(*) FROM ss_ins"),
              (std::vector<std::vector<std::string>>{{"3"}}));
    run(conn, "DROP TABLE ss_ins");
}

/* ---- keysets ---- */

class Keysets : public ScsRig {
protected:
    void TearDown() override
    {
        test_layer::record(false);
        test_layer::reset_rules();
        ScsRig::TearDown();
    }
    /* A keyset statement over ks_t with its analysis and key columns. */
    SCS_CURSOR *keyed(uint32_t conn, uint32_t *stmt_out, const char *sql)
    {
        // Takes the statement through the steps a keyset needs without executing it. The order
        // matters: the analysis fills c->scr, the table list is read from that, and the key
        // columns are looked up from the table list.
        const uint32_t stmt = statement(conn, 1);
        *stmt_out = stmt;
        EXPECT_EQ(top()->DRV_Prepare(stmt, sql), 0) << errors_of(stmt);
        SCS_CURSOR *c = cursor(stmt);
        EXPECT_EQ(SCR_AnalyseSQL(&c->scr, c->sql, 0, 1), 0);
        TABLE_LIST tables;
        EXPECT_EQ(SCR_TablesGet(&c->scr, tables.array(), 1), 0);
        EXPECT_EQ(KS_GetKeyColDescs(c, tables.array()), 0);
        c->ksd->table_count = 1;
        if (!c->order_cols)
            c->order_cols = ARR_Create(sizeof(ORDERCOLDESC));
        // Without an ORDER BY there is nothing to read, and the order list stays as it is.
        if (c->scr.flags & SCR_HAS_ORDER_BY) {
            EXPECT_EQ(SCR_OrderByCols(&c->scr, c->order_cols), 0);
        }
        return c;
    }
};

TEST_F(Keysets, WholeKeysetOnFileEqualsTheOrderedKeys)
{
    const uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "DROP TABLE IF EXISTS ks_t"), 0);
    ASSERT_EQ(run(conn, "CREATE TABLE ks_t (id integer PRIMARY KEY, v varchar(20))"), 0);
    // v has only 97 different values: ids 1, 98 and 195 all get 'v1'. Sorting by v alone would
    // leave ties, so the keyset must add the key, and the comparison below orders by v, id.
    ASSERT_EQ(run(conn, "INSERT INTO ks_t SELECT i, 'v' || (i % 97) FROM "
                        "generate_series(1, 6000) AS g(i)"),
              0);
    uint32_t stmt = 0;
    SCS_CURSOR *c = keyed(conn, &stmt, "SELECT v FROM ks_t WHERE id > 0 ORDER BY v");
    ASSERT_EQ(KS_GetKeySet_KSD(c), 0) << errors_of(stmt);
    EXPECT_EQ(c->row_count, 6000);
    // With the keys on file no window is loaded yet, which -1 marks; the DSC_Seek calls below set
    // first_key.
    EXPECT_EQ(c->ksd->first_key, -1);
    EXPECT_EQ(c->ksd->dsc.state, uint32_t{DSC_FILE_BACKED});
    auto want = query(conn, "SELECT id FROM ks_t WHERE id > 0 ORDER BY v, id");
    std::vector<std::vector<std::string>> got;
    // Twelve reads of 500 cover the 6000 keys. The window may start before r, so r - first_key
    // gives the place of the first key wanted.
    for (int32_t r = 0; r < 6000; r += 500) {
        ASSERT_EQ(DSC_Seek(&c->ksd->dsc, r, 500, &c->ksd->first_key, c->ksd->key_rows), 0);
        for (int32_t i = 0; i < 500; ++i)
            got.push_back({cell_text(*c->ksd->key_rows, uint32_t(r - c->ksd->first_key + i), 0)});
    }
    EXPECT_EQ(got, want);

    /* Keys read back in batches of 3 (the layer lowers max_params), one
     * row deleted by a second session in the meantime. */
    ROWSET *keys = nullptr;
    ASSERT_EQ(SS_Create(nullptr), 15);
    ASSERT_EQ(DSC_Seek(&c->ksd->dsc, 0, 10, &c->ksd->first_key, c->ksd->key_rows), 0);
    ASSERT_EQ(RS_InitLike(&keys, c->ksd->key_rows, 10), 0u);
    // The ten keys are copied out of the window into a set of their own, which stays as it is
    // whatever is later loaded into key_rows.
    for (uint32_t i = 0; i < 10; ++i)
        RS_CopyRow(keys, c->ksd->key_rows, i, uint32_t(0 - c->ksd->first_key) + i, 0);
    // The fifth key. The lowest v is 'v0', held by the multiples of 97, so the first keys are 97,
    // 194, 291, 388 and 485, and 485 is the one deleted.
    const std::string victim = cell_text(*keys, 4, 0);
    const uint32_t other = open(SOURCE::PG);
    ASSERT_EQ(run(other, "DELETE FROM ks_t WHERE id = " + victim), 0);
    c->rowset_size = 10;
    // The key is one column, so three parameters make three keys per statement: 10 keys go as 3 +
    // 3 + 3 + 1, four executions on aux2.
    c->max_params = 3;
    ROWSET *out = nullptr;
    test_layer::clear();
    test_layer::record(true);
    ASSERT_EQ(KS_FetchRowsByKeys(c, keys, 0, &out), 0) << errors_of(stmt);
    test_layer::record(false);
    int executes = 0;
    for (const LAYER_CALL &call : test_layer::calls())
        executes += call.slot == 13 && call.handle == c->aux2;
    EXPECT_EQ(executes, 4) << "10 keys in batches of 3";
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 10; ++i)
        if (cell_text(*keys, i, 0) != victim)
            expected.push_back(cell_text(*keys, i, 0));
    // The first column of the fetched rows holds the key, though the statement selects v. The
    // deleted row is simply absent, nine rows for ten keys, and both lists are sorted because the
    // order of the rows isn't what is checked here.
    std::vector<std::string> fetched = first_column(*out);
    std::sort(fetched.begin(), fetched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);
    RS_Free(out);
    free(out);
    RS_Free(keys);
    free(keys);
    run(conn, "DROP TABLE ks_t");
}

/* A key query the backend refuses to prepare: its errors are the client's. */
TEST_F(Keysets, FailingKeyPrepareMovesAux1Errors)
{
    const uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "DROP TABLE IF EXISTS ks_f"), 0);
    ASSERT_EQ(run(conn, "CREATE TABLE ks_f (id integer PRIMARY KEY, v varchar(20))"), 0);
    uint32_t stmt = 0;
    // The analysis must succeed with the real key column, id; its name is overwritten only
    // afterwards, so that the failure falls in KS_GetKeySet_KSD.
    SCS_CURSOR *c = keyed(conn, &stmt, "SELECT v FROM ks_f");
    /* A key column that is not there makes the prepare fail. */
    snprintf(ARR_Get<TABCOLDESC>(c->ksd->key_cols, 0)->column, SCS_NAME_FIELD, "nosuch");
    EXPECT_NE(KS_GetKeySet_KSD(c), 0);
    EXPECT_NE(errors_of(stmt).find("nosuch"), std::string::npos) << errors_of(stmt);
    // The errors are moved, not copied: nothing may stay behind on the internal statement.
    EXPECT_EQ(errors_of(c->aux1), "");
    run(conn, "DROP TABLE ks_f");
}

/* Connections dropped with a file-backed static set open: the release at
 * Disconnect closes every file. */
TEST_F(StaticSlots, DisconnectSoakLeavesNoFile)
{
    for (int i = 0; i < 5; ++i) {
        const uint32_t conn = open(SOURCE::PG);
        ASSERT_NE(conn, 0u);
        const uint32_t stmt = statement(conn, 3);
        cursor(stmt)->force_static = 1;
        const std::string sql = series(SOURCE::PG, 5200);
        ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        EXPECT_EQ(temp_links(), 2u);
        // The cursor is deliberately not freed. Taking it off the rig's list leaves the release to
        // disconnect(), which is the path under test.
        stmts_.clear();
        disconnect(conn);
        EXPECT_EQ(temp_links(), 0u);
    }
    EXPECT_EQ(temp_dir_entries(), 0u);
}

/* The key query and the key ORDER BY as the builders make them give the
 * rows of the same statements written by hand, on both databases. */
class BuilderTwins : public Keysets, public ::testing::WithParamInterface<SOURCE> {};

// Compares the rows, not the text, so a builder may word its SQL differently as long as the result
// and its order are the same.
TEST_P(BuilderTwins, KeyQueriesEqualHandWritten)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "DROP TABLE IF EXISTS ks_b"), 0);
    ASSERT_EQ(run(conn, "CREATE TABLE ks_b (id integer NOT NULL, seq integer NOT NULL, "
                        "name varchar(10), qty integer, PRIMARY KEY (id, seq))"),
              0);
    // Both id and seq repeat, so neither column alone orders the rows, and name 'b' occurs twice,
    // so that the added key columns decide its order.
    ASSERT_EQ(run(conn, "INSERT INTO ks_b VALUES (1, 2, 'b', 7), (1, 1, 'b', 9), (2, 1, 'a', 3), "
                        "(3, 5, NULL, 8), (2, 2, 'c', 6)"),
              0);
    // Key columns missing from the ORDER BY are added behind it: "ORDER BY seq" becomes seq, id.
    // By hand that gives (1,1), (2,1), (1,2), (2,2), (3,5) as id and seq.
    const struct {
        const char *sql;
        bool select;  /* key select after the ORDER BY, else ORDER BY alone */
        const char *twin;
    } cases[] = {
        {"SELECT name FROM ks_b WHERE qty > 5", true,
         "SELECT id, seq FROM ks_b WHERE qty > 5 ORDER BY id, seq"},
        {"SELECT name, qty FROM ks_b ORDER BY name DESC", false,
         "SELECT name, qty FROM ks_b ORDER BY name DESC, id, seq"},
        {"SELECT qty FROM ks_b ORDER BY seq", true, "SELECT id, seq FROM ks_b ORDER BY seq, id"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.sql);
        uint32_t stmt = 0;
        SCS_CURSOR *c = keyed(conn, &stmt, k.sql);
        ASSERT_EQ(KS_BuildKeyOrderBy(&c->scr, c), 0);
        std::string text = c->scr.text2;
        if (k.select) {
            SCRINFO info;
            SCR_InfoInit(&info);
            // The statement with its new ORDER BY is analysed afresh, since c->scr describes the
            // text before that change. The result is copied into text before SCR_InfoFree releases
            // info.
            ASSERT_EQ(SCR_AnalyseSQL(&info, text.c_str(), 1, 1), 0) << text;
            ASSERT_EQ(KS_BuildKeySelect(&info, c->ksd), 0);
            text = info.text2;
            SCR_InfoFree(&info);
        }
        EXPECT_EQ(query(conn, text), query(conn, k.twin)) << text;
    }
    run(conn, "DROP TABLE ks_b");
}

INSTANTIATE_TEST_SUITE_P(Sources, BuilderTwins, ::testing::Values(SOURCE::SQLITE, SOURCE::PG),
                         [](const auto &info) { return std::string(source_name(info.param)); });
