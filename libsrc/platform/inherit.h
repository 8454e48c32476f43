/*
 * The broker link's inherited handles on Linux.
 *
 * In this form the broker starts the agent with three inherited descriptors
 * written as "%p,%p,%p" (16 upper-case hexadecimal digits each): the read
 * end of the request, the write end of the reply, and a pidfd of the broker
 * process, which the agent's watcher waits on.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Writes a descriptor as the link writes handles. */
void pf_handle_format(int fd, char out[17]);

/* Parses exactly three handles; 0, or -1 (EINVAL) when the text does not
 * hold three descriptor values. */
int pf_inherit_parse(const char *text, int fds[3]);

/* Blocking read and whole write on an inherited descriptor; byte count or -1. */
long pf_inherit_read(int fd, void *buf, size_t size);
long pf_inherit_write(int fd, const void *buf, size_t size);
void pf_inherit_close(int fd);

/* A pidfd of process pid that a child inherits (close-on-exec cleared). */
int pf_process_handle(uint32_t pid);

/* Waits without time-out for the process behind a pidfd to end: 0 when it
 * ended, -1 when the wait failed. */
int pf_process_wait(int pidfd);
