/*
 * Handle tables: a growable array of {tag, object} entries per table, under
 * the table's own critical section once locking is enabled.
 *
 * Owns the entry arrays only, never the objects. Called by the backends'
 * environment set-up and teardown and by every layer that takes a handle
 * from a client. Memory for the entries comes from calloc, not s_alloc: a
 * full heap is an answer (16) here, not the end of the agent.
 */
#include "util/handle.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

PF_CRITSEC *handle_p_critsec(HANDLE_TABLE *table)
{
    return std::launder(reinterpret_cast<PF_CRITSEC *>(table->critsec));
}

/* Holds the table's critical section for a scope when locking is set. */
class HandleGuard {
public:
    explicit HandleGuard(HANDLE_TABLE *table)
        : cs_(table->locking ? handle_p_critsec(table) : nullptr)
    {
        if (cs_)
            cs_->lock();
    }
    ~HandleGuard()
    {
        if (cs_)
            cs_->unlock();
    }
    HandleGuard(const HandleGuard &) = delete;
    HandleGuard &operator=(const HandleGuard &) = delete;

private:
    PF_CRITSEC *cs_;
};

/* The entry a handle names, or NULL. A free entry (tag 0) matches no handle,
 * not even one whose high half is 0. */
HANDLE_ENTRY *handle_p_entry(HANDLE_TABLE *table, uint32_t handle)
{
    uint32_t index = handle & 0xFFFF;
    uint32_t tag = handle >> 16;
    if (!table->entries || index >= table->capacity)
        return nullptr;
    HANDLE_ENTRY *entry = &table->entries[index];
    if (entry->tag == 0 || entry->tag != tag)
        return nullptr;
    return entry;
}

} // namespace

uint32_t handle_table_init(HANDLE_TABLE *table, uint32_t tag)
{
    handle_table_destroy(table);
    auto *entries = static_cast<HANDLE_ENTRY *>(calloc(HANDLE_GROW_STEP, sizeof(HANDLE_ENTRY)));
    if (!entries)
        return HANDLE_NO_MEMORY;
    tag &= 0xFFFF;
    table->tag = tag ? tag : 0xFFFF;
    table->capacity = HANDLE_GROW_STEP;
    table->free_count = HANDLE_GROW_STEP;
    table->entries = entries;
    return HANDLE_OK;
}

uint32_t handle_table_enable_lock(HANDLE_TABLE *table)
{
    if (!table->locking) {
        new (table->critsec) PF_CRITSEC();
        table->locking = 1;
    }
    return HANDLE_OK;
}

void handle_table_destroy(HANDLE_TABLE *table)
{
    if (!table)
        return;
    free(table->entries);
    if (table->locking)
        handle_p_critsec(table)->~PF_CRITSEC();
    memset(static_cast<void *>(table), 0, sizeof *table);
}

uint32_t handle_alloc(HANDLE_TABLE *table, uint32_t *out, void *object)
{
    if (out)
        *out = 0;
    if (!table || !out || table->tag == 0)
        return HANDLE_INVALID;
    HandleGuard guard(table);

    uint32_t index = table->capacity;
    if (table->free_count != 0) {
        for (uint32_t i = 0; i < table->capacity; i++) {
            if (table->entries[i].tag == 0) {
                index = i;
                break;
            }
        }
    }
    if (index == table->capacity) {
        /* None free (or a miscount): grow. In 32 bits, so 65535 + 5 cannot wrap. */
        uint32_t capacity = table->capacity + HANDLE_GROW_STEP;
        if (capacity > HANDLE_MAX_ENTRIES)
            return HANDLE_FULL;
        auto *entries = static_cast<HANDLE_ENTRY *>(calloc(capacity, sizeof(HANDLE_ENTRY)));
        if (!entries)
            return HANDLE_NO_MEMORY;
        if (table->capacity)
            memcpy(entries, table->entries, table->capacity * sizeof(HANDLE_ENTRY));
        free(table->entries);
        table->entries = entries;
        table->capacity = static_cast<uint16_t>(capacity);
        table->free_count = HANDLE_GROW_STEP;
    }

    table->entries[index].tag = static_cast<uint16_t>(table->tag);
    table->entries[index].object = object;
    table->free_count--;
    *out = table->tag << 16 | index;
    return HANDLE_OK;
}

void *handle_lookup(HANDLE_TABLE *table, uint32_t handle)
{
    if (!table)
        return nullptr;
    void *object = nullptr;
    {
        HandleGuard guard(table);
        if (HANDLE_ENTRY *entry = handle_p_entry(table, handle))
            object = entry->object;
    }
    return object;
}

void handle_free(HANDLE_TABLE *table, uint32_t handle)
{
    if (!table)
        return;
    HandleGuard guard(table);
    if (HANDLE_ENTRY *entry = handle_p_entry(table, handle)) {
        entry->tag = 0;
        entry->object = nullptr;
        table->free_count++;
    }
}

void handle_table_lock(HANDLE_TABLE *table)
{
    if (table && table->locking)
        handle_p_critsec(table)->lock();
}

void handle_table_unlock(HANDLE_TABLE *table)
{
    if (table && table->locking)
        handle_p_critsec(table)->unlock();
}
