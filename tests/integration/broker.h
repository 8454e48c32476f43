/*
 * A broker stand-in started by a test, and through it one agent: the test
 * reads what the broker prints (the agent's pid, the token, the ports) line
 * by line, and the broker's exit status, which is the agent's.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class Broker {
public:
    Broker(const std::string &link, const std::string &protocols,
           const std::vector<std::string> &agent_options, const std::string &tmpdir,
           const std::string &config, const std::string &agent = TVX_TEST_AGENT_PATH)
    {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            close(err[0]);
            close(err[1]);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            if (!config.empty())
                setenv("TVXCONFIG", config.c_str(), 1);
            std::vector<std::string> args = {TVX_BROKER_PATH, "--link", link, "--protocols",
                                             protocols, agent};
            args.insert(args.end(), agent_options.begin(), agent_options.end());
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = fdopen(out[0], "r");
        err_fd_ = err[0];
    }

    ~Broker()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGTERM);
            wait();
        }
        if (out_ != nullptr)
            fclose(out_);
        if (err_fd_ >= 0)
            close(err_fd_);
    }

    /* The next line the broker printed, without its newline; "" at the end. */
    std::string line()
    {
        char buf[512];
        if (out_ == nullptr || fgets(buf, sizeof buf, out_) == nullptr)
            return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }

    /* Reads "pid N", "token T" and one "name port" line per protocol. */
    bool read_reply(size_t protocols)
    {
        std::string first = line();
        if (first.rfind("pid ", 0) != 0)
            return false;
        agent_pid = std::stoi(first.substr(4));
        std::string token_line = line();
        if (token_line.rfind("token ", 0) != 0)
            return false;
        token = token_line.substr(6);
        for (size_t i = 0; i < protocols; ++i) {
            std::istringstream in(line());
            std::string name;
            unsigned port = 0;
            if (!(in >> name >> port))
                return false;
            ports.emplace_back(name, port);
        }
        return true;
    }

    /* The broker's (so the agent's) exit status; -1 after a signal. */
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string stderr_text()
    {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = read(err_fd_, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }

    pid_t pid() const { return pid_; }

    int agent_pid = 0;
    std::string token;
    std::vector<std::pair<std::string, unsigned>> ports;

private:
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
    int err_fd_ = -1;
    bool waited_ = false;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
