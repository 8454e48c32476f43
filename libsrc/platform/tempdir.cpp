/*
 * The temporary directory, computed once for the process.
 */
#include "platform/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <string>

const char *pf_temp_dir()
{
    static const std::string dir = [] {
        const char *env = getenv("TMPDIR");
        std::string d = (env != nullptr && env[0] == '/') ? env : "/tmp";
        if (d.back() != '/')
            d += '/';
        if (d.size() > static_cast<size_t>(PF_TEMP_DIR_MAX))
            d = "/tmp/";
        return d;
    }();
    return dir.c_str();
}

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

uint32_t pf_tick_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

FILE *pf_create_temp_file(const char *path, bool *name_taken)
{
    if (name_taken)
        *name_taken = false;
    if (!path)
        return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST && name_taken)
            *name_taken = true;
        return nullptr;
    }
    /* Without a name the file cannot be opened by anyone else, and it goes
     * when the stream is closed or the process ends. */
    if (unlink(path) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "w+b");
    if (!stream)
        close(fd);
    return stream;
}
