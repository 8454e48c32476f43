/*
 * Locks of the platform layer.
 *
 * The system's critical sections and unnamed mutexes may be taken again by
 * the thread that holds them; on Linux both are recursive mutexes. The types
 * are BasicLockable, so std::lock_guard and std::unique_lock work on them.
 */
#pragma once

#include <mutex>

/* A critical section: re-entrant, not shared between processes. */
class PF_CRITSEC {
public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

using PF_GUARD = std::lock_guard<PF_CRITSEC>;
