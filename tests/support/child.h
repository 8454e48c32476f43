/*
 * Runs a piece of a test in a forked child, for what ends the process. The
 * child's standard error is captured; its end is reported as an exit status
 * or a signal. A fork has this process's heap and logger as earlier tests
 * left them; run_isolated runs the piece in a new process instead.
 */
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

struct ChildResult {
    bool exited = false;  /* ended by exit, not by a signal */
    int status = -1;      /* exit status, or the signal number */
    std::string err;      /* everything written to standard error */
};

inline ChildResult run_in_child(const std::function<void()> &body)
{
    ChildResult result;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], STDERR_FILENO);
        close(pipefd[1]);
        body();
        _exit(0);
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        result.err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = WTERMSIG(wstatus);
    }
    return result;
}

/*
 * As run_in_child, but the body runs in a new copy of the test program that
 * runs the current test alone: a fork would inherit the heap and the logger
 * that earlier tests changed. The copy runs the test up to this call, then
 * the body, and ends there, so a test makes one such call. The copy's
 * standard output is dropped.
 */
inline ChildResult run_isolated(const std::function<void()> &body)
{
    if (getenv("TVX_TEST_ISOLATED") != nullptr) {
        body();
        _exit(0);
    }
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    return run_in_child([&filter] {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        setenv("TVX_TEST_ISOLATED", "1", 1);
        execl("/proc/self/exe", "isolated", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    });
}

/* A fresh temporary directory, removed with its files by the destructor. */
struct TempDir {
    std::string path;
    TempDir()
    {
        char templ[] = "/tmp/tvxtestXXXXXX";
        const char *made = mkdtemp(templ);
        path = made != nullptr ? made : "/tmp";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (path != "/tmp")
            std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};
