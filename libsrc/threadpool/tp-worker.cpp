/*
 * The worker, its channel and the wrappers of threads, events, semaphores
 * and wait sets (see tp-worker.h).
 *
 * A poster holds the channel's `free` from storing its task until it has
 * seen that task done, so tasks never overlap and each poster wakes on its
 * own task. Records and closures come from s_alloc: exhausted memory ends
 * the agent, so nothing here fails for want of memory.
 */
#include "threadpool/tp-worker.h"

#include <atomic>
#include <cstdlib>

#include "util/log.h"
#include "util/utalloc.h"

namespace {

std::atomic<TP_THREAD_END_HOOK> tp_thread_end_hook{nullptr};
// Starts still to be failed; tp_ThreadStart takes one off for each start it refuses.
std::atomic<uint32_t> tp_failing_starts{0};

// The new thread reads the closure through this pointer, so the record must outlive the start;
// tp_WorkerStop frees it only after the join.
uint32_t tp_ThreadEntry(void *raw)
{
    auto *closure = static_cast<TP_TASK *>(raw);
    closure->fn(closure->arg);
    return 0;
}

void tp_p_WorkerEntry(void *raw)
{
    tp_WorkerMain(static_cast<TP_WORKER *>(raw));
}

/* A wait object or group that could not be made: memory is exhausted, which
 * ends the agent as s_alloc does. */
void tp_p_NoMemory()
{
    log_message(3, LOG_AT, "Memory allocation failure");
    AGENT_Exit(1);
}

TP_TASK *tp_p_NewTask(void (*fn)(void *), void *arg)
{
    auto *task = static_cast<TP_TASK *>(s_alloc(1, sizeof(TP_TASK)));
    task->fn = fn;
    task->arg = arg;
    return task;
}

}  // namespace

void TP_SetThreadEndHook(TP_THREAD_END_HOOK hook)
{
    tp_thread_end_hook.store(hook);
}

void TP_FailThreadStarts(uint32_t n)
{
    // Replaces whatever count was left rather than adding to it, so 0 turns the failures off.
    tp_failing_starts.store(n);
}

/* Threads */

void tp_ThreadStart(TP_THREAD *thread, TP_TASK *entry)
{
    thread->entry = entry;
    thread->handle = nullptr;
    thread->id = 0;
    uint32_t failing = tp_failing_starts.load();
    // Takes one from the count without letting it pass below zero when several threads start at
    // once; a failed exchange reloads failing and tries again. With a count of 2, the first start
    // sees 2 and leaves 1, the second sees 1 and leaves 0, the third sees 0 and goes on to a real
    // start.
    while (failing > 0 && !tp_failing_starts.compare_exchange_weak(failing, failing - 1)) {
    }
    // failing still holds the count from before the decrement, so nonzero means this start was
    // used up; handle stays null and id 0.
    if (failing > 0)
        return;
    thread->handle = pf_jthread_start(tp_ThreadEntry, entry, &thread->id);
}

uint32_t tp_ThreadJoin(TP_THREAD *thread)
{
    return pf_jthread_join(thread->handle) ? 1 : 0;
}

uint32_t tp_ThreadAlive(const TP_THREAD *thread)
{
    return pf_jthread_alive(thread->handle) ? 1 : 0;
}

void tp_ThreadClose(TP_THREAD *thread)
{
    pf_jthread_close(thread->handle);
    thread->handle = nullptr;
}

/* Events and semaphores */

void tp_EventCreate(TP_EVENT *event, PF_WAITGROUP *group, uint32_t initial_state)
{
    event->handle = pf_event_create(group, initial_state != 0);
    if (!event->handle)
        tp_p_NoMemory();
}

void tp_EventSet(TP_EVENT *event)
{
    pf_waitobj_signal(event->handle);
}

uint32_t tp_EventWait(TP_EVENT *event)
{
    PF_WAITOBJ *handle = event->handle;
    return pf_wait(&handle, 1, false) == 0 ? 1 : 0;
}

void tp_EventClose(TP_EVENT *event)
{
    pf_waitobj_close(event->handle);
    event->handle = nullptr;
}

PF_WAITOBJ *tp_EventHandle(const TP_EVENT *event)
{
    return event->handle;
}

void tp_SemaphoreCreate(TP_SEMAPHORE *semaphore, PF_WAITGROUP *group, uint32_t initial,
                        uint32_t maximum)
{
    semaphore->handle = pf_semaphore_create(group, initial, maximum);
    if (!semaphore->handle)
        tp_p_NoMemory();
}

void tp_SemaphoreRelease(TP_SEMAPHORE *semaphore)
{
    pf_waitobj_signal(semaphore->handle);
}

uint32_t tp_SemaphoreWait(TP_SEMAPHORE *semaphore)
{
    PF_WAITOBJ *handle = semaphore->handle;
    return pf_wait(&handle, 1, false) == 0 ? 1 : 0;
}

void tp_SemaphoreClose(TP_SEMAPHORE *semaphore)
{
    pf_waitobj_close(semaphore->handle);
    semaphore->handle = nullptr;
}

PF_WAITOBJ *tp_SemaphoreHandle(const TP_SEMAPHORE *semaphore)
{
    return semaphore->handle;
}

/* Wait sets */

void tp_WaitSetClear(TP_WAITSET *set)
{
    set->count = 0;
}

namespace {

// Objects keep the order in which they were added, and that position is what a wait for any
// answers. A full set is left unchanged and gives 0.
uint32_t tp_p_WaitSetAdd(TP_WAITSET *set, PF_WAITOBJ *handle)
{
    if (set->count >= TP_WAITSET_MAX)
        return 0;
    set->handles[set->count++] = handle;
    return 1;
}

}  // namespace

uint32_t tp_WaitSetAddEvent(TP_WAITSET *set, const TP_EVENT *event)
{
    return tp_p_WaitSetAdd(set, event->handle);
}

uint32_t tp_WaitSetAddSemaphore(TP_WAITSET *set, const TP_SEMAPHORE *semaphore)
{
    return tp_p_WaitSetAdd(set, semaphore->handle);
}

uint32_t tp_WaitSetWait(TP_WAITSET *set, uint32_t wait_all)
{
    if (set->count == 0)
        return TP_WAIT_FAILED;
    return pf_wait(set->handles, set->count, wait_all != 0);
}

/* The channel */

void tp_ChannelInit(TP_CHANNEL *channel, TP_WORKER *owner, PF_WAITGROUP *group)
{
    channel->task = TP_TASK{};
    // ready starts empty, so the worker sleeps until the first post; free starts full, so the
    // first poster gets straight through.
    tp_SemaphoreCreate(&channel->ready, group, 0, 1);
    tp_SemaphoreCreate(&channel->free, group, 1, 1);
    tp_EventCreate(&channel->done, group, 0);
    channel->owner = owner;
}

uint32_t tp_ChannelPost(TP_CHANNEL *channel, TP_TASK *task)
{
    // A thread that has ended would never set done, so the post is refused before it takes free or
    // touches the slot.
    if (!tp_ThreadAlive(&channel->owner->thread))
        return 0;
    if (!tp_SemaphoreWait(&channel->free))
        return 0;
    // The slot must be filled before ready is released, because the worker copies it as soon as it
    // wakes.
    channel->task = *task;
    tp_SemaphoreRelease(&channel->ready);
    uint32_t done = tp_EventWait(&channel->done);
    // Copied back before free is released; after that the next poster may overwrite the slot.
    if (done)
        *task = channel->task;
    tp_SemaphoreRelease(&channel->free);
    return done;
}

uint32_t tp_ChannelWait(TP_CHANNEL *channel, TP_TASK *task_out, TP_EVENT *stop)
{
    TP_WAITSET set;
    tp_WaitSetClear(&set);
    // The stop goes in first and gets index 0, ready gets index 1. Only the answer 1 means a task
    // was taken; a stop or a failed wait returns 0 and leaves task_out untouched.
    tp_WaitSetAddEvent(&set, stop);
    tp_WaitSetAddSemaphore(&set, &channel->ready);
    if (tp_WaitSetWait(&set, 0) != 1)
        return 0;
    *task_out = channel->task;
    return 1;
}

void tp_ChannelDone(TP_CHANNEL *channel, const TP_TASK *task)
{
    channel->task = *task;
    tp_EventSet(&channel->done);
}

/* The worker */

void tp_WorkerInit(TP_WORKER *worker)
{
    worker->group = pf_waitgroup_create();
    if (!worker->group)
        tp_p_NoMemory();
    tp_EventCreate(&worker->stop_event, worker->group, 0);
    tp_ChannelInit(&worker->channel, worker, worker->group);
    worker->entry = tp_p_NewTask(tp_p_WorkerEntry, worker);
    // Started last, since the new thread waits on the stop event and the channel at once.
    tp_ThreadStart(&worker->thread, worker->entry);
}

uint32_t tp_WorkerMain(TP_WORKER *worker)
{
    TP_TASK task;
    // The stop is looked at only between tasks, so a task already taken runs to its end and is
    // reported done.
    while (tp_ChannelWait(&worker->channel, &task, &worker->stop_event)) {
        task.fn(task.arg);
        tp_ChannelDone(&worker->channel, &task);
    }
    // Loaded once, so the pointer tested is the one called even if the hook is changed meanwhile.
    if (TP_THREAD_END_HOOK hook = tp_thread_end_hook.load())
        hook();
    return 0;
}

void tp_WorkerStop(TP_WORKER *worker)
{
    tp_EventSet(&worker->stop_event);
    // A failed start left no thread to join. Otherwise the join must come before the closes below,
    // as the worker uses these objects until it ends.
    if (worker->thread.handle)
        (void)tp_ThreadJoin(&worker->thread);
    tp_ThreadClose(&worker->thread);
    tp_EventClose(&worker->stop_event);
    tp_SemaphoreClose(&worker->channel.ready);
    tp_SemaphoreClose(&worker->channel.free);
    tp_EventClose(&worker->channel.done);
    pf_waitgroup_close(worker->group);
    worker->group = nullptr;
    free(worker->entry);
    worker->entry = nullptr;
}

// Blocks until fn has returned, so arg may live in the caller's frame. fn must not submit to its
// own worker: it would wait for free, which the outer poster holds until fn ends.
uint32_t tp_WorkerSubmit(TP_WORKER *worker, void (*fn)(void *), void *arg)
{
    TP_TASK *task = tp_p_NewTask(fn, arg);
    uint32_t done = tp_ChannelPost(&worker->channel, task);
    free(task);
    return done;
}
