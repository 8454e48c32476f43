/*
 * Joinable threads, auto-reset events, bounded semaphores and waits on
 * several of them at once: what the XA worker threads are built from.
 *
 * The objects that one thread waits on together belong to one wait group
 * (a mutex and a condition variable). Every set or release takes the
 * group's mutex and wakes all its waiters; a wait scans its objects in the
 * order given under that mutex, so waiting for any of them is exact (the
 * first signalled object in the list is the one taken) and a wait cannot
 * fail once its objects are valid.
 */
#pragma once

#include <cstdint>

struct PF_WAITGROUP;
struct PF_WAITOBJ;
struct PF_JTHREAD;

/* The answer of a wait that could not be made. */
constexpr uint32_t PF_WAIT_FAILED = 0xFFFFFFFF;

/* A wait group; null when out of memory. Closed when its last object is. */
PF_WAITGROUP *pf_waitgroup_create();
void pf_waitgroup_close(PF_WAITGROUP *group);

/* An auto-reset event (count 0 or 1) or a semaphore (count 0 to maximum)
 * of the group; null when out of memory or the counts make no sense. */
PF_WAITOBJ *pf_event_create(PF_WAITGROUP *group, bool signalled);
PF_WAITOBJ *pf_semaphore_create(PF_WAITGROUP *group, uint32_t initial, uint32_t maximum);
void pf_waitobj_close(PF_WAITOBJ *object);

/* Sets the event, or raises the semaphore by one; at its maximum the count
 * stays where it is. Wakes every waiter of the group. */
void pf_waitobj_signal(PF_WAITOBJ *object);

/*
 * Waits without a time limit. Any: the index of the first signalled object,
 * whose count is taken by one. All: 0 once every object is signalled, each
 * count taken by one. PF_WAIT_FAILED without waiting for an empty list, a
 * null object or objects of different groups.
 */
uint32_t pf_wait(PF_WAITOBJ *const *objects, uint32_t count, bool wait_all);

/* A joinable thread running entry(arg); null when none could be started.
 * pf_jthread_alive answers whether entry has not yet returned. */
typedef uint32_t (*PF_JTHREAD_ENTRY)(void *arg);
PF_JTHREAD *pf_jthread_start(PF_JTHREAD_ENTRY entry, void *arg, uint32_t *thread_id);
bool pf_jthread_join(PF_JTHREAD *thread);
bool pf_jthread_alive(const PF_JTHREAD *thread);
/* Releases the record; a thread not yet joined is joined first. */
void pf_jthread_close(PF_JTHREAD *thread);
