/*
 * Describe queries for parameter markers: the queries, item counts and
 * marker maps of a table of statements, failures that free cleanly, and the
 * analysis run on two threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scrs/sql/scr_params.h"
#include "scrs/sql/scrinfo.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Kept as 0 or 1 so that the leak check below is compiled only where the sanitizer header is
// included.
#define TVX_ASAN 1
#else
#define TVX_ASAN 0
#endif

namespace {

// Copies of an analysis's results, which stay valid after the record they came from is freed.
struct Described {
    int rc;
    std::vector<std::string> queries;
    uint32_t items;
    std::string map;
};

Described describe(const char *sql, const char *filler = "NULL")
{
    PARAMQUERIES pq;
    SCR_ParamQueriesInit(&pq, filler);
    // A braced list is evaluated from left to right, so the analysis runs before select_items and
    // marker_map are read from the record. Keep rc as the first member of Described: with
    // parentheses or another order the counts could be read too early.
    Described d{SCR_AnalyseParams(&pq, sql), {}, pq.select_items,
                pq.marker_map ? pq.marker_map : ""};
    // The query texts are copied before SCR_ParamQueriesFree, which drops them. A null marker_map
    // was already turned into an empty string above, so the tables can compare plain texts.
    for (uint32_t i = 0; i < pq.query_count; ++i)
        d.queries.emplace_back(pq.queries[i]);
    SCR_ParamQueriesFree(&pq);
    return d;
}

// Puts " | " between queries only. The queries end in a space themselves, which is why the
// expected text of the UNION case has two spaces before the bar.
std::string joined(const std::vector<std::string> &v)
{
    std::string out;
    for (const auto &s : v)
        out += (out.empty() ? "" : " | ") + s;
    return out;
}

}  // namespace

// A row with no expected queries has "" in queries and 0 in items; rc tells whether the analysis
// accepted the statement.
struct ParamsCase {
    const char *name;
    const char *sql;
    int rc;
    const char *queries;  /* joined by " | " */
    uint32_t items;
    const char *map;
};
// gtest finds this function through the type's own namespace, so it must stay beside ParamsCase.
// Failures then print the case's name instead of the raw bytes of the struct.
void PrintTo(const ParamsCase &c, std::ostream *os) { *os << c.name; }

// A marker borrows the item it is compared with: "b = ? AND ? < qty" gives "SELECT b, qty", two
// items, and WHERE 1=0 makes the query return no rows. UNION gives one query per core, and items
// is the total, 1 + 1 = 2. An INSERT without a column list selects * and counts its values, so (?,
// 'x', ?) gives 3 items and the map "?X?". Answer 0 with no query means accepted but not
// described; markers on both sides of IN get that in a SELECT but 15 in UPDATE and DELETE.
const ParamsCase params_cases[] = {
    {"ComparisonBothSides", "SELECT a FROM t WHERE b = ? AND ? < qty", 0,
     "SELECT b, qty FROM t WHERE 1=0 ", 2, ""},
    {"Between", "SELECT a FROM t WHERE b BETWEEN ? AND ?", 0, "SELECT b, b FROM t WHERE 1=0 ", 2,
     ""},
    {"IsNullTakesTheFiller", "SELECT a FROM t WHERE ? IS NULL", 0,
     "SELECT NULL FROM t WHERE 1=0 ", 1, ""},
    {"InListMarkersOnTheRight", "SELECT a FROM t WHERE b IN (?, 2, ?)", 0,
     "SELECT b, b FROM t WHERE 1=0 ", 2, ""},
    {"InListMarkerOnTheLeft", "SELECT a FROM t WHERE ? IN (1, 2)", 0,
     "SELECT 1 FROM t WHERE 1=0 ", 1, ""},
    {"InListMarkersOnBothSidesInASelect", "SELECT a FROM t WHERE ? IN (?, 2)", 0, "", 0, ""},
    {"InListMarkersOnBothSidesInAnUpdate", "UPDATE t SET a = 1 WHERE ? IN (?, 2)", 15, "", 0, ""},
    {"InListMarkersOnBothSidesInADelete", "DELETE FROM t WHERE ? IN (?, 2)", 15, "", 0, ""},
    {"HavingAggregateWithAWhereMarker",
     "SELECT b, SUM(x) FROM t WHERE b = ? GROUP BY b HAVING SUM(x) > ?", 0,
     "SELECT b, (x) FROM t WHERE 1=0 ", 2, ""},
    {"HavingAggregateAlone", "SELECT b FROM t GROUP BY b HAVING SUM(x) > ?", 0,
     "SELECT SUM( x ) FROM t WHERE 1=0 ", 1, ""},
    {"HavingCountWithAWhereMarker",
     "SELECT b FROM t WHERE b = ? GROUP BY b HAVING COUNT(x) > ?", 0,
     "SELECT b, 1 FROM t WHERE 1=0 ", 2, ""},
    {"UnionOneQueryPerCore", "SELECT a FROM t WHERE b = ? UNION SELECT a FROM u WHERE qty = ?", 0,
     "SELECT b FROM t WHERE 1=0  | SELECT qty FROM u WHERE 1=0 ", 2, ""},
    {"InsertColumnList", "INSERT INTO t (a, b) VALUES (?, ?)", 0, "SELECT a, b FROM t WHERE 1=0 ",
     2, ""},
    {"InsertMoreValuesThanColumns", "INSERT INTO t (a) VALUES (?, ?)", 15, "", 0, ""},
    {"InsertWithoutColumnList", "INSERT INTO emp VALUES (?, 'x', ?)", 0,
     "SELECT * FROM emp WHERE 1=0 ", 3, "?X?"},
    {"InsertSelect", "INSERT INTO t (a, b) SELECT ?, c FROM u WHERE d = ?", 0,
     "SELECT a FROM t WHERE 1=0  | SELECT d FROM u WHERE 1=0 ", 2, ""},
    {"UpdateQualifiesItsColumns", "UPDATE emp SET sal = ? WHERE dept = ? AND name LIKE ?", 0,
     "SELECT emp.sal, emp.dept, emp.name FROM emp WHERE 1=0 ", 3, ""},
    {"UpdateFrom", "UPDATE t SET a = ? FROM u WHERE u.x = ?", 0,
     "SELECT t.a, u.x FROM t, u WHERE 1=0 ", 2, ""},
    {"PositionedUpdate", "UPDATE t SET a = ?, b = 2 WHERE CURRENT OF c", 0,
     "SELECT t.a FROM t WHERE 1=0 ", 1, ""},
    {"Delete", "DELETE FROM t WHERE a = ? AND b LIKE ?", 0, "SELECT a, b FROM t WHERE 1=0 ", 2,
     ""},
    {"PositionedDelete", "DELETE FROM t WHERE CURRENT OF c", 0, "", 0, ""},
    {"CallEscape", "{call p(?)}", 0, "", 0, ""},
    {"MarkerInsideASubqueryIsNotDescribed",
     "SELECT a FROM t WHERE b = ? AND c IN (SELECT x FROM u WHERE y = ?)", 0,
     "SELECT b FROM t WHERE 1=0 ", 1, ""},
    /* A marker compared with a subquery has nothing to borrow: neither its
     * item nor its separator is written. */
    {"MarkerComparedWithASubquery",
     "SELECT a FROM t WHERE b = ? AND ? = (SELECT x FROM u) AND qty = ?", 0,
     "SELECT b, qty FROM t WHERE 1=0 ", 2, ""},
    {"MarkerInASubqueryOnly", "SELECT a FROM t WHERE ? IN (SELECT x FROM u)", 0, "", 0, ""},
    {"CorrelationName", "SELECT a FROM t x WHERE x.b = ?", 0, "SELECT x.b FROM t  x WHERE 1=0 ", 1,
     ""},
    {"NoMarkers", "SELECT a FROM t WHERE b = 1", 0, "", 0, ""},
    {"SyntaxError", "SELECT a FROM t WHERE b = ", 68, "", 0, ""},
    /* The scanner drops "!=": the rendering is not the client's statement. */
    {"LossyStatement", "SELECT a FROM t WHERE a != ?", 0, "", 0, ""},
};

class ScrParams : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(ScrParams, QueriesItemsAndMap)
{
    const ParamsCase &c = GetParam();
    // No filler is passed, so describe uses "NULL", which is the item expected in the IS NULL row.
    const Described d = describe(c.sql);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(joined(d.queries), c.queries);
    EXPECT_EQ(d.items, c.items);
    EXPECT_EQ(d.map, c.map);
    // An item dropped without its separator would leave ", ," in the select list, which no server
    // could parse; the check names the query at fault.
    for (const auto &q : d.queries)
        EXPECT_EQ(q.find(", ,"), std::string::npos) << q;
}

// gtest requires the generated names to be unique and made of letters, digits and underscores, so
// a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Statements, ScrParams, ::testing::ValuesIn(params_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The filler is the caller's text; a failed analysis keeps caret and message
 * until the record is freed, and a record is reusable. */
TEST(ScrParamsRecord, FillerFailureAndReuse)
{
    PARAMQUERIES pq;
    SCR_ParamQueriesInit(&pq, "cast (NULL as CHAR)");
    EXPECT_EQ(pq.info.kind, SCR_KIND_NONE);
    // The two leading spaces are there on purpose: info.text is expected to start at SELECT.
    ASSERT_EQ(SCR_AnalyseParams(&pq, "  SELECT a FROM t WHERE ? IS NULL"), 0);
    ASSERT_EQ(pq.query_count, 1u);
    EXPECT_STREQ(pq.queries[0], "SELECT cast (NULL as CHAR) FROM t WHERE 1=0 ");
    EXPECT_STREQ(pq.info.text, "SELECT a FROM t WHERE ? IS NULL");
    // The record is used again without being freed in between, so the analysis itself must clear
    // the query of the previous statement; query_count drops from 1 to 0 even though this one
    // fails.
    EXPECT_EQ(SCR_AnalyseParams(&pq, "SELECT FROM WHERE"), 68);
    EXPECT_EQ(pq.query_count, 0u);
    EXPECT_NE(pq.info.message, nullptr);
    ASSERT_EQ(SCR_AnalyseParams(&pq, "INSERT INTO t VALUES (1, ?, ?)"), 0);
    // One character per value in the VALUES list: X for the constant 1, then ? for each of the two
    // markers.
    EXPECT_STREQ(pq.marker_map, "X??");
    // Freeing puts the record back into its base state but keeps the filler, as the checks below
    // show, so it could be analysed again without a new Init.
    SCR_ParamQueriesFree(&pq);
    EXPECT_EQ(pq.query_count, 0u);
    EXPECT_EQ(pq.marker_map, nullptr);
    EXPECT_EQ(pq.info.root, nullptr);
    EXPECT_EQ(pq.info.kind, SCR_KIND_NONE);
    EXPECT_STREQ(pq.filler, "cast (NULL as CHAR)");
    // A second free of the same record must do no harm, and both calls below must accept a null
    // record.
    SCR_ParamQueriesFree(&pq);
    SCR_ParamQueriesInit(nullptr, "x");
    SCR_ParamQueriesFree(nullptr);
    // The statements break off at different points, in a condition, after SET and in a column
    // list, so different partial results have to be released.
    for (const char *broken : {"SELECT a FROM t WHERE b = ", "UPDATE t SET", "INSERT INTO t ("}) {
        SCR_ParamQueriesInit(&pq, "NULL");
        EXPECT_EQ(SCR_AnalyseParams(&pq, broken), 68) << broken;
        SCR_ParamQueriesFree(&pq);
    }
#if TVX_ASAN
    // Returns nonzero if the process holds any leaked block at this point, so leaks of earlier
    // tests in the same run would count too.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

/* The describe analysis and the statement analysis share the parser's
 * global state: on two threads at once each gives its single-thread result. */
TEST(ScrParamsThreads, DescribeAndAnalyseAtOnceAsAlone)
{
    // The results of a single thread are taken first, before either thread starts, and serve as
    // the yardstick for both loops. The marker map is not part of the comparison.
    std::vector<std::string> want;
    for (const auto &c : params_cases) {
        const Described d = describe(c.sql);
        want.push_back(std::to_string(d.rc) + joined(d.queries) + std::to_string(d.items));
    }
    std::vector<std::string> analysed;
    for (const auto &c : params_cases) {
        SCRINFO info;
        SCR_InfoInit(&info);
        const int rc = SCR_AnalyseSQL(&info, c.sql, 0, 0);
        // The kind is read before SCR_InfoFree, which resets the record.
        analysed.push_back(std::to_string(rc) + std::to_string(info.kind));
        SCR_InfoFree(&info);
    }
    // Each counter is written by one thread alone and read only after the joins, so plain integers
    // are enough.
    int described_ok = 0, analysed_ok = 0;
    std::thread describer([&] {
        for (int round = 0; round < 20; ++round)
            for (size_t i = 0; i < std::size(params_cases); ++i) {
                const Described d = describe(params_cases[i].sql);
                // The additions bind tighter than ==, so the joined text is compared as a whole
                // and the result adds 1 or 0 to the counter.
                described_ok +=
                    std::to_string(d.rc) + joined(d.queries) + std::to_string(d.items) == want[i];
            }
    });
    std::thread analyser([&] {
        for (int round = 0; round < 20; ++round)
            for (size_t i = 0; i < std::size(params_cases); ++i) {
                SCRINFO info;
                SCR_InfoInit(&info);
                const int rc = SCR_AnalyseSQL(&info, params_cases[i].sql, 0, 0);
                analysed_ok += std::to_string(rc) + std::to_string(info.kind) == analysed[i];
                SCR_InfoFree(&info);
            }
    });
    describer.join();
    analyser.join();
    // A single mismatch in any of the 20 rounds makes the count fall short.
    EXPECT_EQ(described_ok, static_cast<int>(20 * std::size(params_cases)));
    EXPECT_EQ(analysed_ok, static_cast<int>(20 * std::size(params_cases)));
}
