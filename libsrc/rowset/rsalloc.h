/*
 * The one allocation entry of the row-set routines.
 *
 * Every block that rowset, fetchblk and rsops allocate comes from
 * rs_p_calloc: zeroed, or null when memory runs out (never the fatal
 * allocators). The definition in rowset.cpp is weak so that a test binary
 * can put a counting allocator in its place and make any one allocation
 * fail, which is how every out-of-memory path of these routines is tested.
 * Blocks are ordinary heap blocks, released with free().
 */
#pragma once

#include <cstddef>

/* Zeroed block of n x size bytes, or null (also when n x size overflows). */
void *rs_p_calloc(size_t n, size_t size);
