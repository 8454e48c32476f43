/*
 * Inherited descriptors and process handles (pidfds) for the broker link.
 */
#include "platform/inherit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

// Carries descriptors across the broker link as text, moves bytes over them, and makes and waits
// on pidfds. Each descriptor becomes 16 hexadecimal digits and a terminating NUL, so 10 gives
// 000000000000000A; pf_inherit_parse reads three such numbers joined by commas. Nothing is kept
// between calls, so the caller owns every descriptor.
void pf_handle_format(int fd, char out[17])
{
    snprintf(out, 17, "%016" PRIX64, static_cast<uint64_t>(fd));
}

int pf_inherit_parse(const char *text, int fds[3])
{
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(p, &end, 16);
        // A text of "-1" wraps to the largest unsigned value, so the INT_MAX test refuses it too.
        if (end == p || errno != 0 || v > INT_MAX) {
            errno = EINVAL;
            return -1;
        }
        fds[i] = static_cast<int>(v);
        p = end;
        if (i < 2) {
            if (*p != ',') {
                errno = EINVAL;
                return -1;
            }
            ++p;
        }
    }
    if (*p != '\0') {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

long pf_inherit_read(int fd, void *buf, size_t size)
{
    ssize_t n;
    do {
        n = read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

long pf_inherit_write(int fd, const void *buf, size_t size)
{
    const char *p = static_cast<const char *>(buf);
    size_t left = size;
    // A write may take only part: with 10 bytes to send and 4 taken, the next pass sends the
    // remaining 6.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<long>(size);
}

void pf_inherit_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

int pf_process_handle(uint32_t pid)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return -1;
    // pidfd_open sets close-on-exec itself; unless it is cleared, the descriptor would vanish at
    // the child's exec.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int pf_process_wait(int pidfd)
{
    struct pollfd p = {pidfd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, -1);
        // A pidfd becomes readable when its process ends; an answer without POLLIN is a failure.
        if (n > 0)
            return (p.revents & POLLIN) ? 0 : -1;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}
