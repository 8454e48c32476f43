/*
 * The broker link's pipe as a Unix-domain SOCK_SEQPACKET socket. Waits are
 * poll() with a time-out, standing in for overlapped operations.
 */
#include "platform/brokerpipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/tempdir.h"

namespace {

// Waits until poll reports something on fd: 0 then, or -1 with errno set, ETIMEDOUT when the time
// ran out. An error or hang-up also counts as ready, so it is the accept, recv or send after the
// wait that reports it.
int pf_p_wait(int fd, short events, int timeout_ms)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeout_ms);
        if (n > 0)
            return 0;
        if (n == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR)
            return -1;
    }
}

bool pf_p_make_address(const char *path, struct sockaddr_un *addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since strcpy also needs room for the terminator:
    // with 108 bytes, 107 characters fit.
    if (strlen(path) >= sizeof addr->sun_path)
        return false;
    strcpy(addr->sun_path, path);
    return true;
}

/* Only the agent's own user, or root, may speak for the broker. */
bool pf_p_peer_allowed(int fd)
{
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

}  // namespace

// Creator and connector both derive the name from the pid here, so they meet without exchanging
// it. Nothing is put between directory and name, so pf_temp_dir must end in its own separator.
int pf_pipe_path(uint32_t pid, char *out, size_t size)
{
    int n = snprintf(out, size, "%stvxagent%u", pf_temp_dir(), pid);
    // snprintf answers the length it needed, so n equal to size already means a cut name.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int pf_pipe_create(PF_PIPE *pipe, uint32_t pid)
{
    struct sockaddr_un addr;
    if (pf_pipe_path(pid, pipe->path, sizeof pipe->path) != 0 ||
        !pf_p_make_address(pipe->path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    /* A socket left behind by an earlier process of the same id goes; a file
     * of another user in a sticky directory stays, and bind fails. */
    struct stat st;
    if (lstat(pipe->path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
        unlink(pipe->path);
    // bind creates the socket file under the umask, so 0177 leaves read and write for the owner
    // alone. The umask belongs to the whole process and is put back at once.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(fd, 1) != 0) {
        int saved = errno;
        close(fd);
        // Only a name this call bound is removed; after a failed bind the file there may be
        // someone else's.
        if (rc == 0)
            unlink(pipe->path);
        // An empty path keeps a later pf_pipe_close from unlinking that name.
        pipe->path[0] = '\0';
        errno = saved;
        return -1;
    }
    pipe->listen_fd = fd;
    return 0;
}

int pf_pipe_accept(PF_PIPE *pipe, int timeout_ms)
{
    if (pf_p_wait(pipe->listen_fd, POLLIN, timeout_ms) != 0)
        return -1;
    int fd = accept4(pipe->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!pf_p_peer_allowed(fd)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    pipe->conn_fd = fd;
    return 0;
}

// Each recv takes one whole record; what does not fit in size is lost. 0 means that the peer
// closed.
long pf_pipe_read(PF_PIPE *pipe, void *buf, size_t size, int timeout_ms)
{
    if (pf_p_wait(pipe->conn_fd, POLLIN, timeout_ms) != 0)
        return -1;
    ssize_t n;
    do {
        n = recv(pipe->conn_fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

long pf_pipe_write(PF_PIPE *pipe, const void *buf, size_t size, int timeout_ms)
{
    if (pf_p_wait(pipe->conn_fd, POLLOUT, timeout_ms) != 0)
        return -1;
    ssize_t n;
    do {
        // With MSG_NOSIGNAL a vanished peer gives EPIPE instead of a SIGPIPE that could end the
        // process.
        n = send(pipe->conn_fd, buf, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Descriptors not open must be -1 beforehand, as 0 counts as open. The resets make a second call
// harmless.
void pf_pipe_close(PF_PIPE *pipe)
{
    if (pipe->conn_fd >= 0)
        close(pipe->conn_fd);
    if (pipe->listen_fd >= 0)
        close(pipe->listen_fd);
    if (pipe->path[0] != '\0')
        unlink(pipe->path);
    pipe->conn_fd = -1;
    pipe->listen_fd = -1;
    pipe->path[0] = '\0';
}

// Answers a connected descriptor that the caller must close.
int pf_pipe_connect(uint32_t pid, int timeout_ms)
{
    char path[160];
    struct sockaddr_un addr;
    if (pf_pipe_path(pid, path, sizeof path) != 0 || !pf_p_make_address(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        int saved = errno;
        close(fd);
        // No file yet, or a file nobody listens on, may just mean that the agent is still
        // starting; other errors end the attempt.
        if (saved != ENOENT && saved != ECONNREFUSED) {
            errno = saved;
            return -1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // From 10.9 s to 12.1 s this gives 2000 - 800 = 1200 ms. The check follows the attempt, so
        // a time-out of 0 still tries once.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeout_ms) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
