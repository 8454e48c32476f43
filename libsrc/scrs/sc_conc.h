/*
 * Concurrency control of scrollable cursors.
 *
 * Concurrency control of scrollable cursors: the values cache of optimistic
 * concurrency (every column of the cursor's table for the rowset's rows),
 * its re-read after a positioned update, row locks by a dummy update, the
 * marking of rows whose keys no longer find a row, and the one writer of
 * the table name that generated statements change.
 *
 * The fetch engines, the positioned and the bulk operations call these on
 * the thread that serves the cursor; every generated statement runs on the
 * client's connection (auxiliary statements 1 and 2).
 */
#pragma once

#include <cstdint>

#include "rowset/rowset.h"
#include "scrs/scscursor.h"

/* The cursor's first FROM table as generated statements name it:
 * qualifier "." owner "." table when it has both, owner "." table, or the
 * table alone when it has no owner. Heap text into *out; 15 without a
 * table, 16. */
int SCS_ConcTableName(const SCS_CURSOR *cursor, char **out);

/* The values query of a statement text into a (select list replaced by
 * every column of table_cols): 0, 68 (analysis), 15 (no marker), 16. */
int scs_p_GetOptConcValsQuery(SCS_CURSOR *cursor, const char *text, SCRINFO *a);

/* Fills the values cache for keys from keyset index first in b batches of r
 * (the last of l); params (taken, may be absent) serve a single batch. */
int scs_p_GetOptConcColVals(SCS_CURSOR *cursor, ROWSET *params, uint32_t first,
                            uint32_t batches, uint32_t per_batch, uint32_t last);

/* Refreshes the values-cache rows listed (rowset-relative). */
int scs_p_RereadOptConcVals(SCS_CURSOR *cursor, const uint32_t *rows, uint32_t count);

/* Locks the rows first .. first + n - 1 of the keyset (status 0 or 2) by
 * a dummy update of their keys on aux1: 0, or 81 when some row could not be
 * locked (the rows before it stay locked). */
int scs_p_LockRows(SCS_CURSOR *cursor, uint32_t first, uint32_t n);

/* Marks the keys from keyset index start that no longer find a row:
 * status 1, and an all-NULL row in rows at the key's place. key_base is the
 * keyset index of keys' row 0, statuses is indexed by keyset index. */
int SCS_MarkDeletedRows(SCS_CURSOR *cursor, ROWSET *rows, ROWSET *keys, uint32_t start,
                        uint32_t key_base, uint16_t *statuses);
