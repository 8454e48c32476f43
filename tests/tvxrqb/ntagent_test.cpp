/*
 * The agent's console control handler, called directly for every event,
 * also those no signal brings (Ctrl-C, log-off, unknown events), and with
 * a backend hook that refuses the shutdown.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "binsrc/tvxrqb/ntagent.h"
#include "dbsv/backend.h"
#include "support/child.h"

namespace {

struct EventCase {
    uint32_t event;
    bool exits;
    int status;       /* when it exits */
    const char *line; /* logged first; a new process has no sink, so on standard error */
};
void PrintTo(const EventCase &c, std::ostream *os) { *os << "event " << c.event; }

class ConsoleHandler : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleHandler, LogsThenActs)
{
    const EventCase &c = GetParam();
    ChildResult r = run_isolated([&] {
        int handled = agent_ConsoleCtrlHandler(c.event);
        _exit(handled == 1 ? 77 : 78); /* reached only when nothing ended the process */
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.exits ? c.status : 77);
    EXPECT_EQ(r.err.rfind(std::string(c.line) + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("server shutting down") != std::string::npos, c.exits) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleHandler,
    ::testing::Values(EventCase{0, true, 0, "<ctrl-C>"}, EventCase{1, true, 0, "<ctrl-Break>"},
                      EventCase{2, true, 0, "foreground window closed"},
                      EventCase{5, false, 0, "user logging off"},
                      EventCase{6, true, 999 & 0xFF, "received system shutdown request"},
                      EventCase{9, true, 0, "got signal 9"}),
    [](const auto &info) { return "event" + std::to_string(info.param.event); });

TEST(ConsoleHandlerHook, RefusedShutdownIsReportedNotHandled)
{
    ChildResult r = run_in_child([] {
        agent_shutdown_hook = [](int) { return 1; };
        int handled = agent_ConsoleCtrlHandler(2);
        _exit(handled == 0 ? 50 : 51);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 50);
}

TEST(ConsoleHandlerHook, HookSeesTheSignalNumber)
{
    ChildResult r = run_in_child([] {
        static int seen = 0;
        agent_shutdown_hook = [](int signal) {
            seen = signal;
            return 1;
        };
        agent_ConsoleCtrlHandler(6);
        int first = seen;
        agent_ConsoleCtrlHandler(1);
        _exit(first * 10 + seen);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 15 * 10 + 2);
}

}  // namespace
