/*
 * Argument expansion ahead of option scanning: a last argument "@file" is
 * replaced by the words of that response file, and (when the program asks
 * for it) wildcard arguments by the files they match.
 *
 * opt_parse calls expand_argv once at start-up. The new vector and its
 * strings are heap copies that live for the process; the old vector is left
 * alone. An unreadable response file ends the process through AGENT_Exit(1).
 */
#pragma once

#include <cstdint>
#include <cstdio>

/* Replaces *argc and *argv by a new vector of copies, expanded by flags
 * (PGM_RESPONSE_FILE, PGM_WILDCARDS). The vector ends with a NULL entry,
 * but its users go by the count. */
void expand_argv(int *argc, char ***argv, uint32_t flags);
/* Appends a copy of text to the vector being built. */
void expand_add_arg(const char *text);
/* Appends the tokens of a response file; an unreadable file is fatal. */
void expand_response_file(const char *path);
/* The next token of a response file, or NULL at its end. The text is in a
 * buffer of the reader, overwritten by the next call; at most 499 bytes. */
char *expand_next_token(FILE *file);
/* Appends the files a wildcard argument matches, else the argument itself. */
void expand_wildcards(const char *arg);
