/*
 * A shell command's output, for the tests that read what the database
 * itself holds through its own command-line tools (psql, the sqlite3
 * shell), outside the agent.
 */
#pragma once

#include <cstdio>
#include <memory>
#include <string>

/* Everything the command writes to its standard output, byte for byte;
 * "" when it cannot be started. */
inline std::string shell_output(const std::string &command)
{
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    return out;
}

/* The same without the newlines and spaces it ends with. */
inline std::string shell_output_trimmed(const std::string &command)
{
    std::string out = shell_output(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}
