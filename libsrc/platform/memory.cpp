/*
 * Heap policy on Linux (glibc): the top pad is the one setting that both
 * sizes a new thread heap and bounds what a trim hands back, so a pad of a
 * whole thread heap makes every heap whole at once and keeps it.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace {

/* glibc's largest thread heap on 64-bit systems (twice the largest mmap
 * threshold). */
constexpr int pf_p_thread_heap_bytes = 64 * 1024 * 1024;

}  // namespace

void pf_memory_keep_heaps()
{
    mallopt(M_TOP_PAD, pf_p_thread_heap_bytes);
}
