/*
 * Checks that thread_start runs its function for several stack sizes and returns nonzero,
 * differing ids. The threads are not joined, so each test waits on a shared Done until the run
 * count is reached.
 */
#include "util/utthread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

struct Done {
    std::mutex m;
    std::condition_variable cv;
    int runs = 0;
    char buffer_seen = 0;
};

uint32_t run(void *arg)
{
    auto *done = static_cast<Done *>(arg);
    volatile char deep[2048]; /* needs a usable stack even when 1 byte was asked */
    deep[0] = 'x';
    std::lock_guard<std::mutex> guard(done->m);
    done->buffer_seen = deep[0];
    ++done->runs;
    // Notifying under the mutex keeps the waiting test from returning and destroying its
    // stack-allocated Done during this call.
    done->cv.notify_all();
    return 7;
}

TEST(Thread, StartsDetachedThreadsWithAnyStackSize)
{
    Done done;
    for (uint32_t stack : {0u, 1u, 64u * 1024u, 256u * 1024u + 5u}) {
        EXPECT_NE(thread_start(run, stack, &done), 0u) << stack;
    }
    std::unique_lock<std::mutex> lock(done.m);
    // Four matches the number of stack sizes in the loop above.
    done.cv.wait(lock, [&] { return done.runs == 4; });
    EXPECT_EQ(done.buffer_seen, 'x');
}

TEST(Thread, IdsDiffer)
{
    Done done;
    uint32_t a = thread_start(run, 0, &done);
    uint32_t b = thread_start(run, 0, &done);
    EXPECT_NE(a, b);
    std::unique_lock<std::mutex> lock(done.m);
    done.cv.wait(lock, [&] { return done.runs == 2; });
}

}  // namespace
