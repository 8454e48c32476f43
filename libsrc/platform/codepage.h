/*
 * The active code page: the byte form that the system's narrow ("ANSI")
 * interfaces use, one character at a time.
 *
 * On Linux the active code page is UTF-8, the form of narrow ODBC drivers and
 * of the rest of the system. A character is 1 to 3 bytes for one 16-bit unit;
 * a four-byte sequence decodes to the low 16 bits of its code point, as the
 * wire's UTF-8 decoder does, so a text that passes through UCS-2 keeps its
 * length rules. Another page would go here and nowhere else. The ANSI
 * members of util/unicode.h are the only callers.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The most bytes one character of the page takes. */
constexpr size_t PF_ACP_MAX_CHAR = 4;

/*
 * Decodes the character at s, which has n bytes left, into *unit. Answers the
 * bytes it took, or 0 when s holds no whole valid character there (an invalid
 * byte, or a sequence running past n); *unit is then 0.
 */
size_t pf_acp_decode(const char *s, size_t n, uint16_t *unit);

/* Encodes unit into out, which has room bytes: the bytes written, or 0
 * (nothing written) when the character does not fit. */
size_t pf_acp_encode(uint16_t unit, char *out, size_t room);
