/*
 * A counting allocator for the dbsv tests: malloc, calloc and realloc of
 * this process pass through a counter while a CountScope is alive, so that
 * a test can say how many bytes a decoding asked the heap for (whatever
 * module allocated them), in any thread. Under the sanitizers, which bring
 * their own allocator, nothing is counted and count_alloc_available() is
 * false.
 */
#pragma once

#include <cstdint>

bool count_alloc_available();

/* Bytes requested from the heap while the scope lives (a realloc counts
 * its new size). */
class CountScope {
public:
    CountScope();
    ~CountScope();
    uint64_t bytes() const;
};
