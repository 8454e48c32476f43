/*
 * Concurrency control and row versions on the rig's PostgreSQL and SQLite:
 * vanished rows after a second session's changes, the values cache, row
 * locks by a dummy update, and the row-version table TVXRVC, each compared
 * with what the database itself holds.
 */
#include "scrs/rig/scsrig.h"

#include <openssl/md5.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rvc.h"
#include "scrs/sc_conc.h"
#include "scrs/scs.h"
#include "scrs/scscat.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

void free_rows(ROWSET **rs)
{
    if (*rs) {
        RS_Free(*rs);
        free(*rs);
        *rs = nullptr;
    }
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string hex_md5(const void *bytes, size_t n)
{
    uint8_t d[16];
    MD5(static_cast<const unsigned char *>(bytes), n, d);
    char out[33];
    RVC_HexDigest(d, 16, out, sizeof out, nullptr);
    return out;
}

}  // namespace

class ScsConc : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    bool pg() const { return GetParam() != SOURCE::SQLITE; }

    /* Runs statements as a second session: psql, or a second connection on
     * the SQLite file. */
    void second(const std::vector<std::string> &sql)
    {
        if (pg()) {
            std::string all;
            for (const std::string &s : sql)
                all += s + "; ";
            ASSERT_EQ(psql(all), "");
        } else {
            if (!other_)
                other_ = open(GetParam());
            for (const std::string &s : sql)
                ASSERT_EQ(run(other_, s), 0);
        }
    }

    /* Every row of a query, fetched through the backend into a row set. */
    ROWSET *rows_of(const std::string &sql)
    {
        DRV_TABLE *b = test_layer::backend();
        uint32_t stmt = 0;
        EXPECT_EQ(b->DRV_AllocCursor(conn_, &stmt), 0);
        auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
        EXPECT_EQ(b->DRV_Prepare(stmt, sql.c_str()), 0) << errors_of(stmt);
        EXPECT_EQ(b->DRV_Execute(stmt), 0) << errors_of(stmt);
        EXPECT_EQ(b->DRV_Fetch(stmt, 100, rs), 0) << errors_of(stmt);
        b->DRV_FreeCursor(stmt);
        return rs;
    }

    /* A keyset cursor over the client's SQL on table, its key columns found
     * in the catalog and its key rows read from keys_sql (the key columns
     * in the statement's order). */
    SCS_CURSOR *keyset_cursor(const std::string &sql, const std::string &table,
                              uint32_t rowset)
    {
        stmt_ = statement(conn_, 1);
        EXPECT_EQ(top()->DRV_Prepare(stmt_, sql.c_str()), 0) << errors_of(stmt_);
        SCS_CURSOR *c = cursor(stmt_);
        EXPECT_NE(c->aux2, 0u);
        ARR_Free(&c->tables, SCR_FreeTableRef);
        c->tables = ARR_Create(sizeof(TABLEREF));
        TABLEREF ref{};
        ref.table = strdup(table.c_str());
        ARR_Append(c->tables, &ref);
        EXPECT_EQ(KS_GetKeyColDescs(c, c->tables), 0) << errors_of(stmt_);
        c->rowset_size = rowset;
        c->cursor_type = 1;
        c->saved_row = 1;
        return c;
    }

    /* The key columns' names for a select list. */
    std::string key_list(const SCS_CURSOR *c)
    {
        std::string out;
        for (uint32_t i = 0; i < c->ksd->key_cols->count; ++i)
            out += (i ? ", " : "") + std::string(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i)->column);
        return out;
    }

    void read_keys(SCS_CURSOR *c, const std::string &sql)
    {
        free_rows(&c->ksd->key_rows);
        c->ksd->key_rows = rows_of(sql);
        c->ksd->first_key = 0;
        free(c->ksd->row_status);
        c->ksd->row_status =
            static_cast<uint16_t *>(calloc(c->ksd->key_rows->nrows + 1, sizeof(uint16_t)));
    }

    void SetUp() override
    {
        ScsRig::SetUp();
        if (HasFatalFailure())
            return;
        conn_ = open(GetParam());
        ASSERT_NE(conn_, 0u);
    }

    uint32_t conn_ = 0, other_ = 0, stmt_ = 0;
};

/* Ten rows ordered by s; the second session moves row 3 to the end of the
 * order and deletes row 5: only row 5 has vanished. */
TEST_P(ScsConc, VanishedRowsByMembership)
{
    second({"DROP TABLE IF EXISTS cc_m",
            "CREATE TABLE cc_m (id integer PRIMARY KEY, s integer, v varchar(10))"});
    for (int i = 1; i <= 10; ++i)
        second({"INSERT INTO cc_m VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) +
                ", 'v" + std::to_string(i) + "')"});
    SCS_CURSOR *c = keyset_cursor("SELECT id, v FROM cc_m ORDER BY s", "cc_m", 10);
    read_keys(c, "SELECT " + key_list(c) + " FROM cc_m ORDER BY s");
    ASSERT_EQ(c->ksd->key_rows->nrows, 10u);
    second({"UPDATE cc_m SET s = 1000 WHERE id = 3", "DELETE FROM cc_m WHERE id = 5"});
    ROWSET *values = rows_of("SELECT id, v FROM cc_m ORDER BY s");
    ASSERT_EQ(values->nrows, 9u);
    ASSERT_EQ(SCS_MarkDeletedRows(c, values, c->ksd->key_rows, 0, 0, c->ksd->row_status), 0)
        << errors_of(stmt_);
    std::vector<uint16_t> statuses(c->ksd->row_status, c->ksd->row_status + 10);
    EXPECT_EQ(statuses, (std::vector<uint16_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(values->nrows, 10u);
    EXPECT_EQ(values->cols[0].ind[4], RS_IND_NULL) << "an empty row in the vanished key's place";
    EXPECT_EQ(values->cols[1].ind[4], RS_IND_NULL);
    free_rows(&values);
}

/* A keyset rowset of 10 whose rows 4 and 8 the second session deleted: the
 * values cache holds every column of the table, with two all-NULL rows in
 * their places; at the end of the keyset, 3 keys left and 2 found mark one. */
TEST_P(ScsConc, ValuesCacheKeepsDeletedRowsInTheirPlaces)
{
    second({"DROP TABLE IF EXISTS cc_v",
            "CREATE TABLE cc_v (id integer PRIMARY KEY, a varchar(10), qty integer)"});
    for (int i = 1; i <= 13; ++i)
        second({"INSERT INTO cc_v VALUES (" + std::to_string(i) + ", 'a" + std::to_string(i) +
                "', " + std::to_string(i * 3) + ")"});
    SCS_CURSOR *c = keyset_cursor("SELECT a FROM cc_v WHERE qty > 0", "cc_v", 10);
    c->table_cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), 1, 0, c->table_cols), 0);
    ASSERT_EQ(c->table_cols->count, 3u);
    read_keys(c, "SELECT " + key_list(c) + " FROM cc_v ORDER BY " + key_list(c));
    /* The rowset query by keys, as the keyset engine prepares it. */
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, c->sql, 0, 1), 0);
    ASSERT_EQ(KS_BuildKeyOrderBy(&c->scr, c), 0);
    std::string ordered = c->scr.text2;
    SCR_InfoFree(&c->scr);
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, ordered.c_str(), 1, 1), 0);
    ASSERT_EQ(KS_BuildKeyWhere(&c->scr, c->ksd, 10), 0);

    second({"DELETE FROM cc_v WHERE id IN (4, 8)"});
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, nullptr, 0, b, r, l), 0) << errors_of(stmt_);
    ROWSET *v = c->values_cache;
    ASSERT_EQ(v->ncols, 3u);
    ASSERT_EQ(v->nrows, 10u);
    auto table = query(conn_, "SELECT id, a, qty FROM cc_v ORDER BY id");
    size_t t = 0;
    for (uint32_t i = 0; i < 10; ++i) {
        if (i == 3 || i == 7) {
            for (uint16_t col = 0; col < 3; ++col)
                EXPECT_EQ(v->cols[col].ind[i], RS_IND_NULL) << i;
            EXPECT_EQ(c->ksd->row_status[i], RS_ROW_DELETED);
            continue;
        }
        EXPECT_EQ(c->ksd->row_status[i], RS_ROW_SUCCESS) << i;
        for (uint16_t col = 0; col < 3; ++col)
            EXPECT_EQ(cell_text(*v, i, col), table[t][col]) << i;
        ++t;
    }

    /* The last rowset: keys 11, 12, 13; the second session deletes 12. */
    second({"DELETE FROM cc_v WHERE id = 12"});
    c->saved_row = 11;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, nullptr, 10, b, r, l), 0) << errors_of(stmt_);
    EXPECT_EQ(c->values_cache->nrows, 3u);
    EXPECT_EQ(c->ksd->row_status[10], RS_ROW_SUCCESS);
    EXPECT_EQ(c->ksd->row_status[11], RS_ROW_DELETED);
    EXPECT_EQ(c->ksd->row_status[12], RS_ROW_SUCCESS);
}

/* After an update of row 2 of a dynamic rowset only row 2 is read again: a
 * concurrent change of row 3 stays unseen until the next fetch. */
TEST_P(ScsConc, RereadRefreshesOnlyTheListedRows)
{
    second({"DROP TABLE IF EXISTS cc_d",
            "CREATE TABLE cc_d (id integer PRIMARY KEY, a varchar(10))",
            "INSERT INTO cc_d VALUES (1, 'a1')", "INSERT INTO cc_d VALUES (2, 'a2')",
            "INSERT INTO cc_d VALUES (3, 'a3')", "INSERT INTO cc_d VALUES (4, 'a4')"});
    SCS_CURSOR *c = keyset_cursor("SELECT a FROM cc_d", "cc_d", 4);
    c->cursor_type = 2;
    c->table_cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), 1, 0, c->table_cols), 0);
    read_keys(c, "SELECT " + key_list(c) + " FROM cc_d ORDER BY " + key_list(c));
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, c->sql, 0, 1), 0);
    ASSERT_EQ(KS_BuildKeyOrderBy(&c->scr, c), 0);
    std::string ordered = c->scr.text2;
    SCR_InfoFree(&c->scr);
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, ordered.c_str(), 1, 1), 0);
    ASSERT_EQ(KS_BuildKeyWhere(&c->scr, c->ksd, 4), 0);
    uint32_t b = 0, l = 0, r = 0;
    SCS_KeyBatchSizes(c, &b, &l, &r);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, nullptr, 0, b, r, l), 0) << errors_of(stmt_);
    ASSERT_EQ(c->values_cache->nrows, 4u);

    /* The client's own update of row 2, another user's of row 3. */
    second({"UPDATE cc_d SET a = 'mine' WHERE id = 2", "UPDATE cc_d SET a = 'theirs' WHERE id = 3"});
    const uint32_t listed[] = {1};
    ASSERT_EQ(scs_p_RereadOptConcVals(c, listed, 1), 0) << errors_of(stmt_);
    std::vector<std::string> a;
    for (uint32_t i = 0; i < c->values_cache->nrows; ++i)
        a.push_back(cell_text(*c->values_cache, i, 1));
    EXPECT_EQ(a, (std::vector<std::string>{"a1", "mine", "a3", "a4"}));
}

/* The rows of the values cache as text, row by row. */
std::vector<std::vector<std::string>> cache_rows(const ROWSET *v)
{
    std::vector<std::vector<std::string>> out;
    for (uint32_t i = 0; v && i < v->nrows; ++i) {
        std::vector<std::string> row;
        for (uint16_t col = 0; col < v->ncols; ++col)
            row.push_back(cell_text(*v, i, col));
        out.push_back(row);
    }
    return out;
}

/* A one-row parameter set of one 32-bit integer. */
ROWSET *int_param(int32_t value)
{
    auto *p = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(p, 1);
    p->ncols = 1;
    p->cols[0].type = CTYPE_LONG;
    p->cols[0].width = 4;
    RS_AllocRows(p, 1);
    memcpy(p->cols[0].data, &value, 4);
    p->cols[0].ind[0] = RS_IND_PRESENT;
    p->nrows = 1;
    return p;
}

/* The counts of the parameter descriptions passed on a handle. */
std::vector<long> described(uint32_t handle)
{
    std::vector<long> out;
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == 18 && call.handle == handle)
            out.push_back(call.number);
    return out;
}

/* A static cursor reads every row's values with one execution: with the
 * client's parameter and its description the 1000 rows stay in memory;
 * without a WHERE the 6000 rows go to the dataset cache's files, no row is
 * in memory (values_first -1), and a seek reads the last ones back. */
TEST_P(ScsConc, StaticValuesComeThroughTheDatasetCache)
{
    second({"DROP TABLE IF EXISTS cc_s",
            "CREATE TABLE cc_s (id integer PRIMARY KEY, a varchar(10), qty integer)"});
    second({pg() ? "INSERT INTO cc_s SELECT g, 'a' || g, g * 3 FROM generate_series(1, 6000) g"
                 : "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < "
                   "6000) INSERT INTO cc_s SELECT x, 'a' || x, x * 3 FROM g"});
    const std::string with_param = "SELECT a FROM cc_s WHERE qty > ? ORDER BY id";
    SCS_CURSOR *c = keyset_cursor(with_param, "cc_s", 10);
    c->cursor_type = 3;
    c->table_cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), 1, 0, c->table_cols), 0);
    ASSERT_EQ(c->table_cols->count, 3u);
    auto executed = [&](const std::string &sql) {
        SCR_InfoFree(&c->scr);
        ASSERT_EQ(SCR_AnalyseSQL(&c->scr, sql.c_str(), 0, 1), 0);
        free(c->scr.text2);
        c->scr.text2 = strdup(sql.c_str());
        c->aux2_prepared = 0;
    };
    executed(with_param);
    c->param_desc_flag = 1;
    free(c->user_params);
    c->user_params = static_cast<PARAMDESC *>(calloc(1, sizeof(PARAMDESC)));
    scs_p_ParamBindFromColDesc(ARR_Get<TABCOLDESC>(c->table_cols, 2), c->user_params);
    c->user_param_count = 1;
    test_layer::clear();
    test_layer::record(true);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, int_param(15000), 0, 1, 0, 0), 0) << errors_of(stmt_);
    test_layer::record(false);
    EXPECT_EQ(c->values_dsc.state, DSC_NO_FILES);
    EXPECT_EQ(described(c->aux2), std::vector<long>{1}) << "the client's description alone";
    EXPECT_EQ(cache_rows(c->values_cache),
              query(conn_, "SELECT id, a, qty FROM cc_s WHERE qty > 15000 ORDER BY id"));

    c->param_desc_flag = 0;
    executed("SELECT a FROM cc_s ORDER BY id");
    c->values_first = 0;
    ASSERT_EQ(scs_p_GetOptConcColVals(c, nullptr, 0, 1, 0, 0), 0) << errors_of(stmt_);
    EXPECT_EQ(c->values_dsc.state, DSC_FILE_BACKED);
    EXPECT_EQ(c->values_first, -1);
    EXPECT_EQ(c->values_cache->nrows, 0u);
    int32_t first = -1;
    ASSERT_EQ(DSC_Seek(&c->values_dsc, 5990, 10, &first, c->values_cache), 0);
    /* The window around the rows asked for: they lie from 5990 - first on. */
    ASSERT_TRUE(first >= 0 && first <= 5990) << first;
    auto rows = cache_rows(c->values_cache);
    ASSERT_GE(rows.size(), size_t(6000 - first));
    rows.erase(rows.begin(), rows.begin() + (5990 - first));
    rows.resize(10);
    EXPECT_EQ(rows, query(conn_, "SELECT id, a, qty FROM cc_s WHERE id > 5990 ORDER BY id"));
    DSC_Close(&c->values_dsc);
}

/* The values of a rowset from the parameter set a fetch engine gives (its
 * one batch of keys), with the key columns' descriptions; a set given with
 * several batches is not used (and, handed over, not kept either); the lock
 * statement describes each key twice. */
TEST_P(ScsConc, EnginesParametersAndDescriptions)
{
    second({"DROP TABLE IF EXISTS cc_p",
            "CREATE TABLE cc_p (id integer PRIMARY KEY, a varchar(10))"});
    for (int i = 1; i <= 10; ++i)
        second({"INSERT INTO cc_p VALUES (" + std::to_string(i) + ", 'p" + std::to_string(i) + "')"});
    SCS_CURSOR *c = keyset_cursor("SELECT a FROM cc_p", "cc_p", 5);
    c->table_cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c, ARR_Get<TABLEREF>(c->tables, 0), 1, 0, c->table_cols), 0);
    read_keys(c, "SELECT " + key_list(c) + " FROM cc_p ORDER BY " + key_list(c));
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, c->sql, 0, 1), 0);
    ASSERT_EQ(KS_BuildKeyOrderBy(&c->scr, c), 0);
    std::string ordered = c->scr.text2;
    SCR_InfoFree(&c->scr);
    ASSERT_EQ(SCR_AnalyseSQL(&c->scr, ordered.c_str(), 1, 1), 0);
    ASSERT_EQ(KS_BuildKeyWhere(&c->scr, c->ksd, 5), 0);
    c->param_desc_flag = 1;

    /* Keys 6 to 10, as the engine binds them for the second rowset. */
    ROWSET *P = nullptr;
    ASSERT_EQ(KS_RowsToParams(c->ksd->key_rows, 5, 5, 5, &P, c->terminator_flag, 0, 0, nullptr,
                              nullptr),
              0);
    c->saved_row = 6;
    test_layer::clear();
    test_layer::record(true);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, P, 5, 1, 5, 5), 0) << errors_of(stmt_);
    test_layer::record(false);
    EXPECT_EQ(described(c->aux2), std::vector<long>{5}) << "one description per key marker";
    EXPECT_EQ(cache_rows(c->values_cache), query(conn_, "SELECT id, a FROM cc_p WHERE id > 5 ORDER BY id"));

    /* Two batches from key 0: the engine's set is left aside. */
    c->saved_row = 1;
    P = nullptr;
    ASSERT_EQ(KS_RowsToParams(c->ksd->key_rows, 5, 5, 5, &P, c->terminator_flag, 0, 0, nullptr,
                              nullptr),
              0);
    ASSERT_EQ(scs_p_GetOptConcColVals(c, P, 0, 2, 5, 5), 0) << errors_of(stmt_);
    EXPECT_EQ(cache_rows(c->values_cache), query(conn_, "SELECT id, a FROM cc_p ORDER BY id"));

    test_layer::clear();
    test_layer::record(true);
    EXPECT_EQ(scs_p_LockRows(c, 0, 3), 0) << errors_of(stmt_);
    test_layer::record(false);
    EXPECT_EQ(described(c->aux1), std::vector<long>{2}) << "each key twice";
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsConc, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* Row locks by a dummy update, on PostgreSQL. */
class ScsLocks : public ScsConc {};

TEST_P(ScsLocks, DummyUpdatesStopAtAVanishedRow)
{
    second({"DROP TABLE IF EXISTS cc_l",
            "CREATE TABLE cc_l (k1 integer, k2 integer, v varchar(10), PRIMARY KEY (k1, k2))",
            "INSERT INTO cc_l VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c'), (2, 2, 'd'), "
            "(3, 1, 'e')"});
    SCS_CURSOR *c = keyset_cursor("SELECT v FROM cc_l", "cc_l", 5);
    /* Key names as the catalog gave them, quoted by the identifier rules. */
    ASSERT_EQ(key_list(c), "\"k1\", \"k2\"");
    read_keys(c, "SELECT k1, k2 FROM cc_l ORDER BY k1, k2");
    c->ksd->row_status[1] = RS_ROW_DELETED;
    second({"DELETE FROM cc_l WHERE k1 = 2 AND k2 = 2"});
    /* The locks last as long as the client's transaction. */
    uint32_t off = 0, on = 1;
    ASSERT_EQ(test_layer::backend()->DRV_SetOption(conn_, 0x22030000, &off), 0);
    test_layer::clear();
    test_layer::record(true);
    EXPECT_EQ(scs_p_LockRows(c, 0, 5), 81);
    test_layer::record(false);
    auto try_lock = [](int k1, int k2) {
        return psql("DO 'BEGIN PERFORM 1 FROM cc_l WHERE k1 = " + std::to_string(k1) +
                    " AND k2 = " + std::to_string(k2) +
                    " FOR UPDATE NOWAIT; RAISE WARNING ''free''; EXCEPTION WHEN "
                    "lock_not_available THEN RAISE WARNING ''%'', SQLSTATE; END'");
    };
    EXPECT_NE(try_lock(1, 1).find("55P03"), std::string::npos) << "the rows before stay locked";
    EXPECT_NE(try_lock(2, 1).find("55P03"), std::string::npos);
    EXPECT_NE(try_lock(1, 2).find("free"), std::string::npos) << "a deleted row is not locked";
    EXPECT_NE(try_lock(3, 1).find("free"), std::string::npos) << "nothing after the vanished row";
    EXPECT_EQ(test_layer::backend()->DRV_Rollback(conn_), 0);
    EXPECT_EQ(test_layer::backend()->DRV_SetOption(conn_, 0x22030000, &on), 0);
    std::vector<std::string> prepared;
    std::vector<int> executes;
    for (const LAYER_CALL &call : test_layer::calls()) {
        if (call.slot == 11 && call.handle == c->aux1)
            prepared.push_back(call.sql);
        if (call.slot == 13 && call.handle == c->aux1)
            executes.push_back(call.rc);
    }
    EXPECT_EQ(prepared,
              std::vector<std::string>{
                  "UPDATE cc_l SET \"k1\" = ?, \"k2\" = ? WHERE \"k1\" = ? AND \"k2\" = ?"});
    /* Rows 0 and 2 are locked, row 1 (deleted) is skipped, row 3 is gone:
     * the loop ends there and row 4 is never tried. */
    EXPECT_EQ(executes.size(), 3u);
    EXPECT_EQ(query(conn_, "SELECT count(*) FROM cc_l")[0][0], "4") << "a dummy update changes nothing";
}

/* A static cursor under lock concurrency whose keys went to the files
 * (more than 5000 rows) locks its rows all the same: a second session
 * asking for a row of the current rowset, or of the first 5000, with
 * NOWAIT finds it locked until the client's transaction ends. */
TEST_P(ScsLocks, StaticCursorLocksRowsBeyondTheFileSpill)
{
    second({"DROP TABLE IF EXISTS cc_sl",
            "CREATE TABLE cc_sl (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_sl SELECT i, 'v' || i FROM generate_series(1, 6000) i"});
    uint32_t off = 0, on = 1, lock = 2, rowset = 10;
    ASSERT_EQ(test_layer::backend()->DRV_SetOption(conn_, 0x22030000, &off), 0);
    const uint32_t stmt = statement(conn_, 3);
    ASSERT_NE(stmt, 0u);
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x32030007, &lock), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x32030009, &rowset), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id, v FROM cc_sl ORDER BY id"), 0) << errors_of(stmt);
    ASSERT_EQ(cursor(stmt)->concurrency, lock) << "served as asked";
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    FETCHBLOCK *fb = nullptr;
    uint32_t n = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_ExtendedFetch(stmt, &fb, 5501, &n, &total), 0) << errors_of(stmt);
    RS_FreeFetchBlock(&fb);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(total, 6000);
    ASSERT_NE(cursor(stmt)->ksd->dsc.state, DSC_NO_FILES) << "the keys are in the files";
    auto try_lock = [](int id) {
        return psql("DO 'BEGIN PERFORM 1 FROM cc_sl WHERE id = " + std::to_string(id) +
                    " FOR UPDATE NOWAIT; RAISE WARNING ''free''; EXCEPTION WHEN "
                    "lock_not_available THEN RAISE WARNING ''%'', SQLSTATE; END'");
    };
    for (int id : {5501, 5510, 3, 6000})
        EXPECT_NE(try_lock(id).find("55P03"), std::string::npos) << "row " << id << " locked";
    EXPECT_EQ(test_layer::backend()->DRV_Rollback(conn_), 0);
    EXPECT_NE(try_lock(5501).find("free"), std::string::npos) << "the transaction's end frees it";
    EXPECT_EQ(test_layer::backend()->DRV_SetOption(conn_, 0x22030000, &on), 0);
    EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
    second({"DROP TABLE cc_sl"});
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsLocks, ::testing::Values(SOURCE::PG),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* Row versions in TVXRVC, on PostgreSQL and on SQLite (its file in WAL
 * mode, so that the row-version connection writes while the others read).
 * Sources whose cursors keep row versions say so by CURSOR_SENSITIVITY=HIGH
 * in the environment the backend starts with. */
class ScsRowVersions : public ScsConc {
protected:
    void SetUp() override
    {
        setenv("CURSOR_SENSITIVITY", "HIGH", 1);
        ScsConc::SetUp();
        unsetenv("CURSOR_SENSITIVITY");
        if (HasFatalFailure())
            return;
        if (!pg()) {
            ASSERT_EQ(query(conn_, "PRAGMA journal_mode=WAL")[0][0], "wal");
        }
    }

    /* The first column of a query by the second session, rows joined by
     * newlines. */
    std::string look(const std::string &sql)
    {
        if (pg())
            return psql(sql);
        if (!other_)
            other_ = open(GetParam());
        std::string out;
        for (const auto &row : query(other_, sql))
            out += (out.empty() ? "" : "\n") + row[0];
        return out;
    }

    void make_rvc_table(const std::string &check = "")
    {
        second({"DROP TABLE IF EXISTS TVXRVC",
                "CREATE TABLE TVXRVC (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), "
                "ROWVER varchar(32)" +
                    check + ")"});
    }

    /* The server process of a context's row-version connection. */
    std::string pid_of(const RVCCTX &ctx)
    {
        uint32_t conn = 0;
        for (RVCCONN *e = ctx.block ? ctx.block->conns : nullptr; e; e = e->next)
            if (e->stmt == ctx.stmt)
                conn = e->conn;
        EXPECT_NE(conn, 0u);
        auto rows = conn ? query(conn, "SELECT pg_backend_pid()") : decltype(query(0, "")){};
        return rows.empty() ? "" : rows[0][0];
    }
    /* Whether the server still lists the process; a closed session may take
     * a moment to leave the list, so its end is waited for. */
    bool alive(const std::string &pid, bool expect_gone = false)
    {
        for (int i = 0; i < 100; ++i) {
            bool listed = psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "1";
            if (!expect_gone || !listed)
                return listed;
            usleep(50 * 1000);
        }
        return true;
    }
};

TEST_P(ScsRowVersions, NewRowsThenAChangeThenTheirRowsGo)
{
    second({"DROP TABLE IF EXISTS cc_r", "CREATE TABLE cc_r (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_r VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
    make_rvc_table();
    stmt_ = statement(conn_, 2);
    const uint32_t stmt2 = statement(conn_, 2);
    RVCCTX ctx{}, ctx2{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn_, stmt_, 0), 0) << errors_of(conn_);
    ASSERT_EQ(RVC_Attach(&ctx2, &scs_backend, conn_, stmt2, 0), 0);
    std::string pid1, pid2;
    if (pg()) {
        const std::string client = query(conn_, "SELECT pg_backend_pid()")[0][0];
        pid1 = pid_of(ctx), pid2 = pid_of(ctx2);
        EXPECT_TRUE(pid1 != client && pid2 != client && pid1 != pid2)
            << "each cursor has a session of its own";
        EXPECT_TRUE(alive(pid1) && alive(pid2));
    }

    KSD ksd{};
    ksd.key_rows = rows_of("SELECT id FROM cc_r ORDER BY id");
    ROWSET *values = rows_of("SELECT id, v FROM cc_r ORDER BY id");
    test_layer::clear();
    test_layer::record(true);
    uint16_t statuses[3] = {9, 9, 9};
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    test_layer::record(false);
    EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 3), (std::vector<uint16_t>{0, 0, 0}));
    /* One look-up each, then one insert each. */
    std::vector<std::string> prepared;
    int executes = 0;
    for (const LAYER_CALL &call : test_layer::calls()) {
        if (call.slot == 11 && call.handle == ctx.stmt)
            prepared.push_back(call.sql.substr(0, 6));
        executes += call.slot == 13 && call.handle == ctx.stmt;
    }
    EXPECT_EQ(prepared, (std::vector<std::string>{"SELECT", "INSERT"}));
    EXPECT_EQ(executes, 6);
    std::vector<std::string> expected_keys;
    for (int32_t id = 1; id <= 3; ++id)
        expected_keys.push_back(hex_md5(&id, 4));
    char hconn[9], hcurs[9];
    RVC_HandleText(conn_ ^ RVC_Salt(), hconn);
    RVC_HandleText(stmt_, hcurs);
    EXPECT_EQ(lines(look("SELECT keyver FROM tvxrvc WHERE hconn = '" + std::string(hconn) +
                         "' AND hcurs = '" + hcurs + "' ORDER BY keyver")),
              [&] {
                  auto k = expected_keys;
                  std::sort(k.begin(), k.end());
                  return k;
              }());
    EXPECT_EQ(look("SELECT count(DISTINCT hconn) FROM tvxrvc"), "1");

    /* The second session changes row 2: status 2 and a new version. */
    const std::string old_version =
        look("SELECT rowver FROM tvxrvc WHERE keyver = '" + expected_keys[1] + "'");
    second({"UPDATE cc_r SET v = 'B' WHERE id = 2"});
    free_rows(&values);
    values = rows_of("SELECT id, v FROM cc_r ORDER BY id");
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 3), (std::vector<uint16_t>{0, 2, 0}));
    uint8_t now[16];
    ASSERT_EQ(RVC_RowDigest(values, 1, now), 0);
    char now_text[33];
    RVC_HexDigest(now, 16, now_text, sizeof now_text, nullptr);
    const std::string new_version =
        look("SELECT rowver FROM tvxrvc WHERE keyver = '" + expected_keys[1] + "'");
    EXPECT_NE(new_version, old_version);
    EXPECT_EQ(new_version, now_text);
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0);
    EXPECT_EQ(statuses[1], 0) << "the new version was recorded";

    /* The other cursor's rows stay when one cursor's are deleted. */
    ASSERT_EQ(RVC_CheckRowVers(&ctx2, &ksd, values, statuses), 0);
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "6");
    ASSERT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "3");
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc WHERE hcurs = '" + std::string(hcurs) + "'"), "0");

    /* Without the table the delete leaves the backend's errors, then IM926. */
    second({"DROP TABLE TVXRVC"});
    EXPECT_NE(RVC_DeleteCursorRows(&ctx2), 0);
    const std::string errors = errors_of(stmt2);
    EXPECT_NE(errors.find("Check that the table TVXRVC exists[SQLSTATE:IM926]"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.rfind("IM926]"), errors.size() - 6) << "IM926 comes last: " << errors;
    EXPECT_GT(lines(errors).size(), 1u) << "the backend's own record comes first";

    EXPECT_EQ(RVC_Detach(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx2), 0);
    if (pg()) {
        EXPECT_FALSE(alive(pid1, true));
        EXPECT_FALSE(alive(pid2, true));
    }
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

/* Composite keys whose values only join alike keep versions of their own. */
TEST_P(ScsRowVersions, KeysThatJoinAlikeKeepTheirOwnVersions)
{
    second({"DROP TABLE IF EXISTS cc_j",
            "CREATE TABLE cc_j (a varchar(4), b varchar(4), v integer, PRIMARY KEY (a, b))",
            "INSERT INTO cc_j VALUES ('ab', 'c', 1), ('a', 'bc', 2)"});
    make_rvc_table();
    stmt_ = statement(conn_, 2);
    RVCCTX ctx{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn_, stmt_, 0), 0) << errors_of(conn_);
    KSD ksd{};
    ksd.key_rows = rows_of("SELECT a, b FROM cc_j ORDER BY v");
    ROWSET *values = rows_of("SELECT a, b, v FROM cc_j ORDER BY v");
    uint16_t statuses[2] = {9, 9};
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    EXPECT_EQ(look("SELECT count(DISTINCT keyver) FROM tvxrvc"), "2");
    EXPECT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 2), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx), 0);
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

/* A changed row whose recorded version cannot be updated (its key is not
 * in the table) gets status 5; the next changed row is still updated. */
TEST_P(ScsRowVersions, AnUpdateThatFindsNoVersionFailsItsRowOnly)
{
    second({"DROP TABLE IF EXISTS cc_u", "CREATE TABLE cc_u (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_u VALUES (1, 'a'), (2, 'b')"});
    make_rvc_table();
    stmt_ = statement(conn_, 2);
    RVCCTX ctx{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn_, stmt_, 0), 0) << errors_of(conn_);
    KSD ksd{};
    ksd.key_rows = rows_of("SELECT id FROM cc_u WHERE id = 2");
    ROWSET *values = rows_of("SELECT id, v FROM cc_u WHERE id = 2");
    uint16_t statuses[2] = {9, 9};
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    /* Row 0 was never recorded, row 1 was. */
    const int32_t ids[2] = {1, 2};
    uint8_t keys[2][16], versions[2][16];
    for (int i = 0; i < 2; ++i) {
        MD5(reinterpret_cast<const unsigned char *>(&ids[i]), 4, keys[i]);
        memset(versions[i], 0x11 * (i + 1), 16);
    }
    uint16_t changed[3] = {RS_ROW_UPDATED, RS_ROW_UPDATED, RS_ROW_SUCCESS};
    const uint8_t(*key_list)[16] = keys;
    const uint8_t(*version_list)[16] = versions;
    EXPECT_EQ(RVC_UpdateRowVers(&ctx, key_list, version_list, changed, 2), 0) << errors_of(stmt_);
    EXPECT_EQ(std::vector<uint16_t>(changed, changed + 3),
              (std::vector<uint16_t>{RS_ROW_ERROR, RS_ROW_UPDATED, RS_ROW_SUCCESS}));
    char key2[33], version2[33];
    RVC_HexDigest(keys[1], 16, key2, sizeof key2, nullptr);
    RVC_HexDigest(versions[1], 16, version2, sizeof version2, nullptr);
    EXPECT_EQ(look("SELECT rowver FROM tvxrvc WHERE keyver = '" + std::string(key2) + "'"), version2);
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "1") << "nothing was added";
    EXPECT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx), 0);
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

/* An insert the table refuses (a check on one key's digest): that row gets
 * status 5, the rows after it keep 4, the rows before it are recorded, and
 * the client's statement holds the database's own error. */
TEST_P(ScsRowVersions, ARefusedInsertStopsAtItsRow)
{
    second({"DROP TABLE IF EXISTS cc_i", "CREATE TABLE cc_i (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_i VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
    const int32_t refused = 2;
    make_rvc_table(", CHECK (KEYVER <> '" + hex_md5(&refused, 4) + "')");
    stmt_ = statement(conn_, 2);
    RVCCTX ctx{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn_, stmt_, 0), 0) << errors_of(conn_);
    KSD ksd{};
    ksd.key_rows = rows_of("SELECT id FROM cc_i ORDER BY id");
    ROWSET *values = rows_of("SELECT id, v FROM cc_i ORDER BY id");
    uint16_t statuses[3] = {9, 9, 9};
    EXPECT_NE(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0);
    EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 3),
              (std::vector<uint16_t>{RS_ROW_SUCCESS, RS_ROW_ERROR, RS_ROW_ADDED}));
    const int32_t one = 1;
    EXPECT_EQ(look("SELECT keyver FROM tvxrvc"), hex_md5(&one, 4));
    const std::string errors = errors_of(stmt_);
    EXPECT_NE(errors.find(pg() ? "23514" : "constraint"), std::string::npos) << errors;
    EXPECT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx), 0);
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

/* A source that takes parameter descriptions gets one CHAR(32) per digest
 * marker of every look-up, update and insert. */
TEST_P(ScsRowVersions, DescribedDigestsGoWithEveryStatement)
{
    second({"DROP TABLE IF EXISTS cc_e", "CREATE TABLE cc_e (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_e VALUES (1, 'a'), (2, 'b')"});
    make_rvc_table();
    stmt_ = statement(conn_, 2);
    RVCCTX ctx{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn_, stmt_, 1), 0) << errors_of(conn_);
    ASSERT_EQ(ctx.block->param_desc_flag, 1u);
    KSD ksd{};
    ksd.key_rows = rows_of("SELECT id FROM cc_e ORDER BY id");
    ROWSET *values = rows_of("SELECT id, v FROM cc_e ORDER BY id");
    uint16_t statuses[2] = {9, 9};
    test_layer::clear();
    test_layer::record(true);
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    EXPECT_EQ(described(ctx.stmt), (std::vector<long>{1, 1, 2, 2})) << "two look-ups, two inserts";
    second({"UPDATE cc_e SET v = 'B' WHERE id = 2"});
    free_rows(&values);
    values = rows_of("SELECT id, v FROM cc_e ORDER BY id");
    test_layer::clear();
    ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt_);
    test_layer::record(false);
    EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + 2), (std::vector<uint16_t>{0, 2}));
    EXPECT_EQ(described(ctx.stmt), (std::vector<long>{1, 1, 2})) << "two look-ups, one update";
    EXPECT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx), 0);
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

/* Dynamic cursors of a source that keeps row versions: each Prepare
 * attaches a connection of its own, FreeCursor deletes the rows and ends it. */
TEST_P(ScsRowVersions, CursorsAttachAtPrepareAndLeaveAtFree)
{
    second({"DROP TABLE IF EXISTS cc_f", "CREATE TABLE cc_f (id integer PRIMARY KEY, v varchar(10))",
            "INSERT INTO cc_f VALUES (1, 'a'), (2, 'b')"});
    make_rvc_table();
    uint32_t v = 0;
    ASSERT_EQ(test_layer::backend()->DRV_GetInfo(conn_, 0x2201000B, &v, 4, nullptr), 0);
    EXPECT_EQ(v, 1u) << "the backend's own answer under CURSOR_SENSITIVITY=HIGH";
    /* The library's own dynamic cursors are granted once it has asked for
     * the cursor capabilities. */
    ASSERT_EQ(top()->DRV_GetInfo(conn_, 0x22010011, &v, 4, nullptr), 0);
    std::vector<uint32_t> stmts;
    std::vector<std::string> pids;
    for (int i = 0; i < 2; ++i) {
        uint32_t s = statement(conn_, 2);
        ASSERT_EQ(cursor(s)->row_versions, 1u);
        ASSERT_EQ(cursor(s)->cursor_type, 2u);
        ASSERT_EQ(top()->DRV_Prepare(s, "SELECT id, v FROM cc_f"), 0) << errors_of(s);
        ASSERT_NE(cursor(s)->rvc_ctx.block, nullptr) << errors_of(s);
        stmts.push_back(s);
        if (pg())
            pids.push_back(pid_of(cursor(s)->rvc_ctx));
    }
    EXPECT_NE(cursor(stmts[0])->rvc_ctx.stmt, cursor(stmts[1])->rvc_ctx.stmt);
    if (pg()) {
        EXPECT_NE(pids[0], pids[1]);
        EXPECT_TRUE(alive(pids[0]) && alive(pids[1]));
    }
    KSD ksd{};
    ksd.key_rows = rows_of("SELECT id FROM cc_f ORDER BY id");
    ROWSET *values = rows_of("SELECT id, v FROM cc_f ORDER BY id");
    uint16_t statuses[2];
    for (uint32_t s : stmts)
        ASSERT_EQ(RVC_CheckRowVers(&cursor(s)->rvc_ctx, &ksd, values, statuses), 0);
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "4");
    /* A new Prepare forgets what the cursor recorded before. */
    const uint32_t kept = cursor(stmts[0])->rvc_ctx.stmt;
    ASSERT_EQ(top()->DRV_Prepare(stmts[0], "SELECT id, v FROM cc_f WHERE id > 0"), 0);
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "2");
    EXPECT_EQ(cursor(stmts[0])->rvc_ctx.stmt, kept) << "the attachment stays";
    for (uint32_t s : stmts) {
        EXPECT_EQ(top()->DRV_FreeCursor(s), 0);
        stmts_.erase(std::remove(stmts_.begin(), stmts_.end(), s), stmts_.end());
    }
    EXPECT_EQ(look("SELECT count(*) FROM tvxrvc"), "0");
    if (pg()) {
        EXPECT_FALSE(alive(pids[0], true));
        EXPECT_FALSE(alive(pids[1], true));
    }
    free_rows(&values);
    free_rows(&ksd.key_rows);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsRowVersions, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* Two processes, each with one connection and one dynamic cursor whose
 * handle numbers are the same in both, record the versions of the same
 * rows in one TVXRVC; after the second session changes a row both report
 * it as changed, because neither process found or overwrote the other's
 * versions. Each process is this program again, running the case below. */
class ScsRowVersionProcesses : public ScsRig {};

/* One process's part: record, wait for the word on the FIFO named by
 * TVX_RVC_GO, check again; the handles and statuses go to stdout. */
TEST_F(ScsRowVersionProcesses, RecordThenCheck)
{
    const char *go = getenv("TVX_RVC_GO");
    if (!go)
        GTEST_SKIP() << "run by ScsRowVersionProcesses.BothSeeTheChange";
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 2);
    printf("HANDLES=%u %u\n", conn, stmt);
    RVCCTX ctx{};
    ASSERT_EQ(RVC_Attach(&ctx, &scs_backend, conn, stmt, 0), 0) << errors_of(conn);
    auto check = [&](const char *label) {
        KSD ksd{};
        ksd.key_rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
        ROWSET *values = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
        DRV_TABLE *b = test_layer::backend();
        for (auto [rows, sql] : {std::pair{ksd.key_rows, "SELECT id FROM cc_pp ORDER BY id"},
                                 std::pair{values, "SELECT id, v FROM cc_pp ORDER BY id"}}) {
            uint32_t s = 0;
            ASSERT_EQ(b->DRV_AllocCursor(conn, &s), 0);
            ASSERT_EQ(b->DRV_Prepare(s, sql), 0);
            ASSERT_EQ(b->DRV_Execute(s), 0);
            ASSERT_EQ(b->DRV_Fetch(s, 10, rows), 0);
            b->DRV_FreeCursor(s);
        }
        uint16_t statuses[3] = {9, 9, 9};
        ASSERT_EQ(RVC_CheckRowVers(&ctx, &ksd, values, statuses), 0) << errors_of(stmt);
        printf("%s=%u %u %u\n", label, statuses[0], statuses[1], statuses[2]);
        fflush(stdout);
        free_rows(&values);
        free_rows(&ksd.key_rows);
    };
    check("FIRST");
    char word = 0;
    const int fd = ::open(go, O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(read(fd, &word, 1), 1);
    close(fd);
    check("SECOND");
    EXPECT_EQ(RVC_DeleteCursorRows(&ctx), 0);
    EXPECT_EQ(RVC_Detach(&ctx), 0);
}

TEST_F(ScsRowVersionProcesses, BothSeeTheChange)
{
    if (getenv("TVX_RVC_GO"))
        GTEST_SKIP() << "a process of the case itself";
    ASSERT_EQ(psql("DROP TABLE IF EXISTS cc_pp; DROP TABLE IF EXISTS TVXRVC; "
                   "CREATE TABLE cc_pp (id integer PRIMARY KEY, v varchar(10)); "
                   "INSERT INTO cc_pp VALUES (1, 'a'), (2, 'b'), (3, 'c'); "
                   "CREATE TABLE TVXRVC (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), "
                   "ROWVER varchar(32))"),
              "");
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    char dir[] = "/tmp/tvxrvcXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct PROCESS {
        std::string fifo;
        FILE *out = nullptr;
        std::map<std::string, std::string> said;
    } procs[2];
    /* The lines the process printed up to the one with the label. */
    auto read_until = [](PROCESS &p, const std::string &label) {
        char line[1024];
        while (!p.said.count(label) && p.out && fgets(line, sizeof line, p.out)) {
            const char *eq = strchr(line, '=');
            const std::string key = eq ? std::string(line, size_t(eq - line)) : "";
            if (!key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
                p.said[key] = std::string(eq + 1, strcspn(eq + 1, "\n"));
        }
    };
    for (int i = 0; i < 2; ++i) {
        procs[i].fifo = std::string(dir) + "/go" + std::to_string(i);
        ASSERT_EQ(mkfifo(procs[i].fifo.c_str(), 0600), 0);
        const std::string cmd = "TVX_RVC_GO='" + procs[i].fifo + "' '" + self +
                                "' --gtest_filter=ScsRowVersionProcesses.RecordThenCheck";
        procs[i].out = popen(cmd.c_str(), "r");
        ASSERT_NE(procs[i].out, nullptr);
        read_until(procs[i], "FIRST");
    }
    EXPECT_EQ(psql("SELECT count(DISTINCT hconn) || ' ' || count(DISTINCT hcurs) || ' ' || "
                   "count(*) FROM tvxrvc"),
              "2 1 6")
        << "two connection texts, one cursor text, each process's own three versions";
    psql("UPDATE cc_pp SET v = 'B' WHERE id = 2");
    for (PROCESS &p : procs) {
        const int fd = ::open(p.fifo.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "g", 1), 1);
            close(fd);
        }
        read_until(p, "SECOND");
        /* The rest, to the end: a closed pipe would stop the process. */
        read_until(p, "");
        EXPECT_EQ(pclose(p.out), 0);
        p.out = nullptr;
        unlink(p.fifo.c_str());
    }
    rmdir(dir);
    ASSERT_FALSE(procs[0].said["HANDLES"].empty());
    EXPECT_EQ(procs[0].said["HANDLES"], procs[1].said["HANDLES"]) << "the same handle numbers";
    for (PROCESS &p : procs) {
        EXPECT_EQ(p.said["FIRST"], "0 0 0");
        EXPECT_EQ(p.said["SECOND"], "0 2 0") << "each process sees the change";
    }
    EXPECT_EQ(psql("SELECT count(*) FROM tvxrvc"), "0");
}
