/*
 * Allocation that never comes back empty-handed, and the exit routine.
 *
 * s_alloc, s_realloc and s_strdup either succeed or log the failure at level
 * 3 and end the process through AGENT_Exit(1). Their blocks are ordinary heap
 * blocks, freed with free(). Code that decodes outside input must not use
 * them: a client must not be able to end the agent by announcing a huge size.
 */
#pragma once

#include <cstddef>

/* Zeroed block of count x size bytes (1 byte when either is 0). */
void *s_alloc(size_t count, size_t size);
/* Resized block, contents kept up to the smaller size. */
void *s_realloc(void *block, size_t size);
/* Copy of a string. */
char *s_strdup(const char *text);

/*
 * The agent's exit routine, defined by its main program: logs "server
 * shutting down", closes the log sinks and ends the process with status.
 * The utilities reach it on exhausted memory and an unreadable response file.
 */
[[noreturn]] void AGENT_Exit(int status);
