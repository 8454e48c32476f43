/*
 * Tests of the clause routines: a query's kind and flags, its tables, select
 * items and ORDER BY items, and the rewritten statements with the marker at
 * its exact place, for flat and nested shapes; refusals of lossy analyses;
 * names at and past the width of their fields; the node searches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrs/sql/clause_variants.h"

namespace {

// Three bytes of value 1, kept as a macro so that it joins the neighbouring string literals in the
// expected texts. As a literal of its own it also ends the last hex escape: a letter or digit that
// follows in the next literal cannot be read as part of it.
#define M "\x01\x01\x01"

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, so
// each other byte becomes an underscore: "q..t" turns into "q__t". Different texts can end up
// alike, which is why callers add an index or a suffix.
std::string name_of(std::string text)
{
    // The cast matters for bytes above 127: where char is signed they would reach isalnum as
    // negative values, which is undefined.
    for (char &c : text)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

/* ---- kind and flags ---- */

struct FlagCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and hold
    // only letters, digits and underscores.
    const char *name;
    std::string sql;
    // Result expected from the analysis itself; kind and flags are compared even where it is 15.
    int rc;
    uint32_t kind;
    // Compared as a whole word, not under a mask, so a bit that is set without cause fails the row
    // as well as a missing one.
    uint16_t flags;
    // Handed to the analysis as its third argument. With 1 the flags stay 0: the same COUNT over
    // two tables gives 0x00A0 without it and 0 with it.
    int no_flags = 0;
};
// GoogleTest finds this overload by the type's namespace and prints the short name in place of a
// dump of the struct's bytes.
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.name; }

// An identifier of exactly n bytes, used to stand right at the limit (508) and one past it (509).
const std::string long_name(size_t n)
{
    return std::string(n, 'n');
}

// The flag words are sums of bits, as the rows show: 0x0004 for ORDER BY, 0x0008 for GROUP BY,
// 0x0010 for UNION, 0x0020 for more than one table under FROM, 0x0080 for an aggregate and 0x0100
// for an outer join. A left outer join thus gives 0x0100 + 0x0020 = 0x0120, and MAX with GROUP BY
// gives 0x0080 + 0x0008 = 0x0088. Tables inside a derived table count for 0x0020, though its UNION
// and GROUP BY do not count for theirs.
const FlagCase flag_cases[] = {
    {"OrderByPosition", "SELECT a, b FROM t WHERE x = 1 ORDER BY 2 DESC", 0, 74, 0x0004},
    {"CountOverTwoTables", "SELECT COUNT(*) FROM t1, t2", 0, 74, 0x00A0},
    {"CountOverTwoTablesNoFlags", "SELECT COUNT(*) FROM t1, t2", 0, 74, 0, 1},
    {"LeftOuterJoin", "SELECT a FROM t1 LEFT OUTER JOIN t2 ON t1.k = t2.k", 0, 74, 0x0120},
    {"InnerJoin", "SELECT t.a FROM t INNER JOIN u ON t.k = u.k", 0, 74, 0x0020},
    {"OuterJoinEscape", "SELECT a FROM {oj t LEFT OUTER JOIN u ON t.k = u.k}", 0, 74, 0x0120},
    {"StarEquals", "SELECT a FROM t, u WHERE t.k *= u.k", 0, 74, 0x0120},
    {"SelectWithoutFrom", "SELECT 1", 0, 74, 0},
    {"Commit", "COMMIT", 0, 0, 0},
    {"CallEscape", "{call p}", 0, 61, 0},
    {"Insert", "INSERT INTO t SELECT a FROM u GROUP BY a", 0, 28, 0},
    {"GroupBy", "SELECT a, MAX(b) FROM t GROUP BY a", 0, 74, 0x0088},
    {"ThreeBranchUnion", "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1",
     0, 74, 0x0014},
    {"AggregateInWhereSubquery", "SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u)", 0, 74, 0x0080},
    {"AggregateInTopSubquery", "SELECT TOP ((SELECT MAX(n) FROM u)) a FROM t", 0, 74, 0x0080},
    /* Nested queries lend the statement none of their clauses. */
    {"GroupByOfWhereSubquery", "SELECT a FROM t WHERE a IN (SELECT b FROM u GROUP BY b)", 0, 74, 0},
    {"UnionInsideDerivedTable", "SELECT x.a FROM (SELECT a FROM t UNION SELECT b FROM u) x", 0, 74,
     0x0020},
    {"OrderByInsideDerivedTable", "SELECT x.a FROM (SELECT a FROM t ORDER BY a) x WHERE x.a > 1", 0,
     74, 0},
    {"GroupByInsideDerivedTable", "SELECT x.a FROM (SELECT a FROM t GROUP BY a) x ORDER BY x.a", 0,
     74, 0x0004},
    /* The parser hangs an ORDER BY after a derived table's name on that
     * table; it sorts the statement. */
    {"OrderByAfterDerivedTable", "SELECT x.a FROM (SELECT a FROM t) x ORDER BY x.a", 0, 74, 0x0004},
    {"OrderByAfterDerivedBeforeWhere", "SELECT x.a FROM (SELECT a FROM t) x ORDER BY x.a WHERE x.a > 1",
     0, 74, 0},
    {"OrderByAfterDerivedInUnion",
     "SELECT a FROM t UNION SELECT x.b FROM (SELECT b FROM u) x ORDER BY 1", 0, 74, 0x0014},
    {"TableNameOf508Bytes", "SELECT a FROM " + long_name(508), 0, 74, 0},
    {"TableNameOf509Bytes", "SELECT a FROM " + long_name(509), 15, 74, 0},
};

class ClauseFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ClauseFlags, KindAndFlagsOfTheStatementsOwnClauses)
{
    const FlagCase &c = GetParam();
    Analysed a(c.sql, 1, c.no_flags);
    // The statement's text is streamed into the message, so a failing row shows what the parser
    // made of the SQL.
    ASSERT_EQ(a.rc, c.rc) << a.text();
    EXPECT_EQ(a.info.kind, c.kind);
    EXPECT_EQ(a.info.flags, c.flags) << a.text();
}

// The lambda turns the row's name into the test's suffix, which lets a single row be picked by
// filter instead of by a number that shifts when rows are added.
INSTANTIATE_TEST_SUITE_P(Statements, ClauseFlags, ::testing::ValuesIn(flag_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- tables ---- */

struct TableCase {
    std::string sql;
    // Nonzero keeps the part before the owner, zero drops it: "q.o.t x" gives "q|o|t|x" or
    // "|o|t|x". The value goes both to the analysis and to SCR_TablesGet.
    int keep;
    // Result of SCR_TablesGet only; the analysis before it has to succeed in each row.
    int rc;
    std::vector<std::string> refs; /* qualifier|owner|table|alias */
};
// Cut to 60 characters so that the rows with names of 500 bytes and more stay readable in the
// output; PrintToString adds quotes and escapes.
void PrintTo(const TableCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.sql.substr(0, 60));
}

// References come in the order of the text, and those inside a derived table take its place:
// "(SELECT a FROM t INNER JOIN u ...) x, v" yields t, u, v and no entry for x. A table of a WHERE
// subquery is not listed. A link after the table name leaves no trace in the record, while one
// after the database name is joined to it without blanks, as "db@srv". A table name or an alias of
// 509 bytes fails and leaves no record.
const TableCase table_cases[] = {
    {"SELECT a FROM t", 1, 0, {"||t|"}},
    {"SELECT a FROM o.t", 1, 0, {"|o|t|"}},
    {"SELECT a FROM q.o.t x", 1, 0, {"q|o|t|x"}},
    {"SELECT a FROM q.o.t x", 0, 0, {"|o|t|x"}},
    {"SELECT a FROM q..t", 1, 0, {"q||t|"}},
    {"SELECT a FROM q..t", 0, 0, {"||t|"}},
    {"SELECT a FROM db:t", 1, 0, {"db||t|"}},
    {"SELECT a FROM db:t", 0, 0, {"||t|"}},
    {"SELECT a FROM db:o.t AS y", 1, 0, {"db|o|t|y"}},
    {"SELECT a FROM db:o.t AS y", 0, 0, {"|o|t|y"}},
    /* Written with blanks: glued to its name, @link scans as a name of
     * its own (a correlation name here). */
    {"SELECT a FROM t @ link", 1, 0, {"||t|"}},
    {"SELECT a FROM o.t @ link l", 1, 0, {"|o|t|l"}},
    {"SELECT a FROM db @ srv:t", 1, 0, {"db@srv||t|"}},
    {"SELECT a FROM db @ srv:t", 0, 0, {"||t|"}},
    {"SELECT a FROM db @ srv:o.t z", 1, 0, {"db@srv|o|t|z"}},
    {"SELECT a FROM db @ srv:o.t z", 0, 0, {"|o|t|z"}},
    {"SELECT a FROM t@1", 1, 0, {"||t|"}},
    {"SELECT a FROM \"my table\" m", 1, 0, {"||\"my table\"|m"}},
    {"SELECT a FROM \"s\".\"t\"", 1, 0, {"|\"s\"|\"t\"|"}},
    {"SELECT a FROM `s`.`t u`", 1, 0, {"|`s`|`t u`|"}},
    {"SELECT a FROM t1 INNER JOIN o.t2 b ON t1.k = b.k, t3",
     1,
     0,
     {"||t1|", "|o|t2|b", "||t3|"}},
    {"SELECT x.a FROM (SELECT a FROM t INNER JOIN u ON t.k = u.k) x, v", 1, 0, {"||t|", "||u|", "||v|"}},
    {"SELECT a FROM {oj t LEFT OUTER JOIN u ON t.k = u.k}", 1, 0, {"||t|", "||u|"}},
    {"SELECT a FROM t WHERE a IN (SELECT b FROM u)", 1, 0, {"||t|"}},
    {"SELECT 1", 1, 0, {}},
    {"SELECT a FROM " + long_name(508), 1, 0, {"||" + long_name(508) + "|"}},
    {"SELECT a FROM " + long_name(509), 1, 15, {}},
    {"SELECT a FROM t " + long_name(509), 1, 15, {}},
    {"DELETE FROM t", 1, 15, {}},
};

class ClauseTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(ClauseTables, OneReferencePerTableUnderTheFromList)
{
    const TableCase &c = GetParam();
    // Flags are switched off here on purpose. With them on, the analysis of a 509-byte table name
    // already returns 15, as the flag cases show, and the row would stop at the next check before
    // reaching SCR_TablesGet.
    Analysed a(c.sql, c.keep, 1);
    ASSERT_EQ(a.rc, 0);
    Records<TABLEREF> refs;
    EXPECT_EQ(SCR_TablesGet(&a.info, refs.array, c.keep), c.rc);
    std::vector<std::string> got;
    // The three bars are written even around empty fields, so a name that lands in the wrong field
    // changes the string: "||t|" is a table, "|t||" would be an owner.
    for (uint32_t i = 0; i < refs.size(); i++)
        got.push_back(std::string(refs[i].qualifier) + "|" + refs[i].owner + "|" + refs[i].table +
                      "|" + refs[i].alias);
    EXPECT_EQ(got, c.refs);
}

INSTANTIATE_TEST_SUITE_P(Forms, ClauseTables, ::testing::ValuesIn(table_cases),
                         [](const auto &info) {
                             const TableCase &c = info.param;
                             // A long statement is named by its first 20 characters and its
                             // length. The names of 508 and 509 bytes begin alike, and only the
                             // lengths, 522 and 523, keep the two tests apart.
                             std::string sql = c.sql.size() > 60 ? c.sql.substr(0, 20) + "_" +
                                                                       std::to_string(c.sql.size())
                                                                 : c.sql;
                             // The same SQL appears with keep set to 1 and to 0, so the suffix is
                             // needed for unique names.
                             return name_of(sql) + (c.keep ? "_Kept" : "_Dropped");
                         });

// A plain test may share the suite's name because the parameterised ones are registered with their
// prefix, as "Forms/ClauseTables".
TEST(ClauseTables, SplitTableRefWithoutATableName)
{
    Analysed a("SELECT a FROM t");
    Records<PARSENODE *> nodes;
    // A select list serves as a node that holds no table name; the array has exactly one element.
    ASSERT_EQ(SCR_CollectNodes(NK_SELECT_LIST, a.info.root, nodes.array), 0);
    ASSERT_EQ(nodes.size(), 1u);
    Records<TABLEREF> refs;
    EXPECT_EQ(SCR_SplitTableRef(nodes.array, 0, refs.array, 1), 15);
    // Index 1 is one past the only node, so this checks the range of the index, whereas the call
    // above checks the node at a valid one.
    EXPECT_EQ(SCR_SplitTableRef(nodes.array, 1, refs.array, 1), 15);
    EXPECT_EQ(refs.size(), 0u);
}

/* ---- select items ---- */

struct ItemCase {
    std::string sql;
    int rc;
    std::vector<std::string> items; /* kind|column|table|owner, "!" for cut */
};
void PrintTo(const ItemCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.sql.substr(0, 60));
}

// Builds a sum whose length is the first term's plus 4 bytes for each further " + a". With a first
// term of 4 letters the length is a multiple of 4 and can hit the limit: 127 terms give 4 + 126 *
// 4 = 508. With the default "a" it would go from 505 to 509.
std::string sum_of(size_t terms, const std::string &first = "a")
{
    std::string s = first;
    for (size_t i = 1; i < terms; i++)
        s += " + a";
    return s;
}

// The leading number is the item's kind: 1 for a bare star, 2 for a table's star, 3 for an
// expression, 4 for a plain column. Parentheses or a sign are enough to make a column an
// expression. A column's qualified name is split into table and owner, but that of a star stays
// whole in the table field, as in "2||o.t|". Overlong input is treated by kind: an expression is
// cut to 508 bytes and marked, a column name of 509 bytes fails with 15, and records appended
// before the failure remain.
const ItemCase item_cases[] = {
    {"SELECT t.*, a, o.t.c, a+1, MAX(b) FROM t",
     0,
     {"2||t|", "4|a||", "4|c|t|o", "3|a + 1||", "3|MAX( b )||"}},
    {"SELECT * FROM t", 0, {"1|||"}},
    {"SELECT o.t.*, db:o.t.* FROM o.t", 0, {"2||o.t|", "2||db:o.t|"}},
    {"SELECT 'x', ?, USER, - a, (a), a AS x, t.a y, {fn ucase(a)} FROM t",
     0,
     {"3|'x'||", "3|?||", "3|USER||", "3|- a||", "3|( a )||", "4|a||", "4|a|t|",
      "3|{ fn ucase( a ) }||"}},
    /* A CASE over a column is an expression, not the column. */
    {"SELECT CASE a WHEN 1 THEN 'one' ELSE 'other' END FROM t",
     0,
     {"3|CASE a WHEN 1 THEN 'one' ELSE 'other' END||"}},
    /* The items of nested queries are not the statement's. */
    {"SELECT a, (SELECT b FROM u) FROM t", 0, {"4|a||", "3|( SELECT  b FROM u    )||"}},
    {"SELECT TOP ((SELECT MAX(n) FROM u)) a FROM t", 0, {"4|a||"}},
    {"SELECT " + sum_of(127, "aaaa") + " FROM t", 0, {"3|" + sum_of(127, "aaaa") + "||"}},
    {"SELECT " + sum_of(150) + " FROM t", 0, {"3|" + sum_of(150).substr(0, 508) + "||!"}},
    {"SELECT " + long_name(508) + " FROM t", 0, {"4|" + long_name(508) + "||"}},
    {"SELECT b, " + long_name(509) + " FROM t", 15, {"4|b||"}},
    {"SELECT " + long_name(509) + ".* FROM t", 15, {}},
    {"DELETE FROM t", 15, {}},
    /* A ".*" in a literal or a call's argument is no table's star. */
    {"SELECT id, replace(a, '.*', 'x') AS b, '.*', t.* FROM t",
     0,
     {"4|id||", "3|replace( a, '.*', 'x' ) AS b||", "3|'.*'||", "2||t|"}},
    {"SELECT {fn concat(a, '.*')}, o.t.* FROM o.t", 0, {"3|{ fn concat( a, '.*' ) }||", "2||o.t|"}},
};

class ClauseSelectItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ClauseSelectItems, OneRecordPerItemOfTheOwnList)
{
    const ItemCase &c = GetParam();
    Analysed a(c.sql);
    ASSERT_EQ(a.rc, 0);
    Records<TABCOLDESC> items;
    // The records are compared below even when the call is expected to fail, because a failure
    // halfway leaves the earlier items in the array.
    EXPECT_EQ(SCR_SelListGet(&a.info, items.array), c.rc);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < items.size(); i++) {
        const TABCOLDESC &d = items[i];
        got.push_back(std::to_string(d.kind) + "|" + d.column + "|" + d.table + "|" + d.owner +
                      (d.cut ? "!" : ""));
        // The six fields that a select list cannot fill in by itself are expected to be zero;
        // adding them up lets one check cover them together.
        EXPECT_EQ(d.alias[0] + d.qualifier[0] + d.sql_type + d.precision + d.scale + d.ordinal, 0u);
    }
    EXPECT_EQ(got, c.items);
}

INSTANTIATE_TEST_SUITE_P(Lists, ClauseSelectItems, ::testing::ValuesIn(item_cases),
                         [](const auto &info) {
                             const std::string &sql = info.param.sql;
                             // The index is what makes the name unique: the rows with 508 and 509
                             // letters have the same first 30 characters.
                             return std::to_string(info.index) + "_" +
                                    name_of(sql.substr(0, std::min<size_t>(sql.size(), 30)));
                         });

TEST(ClauseSelectItems, ExpressionsOfAndBeyondTheFieldWidth)
{
    /* A 600-byte expression is cut and marked: a select list rebuilt from
     * the record would compute another expression. */
    ASSERT_EQ(sum_of(127, "aaaa").size(), 508u);
    // 4 + 150 * 4 = 604 bytes, well past the 508 that the field takes.
    const std::string expr = sum_of(151, "aaaa");
    ASSERT_EQ(expr.size(), 604u);
    Analysed a("SELECT " + expr + " AS s FROM t");
    Records<TABCOLDESC> items;
    ASSERT_EQ(SCR_SelListGet(&a.info, items.array), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].cut, 1u);
    // The cut text has to end in a terminator after 508 bytes; strlen would count on past the
    // field otherwise.
    EXPECT_EQ(strlen(items[0].column), 508u);
}

/* ---- ORDER BY items ---- */

struct OrderCase {
    std::string sql;
    int rc;
    // An item is either a position or a text: with a position the four name fields stay empty, as
    // in "2|1||||", and with a text the position is 0.
    std::vector<std::string> cols; /* position|desc|text|column|table|owner */
    // Expected state of bit 0x0040 after the call, either 0x40 or 0.
    uint16_t position_flag;
};
void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.sql.substr(0, 60));
}

// 255 is the largest position that passes, while 0, 257 and a number of 23 digits are refused. The
// flag is set even for a refused position, and items before it stay in the array, as "a" does in
// the row with the long number. An ORDER BY inside a derived table is not the statement's, so that
// row returns 15 with no records.
const OrderCase order_cases[] = {
    {"SELECT a, b FROM t WHERE x = 1 ORDER BY 2 DESC", 0, {"2|1||||"}, 0x40},
    {"SELECT a FROM t ORDER BY a, t.b DESC, o.t.c ASC",
     0,
     {"0|0|a|a||", "0|1|t.b|b|t|", "0|0|o.t.c|c|t|o"},
     0},
    {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 DESC, a", 0, {"1|1||||", "0|0|a|a||"}, 0x40},
    {"SELECT x.a FROM (SELECT a FROM t) x ORDER BY x.a DESC", 0, {"0|1|x.a|a|x|"}, 0},
    {"SELECT a FROM t ORDER BY 255", 0, {"255|0||||"}, 0x40},
    /* A position is 8 bits wide: 257 is not position 1. */
    {"SELECT a FROM t ORDER BY 257", 15, {}, 0x40},
    {"SELECT a FROM t ORDER BY 0", 15, {}, 0x40},
    {"SELECT a FROM t ORDER BY a, 99999999999999999999999", 15, {"0|0|a|a||"}, 0x40},
    {"SELECT x.a FROM (SELECT a FROM t ORDER BY a DESC) x", 15, {}, 0},
    {"SELECT a FROM t", 15, {}, 0},
    {"DELETE FROM t", 15, {}, 0},
    {"SELECT a FROM t ORDER BY " + long_name(508), 0, {"0|0|" + long_name(508) + "|" + long_name(508) + "||"}, 0},
    {"SELECT a FROM t ORDER BY " + long_name(509), 15, {}, 0},
};

class ClauseOrderBy : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ClauseOrderBy, OneRecordPerItemOfTheStatementsOrderBy)
{
    const OrderCase &c = GetParam();
    Analysed a(c.sql);
    ASSERT_EQ(a.rc, 0);
    // Starting with the bit set makes a row that expects 0 meaningful: it passes only if the call
    // cleared the bit, not if the bit was untouched.
    a.info.flags = 0x0040;  /* cleared when no item is a position */
    Records<ORDERCOLDESC> cols;
    EXPECT_EQ(SCR_OrderByCols(&a.info, cols.array), c.rc);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < cols.size(); i++) {
        const ORDERCOLDESC &d = cols[i];
        got.push_back(std::to_string(d.position) + "|" + std::to_string(d.descending) + "|" +
                      d.text + "|" + d.column + "|" + d.table + "|" + d.owner);
    }
    EXPECT_EQ(got, c.cols);
    // When the call fails and the row expects no flag, for instance in a statement without ORDER
    // BY, the state of the bit is left open. Refused positions expect 0x40 and so are still
    // checked.
    if (c.rc == 0 || c.position_flag) {
        EXPECT_EQ(a.info.flags & 0x0040, c.position_flag);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ClauseOrderBy, ::testing::ValuesIn(order_cases),
                         [](const auto &info) {
                             const std::string &sql = info.param.sql;
                             return std::to_string(info.index) + "_" +
                                    name_of(sql.substr(0, std::min<size_t>(sql.size(), 40)));
                         });

/* ---- rewrites ---- */

enum class Rewrite { SelList, Where, OrderBy, Reverse, ReverseNullsLast, NumsToNames };

// One rewrite applied to a freshly analysed statement. Where the expected result is 15, the text
// is the statement as it stood before the call.
struct RewriteCase {
    const char *name;
    const char *sql;
    Rewrite what;
    int rc;
    std::string text; /* the root's text after the rewrite (exact bytes) */
    uint16_t flags = 0;  /* the flags expected afterwards */
};
void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

int run(Rewrite what, SCRINFO *info)
{
    switch (what) {
    case Rewrite::SelList: return SCR_SelListToMarker(info);
    case Rewrite::Where: return SCR_WhereToMarker(info);
    case Rewrite::OrderBy: return SCR_OrderByToMarker(info);
    case Rewrite::Reverse: return SCR_ReverseOrderBy(info);
    // The suffix brings its own leading blank because it is put straight after the direction,
    // giving "a DESC NULLS LAST".
    case Rewrite::ReverseNullsLast: return SCR_ReverseOrderBy(info, " NULLS LAST");
    case Rewrite::NumsToNames: return positions_to_names(info);
    }
    // Reached only for a value outside the enumeration; -1 is no result that a row expects, so the
    // test would fail.
    return -1;
}

// Runs of blanks are part of the expected bytes; absent clauses leave theirs behind, so "SELECT
// a" has two where "SELECT DISTINCT a" has one on each side. An existing condition is put in
// parentheses after the marker, since AND binds tighter than OR: without them "b = 1 OR c = 2"
// would be split. Without a WHERE the marker stands alone, with no keyword. Bit 0x0002 appears
// only where the WHERE rewrite met an existing condition, so 0x0006 is that bit plus 0x0004 for
// ORDER BY. Positions replaced by names leave 0x0040 set.
const RewriteCase rewrite_cases[] = {
    {"WhereAnd", "SELECT a FROM t WHERE b = 1 ORDER BY a", Rewrite::Where, 0,
     "SELECT  a FROM t WHERE " M " AND (b = 1)    ORDER BY a  ", 0x0006},
    {"WhereNone", "SELECT a FROM t", Rewrite::Where, 0, "SELECT  a FROM t " M "     ", 0},
    {"WhereNoneWithoutFrom", "SELECT 1", Rewrite::Where, 0, "SELECT  1 " M "     ", 0},
    {"WhereNotInDerivedTable", "SELECT x.a FROM (SELECT a FROM t WHERE a > 1) x", Rewrite::Where,
     0, "SELECT  x.a FROM ( SELECT  a FROM t WHERE a > 1     )  x  " M "     ", 0},
    {"WhereNotInSubquery", "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b > 0)",
     Rewrite::Where, 0,
     "SELECT  a FROM t WHERE " M " AND (a IN ( SELECT  b FROM u WHERE b > 0   ))     ", 0x0002},
    {"WhereOfFirstUnionBranch", "SELECT a FROM t WHERE a > 0 UNION SELECT b FROM u WHERE b > 0",
     Rewrite::Where, 0,
     "SELECT  a FROM t WHERE " M " AND (a > 0)   UNION SELECT  b FROM u WHERE b > 0      ",
     0x0010 | 0x0002},
    {"SelList", "SELECT DISTINCT a, b FROM t", Rewrite::SelList, 0,
     "SELECT DISTINCT " M " FROM t      ", 0},
    {"SelListWithSubquery", "SELECT a, (SELECT b FROM u) FROM t", Rewrite::SelList, 0,
     "SELECT  " M " FROM t      ", 0},
    {"SelListAfterTopSubquery", "SELECT TOP ((SELECT MAX(n) FROM u)) a FROM t", Rewrite::SelList,
     0, "SELECT  TOP (( SELECT  MAX( n ) FROM u    ))   " M " FROM t      ", 0x0080},
    {"SelListOfDelete", "DELETE FROM t WHERE a = 1", Rewrite::SelList, 15,
     "DELETE FROM t WHERE a = 1", 0},
    {"OrderByAfterLastItem", "SELECT a FROM t ORDER BY a DESC, b", Rewrite::OrderBy, 0,
     "SELECT  a FROM t     ORDER BY a DESC, b " M " ", 0x0004},
    {"OrderByNone", "SELECT a FROM t WHERE a > 1", Rewrite::OrderBy, 0,
     "SELECT  a FROM t WHERE a > 1    " M " ", 0},
    {"OrderByNotInDerivedTable", "SELECT x.a FROM (SELECT a FROM t ORDER BY a) x WHERE x.a > 0",
     Rewrite::OrderBy, 0,
     "SELECT  x.a FROM ( SELECT  a FROM t     ORDER BY a  )  x  WHERE x.a > 0    " M " ", 0},
    {"OrderByAfterDerivedTable", "SELECT x.a FROM (SELECT a FROM t) x ORDER BY x.a",
     Rewrite::OrderBy, 0, "SELECT  x.a FROM ( SELECT  a FROM t      )  x ORDER BY x.a " M "      ",
     0x0004},
    {"WhereBeforeOrderByAfterDerivedTable", "SELECT x.a FROM (SELECT a FROM t) AS x ORDER BY x.a",
     Rewrite::Where, 0, "SELECT  x.a FROM ( SELECT  a FROM t      ) AS x " M " ORDER BY x.a       ",
     0x0004},
    {"OrderByOfThreeBranchUnion",
     "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1",
     Rewrite::OrderBy, 0,
     "SELECT  a FROM t    UNION SELECT  b FROM u    UNION ALL SELECT  c FROM v     ORDER BY 1 " M
     "   ",
     0x0014},
    {"OrderByNoneInUnion", "SELECT a FROM t UNION SELECT b FROM u", Rewrite::OrderBy, 0,
     "SELECT  a FROM t    UNION SELECT  b FROM u     " M "  ", 0x0010},
    {"Reverse", "SELECT a, b FROM t ORDER BY a, b DESC", Rewrite::Reverse, 0,
     "SELECT  a, b FROM t     ORDER BY a DESC, b  ", 0x0004},
    {"ReverseAsc", "SELECT a FROM t ORDER BY a ASC", Rewrite::Reverse, 0,
     "SELECT  a FROM t     ORDER BY a DESC ", 0x0004},
    {"ReverseNone", "SELECT a FROM t", Rewrite::Reverse, 15, "SELECT  a FROM t      ", 0},
    /* A source that sorts NULLs first in both directions: the reversed
     * order puts them last. */
    {"ReverseWithNullPlacement", "SELECT a, b FROM t ORDER BY a, b DESC",
     Rewrite::ReverseNullsLast, 0, "SELECT  a, b FROM t     ORDER BY a DESC NULLS LAST, b ASC NULLS LAST ",
     0x0004},
    {"NumsToNames", "SELECT a, t.b FROM t ORDER BY 2 DESC, 1", Rewrite::NumsToNames, 0,
     "SELECT  a, t.b FROM t     ORDER BY t.b DESC, a  ", 0x0044},
    {"NumsToNamesExpression", "SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY 2", Rewrite::NumsToNames,
     0, "SELECT  a, COUNT (*) FROM t  GROUP BY a   ORDER BY COUNT (*)  ", 0x00CC},
    {"NumsToNamesBeyondTheList", "SELECT a FROM t ORDER BY 2", Rewrite::NumsToNames, 15,
     "SELECT  a FROM t     ORDER BY 2  ", 0x0044},
};

class ClauseRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ClauseRewrite, MarkerAndSortOrderAtTheirExactPlace)
{
    const RewriteCase &c = GetParam();
    // Rewrites change the tree in place, so each row analyses its statement anew.
    Analysed a(c.sql);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(run(c.what, &a.info), c.rc);
    // Compared for refused rewrites too, which shows that a result of 15 leaves the text as it
    // was.
    EXPECT_EQ(a.text(), c.text);
    EXPECT_EQ(a.info.flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Statements, ClauseRewrite, ::testing::ValuesIn(rewrite_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ClauseRewrite, NumsToNamesInputs)
{
    Analysed a("SELECT a FROM t ORDER BY 1");
    // A missing list is an error, while the empty one below is accepted and has nothing to
    // replace.
    EXPECT_EQ(SCR_OrderByNumsToNames(&a.info, nullptr), 15);
    Records<ORDERCOLDESC> cols;
    EXPECT_EQ(SCR_OrderByNumsToNames(&a.info, cols.array), 0);
    /* A record for position 1 whose text was never filled in. */
    ORDERCOLDESC one{};
    one.position = 1;
    // The record was zeroed before its position was set, so its text is empty. Putting that in
    // place of the 1 would leave an ORDER BY without an item, hence the refusal.
    ASSERT_EQ(ARR_Append(cols.array, &one), 1);
    EXPECT_EQ(SCR_OrderByNumsToNames(&a.info, cols.array), 15);
    // Checked once after the three calls: neither the refused ones nor the empty list touched the
    // statement.
    EXPECT_EQ(a.text(), "SELECT  a FROM t     ORDER BY 1  ");
}

/* Lossy statements of the scanner and the grammar: no rewrite runs. */
struct LossyCase {
    const char *name;
    const char *sql;
};
void PrintTo(const LossyCase &c, std::ostream *os) { *os << c.name; }

// Each of these passes the analysis with result 0 but is marked as lossy, which the test asserts
// before it tries a rewrite. The cause may sit in a subquery or after the statement's end; the
// mark holds for the statement as a whole.
const LossyCase lossy_cases[] = {
    {"AggregateStar", "SELECT MAX(*) FROM t WHERE b = 1 ORDER BY 1"},
    {"SumStarInSubquery", "SELECT a FROM t WHERE a > (SELECT sum(*) FROM u) ORDER BY a"},
    {"NotEquals", "SELECT a FROM t WHERE a != b ORDER BY 1"},
    {"Brackets", "SELECT [x] FROM t WHERE x = 1 ORDER BY 1"},
    {"DroppedByteAfterTheStatement", "SELECT a FROM t WHERE a = 1 ORDER BY 1 $"},
};

class ClauseLossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(ClauseLossy, EveryRewriteRefusesAndChangesNothing)
{
    for (Rewrite what : {Rewrite::SelList, Rewrite::Where, Rewrite::OrderBy, Rewrite::Reverse,
                         Rewrite::NumsToNames}) {
        // Analysed again for each rewrite, so that a change made by one could not hide or cause a
        // failure in the next.
        Analysed a(GetParam().sql);
        ASSERT_EQ(a.rc, 0) << a.text();
        ASSERT_EQ(a.info.lossy, 1u);
        const std::string before = a.text();
        const uint16_t flags = a.info.flags;
        // The rewrite is printed as a number because a scoped enumeration has no stream output of
        // its own; 0 is SelList, 5 is NumsToNames.
        EXPECT_EQ(run(what, &a.info), 15) << static_cast<int>(what);
        EXPECT_EQ(a.text(), before);
        /* (the position flag is the ORDER BY list's, read on the way) */
        EXPECT_EQ(a.info.flags & ~0x0040, flags & ~0x0040);
    }
    Analysed a(GetParam().sql);
    Records<ORDERCOLDESC> cols;
    ORDERCOLDESC one{};
    one.position = 1;
    // With the text filled in, the record is not refused for being empty, as in NumsToNamesInputs,
    // so the result of 15 comes from the lossy mark.
    strcpy(one.text, "a");
    ASSERT_EQ(ARR_Append(cols.array, &one), 1);
    EXPECT_EQ(SCR_OrderByNumsToNames(&a.info, cols.array), 15);
}

INSTANTIATE_TEST_SUITE_P(Statements, ClauseLossy, ::testing::ValuesIn(lossy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The record is only initialised and no statement is analysed into it. Each routine has to report
// 15 instead of following a tree that is not there.
TEST(ClauseRewrite, RecordWithoutATree)
{
    SCRINFO info;
    SCR_InfoInit(&info);
    EXPECT_EQ(SCR_SelListToMarker(&info), 15);
    EXPECT_EQ(SCR_WhereToMarker(&info), 15);
    EXPECT_EQ(SCR_OrderByToMarker(&info), 15);
    EXPECT_EQ(SCR_ReverseOrderBy(&info), 15);
    EXPECT_EQ(scr_FlagOuterJoin(&info), 15);
    EXPECT_EQ(scr_FlagGroupBy(&info), 15);
    Records<TABLEREF> refs;
    EXPECT_EQ(SCR_TablesGet(&info, refs.array, 1), 15);
    SCR_InfoFree(&info);
}

/* ---- node searches ---- */

TEST(ClauseNodes, CollectTakesDescendantsOnlyAndFindGoesOnToSiblings)
{
    Analysed a("SELECT a, b FROM t WHERE c = (SELECT d FROM u)");
    ASSERT_EQ(a.rc, 0);
    // The statement's first child is its select core; the next line confirms that before the
    // searches rely on it.
    PARSENODE *core = a.info.root->child;
    ASSERT_EQ(core->kind, NK_SELECT_CORE);
    Records<PARSENODE *> refs;
    ASSERT_EQ(SCR_CollectNodes(NK_COLUMN_REF, core, refs.array), 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < refs.size(); i++)
        names.push_back(refs[i]->text);
    // The order is that of the text, and "d" shows that the search goes down into the subquery.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));

    /* The node itself is not collected. */
    Records<PARSENODE *> cores;
    // The start node has the kind that is searched for, yet the call succeeds with an empty array;
    // the subquery adds no node of this kind either.
    ASSERT_EQ(SCR_CollectNodes(NK_SELECT_CORE, core, cores.array), 0);
    EXPECT_EQ(cores.size(), 0u);

    /* From the core's select list on: its own items, then the tail's. */
    PARSENODE *slot = core->child->next;
    ASSERT_EQ(slot->kind, NK_SELECT_LIST);
    PARSENODE *tables = slot;
    // The pointer is both start and result. EXPECT_EQ takes it by reference, so the comparison
    // sees the value written by the call, not the start node. The hit is the outer "t", which
    // comes before the subquery's "u".
    EXPECT_EQ(SCR_FindNode(NK_TABLE_NAME, &tables), tables);
    ASSERT_NE(tables, nullptr);
    EXPECT_STREQ(tables->text, "t");
    PARSENODE *none = slot;
    EXPECT_EQ(SCR_FindNode(NK_INSERT, &none), nullptr);
    // A search without a hit also clears the caller's pointer, so the start node has to be kept
    // elsewhere if it is needed again.
    EXPECT_EQ(none, nullptr);
    PARSENODE *self = slot;
    // Unlike SCR_CollectNodes, this search tests the start node itself. To find the next node of
    // the same kind, a caller has to move on from the hit first.
    EXPECT_EQ(SCR_FindNode(NK_SELECT_LIST, &self), slot);
}

}  // namespace
