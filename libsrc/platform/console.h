/*
 * Console control events on Linux.
 *
 * The agent reacts to the console's control events (Ctrl-C, Ctrl-Break, the
 * console closed, log-off, system shutdown) through one handler. Here they
 * are POSIX signals taken by one dedicated thread with sigwait: SIGQUIT is
 * Ctrl-Break, SIGHUP the console closed, SIGTERM system shutdown. Ctrl-C
 * input is ignored (SIGINT). Log-off has no signal. The signals must be
 * blocked before any other thread starts, so that only the event thread
 * ever takes them: pf_console_prepare does that and must run first in main.
 */
#pragma once

#include <cstdint>

enum : uint32_t {
    PF_CTRL_C_EVENT = 0,
    PF_CTRL_BREAK_EVENT = 1,
    PF_CTRL_CLOSE_EVENT = 2,
    PF_CTRL_LOGOFF_EVENT = 5,
    PF_CTRL_SHUTDOWN_EVENT = 6,
};

/* Answers 1 when the event was handled; 0 lets the system's own handling
 * follow (the process ends by the signal's default action). */
typedef int (*PF_CONSOLE_HANDLER)(uint32_t event);

/* Ignores Ctrl-C and blocks the event signals in the calling thread (and
 * so in every thread it starts later). 0, or -1 with errno. */
int pf_console_prepare();

/* Blocks the event signals in the calling thread only, for code that starts
 * threads of its own (a hosted Java VM) on a thread that may not have run
 * pf_console_prepare. 0, or -1 with errno. */
int pf_console_block_events();

/* Starts the event thread that calls handler for each event. 0, or -1. */
int pf_console_set_handler(PF_CONSOLE_HANDLER handler);

/* The event a signal stands for, or -1 when it stands for none. */
int pf_console_event_of_signal(int signo);
