/*
 * Tests of argument expansion: response-file tokens, the last-argument rule,
 * the fatal unreadable file and wildcard arguments.
 */
#include "util/expandav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "util/program.h"

namespace {

std::vector<std::string> tokens_of(const std::string &text)
{
    std::vector<std::string> tokens;
    // fmemopen may refuse an empty buffer. The empty case expects no tokens, so the early return
    // gives the right answer either way.
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (file == nullptr)
        return tokens;
    while (const char *token = expand_next_token(file))
        tokens.emplace_back(token);
    fclose(file);
    return tokens;
}

using Tokens = std::vector<std::string>;

TEST(ResponseFileTokens, BlanksQuotesAndLineEnds)
{
    // A quote opens a quoted token only at the token's start, so "it's" keeps its own. The closing
    // quote ends the token even with no blank after it: 'a'b is two tokens. An unclosed quote runs
    // to the line end, and '' is an empty token, not the end of the file. Carriage returns before
    // a line feed stay out of the tokens.
    const struct {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"", {}},
        {" \t\n\n", {}},
        {"+loglevel 7\n+logfile '/tmp/my dir/a.log'\n-d\n",
         {"+loglevel", "7", "+logfile", "/tmp/my dir/a.log", "-d"}},
        {"\t a\tb  \n c", {"a", "b", "c"}},
        {"\"double quoted\" 'single \"mixed\"'", {"double quoted", "single \"mixed\""}},
        {"it's a\"b", {"it's", "a\"b"}},
        {"'open to the line end\nnext", {"open to the line end", "next"}},
        {"'open to the end", {"open to the end"}},
        {"'' \"\"", {"", ""}},
        {"'a'b", {"a", "b"}},
        {"last", {"last"}},
        {"+debug\r\n+loglevel\r\n3\r\n", {"+debug", "+loglevel", "3"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

TEST(ResponseFileTokens, LongTokenIsCutAfter499Characters)
{
    std::string word(600, 'x');
    // 499 characters are kept, the one at index 499 is read and lost, and 600 - 500 = 100 are left
    // for the second token.
    word[499] = '!';  /* the character dropped between the two pieces */
    Tokens got = tokens_of(word + "\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(499, 'x'));
    EXPECT_EQ(got[1], std::string(100, 'x'));

    // Here the character after the 499 is the closing quote, so no text is lost and "next" follows
    // as usual.
    std::string quoted = "'" + std::string(499, 'q') + "' next";
    EXPECT_EQ(tokens_of(quoted), (Tokens{std::string(499, 'q'), "next"}));
}

/* The vector expand_argv hands back, freed at the end. */
struct Expanded {
    int argc = 0;
    char **argv = nullptr;
    Expanded(std::vector<const char *> words, uint32_t flags)
    {
        argc = static_cast<int>(words.size());
        words.push_back(nullptr);
        // words goes away with the constructor, so argv must not keep pointing into it;
        // expand_argv has to put a new vector in its place, which the check below confirms.
        argv = const_cast<char **>(words.data());
        char **old = argv;
        expand_argv(&argc, &argv, flags);
        EXPECT_NE(argv, old);
    }
    ~Expanded()
    {
        // Frees every string, so even an argument passed through unchanged, such as the literal
        // "agent", has to come back as a heap copy.
        for (int i = 0; i < argc; i++)
            free(argv[i]);
        free(argv);
    }
    Tokens words() const { return {argv, argv + argc}; }
};

TEST(ExpandArgv, ResponseFileOnlyAsLastArgument)
{
    TempDir dir;
    std::string path = dir.file("a.rsp");
    // The temporary stream closes at the semicolon, so the file is complete before it is read. Its
    // last token has no line end after it.
    std::ofstream(path) << "+debug\n+loglevel 3";
    std::string at = "@" + path;

    EXPECT_EQ(Expanded({"agent", "-C", at.c_str()}, PGM_RESPONSE_FILE).words(),
              (Tokens{"agent", "-C", "+debug", "+loglevel", "3"}));
    // When it is not last, or PGM_RESPONSE_FILE is not set, the argument stays as it is, at sign
    // included.
    EXPECT_EQ(Expanded({"agent", at.c_str(), "-C"}, PGM_RESPONSE_FILE).words(),
              (Tokens{"agent", at, "-C"}));
    EXPECT_EQ(Expanded({"agent", at.c_str()}, PGM_WILDCARDS).words(), (Tokens{"agent", at}));
}

TEST(ExpandArgv, VectorGrowsAndEndsWithNull)
{
    TempDir dir;
    std::string path = dir.file("many.rsp");
    {
        std::ofstream out(path);
        for (int i = 0; i < 100; i++)
            out << "w" << i << "\n";
    }
    std::string at = "@" + path;
    Expanded e({"agent", at.c_str()}, PGM_RESPONSE_FILE);
    ASSERT_EQ(e.argc, 101);
    EXPECT_STREQ(e.argv[100], "w99");
    EXPECT_EQ(e.argv[101], nullptr);
}

TEST(ExpandArgv, UnreadableResponseFileIsFatal)
{
    // The failed open ends the whole process with status 1, so the call runs in a child.
    ChildResult r = run_isolated([] {
        Expanded e({"agent", "@/nonexistent/x.rsp"}, PGM_RESPONSE_FILE);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unable to open response file /nonexistent/x.rsp"), std::string::npos)
        << r.err;
}

TEST(ExpandArgv, WildcardsMatchPlainFilesOnly)
{
    TempDir dir;
    for (const char *name : {"b.sql", "a.sql", ".hidden.sql", "c.txt"})
        std::ofstream(dir.file(name)) << "x";
    std::filesystem::create_directory(dir.file("d.sql"));
    std::string pattern = dir.path + "/*.sql";
    std::string none = dir.path + "/*.none";
    std::string one = dir.path + "/?.txt";
    // Matches come sorted, a.sql before b.sql though created after it. The hidden file and the
    // directory d.sql are left out. A pattern with no match stays as it was written.
    EXPECT_EQ(Expanded({"agent", pattern.c_str(), none.c_str(), one.c_str(), "/nonexistent/x*"},
                       PGM_WILDCARDS)
                  .words(),
              (Tokens{"agent", dir.file("a.sql"), dir.file("b.sql"), none, dir.file("c.txt"),
                      "/nonexistent/x*"}));
}

}  // namespace
