/*
 * tvx_broker: a stand-in for the request broker that starts an agent.
 *
 * The real broker lives outside this system; this one does what an agent
 * needs of it and nothing more. It starts an agent program with +internal
 * and the options it is given, serves the other end of the broker link (the
 * agent's pipe, or three inherited descriptors), sends the protocol list,
 * prints the shutdown token and the ports, and then waits for the agent.
 * When it is itself interrupted or terminated it stops the agent with SIGHUP
 * (the console-closed event) and passes on the agent's exit status.
 *
 *   tvx_broker [--link pipe|inherit] [--protocols LIST] AGENT [OPTION...]
 *
 * Output, one item per line: "pid N", "token T", then "<protocol> <port>"
 * for each protocol in the order asked. Exit status: the agent's, or 125
 * when the link failed, 126 when the agent could not be started.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/brokerpipe.h"
#include "platform/inherit.h"

namespace {

constexpr int kLinkWaitMs = 10000;
volatile sig_atomic_t broker_stop = 0;

void broker_on_signal(int)
{
    broker_stop = 1;
}

[[noreturn]] void broker_usage()
{
    fprintf(stderr, "usage: tvx_broker [--link pipe|inherit] [--protocols LIST] AGENT [OPTION...]\n");
    exit(2);
}

/* Splits the reply "token,port,port..." and prints it against the list. */
void broker_print_reply(const std::string &protocols, const std::string &reply)
{
    std::vector<std::string> ports;
    size_t start = 0;
    for (;;) {
        size_t comma = reply.find(',', start);
        ports.push_back(reply.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    printf("token %s\n", ports[0].c_str());
    size_t index = 1;
    size_t p = 0;
    while (index < ports.size()) {
        size_t comma = protocols.find(',', p);
        std::string name = protocols.substr(p, comma == std::string::npos ? comma : comma - p);
        printf("%s %s\n", name.c_str(), ports[index].c_str());
        ++index;
        if (comma == std::string::npos)
            break;
        p = comma + 1;
    }
    fflush(stdout);
}

/* Waits for the agent; a stop request first sends it SIGHUP. */
int broker_wait_agent(pid_t agent)
{
    bool hup_sent = false;
    for (;;) {
        if (broker_stop && !hup_sent) {
            kill(agent, SIGHUP);
            hup_sent = true;
        }
        int status = 0;
        pid_t r = waitpid(agent, &status, 0);
        if (r == agent) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (r < 0 && errno != EINTR)
            return 125;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string link = "pipe";
    std::string protocols = "tcp,udp";
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--link") == 0 && i + 1 < argc)
            link = argv[++i];
        else if (strcmp(argv[i], "--protocols") == 0 && i + 1 < argc)
            protocols = argv[++i];
        else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else
            broker_usage();
    }
    if (i >= argc || (link != "pipe" && link != "inherit"))
        broker_usage();

    struct sigaction sa = {};
    sa.sa_handler = broker_on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int to_agent[2] = {-1, -1};
    int from_agent[2] = {-1, -1};
    int self_handle = -1;
    std::string internal = "pipe";
    if (link == "inherit") {
        if (pipe2(to_agent, O_CLOEXEC) != 0 || pipe2(from_agent, O_CLOEXEC) != 0 ||
            (self_handle = pf_process_handle(static_cast<uint32_t>(getpid()))) < 0) {
            perror("tvx_broker: link");
            return 125;
        }
        char r[17], w[17], h[17];
        pf_handle_format(to_agent[0], r);
        pf_handle_format(from_agent[1], w);
        pf_handle_format(self_handle, h);
        internal = std::string(r) + "," + w + "," + h;
    }

    std::vector<char *> args;
    args.push_back(argv[i]);
    for (int j = i + 1; j < argc; ++j)
        args.push_back(argv[j]);
    std::string internal_opt = "+internal";
    args.push_back(internal_opt.data());
    args.push_back(internal.data());
    args.push_back(nullptr);

    pid_t agent = fork();
    if (agent < 0) {
        perror("tvx_broker: fork");
        return 126;
    }
    if (agent == 0) {
        if (link == "inherit") {
            /* The agent's ends of the link survive exec; ours do not. */
            fcntl(to_agent[0], F_SETFD, 0);
            fcntl(from_agent[1], F_SETFD, 0);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(args[0], args.data());
        perror("tvx_broker: exec");
        _exit(126);
    }
    printf("pid %d\n", static_cast<int>(agent));
    fflush(stdout);

    std::string request = protocols;
    char reply[128] = {};
    long got = -1;
    if (link == "pipe") {
        int fd = pf_pipe_connect(static_cast<uint32_t>(agent), kLinkWaitMs);
        if (fd >= 0) {
            if (send(fd, request.c_str(), request.size() + 1, MSG_NOSIGNAL) >= 0)
                got = recv(fd, reply, sizeof reply - 1, 0);
            close(fd);
        }
    } else {
        close(to_agent[0]);
        close(from_agent[1]);
        if (pf_inherit_write(to_agent[1], request.c_str(), request.size() + 1) >= 0)
            got = pf_inherit_read(from_agent[0], reply, sizeof reply - 1);
        close(to_agent[1]);
        close(from_agent[0]);
    }
    if (got > 0) {
        reply[got] = '\0';
        broker_print_reply(protocols, reply);
    } else {
        fprintf(stderr, "tvx_broker: no reply from the agent\n");
    }
    int status = broker_wait_agent(agent);
    return got > 0 ? status : (status != 0 ? status : 125);
}
