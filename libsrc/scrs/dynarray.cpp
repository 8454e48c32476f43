/*
 * The growable arrays of the cursor library (dynarray.h).
 */
#include "scrs/dynarray.h"

#include <cstdlib>
#include <cstring>

namespace {
// Both the starting room and the growth step, so 25 appends take the capacity through 10, 20 and
// 30.
constexpr uint32_t ARR_STEP = 10;
}

DYNARRAY *ARR_Create(uint64_t element_size)
{
    if (!element_size)
        return nullptr;
    auto *array = static_cast<DYNARRAY *>(calloc(1, sizeof(DYNARRAY)));
    if (!array)
        return nullptr;
    array->element_size = element_size;
    array->elements = calloc(ARR_STEP, element_size);
    if (!array->elements) {
        free(array);
        return nullptr;
    }
    array->capacity = ARR_STEP;
    return array;
}

int ARR_Grow(DYNARRAY *array)
{
    if (!array)
        return 0;
    // Summed in 64 bits so that a capacity near UINT32_MAX is refused below instead of wrapping to
    // a small one.
    uint64_t capacity = uint64_t(array->capacity) + ARR_STEP;
    if (capacity > UINT32_MAX)
        return 0;
    // A fresh zeroed block keeps the slots past count zero; if it cannot be had, the array still
    // holds its old block unchanged.
    void *grown = calloc(capacity, array->element_size);
    if (!grown)
        return 0;
    if (array->elements)
        memcpy(grown, array->elements, array->count * array->element_size);
    free(array->elements);
    array->elements = grown;
    array->capacity = static_cast<uint32_t>(capacity);
    return 1;
}

int ARR_Append(DYNARRAY *array, const void *element)
{
    if (!array || !element)
        return 0;
    if (array->count >= array->capacity && !ARR_Grow(array))
        return 0;
    memcpy(static_cast<char *>(array->elements) + array->count * array->element_size, element,
           array->element_size);
    ++array->count;
    return 1;
}

int ARR_AppendAll(DYNARRAY *array, const DYNARRAY *other)
{
    // ARR_Append reads the target's element_size bytes from each source element, so the two sizes
    // must agree.
    if (!array || !other || array->element_size != other->element_size)
        return 0;
    /* Counted first: appending an array to itself copies what it held. */
    const uint32_t n = other->count;
    for (uint32_t i = 0; i < n; ++i)
        if (!ARR_Append(array, ARR_At(other, i)))
            return 0;
    return 1;
}

int ARR_RemoveAt(DYNARRAY *array, uint32_t index, ARR_ELEMENT_FN fn)
{
    if (!array || index >= array->count)
        return 0;
    char *at = static_cast<char *>(array->elements) + index * array->element_size;
    // fn runs while the element is still in place; it may release what the element owns but not
    // the element, which lies inside the array's block.
    if (fn)
        fn(at);
    // The ranges overlap, hence memmove: with 5 elements, removing index 1 shifts 3 down, and
    // removing index 4 shifts none.
    memmove(at, at + array->element_size, (array->count - index - 1) * array->element_size);
    --array->count;
    // The vacated last slot is cleared, so slots past count stay zero.
    memset(static_cast<char *>(array->elements) + array->count * array->element_size, 0,
           array->element_size);
    return 1;
}

void ARR_Free(DYNARRAY **slot, ARR_ELEMENT_FN fn)
{
    if (!slot || !*slot)
        return;
    DYNARRAY *array = *slot;
    if (fn)
        for (uint32_t i = 0; i < array->count; ++i)
            fn(ARR_At(array, i));
    free(array->elements);
    free(array);
    *slot = nullptr;
}

void *ARR_At(const DYNARRAY *array, uint32_t index)
{
    if (!array || index >= array->count)
        return nullptr;
    // Points into the array's own block, so it holds only until ARR_Grow replaces that block or
    // ARR_Free releases it.
    return static_cast<char *>(array->elements) + index * array->element_size;
}
