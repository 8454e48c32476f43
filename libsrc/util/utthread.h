/*
 * Detached threads for a function and an argument. The stream transports
 * start the thread of each accepted connection with thread_start.
 */
#pragma once

#include <cstdint>

typedef uint32_t (*THREAD_FN)(void *arg);

/* Starts fn(arg) on a detached thread; its id, or 0 when none was started. */
uint32_t thread_start(THREAD_FN fn, uint32_t stack_size, void *arg);
/* Ends the calling thread. */
[[noreturn]] void thread_exit(uint32_t code);
