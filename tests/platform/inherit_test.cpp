/*
 * Tests the text form of three handles, and waiting on, reading, writing and closing handles.
 * Parsing runs from a table: three comma-separated hexadecimal numbers, padded or not, give three
 * ints, and other texts answer -1. The remaining tests use real pipes and a forked child, and the
 * handles each test opens are closed before it ends.
 */
#include "platform/inherit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct ParseCase {
    const char *text;
    int rc;
    int fds[3];
};
void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class InheritParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InheritParse, ThreeHandles)
{
    const ParseCase &c = GetParam();
    int fds[3] = {-1, -1, -1};
    EXPECT_EQ(pf_inherit_parse(c.text, fds), c.rc) << c.text;
    // A refused text has no handles to compare, so the empty fds of those table rows are not
    // looked at.
    if (c.rc == 0) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fds[i], c.fds[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InheritParse,
    ::testing::Values(ParseCase{"0000000000000003,0000000000000006,000000000000000A", 0, {3, 6, 10}},
                      ParseCase{"3,4,5", 0, {3, 4, 5}},
                      ParseCase{"3,4", -1, {}},
                      ParseCase{"3,4,5,6", -1, {}},
                      ParseCase{"pipe", -1, {}},
                      ParseCase{"", -1, {}},
                      ParseCase{"3,,5", -1, {}},
                      ParseCase{"FFFFFFFFFFFF,1,2", -1, {}}));

TEST(Inherit, FormatWritesSixteenUpperCaseDigits)
{
    // Sixteen digits and the closing NUL; 171 is 10 * 16 + 11, hence AB at the end.
    char out[17];
    pf_handle_format(171, out);
    EXPECT_STREQ(out, "00000000000000AB");
}

TEST(Inherit, ProcessHandleSignalsWhenTheProcessEnds)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        char c;
        (void)!read(ready[0], &c, 1); /* ends when the parent says so */
        _exit(0);
    }
    int handle = pf_process_handle(static_cast<uint32_t>(child));
    ASSERT_GE(handle, 0);
    // The child stays in its read until this byte arrives, so the handle was taken while the
    // process still existed.
    EXPECT_EQ(write(ready[1], "x", 1), 1);
    EXPECT_EQ(pf_process_wait(handle), 0);
    waitpid(child, nullptr, 0);
    pf_inherit_close(handle);
    close(ready[0]);
    close(ready[1]);
}

TEST(Inherit, ReadAndWholeWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(pf_inherit_write(fds[1], "tcp", 4), 4);
    char buf[60] = {};
    EXPECT_EQ(pf_inherit_read(fds[0], buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "tcp");
    // With the last write end closed, the next read meets the end of the pipe and answers 0.
    pf_inherit_close(fds[1]);
    EXPECT_EQ(pf_inherit_read(fds[0], buf, sizeof buf), 0);
    pf_inherit_close(fds[0]);
}

}  // namespace
