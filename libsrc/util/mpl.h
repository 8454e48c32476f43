/*
 * Memory pools: texts of unknown length built byte by byte.
 *
 * The cursor library, the server routines and the JDBC backend build SQL
 * statements, key-range queries and joined error texts in a pool and then
 * take each as one contiguous object. A zeroed pool is a valid empty pool.
 * Objects start on 16-byte boundaries; finished objects never move, only the
 * object being built moves when its chunk fills up. Every operation either
 * succeeds or ends the process through the exit routine.
 */
#pragma once

#include <cstddef>

/* Objects of a chunk start at the first 16-byte boundary behind this header. */
struct MPL_CHUNK {
    MPL_CHUNK *prev;  /* the previous chunk of the same pool */
    char *limit;      /* the end of this chunk */
};

struct MPL_POOL {
    MPL_CHUNK *chunk;  /* the newest chunk, NULL while the pool owns no memory */
    char *base;        /* start of the object being built */
    char *next;        /* next free byte */
    char *limit;       /* end of the current chunk */
};

constexpr size_t MPL_ALIGN = 16;
constexpr size_t MPL_PAGE = 4096;

void mpl_init(MPL_POOL *pool);
void mpl_free(MPL_POOL *pool);
/* Room for at least n more bytes behind the object being built. */
void mpl_grow(MPL_POOL *pool, size_t n);
void *mpl_append(MPL_POOL *pool, const void *data, size_t n);
void *mpl_finish(MPL_POOL *pool);
void *mpl_finish_len(MPL_POOL *pool, size_t *len);
size_t mpl_object_size(const MPL_POOL *pool);
void mpl_align(MPL_POOL *pool);
void *mpl_reserve(MPL_POOL *pool, size_t n);
void *mpl_alloc(MPL_POOL *pool, size_t n);
void mpl_release(MPL_POOL *pool, void *object);
MPL_CHUNK *mpl_xalloc(size_t size);
void mpl_free_chunk(MPL_CHUNK *chunk);

/* One byte onto the object being built: a comparison and a store. */
inline void mpl_add_byte(MPL_POOL *pool, char byte)
{
    if (pool->next >= pool->limit)
        mpl_grow(pool, 1);
    *pool->next++ = byte;
}
