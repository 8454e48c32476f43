/*
 * Static result sets: the snapshot a static cursor scrolls over.
 *
 * On its first fetch (or at execute) a static cursor reads the whole result
 * of its backend statement into a dataset cache (dsc.h) and serves every
 * later fetch, forward or scrolling, from there. A STATICSET is that
 * snapshot: the rows in memory (all of them, or a window when the cache is
 * file-backed), the result row number of their first row, and where the
 * next forward fetch continues. Each cursor owns one (SCS_CURSOR's
 * static_set), made at cursor set-up and freed at release.
 */
#pragma once

#include <cstdint>

#include "scrs/dsc.h"
#include "rowset/rowset.h"

struct DBENGINE;

constexpr int32_t SS_AT_END = -2;  /* position once a forward fetch found the end */

struct STATICSET {
    ROWSET *rows;       /* separately allocated: the rows in memory */
    int32_t first;      /* result row of rows' row 0; -1 until a window is read */
    int32_t position;   /* result row where a forward fetch continues, or SS_AT_END */
    DSC cache;
};

/* A new empty set: 15 for a null pointer, 16 when out of memory. */
int SS_Create(STATICSET **out);
/* Releases the rows, closes (deletes) the cache's files, position 0. */
void SS_Reset(STATICSET *set);
/* SS_Reset, frees the set; *set = null. */
void SS_Free(STATICSET **set);
/* Reads the statement's whole result through the engine's table; *count
 * receives the number of rows. */
int SS_GetRsltSet(STATICSET *set, DBENGINE *engine, uint32_t stmt, uint32_t *count);
/*
 * Result rows [start, start + count) as far as they exist into *out (a new
 * row set when it holds none). Start -1 continues at the position, and once
 * such a forward read has found the end it delivers an empty row set; an
 * explicit start always delivers the rows from that start.
 */
int SS_GetRows(STATICSET *set, int32_t start, uint32_t count, ROWSET **out);
