/*
 * Tests of the handle tables: numbering, reuse, limits, and a many-thread
 * stress that ThreadSanitizer checks (suite HandleConcurrency).
 */
#include "util/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int objects[8];

/* A table initialised with a tag, destroyed at the end of the test. */
class Handles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(handle_table_init(&table, 0x0DBCCCCC), HANDLE_OK); }
    void TearDown() override { handle_table_destroy(&table); }
    uint32_t alloc(void *object)
    {
        uint32_t h = 0;
        EXPECT_EQ(handle_alloc(&table, &h, object), HANDLE_OK);
        return h;
    }
    HANDLE_TABLE table{};
};

TEST_F(Handles, NumberedByTagAndIndexAndNotFoundInAnotherTable)
{
    EXPECT_EQ(table.tag, 0xCCCCu);
    EXPECT_EQ(alloc(&objects[0]), 0xCCCC0000u);
    EXPECT_EQ(alloc(&objects[1]), 0xCCCC0001u);
    EXPECT_EQ(alloc(&objects[2]), 0xCCCC0002u);
    EXPECT_EQ(handle_lookup(&table, 0xCCCC0001u), &objects[1]);

    HANDLE_TABLE other{};
    ASSERT_EQ(handle_table_init(&other, 0xBBBB), HANDLE_OK);
    uint32_t h = 0;
    ASSERT_EQ(handle_alloc(&other, &h, &objects[3]), HANDLE_OK);
    EXPECT_EQ(h, 0xBBBB0000u);
    EXPECT_EQ(handle_lookup(&other, 0xCCCC0000u), nullptr);
    EXPECT_EQ(handle_lookup(&table, h), nullptr);
    handle_free(&table, h); /* not this table's: no effect */
    EXPECT_EQ(handle_lookup(&other, h), &objects[3]);
    handle_table_destroy(&other);
}

TEST_F(Handles, SixthAllocationGrowsToTenEntries)
{
    uint32_t h = 0;
    for (int i = 0; i < 6; i++)
        h = alloc(&objects[i]);
    EXPECT_EQ(h & 0xFFFF, 5u);
    EXPECT_EQ(table.capacity, 10);
    EXPECT_EQ(table.free_count, 4);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(handle_lookup(&table, 0xCCCC0000u | i), &objects[i]) << i;
}

TEST_F(Handles, FreedEntryIsReusedLowestFirstWithTheSameValue)
{
    alloc(&objects[0]);
    uint32_t second = alloc(&objects[1]);
    uint32_t third = alloc(&objects[2]);
    handle_free(&table, third);
    handle_free(&table, second);
    EXPECT_EQ(handle_lookup(&table, second), nullptr);
    EXPECT_EQ(alloc(&objects[4]), second);
    /* no generation count: the old copy of the handle finds the new object */
    EXPECT_EQ(handle_lookup(&table, second), &objects[4]);
    EXPECT_EQ(alloc(&objects[5]), third);
}

TEST_F(Handles, FreeingTwiceOrAFreeEntryChangesNothing)
{
    uint32_t h = alloc(&objects[0]);
    handle_free(&table, h);
    EXPECT_EQ(table.free_count, 5);
    handle_free(&table, h);
    EXPECT_EQ(table.free_count, 5);
    /* a free entry's tag is 0: a handle with a high half of 0 must not match it */
    handle_free(&table, 0x00000003u);
    EXPECT_EQ(table.free_count, 5);
    EXPECT_EQ(handle_lookup(&table, 0x00000003u), nullptr);
}

TEST_F(Handles, LookupMisses)
{
    alloc(&objects[0]);
    for (uint32_t h : {0u, 0xCCCC0001u /* free */, 0xCCCC0005u /* = capacity */, 0xCCCCFFFFu,
                       0xBBBB0000u, 0x00000001u})
        EXPECT_EQ(handle_lookup(&table, h), nullptr) << std::hex << h;
    EXPECT_EQ(handle_lookup(nullptr, 0xCCCC0000u), nullptr);
    handle_free(nullptr, 0xCCCC0000u);
}

TEST(HandleTable, TagWithZeroLowHalfBecomesFFFF)
{
    HANDLE_TABLE table{};
    ASSERT_EQ(handle_table_init(&table, 0x12340000), HANDLE_OK);
    uint32_t h = 0;
    ASSERT_EQ(handle_alloc(&table, &h, &objects[0]), HANDLE_OK);
    EXPECT_EQ(h, 0xFFFF0000u);
    handle_table_destroy(&table);
}

TEST(HandleTable, ReinitialisingAndDestroying)
{
    HANDLE_TABLE table{};
    ASSERT_EQ(handle_table_init(&table, 0xAAAA), HANDLE_OK);
    handle_table_enable_lock(&table);
    uint32_t h = 0;
    for (int i = 0; i < 7; i++)
        handle_alloc(&table, &h, &objects[0]);
    ASSERT_EQ(handle_table_init(&table, 0xAAAA), HANDLE_OK);
    EXPECT_EQ(table.capacity, 5);
    EXPECT_EQ(table.free_count, 5);
    EXPECT_EQ(table.locking, 0u);
    EXPECT_EQ(handle_lookup(&table, 0xAAAA0000u), nullptr);
    handle_table_destroy(&table);
    EXPECT_EQ(table.entries, nullptr);
    EXPECT_EQ(table.tag, 0u);

    /* a destroyed table hands out nothing: its tag 0 would mark entries free */
    h = 7;
    EXPECT_EQ(handle_alloc(&table, &h, &objects[0]), HANDLE_INVALID);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(table.entries, nullptr);
}

TEST(HandleTable, FullAt65535Entries)
{
    HANDLE_TABLE table{};
    ASSERT_EQ(handle_table_init(&table, 0xCCCC), HANDLE_OK);
    uint32_t h = 0;
    for (uint32_t i = 0; i < HANDLE_MAX_ENTRIES; i++)
        ASSERT_EQ(handle_alloc(&table, &h, &objects[0]), HANDLE_OK) << i;
    EXPECT_EQ(h, 0xCCCCFFFEu);
    EXPECT_EQ(table.capacity, 65535);
    EXPECT_EQ(table.free_count, 0);

    HANDLE_ENTRY *entries = table.entries;
    h = 7;
    EXPECT_EQ(handle_alloc(&table, &h, &objects[1]), HANDLE_FULL);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(table.capacity, 65535);
    EXPECT_EQ(table.entries, entries);

    /* a freed entry of a full table is given out again */
    handle_free(&table, 0xCCCC8000u);
    ASSERT_EQ(handle_alloc(&table, &h, &objects[1]), HANDLE_OK);
    EXPECT_EQ(h, 0xCCCC8000u);
    EXPECT_EQ(handle_lookup(&table, 0xCCCCFFFEu), &objects[0]);
    handle_table_destroy(&table);
}

/*
 * Sixteen threads allocate, look up and free handles of one locked table at
 * once, while a seventeenth walks the entries inside handle_table_lock as the
 * ODBC backend's disconnect does. Each thread must always find its own
 * objects, and every entry must be free at the end.
 */
TEST(HandleConcurrency, SixteenThreadsAllocateLookUpAndFree)
{
    constexpr int kThreads = 16, kRounds = 400, kHeld = 8;
    HANDLE_TABLE table{};
    ASSERT_EQ(handle_table_init(&table, 0xCCCC), HANDLE_OK);
    handle_table_enable_lock(&table);

    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::vector<int>> mine(kThreads, std::vector<int>(kHeld));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            uint32_t held[kHeld];
            for (int round = 0; round < kRounds; round++) {
                for (int i = 0; i < kHeld; i++)
                    if (handle_alloc(&table, &held[i], &mine[t][i]) != HANDLE_OK)
                        failures++;
                for (int i = 0; i < kHeld; i++)
                    if (handle_lookup(&table, held[i]) != &mine[t][i])
                        failures++;
                for (int i = 0; i < kHeld; i++)
                    handle_free(&table, held[i]);
            }
        });
    }
    std::thread walker([&] {
        while (!done.load()) {
            handle_table_lock(&table);
            int in_use = 0;
            for (uint32_t i = 0; i < table.capacity; i++)
                in_use += table.entries[i].tag != 0;
            if (in_use + table.free_count != table.capacity)
                failures++;
            handle_table_unlock(&table);
        }
    });
    for (auto &th : threads)
        th.join();
    done = true;
    walker.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(table.free_count, table.capacity);
    EXPECT_LE(table.capacity, kThreads * kHeld);
    handle_table_destroy(&table);
}

} // namespace
