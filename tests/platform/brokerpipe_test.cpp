/*
 * Checks the pipe between agent and broker from both ends. The agent's end goes through a PF_PIPE,
 * which is created, accepted on, read or written, and closed; the broker's end is the plain
 * descriptor from pf_pipe_connect, played by a thread, the test itself or a forked child. The two
 * ends find each other by pid alone, so each test uses numbers of its own with fake_pid.
 */
#include "platform/brokerpipe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/tempdir.h"

namespace {

/* A pid no live agent of this test run has: pipes are named after it. */
uint32_t fake_pid(int n)
{
    // Process 12345 with n 2 gives 4000000 + 3450 + 2. Keep n below 10, or it runs into the
    // numbers of the next process.
    return 4000000u + static_cast<uint32_t>(getpid() % 1000) * 10u + static_cast<uint32_t>(n);
}

TEST(BrokerPipe, RequestAndReplyKeepMessageBoundaries)
{
    PF_PIPE pipe;
    ASSERT_EQ(pf_pipe_create(&pipe, fake_pid(1)), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(pipe.path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::string(pipe.path), std::string(pf_temp_dir()) + "tvxagent" +
                                          std::to_string(fake_pid(1)));

    std::string reply;
    // The broker needs its own thread, because the accept and read below wait for what it does.
    std::thread broker([&] {
        int fd = pf_pipe_connect(fake_pid(1), 5000);
        ASSERT_GE(fd, 0);
        // Eight bytes are the seven characters and the terminator, so the read below yields a
        // complete C string.
        send(fd, "udp,tcp", 8, 0);
        char buf[128] = {};
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            reply.assign(buf, static_cast<size_t>(n));
        close(fd);
    });
    ASSERT_EQ(pf_pipe_accept(&pipe, 5000), 0);
    char request[60] = {};
    EXPECT_EQ(pf_pipe_read(&pipe, request, sizeof request, 5000), 8);
    EXPECT_STREQ(request, "udp,tcp");
    EXPECT_EQ(pf_pipe_write(&pipe, "TOKEN,1,2", 10, 5000), 10);
    // The thread writes reply, so it must have ended before the comparison.
    broker.join();
    EXPECT_EQ(reply, std::string("TOKEN,1,2", 10));
    // Copied first, as the path is still needed after the close.
    std::string path = pipe.path;
    pf_pipe_close(&pipe);
    EXPECT_NE(access(path.c_str(), F_OK), 0); /* removed with the link */
}

TEST(BrokerPipe, BrokerThatConnectedFirstIsAccepted)
{
    PF_PIPE pipe;
    ASSERT_EQ(pf_pipe_create(&pipe, fake_pid(2)), 0);
    // Connecting succeeds before the agent accepts, so one thread is enough here.
    int fd = pf_pipe_connect(fake_pid(2), 1000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_pipe_accept(&pipe, 1000), 0);
    close(fd);
    pf_pipe_close(&pipe);
}

TEST(BrokerPipe, WaitsRunOut)
{
    PF_PIPE pipe;
    ASSERT_EQ(pf_pipe_create(&pipe, fake_pid(3)), 0);
    errno = 0;
    EXPECT_EQ(pf_pipe_accept(&pipe, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    int fd = pf_pipe_connect(fake_pid(3), 1000);
    ASSERT_EQ(pf_pipe_accept(&pipe, 1000), 0);
    char buf[60];
    errno = 0;
    EXPECT_EQ(pf_pipe_read(&pipe, buf, sizeof buf, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    close(fd);
    pf_pipe_close(&pipe);
    EXPECT_EQ(pf_pipe_connect(fake_pid(4), 20), -1);
}

TEST(BrokerPipe, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    PF_PIPE pipe;
    const uint32_t pid = fake_pid(5); /* the child's own pid differs */
    ASSERT_EQ(pf_pipe_create(&pipe, pid), 0);
    /* The socket is the agent's user's only; open its mode for this test so
     * that the other user gets as far as the credential check. */
    chmod(pipe.path, 0666);
    pid_t child = fork();
    if (child == 0) {
        // The group must change first: after setuid the process no longer has the right to do it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int fd = pf_pipe_connect(pid, 2000);
        if (fd < 0) {
            perror("connect as nobody");
            _exit(4);
        }
        char buf[8];
        ssize_t n = recv(fd, buf, sizeof buf, 0); /* the agent hangs up */
        // _exit keeps the child out of the test framework's own shutdown, and each exit code names
        // the step that failed.
        _exit(n == 0 ? 0 : 5);
    }
    errno = 0;
    EXPECT_EQ(pf_pipe_accept(&pipe, 5000), -1);
    EXPECT_EQ(errno, EACCES);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    pf_pipe_close(&pipe);
}

}  // namespace
