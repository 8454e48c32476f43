/*
 * Exercises a pool that builds one growing object at a time inside chunks of memory. Bytes are
 * appended to the open object between base and next, and finishing it fixes its address and starts
 * the next one. When the open object outgrows its chunk it moves to a new one, while finished
 * objects stay put. Releasing goes back to an earlier object and discards everything after it.
 */
#include "util/mpl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Counts from the chunk header to the limit, so the header is included. The pool must already own
// a chunk.
size_t chunk_size(const MPL_POOL &pool)
{
    return static_cast<size_t>(pool.chunk->limit - reinterpret_cast<char *>(pool.chunk));
}

bool aligned16(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

// A zeroed pool is a valid empty pool; the first append allocates.
TEST(Pool, FirstChunkIsOnePage)
{
    MPL_POOL pool{};
    mpl_add_byte(&pool, 'a');
    ASSERT_NE(pool.chunk, nullptr);
    EXPECT_EQ(chunk_size(pool), 4096u);
    mpl_free(&pool);
    EXPECT_EQ(pool.chunk, nullptr);
}

// 10000 bytes plus the header exceed two pages, so the size is rounded up to three: 12288.
TEST(Pool, LargeAppendTakesWholePages)
{
    MPL_POOL pool{};
    std::string big(10000, 'q');
    mpl_append(&pool, big.data(), big.size());
    EXPECT_EQ(chunk_size(pool), 12288u);
    mpl_add_byte(&pool, '\0');
    EXPECT_EQ(std::string(static_cast<char *>(mpl_finish(&pool))), big);
    mpl_free(&pool);
}

TEST(Pool, FinishedObjectKeepsItsAddressWhenTheNextOneMoves)
{
    MPL_POOL pool{};
    // The length 6 includes the NUL, so the finished object is a C string.
    mpl_append(&pool, "first", 6);
    auto *first = static_cast<char *>(mpl_finish(&pool));
    MPL_CHUNK *old_chunk = pool.chunk;
    std::string big(8000, 'z');
    mpl_append(&pool, "x", 1);
    mpl_append(&pool, big.data(), big.size());
    EXPECT_NE(pool.chunk, old_chunk);
    EXPECT_EQ(pool.chunk->prev, old_chunk); /* the old chunk stays */
    EXPECT_STREQ(first, "first");
    EXPECT_EQ(pool.base[0], 'x');
    EXPECT_EQ(mpl_object_size(&pool), 8001u);
    mpl_free(&pool);
}

// Nothing finished lies in the old chunk, so after the move it has no further use and is not kept
// in the chain.
TEST(Pool, SoleObjectMovesAndItsChunkIsFreed)
{
    MPL_POOL pool{};
    mpl_append(&pool, "abc", 3);
    std::string big(5000, 'y');
    mpl_append(&pool, big.data(), big.size());
    EXPECT_EQ(pool.chunk->prev, nullptr);
    EXPECT_EQ(std::string(pool.base, 3), "abc");
    EXPECT_EQ(mpl_object_size(&pool), 5003u);
    mpl_free(&pool);
}

// Finishing an empty pool gives null. Sizes are rounded up to 16, so the 3-byte object puts the
// next one 16 bytes further on, while the reported length stays the true 5.
TEST(Pool, ObjectsStartOn16ByteBoundaries)
{
    MPL_POOL pool{};
    EXPECT_EQ(mpl_finish(&pool), nullptr);
    mpl_append(&pool, "abc", 3);
    void *a = mpl_finish(&pool);
    mpl_append(&pool, "defgh", 5);
    size_t len = 0;
    void *b = mpl_finish_len(&pool, &len);
    EXPECT_TRUE(aligned16(a));
    EXPECT_TRUE(aligned16(b));
    EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 16);
    EXPECT_EQ(len, 5u);
    void *c = mpl_alloc(&pool, 33);
    EXPECT_TRUE(aligned16(c));
    EXPECT_TRUE(aligned16(pool.next));
    mpl_free(&pool);
}

TEST(Pool, GrowthLeavesRoomForTheRequest)
{
    MPL_POOL pool{};
    for (size_t n : {1u, 100u, 4000u, 4097u, 70000u}) {
        mpl_grow(&pool, n);
        // Strictly less: one byte beyond the request must still be free.
        EXPECT_LT(pool.next + n, pool.limit) << n;
    }
    mpl_free(&pool);
}

// Releasing "drop" frees the chunk added for the 9000 bytes and makes that address the start of
// the open object again. A null address empties the open object, and an address in no chunk frees
// the whole pool.
TEST(Pool, ReleaseDiscardsTheObjectAndEverythingAfter)
{
    MPL_POOL pool{};
    mpl_append(&pool, "keep", 5);
    auto *keep = static_cast<char *>(mpl_finish(&pool));
    mpl_append(&pool, "drop", 5);
    auto *drop = static_cast<char *>(mpl_finish(&pool));
    std::string big(9000, 'w');
    mpl_append(&pool, big.data(), big.size());
    mpl_finish(&pool);
    mpl_release(&pool, drop);
    EXPECT_EQ(pool.base, drop);
    EXPECT_EQ(pool.next, drop);
    EXPECT_EQ(pool.chunk->prev, nullptr);
    EXPECT_STREQ(keep, "keep");
    mpl_append(&pool, "new", 3);
    mpl_release(&pool, nullptr);
    EXPECT_EQ(mpl_object_size(&pool), 0u);
    int outside = 0;
    mpl_release(&pool, &outside);
    EXPECT_EQ(pool.chunk, nullptr);
}

// Adding 50000 single bytes outgrows the chunk repeatedly, so the content must survive every move.
TEST(Pool, TextBuiltByteByByte)
{
    MPL_POOL pool{};
    std::string expected;
    for (int i = 0; i < 50000; ++i) {
        char ch = static_cast<char>('a' + i % 26);
        mpl_add_byte(&pool, ch);
        expected += ch;
    }
    mpl_add_byte(&pool, '\0');
    EXPECT_EQ(std::string(static_cast<char *>(mpl_finish(&pool))), expected);
    mpl_free(&pool);
}

}  // namespace
