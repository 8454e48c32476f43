/*
 * Memory pools. Chunks are whole 4096-byte pages; a growing object gets an
 * eighth of its size plus 100 bytes as headroom, so building n bytes costs
 * O(n) copying in all. Chunks are listed newest first through prev.
 */
#include "util/mpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/utalloc.h"

namespace {

// Builds one object at a time at the end of the newest chunk, between base and next. mpl_append
// and mpl_reserve extend that object, calling mpl_grow to move it into a bigger chunk when room
// runs out; mpl_finish closes it and puts base behind it. A pointer into an unfinished object is
// therefore good only until the next growth, while a finished one stays valid until mpl_release or
// mpl_free gives it back.
char *mpl_p_align_up(char *p)
{
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char *>((v + MPL_ALIGN - 1) & ~static_cast<uintptr_t>(MPL_ALIGN - 1));
}

char *mpl_p_first_object(MPL_CHUNK *chunk)
{
    return mpl_p_align_up(reinterpret_cast<char *>(chunk + 1));
}

// Does not return, so callers go on without testing for failure.
[[noreturn]] void mpl_p_out_of_memory()
{
    log_message(LOG_LEVEL_ERROR, LOG_AT, "out of memory");
    AGENT_Exit(1);
}

}  // namespace

void mpl_init(MPL_POOL *pool)
{
    *pool = MPL_POOL{};
}

void mpl_free(MPL_POOL *pool)
{
    MPL_CHUNK *chunk = pool->chunk;
    while (chunk != nullptr) {
        // The link lies inside the chunk, so it is read before the chunk is freed.
        MPL_CHUNK *prev = chunk->prev;
        mpl_free_chunk(chunk);
        chunk = prev;
    }
    *pool = MPL_POOL{};
}

MPL_CHUNK *mpl_xalloc(size_t size)
{
    /* Page-aligned, so that the chunk's limit is on a 16-byte boundary too. */
    void *block = nullptr;
    if (posix_memalign(&block, MPL_ALIGN, size) != 0 || block == nullptr)
        mpl_p_out_of_memory();
    memset(block, 0, size);
    return static_cast<MPL_CHUNK *>(block);
}

void mpl_free_chunk(MPL_CHUNK *chunk)
{
    free(chunk);
}

void mpl_grow(MPL_POOL *pool, size_t n)
{
    const size_t used = static_cast<size_t>(pool->next - pool->base);
    // The 100 bytes also cover the chunk header and its alignment, which the size below does not
    // count separately. With used 8000 and n 200, headroom is 1100 and 9300 bytes round up to
    // 12288.
    const size_t headroom = used / 8 + 100;
    if (n > SIZE_MAX - used - headroom - MPL_PAGE)
        mpl_p_out_of_memory();
    const size_t size = (used + n + headroom + MPL_PAGE - 1) / MPL_PAGE * MPL_PAGE;

    MPL_CHUNK *fresh = mpl_xalloc(size);
    char *first = mpl_p_first_object(fresh);
    if (used > 0)
        memcpy(first, pool->base, used);

    MPL_CHUNK *old = pool->chunk;
    if (old != nullptr && pool->base == mpl_p_first_object(old)) {
        /* The object was the chunk's only content: the chunk goes. */
        fresh->prev = old->prev;
        mpl_free_chunk(old);
    } else {
        fresh->prev = old;
    }
    fresh->limit = reinterpret_cast<char *>(fresh) + size;
    pool->chunk = fresh;
    pool->base = first;
    pool->next = first + used;
    pool->limit = fresh->limit;
}

void *mpl_append(MPL_POOL *pool, const void *data, size_t n)
{
    // The test is <= so that a byte stays free behind the data, and so that appending 0 bytes to
    // an empty pool still gets a chunk. The data must not lie in the object being built, as
    // growing may free it.
    if (static_cast<size_t>(pool->limit - pool->next) <= n)
        mpl_grow(pool, n);
    char *at = pool->next;
    if (n > 0)
        memcpy(at, data, n);
    pool->next += n;
    return at;
}

void *mpl_finish(MPL_POOL *pool)
{
    if (pool->chunk == nullptr)
        return nullptr;
    char *object = pool->base;
    // Cannot pass the limit, which is itself a multiple of 16.
    pool->next = mpl_p_align_up(pool->next);
    pool->base = pool->next;
    return object;
}

// The length is taken first, because mpl_finish moves base and pads next.
void *mpl_finish_len(MPL_POOL *pool, size_t *len)
{
    *len = mpl_object_size(pool);
    return mpl_finish(pool);
}

size_t mpl_object_size(const MPL_POOL *pool)
{
    return static_cast<size_t>(pool->next - pool->base);
}

void mpl_align(MPL_POOL *pool)
{
    if (pool->chunk != nullptr)
        pool->next = mpl_p_align_up(pool->next);
}

void *mpl_reserve(MPL_POOL *pool, size_t n)
{
    if (static_cast<size_t>(pool->limit - pool->next) <= n)
        mpl_grow(pool, n);
    char *at = pool->next;
    pool->next = mpl_p_align_up(at + n);
    return at;
}

// If an object is already being built, the n bytes are added to it and the start of the whole
// object is returned.
void *mpl_alloc(MPL_POOL *pool, size_t n)
{
    mpl_reserve(pool, n);
    return mpl_finish(pool);
}

// Gives back the object and everything allocated after it; NULL drops just the object being built.
// A pointer found in no chunk empties the whole pool.
void mpl_release(MPL_POOL *pool, void *object)
{
    if (object == nullptr) {
        pool->next = pool->base;
        return;
    }
    char *target = static_cast<char *>(object);
    for (MPL_CHUNK *chunk = pool->chunk; chunk != nullptr; chunk = chunk->prev) {
        if (target >= mpl_p_first_object(chunk) && target < chunk->limit) {
            while (pool->chunk != chunk) {
                MPL_CHUNK *prev = pool->chunk->prev;
                mpl_free_chunk(pool->chunk);
                pool->chunk = prev;
            }
            pool->base = target;
            pool->next = target;
            pool->limit = chunk->limit;
            return;
        }
    }
    mpl_free(pool);
}
