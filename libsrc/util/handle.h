/*
 * Handle tables: the 32-bit numbers by which clients name environments,
 * connections and statements, mapped to the objects behind them.
 *
 * A handle is tag << 16 | index; the tag names the table, so a handle of one
 * kind given where another is expected is not found. Each backend keeps
 * three tables (tags 0xAAAA, 0xBBBB, 0xCCCC), made in the first environment
 * initialisation and destroyed with the last; the driver-layer functions,
 * the cursor library and the XA worker layer look handles up here. The
 * table stores pointers only and never allocates, frees or locks an object.
 * A freed entry goes to the next object, lowest index first, with the same
 * handle value: there is no generation count.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lock.h"

/* Results, rows of the shared error table. */
constexpr uint32_t HANDLE_OK = 0;
constexpr uint32_t HANDLE_NO_MEMORY = 16;  /* S1001 */
constexpr uint32_t HANDLE_INVALID = 21;    /* S1009: no table, or one never initialised */
constexpr uint32_t HANDLE_FULL = 131;      /* S1014 */

constexpr uint32_t HANDLE_GROW_STEP = 5;
constexpr uint32_t HANDLE_MAX_ENTRIES = 65535;

struct HANDLE_ENTRY {
    uint16_t tag;  /* 0 = free, else the table's tag */
    void *object;
};

/*
 * A zeroed table is a valid, destroyed table. The critical section lives in
 * raw storage so that the table stays a plain record: it is constructed by
 * handle_table_enable_lock and destroyed by handle_table_destroy.
 */
struct HANDLE_TABLE {
    uint32_t tag;          /* nonzero 16-bit value */
    uint16_t capacity;     /* entries */
    uint16_t free_count;   /* entries whose tag is 0 */
    HANDLE_ENTRY *entries; /* capacity entries, NULL before initialisation */
    uint32_t locking;      /* 1 when the critical section is in use */
    alignas(PF_CRITSEC) unsigned char critsec[sizeof(PF_CRITSEC)];
};

/* Destroys the table, then gives it 5 free entries and the low 16 bits of
 * tag (0 taken as 0xFFFF). HANDLE_NO_MEMORY leaves it zeroed. */
uint32_t handle_table_init(HANDLE_TABLE *table, uint32_t tag);
/* Serialises allocation, lookup and freeing from now on; after init. */
uint32_t handle_table_enable_lock(HANDLE_TABLE *table);
/* Frees the entries (not the objects) and zeroes the table. */
void handle_table_destroy(HANDLE_TABLE *table);

/* Stores object in the lowest free entry, growing the table by 5 when none is
 * free; *out = its handle (0 on failure). HANDLE_FULL once 65535 are in use. */
uint32_t handle_alloc(HANDLE_TABLE *table, uint32_t *out, void *object);
/* The object of handle, or NULL when it is not an entry of this table in use. */
void *handle_lookup(HANDLE_TABLE *table, uint32_t handle);
/* Frees the entry of handle when it is one of this table's in use. */
void handle_free(HANDLE_TABLE *table, uint32_t handle);

/* Bracket a caller's own walk over the entries (when locking is set). */
void handle_table_lock(HANDLE_TABLE *table);
void handle_table_unlock(HANDLE_TABLE *table);
