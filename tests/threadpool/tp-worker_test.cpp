/*
 * Worker threads, the task channel and the wait primitives under them:
 * posters are served one at a time and each returns only after its own
 * task, stops win over ready tasks, and the wait objects keep their counts.
 */
#include "threadpool/tp-worker.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "watchdog.h"

namespace {

// Counts runs of count_end for the whole process and is not reset, so a test compares it with a
// value read beforehand rather than with zero. It is atomic because the hook runs on a worker
// thread while the test reads it from its own.
std::atomic<int> ended_workers{0};
void count_end()
{
    ended_workers.fetch_add(1);
}

// Lives on the poster's stack. The two counters are shared by both posters, but worker_thread and
// finished are plain fields written by the worker and read by the poster, which is sound only
// because a submit returns after the task has run.
struct PostedTask {
    std::atomic<int> *running;
    std::atomic<int> *overlaps;
    uint32_t worker_thread = 0;
    bool finished = false;
};

void run_task(void *raw)
{
    auto *task = static_cast<PostedTask *>(raw);
    // fetch_add gives the value before the addition, so a task that runs alone sees 0. If a second
    // one entered meanwhile it would see 1 and be counted as an overlap.
    if (task->running->fetch_add(1) != 0)
        task->overlaps->fetch_add(1);
    task->worker_thread = pf_thread_self();
    task->finished = true;
    // Stays last, so that the guarded stretch covers the writes above as well.
    task->running->fetch_sub(1);
}

void note_thread(void *raw)
{
    *static_cast<uint32_t *>(raw) = pf_thread_self();
}

TEST(WorkerConcurrency, TwoPostersEachReturnOnlyAfterTheirOwnTask)
{
    tptest::Watchdog watchdog("two posters");
    TP_WORKER worker{};
    tp_WorkerInit(&worker);
    // Learned from a first task, then compared with the thread id that every later task records.
    uint32_t worker_thread = 0;
    ASSERT_EQ(tp_WorkerSubmit(&worker, note_thread, &worker_thread), 1u);
    std::atomic<int> running{0}, overlaps{0}, unfinished{0}, elsewhere{0}, refused{0};
    auto poster = [&] {
        for (int i = 0; i < 1000; ++i) {
            // Both trailing fields start again at 0 and false in each round, so a result left by
            // an earlier task cannot pass for this one's.
            PostedTask task{&running, &overlaps};
            if (tp_WorkerSubmit(&worker, run_task, &task) != 1)
                refused.fetch_add(1);
            if (!task.finished)
                unfinished.fetch_add(1);
            if (task.worker_thread != worker_thread)
                elsewhere.fetch_add(1);
        }
    };
    std::thread first(poster), second(poster);
    first.join();
    second.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(unfinished.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(elsewhere.load(), 0);
    tp_WorkerStop(&worker);
}

TEST(WorkerConcurrency, PostToAnEndedWorkerAnswersZeroAtOnce)
{
    tptest::Watchdog watchdog("post to an ended worker");
    TP_WORKER worker{};
    tp_WorkerInit(&worker);
    // The stop event is set directly instead of through tp_WorkerStop, so the thread ends while
    // the worker can still be posted to. The join makes sure that it has ended before the submit
    // is tried.
    tp_EventSet(&worker.stop_event);
    ASSERT_EQ(tp_ThreadJoin(&worker.thread), 1u);
    EXPECT_EQ(tp_ThreadAlive(&worker.thread), 0u);
    uint32_t thread = 0;
    EXPECT_EQ(tp_WorkerSubmit(&worker, note_thread, &thread), 0u);
    // Still 0: the refused task was not run.
    EXPECT_EQ(thread, 0u);
    tp_WorkerStop(&worker);
}

/* The end hook is how the backend detaches its worker threads: it runs on
 * the worker thread before the join of a stop returns. */
TEST(WorkerConcurrency, StoppingAnIdleWorkerJoinsItAfterItsEndHook)
{
    tptest::Watchdog watchdog("stop an idle worker");
    TP_SetThreadEndHook(count_end);
    int before = ended_workers.load();
    TP_WORKER worker{};
    tp_WorkerInit(&worker);
    ASSERT_NE(worker.thread.handle, nullptr);
    tp_WorkerStop(&worker);
    // The counter was read before this worker existed, so exactly one more shows that its hook ran
    // once and before tp_WorkerStop returned.
    EXPECT_EQ(ended_workers.load(), before + 1);
    EXPECT_EQ(worker.thread.handle, nullptr);
    EXPECT_EQ(worker.stop_event.handle, nullptr);
    EXPECT_EQ(worker.channel.ready.handle, nullptr);
    EXPECT_EQ(worker.channel.free.handle, nullptr);
    EXPECT_EQ(worker.channel.done.handle, nullptr);
    // Removes the hook, so that workers of later tests are not counted.
    TP_SetThreadEndHook(nullptr);
}

TEST(WorkerConcurrency, AWorkerWhoseThreadDidNotStartRefusesPostsAndStops)
{
    tptest::Watchdog watchdog("unstarted worker");
    // Has to come before tp_WorkerInit, which starts the thread; the null handle below shows that
    // the start failed.
    TP_FailThreadStarts(1);
    TP_WORKER worker{};
    tp_WorkerInit(&worker);
    EXPECT_EQ(worker.thread.handle, nullptr);
    uint32_t thread = 0;
    EXPECT_EQ(tp_WorkerSubmit(&worker, note_thread, &thread), 0u);
    tp_WorkerStop(&worker);
}

// The group is made by its member initializer, before the constructor body creates the event and
// the semaphore on it. The destructor goes the other way and closes both before the group.
struct Objects {
    PF_WAITGROUP *group = pf_waitgroup_create();
    TP_EVENT stop{};
    TP_SEMAPHORE ready{};
    Objects()
    {
        tp_EventCreate(&stop, group, 0);
        tp_SemaphoreCreate(&ready, group, 0, 1);
    }
    ~Objects()
    {
        tp_EventClose(&stop);
        tp_SemaphoreClose(&ready);
        pf_waitgroup_close(group);
    }
};

TEST(WaitSetConcurrency, SixtyFifthHandleRefusedEmptySetFails)
{
    Objects objects;
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 0xFFFFFFFFu);
    // One event is added 64 times: duplicates are accepted and each takes a slot of its own.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(tp_WaitSetAddEvent(&set, &objects.stop), 1u);
    EXPECT_EQ(tp_WaitSetAddSemaphore(&set, &objects.ready), 0u);
    EXPECT_EQ(set.count, 64u);
}

TEST(WaitSetConcurrency, StopWinsOverReadyAndReadyIsKept)
{
    tptest::Watchdog watchdog("stop and ready");
    Objects objects;
    tp_SemaphoreRelease(&objects.ready);
    tp_EventSet(&objects.stop);
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    tp_WaitSetAddEvent(&set, &objects.stop);
    tp_WaitSetAddSemaphore(&set, &objects.ready);
    // Both objects are ready and the event has the lower index, so 0 is returned. The second wait
    // gives 1: the first took the event but left the semaphore's count alone.
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 0u);
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 1u);
}

TEST(WaitSetConcurrency, WaitForAllTakesEveryObject)
{
    tptest::Watchdog watchdog("wait all");
    Objects objects;
    TP_EVENT marker{};
    // The last argument creates the event already set, which is why it can fire below without a
    // tp_EventSet.
    tp_EventCreate(&marker, objects.group, 1);
    tp_EventSet(&objects.stop);
    tp_SemaphoreRelease(&objects.ready);
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    tp_WaitSetAddEvent(&set, &objects.stop);
    tp_WaitSetAddSemaphore(&set, &objects.ready);
    EXPECT_EQ(tp_WaitSetWait(&set, 1), 0u);
    /* Both were taken: only the marker is left to fire. */
    tp_WaitSetAddEvent(&set, &marker);
    // The lowest ready index wins, so a leftover event or semaphore would give 0 or 1 here instead
    // of 2.
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 2u);
    tp_EventClose(&marker);
}

TEST(WaitSetConcurrency, SemaphoreAtItsMaximumStaysThere)
{
    tptest::Watchdog watchdog("semaphore maximum");
    Objects objects;
    TP_SEMAPHORE full{};
    tp_SemaphoreCreate(&full, objects.group, 1, 1);
    tp_SemaphoreRelease(&full);
    tp_SemaphoreRelease(&full);
    tp_EventSet(&objects.stop);
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    // The semaphore goes in ahead of the event, so a count above the maximum would show. It starts
    // at 1 of 1 and is released twice; if it had risen to 3, the second wait would again return 0
    // rather than 1.
    tp_WaitSetAddSemaphore(&set, &full);
    tp_WaitSetAddEvent(&set, &objects.stop);
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 0u);
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 1u) << "the semaphore rose above its maximum";
    tp_SemaphoreClose(&full);
}

TEST(WaitSetConcurrency, AutoResetEventWakesOneOfTwoWaiters)
{
    tptest::Watchdog watchdog("auto-reset event");
    Objects objects;
    std::atomic<int> woken{0};
    auto waiter = [&] {
        EXPECT_EQ(tp_EventWait(&objects.stop), 1u);
        woken.fetch_add(1);
    };
    std::thread first(waiter), second(waiter);
    tp_EventSet(&objects.stop);
    // Waits until one waiter has certainly taken the set; before that the check below could find
    // the event still set.
    while (woken.load() == 0)
        std::this_thread::yield();
    /* The one set was taken: a wait over the event and a raised semaphore
     * finds only the semaphore. */
    tp_SemaphoreRelease(&objects.ready);
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    tp_WaitSetAddEvent(&set, &objects.stop);
    tp_WaitSetAddSemaphore(&set, &objects.ready);
    EXPECT_EQ(tp_WaitSetWait(&set, 0), 1u);
    EXPECT_EQ(woken.load(), 1);
    // Frees the waiter that is still blocked; without this second set one of the joins would not
    // return.
    tp_EventSet(&objects.stop);
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
}

}  // namespace
