/*
 * The cursor-kind decision on the rig, where the test layer shows what the
 * library asked of the backend: the key ORDER BY of a query ordered by its
 * whole key, a bare star that expand_select prepares again with the
 * table's columns, a three-part table name reaching the table search with
 * its qualifier, and a window whose key could not all join a limited ORDER
 * BY served as a whole keyset until the next Prepare.
 */
#include "scrs/rig/scsrig.h"

#include <string>
#include <vector>

#include "scrs/ks.h"
#include "scrs/scscursor.h"
#include "scrs/scsint.h"

namespace {

constexpr unsigned SLOT_PREPARE = 11, SLOT_DDTABLES = 34;
constexpr uint32_t OPT_CURSOR_TYPE = 0x32030006, OPT_CONCURRENCY = 0x32030007,
                   OPT_EXPAND_SELECT = 0x3203041C;
constexpr uint32_t INFO_MAX_ORDER_COLS = 0x22040063;  /* information type 99 */

/* The texts the backend was asked to prepare, with their handles. */
std::vector<std::pair<uint32_t, std::string>> prepared()
{
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == SLOT_PREPARE)
            out.push_back({call.handle, call.sql});
    return out;
}

/* What follows the last ORDER BY of a text, blanks as written. */
std::string order_by_of(const std::string &sql)
{
    const size_t at = sql.rfind("ORDER BY");
    return at == std::string::npos ? "" : sql.substr(at + 8);
}

std::string squeezed(const std::string &text)
{
    std::string out;
    for (char ch : text)
        if (ch != ' ' && ch != '"')
            out += ch;
    return out;
}

class ScsDecision : public ScsRig {};

/* ORDER BY a, b over the key (a, b): both key columns take a position and
 * the keyset's query adds none of them; a query ordered by another column
 * gets the whole key appended. */
TEST_F(ScsDecision, OrderByOverTheWholeKeyAppendsNoKey)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS dk_t");
    ASSERT_EQ(run(conn, "CREATE TABLE dk_t (a int, b int, v int, PRIMARY KEY (a, b))"), 0);
    ASSERT_EQ(run(conn, "INSERT INTO dk_t VALUES (2, 1, 5), (1, 2, 6), (1, 1, 7)"), 0);
    const struct {
        const char *order_by;
        const char *key_order;  /* the keyset query's ORDER BY, blanks and quotes gone */
        std::vector<int> ordinals;
        const char *ids;        /* v of the rows in the keyset's order */
    } cases[] = {
        {"a, b", "a,b", {1, 2}, "7 6 5"},
        {"b DESC, a", "bDESC,a", {2, 1}, "6 7 5"},
        {"v", "v,a,b", {0, 0}, "5 6 7"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.order_by);
        uint32_t stmt = statement(conn, 1);
        const std::string sql = std::string("SELECT v FROM dk_t ORDER BY ") + t.order_by;
        ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0) << errors_of(stmt);
        SCS_CURSOR *c = cursor(stmt);
        ASSERT_EQ(c->cursor_type, 1u);
        ASSERT_EQ(c->ksd->key_cols->count, 2u);
        std::vector<int> ordinals;
        for (uint32_t j = 0; j < 2; ++j)
            ordinals.push_back(ARR_Get<TABCOLDESC>(c->ksd->key_cols, j)->ordinal);
        EXPECT_EQ(ordinals, t.ordinals);
        test_layer::clear();
        test_layer::record(true);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        test_layer::record(false);
        std::string key_query;
        for (const auto &[handle, text] : prepared())
            if (text.find("ORDER BY") != std::string::npos)
                key_query = text;
        EXPECT_EQ(squeezed(order_by_of(key_query)), t.key_order) << key_query;
        std::string got;
        for (const auto &row : fetch_all(stmt))
            got += (got.empty() ? "" : " ") + row[0];
        EXPECT_EQ(got, t.ids);
    }
}

/* A forward-only bare star with expand_select is prepared again with the
 * table's columns in the catalog's order, and gives the same rows. */
class ScsExpandSelect : public ScsRig, public ::testing::WithParamInterface<SOURCE> {};

TEST_P(ScsExpandSelect, BareStarIsPreparedAgainWithTheColumnList)
{
    uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS es_t");
    ASSERT_EQ(run(conn, "CREATE TABLE es_t (id int PRIMARY KEY, name varchar(10), qty int)"), 0);
    ASSERT_EQ(run(conn, "INSERT INTO es_t VALUES (1, 'one', 10), (2, 'two', 20)"), 0);
    uint32_t stmt = statement(conn, 0);
    uint32_t on = 1;
    ASSERT_EQ(top()->DRV_SetOption(stmt, OPT_EXPAND_SELECT, &on), 0) << errors_of(stmt);
    test_layer::clear();
    test_layer::record(true);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT * FROM es_t ORDER BY id"), 0) << errors_of(stmt);
    test_layer::record(false);
    std::vector<std::string> texts;
    for (const auto &[handle, text] : prepared())
        if (handle == stmt)
            texts.push_back(squeezed(text));
    EXPECT_EQ(texts, (std::vector<std::string>{"SELECT*FROMes_tORDERBYid",
                                               "SELECTid,name,qtyFROMes_tORDERBYid"}));
    EXPECT_NE(cursor(stmt)->flags & SCS_SELECT_REWRITTEN, 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    EXPECT_EQ(fetch_all(stmt), query(conn, "SELECT id, name, qty FROM es_t ORDER BY id"));
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsExpandSelect, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* FROM db.o.t: the table search is given the qualifier db, and the query
 * is served as the keyset it asked for. */
TEST_F(ScsDecision, ThreePartNameGivesTheTableSearchItsQualifier)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS tq_t");
    ASSERT_EQ(run(conn, "CREATE TABLE tq_t (id int PRIMARY KEY, v int)"), 0);
    ASSERT_EQ(run(conn, "INSERT INTO tq_t VALUES (1, 10), (2, 20)"), 0);
    const std::string db = query(conn, "SELECT current_database()")[0][0];
    uint32_t stmt = statement(conn, 1);
    test_layer::clear();
    test_layer::record(true);
    const std::string sql = "SELECT id, v FROM " + db + ".public.tq_t ORDER BY id";
    ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0) << errors_of(stmt);
    test_layer::record(false);
    std::vector<std::string> searches;
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == SLOT_DDTABLES)
            searches.push_back(call.sql);
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches[0], db + "|public|tq_t");
    EXPECT_EQ(cursor(stmt)->cursor_type, 1u);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    EXPECT_EQ(fetch_all(stmt), (std::vector<std::vector<std::string>>{{"1", "10"}, {"2", "20"}}));
}

/* With positioned option 2 the compared columns are the select list's:
 * a keyset cursor comparing values describes its select list, typed from
 * the table's columns when parameters are described; one that locks does
 * not. */
TEST_F(ScsDecision, ValuesConcurrencyWithSelectListCompareDescribesTheSelectList)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS pv_t");
    ASSERT_EQ(run(conn, "CREATE TABLE pv_t (id int PRIMARY KEY, a varchar(10), q int)"), 0);
    uint32_t caps = 0;
    ASSERT_EQ(top()->DRV_GetInfo(conn, 0x22010011, &caps, 4, nullptr), 0);
    for (uint32_t concurrency : {4u, 2u}) {
        SCOPED_TRACE(concurrency);
        uint32_t stmt = statement(conn, 1);
        uint32_t option = 2;
        ASSERT_EQ(top()->DRV_SetOption(stmt, OPT_CONCURRENCY, &concurrency), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_SetOption(stmt, 0x3203041A, &option), 0) << errors_of(stmt);
        SCS_CURSOR *c = cursor(stmt);
        c->param_desc_flag = 1;
        ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT a, q FROM pv_t"), 0) << errors_of(stmt);
        ASSERT_EQ(c->cursor_type, 1u);
        ASSERT_EQ(c->concurrency, concurrency);
        if (concurrency == 2) {
            EXPECT_EQ(c->select_cols, nullptr);
            continue;
        }
        ASSERT_NE(c->select_cols, nullptr);
        ASSERT_EQ(c->select_cols->count, 2u);
        const auto *a = ARR_Get<TABCOLDESC>(c->select_cols, 0);
        const auto *q = ARR_Get<TABCOLDESC>(c->select_cols, 1);
        EXPECT_STREQ(a->column, "a");
        EXPECT_EQ(a->sql_type, 12) << "VARCHAR";
        EXPECT_EQ(q->sql_type, 4) << "INTEGER";
    }
}

/* A source taking at most two ORDER BY items: a window over ORDER BY a, b
 * whose key id would be the third item cannot seek a total order, so the
 * cursor is served as a whole keyset; the next Prepare, whose ORDER BY a
 * leaves room for the key, gets the window back. */
struct LIMITED {
    const char *name;
    uint32_t type;      /* 1 mixed (keyset size 20), 2 dynamic */
};

std::ostream &operator<<(std::ostream &o, const LIMITED &l)
{
    return o << l.name;
}

class ScsOrderLimit : public ScsRig, public ::testing::WithParamInterface<LIMITED> {};

TEST_P(ScsOrderLimit, KeysLeftOutOfTheOrderByServeAWholeKeyset)
{
    const LIMITED &t = GetParam();
    test_layer::info_value(INFO_MAX_ORDER_COLS, 2);
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS ol_t");
    ASSERT_EQ(run(conn, "CREATE TABLE ol_t (id int PRIMARY KEY, a int, b int)"), 0);
    ASSERT_EQ(run(conn, "INSERT INTO ol_t VALUES (1, 2, 1), (2, 1, 1), (3, 1, 0)"), 0);
    /* The library's own cursor kinds need the capability question first. */
    uint32_t caps = 0;
    ASSERT_EQ(top()->DRV_GetInfo(conn, 0x22010011, &caps, 4, nullptr), 0);
    uint32_t stmt = statement(conn, t.type);
    SCS_CURSOR *c = cursor(stmt);
    ASSERT_EQ(c->max_order_cols, 2u);
    uint32_t lock = 2, window = 20;
    ASSERT_EQ(top()->DRV_SetOption(stmt, OPT_CONCURRENCY, &lock), 0) << errors_of(stmt);
    /* A keyset size makes a mixed cursor; a dynamic one's window is its rowset. */
    ASSERT_EQ(top()->DRV_SetOption(stmt, t.type == 1 ? 0x32030008 : 0x32030009, &window), 0)
        << errors_of(stmt);
    ASSERT_EQ(c->cursor_type, t.type);
    auto option = [&](uint32_t code) {
        uint32_t v = 0;
        EXPECT_EQ(top()->DRV_GetInfo(stmt, code, &v, 4, nullptr), 0);
        return v;
    };

    {
        LOG_CAPTURE log;
        ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id, a, b FROM ol_t ORDER BY a, b"), 0)
            << errors_of(stmt);
        EXPECT_TRUE(log.contains("key columns left out of the ORDER BY")) << log.text();
    }
    EXPECT_EQ(c->cursor_type, 1u);
    EXPECT_EQ(c->keyset_size, 0u) << "a whole keyset";
    EXPECT_EQ(option(OPT_CURSOR_TYPE), 1u);
    EXPECT_EQ(option(OPT_CONCURRENCY), 2u) << "the concurrency stays";
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    EXPECT_EQ(fetch_all(stmt), query(conn, "SELECT id, a, b FROM ol_t ORDER BY a, b, id"));
    ASSERT_EQ(top()->DRV_CloseCursor(stmt), 0);

    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id, a FROM ol_t ORDER BY a"), 0) << errors_of(stmt);
    EXPECT_EQ(c->cursor_type, t.type);
    EXPECT_EQ(option(OPT_CURSOR_TYPE), t.type);
    EXPECT_EQ(c->keyset_size, t.type == 1 ? 20u : 0u);
    EXPECT_EQ(c->pos_columns, 2u) << "a and the appended key";
    /* The window seeks the order with the key as its second item. */
    ASSERT_EQ(KS_FetchKeySet(c, 2, 0), 0) << errors_of(stmt);
    std::vector<std::vector<std::string>> keys;
    for (uint32_t r = 0; r < c->ksd->key_rows->nrows; ++r)
        keys.push_back({cell_text(*c->ksd->key_rows, r, 0)});
    EXPECT_EQ(keys, query(conn, "SELECT id FROM ol_t ORDER BY a, id"));
}

const LIMITED limited[] = {{"Mixed", 1}, {"Dynamic", 2}};

INSTANTIATE_TEST_SUITE_P(Kinds, ScsOrderLimit, ::testing::ValuesIn(limited),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
