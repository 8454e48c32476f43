/*
 * DYNARRAY: the analysis's growable arrays. Plain malloc and realloc, so a
 * statement too large for memory fails its analysis instead of ending the
 * agent.
 */
#include "scrs/sql/scarray.h"

#include <cstdlib>
#include <cstring>

// Keeps elements by value in one contiguous block, which ARR_Append enlarges through ARR_Grow once
// count reaches capacity. Growing may move the block, so a pointer got from ARR_At or ARR_Get
// holds only until the next growth. Slots from count up to capacity stay zeroed, after growth and
// removal alike. Freeing the array does not release what its elements point to; that is left to
// the callback.
DYNARRAY *ARR_Create(uint64_t element_size)
{
    // ARR_Grow divides by the element size, so a zero must not get in.
    if (element_size == 0)
        return nullptr;
    auto *array = static_cast<DYNARRAY *>(calloc(1, sizeof(DYNARRAY)));
    if (array == nullptr)
        return nullptr;
    array->elements = calloc(ARR_GROWTH, element_size);
    if (array->elements == nullptr) {
        free(array);
        return nullptr;
    }
    array->capacity = ARR_GROWTH;
    array->size = element_size;
    return array;
}

int ARR_Grow(DYNARRAY *array)
{
    // Keeps the new capacity within 32 bits, so the cast below loses nothing.
    if (array == nullptr || array->capacity > UINT32_MAX - ARR_GROWTH)
        return 0;
    const uint64_t capacity = uint64_t{array->capacity} + ARR_GROWTH;
    if (capacity > SIZE_MAX / array->size)
        return 0;
    void *grown = realloc(array->elements, capacity * array->size);
    // A failed realloc leaves the old block valid and still owned by the array.
    if (grown == nullptr)
        return 0;
    memset(static_cast<char *>(grown) + array->capacity * array->size, 0,
           ARR_GROWTH * array->size);
    array->elements = grown;
    array->capacity = static_cast<uint32_t>(capacity);
    return 1;
}

int ARR_Append(DYNARRAY *array, const void *element)
{
    if (array == nullptr || element == nullptr)
        return 0;
    if (array->count == array->capacity && !ARR_Grow(array))
        return 0;
    memcpy(ARR_At(array, array->count), element, array->size);
    array->count++;
    return 1;
}

// A failure midway keeps the elements already appended.
int ARR_AppendAll(DYNARRAY *array, const DYNARRAY *other)
{
    if (array == nullptr || other == nullptr || array->size != other->size)
        return 0;
    /* The count is taken first, so appending an array to itself ends. */
    const uint32_t count = other->count;
    for (uint32_t i = 0; i < count; i++) {
        /* Room first: the element may lie in the array itself, which
         * growing moves. */
        if (array->count == array->capacity && !ARR_Grow(array))
            return 0;
        if (!ARR_Append(array, ARR_At(other, i)))
            return 0;
    }
    return 1;
}

int ARR_RemoveAt(DYNARRAY *array, uint32_t index, ARR_ELEMENT_FN callback)
{
    if (array == nullptr || index >= array->count)
        return 0;
    if (callback != nullptr)
        callback(ARR_At(array, index));
    // With count 5 and index 1, three elements move down; removing the last moves zero bytes.
    memmove(ARR_At(array, index), ARR_At(array, index + 1),
            (array->count - index - 1) * array->size);
    array->count--;
    memset(ARR_At(array, array->count), 0, array->size);
    return 1;
}

void ARR_Free(DYNARRAY **slot, ARR_ELEMENT_FN callback)
{
    if (slot == nullptr || *slot == nullptr)
        return;
    DYNARRAY *array = *slot;
    if (callback != nullptr)
        for (uint32_t i = 0; i < array->count; i++)
            callback(ARR_At(array, i));
    free(array->elements);
    free(array);
    *slot = nullptr;
}
