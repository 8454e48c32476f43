/*
 * thread_start: a start record carries fn and arg to the new thread, whose
 * trampoline frees it before running fn. Failing to allocate the record or
 * to start the thread answers 0; nothing is logged or ended here, the caller
 * decides (the transports drop the accepted connection).
 */
#include "util/utthread.h"

#include <cstdlib>

#include "platform/thread.h"

namespace {

struct THREAD_START {
    THREAD_FN fn;
    void *arg;
};

void thread_trampoline(void *raw)
{
    auto *start = static_cast<THREAD_START *>(raw);
    THREAD_FN fn = start->fn;
    void *arg = start->arg;
    free(start);
    fn(arg);
}

}  // namespace

uint32_t thread_start(THREAD_FN fn, uint32_t stack_size, void *arg)
{
    auto *start = static_cast<THREAD_START *>(malloc(sizeof(THREAD_START)));
    if (start == nullptr)
        return 0;
    start->fn = fn;
    start->arg = arg;
    uint32_t id = 0;
    if (pf_thread_start(thread_trampoline, start, stack_size, &id) != 0) {
        free(start);
        return 0;
    }
    return id;
}

void thread_exit(uint32_t)
{
    pf_thread_exit();
}
