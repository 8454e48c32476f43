/*
 * Worker threads of the XA worker layer: one thread per worker with a stop
 * request and a one-slot channel through which one calling thread at a
 * time hands it a task and waits until the task has run.
 *
 * The thin wrappers over the platform's joinable threads, events,
 * semaphores and multi-object waits (platform/waitobj.h) keep the names and
 * answers the layer above is written against. The worker's stop request and
 * its channel's ready, free and done objects form one wait group, so the
 * worker's wait for "stop or ready" is exact and the stop wins when both are
 * signalled; none of these waits can fail, so a poster never returns before
 * the worker has finished its task.
 */
#pragma once

#include <cstdint>

#include "platform/waitobj.h"

/* A closure; a posted task's fn gets the record in the poster's frame. */
struct TP_TASK {
    void (*fn)(void *arg);
    void *arg;
};

struct TP_THREAD {
    PF_JTHREAD *handle;  /* null when the start failed */
    TP_TASK *entry;
    uint32_t id;
};

struct TP_EVENT {
    PF_WAITOBJ *handle;
};

struct TP_SEMAPHORE {
    PF_WAITOBJ *handle;
};

constexpr uint32_t TP_WAITSET_MAX = 64;
constexpr uint32_t TP_WAIT_FAILED = PF_WAIT_FAILED;

struct TP_WAITSET {
    PF_WAITOBJ *handles[TP_WAITSET_MAX];
    uint32_t count;
};

struct TP_WORKER;

struct TP_CHANNEL {
    TP_TASK task;        /* written by the poster before ready, by the worker before done */
    TP_SEMAPHORE ready;  /* 0 of 1: a task waits */
    TP_SEMAPHORE free;   /* 1 of 1: no poster holds the channel */
    TP_EVENT done;       /* the worker has finished the task */
    TP_WORKER *owner;
};

struct TP_WORKER {
    TP_THREAD thread;
    TP_EVENT stop_event;
    TP_CHANNEL channel;
    TP_TASK *entry;       /* {tp_WorkerMain, this worker} */
    PF_WAITGROUP *group;  /* shared by stop_event and the channel's objects */
};

/* Run on each worker thread just before it ends (the backend detaches the
 * thread from what it attached it to); none by default. */
typedef void (*TP_THREAD_END_HOOK)();
void TP_SetThreadEndHook(TP_THREAD_END_HOOK hook);

/* Worker and channel */
void tp_WorkerInit(TP_WORKER *worker);  /* record zeroed by the caller */
void tp_WorkerStop(TP_WORKER *worker);  /* joins the thread, releases its objects */
/* 1 when the worker ran fn(arg) to its end, 0 when it was not handed over. */
uint32_t tp_WorkerSubmit(TP_WORKER *worker, void (*fn)(void *), void *arg);
uint32_t tp_WorkerMain(TP_WORKER *worker);

void tp_ChannelInit(TP_CHANNEL *channel, TP_WORKER *owner, PF_WAITGROUP *group);
uint32_t tp_ChannelPost(TP_CHANNEL *channel, TP_TASK *task);
uint32_t tp_ChannelWait(TP_CHANNEL *channel, TP_TASK *task_out, TP_EVENT *stop);
void tp_ChannelDone(TP_CHANNEL *channel, const TP_TASK *task);

/* Threads */
void tp_ThreadStart(TP_THREAD *thread, TP_TASK *entry);
uint32_t tp_ThreadJoin(TP_THREAD *thread);
uint32_t tp_ThreadAlive(const TP_THREAD *thread);
void tp_ThreadClose(TP_THREAD *thread);

/* Events (auto-reset) and semaphores of a wait group */
void tp_EventCreate(TP_EVENT *event, PF_WAITGROUP *group, uint32_t initial_state);
void tp_EventSet(TP_EVENT *event);
uint32_t tp_EventWait(TP_EVENT *event);
void tp_EventClose(TP_EVENT *event);
PF_WAITOBJ *tp_EventHandle(const TP_EVENT *event);
void tp_SemaphoreCreate(TP_SEMAPHORE *semaphore, PF_WAITGROUP *group, uint32_t initial,
                        uint32_t maximum);
void tp_SemaphoreRelease(TP_SEMAPHORE *semaphore);
uint32_t tp_SemaphoreWait(TP_SEMAPHORE *semaphore);
void tp_SemaphoreClose(TP_SEMAPHORE *semaphore);
PF_WAITOBJ *tp_SemaphoreHandle(const TP_SEMAPHORE *semaphore);

/* Wait sets: at most 64 objects; the answer of a wait for any is the index
 * of the object taken, TP_WAIT_FAILED for an empty set. */
void tp_WaitSetClear(TP_WAITSET *set);
uint32_t tp_WaitSetAddEvent(TP_WAITSET *set, const TP_EVENT *event);
uint32_t tp_WaitSetAddSemaphore(TP_WAITSET *set, const TP_SEMAPHORE *semaphore);
uint32_t tp_WaitSetWait(TP_WAITSET *set, uint32_t wait_all);

/* Test hook: the next n thread starts fail as the system's would. */
void TP_FailThreadStarts(uint32_t n);
