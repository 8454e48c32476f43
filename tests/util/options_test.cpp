/*
 * Tests of the option parser with the agents' option rows, its usage text
 * and fatal paths (in child processes), and of the scanner on its own.
 */
#include "util/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/child.h"
#include "util/program.h"

namespace {

/* The agents' nine option rows and their targets, as the main program will
 * define them. */
int opt_noautocommit;
// OPT_LONG stores 32 bits, so its target must be int32_t and not long.
int32_t opt_maxrows;
char *opt_initsql;
int opt_jetfix;
int opt_norowsetlimit;
int opt_loglevel;
char *opt_logfile;
int opt_debug;
char *opt_internal;

// Each row gives long name, letter, type, target and help text, and a row with a null name ends
// the table. The last option has no letter and an empty help text; it is parsed like the others
// but does not appear in the usage text.
const OPTION_DEF agent_rows[] = {
    {"noautocommit", 'C', OPT_FLAG, &opt_noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_LONG, &opt_maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &opt_initsql,
     "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &opt_jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', OPT_FLAG, &opt_norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', OPT_INT, &opt_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &opt_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &opt_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &opt_internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Ends with a newline, so the usage text shows an empty line between it and "Usage:".
const char agent_banner[] = "Test Agent multi threaded\nVersion 0.0 built today\nCompiled for test\n";

/* An argument vector of our own; after opt_parse with expansion, the new
 * heap vector that replaced it, freed at the end. */
struct Args {
    // Holds the characters that ptrs points into, so it must not change once the pointers are
    // taken.
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    int argc = 0;
    char **argv = nullptr;

    Args(std::initializer_list<const char *> list) : Args(std::vector<const char *>(list)) {}
    // Builds a writable, null-terminated vector as main would receive it, which lets the parser
    // reorder the pointers.
    explicit Args(const std::vector<const char *> &list) : words(list.begin(), list.end())
    {
        for (auto &w : words)
            ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
        argc = static_cast<int>(words.size());
        argv = ptrs.data();
    }
    ~Args()
    {
        // An unchanged argv still belongs to ptrs. Otherwise the parser has put a heap vector in
        // its place, and each string and the array itself are freed here.
        if (argv == ptrs.data())
            return;
        for (int i = 0; i < argc; i++)
            free(argv[i]);
        free(argv);
    }
    // Gives the words in their present order, to compare against the expected reordering.
    std::vector<std::string> now() const { return {argv, argv + argc}; }
};

class AgentOptions : public ::testing::Test {
protected:
    // Brings targets, program definition and scanner back to a known start. Tests that loop over
    // cases call it again for each one, since options set by one case would otherwise still be set
    // in the next.
    void SetUp() override
    {
        opt_noautocommit = opt_jetfix = opt_norowsetlimit = opt_debug = 0;
        opt_maxrows = 0;
        opt_initsql = opt_logfile = opt_internal = nullptr;
        // Starts at -1 so that an unset level can be told from an explicit 0.
        opt_loglevel = -1;
        saved_ = program_def;
        program_def = PROGRAM_DEF{const_cast<char *>("tvx_java_agent"), agent_banner, "",
                                  PGM_RESPONSE_FILE, agent_rows};
        // Zero makes the scanner start afresh; without it, it would go on at the index where the
        // previous command line ended.
        opt_ind = 0;
        // The variable changes the scanning order, so a value inherited from the environment would
        // alter the results.
        unsetenv("POSIXLY_CORRECT");
    }
    void TearDown() override
    {
        program_def = saved_;
        unsetenv("POSIXLY_CORRECT");
    }
    PROGRAM_DEF saved_{};
};

// The defaults equal the values set by SetUp, so a case lists just the options it expects to
// change, and the others are checked to be untouched.
struct Settings {
    int loglevel = -1;
    int debug = 0;
    int noautocommit = 0;
    int32_t maxrows = 0;
    const char *logfile = nullptr;
    const char *internal = nullptr;
    const char *initsql = nullptr;
};

void expect_settings(const Settings &want, const std::string &label)
{
    EXPECT_EQ(opt_loglevel, want.loglevel) << label;
    EXPECT_EQ(opt_debug, want.debug) << label;
    EXPECT_EQ(opt_noautocommit, want.noautocommit) << label;
    EXPECT_EQ(opt_maxrows, want.maxrows) << label;
    // A null expectation means the option was not given, so the target must still be null;
    // otherwise the text is compared.
    auto same = [&](const char *got, const char *exp, const char *what) {
        if (exp == nullptr)
            EXPECT_EQ(got, nullptr) << label << " " << what;
        else
            EXPECT_STREQ(got, exp) << label << " " << what;
    };
    same(opt_logfile, want.logfile, "logfile");
    same(opt_internal, want.internal, "internal");
    same(opt_initsql, want.initsql, "initsql");
}

std::string joined(const std::vector<const char *> &words)
{
    std::string label;
    for (const char *w : words)
        label += std::string(w) + " ";
    return label;
}

struct GoodCase {
    std::vector<const char *> args;
    Settings want;
    std::vector<std::string> after;  /* the vector once scanned; empty: not checked */
};

// Covers spelling, values and reordering. A long name may be cut as long as it stays unique, so
// "+logl" means loglevel. Numbers are read leniently: "12abc" gives 12, "abc" gives 0, and values
// too large stop at the limit of the type. Options move ahead of plain words together with their
// values, so "a -l 2 b c +d e" becomes "-l 2 +d a b c e". Words after "--" are left alone, and an
// '@' word that is not the last argument is kept as an ordinary word.
TEST_F(AgentOptions, AcceptedCommandLines)
{
    const GoodCase cases[] = {
        {{"agent", "+logl", "3"}, {.loglevel = 3}, {}},
        {{"agent", "+loglevel=3"}, {.loglevel = 3}, {}},
        {{"agent", "-l", "3"}, {.loglevel = 3}, {}},
        {{"agent", "-l3"}, {.loglevel = 3}, {}},
        {{"agent", "--loglevel", "3"}, {.loglevel = 3}, {}},
        {{"agent", "+logf", "/tmp/x.log"}, {.logfile = "/tmp/x.log"}, {}},
        {{"agent", "-dC", "+max", "99"}, {.debug = 1, .noautocommit = 1, .maxrows = 99}, {}},
        {{"agent", "x", "+debug", "y"},
         {.debug = 1},
         {"agent", "+debug", "x", "y"}},
        {{"agent", "a", "-l", "2", "b", "c", "+d", "e"},
         {.loglevel = 2, .debug = 1},
         {"agent", "-l", "2", "+d", "a", "b", "c", "e"}},
        {{"agent", "+debug", "--", "+internal", "h"},
         {.debug = 1},
         {"agent", "+debug", "--", "+internal", "h"}},
        {{"agent", "-", "+", "+debug"}, {.debug = 1}, {"agent", "+debug", "-", "+"}},
        {{"agent", "+internal", "h1,h2", "+initsql=/tmp/a b.sql"},
         {.internal = "h1,h2", .initsql = "/tmp/a b.sql"},
         {}},
        {{"agent", "+logfile", "/tmp/a", "-L", "/tmp/b"}, {.logfile = "/tmp/b"}, {}},
        {{"agent", "+loglevel="}, {.loglevel = 0}, {}},
        {{"agent", "+loglevel", "abc"}, {.loglevel = 0}, {}},
        {{"agent", "+loglevel", "12abc"}, {.loglevel = 12}, {}},
        {{"agent", "+loglevel", "99999999999"}, {.loglevel = INT_MAX}, {}},
        {{"agent", "+maxrows", "99999999999"}, {.maxrows = INT32_MAX}, {}},
        {{"agent", "+maxrows=-99999999999"}, {.maxrows = INT32_MIN}, {}},
        {{"agent", "-m", " -42"}, {.maxrows = -42}, {}},
        {{"agent", "@resp", "+debug"}, {.debug = 1}, {"agent", "+debug", "@resp"}},
    };
    for (const auto &c : cases) {
        SetUp();
        Args args(c.args);
        std::string label = joined(c.args);
        opt_parse(&args.argc, &args.argv);
        expect_settings(c.want, label);
        if (!c.after.empty()) {
            EXPECT_EQ(args.now(), c.after) << label;
        }
    }
}

// The guard lies directly behind the value. Storing -1 as an 8-byte long would overwrite it with
// 0xFFFFFFFF. The case also shows that a required value may begin with '-'.
TEST_F(AgentOptions, LongTargetGetsExactlyFourBytes)
{
    struct {
        int32_t value;
        int32_t guard;
    } wide = {0, 0x5A5A5A5A};
    const OPTION_DEF rows[] = {
        {"count", 'c', OPT_LONG, &wide.value, "count"},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    program_def.options = rows;
    Args args{"agent", "+count", "-1"};
    opt_parse(&args.argc, &args.argv);
    EXPECT_EQ(wide.value, -1);
    EXPECT_EQ(wide.guard, 0x5A5A5A5A);
}

// With the variable set, scanning ends at "x", so "+debug" remains a plain word and nothing is
// reordered.
TEST_F(AgentOptions, PosixlyCorrectStopsAtFirstNonOption)
{
    setenv("POSIXLY_CORRECT", "1", 1);
    Args args{"agent", "x", "+debug"};
    opt_parse(&args.argc, &args.argv);
    EXPECT_EQ(opt_debug, 0);
    EXPECT_EQ(args.now(), (std::vector<std::string>{"agent", "x", "+debug"}));
}

// The name is the last path component, after either kind of slash, without its extension and in
// lower case. The dot in "bin.d" must not be taken for the start of the extension.
TEST_F(AgentOptions, ProgramNameFromArgvZero)
{
    struct {
        const char *arg0;
        const char *name;
    } cases[] = {
        {"/opt/TVX/bin.d/TVX_Java_Agent.EXE", "tvx_java_agent"},
        {"C:\\Tvx\\Bin\\TVX_SQL_AGENT.exe", "tvx_sql_agent"},
        {"tvx_sql_agent", "tvx_sql_agent"},
    };
    for (const auto &c : cases) {
        SetUp();
        // The name is derived from argv[0] only when none is set.
        program_def.name = nullptr;
        Args args{c.arg0};
        opt_parse(&args.argc, &args.argv);
        ASSERT_NE(program_def.name, nullptr);
        EXPECT_STREQ(program_def.name, c.name);
        // A derived name is allocated on the heap, unlike the literal that SetUp installs.
        free(program_def.name);
    }
}

/* What ends in the usage text and exit code 1. */
TEST_F(AgentOptions, RefusedCommandLinesPrintUsageAndExitOne)
{
    const std::vector<const char *> cases[] = {
        {"agent", "+log", "3"},        /* loglevel or logfile */
        {"agent", "+debug=1"},         /* takes no value */
        {"agent", "+loglevel"},        /* value missing at the end */
        {"agent", "-l"},
        {"agent", "+nosuch"},
        {"agent", "-z"},
        {"agent", "-d:"},
        {"agent", "+internal=x", "+no"},  /* noautocommit or norowsetlimit */
    };
    // Each case needs a child of its own because a refused command line ends the process. The
    // usage line carries the name from program_def, not the "agent" in argv[0].
    for (const auto &c : cases) {
        std::string label = joined(c);
        ChildResult r = run_in_child([&] {
            Args args(c);
            opt_parse(&args.argc, &args.argv);
        });
        EXPECT_TRUE(r.exited) << label;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.err.find("Usage:\n  tvx_java_agent [-CmijrlLd]"), std::string::npos)
            << label << r.err;
    }
}

// A response file that cannot be opened is fatal too, but it ends through the logger and the exit
// routine: standard error shows the reason and then the shutdown message, in place of the usage
// text.
TEST_F(AgentOptions, UnreadableResponseFileEndsThroughExitRoutine)
{
    ChildResult r = run_isolated([] {
        Args args{"agent", "+debug", "@/nonexistent/dir/agent.rsp"};
        opt_parse(&args.argc, &args.argv);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unable to open response file /nonexistent/dir/agent.rsp"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("server shutting down"), std::string::npos) << r.err;
}

// The file's words replace the '@' word in the vector and are then parsed as if typed. Line ends
// separate words like blanks do, and single quotes keep the blank in "my logs" inside one word.
TEST_F(AgentOptions, ResponseFileArgumentsTakeItsPlace)
{
    TempDir dir;
    std::string path = dir.file("agent.rsp");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before it is parsed.
    std::ofstream(path) << "+loglevel 7\n+logfile '" << dir.path << "/my logs/a.log'\n-d\n";
    std::string at = "@" + path;
    Args args{"agent", at.c_str()};
    opt_parse(&args.argc, &args.argv);
    EXPECT_EQ(args.now(), (std::vector<std::string>{"agent", "+loglevel", "7", "+logfile",
                                                    dir.path + "/my logs/a.log", "-d"}));
    EXPECT_EQ(opt_loglevel, 7);
    EXPECT_EQ(opt_debug, 1);
    ASSERT_NE(opt_logfile, nullptr);
    EXPECT_EQ(std::string(opt_logfile), dir.path + "/my logs/a.log");
}

// Three rows with special handling: a callback gets its row and finds the value in opt_arg, an
// unknown type leaves its target alone, and a flag with a null target is accepted without storing
// anything.
TEST_F(AgentOptions, CallbackAndUnknownTypeRows)
{
    // Static because the callback is a lambda without captures, which the unary plus turns into a
    // function pointer that fits the row's void pointer.
    static const OPTION_DEF *called_row;
    static std::string called_arg;
    called_row = nullptr;
    int untouched = 5;
    const OPTION_DEF rows[] = {
        {"hook", 'k',
         OPT_CALLBACK, reinterpret_cast<void *>(+[](const OPTION_DEF *row) {
             called_row = row;
             called_arg = opt_arg;
         }),
         "hook"},
        {"other", 'o', 9, &untouched, "other"},
        {"shown", 's', OPT_FLAG, nullptr, "only in the usage"},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    program_def.options = rows;
    Args args{"agent", "+other", "x", "+hook=value", "-s"};
    opt_parse(&args.argc, &args.argv);
    EXPECT_EQ(called_row, &rows[0]);
    EXPECT_EQ(called_arg, "value");
    EXPECT_EQ(untouched, 5);
}

// Three ways to treat the plain word "x" before an option. ORDER_REQUIRE stops there, so debug
// stays 0. ORDER_RETURN passes over it in place, so debug is set and the order is unchanged. Both
// flags together give the default reordering.
TEST_F(AgentOptions, ScanningOrderFromProgramFlags)
{
    struct {
        uint32_t flags;
        int debug;
        std::vector<std::string> after;
    } cases[] = {
        {PGM_RESPONSE_FILE | PGM_ORDER_REQUIRE, 0, {"agent", "x", "+debug"}},
        {PGM_RESPONSE_FILE | PGM_ORDER_RETURN, 1, {"agent", "x", "+debug"}},
        {PGM_RESPONSE_FILE | PGM_ORDER_REQUIRE | PGM_ORDER_RETURN, 1, {"agent", "+debug", "x"}},
    };
    for (const auto &c : cases) {
        SetUp();
        program_def.flags = c.flags;
        Args args{"agent", "x", "+debug"};
        opt_parse(&args.argc, &args.argv);
        EXPECT_EQ(opt_debug, c.debug) << c.flags;
        EXPECT_EQ(args.now(), c.after) << c.flags;
    }
}

// Printing the usage text ends the process, so it runs in a child and the text is taken from the
// child's standard error.
std::string usage_of(const char *name)
{
    ChildResult r = run_in_child([&] {
        program_def.name = const_cast<char *>(name);
        opt_usage();
    });
    return r.err;
}

// Help texts start in one column, three blanks after the longest name shown, norowsetlimit.
const char agent_help[] =
    "  +noautocommit    turn autocommit off by default\n"
    "  +maxrows         maximum allowed rows to fetch\n"
    "  +initsql         execute SQL from this file for every connection made\n"
    "  +jetfix          Jet Engine Compatibility Features\n"
    "  +norowsetlimit   turn off rowset size limit\n"
    "  +loglevel        log level\n"
    "  +logfile         log file\n"
    "  +debug           debug mode\n";

// Options with a number show "num", strings show "arg" and flags show nothing. Further lines are
// indented to the first item, which is 2 + 14 + 1 = 17 blanks for tvx_java_agent and 16 for the
// shorter name. The first line has 74 columns; one more item would make it 84, so it wraps.
TEST_F(AgentOptions, UsageTextOfBothAgents)
{
    EXPECT_EQ(usage_of("tvx_java_agent"),
              std::string(agent_banner) +
                  "\nUsage:\n"
                  "  tvx_java_agent [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg]\n"
                  "                 [+jetfix] [+norowsetlimit] [+loglevel num] [+logfile arg]\n"
                  "                 [+debug]\n" +
                  agent_help);
    EXPECT_EQ(usage_of("tvx_sql_agent"),
              std::string(agent_banner) +
                  "\nUsage:\n"
                  "  tvx_sql_agent [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg]\n"
                  "                [+jetfix] [+norowsetlimit] [+loglevel num] [+logfile arg]\n"
                  "                [+debug]\n" +
                  agent_help);
}

// The extra text is placed like one more item: 60 characters after the 24 already on the line wrap
// to an indent of 7, while "files..." still fits. The row without help text adds just its letter,
// and the row without a letter just its long form. A banner without a final newline gets no empty
// line after it.
TEST_F(AgentOptions, UsageExtraTextWrapsLikeAnItem)
{
    const OPTION_DEF rows[] = {
        {"alpha", 0, OPT_STRING, nullptr, "first"},
        {"hidden", 'h', OPT_FLAG, nullptr, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    program_def.options = rows;
    program_def.banner = "B";
    std::string extra(60, 'e');
    program_def.extra = extra.c_str();
    EXPECT_EQ(usage_of("prog"), "B\nUsage:\n  prog [-h] [+alpha arg]\n       " + extra +
                                    "\n  +alpha   first\n");
    program_def.extra = "files...";
    EXPECT_EQ(usage_of("prog"), "B\nUsage:\n  prog [-h] [+alpha arg] files...\n  +alpha   first\n");
}

/* The scanner on its own, in the modes the parser does not use. */
class Scanner : public ::testing::Test {
protected:
    // Messages are turned off because these tests look at results only; the diagnostics have a
    // test of their own.
    void SetUp() override
    {
        opt_ind = 0;
        opt_err = 0;
        unsetenv("POSIXLY_CORRECT");
    }
    // Turns the messages back on for tests that follow in the same process.
    void TearDown() override { opt_err = 1; }
};

/* Runs the scanner to its end; long results are written L<val>#<index>. */
std::string scan_all(Args &args, const char *shortopts, const LONG_OPTION *longopts,
                     int long_only = 0)
{
    std::string trace;
    for (;;) {
        // Reset before each call, so an index from an earlier long option cannot appear in a later
        // result.
        int index = -1;
        int c = opt_scan(args.argc, args.argv, shortopts, longopts, &index, long_only);
        if (c == -1)
            break;
        // The ranges tell the results apart: values from 1000 up are long options of the test
        // table, 0 is a long option that stored its value through a pointer, 1 is a plain word
        // returned in place, and anything else is a letter, '?' or ':'. For "-cfoo" the step is
        // written "c(foo)".
        if (c >= 1000)
            trace += "L" + std::to_string(c) + "#" + std::to_string(index);
        else if (c == 0)
            trace += "0#" + std::to_string(index);
        else if (c == 1)
            trace += "1";
        else
            trace += static_cast<char>(c);
        if (opt_arg != nullptr)
            trace += "(" + std::string(opt_arg) + ")";
        trace += " ";
    }
    // The final index is where the unscanned words begin, so it also shows how far reordering
    // went.
    return trace + "end@" + std::to_string(opt_ind);
}

int flag_target;
// The second field says whether a value is forbidden (0), required (1) or optional (2). "verb"
// comes after "verbose", so an exact match has to win even when a longer name was met first.
const LONG_OPTION scan_longs[] = {
    {"verbose", 0, nullptr, 1000},
    {"value", 1, nullptr, 1001},
    {"maybe", 2, nullptr, 1002},
    {"flagged", 0, &flag_target, 7},
    {"verb", 0, nullptr, 1003},
    {nullptr, 0, nullptr, 0},
};

// An optional value counts only when attached, so in "+maybe x" the "x" remains a plain word. A
// leading ':' in the letters reports a missing value as ':' instead of '?'. A leading '-' returns
// plain words as result 1, and a leading '+' stops at the first one. In long_only mode "-verbose"
// is tried as a long name first, and "-ab", which matches none, falls back to letters.
TEST_F(Scanner, StepsAndResults)
{
    struct {
        std::vector<const char *> args;
        const char *shortopts;
        bool longs;
        int long_only;
        const char *trace;
    } cases[] = {
        /* an exact name wins over a longer one that it prefixes */
        {{"p", "+verb"}, "", true, 0, "L1003#4 end@2"},
        {{"p", "+verbo"}, "", true, 0, "L1000#0 end@2"},
        {{"p", "+ver"}, "", true, 0, "? end@2"},
        {{"p", "+va=1", "--value", "2", "+maybe", "x"}, "", true, 0,
         "L1001#1(1) L1001#1(2) L1002#2 end@5"},
        {{"p", "+maybe=y"}, "", true, 0, "L1002#2(y) end@2"},
        {{"p", "+flagged"}, "", true, 0, "0#3 end@2"},
        {{"p", "+value"}, ":", true, 0, ": end@2"},
        {{"p", "+value"}, "", true, 0, "? end@2"},
        {{"p", "-ab", "-cfoo", "-c", "bar"}, "abc:", false, 0, "a b c(foo) c(bar) end@5"},
        {{"p", "-o", "-oval"}, "o::", false, 0, "o o(val) end@3"},
        {{"p", "-c"}, ":c:", false, 0, ": end@2"},
        {{"p", "-x", "-:"}, "a", false, 0, "? ? end@3"},
        {{"p", "x", "-a", "y"}, "-a", false, 0, "1(x) a 1(y) end@4"},
        {{"p", "x", "-a"}, "+a", false, 0, "end@1"},
        {{"p", "-verbose", "-ab", "-value=3"}, "ab", true, 1, "L1000#0 a b L1001#1(3) end@4"},
        /* without long options a '+' word is no option */
        {{"p", "+a", "-a"}, "a", false, 0, "a end@2"},
    };
    for (const auto &c : cases) {
        SetUp();
        // Cleared so that the 7 checked below can only have been stored by this case.
        flag_target = 0;
        Args args(c.args);
        EXPECT_EQ(scan_all(args, c.shortopts, c.longs ? scan_longs : nullptr, c.long_only),
                  c.trace)
            << joined(c.args);
        if (std::string(c.args[1]) == "+flagged") {
            EXPECT_EQ(flag_target, 7);
        }
    }
}

// Options and their values move ahead of a, b, c, d, e and f in several steps, and both groups
// keep their inner order. The "--" moves with the options, while "-x g" behind it is not scanned.
// The end index 6 is the position of "a", the first plain word.
TEST_F(Scanner, PermutationKeepsEachBlocksOrder)
{
    Args args{"p", "a", "b", "-x", "c", "-y", "v", "d", "e", "f", "-z", "--", "-x", "g"};
    EXPECT_EQ(scan_all(args, "xy:z", scan_longs), "x y(v) z end@6");
    EXPECT_EQ(args.now(), (std::vector<std::string>{"p", "-x", "-y", "v", "-z", "--", "a", "b",
                                                    "c", "d", "e", "f", "-x", "g"}));
}

// The messages repeat the prefix that was typed. An unknown option is quoted with its "=1",
// whereas a known one that refuses a value is quoted by name alone.
TEST_F(Scanner, DiagnosticsWhenEnabled)
{
    struct {
        std::vector<const char *> args;
        const char *text;
    } cases[] = {
        {{"p", "+ver"}, "p: option `+ver' is ambiguous\n"},
        {{"p", "--nosuch"}, "p: unrecognized option `--nosuch'\n"},
        {{"p", "+nosuch=1"}, "p: unrecognized option `+nosuch=1'\n"},
        {{"p", "--verbose=1"}, "p: option `--verbose' doesn't allow an argument\n"},
        {{"p", "+verbose=1"}, "p: option `+verbose' doesn't allow an argument\n"},
        {{"p", "+value"}, "p: option `+value' requires an argument\n"},
        {{"p", "-c"}, "p: option requires an argument -- c\n"},
        {{"p", "-q"}, "p: illegal option -- q\n"},
    };
    for (const auto &c : cases) {
        ChildResult r = run_in_child([&] {
            Args args(c.args);
            opt_ind = 0;
            opt_err = 1;
            int result = opt_getopt_long(args.argc, args.argv, "c:", scan_longs, nullptr);
            // The exit status reports whether the scanner returned '?'. Using _exit skips exit
            // handlers and stream flushing in the child.
            _exit(result == '?' ? 0 : 2);
        });
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.err, c.text);
    }
}

// The standard strchr finds the terminator when asked for NUL. Here the answer must be null, so
// that a NUL is not accepted as an option letter.
TEST(OptStrchr, NulNeverMatches)
{
    const char *s = "ab:";
    EXPECT_EQ(opt_strchr(s, 'b'), s + 1);
    EXPECT_EQ(opt_strchr(s, 'z'), nullptr);
    EXPECT_EQ(opt_strchr(s, '\0'), nullptr);
}

}  // namespace
