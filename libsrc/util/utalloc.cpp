/*
 * s_alloc and friends: the allocators the rest of the system takes for
 * granted. Out of memory is fatal: logged, then the agent's exit routine.
 */
#include "util/utalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/log.h"

void *s_alloc(size_t count, size_t size)
{
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    /* calloc checks count x size too, but not every allocator does: keep the
     * check here so that no short block can ever be returned. */
    void *block = (count > SIZE_MAX / size) ? nullptr : calloc(count, size);
    if (block == nullptr) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "s_alloc: out of memory");
        AGENT_Exit(1);
    }
    return block;
}

void *s_realloc(void *block, size_t size)
{
    void *grown = realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "s_realloc: out of memory");
        AGENT_Exit(1);
    }
    return grown;
}

char *s_strdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(s_alloc(n, 1));
    memcpy(copy, text, n);
    return copy;
}
