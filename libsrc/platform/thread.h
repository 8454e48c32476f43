/*
 * Threads of the platform layer: a detached thread with a chosen stack size.
 *
 * The utilities' thread_start builds on this; nothing above the platform
 * layer calls pthreads directly.
 */
#pragma once

#include <cstdint>

typedef void (*PF_THREAD_ENTRY)(void *arg);

/*
 * Starts a detached thread running entry(arg). stack_size 0 takes the
 * system's default; a size below 64 KiB (or the system's minimum, if larger)
 * is raised to it and any size is rounded up to whole pages. Returns 0 and the new thread's id
 * (never 0) in *thread_id, or an errno value when no thread was started.
 */
int pf_thread_start(PF_THREAD_ENTRY entry, void *arg, uint32_t stack_size,
                    uint32_t *thread_id);

/* Ends the calling thread. */
[[noreturn]] void pf_thread_exit();

/* The calling thread's id as the kernel numbers it. */
uint32_t pf_thread_self();

/* The process id. */
uint32_t pf_process_id();
