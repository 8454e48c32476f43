/*
 * Checks the byte-string helpers mostly through tables of cases: a test loops over its rows, makes
 * one call per row and compares the return value, buffer or length with what the row gives. Heap
 * results go through expect_owned, which compares the text and frees it. In several tests buffers,
 * lengths and output pointers start with marker values, so that an output left unwritten or a byte
 * written too far shows up. Results that point into the caller's text or into storage kept per
 * thread are compared but not freed.
 */
#include "util/strutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// The helpers' results are released with free, so the default deleter of unique_ptr, which uses
// delete, would not match them.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

/* nullptr as the expected text means the call must answer NULL. */
void expect_owned(const char *got, const char *want)
{
    // Takes ownership before the checks, because a failing ASSERT_NE returns early and the text
    // must still be freed. For a null pointer unique_ptr does not call the deleter.
    Owned owned(const_cast<char *>(got));
    if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
    } else {
        // Returns from this helper only; the loop in the calling test goes on with its next row.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, want);
    }
}

struct CopyOutCase {
    const char *text;
    uint16_t size;
    int rc;
    const char *buf;   /* expected buffer; nullptr: left untouched */
    uint16_t outlen;
};

TEST(StrCopyOut, FitsOrCutsToSizeMinusOne)
{
    const CopyOutCase cases[] = {
        {"hello", 6, 0, "hello", 5},
        {"hello", 5, -1, "hell", 4},
        {"hello", 1, -1, "", 0},
        {"hello", 0, -1, nullptr, 0},
        {"", 1, 0, "", 0},
        {nullptr, 8, -1, nullptr, 0},
    };
    for (const auto &c : cases) {
        char buf[16];
        memset(buf, 'X', sizeof buf);
        // A nonzero start value shows that the failing rows really store 0 instead of leaving the
        // length alone.
        uint16_t outlen = 77;
        EXPECT_EQ(str_copy_out(c.text, buf, c.size, &outlen), c.rc) << c.size;
        EXPECT_EQ(outlen, c.outlen) << c.size;
        if (c.buf != nullptr)
            EXPECT_STREQ(buf, c.buf);
        else
            EXPECT_EQ(buf[0], 'X');
        // The first byte past the given size must keep its marker. With size 5, "hell" and its NUL
        // take indexes 0 to 4, so index 5 is checked; the cap at 15 keeps the index inside buf.
        EXPECT_EQ(buf[c.size < 16 ? c.size : 15], 'X') << "wrote past size";
    }
}

TEST(StrCopyOut, NullBufferOrLengthPointer)
{
    uint16_t outlen = 9;
    // Without a buffer the call fails and the length becomes 0, whereas a null length pointer is
    // allowed and the copy still succeeds.
    EXPECT_EQ(str_copy_out("abc", nullptr, 10, &outlen), -1);
    EXPECT_EQ(outlen, 0);
    char buf[4];
    EXPECT_EQ(str_copy_out("abc", buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrCopyOut, FullLengthReportsWholeText)
{
    char buf[3];
    uint16_t outlen = 0;
    EXPECT_EQ(str_copy_out_fulllen("hello", buf, sizeof buf, &outlen), -1);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(outlen, 5);
    // A null buffer with size 0 asks for the length alone, so it counts as success although
    // nothing is copied.
    EXPECT_EQ(str_copy_out_fulllen("hello", nullptr, 0, &outlen), 0);
    EXPECT_EQ(outlen, 5);
    EXPECT_EQ(str_copy_out_fulllen(nullptr, buf, sizeof buf, &outlen), -1);
    EXPECT_EQ(outlen, 0);
    // Cut to 16 bits, 70000 would come out as 4464 (70000 - 65536); the length has to stop at
    // 65535 instead.
    std::string huge(70000, 'a');
    EXPECT_EQ(str_copy_out_fulllen(huge.c_str(), nullptr, 0, &outlen), 0);
    EXPECT_EQ(outlen, UINT16_MAX) << "a length beyond 16 bits must not wrap";
}

TEST(StrTrim, TrailingWhiteSpace)
{
    struct {
        const char *in;
        const char *out;
        int last;  /* index of the last character kept, -1 for NULL */
    } cases[] = {
        {"abc \t\r\n", "abc", 2}, {"abc", "abc", 2}, {" a b ", " a b", 3},
        {"  \v\f", "", -1},       {"", "", -1},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        // The trim works in place by ending the text earlier. The size of s does not change, which
        // is why the next check compares up to the NUL and not the whole std::string.
        char *last = str_rtrim(s.data());
        EXPECT_STREQ(s.c_str(), c.out);
        if (c.last < 0)
            EXPECT_EQ(last, nullptr) << c.in;
        else
            EXPECT_EQ(last, s.data() + c.last) << c.in;
    }
    EXPECT_EQ(str_rtrim(nullptr), nullptr);
    const char *text = " \t\nx y";
    EXPECT_EQ(str_skip_space(text), text + 3);
}

TEST(StrKeyword, WordMustEndAtWhiteSpaceOrEnd)
{
    struct {
        const char *keyword;
        const char *text;
        int exact;
        int offset;  /* of the result in text, -1 for NULL */
    } cases[] = {
        {"SELECT", "   select * from t", 0, 10},
        {"SELECT", "selection", 0, -1},
        {"SELECT", "select", 0, 6},
        {"SELECT", "SELECT\t\n x", 0, 9},
        {"SELECT", "select x", 1, -1},
        {"select", "select x", 1, 7},
        {"SELECT", "SEL", 0, -1},
        {"SELECT", "", 0, -1},
    };
    for (const auto &c : cases) {
        // The result points past the keyword and the white space after it. In "   select * from t"
        // that is 3 + 6 + 1 = 10; for "select" alone it is 6, the terminating NUL, so a match at
        // the end of the text still differs from NULL.
        const char *got = str_keyword_ex(c.keyword, c.text, c.exact);
        if (c.offset < 0)
            EXPECT_EQ(got, nullptr) << c.text;
        else
            EXPECT_EQ(got, c.text + c.offset) << c.text;
    }
    const char *text = " for update";
    EXPECT_EQ(str_keyword("FOR", text), text + 5);
    EXPECT_EQ(str_keyword_case("FOR", text), nullptr);
}

TEST(StrFindNocase, FirstOccurrenceIgnoringCase)
{
    struct {
        const char *haystack;
        const char *needle;
        int offset;
    } cases[] = {
        {"select * FROM t", "from", 9}, {"abcABC", "Bc", 1}, {"abc", "abcd", -1},
        {"abc", "x", -1},               {"abc", "", 0},      {"aab", "ab", 1},
    };
    for (const auto &c : cases) {
        // In "aab" the search for "ab" fails at index 0 after one equal letter and has to start
        // again at index 1. An empty needle matches at offset 0.
        const char *got = str_find_nocase(c.haystack, c.needle);
        if (c.offset < 0)
            EXPECT_EQ(got, nullptr) << c.needle;
        else
            EXPECT_EQ(got, c.haystack + c.offset) << c.needle;
    }
}

TEST(PathExtension, ModesAndWhatCountsAsExtension)
{
    struct {
        const char *path;
        const char *ext;
        int mode;
        const char *out;
    } cases[] = {
        {"dir\\prog.exe", nullptr, PATH_EXT_REMOVE, "dir\\prog"},
        {"/usr/bin/tvx_sql_agent", nullptr, PATH_EXT_REMOVE, "/usr/bin/tvx_sql_agent"},
        {"a.b.c", nullptr, PATH_EXT_REMOVE, "a.b"},
        {"init.txt", "sql", PATH_EXT_REPLACE, "init.sql"},
        {"init", "sql", PATH_EXT_REPLACE, "init.sql"},
        {"init.txt", "sql", PATH_EXT_DEFAULT, "init.txt"},
        {"home\\.profile", "sql", PATH_EXT_DEFAULT, "home\\.profile.sql"},
        {"/home/.profile", nullptr, PATH_EXT_REMOVE, "/home/.profile"},
        {"my.dir\\file", "sql", PATH_EXT_DEFAULT, "my.dir\\file.sql"},
        {"my.dir/file", "log", PATH_EXT_REPLACE, "my.dir/file.log"},
        {"file.", "x", PATH_EXT_REPLACE, "file.x"},
    };
    // Only a dot inside the last path component counts, after either kind of slash, and not when
    // it is that component's first character: ".profile" has no extension to remove, while DEFAULT
    // appends one to it.
    for (const auto &c : cases)
        EXPECT_STREQ(path_extension(c.path, c.ext, c.mode), c.out) << c.path;
    EXPECT_EQ(path_extension(nullptr, "x", PATH_EXT_REPLACE), nullptr);
}

TEST(PathExtension, LongPathIsNotCut)
{
    // The whole result is compared, so a path cut at any point, in the directory or in the new
    // extension, fails the test.
    std::string dir(400, 'd');
    std::string path = "/" + dir + "/init.txt";
    EXPECT_EQ(std::string(path_extension(path.c_str(), "sql", PATH_EXT_REPLACE)),
              "/" + dir + "/init.sql");
}

TEST(PathExtension, ResultBelongsToTheCallingThread)
{
    // Held as a pointer across the worker's call, so storage shared between threads would now read
    // "worker.log". The worker copies its own result into a std::string before it ends, and join
    // makes that string ready to read.
    char *mine = path_extension("main.txt", nullptr, PATH_EXT_REMOVE);
    std::string other;
    std::thread t([&] { other = path_extension("worker.txt", "log", PATH_EXT_REPLACE); });
    t.join();
    EXPECT_STREQ(mine, "main");
    EXPECT_EQ(other, "worker.log");
}

TEST(ListItem, ItemsByCommaCount)
{
    struct {
        const char *list;
        uint32_t n;
        const char *item;
    } cases[] = {
        {"udp, tcp, spx", 1, "udp"},
        {"udp, tcp, spx", 2, "tcp"},
        {"udp, tcp, spx", 3, "spx"},
        {"udp, tcp, spx", 4, nullptr},
        {"udp, tcp, spx", 0, nullptr},
        {"udp,", 1, "udp"},
        {"udp,", 2, ""},  /* the broker's request relies on this */
        {"udp,", 3, nullptr},
        {"  tcp  ", 1, "tcp"},
        {"a,,b", 2, ""},
        {"", 1, nullptr},
        {nullptr, 1, nullptr},
    };
    // Items count from 1, and a comma always opens another item: "udp," has an empty second item
    // but no third, so an empty text and NULL mean different things. An empty list has no items at
    // all.
    for (const auto &c : cases)
        expect_owned(list_item(c.list, c.n), c.item);
}

TEST(StrDup, LengthsAndQuotes)
{
    struct {
        const char *text;
        long len;
        bool unquote;
        const char *out;
    } cases[] = {
        {"abcdef", 3, false, "abc"},
        {"abcdef", SQL_NTS, false, "abcdef"},
        {nullptr, SQL_NTS, false, ""},
        {"'abc'", SQL_NTS, true, "abc"},
        {"\"abc\"", SQL_NTS, true, "abc"},
        {"'abc\"", SQL_NTS, true, "'abc\""},
        {"'", SQL_NTS, true, "'"},
        {"''", SQL_NTS, true, ""},
        {"'ab'cd", 4, true, "ab"},
        {"abc", SQL_NTS, true, "abc"},
    };
    for (const auto &c : cases) {
        // Starts as a non-null value that is no real string, so a call that leaves the pointer
        // unset cannot pass for one that stored a result.
        char *out = reinterpret_cast<char *>(1);
        // The length applies before the quotes are looked at: "'ab'cd" with length 4 is first 'ab'
        // and then ab. Quotes go only as a matching pair, so a single ' stays.
        int rc = c.unquote ? str_ndup_unquote(&out, c.text, c.len)
                           : str_ndup(&out, c.text, c.len);
        EXPECT_EQ(rc, 0);
        expect_owned(out, c.out);
    }
}

TEST(StrQuote, DelimitsAndDoublesEmbeddedQuotes)
{
    struct {
        const char *text;
        long len;
        char quote;
        const char *out;
    } cases[] = {
        {"ab", SQL_NTS, '"', "\"ab\""},
        {"ab", SQL_NTS, ' ', "ab"},
        {"abcdef", 2, '"', "\"ab\""},
        {"ab", 10, '"', "\"ab\""},
        {nullptr, SQL_NTS, '"', "\"\""},
        {"my\"tab", SQL_NTS, '"', "\"my\"\"tab\""},
        {"it's", SQL_NTS, '\'', "'it''s'"},
        {"it's", SQL_NTS, '"', "\"it's\""},
    };
    // A blank as the quote means no delimiters. The length is an upper limit, so 10 on "ab" still
    // stops at the NUL, and only the quote character in use is doubled: it's keeps its apostrophe
    // between double quotes.
    for (const auto &c : cases)
        expect_owned(str_quote(c.text, c.len, c.quote), c.out);
}

TEST(StrUnquote, StripsOnePairOfTheGivenQuote)
{
    struct {
        const char *text;
        char quote;
        const char *out;
    } cases[] = {
        {"\"ab\"", '"', "ab"},   {"\"ab\"", '\'', "\"ab\""}, {"\"", '"', "\""},
        {"\"\"", '"', ""},       {"\"ab\"", ' ', "\"ab\""},  {"ab", '"', "ab"},
        {nullptr, '"', ""},      {"\"\"ab\"\"", '"', "\"ab\""},
    };
    // One character cannot be both the opening and the closing quote, so a text of a single quote
    // is kept. Doubled quotes lose just the outer pair, and a blank as the quote strips nothing.
    for (const auto &c : cases)
        expect_owned(str_unquote(c.text, SQL_NTS, c.quote), c.out);
}

TEST(StrFlagsParse, NamesMatchExactly)
{
    const FLAG_NAME table[] = {{"read", 1}, {"write", 2}, {"exec", 4}};
    struct {
        const char *names;
        int rc;
        uint32_t bits;
    } cases[] = {
        {"read", 0, 1}, {"read,exec", 0, 5}, {"exec,read,write", 0, 7}, {"", 0, 0},
        {"Read", -1, 0}, {"read,wr", -1, 0}, {"read, write", -1, 0}, {"readx", -1, 0},
    };
    for (const auto &c : cases) {
        // The failing rows expect 0 and not a partial result: in "read,wr" the bit of "read" is
        // dropped again. In "read, write" the blank belongs to the second name, which then matches
        // nothing.
        uint32_t out = 99;
        EXPECT_EQ(str_flags_parse(c.names, table, 3, &out), c.rc) << c.names;
        EXPECT_EQ(out, c.bits) << c.names;
    }
}

}  // namespace
