/*
 * The rowset fetch engines, one per kind of scrollable cursor.
 *
 * The rowset fetch engines behind ScrollFetch and ExtendedFetch (sc_fetch),
 * one per kind of scrollable cursor, for the library's other modules and
 * their tests.
 *
 * Each engine fills a FETCHBLOCK made by SCS_ScrollFetch for rowset-size
 * rows and leaves the current rowset in the cursor: saved_row (the 1-based
 * start in the keyset, the static result or the mixed window; for a dynamic
 * cursor a state), the keyset descriptor's key rows and statuses, the values
 * cache. Positions before the start and after the end are current_row 0 and
 * -3 (SCS_SetCurrentRow).
 */
#pragma once

#include <cstdint>

#include "rowset/rowset.h"
#include "scrs/scscursor.h"

/* Fetch types. */
enum : uint16_t {
    SCS_FETCH_NEXT = 1,
    SCS_FETCH_FIRST = 2,
    SCS_FETCH_LAST = 3,
    SCS_FETCH_PRIOR = 4,
    SCS_FETCH_RELATIVE = 6,
};

/* States of saved_row of a dynamic cursor. */
constexpr int32_t SCS_DYN_FULL = -1;
constexpr int32_t SCS_DYN_PARTIAL_END = -4;
constexpr int32_t SCS_BEFORE_START = 0;
constexpr int32_t SCS_AFTER_END = -3;

/* Keyset-driven rowset from absolute row (keyset size 0) or from the
 * 0-based start row within the mixed window (keyset size above 0). */
int scs_p_FetchKeyset(SCS_CURSOR *cursor, FETCHBLOCK *block, int32_t row);
/* Mixed rowset by fetch type; offset is RELATIVE's. */
int scs_p_FetchMixed(SCS_CURSOR *cursor, int32_t offset, uint16_t type, FETCHBLOCK *block);
/* Dynamic rowset by fetch type. */
int scs_p_FetchDynamicDir(SCS_CURSOR *cursor, int32_t offset, uint16_t type, FETCHBLOCK *block);
/* One refill of the dynamic window and its rows (up to three tries). */
int scs_p_FetchDynamic(SCS_CURSOR *cursor, uint16_t type, int32_t offset, FETCHBLOCK *block);
/* Static rowset from absolute row; fills the static set on first use. */
int scs_p_FetchStatic(SCS_CURSOR *cursor, FETCHBLOCK *block, int32_t row);
/* Reads a static cursor's result (with its keys and, under values
 * concurrency, its values) unless it has been read since the execution. */
int SCS_FillStatic(SCS_CURSOR *cursor);

/*
 * The rowset query by keys, prepared on the client's statement: the
 * client's SQL with the key ORDER BY and a key WHERE for keys_per_batch
 * key rows, " FOR UPDATE" appended under lock concurrency when locks are
 * not taken by a dummy update. The main analysis' rewritten text holds it
 * afterwards; *suffix_at (when given) receives the length of the text
 * before the suffix, or -1 without one.
 */
int scs_p_PrepareRowsetQuery(SCS_CURSOR *cursor, uint32_t keys_per_batch, int32_t *suffix_at);
/* Forgets the dynamic engine's kept rowset query: the statement is about to
 * be prepared, executed or closed anew. */
void SCS_DropRowsetQuery(SCS_CURSOR *cursor);
