/*
 * The counting allocator of count_alloc.h: this executable's malloc, calloc
 * and realloc in front of the C library's own, counting only while a scope
 * is open. Built into the dbsv tests alone; without a sanitizer only.
 */
#include "dbsv/count_alloc.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> counting{false};
std::atomic<uint64_t> counted{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

bool count_alloc_available() { return false; }

#else

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);

void *malloc(size_t n)
{
    if (counting.load(std::memory_order_relaxed))
        counted.fetch_add(n, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        counted.fetch_add(uint64_t{n} * size, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    if (counting.load(std::memory_order_relaxed))
        counted.fetch_add(n, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

bool count_alloc_available() { return true; }

#endif

CountScope::CountScope()
{
    counted = 0;
    counting = true;
}

CountScope::~CountScope() { counting = false; }

uint64_t CountScope::bytes() const { return counted.load(); }
