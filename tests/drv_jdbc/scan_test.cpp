/*
 * The SQL text of a JDBC statement: the driver's text, the agent's scanned
 * text, the marker count, the properties and the kind of each input, and
 * two threads classifying at once, each with its own marker numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "drv_jdbc/j-scan.h"

namespace {

// Feeds SQL texts to JDBC_ClassifySQL and jdbc_AllQueries and compares what comes back with
// expectations written out by hand. Each row of the two tables becomes a test of its own, named by
// the row. The classification rows check both resulting texts, the counts, the properties, the
// kind and the return value in one go. Two further tests classify twice into one record and
// classify from two threads at once. Each SQLINFO starts zeroed, and its texts are released with
// RS_FreeSqlInfoTexts after the checks.
struct SCAN_CASE {
    const char *name;
    const char *input;
    // Expected info.text. In the rows where an escape becomes null, blanks fill it up to its old
    // width: "{fn null}" has 9 characters, so it turns into "null" and 5 blanks.
    const char *text;
    // Expected info.exec_text, where markers outside literals, comments and escapes become :1, :2
    // and so on, and escapes other than calls vanish.
    const char *exec_text;
    // Counts markers inside dropped escapes too, so it can be higher than the number of markers
    // left in exec_text.
    uint16_t n_input;
    // In these rows 4 goes with a call whose markers are numbered in exec_text, 2 with numbered
    // markers in other statements, and 0 with an exec_text that has none.
    uint16_t properties;
    // The rows expect 1 for a query, also in parentheses, 2 for insert, update and delete, 3 for
    // calls and other texts, and 0 where the scan fails.
    int16_t kind;
    // The return value: 0, or 68 when an escape is never closed.
    int answer;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const SCAN_CASE &c, std::ostream *os) { *os << c.name; }

// The counter runs on through nested escapes. In NestedEscapeContinuesCounter the first marker is
// :1, the two inside the escapes use up 2 and 3 and vanish with them, and the last one is
// therefore :4, with n_input 4.
const SCAN_CASE SCAN_CASES[] = {
    {"MarkerOutsideLiteralOnly", "select * from t where a = ? and b = '?'",
     "select * from t where a = ? and b = '?'", "select * from t where a = :1 and b = '?'", 1, 2,
     1, 0},
    {"LeadingBlanksDropped", "  \t select 1", "select 1", "select 1", 0, 0, 1, 0},
    {"DoubledQuoteStaysInside", "select 'it''s ?' , ? from t", "select 'it''s ?' , ? from t",
     "select 'it''s ?' , :1 from t", 1, 2, 1, 0},
    {"DoubledDoubleQuote", "select \"a\"\"?\" from t where x = ?",
     "select \"a\"\"?\" from t where x = ?", "select \"a\"\"?\" from t where x = :1", 1, 2, 1, 0},
    {"ProcedureCall", "{call p(?, ?)}", "{call p(?, ?)}", "p(:1, :2)", 2, 4, 3, 0},
    {"ProcedureWithReturn", "{?= call f(?)}", "{?= call f(?)}", ":1:= f(:2)", 2, 4, 3, 0},
    {"DateEscapeDropped", "select * from t where d = {d '2001-01-01'}",
     "select * from t where d = {d '2001-01-01'}", "select * from t where d = ", 0, 0, 1, 0},
    {"FnNullRewritten", "select {fn null} from t", "select null      from t",
     "select  from t", 0, 0, 1, 0},
    {"FnNullCapitalFn", "select {FN null} from t", "select null      from t",
     "select  from t", 0, 0, 1, 0},
    {"FnNullCapitalNullKept", "select {fn NULL} from t", "select {fn NULL} from t",
     "select  from t", 0, 0, 1, 0},
    {"FnParenNull", "select {fn (null)} x", "select null        x", "select  x", 0, 0, 1, 0},
    {"FnEmptyParens", "select { fn () } x", "select null      x", "select  x", 0, 0, 1, 0},
    {"FnNullInLiteralUnchanged", "insert into t values ('{fn null}', {fn null})",
     "insert into t values ('{fn null}', null     )", "insert into t values ('{fn null}', )",
     0, 0, 2, 0},
    {"FnNullifNotRewritten", "select {fn nullif(a, b)} from t",
     "select {fn nullif(a, b)} from t", "select  from t", 0, 0, 1, 0},
    {"NestedEscapeContinuesCounter", "select ? , {fn f(?, {fn g(?)})} , ? from t",
     "select ? , {fn f(?, {fn g(?)})} , ? from t", "select :1 ,  , :4 from t", 4, 2, 1, 0},
    {"NestedCallMarksNothing", "{fn x({call p(?)})}", "{fn x({call p(?)})}", "", 1, 0, 3, 0},
    {"VendorCommentCall", "--*(Vendor a, b, call p(?)--*)", "--*(Vendor a, b, call p(?)--*)",
     "p(:1)", 1, 4, 3, 0},
    {"VendorCommentOther", "select 1 --*(Vendor x, y, anything--*) from t",
     "select 1 --*(Vendor x, y, anything--*) from t", "select 1  from t", 0, 0, 1, 0},
    {"VendorMarkerWithoutParen", "select 1 --* x", "select 1 --* x", "select 1 --* x", 0, 0, 1,
     0},
    {"SemicolonBetween", "delete from a; delete from b", "delete from a; delete from b",
     "delete from a;\ndelete from b", 0, 0, 2, 0},
    {"FinalSemicolonDropped", "update t set a = 1 ;  \t", "update t set a = 1 ;  \t",
     "update t set a = 1 ", 0, 0, 2, 0},
    {"ControlCharacters", "select\r\n1,\t2\x01", "select\r\n1,\t2\x01", "select\n\n1, 2 ", 0, 0,
     1, 0},
    {"UnclosedFn", "select {fn abs(?) from t", "select {fn abs(?) from t", "select ", 0, 0, 0,
     68},
    {"SelectStarIsOther", "SELECT*from t", "SELECT*from t", "SELECT*from t", 0, 0, 3, 0},
    {"ParenthesisedUnion", "((select a from t) union (select b from u))",
     "((select a from t) union (select b from u))", "((select a from t) union (select b from u))",
     0, 0, 1, 0},
    {"InsertIsKind2", "INSERT INTO t VALUES (?)", "INSERT INTO t VALUES (?)",
     "INSERT INTO t VALUES (:1)", 1, 2, 2, 0},
    {"ExecIsOther", "exec p ?", "exec p ?", "exec p :1", 1, 2, 3, 0},
    {"MarkerInFnEscapeCounted", "SELECT {fn UCASE(?)} FROM t WHERE n = 3",
     "SELECT {fn UCASE(?)} FROM t WHERE n = 3", "SELECT  FROM t WHERE n = 3", 1, 0, 1, 0},
    {"LineCommentQuoteIsText", "SELECT n FROM t -- don't\nWHERE s = ?",
     "SELECT n FROM t -- don't\nWHERE s = ?", "SELECT n FROM t -- don't\nWHERE s = :1", 1, 2, 1,
     0},
    {"BlockCommentMarkerIsText", "select /* ? 'x */ a from t where b = ?",
     "select /* ? 'x */ a from t where b = ?", "select /* ? 'x */ a from t where b = :1", 1, 2, 1,
     0},
    {"QuoteAfterSemicolon", "select 1 from a;'?'", "select 1 from a;'?'",
     "select 1 from a;\n'?'", 0, 0, 1, 0},
    {"MarkerAfterSemicolon", "select 1 from a; ?", "select 1 from a; ?",
     "select 1 from a;\n:1", 1, 2, 1, 0},
    {"CloseBraceOutsideIsPlain", "select '}' , } from t", "select '}' , } from t",
     "select '}' , } from t", 0, 0, 1, 0},
};

class Classify : public ::testing::TestWithParam<SCAN_CASE> {};

TEST_P(Classify, TextsCountsKind)
{
    const SCAN_CASE &c = GetParam();
    SQLINFO info{};
    // No row expects 0xFFFF, so a call that leaves the properties unwritten fails.
    uint16_t properties = 0xFFFF;
    // An EXPECT, so that the row answering 68 still goes on to have its texts and counts compared.
    EXPECT_EQ(JDBC_ClassifySQL(&info, c.input, &properties), c.answer);
    // Building a std::string from a null pointer is undefined, so the test stops here if a text is
    // absent.
    ASSERT_NE(info.text, nullptr);
    ASSERT_NE(info.exec_text, nullptr);
    EXPECT_EQ(std::string(info.text), c.text);
    EXPECT_EQ(std::string(info.exec_text), c.exec_text);
    EXPECT_EQ(info.n_input, c.n_input);
    EXPECT_EQ(properties, c.properties);
    EXPECT_EQ(info.kind, c.kind);
    // Holds for "{?= call f(?)}" as well: its return marker counts as an input, which makes
    // n_input 2.
    EXPECT_EQ(info.n_output, 0);
    RS_FreeSqlInfoTexts(&info);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scan, Classify, ::testing::ValuesIn(SCAN_CASES),
                         [](const ::testing::TestParamInfo<SCAN_CASE> &i) {
                             return std::string(i.param.name);
                         });

struct QUERIES_CASE {
    const char *name;
    const char *text;
    bool all_queries;
};

void PrintTo(const QUERIES_CASE &c, std::ostream *os) { *os << c.name; }

// A semicolon separates statements when it stands outside quotes, comments and escapes. In
// SemicolonInEscape the first one is part of a literal, the second ends the select, and the update
// after it makes the answer false.
const QUERIES_CASE QUERIES_CASES[] = {
    {"OneSelect", "SELECT 1", true},
    {"SelectThenDelete", "SELECT 1; DELETE FROM t", false},
    {"DeleteWithoutBlank", "select 1;delete from t", false},
    {"TwoSelects", "select 1; (select 2)", true},
    {"FinalSemicolonAndBlanks", "select 1 ;  \n", true},
    {"SemicolonInLiteral", "select ';delete from t' from t", true},
    {"SemicolonInDoubleQuotes", "select \"a;b\" from t", true},
    {"SemicolonInLineComment", "select 1 -- ; delete from t\n", true},
    {"SemicolonInBlockComment", "select 1 /* ; delete */ ; select 2", true},
    {"SemicolonInEscape", "select {fn concat('a', ';')} ; update t set a = 1", false},
    {"UpdateAfterComment", "select 1 -- x\n; update t set a = 1", false},
    {"InsertAlone", "insert into t values (1)", false},
};

class AllQueries : public ::testing::TestWithParam<QUERIES_CASE> {};

TEST_P(AllQueries, EveryStatementIsAQuery)
{
    EXPECT_EQ(jdbc_AllQueries(GetParam().text), GetParam().all_queries);
}

INSTANTIATE_TEST_SUITE_P(Texts, AllQueries, ::testing::ValuesIn(QUERIES_CASES),
                         [](const ::testing::TestParamInfo<QUERIES_CASE> &i) {
                             return std::string(i.param.name);
                         });

TEST(Classify, ReclassifyingFreesTheEarlierTexts)
{
    // One record serves both calls. The first leaves a text with :1 and a count of 1, so the
    // checks below fail if anything of it remains. The null third argument shows that the
    // properties are optional.
    SQLINFO info{};
    ASSERT_EQ(JDBC_ClassifySQL(&info, "select ? from t", nullptr), 0);
    ASSERT_EQ(JDBC_ClassifySQL(&info, "delete from t", nullptr), 0);
    EXPECT_STREQ(info.exec_text, "delete from t");
    EXPECT_EQ(info.n_input, 0);
    RS_FreeSqlInfoTexts(&info);
}

/* Each classification numbers its own markers from 1. */
TEST(Classify, TwoThreadsKeepTheirOwnNumbers)
{
    // Reports through ok and stops at the first mismatch. The && chain reads exec_text after the
    // call has answered 0, and the texts are freed in a failing round too.
    auto run = [](const char *sql, const char *expected, uint16_t n, bool *ok) {
        *ok = true;
        for (int i = 0; i < 2000 && *ok; ++i) {
            SQLINFO info{};
            *ok = JDBC_ClassifySQL(&info, sql, nullptr) == 0 &&
                  std::string(info.exec_text) == expected && info.n_input == n;
            RS_FreeSqlInfoTexts(&info);
        }
    };
    bool a = false, b = false;
    std::thread one(run, "select ?, ?, ? from t", "select :1, :2, :3 from t", 3, &a);
    // Expects a count of 2 with just :1 in the text, as the second marker disappears with its
    // escape. A counter shared with the other thread would disturb both results.
    std::thread two(run, "{call p(?, {fn f(?)})}", "p(:1, )", 2, &b);
    // Both joins come before a and b are read, since the threads write them without a lock.
    one.join();
    two.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

}  // namespace
