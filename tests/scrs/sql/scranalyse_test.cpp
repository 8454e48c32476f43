/*
 * Tests of the statement grammar and the analysis: tree shapes and rendered
 * texts, the lossy mark, a round trip over a corpus with seeded mutations,
 * hostile depth and length, failing parses, and analyses on several threads.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scrs/sql/scrinfo.h"
#include "scrs/sql/scslock.h"
#include "scrs/sql/scsql_tok.h"
#include "scrs/sql/sctree.h"
#include "support/child.h"
#include "util/utthread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Guards the leak check in FailingParsesLeaveNothingBehind, which exists only when the sanitizer
// header above is included.
#define TVX_ASAN 1
#else
#define TVX_ASAN 0
#endif
/* Sanitizers reserve shadow memory that no address-space limit admits. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TVX_SHADOW_MEMORY 1
#else
// Always defined, as 0 or 1, because the limit tests read it in an ordinary if; their bodies are
// thus compiled in all builds and skipped at run time.
#define TVX_SHADOW_MEMORY 0
#endif

namespace {

/* The node reached from the root by a path "74/72/86": each step the first
 * child of that kind, or "K@i" the i-th child, which must be of kind K. */
const PARSENODE *follow(const PARSENODE *root, const std::string &path)
{
    std::stringstream steps(path);
    std::string step;
    const PARSENODE *node = nullptr;
    bool first = true;
    while (std::getline(steps, step, '/')) {
        const size_t at = step.find('@');
        // Without an '@' the position is npos and substr takes the whole step, so both forms of a
        // step are read here.
        const uint32_t kind = static_cast<uint32_t>(std::stoul(step.substr(0, at)));
        if (first) {
            // The first step names the root itself and does not descend. A null root or another
            // kind ends the walk with null.
            node = root != nullptr && root->kind == kind ? root : nullptr;
            first = false;
        } else if (at != std::string::npos) {
            const PARSENODE *child = node->child;
            // Counts siblings from 0 whatever their kind: "68@1" is the second child, and it must
            // be of kind 68 or the path fails.
            for (int i = std::stoi(step.substr(at + 1)); child != nullptr && i > 0; i--)
                child = child->next;
            node = child != nullptr && child->kind == kind ? child : nullptr;
        } else {
            const PARSENODE *child = node->child;
            while (child != nullptr && child->kind != kind)
                child = child->next;
            node = child;
        }
        // Stops before the next step would read the children of a null node.
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

/* A tree as kinds: 74(72(53(42) 73 ...)) for failure messages. */
std::string shape(const PARSENODE *node)
{
    std::string out;
    // Siblings are walked in the loop and children by recursion, so the recursion is as deep as
    // the tree. A root 74 with children 72 and 50 gives "74(72 50)".
    for (; node != nullptr; node = node->next) {
        out += std::to_string(node->kind);
        if (node->child != nullptr)
            out += "(" + shape(node->child) + ")";
        if (node->next != nullptr)
            out += " ";
    }
    return out;
}

struct Analysis {
    SCRINFO info;
    int rc;
    explicit Analysis(const std::string &sql)
    {
        // Init comes before the analysis and the destructor frees in either outcome, so a test may
        // leave early through an ASSERT without leaking the tree.
        SCR_InfoInit(&info);
        rc = SCR_AnalyseSQL(&info, sql.c_str(), 0, 0);
    }
    ~Analysis() { SCR_InfoFree(&info); }
    std::string text() const { return info.root != nullptr ? info.root->text : "<no tree>"; }
};

/*
 * One row: a statement, the analysis's answer, the root's kind, paths that
 * must exist ("path" any node, "path+" an inner node, "path-" a leaf,
 * "path=text" a node with that rendered text) and the rendered statement.
 */
struct ShapeCase {
    const char *name;
    const char *sql;
    int rc;
    uint32_t kind;
    // The marks are taken apart in ParsesAndRenders. A step without '@' takes the first child of
    // its kind, so where siblings share a kind the index is needed to reach a later one.
    std::vector<std::string> paths;
    // Null leaves the rendering of the whole statement unchecked; an empty string is a real
    // expectation, used for COMMIT and the call escape.
    const char *text;
};
// Gives gtest the case name to print instead of the bytes of the struct.
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

// Spaces in the expected texts count: an absent clause renders as nothing but its separators stay,
// hence "SELECT  a". Grouping is checked by position. In "a - b * c - d" the outer 23 holds "a - b
// * c" first and 91@1 is "d", so sums group to the left and products bind tighter. A UNION hangs
// the next core inside the tail (86) of the one before, and ORDER BY lands on the last core's tail
// while the root's own 50 stays a leaf. Refused rows expect 68, kind 0 and no paths.
const ShapeCase shape_cases[] = {
    {"OrderByOnTheTail", "SELECT a FROM t ORDER BY 1", 0, 74,
     {"74/72/86/50+/55/81/80/95=1", "74/50-"}, "SELECT  a FROM t     ORDER BY 1  "},
    {"OrderByAfterUnionOnTheLastCore", "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 DESC", 0,
     74, {"74/72/86/50-", "74/72/86/52/94/72/86/50+/55=ORDER BY 1 DESC", "74/50-"},
     "SELECT  a FROM t    UNION SELECT  b FROM u     ORDER BY 1 DESC  "},
    {"DerivedTableLastTakesTheOrderBy", "SELECT * FROM (SELECT a FROM t) x ORDER BY a, b", 0, 74,
     {"74/72/86/90/89/29/50+=ORDER BY a , b ", "74/72/86/50-", "74/50-"}, nullptr},
    {"UnionNestsRight", "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v", 0, 74,
     {"74/72/86/52+/94/72/86/52+/94=UNION ALL SELECT  c FROM v     ",
      "74/72/86/52/94/72/86/52/94/72/86/52-"},
     "SELECT  a FROM t    UNION SELECT  b FROM u    UNION ALL SELECT  c FROM v        "},
    {"JoinsNestLeft", "SELECT a FROM t1 INNER JOIN t2 ON c1 = 1 INNER JOIN t3 ON c2 = 2", 0, 74,
     {"74/72/86/90/89/29/62/89@0/29/62/89@2=t2", "74/72/86/90/89/29/62/89@2=t3"},
     "SELECT  a FROM t1 INNER JOIN t2 ON c1 = 1 INNER JOIN t3 ON c2 = 2      "},
    {"NotBindsTighterThanAnd", "SELECT a FROM t WHERE NOT a = 1 AND b = 2", 0, 74,
     {"74/72/86/54/101/68@0=NOT a = 1 AND b = 2", "74/72/86/54/101/68/68@0=NOT a = 1",
      "74/72/86/54/101/68/68@1=b = 2"},
     "SELECT  a FROM t WHERE NOT a = 1 AND b = 2     "},
    {"AndBindsTighterThanOr", "SELECT a FROM t WHERE a = 1 OR b = 2 AND c = 3", 0, 74,
     {"74/72/86/54/101/68/68@0=a = 1", "74/72/86/54/101/68/68@1=b = 2 AND c = 3"}, nullptr},
    {"OrGroupsLeft", "SELECT a FROM t WHERE a = 1 OR b = 2 OR c = 3", 0, 74,
     {"74/72/86/54/101/68/68@0=a = 1 OR b = 2", "74/72/86/54/101/68/68@1=c = 3"}, nullptr},
    {"ProductsBeforeSums", "SELECT a - b * c - d FROM t", 0, 74,
     {"74/72/73/75/23/23@0=a - b * c", "74/72/73/75/23/91@1=d",
      "74/72/73/75/23/23/91@1=b * c"},
     "SELECT  a - b * c - d FROM t      "},
    {"SignsStandApart", "SELECT - -1.5, + a FROM t", 0, 74,
     {"74/72/73/73/75/23/91/24=- -1.5"}, "SELECT  - -1.5, + a FROM t      "},
    {"EmptyWhere", "SELECT a FROM t WHERE", 0, 74, {"74/72/86/54+/101/68-"},
     "SELECT  a FROM t WHERE      "},
    {"EmptyConditionsBesideAnd", "SELECT a FROM t WHERE AND a = 1 AND ( )", 0, 74,
     {"74/72/86/54/101/68/68@0/68@0-", "74/72/86/54/101/68/68@1/68-"},
     "SELECT  a FROM t WHERE  AND a = 1 AND (  )     "},
    {"InsertValues", "INSERT INTO t (a, b) VALUES (1, ?)", 0, 28,
     {"28/45+=( a, b )", "28/100/99/98/20=?"}, "INSERT INTO t ( a, b ) VALUES ( 1, ? )"},
    {"InsertSelect", "INSERT INTO t SELECT a FROM u", 0, 28, {"28/45-", "28/100/72"},
     "INSERT INTO t  SELECT  a FROM u     "},
    {"AggregateOverStarIsCount", "SELECT MAX(*) FROM t", 0, 74,
     {"74/72/73/75/23/91/24/60/76-=COUNT (*)"}, "SELECT  COUNT (*) FROM t      "},
    {"AggregateDistinct", "SELECT COUNT(DISTINCT a), SUM(b + 1) FROM t", 0, 74,
     {"74/72/73/73/75/23/91/24/60/76+=COUNT( DISTINCT a )"},
     "SELECT  COUNT( DISTINCT a ), SUM( b + 1 ) FROM t      "},
    {"AssignmentAlwaysEquals", "UPDATE t SET a < 5", 0, 97, {"97/5/4=a = 5", "97/54-"},
     "UPDATE t SET a = 5 "},
    {"AssignmentNull", "UPDATE t SET a = NULL, b = ? WHERE c = 1", 0, 97,
     {"97/5/5/4=a = NULL"}, "UPDATE t SET a = NULL, b = ? WHERE c = 1"},
    {"UpdateFrom", "UPDATE t SET a = u.b FROM u WHERE t.k = u.k", 0, 97,
     {"97/90/89/46/88/87=u"}, "UPDATE t SET a = u.b FROM u WHERE t.k = u.k"},
    {"PositionedUpdate", "UPDATE t SET a = 1 WHERE CURRENT OF c1", 0, 96, {"96/16=c1"},
     "UPDATE t SET a = 1 WHERE CURRENT OF c1"},
    {"PositionedDelete", "DELETE FROM o.t WHERE CURRENT OF c1", 0, 18,
     {"18/88/63=o", "18/88/87=t"}, "DELETE FROM o.t WHERE CURRENT OF c1"},
    {"SearchedDelete", "DELETE FROM t WHERE a IS NOT NULL", 0, 19, {"19/54/101/68/59/33"},
     "DELETE FROM t WHERE a IS NOT NULL"},
    {"OtherStatement", "COMMIT", 0, 0, {"0-"}, ""},
    {"OtherStatementEndsAfterItsWord", "COMMIT  WORK", 0, 0, {"0-"}, ""},
    {"CallEscape", "{call p(?)}", 0, 61, {"61-"}, ""},
    {"OjEscape", "SELECT a FROM {oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k}", 0, 74,
     {"74/72/86/90/89/38/36={", "74/72/86/90/89/38/62/30/56=LEFT",
      "74/72/86/90/89/38/62/30/51=OUTER"},
     "SELECT  a FROM { oj t1 LEFT OUTER JOIN t2 ON t1.k = t2.k }      "},
    {"FnEscape", "SELECT {fn ucase(a)} FROM t", 0, 74, {"74/72/73/75/23/91/24/60/39/67/25=ucase"},
     "SELECT  { fn ucase( a ) } FROM t      "},
    {"DateEscape", "SELECT a FROM t WHERE d = {d '2001-12-31'}", 0, 74,
     {"74/72/86/54/101/68/59/14/23@2/91/24/60/32/35/34/17=d '2001-12-31'"},
     "SELECT  a FROM t WHERE d = { d '2001-12-31' }     "},
    {"VendorEscape", "SELECT a FROM t WHERE d = --(*vendor(microsoft),product(odbc) d '2001-12-31' *)--",
     0, 74, {"74/72/86/54/101/68/59/14/23@2/91/24/60/32/35/34/36= --(* VENDOR(Microsoft), PRODUCT(ODBC) "},
     "SELECT  a FROM t WHERE d =  --(* VENDOR(Microsoft), PRODUCT(ODBC)  d '2001-12-31'  *)--     "},
    {"LikeEscape", "SELECT a FROM t WHERE a LIKE 'x!%' {ESCAPE '!'}", 0, 74,
     {"74/72/86/54/101/68/59/31/49+/21=ESCAPE '!'", "74/72/86/54/101/68/59/31/58-='x!%'"},
     nullptr},
    {"ComparisonWithASubquery", "SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u)", 0, 74,
     {"74/72/86/54/101/68/59/14/85@2"}, nullptr},
    {"SubqueryInASum", "SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u) + 1", 0, 74,
     {"74/72/86/54/101/68/59/14/23@2/23/91/24/60/85"}, nullptr},
    {"DerivedTable", "SELECT x.a FROM (SELECT a FROM t) AS x WHERE x.a = 1", 0, 74,
     {"74/72/86/90/89/29/72", "74/72/86/90/89/29/15=x"}, nullptr},
    {"TopForms", "SELECT DISTINCT TOP 5, 10 PERCENT WITH TIES a FROM t", 0, 74,
     {"74/72/53+=DISTINCT TOP 5,10 PERCENT WITH TIES"}, nullptr},
    {"QualifiedStar", "SELECT t.*, o.t.*, db:t.*, o.t.c FROM t", 0, 74,
     {"74/72/73/73/73/73/75/88/87=t", "74/72/73/73/73/75@1/88=o.t", "74/72/73/73/75@1/88=db:t",
      "74/72/73/75@1/23/91/24/60/11=o.t.c"},
     "SELECT  t.*, o.t.*, db:t.*, o.t.c FROM t      "},
    {"LinkedTable", "SELECT a FROM db @ srv : o.t", 0, 74,
     {"74/72/86/90/89/46/88/63=db@srv", "74/72/86/90/89/46/88/57=o"}, nullptr},
    {"CaseExpressions", "SELECT CASE a WHEN 1 THEN 2 ELSE 3 END, CASE WHEN a = 1 THEN 2 END FROM t",
     0, 74, {"74/72/73/73/75/23/77", "74/72/73/75@1/23/69/70/71"},
     "SELECT  CASE a WHEN 1 THEN 2 ELSE 3 END, CASE WHEN a = 1 THEN 2 END FROM t      "},
    {"QuantifiedAndExists", "SELECT a FROM t WHERE a > ALL (SELECT b FROM u) OR EXISTS (SELECT c FROM v)",
     0, 74, {"74/72/86/54/101/68/68/59/66/2=ALL", "74/72/86/54/101/68/68@1/59/22/85"}, nullptr},
    {"GroupByHaving", "SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", 0, 74,
     {"74/72/86/47+=GROUP BY a", "74/72/86/48+=HAVING COUNT (*) > 1"}, nullptr},
    {"OldOuterJoin", "SELECT a FROM t, u WHERE t.k *= u.k", 0, 74,
     {"74/72/86/54/101/68/59/84/56=*="}, nullptr},
    {"PlainJoinRefused", "SELECT a FROM t1 JOIN t2 ON t1.k = t2.k", 68, 0, {}, nullptr},
    {"SubqueryWithTopRefused", "SELECT a FROM t WHERE a IN (SELECT TOP 1 b FROM u)", 68, 0, {},
     nullptr},
    {"SubqueryWithUnionRefused",
     "SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v)", 68, 0, {}, nullptr},
    {"SubqueryWithOrderByRefused", "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)", 68,
     0, {}, nullptr},
    {"ColumnInAnInListRefused", "SELECT a FROM t WHERE a IN (1, b)", 68, 0, {}, nullptr},
    {"ForUpdateRefused", "SELECT a FROM t FOR UPDATE", 68, 0, {}, nullptr},
    {"TrailingSemicolonRefused", "SELECT * FROM t;", 68, 0, {}, nullptr},
    {"DataKeywordAfterAnotherWordRefused", "COMMIT  SELECT", 68, 0, {}, nullptr},
};

class GrammarShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GrammarShape, ParsesAndRenders)
{
    const ShapeCase &c = GetParam();
    Analysis a(c.sql);
    // An ASSERT, because the checks below read a tree that exists only if the answer is the
    // expected one.
    ASSERT_EQ(a.rc, c.rc) << (a.info.message ? a.info.message : "") << " "
                          << (a.info.text2 ? a.info.text2 : "");
    EXPECT_EQ(a.info.kind, c.kind);
    // A refused statement has no tree to follow, so the row ends here after checking that root and
    // message show a plain syntax error.
    if (c.rc != 0) {
        EXPECT_EQ(a.info.root, nullptr);
        EXPECT_STREQ(a.info.message, "syntax error");
        return;
    }
    const std::string tree = shape(a.info.root);
    for (const std::string &p : c.paths) {
        // Only the first '=' separates path and text, so "68@1=b = 2" splits into "68@1" and "b =
        // 2". Without one, eq is npos and the whole entry is the path.
        const size_t eq = p.find('=');
        std::string path = p.substr(0, eq);
        // The last character of the path part is a '+', a '-' or a digit. In "50+=ORDER BY a , b "
        // the path part ends in '+', which is removed before the walk; a digit leaves the path
        // whole and checks neither form.
        char mark = path.back();
        if (mark == '+' || mark == '-')
            path.pop_back();
        const PARSENODE *node = follow(a.info.root, path);
        ASSERT_NE(node, nullptr) << p << " in " << tree;
        // Inner nodes are told from leaves by the template pointer: set for '+', null for '-'.
        // COUNT (*) is such a leaf, while COUNT( DISTINCT a ) has a template.
        if (mark == '+') {
            EXPECT_NE(node->tpl, nullptr) << p << " in " << tree;
        }
        if (mark == '-') {
            EXPECT_EQ(node->tpl, nullptr) << p << " in " << tree;
        }
        if (eq != std::string::npos) {
            EXPECT_EQ(node->text, p.substr(eq + 1)) << p << " in " << tree;
        }
    }
    if (c.text != nullptr) {
        EXPECT_EQ(a.text(), c.text) << tree;
    }
}

// Row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Statements, GrammarShape, ::testing::ValuesIn(shape_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The lossy value is 1 when the rendered tree would not say the same as the client's statement,
// else 0.
struct LossyCase {
    const char *name;
    const char *sql;
    uint32_t lossy;
};
void PrintTo(const LossyCase &c, std::ostream *os) { *os << c.name; }

// Two causes appear: a rewrite by the grammar, as "a < 5" turned into "a = 5" or MAX(*) into COUNT
// (*), and characters the scanner drops, as "!=" or a semicolon after an INSERT. The mark also
// reaches the statement from inside a subquery, as with sum(*). White space such as the trailing
// line feed does not set it.
const LossyCase lossy_cases[] = {
    {"AssignmentEquals", "UPDATE t SET a = 5", 0},
    {"AssignmentLess", "UPDATE t SET a < 5", 1},
    {"AssignmentNotEqualNull", "UPDATE t SET a <> NULL", 1},
    {"CountStar", "SELECT COUNT(*) FROM t", 0},
    {"LowerCaseCountStar", "SELECT count(*) FROM t", 0},
    {"MaxStar", "SELECT MAX(*) FROM t", 1},
    {"SumStarInWhere", "SELECT a FROM t WHERE a > (SELECT sum(*) FROM u)", 1},
    {"MaxOfColumn", "SELECT MAX(a) FROM t", 0},
    {"ScannerDropped", "SELECT a FROM t WHERE a != b", 1},
    {"DroppedAfterTheStatement", "INSERT INTO t VALUES (1) ;", 1},
    {"LineFeedAfterTheStatement", "INSERT INTO t VALUES (1)\n", 0},
};

class AnalysisLossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(AnalysisLossy, MarksRewritesThatAreNotTheClientsText)
{
    /* A lossy analysis first: the mark is the statement's own. */
    {
        Analysis before("SELECT MAX(*) FROM t");
        EXPECT_EQ(before.info.lossy, 1u);
    }
    Analysis a(GetParam().sql);
    // A lossy statement is still accepted, so the answer is 0 in all rows and the mark is the only
    // sign.
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.info.lossy, GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(Statements, AnalysisLossy, ::testing::ValuesIn(lossy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<std::string> corpus()
{
    // Without the variable the path is relative to the working directory. A file that cannot be
    // opened gives an empty list, which the round trip test catches by its minimum count.
    const char *root = getenv("TVX_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/scrs/sql/sql_corpus.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

/* The tokens of a text as numbers and, for valued tokens, texts; an
 * aggregate's name without regard to case (COUNT (*) renders in capitals). */
std::vector<std::string> tokens(const std::string &sql)
{
    // The scanner keeps its input, its value and its symbols in global state shared with the
    // analysis, so the lock is held from the input call to the release of the symbol table.
    std::lock_guard<PF_CRITSEC> guard(scs_parse_mutex);
    std::vector<std::string> out;
    SCR_InputSet(sql.data(), sql.data() + sql.size());
    scsql_StartAnalysis();
    // The symbol table must exist before the first token is read, since the valued tokens refer to
    // its entries.
    EXPECT_EQ(scsql_SymTabCreate(), 1);
    for (int t; (t = scsql_lex()) != 0;) {
        std::string token = std::to_string(t);
        // Only tokens in this range carry a symbol, so scsql_lval.sym is read for no others. A
        // keyword yields just its number, a name its number, a space and its text. A valued token
        // numbered outside the range would be compared without its text.
        if (t >= TOK_NAME && t <= TOK_OJ_OPERATOR) {
            std::string text = scsql_lval.sym->text;
            if (t == TOK_AGGFN)
                for (char &c : text)
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            token += " " + text;
        }
        out.push_back(token);
    }
    scsql_TakeError(nullptr, nullptr);
    scsql_restart(nullptr);
    // The token texts were copied into out, so the symbols can go; the next scan sets up its own
    // table.
    scsql_SymTabFree();
    return out;
}

/* Words of a statement, deleted, doubled or swapped. */
std::string mutate(const std::string &sql, std::mt19937 &rng)
{
    // Splitting at white space also cuts quoted literals that contain spaces, which only adds
    // variety to the mutants.
    std::vector<std::string> words;
    std::stringstream in(sql);
    for (std::string w; in >> w;)
        words.push_back(w);
    // The statement must hold at least one word, or the remainder would divide by zero.
    const size_t i = rng() % words.size();
    // For "SELECT a FROM t" and word 1 the outcomes are "SELECT FROM t", "SELECT a a FROM t" and
    // "SELECT FROM a t".
    switch (rng() % 3) {
    case 0:
        words.erase(words.begin() + static_cast<long>(i));
        break;
    case 1:
        // The inserted value is an element of the same vector, which the standard requires insert
        // to handle.
        words.insert(words.begin() + static_cast<long>(i), words[i]);
        break;
    default:
        // The last word has no right neighbour, so in that case the statement comes back with its
        // words unchanged.
        if (i + 1 < words.size())
            std::swap(words[i], words[i + 1]);
        break;
    }
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

TEST(AnalysisRoundTrip, AcceptedStatementsRenderToTheirOwnTokens)
{
    const std::vector<std::string> statements = corpus();
    // Fails at once when the corpus was not found, instead of passing with nothing compared.
    ASSERT_GT(statements.size(), 30u);
    // The seed is fixed and the output of mt19937 is defined by the standard, so runs see the same
    // mutants. One generator serves the whole corpus, so a new line changes the mutants of the
    // lines after it.
    std::mt19937 rng(2027);
    size_t checked = 0, mutants_checked = 0;
    for (const std::string &sql : statements) {
        {
            Analysis a(sql);
            EXPECT_EQ(a.rc, 0) << sql << ": " << (a.info.message ? a.info.message : "") << " "
                               << (a.info.text2 ? a.info.text2 : "");
            // Leaves the outer loop's round, so a corpus statement that is wrongly refused is not
            // mutated either.
            if (a.rc != 0)
                continue;
            EXPECT_EQ(a.info.lossy, 0u) << sql;
            // Statements of kind 0 and call escapes render as an empty text, so there are no
            // tokens to compare.
            if (a.info.kind != 0 && a.info.kind != NK_CALL_ESCAPE) {
                // Tokens are compared and not texts, because the rendering changes spacing:
                // "SELECT a" comes back as "SELECT  a".
                EXPECT_EQ(tokens(a.text()), tokens(sql)) << sql << "\n -> " << a.text();
                checked++;
            }
        }
        for (int m = 0; m < 40; m++) {
            const std::string mutant = mutate(sql, rng);
            Analysis a(mutant);
            // A mutant may well be refused, and a lossy one is known to render differently. The
            // others that have a rendering must give back their own tokens, however odd the
            // statement is.
            if (a.rc != 0 || a.info.lossy || a.info.kind == 0 || a.info.kind == NK_CALL_ESCAPE)
                continue;
            EXPECT_EQ(tokens(a.text()), tokens(mutant)) << mutant << "\n -> " << a.text();
            mutants_checked++;
        }
    }
    EXPECT_GT(checked, 30u);
    // Shows that the skips above did not empty the test: at least 31 statements with 40 mutants
    // each make 1240 tries, of which more than 200 must be compared.
    EXPECT_GT(mutants_checked, 200u);
}

}  // namespace

namespace {

// The separator goes between pieces only: repeat("a", 3, "+") is "a+a+a".
std::string repeat(const std::string &piece, int n, const std::string &sep)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += (i ? sep : "") + piece;
    return out;
}

// Shared between the test and its thread. The test fills sql before the start and reads the
// results only after it has seen done.
struct DepthRun {
    std::string sql;
    int rc = -1;
    std::string message;
    bool root_null = false;
    bool done = false;
};

uint32_t analyse_on_thread(void *arg)
{
    auto *run = static_cast<DepthRun *>(arg);
    SCRINFO info;
    SCR_InfoInit(&info);
    run->rc = SCR_AnalyseSQL(&info, run->sql.c_str(), 0, 0);
    // Message and root are read out before SCR_InfoFree; the message is copied because it belongs
    // to the record.
    run->message = info.message != nullptr ? info.message : "";
    run->root_null = info.root == nullptr;
    SCR_InfoFree(&info);
    // The release store pairs with the acquire load in the waiting loop, so the results written
    // above are visible once done is true. It must stay the last use of run, since the test may
    // then return and destroy it.
    __atomic_store_n(&run->done, true, __ATOMIC_RELEASE);
    return 0;
}

TEST(AnalysisLimits, HundredThousandParenthesesExhaustTheParserOnASmallStack)
{
    DepthRun run;
    run.sql = "SELECT " + std::string(100000, '(') + "a" + std::string(100000, ')') + " FROM t";
    // 256 KiB over 100,000 levels is less than 3 bytes a level, so a parser that recursed once per
    // parenthesis would overrun the stack. The expected answer requires nesting to be bounded off
    // the call stack.
    ASSERT_NE(thread_start(analyse_on_thread, 256 * 1024, &run), 0u);
    while (!__atomic_load_n(&run.done, __ATOMIC_ACQUIRE))
        usleep(1000);
    EXPECT_EQ(run.rc, 68);
    // Syntax errors answer 68 too; only the message tells that the parser's limit was hit.
    EXPECT_EQ(run.message, "memory exhausted");
    EXPECT_TRUE(run.root_null);
}

/* 100,000-term lists parse into trees as deep as they are long; their
 * renderings would need gigabytes. In a child that may use 1 GiB each is
 * refused at the render budget, freed, and the child ends normally. */
TEST(AnalysisLimits, HundredThousandTermListsAreAnsweredWithinOneGibibyte)
{
    if (TVX_SHADOW_MEMORY)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    const std::string lists[] = {
        "SELECT " + repeat("a", 100000, "+") + " FROM t",
        "SELECT a FROM t WHERE a IN (" + repeat("1", 100000, ",") + ")",
        "SELECT a FROM t WHERE " + repeat("a = 1", 100000, " AND "),
    };
    // The limit is set in a child so that it does not bind the tests that follow in this process.
    ChildResult child = run_in_child([&lists] {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        // The exit code names the failure: 10 when the limit could not be set, 20, 21 or 22 for
        // the list that was not refused, 0 when all three were.
        int code = 20;
        for (const std::string &sql : lists) {
            SCRINFO info;
            SCR_InfoInit(&info);
            const int rc = SCR_AnalyseSQL(&info, sql.c_str(), 0, 0);
            // Evaluated before the record is freed, because message and text2 belong to it.
            const bool refused = rc == 68 && info.root == nullptr && info.message != nullptr &&
                                 strcmp(info.message, "memory exhausted") == 0 &&
                                 info.text2 != nullptr;
            // Freed before the next list starts, so the lists do not add up against the one limit.
            SCR_InfoFree(&info);
            if (!refused) {
                fprintf(stderr, "answer %d for list %d\n", rc, code - 20);
                _exit(code);
            }
            code++;
        }
        // _exit ends the child without running exit handlers or static destructors inherited from
        // the test process.
        _exit(0);
    });
    // If the child did not exit by itself, status is printed as the signal that ended it.
    EXPECT_TRUE(child.exited) << "signal " << child.status;
    EXPECT_EQ(child.status, 0) << child.err;
}

/* The address space in use, from /proc/self/statm (pages). */
rlim_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    // The first field of statm is the total program size in pages, the quantity that RLIMIT_AS
    // limits; the page size turns it into bytes.
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(AnalysisLimits, NodesBeyondMemoryEndTheParseAsStackExhaustion)
{
    if (TVX_SHADOW_MEMORY)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
    /* 300,000 terms need some 200 MB of nodes; the child leaves them
     * 32 MiB. */
    const std::string sql = "SELECT " + repeat("a", 300000, "+") + " FROM t";
    ChildResult child = run_in_child([&sql] {
        // The room is measured inside the child and on top of what is already mapped, the
        // statement text included, so the parse gets about 32 MiB whatever the size of the test
        // program. That is roughly a sixth of the 200 MB it would need, so node allocation fails
        // midway.
        const rlim_t room = address_space_in_use() + (rlim_t{32} << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        SCRINFO info;
        SCR_InfoInit(&info);
        const int rc = SCR_AnalyseSQL(&info, sql.c_str(), 0, 0);
        // Running out of memory must look like the parser's own stack limit: 68, no tree and the
        // same message.
        const bool refused = rc == 68 && info.root == nullptr && info.message != nullptr &&
                             strcmp(info.message, "memory exhausted") == 0;
        if (!refused)
            fprintf(stderr, "answer %d, message %s\n", rc, info.message ? info.message : "");
        SCR_InfoFree(&info);
        /* What the parse made is freed: the same statement fails alike. */
        SCR_InfoInit(&info);
        // The limit still holds, so the second run has to fail with the same answer and must not
        // crash on what the first one left.
        const int again = SCR_AnalyseSQL(&info, sql.c_str(), 0, 0);
        SCR_InfoFree(&info);
        // Exit code 11 means that one of the two runs gave a wrong answer; 10 means that the limit
        // was not set.
        _exit(refused && again == 68 ? 0 : 11);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.status;
    EXPECT_EQ(child.status, 0) << child.err;
}

TEST(AnalysisLimits, TheRenderBudgetAnswersAsTheParserStackLimit)
{
    /* A list the budget holds, one it does not; the figures of the
     * closing note come from here. */
    Analysis fits("SELECT a FROM t WHERE a IN (" + repeat("?", 8000, ",") + ")");
    ASSERT_EQ(fits.rc, 0);
    EXPECT_EQ(fits.info.kind, 74u);
    // The budget lies between 8000 and 9000 markers. A node holds the text of all that is below it
    // and the tree is as deep as the list is long, so the total grows with the square of the
    // length: 9000 terms need about 1.27 times the text of 8000. A change to the budget or to the
    // rendered spacing can move the border past one of the two figures.
    Analysis over("SELECT a FROM t WHERE a IN (" + repeat("?", 9000, ",") + ")");
    EXPECT_EQ(over.rc, 68);
    EXPECT_EQ(over.info.kind, 0u);
    EXPECT_EQ(over.info.root, nullptr);
    EXPECT_STREQ(over.info.message, "memory exhausted");
    ASSERT_NE(over.info.text2, nullptr);
    const std::string caret = over.info.text2;
    // Only the end of the list has a marker followed by a parenthesis, so the caret shows that the
    // refusal came once the whole list had been read.
    EXPECT_EQ(caret.substr(caret.size() - 3), "?)^");
}

TEST(AnalysisLimits, FailingParsesLeaveNothingBehind)
{
    /* Each fails after building nodes that no tree holds together. */
    const char *failing[] = {
        "SELECT a, b + c, MAX(d) FROM t1 INNER JOIN t2 ON t1.k = t2.k WHERE a IN (1, 2) ;",
        "SELECT a FROM t WHERE a = 1 AND b = (SELECT c FROM u ORDER BY c)",
        "UPDATE t SET a = 1, b = 2 WHERE c = 3 FOR",
        "INSERT INTO t (a, b) VALUES (1, 2, b)",
    };
    // Each statement is run 250 times, and a record that kept a root or a kind after a failure
    // would stop the loop at once.
    for (int i = 0; i < 1000; i++) {
        Analysis a(failing[i % 4]);
        ASSERT_EQ(a.rc, 68);
        ASSERT_EQ(a.info.root, nullptr);
        ASSERT_EQ(a.info.kind, 0u);
        ASSERT_STREQ(a.info.message, "syntax error");
    }
#if TVX_ASAN
    // Finds nodes that were dropped without being freed, which the checks in the loop cannot see;
    // in other builds the loop checks stand alone.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(AnalysisThreads, EightThreadsAnalyseAtOnceAsOneDoes)
{
    const std::vector<std::string> statements = corpus();
    std::vector<std::string> want;
    for (const std::string &sql : statements) {
        Analysis a(sql);
        // Answer and rendered text are both kept, so a thread that picked up another's nodes or
        // symbols would differ from the single-threaded result.
        want.push_back(std::to_string(a.rc) + " " + a.text());
    }
    // Sized before the threads start and never resized, so each thread can count in its own
    // element without a lock.
    std::vector<int> good(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &good, &want, &statements] {
            for (int round = 0; round < 5; round++)
                for (size_t i = 0; i < statements.size(); i++) {
                    Analysis a(statements[i]);
                    if (std::to_string(a.rc) + " " + a.text() == want[i])
                        good[t]++;
                }
        });
    // All threads are joined before the counters are read and before the shared vectors go out of
    // scope.
    for (auto &thread : threads)
        thread.join();
    // Five rounds over the corpus must all match; the thread number in the message shows whether
    // one thread or several went wrong.
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(good[t], static_cast<int>(5 * statements.size())) << "thread " << t;
}

}  // namespace
