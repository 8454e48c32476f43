/*
 * PTRSTACK over plain malloc and realloc: a stack that cannot grow reports
 * it to the renderer, which then fails its rendering as a whole.
 */
#include "scrs/sql/scstack.h"

#include <cstdlib>

// Keeps untyped pointers in one heap array indexed by top, so top + 1 is the count. A push doubles
// a full array, a pop never shrinks it, and STK_Free releases the array but not the items pointed
// to.
PTRSTACK *STK_Create(uint32_t capacity)
{
    if (capacity == 0 || capacity > INT32_MAX)
        return nullptr;
    auto *stack = static_cast<PTRSTACK *>(malloc(sizeof(PTRSTACK)));
    if (stack == nullptr)
        return nullptr;
    stack->items = static_cast<void **>(malloc(capacity * sizeof(void *)));
    if (stack->items == nullptr) {
        free(stack);
        return nullptr;
    }
    stack->capacity = capacity;
    stack->top = -1;
    return stack;
}

void STK_Free(PTRSTACK *stack)
{
    if (stack == nullptr)
        return;
    free(stack->items);
    free(stack);
}

int STK_Push(PTRSTACK *stack, void *item)
{
    if (stack == nullptr)
        return 0;
    if (STK_IsFull(stack)) {
        // Doubling a larger capacity would pass INT32_MAX, beyond what the signed top can index.
        if (stack->capacity > INT32_MAX / 2)
            return 0;
        const uint32_t capacity = stack->capacity * 2;
        void **grown = static_cast<void **>(realloc(stack->items, capacity * sizeof(void *)));
        // A failed realloc leaves the old array valid, so items and capacity change only after
        // success.
        if (grown == nullptr)
            return 0;
        stack->items = grown;
        stack->capacity = capacity;
    }
    stack->items[++stack->top] = item;
    return 1;
}

void *STK_Pop(PTRSTACK *stack)
{
    if (STK_IsEmpty(stack))
        return nullptr;
    return stack->items[stack->top--];
}

void *STK_Top(const PTRSTACK *stack)
{
    return STK_IsEmpty(stack) ? nullptr : stack->items[stack->top];
}

int STK_IsEmpty(const PTRSTACK *stack)
{
    return stack == nullptr || stack->top < 0;
}

int STK_IsFull(const PTRSTACK *stack)
{
    // With capacity 4 this holds at top 3; a null stack counts as empty, not full.
    return stack != nullptr && stack->top == static_cast<int32_t>(stack->capacity) - 1;
}
