/*
 * Column-attribute lists: the compaction of a backend's attribute matrix
 * into the list that travels to the client in ColAttributes replies.
 *
 * A matrix holds, attribute by attribute, a column-0 entry (the value for
 * every column without an entry of its own) and then one entry per result
 * column. The compacted list leaves out entries with a negative attribute
 * code (never sent) and column entries whose value equals their group's
 * column-0 entry. The backends' matrix builders call ATTR_CompactList; the
 * list goes to the dispatcher, which frees it with the reply.
 */
#pragma once

#include <cstdint>

#include "dbsv/dbsv_code.h"

/* How ATTR_CompactList hands over texts. */
enum : uint32_t {
    ATTR_MOVE_TEXTS = 1,  /* the list takes the matrix's text pointers */
    ATTR_COPY_TEXTS = 2,  /* the list gets copies; the matrix keeps its texts */
};

/*
 * Compacts count matrix entries into a new zeroed list (heap, the caller's)
 * of *list_count_out entries. The outputs start at 0 and none; no count, no
 * matrix or nothing kept: 0 with no list. 16 when memory runs out, the
 * outputs then empty. With ATTR_MOVE_TEXTS the kept texts belong to the
 * list afterwards and must not be freed through the matrix; with any other
 * mode but ATTR_COPY_TEXTS the texts are shared as well.
 */
int ATTR_CompactList(uint16_t count, const ATTR *matrix, uint16_t *list_count_out,
                     ATTR **list_out, uint32_t mode);

/* Kinds equal and the values equal: texts by identity (the same pointer),
 * 32-bit numbers by value, doubles by value when neither is NaN. */
bool attr_values_equal(const ATTRVAL *a, const ATTRVAL *b);
/*
 * One pass over the matrix, keeping what the compaction keeps, in order;
 * with a list, the kept entries are copied into it (mode as above) until
 * capacity entries are there. Answers the number kept (copied), or -1 when
 * a text copy could not be allocated (the copies made so far stay in the
 * list for the caller to free).
 */
int32_t attr_compact_walk(uint16_t count, const ATTR *matrix, ATTR *list, uint16_t capacity,
                          uint32_t mode);
/* Copies an entry's fields; mode ATTR_COPY_TEXTS duplicates a present text
 * (false when that copy cannot be allocated, *to then has no text). */
bool attr_copy_entry(ATTR *to, const ATTR *from, uint32_t mode);
/* Frees the text of a text value and leaves it none. */
void attr_free_value(ATTRVAL *value);
/* Frees a heap entry after its value; none is ignored. */
void attr_free(ATTR *entry);
