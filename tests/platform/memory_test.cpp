#include "platform/memory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  /* the sanitizer's, with no such policy */
#else
constexpr bool kOwnAllocator = false;
#endif

long thread_faults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/* Page faults of one round of a result's worth of small blocks, allocated,
 * written and freed on the calling thread, as a driver builds a result and
 * the close frees it. */
long round_faults()
{
    constexpr size_t kBlocks = 40000, kBytes = 500;  /* about 20 MB */
    std::vector<void *> blocks(kBlocks);
    const long before = thread_faults();
    for (void *&b : blocks) {
        b = malloc(kBytes);
        static_cast<char *>(b)[0] = 1;
        static_cast<char *>(b)[kBytes - 1] = 1;
    }
    const long faults = thread_faults() - before;
    for (void *b : blocks)
        free(b);
    return faults;
}

/* One connection thread's results, one after another: the first grows the
 * heap, the second finds its pages still there. */
TEST(MemoryPolicy, ThreadHeapKeptAcrossResults)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "a sanitizer's allocator has no heap policy";
    pf_memory_keep_heaps();
    long first = 0, second = 0;
    std::thread([&] {
        first = round_faults();
        second = round_faults();
    }).join();
    ASSERT_GT(first, 2000) << "the first round touches fresh pages";
    EXPECT_LT(second, first / 10) << "the freed heap was handed back between results";
}

}  // namespace
