/*
 * Tests of the throttle of failed-handshake log lines: per client host the
 * first failure in full, then at most one summary a minute with the count
 * since the host's last line. The clock is the test's own.
 */
#include "rpc/hsfail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tvxrpc::HSFAIL_ACTION;
using tvxrpc::HSFAIL_LINE;
using tvxrpc::HSFAIL_QUIET;
using tvxrpc::HSFAIL_SUMMARY;

struct Failure {
    const char *host;
    int64_t at_s;
    HSFAIL_ACTION want;
    uint32_t count;  /* of a summary */
};

struct ThrottleCase {
    const char *name;
    std::vector<Failure> failures;
};
void PrintTo(const ThrottleCase &c, std::ostream *os) { *os << c.name; }

class HandshakeFailureLog : public ::testing::TestWithParam<ThrottleCase> {
protected:
    void SetUp() override { tvxrpc::hsfail_reset(); }
    void TearDown() override { tvxrpc::hsfail_reset(); }
};

TEST_P(HandshakeFailureLog, DecidesEachFailuresLine)
{
    int n = 0;
    for (const Failure &f : GetParam().failures) {
        uint32_t count = 99;
        EXPECT_EQ(tvxrpc::hsfail_note(f.host, f.at_s, &count), f.want)
            << "failure " << n << " from " << f.host << " at " << f.at_s;
        if (f.want == HSFAIL_SUMMARY) {
            EXPECT_EQ(count, f.count) << "failure " << n;
        }
        n++;
    }
}

const char *const A = "10.0.0.5";
const char *const B = "10.0.0.6";

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeFailureLog,
    ::testing::Values(
        ThrottleCase{"FirstInFullThenQuietWithinTheMinute",
                     {{A, 100, HSFAIL_LINE, 0}, {A, 100, HSFAIL_QUIET, 0},
                      {A, 159, HSFAIL_QUIET, 0}}},
        ThrottleCase{"SummaryOnceAMinuteCountsSinceTheLastLine",
                     {{A, 100, HSFAIL_LINE, 0}, {A, 110, HSFAIL_QUIET, 0},
                      {A, 120, HSFAIL_QUIET, 0}, {A, 160, HSFAIL_SUMMARY, 3},
                      {A, 161, HSFAIL_QUIET, 0}, {A, 219, HSFAIL_QUIET, 0},
                      {A, 220, HSFAIL_SUMMARY, 3}}},
        ThrottleCase{"AQuietHourGivesOneSummaryOfOne",
                     {{A, 0, HSFAIL_LINE, 0}, {A, 3600, HSFAIL_SUMMARY, 1}}},
        ThrottleCase{"EachHostHasItsOwnFirstLineAndMinute",
                     {{A, 100, HSFAIL_LINE, 0}, {B, 130, HSFAIL_LINE, 0},
                      {A, 131, HSFAIL_QUIET, 0}, {B, 131, HSFAIL_QUIET, 0},
                      {A, 160, HSFAIL_SUMMARY, 2}, {B, 160, HSFAIL_QUIET, 0},
                      {B, 190, HSFAIL_SUMMARY, 3}}}),
    [](const ::testing::TestParamInfo<ThrottleCase> &i) { return std::string(i.param.name); });

TEST_F(HandshakeFailureLog, AThousandFailuresOfOneHostInAMinuteGiveOneLine)
{
    int lines = 0;
    for (int i = 0; i < 1000; i++) {
        uint32_t count = 0;
        if (tvxrpc::hsfail_note(A, 500 + i * 59 / 1000, &count) != HSFAIL_QUIET)
            lines++;
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(HandshakeFailureLog, TheTableOfHostsIsBounded)
{
    /* Many hosts, each failing once: every one gets its line, and a host
     * forgotten to make room is told in full again. */
    uint32_t count = 0;
    for (uint32_t i = 0; i < 3 * tvxrpc::HSFAIL_MAX_HOSTS; i++) {
        std::string host = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        ASSERT_EQ(tvxrpc::hsfail_note(host.c_str(), 1000, &count), HSFAIL_LINE) << host;
    }
    EXPECT_EQ(tvxrpc::hsfail_note("10.1.0.0", 1000, &count), HSFAIL_LINE);
}

}  // namespace
