/*
 * Drives the logger through sinks that record what they are given, and compares the recorded texts
 * with exact strings or patterns. Template expansion is also called directly, to test its output
 * before printf formatting. A message goes to the sinks open at that moment, so each test opens
 * its own and closes it before ending. Cases that depend on a process without earlier sinks, or
 * that end the process, run in a child whose error output or log file is examined afterwards.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "util/program.h"
#include "util/utalloc.h"

namespace {

/* A sink that keeps what it is given. */
struct Capture {
    // One text and one level are added for each write, so both vectors have the same length and
    // order.
    std::vector<std::string> texts;
    std::vector<int> levels;
    LOG_SINK *sink = nullptr;

    // The logger calls a plain function pointer, so the object is recovered from the sink's user
    // field.
    static void write(LOG_SINK *sink, int level, const char *text)
    {
        auto *self = static_cast<Capture *>(sink->user);
        self->texts.emplace_back(text);
        self->levels.push_back(level);
    }

    // Opens the sink with all category bits set. The user pointer is filled in only after opening,
    // so no message may be logged between the two statements.
    Capture(int level, uint32_t style)
    {
        sink = log_open_sink(write, nullptr, level, 0xFFFFFFFFu, style);
        sink->user = this;
    }
    ~Capture()
    {
        log_close(sink); /* the record stays allocated: it is ours to free */
        free(sink);
    }
    // Needs at least one recorded text, because back() on an empty vector is undefined.
    const std::string &last() const { return texts.back(); }
};

// A date header is a text of its own: a newline, two tabs, then weekday, month, day and year, and
// a final newline.
const std::string kDateHeader = R"(\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{4}\n)";
const std::string kShortTime = R"(\d{2}:\d{2}:\d{2} )";
// Unlike the short form this has no trailing space, because with a missing source file a ':'
// follows the time directly.
const std::string kLongTime = R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})";

struct StyleCase {
    uint32_t style;
    const char *file;
    std::string line_pattern; /* the line for the message "hello" */
};
// Lets GoogleTest name the style in a failure message instead of dumping the bytes of the struct.
void PrintTo(const StyleCase &c, std::ostream *os) { *os << "style " << c.style; }

// Parameterised fixture without state of its own; the sink is opened in the test body.
class LogStyle : public ::testing::TestWithParam<StyleCase> {};

// Logs one message in the given style and matches the whole line. The last text is examined
// because a date header may come before the line as a separate text.
TEST_P(LogStyle, LineHasTheStylesPrefix)
{
    const StyleCase &c = GetParam();
    program_def.name = const_cast<char *>("tvx_sql_agent");
    Capture cap(7, c.style);
    log_message(LOG_LEVEL_ERROR, c.file, 42, "hello");
    // Cleared before the first assertion, so an early return cannot leave the name set for later
    // tests.
    program_def.name = nullptr;
    ASSERT_FALSE(cap.texts.empty());
    EXPECT_TRUE(std::regex_match(cap.last(), std::regex(c.line_pattern)))
        << "style " << c.style << " gave [" << cap.last() << "]";
}

// The date and time bits act together: style 1 leaves the message line bare, style 2 puts the full
// date and time on it, and style 3 moves the date to the header and keeps the short time. The
// generated test names must be unique, so a new case needs its own style number or suffix.
INSTANTIATE_TEST_SUITE_P(
    EveryStyle, LogStyle,
    ::testing::Values(
        StyleCase{0, "a.cpp", "hello\n"},
        StyleCase{3, "a.cpp", kShortTime + "hello\n"},
        StyleCase{1, "a.cpp", "hello\n"},
        StyleCase{2, "a.cpp", kLongTime + " hello\n"},
        StyleCase{4, "a.cpp", "ERROR: hello\n"},
        StyleCase{8, "a.cpp", "tvx_sql_agent: hello\n"},
        StyleCase{12, "a.cpp", "ERROR tvx_sql_agent: hello\n"},
        StyleCase{16, "a.cpp", R"(\(a\.cpp:42\): hello\n)"},
        /* Source wanted but no file: the ':' still follows the time stamp. */
        StyleCase{2 | 16, nullptr, kLongTime + ": hello\n"},
        StyleCase{3 | 4 | 8 | 16, "b.cpp",
                  kShortTime + R"(ERROR tvx_sql_agent \(b\.cpp:42\): hello\n)"}),
    [](const auto &info) { return "style" + std::to_string(info.param.style) +
                                  (info.param.file ? "" : "_nofile"); });

// Two messages give three texts, because the header precedes just the first. Once the remembered
// day is reset, the next message adds a header and a line, making five, with the new header at
// index 3.
TEST(Log, DateHeaderBeforeFirstLineAndOnANewDay)
{
    Capture cap(7, LOG_STYLE_DATE | LOG_STYLE_TIME);
    log_message(LOG_LEVEL_INFO, LOG_AT, "one");
    log_message(LOG_LEVEL_INFO, LOG_AT, "two");
    ASSERT_EQ(cap.texts.size(), 3u);
    EXPECT_TRUE(std::regex_match(cap.texts[0], std::regex(kDateHeader))) << cap.texts[0];
    EXPECT_TRUE(std::regex_match(cap.texts[1], std::regex(kShortTime + "one\n")));
    /* The sink remembers the date of its last header: another day gets one. */
    cap.sink->last_day = 0;
    log_message(LOG_LEVEL_INFO, LOG_AT, "three");
    ASSERT_EQ(cap.texts.size(), 5u);
    EXPECT_TRUE(std::regex_match(cap.texts[3], std::regex(kDateHeader)));
}

// A sink of level 4 takes levels 0 to 4. Levels outside the range are clamped and not rejected: 9
// is reported as DEBUG and -1 as EMERG.
TEST(Log, LevelFilterAndClamping)
{
    Capture cap(4, LOG_STYLE_LEVEL);
    for (int level = 0; level <= 7; ++level)
        log_message(level, nullptr, 0, "m");
    ASSERT_EQ(cap.levels, (std::vector<int>{0, 1, 2, 3, 4}));

    // The first sink is still open and receives messages too, so its levels were compared before
    // this point.
    Capture all(7, LOG_STYLE_LEVEL);
    log_message(9, nullptr, 0, "high");
    log_message(-1, nullptr, 0, "low");
    EXPECT_EQ(all.texts[0], "DEBUG: high\n");
    EXPECT_EQ(all.texts[1], "EMERG: low\n");
}

// Sends one message with mask 0 before the categories are narrowed and two afterwards. A sink
// level of 7 would let all three through, so the loss of "dropped" comes from the mask alone.
TEST(Log, MaskSelectsCategories)
{
    Capture cap(7, 0);
    log_set_mask(cap.sink, 2, 0); /* no-op: mask 0 changes nothing */
    log_message_mask(LOG_LEVEL_DEBUG, nullptr, 0, 0, "mask zero passes");
    log_set_mask(cap.sink, -1, 0xFFFFFFFFu); /* only level 0 keeps categories */
    log_message(LOG_LEVEL_ERROR, nullptr, 0, "dropped");
    log_message(LOG_LEVEL_EMERG, nullptr, 0, "kept");
    EXPECT_EQ(cap.texts, (std::vector<std::string>{"mask zero passes\n", "kept\n"}));
}

// errnum supplies the error that %m stands for; it is passed in, not read from errno.
struct ExpandCase {
    const char *templ;
    int errnum;
    std::string expected;
};
// Prints the template as a quoted string, with newlines and tabs escaped.
void PrintTo(const ExpandCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(std::string(c.templ));
}

class LogExpand : public ::testing::TestWithParam<ExpandCase> {};

// File and line are fixed at src/x.cpp and 77 for every case, so expected texts can name them.
TEST_P(LogExpand, Conversions)
{
    const ExpandCase &c = GetParam();
    char out[LOG_LINE_SIZE];
    log_expand(c.templ, out, sizeof out, c.errnum, "src/x.cpp", 77);
    EXPECT_EQ(std::string(out), c.expected);
}

// Expansion replaces %F, %L and %m and leaves other conversions, including the doubled "%%", for
// the printf step that follows. It ends the text with one newline and drops whatever stands after
// the first newline in the template, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Templates, LogExpand,
    ::testing::Values(
        ExpandCase{"plain", 0, "plain\n"},
        ExpandCase{"at %F:%L", 0, "at src/x.cpp:77\n"},
        ExpandCase{"fail (%m)", ENOENT, "fail (No such file or directory)\n"},
        ExpandCase{"fail (%m)", 100000, "fail (Unknown error 100000)\n"},
        ExpandCase{"100%% %s %d", 0, "100%% %s %d\n"},
        ExpandCase{"ends in %", 0, "ends in %\n"},
        ExpandCase{"scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner", 0,
                   "scs_p_GetTblDescs: Duplicate table name (%s).\n"}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(Log, ExpandCutKeepsNewlineAndPairs)
{
    char out[8];
    // Eight bytes hold six characters, the newline and the NUL, so "ghij" is lost but the line end
    // is kept.
    log_expand("abcdefghij", out, sizeof out, 0, nullptr, 0);
    EXPECT_STREQ(out, "abcdef\n");
    /* A "%d" that no longer fits whole is dropped, never left as a lone '%'. */
    log_expand("abcde%d", out, sizeof out, 0, nullptr, 0);
    EXPECT_STREQ(out, "abcde\n");
}

// The file name itself contains "%s". It must be escaped when inserted for %F, or the formatting
// step would take it for a conversion and consume the argument 5 meant for %d.
TEST(Log, PercentInExpandedTextIsPrintedLiterally)
{
    Capture cap(7, 0);
    /* %F and %L are the logger's own; through a variable, the compiler's
     * printf check does not take them for its own conversions. */
    const char *templ = "in %F: %d";
    log_message(LOG_LEVEL_ERROR, "odd%sname.cpp", 1, templ, 5);
    EXPECT_EQ(cap.last(), "in odd%sname.cpp: 5\n");
}

// Shows both steps on one template: %F and %L are replaced first, then printf turns "%d%%" with 50
// into "50%".
TEST(Log, FormattedMessagePercentAndSource)
{
    Capture cap(7, 0);
    const char *templ = "%d%% done at %F:%L";
    log_message(LOG_LEVEL_ERROR, "f.cpp", 9, templ, 50);
    EXPECT_EQ(cap.last(), "50% done at f.cpp:9\n");
}

// The template "%s" is short, so the cut happens after formatting. The prefix is kept and the tail
// goes, including the newline that would have ended the line.
TEST(Log, LongLineIsCutTo2047WithoutNewline)
{
    Capture cap(7, LOG_STYLE_LEVEL);
    std::string big(5000, 'x');
    log_message(LOG_LEVEL_ERROR, nullptr, 0, "%s", big.c_str());
    EXPECT_EQ(cap.last().size(), 2047u);
    EXPECT_EQ(cap.last().substr(0, 7), "ERROR: ");
    EXPECT_NE(cap.last().back(), '\n');
}

// Callers may log between a failed call and their look at errno, so logging has to leave it
// unchanged.
TEST(Log, ErrnoIsKept)
{
    Capture cap(7, 0);
    errno = EACCES;
    log_message(LOG_LEVEL_ERROR, nullptr, 0, "x");
    EXPECT_EQ(errno, EACCES);
}

// A closed sink points to itself through next, and a second close then does nothing. The record
// outlives the close and is freed by the test. The counter is static because a lambda used as a
// plain function pointer cannot capture.
TEST(Log, CloseTwiceRunsTheCloseCallbackOnce)
{
    static int closes = 0;
    LOG_SINK *sink = log_open_sink(nullptr, [](LOG_SINK *) { ++closes; }, 7, 1, 0);
    log_close(sink);
    log_close(sink);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(sink->next, sink);
    free(sink);
}

// Before any sink exists, messages go to standard error, debug ones included. Opening and closing
// a sink ends that fallback for good, so the last message disappears. This depends on the history
// of the process, hence the child.
TEST(Log, StandardErrorBeforeAnySinkThenDroppedAfterLast)
{
    ChildResult r = run_isolated([] {
        errno = ENOENT;
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to create listener (%m)");
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "trace %d", 7);
        LOG_SINK *sink = log_open_null(7, 0xFFFFFFFFu, 0);
        log_close(sink);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "must not appear");
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.err, "unable to create listener (No such file or directory)\ntrace 7\n");
}

// The second open must add to the file, not truncate it, so both lines are found at the end.
// Closing the sink also closes its stream, which puts the text on disk before it is read back.
TEST(Log, FileSinkAppendsAndStreamClosesWithSink)
{
    TempDir dir;
    std::string path = dir.file("agent.log");
    LOG_SINK *sink = log_open_file(path.c_str(), 7, 0xFFFFFFFFu, LOG_STYLE_LEVEL);
    ASSERT_NE(sink, nullptr);
    log_message(LOG_LEVEL_INFO, nullptr, 0, "server starting");
    log_close(sink);
    free(sink);
    sink = log_open_file(path.c_str(), 7, 0xFFFFFFFFu, 0);
    log_message(LOG_LEVEL_INFO, nullptr, 0, "again");
    log_close(sink);
    free(sink);
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "INFO: server starting\nagain\n");
    EXPECT_EQ(log_open_file((dir.path + "/no/such/dir.log").c_str(), 7, 1, 0), nullptr);
}

/* 16 threads log while another runs the exit path: the process ends with the
 * exit status and the file holds only whole lines. */
TEST(Log, ExitWhileThreadsLogLeavesWholeLines)
{
    TempDir dir;
    std::string path = dir.file("race.log");
    ChildResult r = run_in_child([&] {
        FILE *f = fopen(path.c_str(), "a");
        log_open_stream(f, 7, 0xFFFFFFFFu, LOG_STYLE_DATE | LOG_STYLE_TIME);
        std::atomic<int> started{0};
        for (int t = 0; t < 16; ++t) {
            // These threads loop until the process ends. They are detached because they could
            // never be joined.
            std::thread([t, &started] {
                started.fetch_add(1);
                for (int i = 0;; ++i)
                    log_message(LOG_LEVEL_INFO, LOG_AT, "thread %02d line %06d %s", t, i,
                                "----------------------------------------------------");
            }).detach();
        }
        // Waits until all 16 threads are running, so the exit really competes with active writers.
        while (started.load() < 16)
            std::this_thread::yield();
        // Exit is called from a thread other than the main one, and the join keeps the child's
        // main function from returning first.
        std::thread([] { AGENT_Exit(3); }).join();
    });
    ASSERT_TRUE(r.exited) << "signal " << r.status;
    EXPECT_EQ(r.status, 3);
    std::ifstream in(path);
    std::string line;
    // The empty alternative is needed because a date header starts with a newline, which getline
    // delivers as an empty line.
    std::regex whole(R"(\d{2}:\d{2}:\d{2} thread \d{2} line \d{6} -{52}|server shutting down|)"
                     R"(|\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{4})");
    std::regex shutdown(R"(\d{2}:\d{2}:\d{2} server shutting down)");
    int lines = 0;
    bool saw_shutdown = false;
    while (std::getline(in, line)) {
        ++lines;
        if (std::regex_match(line, shutdown)) {
            saw_shutdown = true;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, whole)) << "torn line: [" << line << "]";
    }
    EXPECT_TRUE(saw_shutdown);
    EXPECT_GT(lines, 1);
}

}  // namespace
