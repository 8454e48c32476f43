/*
 * String helpers shared by every layer of the agents.
 *
 * Two conventions hold throughout: a length is a byte count or SQL_NTS (up
 * to the terminating NUL), and a copy into a caller's buffer answers 0 when
 * the whole text fitted and -1 when it was cut to size - 1 bytes and a NUL.
 * White space is what isspace accepts in the default locale. New strings are
 * plain heap blocks that the caller frees with free(); the helpers that make
 * them answer NULL when memory runs out instead of ending the process, since
 * some of their callers work on client input.
 */
#pragma once

#include <cstdint>

/* A length meaning "up to the terminating NUL" (the ODBC value). */
#ifndef SQL_NTS
#define SQL_NTS (-3)
#endif

/* Copies text into buf of size bytes; *outlen (may be NULL) = bytes copied. */
int str_copy_out(const char *text, char *buf, uint16_t size, uint16_t *outlen);
/* As str_copy_out, but *outlen is the text's full length (65535 at most) and
 * a NULL buf only reports it. */
int str_copy_out_fulllen(const char *text, char *buf, uint16_t size, uint16_t *outlen);

/* Cuts trailing white space in place; the last character kept, or NULL when
 * nothing is left. */
char *str_rtrim(char *s);
/* The first character of s that is not white space. */
const char *str_skip_space(const char *s);

/* When text (after leading white space) begins with keyword followed by white
 * space or its end: the position behind the keyword and that white space.
 * Else NULL. str_keyword ignores case, str_keyword_case does not. */
const char *str_keyword(const char *keyword, const char *text);
const char *str_keyword_ex(const char *keyword, const char *text, int exact);
const char *str_keyword_case(const char *keyword, const char *text);

/* The first occurrence of needle in haystack, ignoring case; NULL if none. */
const char *str_find_nocase(const char *haystack, const char *needle);

/* Modes of path_extension. */
enum {
    PATH_EXT_REMOVE = 0,   /* drop the extension */
    PATH_EXT_REPLACE = 1,  /* replace it by "." ext, or add that */
    PATH_EXT_DEFAULT = 2,  /* add "." ext only when there is none */
};

/*
 * A copy of path with its extension changed by mode. The result lives in a
 * buffer of the calling thread, overwritten by that thread's next call; it
 * grows for long paths. '\\' and '/' both separate directories; a file name
 * has an extension when it holds a '.' that is not its first character.
 * NULL path: NULL.
 */
char *path_extension(const char *path, const char *ext, int mode);

/* A new string with the n-th item (from 1) of a comma-separated list, blanks
 * trimmed. NULL for a NULL or empty list, n 0, too few commas, or no memory;
 * the item behind a trailing comma is the empty string. */
char *list_item(const char *list, uint32_t n);

/* *out = a new copy of len bytes of text (SQL_NTS: up to its NUL); NULL text
 * is "". *out is NULL when memory runs out. Always answers 0. */
int str_ndup(char **out, const char *text, long len);
/* As str_ndup, leaving out one pair of equal surrounding quotes (' or "). */
int str_ndup_unquote(char **out, const char *text, long len);

/*
 * A new string: quote, the text (len bytes or up to its NUL, whichever ends
 * first), quote. A quote character inside the text is doubled, so that the
 * result is one delimited identifier whatever the name holds. A blank quote
 * means no quoting: a plain copy. NULL text is ""; NULL when out of memory.
 */
char *str_quote(const char *text, long len, char quote);
/* A new copy of the NUL-terminated text without one surrounding pair of the
 * quote character (not a blank); else a plain copy. NULL text gives "". */
char *str_unquote(const char *text, long len, char quote);

/* One row of a table of flag names. */
struct FLAG_NAME {
    const char *name;
    uint32_t bits;
};

/* *out = the OR of the bits of the rows named in the comma-separated list;
 * -1 for a name that no row has (exact comparison), else 0. */
int str_flags_parse(const char *names, const FLAG_NAME *table, int count, uint32_t *out);
