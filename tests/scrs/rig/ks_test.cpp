/*
 * Key-column discovery on PostgreSQL (both drivers) and SQLite: the key
 * columns found are those the database's own catalog names; the cache of a
 * connection answers a second discovery without catalog calls and keeps the
 * answers of differently named tables apart; and the batch sizes of a
 * re-select by keys.
 */
#include "scrs/rig/scsrig.h"

#include <cstring>

#include "scrs/ks.h"
#include "scrs/scscat.h"

namespace {

/* The key columns as names (quotes included) with their SQL types. */
std::vector<std::string> keys_of(const SCS_CURSOR *c, bool with_type = false)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; c->ksd->key_cols && i < c->ksd->key_cols->count; ++i) {
        const auto *d = ARR_Get<TABCOLDESC>(c->ksd->key_cols, i);
        std::string k = std::string(d->table) + "." + d->column;
        if (with_type)
            k += ":" + std::to_string(d->sql_type);
        out.push_back(k);
    }
    return out;
}

int catalog_calls(const std::vector<LAYER_CALL> &calls)
{
    int n = 0;
    for (const LAYER_CALL &c : calls)
        n += c.slot == 26 || c.slot == 28 || c.slot == 31 || c.slot == 32;
    return n;
}

std::string in_quotes(const std::string &name)
{
    return "\"" + name + "\"";
}

}  // namespace

class ScsKeys : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    void SetUp() override
    {
        ScsRig::SetUp();
        if (HasFatalFailure())
            return;
        const char *ddl[] = {
            "DROP TABLE IF EXISTS kt_nu",
            "CREATE TABLE kt_nu (id integer, a integer, v varchar(10))",
            "CREATE UNIQUE INDEX kt_nu_a ON kt_nu (a)",
            "DROP TABLE IF EXISTS kt_nu2",
            "CREATE TABLE kt_nu2 (id integer NOT NULL, a integer, UNIQUE (a), UNIQUE (id))",
            "DROP TABLE IF EXISTS kt_pk",
            "CREATE TABLE kt_pk (id integer PRIMARY KEY, v varchar(10))",
            "DROP TABLE IF EXISTS kt_pk2",
            "CREATE TABLE kt_pk2 (b integer NOT NULL, a integer NOT NULL, v varchar(10), "
            "PRIMARY KEY (a, b))",
            "DROP TABLE IF EXISTS kt_uq",
            "CREATE TABLE kt_uq (v varchar(10), b integer NOT NULL, a integer NOT NULL, "
            "UNIQUE (b, a))",
            "DROP TABLE IF EXISTS kt_k",
            "CREATE TABLE kt_k (kx1 varchar(20), k_1 integer NOT NULL UNIQUE)",
        };
        if (GetParam() == SOURCE::SQLITE) {
            conn_ = open(GetParam());
            ASSERT_NE(conn_, 0u);
            for (const char *sql : ddl)
                ASSERT_EQ(run(conn_, sql), 0);
        } else {
            std::string all;
            for (const char *sql : ddl)
                all += std::string(sql) + "; ";
            ASSERT_EQ(psql(all), "");
            conn_ = open(GetParam());
            ASSERT_NE(conn_, 0u);
        }
        stmt_ = scrollable(conn_);
    }

    /* A prepared scrollable statement: its cursor has auxiliary statements. */
    uint32_t scrollable(uint32_t conn)
    {
        uint32_t stmt = statement(conn, 3);
        EXPECT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0) << errors_of(stmt);
        return stmt;
    }

    /* The database's own key of a table (as the keys name it: the table as
     * written, the column quoted): the primary key, else the columns
     * of its first unique index, in index order. */
    std::vector<std::string> database_keys(const std::string &table)
    {
        std::vector<std::string> out;
        if (GetParam() == SOURCE::SQLITE) {
            auto pk = query(conn_, "SELECT name, type FROM pragma_table_info('" + table +
                                       "') WHERE pk > 0 ORDER BY pk");
            /* A lone INTEGER PRIMARY KEY is the row identifier itself,
             * which the driver names as a pseudo column. */
            if (pk.size() == 1 && (pk[0][1] == "integer" || pk[0][1] == "INTEGER"))
                return {table + "._ROWID_"};
            if (pk.empty()) {
                auto index = query(conn_, "SELECT name FROM pragma_index_list('" + table +
                                              "') WHERE \"unique\" = 1 ORDER BY seq DESC LIMIT 1");
                if (!index.empty())
                    pk = query(conn_, "SELECT name FROM pragma_index_info('" + index[0][0] +
                                          "') ORDER BY seqno");
            }
            for (auto &row : pk)
                out.push_back(table + "." + in_quotes(row[0]));
            return out;
        }
        std::string text = psql(
            "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
            "AND a.attnum = ANY (i.indkey) WHERE i.indrelid = '" + table + "'::regclass AND "
            "i.indexrelid = (SELECT indexrelid FROM pg_index WHERE indrelid = '" + table +
            "'::regclass AND indisunique ORDER BY indisprimary DESC, indexrelid LIMIT 1) "
            "ORDER BY array_position(i.indkey::int2[], a.attnum)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(table + "." + in_quotes(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }

    uint32_t conn_ = 0;
    uint32_t stmt_ = 0;
};

/* Primary keys, composite keys in key order, a unique index without a
 * primary key: each table's keys are the database's own. */
TEST_P(ScsKeys, KeysAreTheDatabasesOwn)
{
    SCS_CURSOR *c = cursor(stmt_);
    for (const char *table : {"kt_pk", "kt_pk2", "kt_uq", "kt_k"}) {
        TABLE_LIST tables{{"", "", table}};
        ASSERT_EQ(KS_GetKeyColDescs(c, tables.array()), 0) << table;
        EXPECT_EQ(keys_of(c), database_keys(table)) << table;
        EXPECT_EQ(c->ksd->table_count, 1);
        for (uint32_t i = 0; i < c->ksd->key_cols->count; ++i)
            EXPECT_EQ(ARR_Get<TABCOLDESC>(c->ksd->key_cols, i)->sql_type, 4) << table;
    }
}

/* The key k_1 beside a column kx1: typing the key through the column
 * catalog, whose column argument is a pattern, takes only k_1's row. */
TEST_P(ScsKeys, TypingTakesOnlyTheKeysOwnColumn)
{
    SCS_CURSOR *c = cursor(stmt_);
    TABLE_LIST tables{{"", "", "kt_k"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, tables.array()), 0) << errors_of(c->aux1);
    EXPECT_EQ(keys_of(c, true), std::vector<std::string>{"kt_k.\"k_1\":4"});
}

/* Two tables: each gets its own keys, the first table's in front, and the
 * descriptor knows that names are to be qualified. */
TEST_P(ScsKeys, TwoTablesKeepTheirOrder)
{
    SCS_CURSOR *c = cursor(stmt_);
    TABLE_LIST tables{{"", "", "kt_pk"}, {"", "", "kt_uq"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, tables.array()), 0);
    std::vector<std::string> expected = database_keys("kt_pk");
    for (auto &k : database_keys("kt_uq"))
        expected.push_back(k);
    EXPECT_EQ(keys_of(c), expected);
    EXPECT_EQ(c->ksd->table_count, 2);
}

/* A second discovery over the same tables on the connection makes no
 * catalog call; another connection asks the catalog again. */
TEST_P(ScsKeys, CacheAnswersTheSecondDiscovery)
{
    SCS_CURSOR *c = cursor(stmt_);
    TABLE_LIST tables{{"", "", "kt_pk2"}};
    test_layer::record(true);
    ASSERT_EQ(KS_GetKeyColDescs(c, tables.array()), 0);
    const auto first = keys_of(c);
    EXPECT_GT(catalog_calls(test_layer::calls()), 0);
    test_layer::clear();
    uint32_t other_stmt = scrollable(conn_);
    test_layer::clear();
    ASSERT_EQ(KS_GetKeyColDescs(cursor(other_stmt), tables.array()), 0);
    EXPECT_EQ(catalog_calls(test_layer::calls()), 0);
    EXPECT_EQ(keys_of(cursor(other_stmt)), first);

    uint32_t conn2 = open(GetParam());
    uint32_t stmt2 = scrollable(conn2);
    test_layer::clear();
    ASSERT_EQ(KS_GetKeyColDescs(cursor(stmt2), tables.array()), 0);
    EXPECT_GT(catalog_calls(test_layer::calls()), 0);
    EXPECT_EQ(keys_of(cursor(stmt2)), first);
    test_layer::record(false);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsKeys,
                         ::testing::Values(SOURCE::PG, SOURCE::PG_WIDE, SOURCE::SQLITE),
                         [](const ::testing::TestParamInfo<SOURCE> &info) {
                             return std::string(source_name(info.param));
                         });

class ScsKeysPg : public ScsRig {};

/* Owners ab and a with tables c and bc: the names join to the same text,
 * yet each list of tables has a cache entry, and keys, of its own. */
TEST_F(ScsKeysPg, NamesThatJoinAlikeGetTheirOwnKeys)
{
    ASSERT_EQ(psql("DROP SCHEMA IF EXISTS ab CASCADE; DROP SCHEMA IF EXISTS a CASCADE; "
                   "CREATE SCHEMA ab; CREATE SCHEMA a; "
                   "CREATE TABLE ab.c (x integer PRIMARY KEY); "
                   "CREATE TABLE a.bc (y integer PRIMARY KEY)"),
              "");
    uint32_t conn = open(SOURCE::PG);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0);
    SCS_CURSOR *c = cursor(stmt);
    TABLE_LIST first{{"", "ab", "c"}};
    TABLE_LIST second{{"", "a", "bc"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, first.array()), 0);
    EXPECT_EQ(keys_of(c), std::vector<std::string>{"c.\"x\""});
    ASSERT_EQ(KS_GetKeyColDescs(c, second.array()), 0);
    EXPECT_EQ(keys_of(c), std::vector<std::string>{"bc.\"y\""});

    uint8_t k1[16], k2[16];
    KS_CacheKey(first.array(), k1);
    KS_CacheKey(second.array(), k2);
    EXPECT_NE(memcmp(k1, k2, 16), 0);
}

/* A table with no key at all: 84, and nothing is cached (the next
 * discovery asks the catalog again). */
TEST_F(ScsKeysPg, TableWithoutKeysAnswers84AndIsNotCached)
{
    ASSERT_EQ(psql("DROP TABLE IF EXISTS kt_none; CREATE TABLE kt_none (v text)"), "");
    uint32_t conn = open(SOURCE::PG);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0);
    TABLE_LIST tables{{"", "", "kt_none"}};
    test_layer::record(true);
    EXPECT_EQ(KS_GetKeyColDescs(cursor(stmt), tables.array()), 84);
    test_layer::clear();
    EXPECT_EQ(KS_GetKeyColDescs(cursor(stmt), tables.array()), 84);
    EXPECT_GT(catalog_calls(test_layer::calls()), 0);
    test_layer::record(false);
}

/* Batch sizes of a re-select by keys over k key columns, u client
 * parameters, a maximum of m parameters and R rows per rowset. */
TEST(ScsKeyBatchSizes, Table)
{
    const struct {
        uint32_t k, u, max, R;
        uint32_t batches, last, per_batch;
    } cases[] = {
        {1, 0, 255, 1, 1, 1, 1},        {1, 0, 255, 10, 1, 10, 10},
        {2, 0, 255, 200, 2, 73, 127},   {2, 1, 255, 254, 2, 127, 127},
        {3, 5, 20, 10, 2, 5, 5},        {3, 5, 20, 12, 3, 2, 5},
        {1, 0, 255, 255, 1, 255, 255},  {1, 0, 255, 256, 2, 1, 255},
        /* Fewer free places than key columns: one row a batch. */
        {4, 0, 3, 5, 5, 1, 1},
        /* The client's parameters fill every place, or more: no wrap. */
        {2, 255, 255, 3, 3, 1, 1},      {2, 300, 255, 3, 3, 1, 1},
        /* No key columns: the whole rowset in one batch. */
        {0, 0, 255, 7, 1, 7, 7},
        /* An empty rowset: nothing to re-select. */
        {2, 0, 255, 0, 0, 0, 0},
    };
    for (const auto &t : cases) {
        SCS_CURSOR c{};
        KSD ksd{};
        TABCOLDESC key{};
        if (t.k) {
            ksd.key_cols = ARR_Create(sizeof(TABCOLDESC));
            for (uint32_t i = 0; i < t.k; ++i)
                ARR_Append(ksd.key_cols, &key);
        }
        c.ksd = &ksd;
        c.user_param_count = static_cast<uint16_t>(t.u);
        c.max_params = t.max;
        c.rowset_size = t.R;
        uint32_t batches = 99, last = 99, per_batch = 99;
        SCS_KeyBatchSizes(&c, &batches, &last, &per_batch);
        EXPECT_EQ(batches, t.batches) << t.k << " " << t.u << " " << t.max << " " << t.R;
        EXPECT_EQ(last, t.last) << t.k << " " << t.u << " " << t.max << " " << t.R;
        EXPECT_EQ(per_batch, t.per_batch) << t.k << " " << t.u << " " << t.max << " " << t.R;
        ARR_Free(&ksd.key_cols, nullptr);
    }
}

/* The earlier sources blanked by the test layer: without special columns
 * the primary key gives the keys, else the first unique index whose
 * columns the column catalog lists NOT NULL, each key then typed through
 * it; a table with neither answers 84. (The SQLite driver's primary keys
 * of a table without one are its unique index.) */
TEST_P(ScsKeys, LaterSourcesWhenTheEarlierAreBlank)
{
    SCS_CURSOR *c = cursor(stmt_);
    auto count = [](unsigned slot) {
        int n = 0;
        for (const LAYER_CALL &call : test_layer::calls())
            n += call.slot == slot;
        return n;
    };
    test_layer::answer(31, 43);
    test_layer::record(true);
    TABLE_LIST uq{{"", "", "kt_uq"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, uq.array()), 0) << errors_of(c->aux1);
    EXPECT_EQ(keys_of(c, true), (std::vector<std::string>{"kt_uq.\"b\":4", "kt_uq.\"a\":4"}));
    const bool sqlite = GetParam() == SOURCE::SQLITE;
    EXPECT_EQ(count(28), 1) << "primary keys first";
    EXPECT_EQ(count(32), sqlite ? 0 : 1) << "statistics";
    EXPECT_EQ(count(26), sqlite ? 2 : 4)
        << "per key a column catalog call for its NULLs and one to type it";

    test_layer::answer(32, 43);
    test_layer::clear();
    TABLE_LIST pk2{{"", "", "kt_pk2"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, pk2.array()), 0) << errors_of(c->aux1);
    EXPECT_EQ(count(28), 1) << "primary keys";
    std::vector<std::string> keys = keys_of(c, true);
    if (GetParam() == SOURCE::SQLITE) {
        /* The SQLite driver lists key columns in table order. */
        EXPECT_EQ(keys, (std::vector<std::string>{"kt_pk2.\"b\":4", "kt_pk2.\"a\":4"}));
        return;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"kt_pk2.\"a\":4", "kt_pk2.\"b\":4"}));
    TABLE_LIST k{{"", "", "kt_k"}};
    EXPECT_EQ(KS_GetKeyColDescs(c, k.array()), 84) << "a unique column is no primary key";
    test_layer::record(false);
}

/* A unique index on a nullable column keys no row (a row whose key is NULL
 * cannot be selected again by it): with no other, the table has no key;
 * beside a NOT NULL unique index, that one keys the rows. (The SQLite
 * driver gives the second table's unique indexes as its primary key.) */
TEST_P(ScsKeys, NullableUniqueIndexIsNoKey)
{
    SCS_CURSOR *c = cursor(stmt_);
    TABLE_LIST nu{{"", "", "kt_nu"}};
    EXPECT_EQ(KS_GetKeyColDescs(c, nu.array()), 84);
    if (GetParam() == SOURCE::SQLITE)
        return;
    TABLE_LIST nu2{{"", "", "kt_nu2"}};
    ASSERT_EQ(KS_GetKeyColDescs(c, nu2.array()), 0) << errors_of(c->aux1);
    const std::vector<std::string> keys = keys_of(c);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0].find("id"), std::string::npos) << keys[0];
}

/* Two tables, the special-columns call failing for the second only (the
 * test layer): only the second goes on to the primary keys and the
 * statistics and is typed; the first table's keys stay in front. */
TEST_P(ScsKeys, OnlyTheTableWithoutSpecialColumnsGoesFurther)
{
    SCS_CURSOR *c = cursor(stmt_);
    TABLE_LIST tables{{"", "", "kt_pk"}, {"", "", "kt_uq"}};
    test_layer::at_call(31, 2, [] { test_layer::answer(31, 43, 0, 1); });
    test_layer::record(true);
    ASSERT_EQ(KS_GetKeyColDescs(c, tables.array()), 0);
    test_layer::record(false);
    const std::vector<std::string> first = keys_of(c);
    int special = 0, statistics = 0, columns = 0;
    for (const LAYER_CALL &call : test_layer::calls()) {
        special += call.slot == 31;
        statistics += call.slot == 32;
        columns += call.slot == 26;
    }
    std::vector<std::string> expected;
    if (GetParam() == SOURCE::SQLITE) {
        /* The row identifier of the first; the second's unique index, as
         * the driver's primary keys give it. */
        expected = {"kt_pk._ROWID_", "kt_uq.\"b\"", "kt_uq.\"a\""};
        EXPECT_EQ(statistics, 0);
        EXPECT_EQ(columns, 2);
    } else {
        /* PostgreSQL names no special columns: both go on, the first keyed
         * by its primary key, the second by its unique index (its columns'
         * NULLs asked, then their types). */
        expected = {"kt_pk.\"id\"", "kt_uq.\"b\"", "kt_uq.\"a\""};
        EXPECT_EQ(statistics, 1);
        EXPECT_EQ(columns, 5);
    }
    EXPECT_EQ(special, 2);
    EXPECT_EQ(first, expected);
}
