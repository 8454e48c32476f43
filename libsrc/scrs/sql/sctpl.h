/*
 * SQL templates: byte strings with embedded codes, expanded with argument
 * texts into a memory pool. All SQL text the cursor library makes from a
 * client's statement comes out of TPL_Expand: the renderer expands every
 * inner node's template with its children's texts.
 *
 * Codes start with the byte FF:
 *   FF 01 n      the text of argument n (1-based); "NULL" when n is beyond
 *                the count, nothing for a NULL argument
 *   FF 02 g t n  opens group g, section taken when test t on argument n holds
 *   FF 03 g t n  a further section of group g
 *   FF 04 g      the section taken when no earlier one of group g was
 *   FF 05 g      ends group g
 * Tests: 1 matches everything, 2 does not, 3 holds a LIKE wildcard, 4 holds
 * none (and is then unescaped in place); others never hold.
 *
 * A rendered statement holds the client's literals, whose bytes may be FF:
 * it is never expanded as a template. TPL_Splice puts a caller's text in
 * place of the analysis's marker 01 01 01 instead.
 */
#pragma once

#include <cstdint>

struct MPL_POOL;

/* The marker that the analysis leaves where a caller inserts its text. */
constexpr char TPL_MARKER[] = "\x01\x01\x01";

/* Appends the expansion and a NUL to the object being built in pool; 0. */
int TPL_Expand(MPL_POOL *pool, const char *tpl, char **args, uint32_t count);
/* 1 for NULL, "%", or only blanks (the empty string too); else 0. */
int TPL_IsMatchAll(const char *pattern);
/* 1 when pattern holds an unescaped _ or %; else 0, after removing the
 * backslashes before _ and % in place. NULL answers 0. */
int TPL_LikeUnescape(char *pattern);
/*
 * Appends text and a NUL to pool with the first marker that stands outside
 * '...', "..." and `...` replaced by arg (nothing for NULL); every other
 * byte is copied as it is. 1 when a marker was replaced, else 0.
 */
int TPL_Splice(MPL_POOL *pool, const char *text, const char *arg);
