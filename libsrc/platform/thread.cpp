/*
 * Threads on Linux: pthreads, created detached so that nothing needs to join
 * them, with the stack size the caller asks for.
 */
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

size_t pf_p_stack_bytes(uint32_t requested)
{
    /* Small stacks are asked for threads that end up calling far: the
     * broker watcher runs the backend's shutdown hook, which calls into the
     * database drivers. Below 64 KiB nothing is saved but address space. */
    size_t size = requested;
    const size_t minimum = std::max<size_t>(static_cast<size_t>(PTHREAD_STACK_MIN), 64 * 1024);
    if (size < minimum)
        size = minimum;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    return (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
           static_cast<size_t>(page);
}

struct PfStart {
    PF_THREAD_ENTRY entry;
    void *arg;
};

void *pf_p_trampoline(void *raw)
{
    PfStart start = *static_cast<PfStart *>(raw);
    delete static_cast<PfStart *>(raw);
    start.entry(start.arg);
    return nullptr;
}

/* Ids handed out by pf_thread_start: unique for the process, never 0. */
std::atomic<uint32_t> pf_next_thread_id{1};

}  // namespace

int pf_thread_start(PF_THREAD_ENTRY entry, void *arg, uint32_t stack_size,
                    uint32_t *thread_id)
{
    *thread_id = 0;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0 && stack_size != 0)
        rc = pthread_attr_setstacksize(&attr, pf_p_stack_bytes(stack_size));
    if (rc == 0) {
        auto *start = new (std::nothrow) PfStart{entry, arg};
        if (start == nullptr) {
            rc = ENOMEM;
        } else {
            pthread_t thread;
            rc = pthread_create(&thread, &attr, pf_p_trampoline, start);
            if (rc != 0)
                delete start;
        }
    }
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        uint32_t id = pf_next_thread_id.fetch_add(1);
        if (id == 0)
            id = pf_next_thread_id.fetch_add(1);
        *thread_id = id;
    }
    return rc;
}

void pf_thread_exit()
{
    pthread_exit(nullptr);
}

uint32_t pf_thread_self()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t pf_process_id()
{
    return static_cast<uint32_t>(getpid());
}
