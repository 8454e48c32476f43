/*
 * DYNARRAY: the cursor library's growable array of fixed-size elements.
 *
 * The descriptor lists of a cursor (tables, catalog columns, select items,
 * ORDER BY items, key columns) and the node lists of the parse tree are
 * DYNARRAYs. Elements are copied in by value; an array starts with room for
 * ten zeroed elements and grows ten at a time. Allocation is soft (null or 0
 * when memory runs out), so a failing list fails its one request only.
 */
#pragma once

#include <cstdint>

struct DYNARRAY {
    uint32_t count;
    uint32_t capacity;
    void *elements;
    uint64_t element_size;
};

/* Called on one element by ARR_Free and ARR_RemoveAt. */
typedef void (*ARR_ELEMENT_FN)(void *element);

/* An empty array with room for 10 zeroed elements; null for size 0 or no memory. */
DYNARRAY *ARR_Create(uint64_t element_size);
/* 1 after copying the element in (growing by 10 when full); 0 for a null
 * argument or when the array cannot grow. */
int ARR_Append(DYNARRAY *array, const void *element);
/* 1 after appending every element of other; 0 when either is null, the
 * element sizes differ or an append fails (earlier appends stay). */
int ARR_AppendAll(DYNARRAY *array, const DYNARRAY *other);
/* 1 after adding room for 10 more zeroed elements; 0 when memory is short. */
int ARR_Grow(DYNARRAY *array);
/* 1 after calling fn on the element (when given) and closing the gap; 0 for
 * an index beyond the count. */
int ARR_RemoveAt(DYNARRAY *array, uint32_t index, ARR_ELEMENT_FN fn);
/* fn on every element (when given), frees elements and array, *slot = null. */
void ARR_Free(DYNARRAY **slot, ARR_ELEMENT_FN fn);
/* The element at index, or null beyond the count. */
void *ARR_At(const DYNARRAY *array, uint32_t index);

/* The element at index as a T (no check of the element size). */
template <typename T>
T *ARR_Get(const DYNARRAY *array, uint32_t index)
{
    return static_cast<T *>(ARR_At(array, index));
}
