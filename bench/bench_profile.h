/*
 * What the benchmarks' --profile runs share: perf recording a process
 * while some work runs, perf's share of the samples under named functions,
 * a process's or thread's CPU time and counters from its /proc stat
 * file, and the threads of a process.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

/* Runs perf record on pid, with the given sampling options, while work
 * runs; the data file, or "". */
inline std::string perf_record(pid_t pid, const std::string &file,
                               const std::vector<std::string> &sampling,
                               const std::function<void()> &work)
{
    pid_t perf = fork();
    if (perf == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        const std::string p = std::to_string(pid);
        std::vector<const char *> argv{"perf", "record", "-q"};
        for (const auto &option : sampling)
            argv.push_back(option.c_str());
        for (const char *arg : {"-p", p.c_str(), "-o", file.c_str()})
            argv.push_back(arg);
        argv.push_back(nullptr);
        execvp("perf", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    usleep(300000); /* perf attaches */
    work();
    kill(perf, SIGINT);
    int status = 0;
    waitpid(perf, &status, 0);
    /* perf ends with the status of the interrupt it was sent. */
    std::ifstream made(file);
    return made && made.peek() != EOF ? file : "";
}

/* Share of the samples (in percent) under each function whose name holds
 * one of the given words: perf's "children" figure of the best match, among
 * the symbols of at least percent_limit. */
inline std::map<std::string, double> perf_shares(const std::string &file,
                                                 const std::vector<std::string> &words,
                                                 const char *percent_limit)
{
    std::map<std::string, double> found;
    std::string cmd = "perf report -q -i " + file +
                      " --children --stdio -g none --sort symbol --percent-limit " +
                      percent_limit + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return found;
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        double children = 0, self = 0;
        char sym[4000] = {};
        if (sscanf(line, " %lf%% %lf%% %*s %3999[^\n]", &children, &self, sym) != 3)
            continue;
        for (const auto &w : words)
            if (strstr(sym, w.c_str()) != nullptr && found[w] < children)
                found[w] = children;
    }
    pclose(p);
    return found;
}

/* The fields of a /proc stat file after the command's name (the first of
 * them is field 3), and that name. */
inline std::vector<std::string> proc_stat(const std::string &path, std::string *name = nullptr)
{
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open_paren = all.find('('), close_paren = all.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos)
        return {};
    if (name)
        *name = all.substr(open_paren + 1, close_paren - open_paren - 1);
    std::istringstream fields(all.substr(close_paren + 2));
    std::vector<std::string> out;
    for (std::string f; fields >> f;)
        out.push_back(f);
    return out;
}

/* Field `field` (1-based, as proc(5) counts) of a /proc stat file. */
inline unsigned long proc_stat_field(const std::string &path, int field)
{
    const auto fields = proc_stat(path);
    return field >= 3 && size_t(field - 3) < fields.size() ? std::stoul(fields[field - 3]) : 0;
}

/* User plus system CPU seconds of a /proc stat file. */
inline double proc_stat_cpu(const std::string &path, std::string *name = nullptr)
{
    const auto fields = proc_stat(path, name);
    if (fields.size() < 13)
        return 0;
    return double(std::stoul(fields[11]) + std::stoul(fields[12])) / sysconf(_SC_CLK_TCK);
}

/* The thread ids of pid (its /proc task directory); none when it is gone. */
inline std::vector<pid_t> proc_threads(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const pid_t tid = static_cast<pid_t>(atol(e->d_name));
            if (tid > 0)
                out.push_back(tid);
        }
        closedir(d);
    }
    return out;
}
