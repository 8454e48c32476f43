/*
 * The cursor library's composite and catalog slots over the ODBC backend,
 * through the test layer: which calls reach the backend, the answers of the
 * composite slots, the description of columns, split long values and their
 * pieces, batches, and catalog calls on keyset and dynamic cursors.
 */
#include "scrs/rig/scsrig.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "rowset/rsops.h"
#include "scrs/scs3.h"
#include "scrs/scsint.h"

namespace {

unsigned backend_calls(uint32_t handle, unsigned slot)
{
    unsigned n = 0;
    for (const LAYER_CALL &c : test_layer::calls())
        n += c.handle == handle && c.slot == slot;
    return n;
}

uint32_t live_statements()
{
    uint32_t n = 0;
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; i < stmt_handles.capacity; ++i)
        n += stmt_handles.entries[i].tag != 0;
    handle_table_unlock(&stmt_handles);
    return n;
}

/* One row of one 32-bit parameter. */
ROWSET *int_param(int32_t value)
{
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rows, 1);
    rows->ncols = 1;
    rows->cols[0].type = CTYPE_LONG;
    rows->cols[0].width = 4;
    RS_AllocRows(rows, 1);
    memcpy(rows->cols[0].data, &value, 4);
    rows->cols[0].ind[0] = RS_IND_PRESENT;
    rows->nrows = 1;
    return rows;
}

/* A row set of one long column (its type given) holding the values. */
ROWSET long_rows(uint32_t type, const std::vector<std::string> &bytes)
{
    ROWSET rows{};
    RS_Init(&rows, 1);
    rows.ncols = 1;
    rows.cols[0].type = type;
    rows.cols[0].width = RS_CELL_WIDTH;
    RS_AllocRows(&rows, static_cast<uint32_t>(bytes.size()));
    for (size_t r = 0; r < bytes.size(); ++r) {
        auto *cell = reinterpret_cast<RSCELL *>(rows.cols[0].data + r * RS_CELL_WIDTH);
        cell->buffer = malloc(bytes[r].size());
        memcpy(cell->buffer, bytes[r].data(), bytes[r].size());
        cell->length = static_cast<uint32_t>(type == CTYPE_LONGWCHAR ? bytes[r].size() / 2
                                                                     : bytes[r].size());
        rows.cols[0].ind[r] = RS_IND_PRESENT;
    }
    rows.nrows = static_cast<uint32_t>(bytes.size());
    return rows;
}

const RSCELL &cell_at(const ROWSET &rows, uint32_t r)
{
    return *reinterpret_cast<const RSCELL *>(rows.cols[0].data + size_t{r} * rows.cols[0].width);
}

/* The pieces GetLongData delivers for (column, row) with the maximum, and
 * the remaining amounts reported before each piece (the last call's too). */
struct PIECES {
    int rc = 0;
    std::vector<std::string> pieces;
    std::vector<int32_t> remaining;
    uint32_t value_type = 0;
};

PIECES long_pieces(DRV_TABLE *t, uint32_t stmt, uint32_t column, uint32_t row, uint32_t max)
{
    PIECES out;
    for (int guard = 0; guard < 100; ++guard) {
        void *data = nullptr;
        uint32_t length = 0, type = 0;
        int32_t remaining = 0;
        out.rc = t->DRV_GetLongData(stmt, column, row, max, &data, &length, &type, &remaining);
        if (out.rc)
            return out;
        out.remaining.push_back(remaining);
        out.value_type = type;
        if (!data)
            return out;
        out.pieces.emplace_back(static_cast<char *>(data), length);
        free(data);
    }
    return out;
}

}  // namespace

class ScsComposite : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    void SetUp() override
    {
        ScsRig::SetUp();
        if (HasFatalFailure())
            return;
        conn_ = open(GetParam());
        ASSERT_NE(conn_, 0u);
        for (const char *sql : {"DROP TABLE IF EXISTS e35_t",
                                "CREATE TABLE e35_t (id integer PRIMARY KEY, v varchar(10))",
                                "INSERT INTO e35_t VALUES (1, 'a')", "INSERT INTO e35_t VALUES (2, 'b')",
                                "INSERT INTO e35_t VALUES (3, 'c')"})
            ASSERT_EQ(run(conn_, sql), 0);
    }

    bool pg() const { return GetParam() != SOURCE::SQLITE; }

    std::vector<std::vector<std::string>> snapshot()
    {
        return query(conn_, "SELECT id, v FROM e35_t ORDER BY id");
    }

    uint32_t conn_ = 0;
};

/* Which cursors may move to a further result: forward-only or static,
 * read-only, and not a static set that a query filled. */
TEST_P(ScsComposite, MoreResultsRule)
{
    if (pg()) {
        ASSERT_EQ(run(conn_, "CREATE OR REPLACE FUNCTION e35_p() RETURNS integer AS "
                             "'SELECT 7' LANGUAGE sql"),
                  0);
    }
    const struct {
        const char *name;
        uint32_t type;
        uint32_t concurrency;
        const char *sql;
        bool reaches_backend;
        bool pg_only;
    } cases[] = {
        {"keyset read-only", 1, 1, "SELECT id, v FROM e35_t ORDER BY id", false, false},
        {"forward-only values", 0, 4, "SELECT id, v FROM e35_t", false, false},
        {"forward-only read-only", 0, 1, "SELECT id, v FROM e35_t", true, false},
        {"static read-only query", 3, 1, "SELECT id, v FROM e35_t", false, false},
        {"static locking query", 3, 2, "SELECT id, v FROM e35_t", false, false},
        {"static read-only call", 3, 1, "{call e35_p()}", true, true},
    };
    for (const auto &k : cases) {
        if (k.pg_only && !pg())
            continue;
        SCOPED_TRACE(k.name);
        uint32_t stmt = statement(conn_, k.type);
        ASSERT_EQ(cursor(stmt)->cursor_type, k.type);
        ASSERT_EQ(top()->DRV_Prepare(stmt, k.sql), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        cursor(stmt)->concurrency = k.concurrency;
        test_layer::clear();
        test_layer::record(true);
        const int rc = top()->DRV_MoreResults(stmt);
        test_layer::record(false);
        EXPECT_EQ(backend_calls(stmt, 24), k.reaches_backend ? 1u : 0u);
        if (!k.reaches_backend) {
            EXPECT_EQ(rc, 73);
        }
        EXPECT_FALSE(cursor(stmt)->flags & SCS_STATIC_FILLED);
        EXPECT_EQ(cursor(stmt)->row_count, -1);
    }
}

/* A rowset size the backend lowers comes back lowered; the result is
 * described and counted. */
TEST_P(ScsComposite, ExecDescribeReturnsTheGrantedRowsetSize)
{
    uint32_t stmt = statement(conn_, 3);
    int32_t size = 101, row_count = -5;
    uint16_t ncols = 0, nparams = 0;
    COLDESC *cols = nullptr, *params = nullptr;
    ASSERT_EQ(top()->DRV_ExecDescribe(stmt, "SELECT id, v FROM e35_t WHERE id > ?", int_param(1), 1,
                                      std::vector<PARAMDESC>{{4, 4, 10, 0, 1}}.data(), &size,
                                      &ncols, &cols, &nparams, &params, &row_count),
              0)
        << errors_of(stmt);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(cursor(stmt)->rowset_size, 100u);
    EXPECT_EQ(ncols, 2);
    EXPECT_EQ(row_count, 2);
    RS_FreeColDescs(cols, ncols);
    RS_FreeColDescs(params, nparams);
    EXPECT_EQ(fetch_all(stmt), (std::vector<std::vector<std::string>>{{"2", "b"}, {"3", "c"}}));
}

/* A prepare that fails leaves no statement behind and its records on the
 * connection; an option value the backend changed keeps the statement. */
TEST_P(ScsComposite, AllocPrepareFailureAndChangedOption)
{
    const uint32_t before = live_statements();
    uint32_t stmt = 77;
    /* The backend may defer its own check; the library's analysis of a
     * scrollable cursor's text does not. */
    const int rc = top()->DRV_AllocPrepare(conn_, "SELECT id FROM e35_t WHERE (", 1, 3, &stmt);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(stmt, 0u);
    EXPECT_EQ(live_statements(), before);
    const std::string errors = errors_of(conn_);
    EXPECT_NE(errors.find("SQLSTATE"), std::string::npos) << errors;

    /* Dynamic before the connection was asked for the cursor library:
     * the backend gives keyset (01S02). */
    ASSERT_EQ(top()->DRV_AllocPrepare(conn_, "SELECT id FROM e35_t", 1, 2, &stmt), 0)
        << errors_of(conn_);
    ASSERT_NE(stmt, 0u);
    stmts_.push_back(stmt);
    EXPECT_EQ(cursor(stmt)->cursor_type, 1u);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    EXPECT_EQ(fetch_all(stmt).size(), 3u);
}

/* DescribeCols gives the value types and widths of the result's
 * descriptions, the widths of wide texts in characters, and reads no row;
 * also on a static cursor whose rows were read at execution. */
TEST_P(ScsComposite, DescribeColsMatchesTheResultDescriptions)
{
    ASSERT_EQ(run(conn_, "DROP TABLE IF EXISTS e35_d"), 0);
    ASSERT_EQ(run(conn_, "CREATE TABLE e35_d (i integer, s varchar(12), d double precision, "
                         "t date, n numeric(9,2), x text)"),
              0);
    ASSERT_EQ(run(conn_, "INSERT INTO e35_d VALUES (1, 'abc', 1.5, '2020-01-02', 3.25, 'long')"),
              0);
    const struct {
        SOURCE source;
        uint32_t type;
    } runs[] = {{GetParam(), 0}, {GetParam(), 3}, {SOURCE::PG_WIDE, 0}};
    uint32_t wide = 0;
    for (const auto &run : runs) {
        const SOURCE source = run.source;
        if (source == SOURCE::PG_WIDE && !pg())
            continue;
        SCOPED_TRACE(std::string(source_name(source)) + " type " + std::to_string(run.type));
        if (source == SOURCE::PG_WIDE && !wide)
            wide = open(source);
        const uint32_t conn = source == GetParam() ? conn_ : wide;
        uint32_t stmt = statement(conn, run.type);
        ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT i, s, d, t, n, x FROM e35_d"), 0);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        uint16_t n = 0, m = 0;
        COLDESC *described = nullptr, *descs = nullptr;
        ROWSET rows{};
        ASSERT_EQ(top()->DRV_DescribeCols(stmt, &n, &described, &rows), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_GetColDescs(stmt, &m, &descs), 0);
        ASSERT_EQ(n, m);
        ASSERT_EQ(n, 6);
        EXPECT_EQ(rows.ncols, n);
        EXPECT_EQ(rows.nrows, 0u);
        for (uint16_t k = 0; k < n; ++k) {
            SCOPED_TRACE(descs[k].name);
            const uint32_t type = descs[k].value_type;
            const uint32_t slot = RS_ValueWidth(type, descs[k].width);
            const uint32_t width = type == CTYPE_WCHAR || type == CTYPE_WSTRING ? slot / 2
                                   : type == CTYPE_WVARCHAR32                   ? (slot - 4) / 2
                                                                                : slot;
            EXPECT_EQ(described[k].value_type, type);
            EXPECT_EQ(described[k].width, width);
            EXPECT_EQ(rows.cols[k].type, type);
            EXPECT_EQ(rows.cols[k].width, slot);
        }
        RS_FreeColDescs(described, n);
        RS_FreeColDescs(descs, m);
        RS_Free(&rows);
        EXPECT_EQ(fetch_all(stmt).size(), 1u) << "the row is still there to fetch";
    }
}

/* A batch stops before a SELECT and after a call that returns a result
 * set, with the statements before it done; a description count that does
 * not fit 16 bits runs nothing. */
TEST_P(ScsComposite, ExecBatchStopsAtQueries)
{
    if (pg()) {
        ASSERT_EQ(run(conn_, "CREATE OR REPLACE FUNCTION e35_p() RETURNS integer AS "
                             "'SELECT 7' LANGUAGE sql"),
                  0);
    }
    auto batch = [&](std::vector<const char *> texts, uint16_t *done, int32_t **counts) {
        std::vector<BATCHSTMT> entries(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            entries[i].sql = const_cast<char *>(texts[i]);
        uint32_t stmt = statement(conn_);
        return top()->DRV_ExecBatch(stmt, static_cast<uint16_t>(entries.size()), entries.data(),
                                    done, counts);
    };
    const auto before = snapshot();
    uint16_t done = 9;
    int32_t *counts = nullptr;
    EXPECT_EQ(batch({"INSERT INTO e35_t VALUES (10, 'x')", "  (select id FROM e35_t)",
                     "DELETE FROM e35_t"},
                    &done, &counts),
              162);
    EXPECT_EQ(done, 1);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[0], 1);
    free(counts);
    auto expected = before;
    expected.push_back({"10", "x"});
    EXPECT_EQ(snapshot(), expected);

    if (pg()) {
        counts = nullptr;
        EXPECT_EQ(batch({"UPDATE e35_t SET v = 'y' WHERE id = 10", "{ call e35_p() }",
                         "DELETE FROM e35_t"},
                        &done, &counts),
                  162);
        EXPECT_EQ(done, 1);
        free(counts);
        expected.back()[1] = "y";
        EXPECT_EQ(snapshot(), expected) << "the call ran, the DELETE did not";
    }

    counts = nullptr;
    EXPECT_EQ(batch({"DELETE FROM e35_t WHERE id = 10", "UPDATE e35_t SET v = 'z' WHERE id = 1"},
                    &done, &counts),
              0);
    EXPECT_EQ(done, 2);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    free(counts);

    /* 65537 descriptions would be cut to 1, which the INSERT would take. */
    const auto kept = snapshot();
    PARAMDESC one{4, 4, 10, 0, 1};
    BATCHSTMT entry{};
    entry.sql = const_cast<char *>("INSERT INTO e35_t VALUES (?, 'w')");
    entry.descs.items = &one;
    entry.descs.count = 65537;
    entry.data = int_param(20);
    uint32_t stmt = statement(conn_);
    counts = nullptr;
    EXPECT_EQ(top()->DRV_ExecBatch(stmt, 1, &entry, &done, &counts), 21);
    EXPECT_EQ(done, 0);
    free(counts);
    EXPECT_EQ(snapshot(), kept);
}

/* A catalog call on a keyset or dynamic cursor runs static read-only,
 * without a cursor option reaching the backend. */
TEST_P(ScsComposite, CatalogCallsRunStaticReadOnly)
{
    uint32_t asked = 0;
    ASSERT_EQ(top()->DRV_GetInfo(conn_, 0x22010008, &asked, 4, nullptr), 0);
    for (uint32_t type : {2u, 1u}) {
        SCOPED_TRACE(type);
        uint32_t stmt = statement(conn_, type);
        ASSERT_EQ(cursor(stmt)->cursor_type, type);
        cursor(stmt)->concurrency = 4;
        CAT_TABLES args{nullptr, nullptr, const_cast<char *>("e35_t"), nullptr};
        test_layer::clear();
        test_layer::record(true);
        ASSERT_EQ(top()->DRV_DDTables(stmt, &args), 0) << errors_of(stmt);
        test_layer::record(false);
        EXPECT_EQ(backend_calls(stmt, 1), 0u);
        EXPECT_EQ(backend_calls(stmt, 34), 1u);
        EXPECT_EQ(cursor(stmt)->cursor_type, 3u);
        EXPECT_EQ(cursor(stmt)->concurrency, 1u);
        auto rows = fetch_all(stmt);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][2], "e35_t");
    }
}

/* FetchSplitLong gives ScrollFetch's rowset; the backend's long texts
 * arrive as counted texts, so nothing is split off and GetLongData has no
 * value to give. A forward-only cursor's GetLongData is the backend's. */
TEST_P(ScsComposite, FetchSplitLongGivesTheRowsetAndSplitsNoCountedText)
{
    uint32_t stmt = statement(conn_, 1);
    const uint32_t size = 2;
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x32030009, &size), 0);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id, v FROM e35_t ORDER BY id"), 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    cursor(stmt)->long_col = 1;
    FETCHBLOCK *block = nullptr;
    uint32_t nrows = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_FetchSplitLong(stmt, &block, 2, &nrows, &total, 0), 0) << errors_of(stmt);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->rows->nrows, 2u);
    EXPECT_EQ(cell_text(*block->rows, 0, 0), "2");
    EXPECT_EQ(cell_text(*block->rows, 1, 1), "c");
    RS_FreeFetchBlock(&block);
    EXPECT_EQ(cursor(stmt)->long_col, 0);
    EXPECT_EQ(cursor(stmt)->split_values->ncols, 0);
    void *data = nullptr;
    uint32_t length = 0, type = 0;
    int32_t remaining = 0;
    EXPECT_EQ(top()->DRV_GetLongData(stmt, 2, 1, 100, &data, &length, &type, &remaining), 82);

    uint32_t plain = statement(conn_);
    ASSERT_EQ(top()->DRV_Prepare(plain, "SELECT id FROM e35_t"), 0);
    ASSERT_EQ(top()->DRV_Execute(plain), 0);
    test_layer::clear();
    test_layer::record(true);
    top()->DRV_GetLongData(plain, 1, 1, 100, &data, &length, &type, &remaining);
    test_layer::record(false);
    EXPECT_EQ(backend_calls(plain, 40), 1u);
    free(data);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsComposite, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });

class ScsCompositePg : public ScsRig {};

/* Output values announced by MoreResults stay for their 0-row fetch when
 * the columns are described in between. */
TEST_F(ScsCompositePg, DescribeColsLeavesPendingOutputValues)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "CREATE OR REPLACE FUNCTION e35_q(OUT r integer, INOUT a integer, "
                        "OUT b text) AS $$ SELECT a + 100, a * 2, 'got ' || a $$ LANGUAGE sql"),
              0);
    uint32_t stmt = statement(conn);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "{? = call e35_q(?, ?)}"), 0) << errors_of(stmt);
    std::vector<PARAMDESC> params{{4, 0, 10, 0, 4}, {4, 0, 10, 0, 2}, {12, 0, 20, 0, 4}};
    ASSERT_EQ(top()->DRV_SetParamInfo(stmt, 3, params.data()), 0);
    ASSERT_EQ(top()->DRV_SetParamData(stmt, int_param(21)), 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_MoreResults(stmt), 80) << errors_of(stmt);

    uint16_t n = 0;
    COLDESC *described = nullptr;
    ROWSET shaped{};
    test_layer::clear();
    test_layer::record(true);
    EXPECT_EQ(top()->DRV_DescribeCols(stmt, &n, &described, &shaped), 0) << errors_of(stmt);
    test_layer::record(false);
    EXPECT_EQ(backend_calls(stmt, 19), 0u) << "no fetch may take the output row";
    RS_FreeColDescs(described, n);
    RS_Free(&shaped);

    ROWSET out{};
    ASSERT_EQ(top()->DRV_Fetch(stmt, 0, &out), 0) << errors_of(stmt);
    ASSERT_EQ(out.nrows, 1u);
    ASSERT_EQ(out.ncols, 3);
    EXPECT_EQ(cell_text(out, 0, 0), "121");
    EXPECT_EQ(cell_text(out, 0, 1), "42");
    EXPECT_EQ(cell_text(out, 0, 2), "got 21");
    RS_Free(&out);
}

/*
 * Split long values: a value of 60000 bytes stays in its row, one of 60001
 * goes to the side set and comes in pieces of the asked size, the amount
 * left reported before each; a value not split answers 82.
 */
TEST_F(ScsCompositePg, LongValuesSplitAndComeInPieces)
{
    uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 3);
    SCS_CURSOR *c = cursor(stmt);
    std::string big(60001, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    ROWSET rows = long_rows(CTYPE_LONGCHAR, {std::string(60000, 's'), big});
    ASSERT_EQ(scs_p_SplitLongValues(&rows, c->split_values), 0);
    EXPECT_EQ(rows.cols[0].ind[0], RS_IND_PRESENT);
    EXPECT_EQ(cell_at(rows, 0).length, 60000u);
    EXPECT_EQ(rows.cols[0].ind[1], RS_IND_SPLIT_OFF);
    EXPECT_EQ(cell_at(rows, 1).length, 0u);
    EXPECT_EQ(cell_at(rows, 1).buffer, nullptr);
    RS_Free(&rows);

    PIECES got = long_pieces(top(), stmt, 1, 2, 25000);
    ASSERT_EQ(got.rc, 0);
    ASSERT_EQ(got.pieces.size(), 3u);
    EXPECT_EQ(got.pieces[0].size(), 25000u);
    EXPECT_EQ(got.pieces[1].size(), 25000u);
    EXPECT_EQ(got.pieces[2].size(), 10001u);
    EXPECT_EQ(got.remaining, (std::vector<int32_t>{60001, 35001, 10001, 0}));
    EXPECT_EQ(got.pieces[0] + got.pieces[1] + got.pieces[2], big);
    EXPECT_EQ(got.value_type, CTYPE_CHAR);

    void *data = nullptr;
    uint32_t length = 0, type = 0;
    int32_t remaining = 0;
    EXPECT_EQ(top()->DRV_GetLongData(stmt, 1, 1, 25000, &data, &length, &type, &remaining), 82);
    EXPECT_EQ(top()->DRV_GetLongData(stmt, 2, 1, 25000, &data, &length, &type, &remaining), 21);
    EXPECT_EQ(top()->DRV_GetLongData(stmt, 1, 3, 25000, &data, &length, &type, &remaining), 21);
    EXPECT_EQ(data, nullptr);
    RS_Free(c->split_values);
    EXPECT_EQ(top()->DRV_GetLongData(stmt, 1, 2, 25000, &data, &length, &type, &remaining), 82);
}

/*
 * A wide text of 60001 non-ASCII characters read from PostgreSQL, split off
 * as a long wide value: GetLongData(25000) delivers its 120002 bytes in
 * even pieces that join to the database's value.
 */
TEST_F(ScsCompositePg, LongWideValueComesInEvenBytePieces)
{
    uint32_t wide = open(SOURCE::PG_WIDE);
    ASSERT_NE(wide, 0u);
    ASSERT_EQ(run(wide, "DROP TABLE IF EXISTS e35_w"), 0);
    ASSERT_EQ(run(wide, "CREATE TABLE e35_w (v text)"), 0);
    ASSERT_EQ(run(wide, "INSERT INTO e35_w SELECT string_agg(chr(233 + (g % 3) * 7000), '' "
                        "ORDER BY g) FROM generate_series(1, 60001) g"),
              0);
    /* The backend delivers wide texts of at most 30000 characters: the
     * value comes in three parts, each counted in units. */
    DRV_TABLE *b = test_layer::backend();
    uint32_t reader = 0;
    ASSERT_EQ(b->DRV_AllocCursor(wide, &reader), 0);
    ASSERT_EQ(b->DRV_Prepare(reader, "SELECT substr(v, 1, 20000), substr(v, 20001, 20000), "
                                     "substr(v, 40001, 20001), length(v) FROM e35_w"),
              0);
    ASSERT_EQ(b->DRV_Execute(reader), 0) << errors_of(reader);
    ROWSET parts{};
    ASSERT_EQ(b->DRV_Fetch(reader, 1, &parts), 0) << errors_of(reader);
    ASSERT_EQ(parts.nrows, 1u);
    std::string units;
    for (uint16_t k = 0; k < 3; ++k) {
        ASSERT_EQ(parts.cols[k].type, CTYPE_WVARCHAR32);
        uint32_t n = 0;
        memcpy(&n, parts.cols[k].data, 4);
        units.append(reinterpret_cast<const char *>(parts.cols[k].data + 4), size_t{n} * 2);
    }
    EXPECT_EQ(cell_text(parts, 0, 3), "60001");
    RS_Free(&parts);
    b->DRV_FreeCursor(reader);
    ASSERT_EQ(units.size(), 120002u);
    EXPECT_EQ(static_cast<uint8_t>(units[0]), 0x41u);  /* U+1C41: 233 + 7000 */
    EXPECT_EQ(static_cast<uint8_t>(units[1]), 0x1Cu);

    uint32_t stmt = statement(wide, 3);
    ROWSET rows = long_rows(CTYPE_LONGWCHAR, {units});
    ASSERT_EQ(scs_p_SplitLongValues(&rows, cursor(stmt)->split_values), 0);
    EXPECT_EQ(rows.cols[0].ind[0], RS_IND_SPLIT_OFF);
    RS_Free(&rows);
    for (uint32_t max : {25000u, 25001u}) {
        SCOPED_TRACE(max);
        PIECES got = long_pieces(top(), stmt, 1, 1, max);
        ASSERT_EQ(got.rc, 0);
        EXPECT_EQ(got.value_type, CTYPE_WCHAR);
        ASSERT_EQ(got.pieces.size(), 5u);
        std::string joined;
        for (const std::string &p : got.pieces) {
            EXPECT_EQ(p.size() % 2, 0u);
            EXPECT_LE(p.size(), max);
            joined += p;
        }
        EXPECT_EQ(joined, units);
        EXPECT_EQ(got.remaining.front(), 120002);
        EXPECT_EQ(got.remaining.back(), 0);
        /* The next request for it starts again at its beginning. */
        cursor(stmt)->long_col = 0;
    }
}
