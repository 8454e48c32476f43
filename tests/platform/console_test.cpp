/*
 * Checks how signals become console events. The mapping is tested directly, and delivery in child
 * processes, since a signal or its handler ends the process. Each child calls pf_console_prepare,
 * sets a handler and signals itself, and the parent judges by how it ended.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "support/child.h"

namespace {

TEST(Console, SignalsStandForTheirEvents)
{
    EXPECT_EQ(pf_console_event_of_signal(SIGQUIT), static_cast<int>(PF_CTRL_BREAK_EVENT));
    EXPECT_EQ(pf_console_event_of_signal(SIGHUP), static_cast<int>(PF_CTRL_CLOSE_EVENT));
    EXPECT_EQ(pf_console_event_of_signal(SIGTERM), static_cast<int>(PF_CTRL_SHUTDOWN_EVENT));
    EXPECT_EQ(pf_console_event_of_signal(SIGINT), -1);
}

/* A handled event ends the child with 40 + the event number, from the
 * event thread, as the agent's handler ends the process. */
int exit_with_event(uint32_t event)
{
    _exit(40 + static_cast<int>(event));
}

int refuse(uint32_t)
{
    return 0;
}

// One signal and the exit status that exit_with_event makes of its event.
struct SignalCase {
    int signo;
    int exit_status;
};
void PrintTo(const SignalCase &c, std::ostream *os) { *os << "signal " << c.signo; }

class ConsoleSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleSignal, ReachesTheHandlerOnItsThread)
{
    const SignalCase &c = GetParam();
    ChildResult r = run_in_child([&] {
        pf_console_prepare();
        pf_console_set_handler(exit_with_event);
        kill(getpid(), SIGINT); /* ignored */
        kill(getpid(), c.signo);
        // The handler runs on another thread, so the main thread just waits for the process to
        // end.
        for (;;)
            pause();
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.exit_status);
}

// The statuses are 40 plus the event: 1 for SIGQUIT, 2 for SIGHUP, 6 for SIGTERM.
INSTANTIATE_TEST_SUITE_P(Events, ConsoleSignal,
                         ::testing::Values(SignalCase{SIGQUIT, 41}, SignalCase{SIGHUP, 42},
                                           SignalCase{SIGTERM, 46}));

TEST(Console, UnhandledEventTakesTheSignalsOwnAction)
{
    ChildResult r = run_in_child([] {
        pf_console_prepare();
        pf_console_set_handler(refuse);
        kill(getpid(), SIGHUP);
        for (;;)
            pause();
    });
    // Here the child dies of the signal itself, and status then holds the signal number.
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGHUP);
}

}  // namespace
