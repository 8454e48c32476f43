/*
 * Checks that the allocation helpers return zeroed memory, keep contents across a resize, and end
 * the process when memory runs out. The failing calls exit, so each runs in a child through
 * run_isolated, and the parent then inspects the exit status and the captured error text. An
 * OomCase pairs one such call with the message it must log.
 */
#include "util/utalloc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/child.h"

namespace {

TEST(Alloc, ZeroCountOrSizeGivesOneZeroedByte)
{
    for (auto [count, size] : {std::pair<size_t, size_t>{0, 8}, {8, 0}, {0, 0}}) {
        auto *p = static_cast<unsigned char *>(s_alloc(count, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        free(p);
    }
}

TEST(Alloc, BlocksAreZeroedAndResizeKeepsContents)
{
    auto *p = static_cast<unsigned char *>(s_alloc(100, 3));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(p[i], 0);
    memset(p, 0xAB, 300);
    // Growing from 300 to 10000 bytes; only the first 300 are compared, so nothing is asserted
    // about the added tail.
    p = static_cast<unsigned char *>(s_realloc(p, 10000));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(p[i], 0xAB);
    free(p);
    char *copy = s_strdup("server starting");
    EXPECT_STREQ(copy, "server starting");
    free(copy);
}

struct OomCase {
    const char *name;
    bool cap_address_space; /* a real shortage rather than an impossible size */
    void (*call)();
    const char *message;
};
void PrintTo(const OomCase &c, std::ostream *os) { *os << c.name; }

class AllocOutOfMemory : public ::testing::TestWithParam<OomCase> {};

TEST_P(AllocOutOfMemory, LogsAndExitsWithOne)
{
    const OomCase &c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (c.cap_address_space)
        GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
    ChildResult r = run_isolated([&] {
        if (c.cap_address_space) {
            // 256u << 20 is 256 MiB, too little for the 1 GiB (1 << 30) requests. Setting it
            // inside the child leaves the test runner's own limit alone.
            struct rlimit limit = {256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        c.call();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("server shutting down"), std::string::npos) << r.err;
}

// Volatile forces a run-time read, so the compiler cannot fold the count. Multiplied by 16 it
// comes to nearly four times SIZE_MAX, which size_t cannot hold.
volatile size_t g_huge = SIZE_MAX / 4;

INSTANTIATE_TEST_SUITE_P(
    Paths, AllocOutOfMemory,
    ::testing::Values(
        OomCase{"CountTimesSizeOverflows", false, [] { s_alloc(g_huge, 16); },
                "s_alloc: out of memory"},
        OomCase{"AddressSpaceExhausted", true, [] { s_alloc(1, size_t{1} << 30); },
                "s_alloc: out of memory"},
        OomCase{"ReallocExhausted", true,
                [] { s_realloc(s_alloc(1, 16), size_t{1} << 30); },
                "s_realloc: out of memory"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
