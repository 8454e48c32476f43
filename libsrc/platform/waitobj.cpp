/*
 * Wait objects and joinable threads on Linux: one std::mutex and
 * std::condition_variable per wait group stand for the system's events,
 * semaphores and multi-object waits; pthreads for the joinable threads.
 */
#include "platform/waitobj.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>

// Builds events and semaphores as counters under their group's mutex, and joinable threads as heap
// records around pthreads. pf_waitobj_signal raises a counter and wakes the group; waiters in
// pf_wait then retry pf_p_take, which tests and lowers counters in one step. The creator holds one
// use of the group and each object another, so it is freed with the last of them, whichever closes
// last. A thread record lives until pf_jthread_close.
struct PF_WAITGROUP {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<uint32_t> users{1};
};

// An event is the case of maximum 1: signalled twice before a wait, it still satisfies only one.
struct PF_WAITOBJ {
    PF_WAITGROUP *group;
    uint32_t count;  /* under group->mutex */
    uint32_t maximum;
};

struct PF_JTHREAD {
    pthread_t thread;
    PF_JTHREAD_ENTRY entry;
    void *arg;
    std::atomic<bool> running{true};
    bool joined = false;
};

PF_WAITGROUP *pf_waitgroup_create()
{
    return new (std::nothrow) PF_WAITGROUP;
}

void pf_waitgroup_close(PF_WAITGROUP *group)
{
    if (group && group->users.fetch_sub(1) == 1)
        delete group;
}

namespace {

PF_WAITOBJ *pf_p_object(PF_WAITGROUP *group, uint32_t initial, uint32_t maximum)
{
    if (!group || maximum == 0 || initial > maximum)
        return nullptr;
    auto *object = new (std::nothrow) PF_WAITOBJ{group, initial, maximum};
    if (object)
        group->users.fetch_add(1);
    return object;
}

/* Under the group's mutex: whether the wait is satisfied, taking the counts. */
bool pf_p_take(PF_WAITOBJ *const *objects, uint32_t count, bool wait_all, uint32_t *index)
{
    if (!wait_all) {
        for (uint32_t i = 0; i < count; ++i) {
            if (objects[i]->count > 0) {
                --objects[i]->count;
                *index = i;
                return true;
            }
        }
        return false;
    }
    // Every count is checked before one is lowered, so finding counts of 1 and 0 leaves the 1 for
    // other waiters.
    for (uint32_t i = 0; i < count; ++i)
        if (objects[i]->count == 0)
            return false;
    for (uint32_t i = 0; i < count; ++i)
        --objects[i]->count;
    *index = 0;
    return true;
}

void *pf_p_jthread_body(void *raw)
{
    auto *thread = static_cast<PF_JTHREAD *>(raw);
    thread->entry(thread->arg);
    // Pairs with the acquire load in pf_jthread_alive: a caller that sees false also sees what
    // entry wrote. The value entry returned is dropped.
    thread->running.store(false, std::memory_order_release);
    return nullptr;
}

}  // namespace

PF_WAITOBJ *pf_event_create(PF_WAITGROUP *group, bool signalled)
{
    return pf_p_object(group, signalled ? 1 : 0, 1);
}

PF_WAITOBJ *pf_semaphore_create(PF_WAITGROUP *group, uint32_t initial, uint32_t maximum)
{
    return pf_p_object(group, initial, maximum);
}

void pf_waitobj_close(PF_WAITOBJ *object)
{
    if (!object)
        return;
    // The group is read out first because the object is gone when its use is given back.
    PF_WAITGROUP *group = object->group;
    delete object;
    pf_waitgroup_close(group);
}

void pf_waitobj_signal(PF_WAITOBJ *object)
{
    {
        std::lock_guard<std::mutex> guard(object->group->mutex);
        if (object->count < object->maximum)
            ++object->count;
    }
    // Waiters may want different objects, so waking just one could pick a thread that cannot use
    // this count.
    object->group->changed.notify_all();
}

uint32_t pf_wait(PF_WAITOBJ *const *objects, uint32_t count, bool wait_all)
{
    if (count == 0 || !objects || !objects[0])
        return PF_WAIT_FAILED;
    PF_WAITGROUP *group = objects[0]->group;
    for (uint32_t i = 1; i < count; ++i)
        if (!objects[i] || objects[i]->group != group)
            return PF_WAIT_FAILED;
    std::unique_lock<std::mutex> lock(group->mutex);
    uint32_t index = 0;
    // The test also runs before the first sleep, so a count raised earlier is taken at once.
    group->changed.wait(lock, [&] { return pf_p_take(objects, count, wait_all, &index); });
    return index;
}

PF_JTHREAD *pf_jthread_start(PF_JTHREAD_ENTRY entry, void *arg, uint32_t *thread_id)
{
    static std::atomic<uint32_t> next_id{1};
    *thread_id = 0;
    auto *thread = new (std::nothrow) PF_JTHREAD;
    if (!thread)
        return nullptr;
    thread->entry = entry;
    thread->arg = arg;
    if (pthread_create(&thread->thread, nullptr, pf_p_jthread_body, thread) != 0) {
        delete thread;
        return nullptr;
    }
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped for the next value, 1.
    uint32_t id = next_id.fetch_add(1);
    *thread_id = id != 0 ? id : next_id.fetch_add(1);
    return thread;
}

bool pf_jthread_join(PF_JTHREAD *thread)
{
    // A pthread may be joined only once; the flag makes a repeated call answer false instead.
    if (!thread || thread->joined)
        return false;
    if (pthread_join(thread->thread, nullptr) != 0)
        return false;
    thread->joined = true;
    return true;
}

bool pf_jthread_alive(const PF_JTHREAD *thread)
{
    return thread && thread->running.load(std::memory_order_acquire);
}

void pf_jthread_close(PF_JTHREAD *thread)
{
    if (!thread)
        return;
    /* The thread writes its record until it ends: never free it under a
     * running thread. */
    if (!thread->joined)
        pthread_join(thread->thread, nullptr);
    delete thread;
}
