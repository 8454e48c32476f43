/*
 * Growable arrays of fixed-size elements (DYNARRAY).
 *
 * The statement analysis collects parse-tree nodes, table references and
 * column descriptions in these arrays; the cursor block keeps four of them.
 * Elements are copied in by value. An array starts with room for 10 zeroed
 * elements and grows by 10 at a time. Failures answer 0 or NULL, never end
 * the process: the arrays grow with the client's statement.
 */
#pragma once

#include <cstdint>

struct DYNARRAY {
    uint32_t count;
    uint32_t capacity;
    void *elements;
    uint64_t size;  /* bytes of one element */
};

/* Called with a pointer to one element (not the element's value). */
typedef void (*ARR_ELEMENT_FN)(void *element);

constexpr uint32_t ARR_GROWTH = 10;

DYNARRAY *ARR_Create(uint64_t element_size);
int ARR_Append(DYNARRAY *array, const void *element);
int ARR_AppendAll(DYNARRAY *array, const DYNARRAY *other);
int ARR_Grow(DYNARRAY *array);
int ARR_RemoveAt(DYNARRAY *array, uint32_t index, ARR_ELEMENT_FN callback);
void ARR_Free(DYNARRAY **slot, ARR_ELEMENT_FN callback);

/* The element at index (no bounds check). */
inline void *ARR_At(const DYNARRAY *array, uint32_t index)
{
    return static_cast<char *>(array->elements) + index * array->size;
}

/* The element at index as a T, or null for a null array or beyond its
 * count (no check of the element size). */
template <typename T>
T *ARR_Get(const DYNARRAY *array, uint32_t index)
{
    return array && index < array->count ? static_cast<T *>(ARR_At(array, index)) : nullptr;
}
