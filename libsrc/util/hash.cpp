/*
 * Hash tables: bucket index, chain search, linking and unlinking.
 *
 * The index of a string key is the agents' historical one (shift-and-add
 * over signed bytes, absolute value, modulo the size); it is computed in
 * unsigned 32-bit arithmetic so that long keys wrap instead of overflowing a
 * signed integer. Binary keys use FNV-1a over all their bytes. Allocation
 * failures are answered, not fatal: some tables are filled from client data.
 */
#include "util/hash.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each byte multiplies the running value by 8 and adds the byte and the old top four bits. For
// "ab": 97, then 98 + 0 + 776 = 874, which lands in bucket 4 of a 10-bucket table.
uint32_t hash_p_string(const char *key)
{
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != 0; p++) {
        /* The byte as a signed char, and h >> 28 as an arithmetic shift. */
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
        // Filling the upper 28 bits when the sign bit is set mimics a signed shift: 0xF0000000
        // gives 0xFFFFFFFF, that is -1, not 15.
        uint32_t shifted = (h >> 28) | ((h & 0x80000000u) != 0 ? 0xFFFFFFF0u : 0u);
        h = c + shifted + h * 8u;
    }
    /* Absolute value as an unsigned number: -2^31 gives 2^31. */
    if ((h & 0x80000000u) != 0)
        h = 0u - h;
    return h;
}

// Reads exactly length bytes, zero bytes and struct padding included, so equal keys must be equal
// byte for byte, as in hash_p_same.
uint32_t hash_p_binary(const void *key, int32_t length)
{
    const auto *p = static_cast<const unsigned char *>(key);
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < length; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

bool hash_p_same(const HASH_TABLE *table, const void *stored, const void *key)
{
    if (table->key_length == 0)
        return strcmp(static_cast<const char *>(stored), static_cast<const char *>(key)) == 0;
    return memcmp(stored, key, static_cast<size_t>(table->key_length)) == 0;
}

void *hash_p_copy_key(const HASH_TABLE *table, const void *key)
{
    // The string length includes the NUL, because strcmp and hash_p_string later read the copy up
    // to it.
    size_t len = table->key_length == 0 ? strlen(static_cast<const char *>(key)) + 1
                                        : static_cast<size_t>(table->key_length);
    void *copy = malloc(len);
    if (copy != nullptr)
        memcpy(copy, key, len);
    return copy;
}

}  // namespace

HASH_TABLE *hash_create(int size, int key_length)
{
    // A negative length would turn into a huge size_t in memcmp and malloc; 0 is the mark for
    // string keys.
    if (key_length < 0)
        return nullptr;
    // hash_index divides by the size, so it must not be 0.
    if (size < 1)
        size = 1;
    auto *table = static_cast<HASH_TABLE *>(calloc(1, sizeof(HASH_TABLE)));
    if (table == nullptr)
        return nullptr;
    table->buckets = static_cast<HASH_ENTRY **>(calloc(static_cast<size_t>(size), sizeof(HASH_ENTRY *)));
    if (table->buckets == nullptr) {
        free(table);
        return nullptr;
    }
    table->size = size;
    table->key_length = key_length;
    return table;
}

void hash_destroy(HASH_TABLE *table)
{
    if (table == nullptr)
        return;
    for (int32_t i = 0; i < table->size; i++) {
        HASH_ENTRY *entry = table->buckets[i];
        while (entry != nullptr) {
            // The link is read before the entry that holds it is freed.
            HASH_ENTRY *next = entry->next;
            free(entry->key);
            free(entry);
            entry = next;
        }
    }
    free(table->buckets);
    free(table);
}

int hash_foreach(HASH_TABLE *table, HASH_FOREACH_FN fn, void *arg)
{
    for (int32_t i = 0; i < table->size; i++) {
        // The link is read after fn returns, so the entry must still exist then. fn may free the
        // value, which the table itself never dereferences.
        for (HASH_ENTRY *entry = table->buckets[i]; entry != nullptr; entry = entry->next)
            fn(entry->value, entry->key, arg);
    }
    return 0;
}

int hash_index(HASH_TABLE *table, const void *key)
{
    uint32_t h = table->key_length == 0 ? hash_p_string(static_cast<const char *>(key))
                                        : hash_p_binary(key, table->key_length);
    // The modulo is taken unsigned: a hash of 2^31 or more would be negative as an int and could
    // index before the buckets.
    return static_cast<int>(h % static_cast<uint32_t>(table->size));
}

HASH_ENTRY *hash_find_entry(HASH_TABLE *table, const void *key)
{
    for (HASH_ENTRY *entry = table->buckets[hash_index(table, key)]; entry != nullptr;
         entry = entry->next) {
        if (hash_p_same(table, entry->key, key))
            return entry;
    }
    return nullptr;
}

void *hash_get(HASH_TABLE *table, const void *key)
{
    HASH_ENTRY *entry = hash_find_entry(table, key);
    // A stored NULL value looks the same as an absent key here; hash_find_entry tells them apart.
    return entry != nullptr ? entry->value : nullptr;
}

// Takes over key_copy, which hash_remove and hash_destroy pass to free. Duplicates are not checked
// for: a second entry with the same key would hide the older one, so hash_put searches first.
void hash_link(HASH_TABLE *table, HASH_ENTRY *entry, void *key_copy, void *value)
{
    HASH_ENTRY **head = &table->buckets[hash_index(table, key_copy)];
    entry->key = key_copy;
    entry->value = value;
    entry->next = *head;
    // Only an entry joining a non-empty bucket counts, so a chain of three adds two collisions.
    if (*head != nullptr)
        table->collisions++;
    *head = entry;
    table->entries++;
}

HASH_ENTRY *hash_put(HASH_TABLE *table, const void *key, void *value)
{
    HASH_ENTRY *entry = hash_find_entry(table, key);
    if (entry != nullptr) {
        // The entry keeps its first key copy, and the counts stay as they are.
        entry->value = value;
        return entry;
    }
    entry = static_cast<HASH_ENTRY *>(calloc(1, sizeof(HASH_ENTRY)));
    if (entry == nullptr)
        return nullptr;
    // Both allocations come before hash_link, so a failure has nothing to undo in the chains.
    void *key_copy = hash_p_copy_key(table, key);
    if (key_copy == nullptr) {
        free(entry);
        return nullptr;
    }
    hash_link(table, entry, key_copy, value);
    return entry;
}

HASH_ENTRY *hash_unlink(HASH_TABLE *table, const void *key)
{
    HASH_ENTRY **head = &table->buckets[hash_index(table, key)];
    // link addresses the pointer that leads to the entry, either the bucket head or a
    // predecessor's next, so removing the first entry needs no special case.
    for (HASH_ENTRY **link = head; *link != nullptr; link = &(*link)->next) {
        HASH_ENTRY *entry = *link;
        if (!hash_p_same(table, entry->key, key))
            continue;
        *link = entry->next;
        entry->next = nullptr;
        table->entries--;
        // Mirrors hash_link: a chain of three drops from two collisions to one whichever entry
        // leaves, and removing a lone entry changes nothing.
        if (*head != nullptr)
            table->collisions--;
        return entry;
    }
    return nullptr;
}

int hash_remove(HASH_TABLE *table, const void *key)
{
    HASH_ENTRY *entry = hash_unlink(table, key);
    if (entry == nullptr)
        return 0;
    free(entry->key);
    free(entry);
    return 1;
}

int hash_stats(HASH_TABLE *table, FILE *out)
{
    /* Integer percentages, as the figures have always been read. */
    long long full = table->size > 0 ? 100LL * table->entries / table->size : 0;
    // The division truncates: 1 collision among 3 entries prints as 33.000000.
    long long coll = table->entries > 0 ? 100LL * table->collisions / table->entries : 0;
    fprintf(out, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n", table->size,
            table->entries, table->collisions, static_cast<double>(full),
            static_cast<double>(coll));
    return 0;
}
