/*
 * Console events as signals taken by a dedicated sigwait thread. The handler
 * runs on that thread, concurrently with the service threads, as a console
 * control handler runs on a thread of the system's.
 */
#include "platform/console.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/thread.h"

namespace {

PF_CONSOLE_HANDLER pf_console_handler = nullptr;

void pf_p_event_signals(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGTERM);
}

void pf_p_event_thread(void *)
{
    sigset_t set;
    pf_p_event_signals(&set);
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0)
            continue;
        int event = pf_console_event_of_signal(signo);
        if (event < 0 || pf_console_handler == nullptr)
            continue;
        if (pf_console_handler(static_cast<uint32_t>(event)) == 0) {
            /* Not handled: the signal's own action follows, on this thread. */
            signal(signo, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signo);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(signo);
            pthread_sigmask(SIG_BLOCK, &one, nullptr);
        }
    }
}

}  // namespace

int pf_console_event_of_signal(int signo)
{
    switch (signo) {
    case SIGQUIT:
        return PF_CTRL_BREAK_EVENT;
    case SIGHUP:
        return PF_CTRL_CLOSE_EVENT;
    case SIGTERM:
        return PF_CTRL_SHUTDOWN_EVENT;
    default:
        return -1;
    }
}

int pf_console_prepare()
{
    if (signal(SIGINT, SIG_IGN) == SIG_ERR)
        return -1;
    return pf_console_block_events();
}

int pf_console_block_events()
{
    sigset_t set;
    pf_p_event_signals(&set);
    int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int pf_console_set_handler(PF_CONSOLE_HANDLER handler)
{
    pf_console_handler = handler;
    uint32_t id = 0;
    int rc = pf_thread_start(pf_p_event_thread, nullptr, 64 * 1024, &id);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
