/*
 * Tests of the template expander, the LIKE-pattern tests and the marker
 * splice. Templates are copied into blocks of their exact size, so that
 * AddressSanitizer sees any read beyond a template's NUL.
 */
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "scrs/sql/sctpl.h"
#include "support/child.h"
#include "support/rig_env.h"
#include "util/mpl.h"

namespace {

// One row of the expansion table: a template, its arguments and the exact text expected. The
// template is a std::string so that it can hold control bytes such as FF 01 01.
struct ExpandCase {
    const char *name;
    std::string tpl;
    std::vector<const char *> args;  /* nullptr stands for a NULL argument */
    std::string want;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages instead of a dump of the struct.
void PrintTo(const ExpandCase &c, std::ostream *os) { *os << c.name; }

// Expands a template through a pool of its own and returns the text without its terminator. A
// nullptr in the list reaches TPL_Expand as a null pointer, which differs from an argument beyond
// the count: the table expects nothing for the first and NULL for the second.
std::string expand(const std::string &tpl, const std::vector<const char *> &in)
{
    std::vector<char> exact(tpl.begin(), tpl.end());
    exact.push_back('\0');
    std::vector<std::string> store;
    std::vector<char *> args;
    for (const char *a : in)
        store.emplace_back(a != nullptr ? a : "");
    // The pointers are taken only once store is full. An emplace_back that reallocates moves the
    // strings, and short ones hold their characters inside the object, so earlier pointers would
    // dangle.
    for (size_t i = 0; i < in.size(); i++)
        args.push_back(in[i] != nullptr ? store[i].data() : nullptr);
    MPL_POOL pool{};
    mpl_init(&pool);
    EXPECT_EQ(TPL_Expand(&pool, exact.data(), args.data(), static_cast<uint32_t>(args.size())),
              0);
    size_t n = 0;
    const char *out = static_cast<const char *>(mpl_finish_len(&pool, &n));
    // The length counts the terminating NUL, so even an empty expansion gives 1 and n - 1 below
    // can't wrap.
    EXPECT_GT(n, 0u);
    EXPECT_EQ(out[n - 1], '\0');
    // The result is copied out before mpl_free releases the pool's memory.
    std::string result(out, n - 1);
    mpl_free(&pool);
    return result;
}

// An argument code is FF 01 followed by the argument's number, counted from 1. These strings are
// defined ahead of the table because namespace-scope objects in one unit are initialized in order
// of definition.
const std::string A1 = "\xFF\x01\x01", A2 = "\xFF\x01\x02", A3 = "\xFF\x01\x03";
/* if group 1, test t on argument 1 */
std::string if1(char t) { return std::string("\xFF\x02\x01", 3) + t + '\x01'; }
// Else-if for group 1: test t on argument n. With "a%", if1(1) fails and elif1(3, 1) holds, so "w"
// is written and the else text is skipped.
std::string elif1(char t, char n) { return std::string("\xFF\x03\x01", 3) + t + n; }
const std::string ELSE1 = "\xFF\x04\x01", END1 = "\xFF\x05\x01";

// Codes of group 2 inside a group 1 section don't end it, and a code cut off by the end of the
// template adds nothing. NoWildcardUnescapes shows that test 4 also affects later insertions: a\_b
// comes out as a_b. The literal "a\xFF\x09" "b" is split because a hex escape would otherwise take
// the b as another digit.
const ExpandCase expand_cases[] = {
    {"InList", A1 + " IN ( " + A2 + " )", {"a", "1, 2"}, "a IN ( 1, 2 )"},
    {"BeyondTheCount", A3, {"a", "b"}, "NULL"},
    {"NoArguments", A1, {}, "NULL"},
    {"NullArgument", "<" + A1 + ">", {nullptr}, "<>"},
    {"ArgumentsNotExamined", A1, {"x\xFF\x01\x01y"}, "x\xFF\x01\x01y"},
    {"MatchAllTaken", if1(1) + "x" + ELSE1 + "y" + END1, {"%"}, "x"},
    {"MatchAllElse", if1(1) + "x" + ELSE1 + "y" + END1, {"ab%"}, "y"},
    {"ElseIfTaken", if1(1) + "x" + elif1(3, 1) + "w" + ELSE1 + "y" + END1 + "!", {"a%"}, "w!"},
    {"NoSectionTaken", "<" + if1(1) + "x" + END1 + ">", {"b"}, "<>"},
    {"NoWildcardUnescapes", if1(4) + "= " + A1 + ELSE1 + "LIKE " + A1 + END1, {"a\\_b"},
     "= a_b"},
    {"OtherGroupsIgnored",
     if1(1) + "x" + std::string("\xFF\x04\x02", 3) + "z" + ELSE1 + "y" + END1, {"q"}, "y"},
    {"UnknownTestNeverHolds", if1(9) + "x" + ELSE1 + "y" + END1, {"%"}, "y"},
    {"UnknownCodeVanishes", "a\xFF\x09" "b", {}, "ab"},
    {"TrailingFF", "ab\xFF", {}, "ab"},
    {"CutArgumentCode", "ab\xFF\x01", {"x"}, "ab"},
    {"CutIfCode", "ab\xFF\x02\x01\x01", {"x"}, "ab"},
    {"UnclosedFalseSection", "a" + if1(1) + "x", {"q"}, "a"},
};

class TplExpand : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(TplExpand, Expands)
{
    EXPECT_EQ(expand(GetParam().tpl, GetParam().args), GetParam().want);
}

// The case name becomes part of the test name, so it must be unique and limited to letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, TplExpand, ::testing::ValuesIn(expand_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TplLike, MatchAllAndUnescape)
{
    EXPECT_EQ(TPL_IsMatchAll(nullptr), 1);
    EXPECT_EQ(TPL_IsMatchAll("%"), 1);
    EXPECT_EQ(TPL_IsMatchAll("   "), 1);
    EXPECT_EQ(TPL_IsMatchAll(""), 1);
    EXPECT_EQ(TPL_IsMatchAll("%%"), 0);
    EXPECT_EQ(TPL_IsMatchAll(" a"), 0);

    // An answer of 1 means that an unescaped wildcard remains, and the text is then left as it
    // was. Otherwise escaped % and _ lose their backslash, while a backslash before another
    // character stays, as in \c.
    struct { const char *in; int answer; const char *out; } rows[] = {
        {"a\\_b", 0, "a_b"}, {"a\\b%", 1, "a\\b%"}, {"_ab", 1, "_ab"},
        {"a\\%\\_\\c", 0, "a%_\\c"}, {"abc", 0, "abc"}, {"", 0, ""},
    };
    for (const auto &row : rows) {
        // TPL_LikeUnescape edits its argument in place, so each row needs a writable copy.
        std::string s = row.in;
        EXPECT_EQ(TPL_LikeUnescape(s.data()), row.answer) << row.in;
        EXPECT_STREQ(s.c_str(), row.out) << row.in;
    }
    EXPECT_EQ(TPL_LikeUnescape(nullptr), 0);
}

// Runs TPL_Splice on an exact-size copy of the text; replaced, if given, receives its return
// value, 1 when a marker was replaced and 0 when none was found.
std::string splice(const std::string &text, const char *arg, int *replaced = nullptr)
{
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    MPL_POOL pool{};
    mpl_init(&pool);
    const int r = TPL_Splice(&pool, exact.data(), arg);
    if (replaced != nullptr)
        *replaced = r;
    std::string out(static_cast<const char *>(mpl_finish(&pool)));
    mpl_free(&pool);
    return out;
}

/* The client's literal holds the marker bytes and an FF before its closing
 * quote; the marker of the analysis stands after it. */
const std::string LITERAL = std::string("'a") + TPL_MARKER + "b\xFF'";
// The marker occurs twice here, first inside the quoted literal, so a plain search for the first
// one would splice in the wrong place.
const std::string STATEMENT = "SELECT " + LITERAL + ", " + TPL_MARKER + " FROM t";

TEST(TplSplice, InsertsAtTheMarkerOutsideQuotesAndCopiesEveryOtherByte)
{
    int replaced = 0;
    EXPECT_EQ(splice(STATEMENT, "k1, k2", &replaced), "SELECT " + LITERAL + ", k1, k2 FROM t");
    EXPECT_EQ(replaced, 1);
    /* Quoted names and doubled quotes stay quoted. */
    const std::string names = std::string("SELECT \"x") + TPL_MARKER + "\", `y" + TPL_MARKER +
                              "`, 'it''s" + TPL_MARKER + "' " + TPL_MARKER;
    // Only the final marker lies outside quotes; its three bytes are cut off and K takes their
    // place.
    EXPECT_EQ(splice(names, "K"), names.substr(0, names.size() - 3) + "K");
    /* No marker: a copy. A NULL argument: the marker vanishes. */
    EXPECT_EQ(splice("SELECT 1", "K", &replaced), "SELECT 1");
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(splice(std::string("a ") + TPL_MARKER + " b", nullptr), "a  b");
    /* A marker cut by the end of the text is copied as it is. */
    EXPECT_EQ(splice("a \x01\x01", "K"), "a \x01\x01");
}

TEST(TplSplice, MatchesTheOverwriteAndExpandOfTextsWithoutFF)
{
    const char *texts[] = {
        "SELECT \x01\x01\x01 FROM t WHERE a = 'x'",
        "SELECT a FROM t WHERE \x01\x01\x01 AND (b = 1)",
        "SELECT a FROM t ORDER BY a\x01\x01\x01",
        "SELECT 'q' FROM t \x01\x01\x01",
    };
    for (const char *text : texts) {
        std::string overwritten = text;
        // Marker and argument code are both three bytes long, so the overwrite shifts nothing. The
        // comparison needs texts without FF, which the expander would take for the start of a
        // code.
        overwritten.replace(overwritten.find(TPL_MARKER), 3, "\xFF\x01\x01");
        EXPECT_EQ(splice(text, ", k"), expand(overwritten, {", k"})) << text;
    }
}

/* The spliced statement run by SQLite through the driver manager gives the
 * client's literal back byte for byte. */
TEST(TplSplice, SqliteReturnsTheLiteralUnchanged)
{
    /* The driver list of this test, not the machine's. */
    static const TempDir odbc_dir;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // driver manager reads it.
    std::ofstream(odbc_dir.file("odbcinst.ini")) << "[SQLite3]\nDriver=" << sqlite_odbc_driver()
                                                 << "\n";
    std::ofstream(odbc_dir.file("odbc.ini")) << "";
    use_odbc_config(odbc_dir.path, odbc_dir.file("odbc.ini"));
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    // The name in braces must match the section written to odbcinst.ini above.
    SQLCHAR conn[] = "DRIVER={SQLite3};Database=:memory:";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, conn, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));

    // The argument contains the literal too, marker bytes included, so this also checks that
    // inserted text isn't scanned for markers.
    const std::string sql =
        splice("SELECT " + LITERAL + ", " + TPL_MARKER, ("length(" + LITERAL + ")").c_str());
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text.data(), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    unsigned char value[64];
    SQLLEN length = 0;
    // Fetching as binary avoids character conversion and a terminator, so length is the exact byte
    // count: six for this literal without its quotes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_BINARY, value, sizeof value, &length)));
    const std::string literal = LITERAL.substr(1, LITERAL.size() - 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(value), static_cast<size_t>(length)), literal);
    SQLINTEGER n = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_SLONG, &n, 0, nullptr)));
    EXPECT_GT(n, 0);

    // Handles are released from the inside out: a connection must be disconnected before it is
    // freed, and the environment goes last.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
