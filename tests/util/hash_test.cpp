/*
 * Tests of the hash tables: bucket index values, chains and collision
 * counts, binary keys and the statistics line.
 */
#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frees the table through hash_destroy even when a failed ASSERT returns early from a test body.
struct TableDeleter {
    void operator()(HASH_TABLE *t) const { hash_destroy(t); }
};
using Table = std::unique_ptr<HASH_TABLE, TableDeleter>;

// Pins exact bucket numbers, so changing the hash function, its char signedness or its overflow
// behaviour fails here. The key length 0 passed to hash_create selects NUL-terminated string keys.
// The same key is tried with several sizes because the index depends on both: "abc" lands in
// bucket 6 of 65 but in bucket 21 of 101.
TEST(HashIndex, StringKeysOfTheHistoricalFunction)
{
    struct {
        const char *key;
        int size;
        int index;
    } cases[] = {
        {"abc", 65, 6},
        {"abc", 101, 21},
        {"abc", 10000, 7091},
        {"abcd", 65, 18},
        {"", 65, 0},
        {"\xE9\x74\xE9", 1000, 576},  /* bytes above 127 count as negative */
        {"SELECT", 101, 55},
        {"scalar_function_name_long", 1000000000, 181826857},  /* wraps */
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 65, 40},
        {"abc", 1, 0},
    };
    for (const auto &c : cases) {
        Table t(hash_create(c.size, 0));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(hash_index(t.get(), c.key), c.index) << c.key << " / " << c.size;
    }
}

// Checks properties instead of fixed values: every index lies in 0 to size - 1, and a repeated
// call gives the same one. Key bytes wrap at 256, for example n = 10 and i = 1 give 317, stored as
// 61, so bytes with the high bit set occur too.
TEST(HashIndex, BinaryKeysStayInRange)
{
    for (int key_length : {2, 8, 16}) {
        for (int size : {1, 100, 101, 1024}) {
            Table t(hash_create(size, key_length));
            // Sized for the longest key length in the loop; shorter keys use just the first bytes.
            unsigned char key[16];
            for (int n = 0; n < 500; n++) {
                for (int i = 0; i < key_length; i++)
                    key[i] = static_cast<unsigned char>(n * 31 + i * 7);
                int index = hash_index(t.get(), key);
                EXPECT_GE(index, 0);
                EXPECT_LT(index, size);
                EXPECT_EQ(hash_index(t.get(), key), index);
            }
        }
    }
}

// Sizes 0 and -5 are raised to a single bucket. With one bucket the second key must share it with
// the first, which is why two entries give exactly one collision.
TEST(HashTable, SizeBelowOneMeansOneBucket)
{
    for (int size : {0, -5}) {
        Table t(hash_create(size, 0));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, 1);
        int a = 1, b = 2;
        hash_put(t.get(), "a", &a);
        hash_put(t.get(), "b", &b);
        EXPECT_EQ(hash_get(t.get(), "a"), &a);
        EXPECT_EQ(hash_get(t.get(), "b"), &b);
        EXPECT_EQ(t->collisions, 1);
    }
    // A negative key length is refused with a null table, whereas a bad size is corrected.
    EXPECT_EQ(hash_create(10, -1), nullptr);
}

// Putting a present key changes the value in place: the same entry pointer comes back and the
// entry count stays at 1.
TEST(HashTable, PutOfPresentKeyReplacesValueInSameEntry)
{
    Table t(hash_create(65, 0));
    int one = 1, two = 2;
    std::string key = "name";
    HASH_ENTRY *first = hash_put(t.get(), key.c_str(), &one);
    ASSERT_NE(first, nullptr);
    key[0] = 'x';  /* the table keeps its own copy */
    EXPECT_EQ(hash_get(t.get(), "name"), &one);
    EXPECT_EQ(hash_put(t.get(), "name", &two), first);
    EXPECT_EQ(t->entries, 1);
    EXPECT_EQ(hash_get(t.get(), "name"), &two);
    EXPECT_EQ(hash_get(t.get(), "xame"), nullptr);
}

/* Two string keys of one bucket, for the chain cases. */
std::vector<std::string> colliding_keys(HASH_TABLE *t)
{
    // Searches k1 to k9999 for the first key that falls into the bucket of "k0" in this table. The
    // pair depends on the table's size, so it must be used with the table it was made for.
    std::string first = "k0";
    for (int i = 1; i < 10000; i++) {
        std::string other = "k" + std::to_string(i);
        if (hash_index(t, other.c_str()) == hash_index(t, first.c_str()))
            return {first, other};
    }
    // An empty result means that no partner was found; callers that index the vector need both
    // keys.
    return {};
}

// Visitor for hash_foreach that appends "key=value" to the vector passed as arg. It reads the key
// as a C string and dereferences the value as an int, so it suits string tables with non-null int
// values. Returning 1 lets the walk go on to the next entry.
int record_visit(void *value, const void *key, void *arg)
{
    auto *seen = static_cast<std::vector<std::string> *>(arg);
    seen->push_back(std::string(static_cast<const char *>(key)) + "=" +
                    std::to_string(*static_cast<int *>(value)));
    return 1;
}

// Runs once for each position in the chain. The newer key sits at the head and the older behind
// it, so removed = 0 unlinks the tail and removed = 1 unlinks the head; the other key must survive
// both.
TEST(HashTable, SharedBucketChainsNewestFirstAndCountsCollisions)
{
    for (int removed = 0; removed < 2; removed++) {
        Table t(hash_create(65, 0));
        std::vector<std::string> keys = colliding_keys(t.get());
        ASSERT_EQ(keys.size(), 2u);
        int older = 1, newer = 2;
        hash_put(t.get(), keys[0].c_str(), &older);
        hash_put(t.get(), keys[1].c_str(), &newer);
        EXPECT_EQ(hash_get(t.get(), keys[0].c_str()), &older);
        EXPECT_EQ(hash_get(t.get(), keys[1].c_str()), &newer);
        EXPECT_EQ(t->entries, 2);
        EXPECT_EQ(t->collisions, 1);

        std::vector<std::string> seen;
        EXPECT_EQ(hash_foreach(t.get(), record_visit, &seen), 0);
        // The newer entry comes first, since a put adds at the head of the chain.
        EXPECT_EQ(seen, (std::vector<std::string>{keys[1] + "=2", keys[0] + "=1"}));

        EXPECT_EQ(hash_remove(t.get(), keys[removed].c_str()), 1);
        // A second removal of the same key finds nothing and returns 0, without lowering the
        // counts again.
        EXPECT_EQ(hash_remove(t.get(), keys[removed].c_str()), 0);
        EXPECT_EQ(t->entries, 1);
        EXPECT_EQ(t->collisions, 0);
        EXPECT_EQ(hash_get(t.get(), keys[removed].c_str()), nullptr);
        EXPECT_NE(hash_get(t.get(), keys[1 - removed].c_str()), nullptr);
    }
}

// Keys go in by descending bucket (55, 21, 0) and must come out ascending, which shows that the
// walk follows buckets and not the order of insertion.
TEST(HashTable, ForeachGoesFromBucketZero)
{
    Table t(hash_create(101, 0));
    int v[3] = {0, 1, 2};
    const char *keys[] = {"SELECT", "abc", ""};  /* buckets 55, 21, 0 */
    for (int i = 0; i < 3; i++)
        hash_put(t.get(), keys[i], &v[i]);
    std::vector<std::string> seen;
    hash_foreach(t.get(), record_visit, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"=2", "abc=1", "SELECT=0"}));
}

TEST(HashTable, BinaryKeysCompareAllBytes)
{
    Table t(hash_create(101, 16));
    unsigned char a[16], b[16];
    memset(a, 0x11, sizeof a);
    memcpy(b, a, sizeof b);
    // The two keys differ in the last of 16 bytes, so a comparison that stopped early would treat
    // them as one key.
    b[15] = 0x12;
    int va = 1, vb = 2;
    hash_put(t.get(), a, &va);
    hash_put(t.get(), b, &vb);
    EXPECT_EQ(t->entries, 2);
    EXPECT_EQ(hash_get(t.get(), a), &va);
    EXPECT_EQ(hash_get(t.get(), b), &vb);
    /* Keys with NUL bytes are binary data, not short strings. */
    unsigned char z1[16] = {0}, z2[16] = {0};
    // Both keys begin with a NUL byte and differ at byte 8. A string comparison would end at byte
    // 0 and wrongly find z1 when asked for z2.
    z2[8] = 1;
    hash_put(t.get(), z1, &va);
    EXPECT_EQ(hash_get(t.get(), z2), nullptr);
    EXPECT_EQ(hash_remove(t.get(), a), 1);
    EXPECT_EQ(hash_get(t.get(), b), &vb);
}

// Covers the pair of calls that work with a record supplied by the caller. The single bucket makes
// the linked entry share a chain with "old", so both the entry count and the collision count must
// rise and fall again.
TEST(HashTable, LinkAndUnlinkKeepTheCounts)
{
    Table t(hash_create(1, 0));
    auto *entry = static_cast<HASH_ENTRY *>(calloc(1, sizeof(HASH_ENTRY)));
    int v = 7;
    hash_put(t.get(), "old", &v);
    hash_link(t.get(), entry, strdup("linked"), &v);
    EXPECT_EQ(t->buckets[0], entry);
    EXPECT_EQ(t->entries, 2);
    EXPECT_EQ(t->collisions, 1);
    EXPECT_EQ(hash_unlink(t.get(), "missing"), nullptr);
    HASH_ENTRY *out = hash_unlink(t.get(), "linked");
    ASSERT_EQ(out, entry);
    EXPECT_EQ(t->entries, 1);
    EXPECT_EQ(t->collisions, 0);
    // Unlinking hands the record back without freeing it, so the key and the record are freed
    // separately here.
    free(out->key);
    free(out);
}

// Collects the statistics line in memory. The buffer and its length are dependable only after
// fclose, and the buffer must be freed by the caller, so the text is copied into a string first.
std::string stats_of(HASH_TABLE *t)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    EXPECT_EQ(hash_stats(t, out), 0);
    fclose(out);
    std::string result(text, len);
    free(text);
    return result;
}

// Percentages are divided as integers and then printed with decimals: 3 * 100 / 65 gives 4 and 1 *
// 100 / 3 gives 33. "abc" falls into bucket 6 of 65, and the expected single collision relies on
// the other two keys sharing a different bucket. The values are null because the statistics do not
// need them.
TEST(HashTable, StatsUseIntegerPercentages)
{
    Table t(hash_create(65, 0));
    EXPECT_EQ(stats_of(t.get()), "size=65, entries=0, colls=0, %full=0.000000, %coll=0.000000\n");
    std::vector<std::string> keys = colliding_keys(t.get());
    hash_put(t.get(), keys[0].c_str(), nullptr);
    hash_put(t.get(), keys[1].c_str(), nullptr);
    hash_put(t.get(), "abc", nullptr);
    EXPECT_EQ(stats_of(t.get()), "size=65, entries=3, colls=1, %full=4.000000, %coll=33.000000\n");
}

}  // namespace
