/*
 * PTRSTACK: a stack of pointers, the renderer's node and parent stacks.
 *
 * A stack is created with a capacity and doubles when a push finds it
 * full, so a deep tree never loses an entry; STK_Push says whether the item
 * was stored (0 only when the stack could not grow).
 */
#pragma once

#include <cstdint>

struct PTRSTACK {
    uint32_t capacity;
    int32_t top;   /* -1 when empty */
    void **items;
};

PTRSTACK *STK_Create(uint32_t capacity);
void STK_Free(PTRSTACK *stack);
int STK_Push(PTRSTACK *stack, void *item);
void *STK_Pop(PTRSTACK *stack);
void *STK_Top(const PTRSTACK *stack);
int STK_IsEmpty(const PTRSTACK *stack);
/* Full: the next push has to grow the stack. */
int STK_IsFull(const PTRSTACK *stack);
