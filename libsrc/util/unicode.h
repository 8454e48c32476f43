/*
 * Text conversions between UTF-8, UCS-2 and the active code page, and case
 * mapping of UTF-8 text.
 *
 * UTF-8 is the form of wide texts on the wire and of the names the cursor
 * library compares; UTF-16 (16-bit units, a character above U+FFFF as a
 * surrogate pair) is the wide form of the database interfaces; the "ANSI"
 * functions work in the active code page, which the platform layer owns
 * (platform/codepage.h; on Linux it is UTF-8). The wire coders, the cursor
 * library and the ODBC backend call these.
 *
 * Every member is built on one encoder (a unit becomes 1 to 3 bytes, a
 * surrogate pair 4, written whole or not at all; a lone surrogate is a unit
 * like any other) and one decoder (1 to 3 bytes become one unit, a
 * four-byte sequence of U+10000 to U+10FFFF a surrogate pair, any other
 * four-byte sequence the low 16 bits of its value; a surrogate sent as a
 * three-byte sequence stays that unit, so a pair sent unit by unit arrives
 * as the same pair; an invalid byte ends the conversion). A pair is never
 * split by a bound: a conversion stops before it instead. New strings are heap blocks freed with free();
 * NULL input gives a NULL or 0 result. All functions are reentrant.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SQL_NTS
#define SQL_NTS (-3)
#endif

/* UCS-2 to UTF-8 */

/* Bytes that n units (SQL_NTS: up to the 0 unit) need in UTF-8. */
size_t utf8_len_of_ucs2(const uint16_t *ws, long n);
/* Converts up to the 0 unit, stopping before a character that does not fit
 * into outsize bytes; answers the bytes written (no terminator). */
size_t ucs2_to_utf8(const uint16_t *ws, char *out, size_t outsize);
/* Converts the first nunits units (0 units included), stopping before a
 * character that does not fit; *consumed (may be NULL) = units converted. */
size_t ucs2_to_utf8_n(const uint16_t *ws, char *out, size_t nunits, size_t outsize,
                      uint16_t *consumed);
char *ucs2_to_utf8_dup(const uint16_t *ws);
char *ucs2_to_utf8_ndup(const uint16_t *ws, long n);
/* 0 when the text and its NUL fit; else what fits into outsize - 1 bytes and
 * a NUL, -1. -1 and nothing written for NULL arguments or outsize 0.
 * *outlen (may be NULL) = bytes written before the NUL. */
int ucs2_to_utf8_copy(const uint16_t *ws, char *out, size_t outsize, uint16_t *outlen);

/* UTF-8 to UCS-2 */

/* Units that n bytes (SQL_NTS: up to the NUL) decode to at most: the bytes
 * that are not continuation bytes, a four-byte lead counting 2; 0 when the
 * first byte is NUL. */
size_t utf8_strlen(const char *s, long n);
/* Decodes up to the NUL, at most maxunits units; units written. */
size_t utf8_to_ucs2(const char *s, uint16_t *out, size_t maxunits);
/* Decodes the first nbytes bytes (NUL gives a 0 unit), at most maxunits
 * units; a sequence running past nbytes ends it. *consumed (may be
 * NULL) = bytes decoded. */
size_t utf8_to_ucs2_n(const char *s, uint16_t *out, size_t nbytes, size_t maxunits,
                      uint16_t *consumed);
uint16_t *utf8_to_ucs2_dup(const char *s);
/* Zeroed, 0-terminated string of the characters in n bytes. */
uint16_t *utf8_to_ucs2_ndup(const char *s, long n);
/* 0 when the text and the 0 unit fit into outunits; else outunits - 1 units
 * and the 0 unit, -1. *outlen (may be NULL) = units written. */
int utf8_to_ucs2_copy(const char *s, uint16_t *out, size_t outunits, uint16_t *outlen);
/* As utf8_to_ucs2_copy with the room in bytes; *outlen (may be NULL) = the
 * full length of the text in bytes, 2 per character; a NULL out only reports
 * that length (0). */
int utf8_to_ucs2_copy_bytes(const char *s, uint16_t *out, size_t outbytes, uint16_t *outlen);
/* Decode into out, at most outunits - 1 units, terminated; answer out. */
uint16_t *utf8_to_ucs2_buf(uint16_t *out, const char *s, size_t outunits);
uint16_t *utf8_to_ucs2_buf_all(uint16_t *out, const char *s);
size_t ucs2_strlen(const uint16_t *ws);

/* The same members under a second name. */
size_t utf8_len_of_ucs2_b(const uint16_t *ws, long n);
size_t ucs2_to_utf8_b(const uint16_t *ws, char *out, size_t outsize);
int ucs2_to_utf8_copy_b(const uint16_t *ws, char *out, size_t outsize, uint16_t *outlen);
size_t utf8_to_ucs2_b(const char *s, uint16_t *out, size_t maxunits);
uint16_t *utf8_to_ucs2_dup_b(const char *s);

/*
 * Active code page ("ANSI"). A multi-byte page such as UTF-8 is bounded by
 * bytes and never cut inside a character.
 */

/* Zeroed, 0-terminated UCS-2 string of the n bytes (SQL_NTS: to the NUL). */
uint16_t *ansi_to_ucs2_ndup(const char *s, long n);
/* Code page to UTF-8 into out: the whole text when it and the NUL fit, else
 * the characters that fit into outsize - 1 bytes; always terminated; nothing
 * written for NULL arguments or outsize 0. Answers out. */
char *ansi_to_utf8_copy(char *out, const char *ansi, size_t outsize);
/* When the text and the NUL fit: converted and terminated. Otherwise out is
 * a fixed-width field: filled with the characters that fit into outsize
 * bytes, unterminated (bytes a cut character would have taken are set to
 * NUL). outsize 0 writes nothing. Answers out. */
char *ucs2_to_ansi_copy(char *out, const uint16_t *ws, size_t outsize);
/* The same in the other direction, sizes in units. */
uint16_t *ansi_to_ucs2_copy(uint16_t *out, const char *s, size_t outunits);
uint16_t *ansi_to_ucs2_buf(uint16_t *out, const char *s);
int ansi_to_ucs2_copy_bytes(const char *s, uint16_t *out, size_t outbytes, uint16_t *outlen);
char *ucs2_to_ansi_ndup(const uint16_t *ws, long n);
char *ucs2_to_ansi_dup(const uint16_t *ws);

/* Copies into a caller's buffer of size units: 0 when the text and its 0 unit
 * fit, else size - 1 units and the 0 unit, -1; NULL arguments or size 0: -1,
 * nothing written. *outlen = units copied; the _fulllen form reports the
 * text's full length instead and takes a NULL buf as a length query (0). */
int ucs2_copy_out(const uint16_t *ws, uint16_t *buf, uint16_t size, uint16_t *outlen);
int ucs2_copy_out_fulllen(const uint16_t *ws, uint16_t *buf, uint16_t size, uint16_t *outlen);

/* Case mapping */

/* Maps s in place within size bytes, terminated. Characters a 16-bit unit
 * cannot hold (four-byte sequences) and invalid bytes are kept as they are.
 * size 0, or no memory, leaves s unchanged. Answers s. */
char *utf8_toupper(char *s, size_t size);
char *utf8_tolower(char *s, size_t size);
uint16_t ucs2_toupper(uint16_t c);
uint16_t ucs2_tolower(uint16_t c);
/* Binary search of rows 0..count (the ending 0 word included) for c: its
 * signed delta, or 0. */
int ucs2_case_delta(const uint32_t *table, int count, int c);

/*
 * The case tables: rows sorted by code point, each the code point in bits
 * 0-16, the delta's magnitude in bits 17-30 and its sign in bit 31, the table
 * ended by a 0 word. count is the number of rows before that word.
 */
constexpr int UCS2_CASE_CP_BITS = 17;
extern const uint32_t ucs2_lower_to_upper[];
extern const int ucs2_lower_to_upper_count;
extern const uint32_t ucs2_upper_to_lower[];
extern const int ucs2_upper_to_lower_count;
