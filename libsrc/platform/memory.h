/*
 * Heap policy of the process: how much of what its threads free the C
 * library keeps for them.
 *
 * The SQL agent's connection threads read whole results into memory (the
 * drivers build a result at Execute) and free them at the cursor's close,
 * one after another and on several connections at once. By default each
 * thread's heap is grown a page at a time and handed back at every close,
 * then grown again for the next result: thousands of protection changes,
 * unmappings and page faults a result, and each change of the mappings
 * holds up the page faults of the process's other threads and interrupts
 * the processors they run on. The backend sets the policy once at start.
 */
#pragma once

/* Thread heaps are made whole when first needed and kept once grown: a
 * connection's thread keeps the pages of its largest result for the next
 * one. Called once, before the threads that allocate start. */
void pf_memory_keep_heaps();
