/*
 * The broker link's named pipe on Linux.
 *
 * The agent serves a message pipe named after its process id; the broker
 * opens it, sends the protocol list and reads the ports back. Here the pipe
 * is a Unix-domain SOCK_SEQPACKET socket, which keeps message boundaries as a
 * message-mode pipe does, at <temporary directory>tvxagent<pid>, created
 * with mode 0600 and removed when the link closes. Only a peer running as the
 * agent's own user, or root, is accepted.
 *
 * Every call answers 0 (or a byte count) on success and -1 with errno set on
 * failure; a wait that runs out sets ETIMEDOUT, a refused peer EACCES.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct PF_PIPE {
    int listen_fd = -1;
    int conn_fd = -1;
    char path[160] = {};
};

/* The pipe's path for an agent's process id. */
int pf_pipe_path(uint32_t pid, char *out, size_t size);

/* Agent side. */
int pf_pipe_create(PF_PIPE *pipe, uint32_t pid);
int pf_pipe_accept(PF_PIPE *pipe, int timeout_ms);
long pf_pipe_read(PF_PIPE *pipe, void *buf, size_t size, int timeout_ms);
long pf_pipe_write(PF_PIPE *pipe, const void *buf, size_t size, int timeout_ms);
void pf_pipe_close(PF_PIPE *pipe);

/* Broker side: opens the pipe of agent pid, waiting up to timeout_ms for
 * it to appear. Answers the connected descriptor or -1. */
int pf_pipe_connect(uint32_t pid, int timeout_ms);
