/*
 * Chained hash tables with a fixed number of buckets, keyed by
 * NUL-terminated strings or by binary keys of one fixed length.
 *
 * The table owns its entries and its copies of the keys, never the values:
 * owners free their values (usually through hash_foreach) before
 * hash_destroy. The backends' per-connection caches and thread table and the
 * cursor library's key-column cache use it. No lock: a shared table is
 * guarded by its owner.
 */
#pragma once

#include <cstdint>
#include <cstdio>

struct HASH_ENTRY {
    void *key;         /* the table's copy: a string, or key_length bytes */
    void *value;       /* the caller's pointer */
    HASH_ENTRY *next;  /* next entry of the chain (older) */
};

struct HASH_TABLE {
    HASH_ENTRY **buckets;  /* size chain heads */
    int32_t size;          /* number of buckets, at least 1, fixed */
    int32_t key_length;    /* 0: string keys; else bytes of a binary key */
    int32_t entries;
    int32_t collisions;    /* entries sharing their bucket with an older one */
};

/* The result of the callback is ignored; it must not add or remove entries. */
typedef int (*HASH_FOREACH_FN)(void *value, const void *key, void *arg);

/* An empty table (size below 1 is taken as 1); NULL when out of memory or
 * key_length is negative. */
HASH_TABLE *hash_create(int size, int key_length);
/* Frees the entries, the key copies and the table; not the values. */
void hash_destroy(HASH_TABLE *table);
/* fn for every entry: bucket 0 first, each chain newest first. Answers 0. */
int hash_foreach(HASH_TABLE *table, HASH_FOREACH_FN fn, void *arg);
/* The value of key, NULL when absent. */
void *hash_get(HASH_TABLE *table, const void *key);
/* Sets the value of key (the old one is not freed), adding an entry with a
 * copy of the key when absent. The entry, or NULL when out of memory (the
 * table is then unchanged). */
HASH_ENTRY *hash_put(HASH_TABLE *table, const void *key, void *value);
/* 1 when key was present: its entry and key copy are freed, not the value. */
int hash_remove(HASH_TABLE *table, const void *key);
/* The bucket of key, 0..size-1. */
int hash_index(HASH_TABLE *table, const void *key);
/* The entry of key, or NULL. */
HASH_ENTRY *hash_find_entry(HASH_TABLE *table, const void *key);
/* Fills entry and puts it at the head of its bucket. */
void hash_link(HASH_TABLE *table, HASH_ENTRY *entry, void *key_copy, void *value);
/* Takes the entry of key out of its chain and hands it back (NULL if absent). */
HASH_ENTRY *hash_unlink(HASH_TABLE *table, const void *key);
/* Prints the table's fill and collision figures. */
int hash_stats(HASH_TABLE *table, FILE *out);
