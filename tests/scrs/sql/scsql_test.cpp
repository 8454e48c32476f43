/*
 * The SQL scanner: one table of statements with the tokens they yield, the
 * consumed text, the start condition and escape depth left behind, and the
 * lossy mark; then the state carried between analyses, the bounds of the
 * consumed text and the symbol table.
 *
 * Tokens are shown as their names (TOK_ dropped), valued ones with their
 * symbol text, single characters as themselves, joined by " | ".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scrs/sql/scsql_tok.h"

namespace {

// Indexed by token number minus TOK_NAME, so the order must follow the token constants exactly.
// The entry "274" holds a slot in the middle of the range; taking it out would shift every name
// after it by one.
const char *const token_names[] = {
    "NAME", "STRING", "INTNUM", "DECNUM", "APPROXNUM", "COMPARISON", "AGGFN",
    "ESCAPE_CLAUSE", "DATE_LIT", "TIME_LIT", "TIMESTAMP_LIT", "HEXNUM", "OJ_OPERATOR",
    "OR", "AND", "NOT", "274", "ALL", "ANY", "AS", "ASC", "BETWEEN", "BY", "CURRENT",
    "DELETE", "DESC", "DISTINCT", "EXISTS", "FN", "FROM", "FULL", "GROUP", "HAVING",
    "IN", "INNER", "IS", "INSERT", "INTO", "JOIN", "LEFT", "LIKE", "NULLX", "OF", "OJ",
    "ON", "OUTER", "ORDER", "OTHER_STATEMENT", "PARAM", "PERCENT", "RIGHT", "SELECT",
    "SET", "UNION", "UPDATE", "USER", "VALUES", "WHERE", "WITH", "TIES", "TOP", "CASE",
    "ELSE", "END", "THEN", "WHEN", "VENDOR_OPEN", "VENDOR_CLOSE", "LBRACE", "RBRACE",
    "CALL_ESCAPE",
};
// Ties the table's length to the token range, so a token added or removed inside the range stops
// the build. It counts entries only: two names swapped by mistake still compile and show up as
// failing token strings.
static_assert(std::size(token_names) == TOK_CALL_ESCAPE - TOK_NAME + 1);

// Tells whether a token carries a symbol in scsql_lval.sym. It rests on the valued tokens being
// numbered in one run from TOK_NAME to TOK_OJ_OPERATOR, the first 13 entries of token_names. For
// other tokens the tests must not read scsql_lval.sym, since nothing here shows that it was set
// for them.
bool valued(int token)
{
    return token >= TOK_NAME && token <= TOK_OJ_OPERATOR;
}

// Indexed directly by scsql_StartCondition(), so the order must match the SCSQL_SC_ constants. No
// assertion guards this table, and a condition added to the scanner without a name here would read
// past its end.
const char *const start_names[] = {"INITIAL", "FIRST", "BODY", "ESCAPE", "STOP_OTHER",
                                   "STOP_CALL"};

// What one analysis yielded, copied into strings of its own so that it stays valid after the
// scanner's symbols and text are gone. caret and message are empty when no error was reported, and
// numbers holds the raw token values for checks by position.
struct Scan {
    std::string tokens;
    std::vector<int> numbers;
    std::string text;
    std::string start;
    int depth = 0;
    int lossy = 0;
    std::string caret;
    std::string message;
    bool spelling_kept = true;   /* every valued token's symbol is its own text */
};

/* One analysis as the analyser runs it, pulling at most limit tokens. */
Scan scan(std::string_view sql, size_t limit = SIZE_MAX)
{
    // The input is set and the analysis started before the first token is pulled, and the symbol
    // table must exist by then because valued tokens take their records from it.
    Scan out;
    SCR_InputSet(sql.data(), sql.data() + sql.size());
    scsql_StartAnalysis();
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a Scan.
    EXPECT_EQ(scsql_SymTabCreate(), 1);
    for (size_t n = 0; n < limit; n++) {
        // Zero is the end of the token stream. When limit is reached first, the loop leaves the
        // rest of the statement unread and the start condition and depth as they stand, which the
        // state tests use to leave an escape open.
        int t = scsql_lex();
        if (t == 0)
            break;
        out.numbers.push_back(t);
        if (!out.tokens.empty())
            out.tokens += " | ";
        // Named tokens go through the table. The others are single characters whose token number
        // is the character code, so a comma is appended as ",".
        if (t >= TOK_NAME && t <= TOK_CALL_ESCAPE)
            out.tokens += token_names[t - TOK_NAME];
        else
            out.tokens += static_cast<char>(t);
        if (valued(t)) {
            // A valued token is shown with its symbol, so the name t gives "NAME t". The symbol is
            // then compared with the scanner's current token text, which has to happen before the
            // next scsql_lex() call moves on to another token.
            out.tokens += ' ';
            out.tokens += scsql_lval.sym->text;
            if (std::string(scsql_lval.sym->text) != scsql_get_text())
                out.spelling_kept = false;
        }
    }
    // Text, start condition, depth and mark are read before the restart and the freeing of the
    // table below, so they show the state exactly as the last token left it.
    out.text = scsql_Text();
    out.start = start_names[scsql_StartCondition()];
    out.depth = scsql_EscapeDepth();
    out.lossy = scsql_Lossy();
    // scsql_TakeError hands both strings over to the caller, who frees them. A pointer left null
    // means nothing was reported and becomes an empty string; free() accepts null, so the calls
    // below need no test.
    char *caret = nullptr, *message = nullptr;
    scsql_TakeError(&caret, &message);
    out.caret = caret != nullptr ? caret : "";
    out.message = message != nullptr ? message : "";
    free(caret);
    free(message);
    // The restart drops what the scanner has buffered, and the table is freed last. The symbol
    // pointers seen in the loop are dead from here on, which is why their texts were copied.
    scsql_restart(nullptr);
    scsql_SymTabFree();
    return out;
}

// One row of the table: a statement and all that is expected after scanning it to its end. The
// statement is a plain C string, so a row cannot hold a NUL byte; other control and high bytes are
// written as hex escapes.
struct ScanCase {
    const char *name;
    const char *sql;
    const char *tokens;
    const char *text;     /* consumed text at the end */
    const char *start;    /* start condition at the end */
    int depth;
    int lossy;
    const char *message;  /* "" when nothing was reported */
};

// The expected text is often shorter than the statement, because a statement keyword such as
// SELECT empties it: "COMMIT  SELECT a" leaves "SELECT a". The escape depth is not reset that way:
// in "{fn f(SELECT a)} x" the inner SELECT goes back to BODY with depth 1, and the brace that
// follows is dropped there and sets the lossy mark. A literal such as "\xFF" "a FROM t" is split
// in two because a hex escape would otherwise take the letter a as one more digit.
const ScanCase scan_cases[] = {
    /* Statements and their first words */
    {"SemicolonIsAToken", "SELECT * FROM t;", "SELECT | * | FROM | NAME t | ;",
     "SELECT * FROM t;", "BODY", 0, 0, ""},
    {"DoubledQuoteStaysInString", "select a FROM T where b='x''y'",
     "SELECT | NAME a | FROM | NAME T | WHERE | NAME b | COMPARISON = | STRING 'x''y'",
     "select a FROM T where b='x''y'", "BODY", 0, 0, ""},
    {"DoubledQuoteStaysInQuotedName", "SELECT \"a\"\"b\", \"\"\"c\" x, `d``e` FROM q1",
     "SELECT | NAME \"a\"\"b\" | , | NAME \"\"\"c\" | NAME x | , | NAME `d``e` | FROM | NAME q1",
     "SELECT \"a\"\"b\", \"\"\"c\" x, `d``e` FROM q1", "BODY", 0, 0, ""},
    {"AdjacentQuotedNamesWithABlank", "SELECT \"a\" \"b\" FROM q1",
     "SELECT | NAME \"a\" | NAME \"b\" | FROM | NAME q1", "SELECT \"a\" \"b\" FROM q1", "BODY",
     0, 0, ""},
    {"OtherStatementThenEnd", "COMMIT", "OTHER_STATEMENT", "", "STOP_OTHER", 0, 0, ""},
    {"OtherStatementEndsAtOneBlank", "BEGIN TRAN", "OTHER_STATEMENT", "", "FIRST", 0, 0, ""},
    {"CallEscapeThenEnd", "{call p(?)}", "CALL_ESCAPE", "", "FIRST", 0, 0, ""},
    {"SelectedIsAnotherStatement", "SELECTED x", "OTHER_STATEMENT", "", "FIRST", 0, 0, ""},
    {"UpdateInsertDelete", "update t set a=1",
     "UPDATE | NAME t | SET | NAME a | COMPARISON = | INTNUM 1", "update t set a=1", "BODY",
     0, 0, ""},
    {"InsertValues", "INSERT INTO t VALUES (?, NULL, USER)",
     "INSERT | INTO | NAME t | VALUES | ( | PARAM | , | NULLX | , | USER | )",
     "INSERT INTO t VALUES (?, NULL, USER)", "BODY", 0, 0, ""},
    {"PositionedDelete", "DELETE FROM t WHERE CURRENT OF c",
     "DELETE | FROM | NAME t | WHERE | CURRENT | OF | NAME c",
     "DELETE FROM t WHERE CURRENT OF c", "BODY", 0, 0, ""},
    {"SubqueryKeywordEmptiesText", "SELECT a FROM t WHERE EXISTS (SELECT b FROM u)",
     "SELECT | NAME a | FROM | NAME t | WHERE | EXISTS | ( | SELECT | NAME b | FROM | NAME u | )",
     "SELECT b FROM u)", "BODY", 0, 0, ""},
    {"AggregatesAreValued", "SELECT count(*), Max(a) FROM t",
     "SELECT | AGGFN count | ( | * | ) | , | AGGFN Max | ( | NAME a | ) | FROM | NAME t",
     "SELECT count(*), Max(a) FROM t", "BODY", 0, 0, ""},
    {"Comparisons", "SELECT a FROM t WHERE a<>1 OR a<=2 AND NOT a>=3 OR a<b OR a>b",
     "SELECT | NAME a | FROM | NAME t | WHERE | NAME a | COMPARISON <> | INTNUM 1 | OR | "
     "NAME a | COMPARISON <= | INTNUM 2 | AND | NOT | NAME a | COMPARISON >= | INTNUM 3 | OR | "
     "NAME a | COMPARISON < | NAME b | OR | NAME a | COMPARISON > | NAME b",
     "SELECT a FROM t WHERE a<>1 OR a<=2 AND NOT a>=3 OR a<b OR a>b", "BODY", 0, 0, ""},
    {"OuterJoinOperators", "SELECT a FROM t, u WHERE t.k*=u.k AND t.j=*u.j",
     "SELECT | NAME a | FROM | NAME t | , | NAME u | WHERE | NAME t | . | NAME k | "
     "OJ_OPERATOR *= | NAME u | . | NAME k | AND | NAME t | . | NAME j | OJ_OPERATOR =* | "
     "NAME u | . | NAME j",
     "SELECT a FROM t, u WHERE t.k*=u.k AND t.j=*u.j", "BODY", 0, 0, ""},

    /* Two-word keywords and the longest match */
    {"LeftOuterWithTwoBlanks", "SELECT x FROM a LEFT  OUTER JOIN b ON a.k=b.k",
     "SELECT | NAME x | FROM | NAME a | LEFT | OUTER | JOIN | NAME b | ON | NAME a | . | "
     "NAME k | COMPARISON = | NAME b | . | NAME k",
     "SELECT x FROM a LEFT OUTER JOIN b ON a.k=b.k", "BODY", 0, 0, ""},
    {"LeftThenLineBreakIsAName", "SELECT x FROM a LEFT\nOUTER JOIN b",
     "SELECT | NAME x | FROM | NAME a | NAME LEFT | OUTER | JOIN | NAME b",
     "SELECT x FROM a LEFT OUTER JOIN b", "BODY", 0, 0, ""},
    {"JoinKindsWithTabs", "SELECT x FROM a RIGHT\tJOIN b INNER JOIN c FULL OUTER JOIN d",
     "SELECT | NAME x | FROM | NAME a | RIGHT | JOIN | NAME b | INNER | JOIN | NAME c | FULL | "
     "OUTER | JOIN | NAME d",
     "SELECT x FROM a RIGHT JOIN b INNER JOIN c FULL OUTER JOIN d", "BODY", 0, 0, ""},
    {"LoneJoinWordsAreNames", "SELECT left, inner, full, right FROM t",
     "SELECT | NAME left | , | NAME inner | , | NAME full | , | NAME right | FROM | NAME t",
     "SELECT left, inner, full, right FROM t", "BODY", 0, 0, ""},
    {"OrderBy", "SELECT * FROM t ORDER BY c", "SELECT | * | FROM | NAME t | ORDER | BY | NAME c",
     "SELECT * FROM t ORDER BY c", "BODY", 0, 0, ""},
    {"OrdersIsAName", "SELECT orders FROM t ORDERS BY c",
     "SELECT | NAME orders | FROM | NAME t | NAME ORDERS | BY | NAME c",
     "SELECT orders FROM t ORDERS BY c", "BODY", 0, 0, ""},
    {"SelectedInsideIsAName", "SELECT selected FROM t", "SELECT | NAME selected | FROM | NAME t",
     "SELECT selected FROM t", "BODY", 0, 0, ""},
    {"MinusInsideAName", "SELECT x-1 FROM t", "SELECT | NAME x-1 | FROM | NAME t",
     "SELECT x-1 FROM t", "BODY", 0, 0, ""},
    {"MinusBetweenBlanks", "SELECT x - 1 FROM t",
     "SELECT | NAME x | - | INTNUM 1 | FROM | NAME t", "SELECT x - 1 FROM t", "BODY", 0, 0, ""},

    /* Stop conditions */
    {"TwoBlanksSkippedAfterOtherWord", "COMMIT  SELECT a", "OTHER_STATEMENT | SELECT | NAME a",
     "SELECT a", "BODY", 0, 0, ""},
    {"LineFeedEndsOtherStatement", "COMMIT\nSELECT a", "OTHER_STATEMENT", "", "FIRST", 0, 0, ""},
    {"OneBlankEndsCallEscape", "{ SELECT a", "CALL_ESCAPE", "", "FIRST", 0, 0, ""},
    {"TwoBlanksSkippedAfterCallEscape", "{  SELECT a", "CALL_ESCAPE | SELECT | NAME a",
     "SELECT a", "BODY", 0, 0, ""},
    {"DigitsBeforeFirstWordDropped", "1 SELECT a", "SELECT | NAME a", "SELECT a", "BODY", 0, 1,
     ""},
    {"LineFeedBeforeFirstWordSkipped", "\n\nSELECT a", "SELECT | NAME a", "SELECT a", "BODY", 0,
     0, ""},

    /* @ forms */
    {"AtForms", "SELECT t@srv, t@ srv, a@12, @v, @@x, \"@v\", \"a@1\" FROM t",
     "SELECT | NAME t | NAME @srv | , | NAME t | @ | NAME srv | , | NAME a@12 | , | NAME @v | , | "
     "NAME @@x | , | NAME \"@v\" | , | NAME \"a@1\" | FROM | NAME t",
     "SELECT t@srv, t@ srv, a@12, @v, @@x, \"@v\", \"a@1\" FROM t", "BODY", 0, 0, ""},
    {"QuotedNames", "SELECT \"my col\", `1 x`, \"a-b#$\" FROM t",
     "SELECT | NAME \"my col\" | , | NAME `1 x` | , | NAME \"a-b#$\" | FROM | NAME t",
     "SELECT \"my col\", `1 x`, \"a-b#$\" FROM t", "BODY", 0, 0, ""},
    {"NameBytesAboveAscii", "SELECT \xC3\xA9t\xC3\xA9 FROM t",
     "SELECT | NAME \xC3\xA9t\xC3\xA9 | FROM | NAME t", "SELECT \xC3\xA9t\xC3\xA9 FROM t", "BODY",
     0, 0, ""},

    /* Numbers */
    {"Numbers", "SELECT a -1.5, a - 1.5, +5, -.5, 1e5, -1.5E-3, .5e2, 0x1F, 1. FROM t",
     "SELECT | NAME a | DECNUM -1.5 | , | NAME a | - | DECNUM 1.5 | , | + | INTNUM 5 | , | "
     "DECNUM -.5 | , | APPROXNUM 1e5 | , | APPROXNUM -1.5E-3 | , | APPROXNUM .5e2 | , | "
     "HEXNUM 0x1F | , | DECNUM 1. | FROM | NAME t",
     "SELECT a -1.5, a - 1.5, +5, -.5, 1e5, -1.5E-3, .5e2, 0x1F, 1. FROM t", "BODY", 0, 0, ""},

    /* Escapes */
    {"AndIsANameInsideEscape", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x AND a.y=b.y}",
     "SELECT | * | FROM | LBRACE | OJ | NAME a | LEFT | OUTER | JOIN | NAME b | ON | NAME a | . | "
     "NAME x | COMPARISON = | NAME b | . | NAME x | NAME AND | NAME a | . | NAME y | "
     "COMPARISON = | NAME b | . | NAME y | RBRACE",
     "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x AND a.y=b.y}", "BODY", 0, 0, ""},
    {"KeywordsKnownInsideEscape", "SELECT {oj a FULL OUTER JOIN b ON a.x IN (1) AND NOT a.y AS z}",
     "SELECT | LBRACE | OJ | NAME a | FULL | OUTER | JOIN | NAME b | ON | NAME a | . | NAME x | "
     "IN | ( | INTNUM 1 | ) | NAME AND | NAME NOT | NAME a | . | NAME y | NAME AS | NAME z | "
     "RBRACE",
     "SELECT {oj a FULL OUTER JOIN b ON a.x IN (1) AND NOT a.y AS z}", "BODY", 0, 0, ""},
    {"FunctionEscapeThenBodyKeywords", "SELECT {fn CONCAT(a, b)} AS c FROM t",
     "SELECT | LBRACE | FN | NAME CONCAT | ( | NAME a | , | NAME b | ) | RBRACE | AS | NAME c | "
     "FROM | NAME t",
     "SELECT {fn CONCAT(a, b)} AS c FROM t", "BODY", 0, 0, ""},
    {"NestedEscapes", "SELECT {fn f({fn g(x)})} a",
     "SELECT | LBRACE | FN | NAME f | ( | LBRACE | FN | NAME g | ( | NAME x | ) | RBRACE | ) | "
     "RBRACE | NAME a",
     "SELECT {fn f({fn g(x)})} a", "BODY", 0, 0, ""},
    {"OpenEscapeAtEnd", "SELECT {fn x(", "SELECT | LBRACE | FN | NAME x | (", "SELECT {fn x(",
     "ESCAPE", 1, 0, ""},
    {"StatementKeywordInsideEscapeKeepsDepth", "SELECT {fn f(SELECT a)} x",
     "SELECT | LBRACE | FN | NAME f | ( | SELECT | NAME a | ) | NAME x", "SELECT a) x", "BODY",
     1, 1, ""},
    {"DateLiteralInsideEscape", "SELECT * FROM t WHERE d={d '2001-12-31'}",
     "SELECT | * | FROM | NAME t | WHERE | NAME d | COMPARISON = | LBRACE | "
     "DATE_LIT d '2001-12-31' | RBRACE",
     "SELECT * FROM t WHERE d={d '2001-12-31'}", "BODY", 0, 0, ""},
    {"DateLiteralOutsideEscape", "SELECT d '2001-12-31' FROM t",
     "SELECT | NAME d | STRING '2001-12-31' | FROM | NAME t", "SELECT d '2001-12-31' FROM t",
     "BODY", 0, 0, ""},
    {"TimeAndTimestampLiterals", "SELECT {t '12:34:56'}, {ts  '2001-12-31  12:34:56.125'}",
     "SELECT | LBRACE | TIME_LIT t '12:34:56' | RBRACE | , | LBRACE | "
     "TIMESTAMP_LIT ts  '2001-12-31  12:34:56.125' | RBRACE",
     "SELECT {t '12:34:56'}, {ts  '2001-12-31  12:34:56.125'}", "BODY", 0, 0, ""},
    {"VendorEscape",
     "SELECT * FROM --(*vendor(Microsoft), product(ODBC) oj a LEFT OUTER JOIN b ON a.x=b.x*)--",
     "SELECT | * | FROM | VENDOR_OPEN | OJ | NAME a | LEFT | OUTER | JOIN | NAME b | ON | "
     "NAME a | . | NAME x | COMPARISON = | NAME b | . | NAME x | VENDOR_CLOSE",
     "SELECT * FROM --(*vendor(Microsoft), product(ODBC) oj a LEFT OUTER JOIN b ON a.x=b.x*)--",
     "BODY", 0, 0, ""},
    {"EscapeClause", "SELECT a FROM t WHERE b LIKE 'x!%' ESCAPE '!' OR c LIKE ? {escape '\\'}",
     "SELECT | NAME a | FROM | NAME t | WHERE | NAME b | LIKE | STRING 'x!%' | "
     "ESCAPE_CLAUSE ESCAPE '!' | OR | NAME c | LIKE | PARAM | LBRACE | "
     "ESCAPE_CLAUSE escape '\\' | RBRACE",
     "SELECT a FROM t WHERE b LIKE 'x!%' ESCAPE '!' OR c LIKE ? {escape '\\'}", "BODY", 0, 0,
     ""},

    /* White space folding */
    {"LineBreakAndIndentAsOneBlank", "SELECT a,\n\tb  FROM t",
     "SELECT | NAME a | , | NAME b | FROM | NAME t", "SELECT a, b FROM t", "BODY", 0, 0, ""},
    {"BlanksBeforeLineFeedAsTwo", "SELECT a \r\n  b FROM t",
     "SELECT | NAME a | NAME b | FROM | NAME t", "SELECT a  b FROM t", "BODY", 0, 0, ""},

    /* Text dropped or folded: lossy */
    {"BangDropped", "SELECT a FROM t WHERE a != b",
     "SELECT | NAME a | FROM | NAME t | WHERE | NAME a | COMPARISON = | NAME b",
     "SELECT a FROM t WHERE a = b", "BODY", 0, 1, ""},
    {"BarsDropped", "SELECT a || b FROM t", "SELECT | NAME a | NAME b | FROM | NAME t",
     "SELECT a  b FROM t", "BODY", 0, 1, ""},
    {"BracketsDropped", "SELECT [x] FROM t", "SELECT | NAME x | FROM | NAME t",
     "SELECT x FROM t", "BODY", 0, 1, ""},
    {"LineComment", "SELECT a --c\nFROM t",
     "SELECT | NAME a | - | - | NAME c | FROM | NAME t", "SELECT a --c FROM t", "BODY", 0, 1,
     ""},
    {"CommentOpenerInsideName", "SELECT a--b, @v--w\nFROM t",
     "SELECT | NAME a--b | , | NAME @v--w | FROM | NAME t", "SELECT a--b, @v--w FROM t", "BODY",
     0, 1, ""},
    {"BlockComment", "SELECT /*c*/ a FROM t",
     "SELECT | / | * | NAME c | * | / | NAME a | FROM | NAME t", "SELECT /*c*/ a FROM t", "BODY",
     0, 1, ""},
    {"CommentInsideEscape", "SELECT {fn f(a --x\n)}",
     "SELECT | LBRACE | FN | NAME f | ( | NAME a | - | - | NAME x | ) | RBRACE",
     "SELECT {fn f(a --x )}", "BODY", 0, 1, ""},
    {"VendorCloserInBody", "SELECT a*)--",
     "SELECT | NAME a | * | ) | - | -", "SELECT a*)--", "BODY", 0, 1, ""},
    {"BraceCloserInBody", "SELECT a} FROM t", "SELECT | NAME a | FROM | NAME t",
     "SELECT a FROM t", "BODY", 0, 1, ""},
    {"QuoteOpenAtLineEnd", "SELECT 'abc\nFROM t", "SELECT | FROM | NAME t", "SELECT  FROM t",
     "BODY", 0, 1, "Unterminated string literal."},
    {"QuoteOpenAtInputEnd", "SELECT 'abc", "SELECT | NAME abc", "SELECT abc", "BODY", 0, 1, ""},
    {"HighByteOutsideLiteral", "SELECT \xFF" "a FROM t", "SELECT | NAME a | FROM | NAME t",
     "SELECT a FROM t", "BODY", 0, 1, ""},
    {"QuotedNameWithDot", "SELECT \"a.b\" FROM t",
     "SELECT | NAME a | . | NAME b | FROM | NAME t", "SELECT a.b FROM t", "BODY", 0, 1, ""},
    {"ControlByteDropped", "SELECT a\x01 FROM t", "SELECT | NAME a | FROM | NAME t",
     "SELECT a FROM t", "BODY", 0, 1, ""},

    /* Bytes kept inside literals: not lossy */
    {"HighByteInsideLiteral", "SELECT '\xFF' FROM t", "SELECT | STRING '\xFF' | FROM | NAME t",
     "SELECT '\xFF' FROM t", "BODY", 0, 0, ""},
    {"MarkerBytesInsideLiteral", "SELECT '\x01\x01\x01' FROM t",
     "SELECT | STRING '\x01\x01\x01' | FROM | NAME t", "SELECT '\x01\x01\x01' FROM t", "BODY", 0,
     0, ""},
    {"CommentOpenerInsideQuotedName", "SELECT \"a--b\", a-b FROM t",
     "SELECT | NAME \"a--b\" | , | NAME a-b | FROM | NAME t", "SELECT \"a--b\", a-b FROM t",
     "BODY", 0, 0, ""},
    {"CommentOpenersInsideLiteral", "SELECT '--/*' FROM t",
     "SELECT | STRING '--/*' | FROM | NAME t", "SELECT '--/*' FROM t", "BODY", 0, 0, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase. Without it a failing row would be printed as the raw bytes of the struct, mostly
// pointers.
void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

// Has no set-up of its own: scan() starts and cleans up the scanner for each row, so rows can run
// in any order or alone.
class ScanTable : public testing::TestWithParam<ScanCase> {};

// Runs once per row. The checks are EXPECTs, so a row that fails on its tokens still reports its
// text, state and mark, which together show where the scan went another way. The members of Scan
// are strings, so comparing them with the row's C strings compares contents, not addresses.
TEST_P(ScanTable, TokensTextStateAndMark)
{
    const ScanCase &c = GetParam();
    Scan s = scan(c.sql);
    EXPECT_EQ(s.tokens, c.tokens);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.start, c.start);
    EXPECT_EQ(s.depth, c.depth);
    EXPECT_EQ(s.lossy, c.lossy);
    EXPECT_EQ(s.message, c.message);
    EXPECT_TRUE(s.spelling_kept);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Scanner, ScanTable, testing::ValuesIn(scan_cases),
                         [](const testing::TestParamInfo<ScanCase> &info) {
                             return std::string(info.param.name);
                         });

// The caret line is the consumed text at the moment of the report with "^" after it. The
// unterminated literal is not part of that text, so the caret follows "SELECT a, ", and what is
// scanned later does not move it.
TEST(ScannerErrors, CaretStandsAtTheConsumedText)
{
    Scan s = scan("SELECT a, 'abc\n, b FROM t");
    EXPECT_EQ(s.message, "Unterminated string literal.");
    EXPECT_EQ(s.caret, "SELECT a, ^");

    /* The parser's report replaces the scanner's, from the text read so far. */
    SCR_InputSet(nullptr, nullptr);
    // Here the analysis starts on an empty input and the statement is set afterwards, the other
    // way round from scan(). That works because no token is pulled in between.
    scsql_StartAnalysis();
    const char sql[] = "SELECT a FROM";
    // The array's size counts the closing NUL, which must not reach the scanner as an input byte.
    SCR_InputSet(sql, sql + sizeof sql - 1);
    ASSERT_EQ(scsql_SymTabCreate(), 1);
    while (scsql_lex() != 0) {
    }
    // Two reports in a row, the first with the scanner's own wording. Only the second comes out of
    // scsql_TakeError, with the caret after all 13 bytes of the statement.
    scsql_error("Unterminated string literal.");
    scsql_error("syntax error");
    char *caret = nullptr, *message = nullptr;
    scsql_TakeError(&caret, &message);
    EXPECT_STREQ(caret, "SELECT a FROM^");
    EXPECT_STREQ(message, "syntax error");
    free(caret);
    free(message);
    scsql_restart(nullptr);
    scsql_SymTabFree();
}

// SELECT carries no value and comes through without a table; the name a needs a record, so it
// gives 256 and the message "memory exhausted". The test depends on no table being left over, so
// every test that creates one has to free it.
TEST(ScannerErrors, ValuedTokenWithoutSymbolTableIsAnError)
{
    const char sql[] = "SELECT a FROM t";
    SCR_InputSet(sql, sql + sizeof sql - 1);
    scsql_StartAnalysis();
    EXPECT_EQ(scsql_lex(), TOK_SELECT);
    EXPECT_EQ(scsql_lex(), 256);
    char *message = nullptr;
    // Either result may be declined with a null pointer; here only the message is wanted.
    scsql_TakeError(nullptr, &message);
    EXPECT_STREQ(message, "memory exhausted");
    free(message);
    scsql_restart(nullptr);
}

/* An analysis that stopped early leaves input, start condition and depth
 * behind; the next one must see none of it. */
TEST(ScannerState, EveryAnalysisStartsAfresh)
{
    // Five tokens end right after the opening parenthesis, so the scan stops inside the escape
    // with the rest of the statement unread.
    Scan first = scan("SELECT {fn x(a, b)} FROM t", 5);
    EXPECT_EQ(first.tokens, "SELECT | LBRACE | FN | NAME x | (");
    EXPECT_EQ(first.start, "ESCAPE");

    Scan second = scan("SELECT a FROM t WHERE a=1 AND b=2");
    EXPECT_EQ(second.tokens, "SELECT | NAME a | FROM | NAME t | WHERE | NAME a | COMPARISON = | "
                             "INTNUM 1 | AND | NAME b | COMPARISON = | INTNUM 2");
    // Counting from 0, token 8 is the AND after "a=1". Inside an escape AND is scanned as a name,
    // so this number shows that the start condition went back as well.
    EXPECT_EQ(second.numbers[8], TOK_AND);

    /* A stale depth would keep the statement in the escape after its } . */
    scan("SELECT {fn x(", 5);
    // Tokens 7 to 9 are the brace, the date literal and the closing brace, which makes AND number
    // 10 of 14. Were the depth still 1 from the scan before, the closing brace would only bring it
    // down to 1 again and AND would come out as a name.
    Scan third = scan("SELECT a FROM t WHERE a={d '2001-01-01'} AND b=2");
    ASSERT_EQ(third.numbers.size(), 14u);
    EXPECT_EQ(third.numbers[10], TOK_AND);
    EXPECT_EQ(third.depth, 0);

    /* The mark and the error are the analysis's own. */
    scan("SELECT a != b");
    Scan clean = scan("SELECT a FROM t");
    EXPECT_EQ(clean.lossy, 0);
    EXPECT_EQ(clean.message, "");

    /* The stop condition of an earlier analysis does not end the next. */
    scan("COMMIT");
    // COMMIT scanned to its end leaves STOP_OTHER behind. BEGIN must still be read as a first word
    // and give its one token.
    EXPECT_EQ(scan("BEGIN TRAN").tokens, "OTHER_STATEMENT");
}

// Separates the three resets: scsql_restart drops the input but keeps the start condition,
// scsql_ResetStart goes back to FIRST, and scsql_StartAnalysis, called just once here, does the
// full job. A second call to it would hide what this test looks at.
TEST(ScannerState, RestartAloneKeepsTheStartCondition)
{
    const char one[] = "SELECT {fn x(a";
    SCR_InputSet(one, one + sizeof one - 1);
    scsql_StartAnalysis();
    ASSERT_EQ(scsql_SymTabCreate(), 1);
    // The five tokens are SELECT, the brace, fn, x and the parenthesis, so the "a" stays unread.
    for (int i = 0; i < 5; i++)
        scsql_lex();
    EXPECT_EQ(scsql_StartCondition(), SCSQL_SC_ESCAPE);
    scsql_restart(nullptr);
    EXPECT_EQ(scsql_StartCondition(), SCSQL_SC_ESCAPE);

    /* The unread "a" is gone; in the escape AND is a name. */
    const char two[] = "AND b";
    // New input without a new analysis: the symbol table and the ESCAPE condition carry over from
    // the first statement.
    SCR_InputSet(two, two + sizeof two - 1);
    EXPECT_EQ(scsql_lex(), TOK_NAME);
    EXPECT_STREQ(scsql_lval.sym->text, "AND");

    /* The parser's reset after a complete statement: b is a first word. */
    scsql_ResetStart();
    EXPECT_EQ(scsql_StartCondition(), SCSQL_SC_FIRST);
    EXPECT_EQ(scsql_lex(), TOK_OTHER_STATEMENT);
    scsql_restart(nullptr);
    scsql_SymTabFree();
}

/* Statements longer than the consumed text: the text keeps its last bytes,
 * tokens are those of the whole statement. */
TEST(ScannerBounds, LongStatementKeepsTheTextTail)
{
    // Single blanks and no line breaks, so nothing is folded and the consumed text can be compared
    // byte for byte with the end of the statement.
    std::string sql = "SELECT c0";
    size_t items = 1;
    while (sql.size() < 40000)
        sql += ", c" + std::to_string(items++);
    sql += " FROM t";
    Scan s = scan(sql);
    // One SELECT, then items names with items - 1 commas between them, then FROM and t. With two
    // items that is 1 + 3 + 2 = 6 tokens.
    EXPECT_EQ(s.numbers.size(), 1 + (2 * items - 1) + 2);
    EXPECT_EQ(s.text.size(), SCSQL_TEXT_MAX - 1);
    // The text holds SCSQL_TEXT_MAX - 1 bytes and its NUL. The start of the statement falls away
    // without setting the lossy mark, which stands for bytes dropped or changed by the scan, not
    // for the limited window.
    EXPECT_EQ(s.text, sql.substr(sql.size() - (SCSQL_TEXT_MAX - 1)));
    EXPECT_EQ(s.lossy, 0);
    std::string tail = "| NAME c" + std::to_string(items - 1) + " | FROM | NAME t";
    EXPECT_EQ(s.tokens.substr(s.tokens.size() - tail.size()), tail);
}

// The literal is 102,402 bytes with its quotes. The symbol must hold it whole even though the
// consumed text keeps only the statement's tail: token values are not cut to the window.
TEST(ScannerBounds, HugeLiteralIsOneToken)
{
    std::string literal = "'" + std::string(100 * 1024, 'x') + "'";
    std::string sql = "SELECT " + literal + " FROM t";
    SCR_InputSet(sql.data(), sql.data() + sql.size());
    scsql_StartAnalysis();
    ASSERT_EQ(scsql_SymTabCreate(), 1);
    EXPECT_EQ(scsql_lex(), TOK_SELECT);
    EXPECT_EQ(scsql_lex(), TOK_STRING);
    EXPECT_EQ(scsql_lval.sym->text, literal);
    EXPECT_EQ(scsql_lex(), TOK_FROM);
    EXPECT_EQ(scsql_lex(), TOK_NAME);
    EXPECT_EQ(scsql_lex(), 0);
    EXPECT_EQ(std::string(scsql_Text()), sql.substr(sql.size() - (SCSQL_TEXT_MAX - 1)));
    EXPECT_EQ(scsql_Lossy(), 0);

    scsql_error("syntax error");
    char *caret = nullptr;
    scsql_TakeError(&caret, nullptr);
    ASSERT_NE(caret, nullptr);
    // A full window of SCSQL_TEXT_MAX - 1 bytes plus the caret sign, so the string needs one byte
    // more than the window for its NUL.
    EXPECT_EQ(strlen(caret), SCSQL_TEXT_MAX);
    EXPECT_EQ(caret[SCSQL_TEXT_MAX - 1], '^');
    free(caret);
    scsql_restart(nullptr);
    scsql_SymTabFree();
}

// Appends without any scanning. The pieces are 5 to 8 bytes long and add up to 38,890 bytes; since
// the text is compared after each one, the append that first crosses the window is checked as well
// as those after it. At exactly SCSQL_TEXT_MAX bytes the first byte must already be gone, because
// the NUL takes its place in the count.
TEST(ScannerBounds, TextAppendAcrossTheWindow)
{
    // The text outlives the test that filled it, so it has to be emptied before the first
    // comparison.
    scsql_TextReset();
    std::string expect;
    for (int i = 0; i < 5000; i++) {
        std::string piece = "tok" + std::to_string(i) + " ";
        scsql_TextAppend(piece.c_str());
        expect += piece;
        ASSERT_EQ(std::string(scsql_Text()),
                  expect.size() < SCSQL_TEXT_MAX ? expect
                                                 : expect.substr(expect.size() - (SCSQL_TEXT_MAX - 1)))
            << i;
    }
    scsql_TextReset();
    EXPECT_STREQ(scsql_Text(), "");
}

// 20,000 bytes come as 8,192, 8,192 and 3,616, and then 0, which is the end of input. Null bounds
// count as an empty input and also read as 0.
TEST(ScannerInput, ReadsInPiecesAndEnds)
{
    std::string text(20000, 'a');
    SCR_InputSet(text.data(), text.data() + text.size());
    std::vector<char> buf(8192);
    EXPECT_EQ(SCR_ReadInput(buf.data(), 8192), 8192);
    EXPECT_EQ(SCR_ReadInput(buf.data(), 8192), 8192);
    EXPECT_EQ(SCR_ReadInput(buf.data(), 8192), 20000 - 2 * 8192);
    EXPECT_EQ(SCR_ReadInput(buf.data(), 8192), 0);
    SCR_InputSet(nullptr, nullptr);
    EXPECT_EQ(SCR_ReadInput(buf.data(), 8192), 0);
}

// Interning compares texts exactly, case included, and returns the same record for equal texts, so
// callers can compare pointers instead of strings.
TEST(ScannerSymbols, EqualTextsShareOneRecord)
{
    ASSERT_EQ(scsql_SymTabCreate(), 1);
    SQLSYMBOL *abc = scsql_SymIntern("'abc'");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(scsql_SymIntern("'abc'"), abc);
    SQLSYMBOL *upper = scsql_SymIntern("'ABC'");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, abc);
    EXPECT_STREQ(abc->text, "'abc'");
    EXPECT_STREQ(upper->text, "'ABC'");
    /* A sorted run of texts makes the deepest tree; all must stay found. */
    std::vector<SQLSYMBOL *> run;
    // The numbers have six digits throughout, so the order of the texts is the order of the
    // numbers and each insertion goes in as the new largest. The string passed is a temporary that
    // is gone after the statement, so the later lookups also need the table to keep its own copy.
    for (int i = 0; i < 2000; i++)
        run.push_back(scsql_SymIntern(("n" + std::to_string(100000 + i)).c_str()));
    for (int i = 0; i < 2000; i++)
        EXPECT_EQ(scsql_SymIntern(("n" + std::to_string(100000 + i)).c_str()), run[i]);
    // The second call checks that freeing without a table does nothing harmful. After that,
    // interning returns null instead of making a new table, and the pointers collected above must
    // not be used any more.
    scsql_SymTabFree();
    scsql_SymTabFree();
    EXPECT_EQ(scsql_SymIntern("x"), nullptr);
}

// Five values come out: a twice, the two literals and t. Both a tokens share one record, while
// 'abc' and 'ABC' differ in case and keep two.
TEST(ScannerSymbols, TokensOfOneAnalysisShareRecords)
{
    const char sql[] = "SELECT a, a, 'abc', 'ABC' FROM t";
    SCR_InputSet(sql, sql + sizeof sql - 1);
    scsql_StartAnalysis();
    ASSERT_EQ(scsql_SymTabCreate(), 1);
    std::vector<SQLSYMBOL *> values;
    for (int t; (t = scsql_lex()) != 0;)
        if (valued(t))
            values.push_back(scsql_lval.sym);
    // Fatal, because the checks below index into the vector.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], values[1]);
    EXPECT_NE(values[2], values[3]);
    scsql_restart(nullptr);
    scsql_SymTabFree();
}

}  // namespace
