/*
 * Describe queries and the completion of column attributes on the rig's
 * databases: every generated query of a corpus is one the database accepts,
 * and a select list the library rewrote answers its key column.
 */
#include "scrs/rig/scsrig.h"

#include <cstring>
#include <map>

#include "dbsv/attr.h"
#include "dbsv/drvlayer.h"
#include "scrs/sql/scr_params.h"

namespace {

/* Statements over pq_t (a, b, qty, x) and pq_u (a, qty, x, y, d). */
const char *const corpus[] = {
    "SELECT a FROM pq_t WHERE b = ? AND ? < qty",
    "SELECT a FROM pq_t WHERE b BETWEEN ? AND ?",
    "SELECT a FROM pq_t WHERE ? IS NULL",
    "SELECT a FROM pq_t WHERE b IN (?, 'x', ?)",
    "SELECT a FROM pq_t WHERE ? IN (1, 2)",
    "SELECT b, SUM(x) FROM pq_t WHERE b = ? GROUP BY b HAVING SUM(x) > ?",
    "SELECT b FROM pq_t GROUP BY b HAVING SUM(x) > ?",
    "SELECT b FROM pq_t WHERE a = ? GROUP BY b HAVING COUNT(x) > ?",
    "SELECT a FROM pq_t WHERE b = ? UNION SELECT a FROM pq_u WHERE qty = ?",
    "SELECT a FROM pq_t WHERE b = ? AND ? = (SELECT x FROM pq_u) AND qty = ?",
    "SELECT a FROM pq_t p WHERE p.b = ?",
    "INSERT INTO pq_t (a, b) VALUES (?, ?)",
    "INSERT INTO pq_t VALUES (?, 'x', ?, 1)",
    "INSERT INTO pq_t (a, b) SELECT ?, y FROM pq_u WHERE d = ?",
    "UPDATE pq_t SET qty = ? WHERE b = ? AND a LIKE ?",
    "UPDATE pq_t SET qty = ? FROM pq_u WHERE pq_u.x = ?",
    "DELETE FROM pq_t WHERE a = ? AND b LIKE ?",
};

class ScsParamsRig : public ScsRig, public ::testing::WithParamInterface<SOURCE> {};

}  // namespace

TEST_P(ScsParamsRig, EveryDescribeQueryPrepares)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS pq_t");
    run(conn, "DROP TABLE IF EXISTS pq_u");
    ASSERT_EQ(run(conn, "CREATE TABLE pq_t (a integer, b varchar(20), qty integer, x integer)"), 0);
    ASSERT_EQ(run(conn, "CREATE TABLE pq_u (a integer, qty integer, x integer, y varchar(20), "
                        "d integer)"),
              0);
    DRV_TABLE *below = test_layer::backend();
    uint32_t stmt = 0;
    ASSERT_EQ(below->DRV_AllocCursor(conn, &stmt), 0);
    int queries = 0;
    for (const char *sql : corpus) {
        PARAMQUERIES pq;
        SCR_ParamQueriesInit(&pq, GetParam() == SOURCE::SQLITE ? "NULL" : "cast (NULL as CHAR)");
        EXPECT_EQ(SCR_AnalyseParams(&pq, sql), 0) << sql;
        EXPECT_GT(pq.query_count, 0u) << sql;
        for (uint32_t q = 0; q < pq.query_count; ++q, ++queries)
            EXPECT_EQ(below->DRV_Prepare(stmt, pq.queries[q]), 0)
                << sql << "\n" << pq.queries[q] << "\n" << errors_of(stmt);
        SCR_ParamQueriesFree(&pq);
    }
    EXPECT_GE(queries, 19);
    EXPECT_EQ(below->DRV_FreeCursor(stmt), 0);
    run(conn, "DROP TABLE pq_t");
    run(conn, "DROP TABLE pq_u");
}

/* A forward-only SELECT * with the select list expanded and the keys added:
 * the key column answers 1053 = 1, an expression none, the names of the
 * descriptors are the library's. */
TEST_P(ScsParamsRig, RewrittenSelectListAnswersItsKeyColumn)
{
    const uint32_t conn = open(GetParam());
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS pq_k");
    ASSERT_EQ(run(conn, "CREATE TABLE pq_k (id integer primary key, v varchar(10), n integer)"), 0);
    const uint32_t stmt = statement(conn, 0);
    const int32_t one = 1;
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x3203041C, &one), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x3203041E, &one), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT * FROM pq_k"), 0) << errors_of(stmt);
    ASSERT_TRUE(cursor(stmt)->flags & SCS_SELECT_REWRITTEN);

    uint16_t columns = 0, count = 0;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    ASSERT_EQ(top()->DRV_ColAttributes(stmt, &columns, &count, &descs, &list), 0)
        << errors_of(stmt);
    ASSERT_EQ(columns, 3);
    std::map<std::pair<int, int>, int32_t> numbers;
    for (uint16_t i = 0; i < count; ++i)
        if (list[i].value.kind != ATTRVAL_TEXT)
            numbers[{list[i].column, list[i].attribute}] = list[i].value.lvalue;
    const std::pair<int, int> first_key{1, 1053};
    EXPECT_EQ(numbers[first_key], 1) << "id is the key";
    const std::pair<int, int> second_key{2, 1053}, key_default{0, 1053}, expr_default{0, 1055};
    EXPECT_EQ(numbers.count(second_key), 0u) << "equal to the default 0: not sent";
    EXPECT_EQ(numbers.count(key_default), 1u);
    EXPECT_EQ(numbers.count(expr_default), 1u);
    const char *names[] = {"id", "v", "n"};
    for (uint16_t c = 0; c < columns; ++c) {
        const auto *s = ARR_Get<TABCOLDESC>(cursor(stmt)->select_cols, c);
        ASSERT_NE(s, nullptr);
        /* The select list holds the names as SQL writes them; the
         * attributes give them bare, as a driver reports them. */
        EXPECT_NE(strstr(s->column, names[c]), nullptr) << s->column;
        EXPECT_STREQ(descs[c].base_column, names[c]);
        EXPECT_STREQ(descs[c].table, "pq_k");
    }
    for (uint16_t i = 0; i < count; ++i)
        attr_free_value(&list[i].value);
    free(list);
    RS_FreeColDescs(descs, columns);
    run(conn, "DROP TABLE pq_k");
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsParamsRig,
                         ::testing::Values(SOURCE::PG, SOURCE::PG_WIDE, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });
