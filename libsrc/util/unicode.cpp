/*
 * Conversions between UTF-8, UCS-2 and the active code page, and case mapping
 * of UTF-8 text by the tables in uccase.cpp.
 *
 * Everything here is built on utf8_p_encode_char and utf8_p_decode_char;
 * the members differ only in how they bound and return their output. Wide
 * text is UTF-16: a character above U+FFFF is a surrogate pair, which is
 * four bytes of UTF-8. A lone surrogate, and a pair sent as two three-byte
 * sequences, pass unit by unit, as every other unit does. The active code
 * page is reached one character at a time through platform/codepage.h. The
 * wire coders, the cursor library and the ODBC backend call these; nothing
 * here keeps state.
 */
#include "util/unicode.h"

#include "platform/codepage.h"
#include "platform/utf8char.h"
#include "util/utalloc.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

/* One unit to UTF-8: bytes written, 0 (nothing written) when it does not fit. */
size_t utf8_p_encode(uint16_t u, char *out, size_t room)
{
    return pf_utf8_encode(u, out, room);
}

size_t utf8_p_encoded_len(uint16_t u)
{
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

/* One character of UTF-8 at s, n bytes left, to a unit (see utf8char.h). */
size_t utf8_p_decode(const char *s, size_t n, uint16_t *unit)
{
    return pf_utf8_decode(s, n, unit);
}

bool utf8_p_high(uint16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool utf8_p_low(uint16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

/* Units of the character at ws[i] of n: 2 for a high surrogate followed by
 * a low one, else 1. */
size_t utf8_p_char_units(const uint16_t *ws, size_t i, size_t n)
{
    return utf8_p_high(ws[i]) && i + 1 < n && utf8_p_low(ws[i + 1]) ? 2 : 1;
}

/* The character of 1 or 2 units at ws to UTF-8: bytes written, 0 (nothing
 * written) when it does not fit. */
size_t utf8_p_encode_char(const uint16_t *ws, size_t units, char *out, size_t room)
{
    if (units == 1)
        return utf8_p_encode(ws[0], out, room);
    if (room < 4)
        return 0;
    uint32_t cp = 0x10000 + ((uint32_t{ws[0]} - 0xD800) << 10) + (uint32_t{ws[1]} - 0xDC00);
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t utf8_p_char_len(const uint16_t *ws, size_t units)
{
    return units == 2 ? 4 : utf8_p_encoded_len(ws[0]);
}

/*
 * One character of UTF-8 at s, n bytes left, into at most room units: a
 * four-byte sequence of a code point from U+10000 to U+10FFFF gives its
 * surrogate pair, anything else one unit as utf8_p_decode gives it. The
 * bytes taken, *units the units written; 0 for an invalid byte, a sequence
 * running past n, or a pair without room for both units.
 */
size_t utf8_p_decode_char(const char *s, size_t n, uint16_t *out, size_t room, size_t *units)
{
    *units = 0;
    if (room == 0)
        return 0;
    size_t k = utf8_p_decode(s, n, &out[0]);
    if (k != 4)
        return *units = k == 0 ? 0 : 1, k;
    auto b = [s](int i) { return uint32_t{static_cast<unsigned char>(s[i])}; };
    uint32_t cp = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) {
        *units = 1;
        return k;
    }
    if (room < 2) {
        out[0] = 0;
        return 0;
    }
    cp -= 0x10000;
    out[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    *units = 2;
    return k;
}

/* Counts kept in 16-bit out arguments saturate rather than wrap. */
uint16_t utf8_p_u16(size_t n)
{
    return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

/* Units of an explicit length or SQL_NTS; any other negative length is empty. */
size_t utf8_p_units(const uint16_t *ws, long n)
{
    if (n == SQL_NTS)
        return ucs2_strlen(ws);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

size_t utf8_p_bytes(const char *s, long n)
{
    if (n == SQL_NTS)
        return strlen(s);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

/* Units the decoder yields from nbytes of s before its first invalid byte. */
size_t utf8_p_count(const char *s, size_t nbytes)
{
    size_t units = 0;
    uint16_t u[2];
    for (size_t pos = 0; pos < nbytes;) {
        size_t got = 0;
        size_t k = utf8_p_decode_char(s + pos, nbytes - pos, u, 2, &got);
        if (k == 0)
            break;
        pos += k;
        units += got;
    }
    return units;
}

/* Code-page counterparts of the loops above. */
size_t acp_p_decode_n(const char *s, uint16_t *out, size_t nbytes, size_t maxunits)
{
    size_t pos = 0, units = 0;
    while (pos < nbytes && units < maxunits) {
        size_t k = pf_acp_decode(s + pos, nbytes - pos, &out[units]);
        if (k == 0)
            break;
        pos += k;
        units++;
    }
    return units;
}

size_t acp_p_count(const char *s, size_t nbytes)
{
    size_t units = 0;
    uint16_t u;
    for (size_t pos = 0; pos < nbytes; units++) {
        size_t k = pf_acp_decode(s + pos, nbytes - pos, &u);
        if (k == 0)
            break;
        pos += k;
    }
    return units;
}

/* Encodes nunits units into room bytes, stopping before a character that does
 * not fit; bytes written. */
size_t acp_p_encode_n(const uint16_t *ws, size_t nunits, char *out, size_t room)
{
    size_t w = 0;
    for (size_t i = 0; i < nunits; i++) {
        size_t k = pf_acp_encode(ws[i], out + w, room - w);
        if (k == 0)
            break;
        w += k;
    }
    return w;
}

size_t acp_p_len(const uint16_t *ws, size_t nunits)
{
    size_t len = 0;
    char scratch[PF_ACP_MAX_CHAR];
    for (size_t i = 0; i < nunits; i++)
        len += pf_acp_encode(ws[i], scratch, sizeof scratch);
    return len;
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

} // namespace

/* UCS-2 to UTF-8 */

size_t utf8_len_of_ucs2(const uint16_t *ws, long n)
{
    if (!ws)
        return 0;
    size_t units = utf8_p_units(ws, n), len = 0;
    for (size_t i = 0; i < units;) {
        size_t c = utf8_p_char_units(ws, i, units);
        len += utf8_p_char_len(ws + i, c);
        i += c;
    }
    return len;
}

size_t ucs2_to_utf8(const uint16_t *ws, char *out, size_t outsize)
{
    if (!ws || !out)
        return 0;
    size_t w = 0;
    while (*ws) {
        /* The unit after a high surrogate is the terminator at the latest. */
        size_t c = utf8_p_char_units(ws, 0, 2);
        size_t k = utf8_p_encode_char(ws, c, out + w, outsize - w);
        if (k == 0)
            break;
        w += k;
        ws += c;
    }
    return w;
}

size_t ucs2_to_utf8_n(const uint16_t *ws, char *out, size_t nunits, size_t outsize,
                      uint16_t *consumed)
{
    if (consumed)
        *consumed = 0;
    if (!ws || !out)
        return 0;
    size_t w = 0, i = 0;
    while (i < nunits) {
        size_t c = utf8_p_char_units(ws, i, nunits);
        size_t k = utf8_p_encode_char(ws + i, c, out + w, outsize - w);
        if (k == 0)
            break;
        w += k;
        i += c;
    }
    if (consumed)
        *consumed = utf8_p_u16(i);
    return w;
}

char *ucs2_to_utf8_dup(const uint16_t *ws)
{
    return ucs2_to_utf8_ndup(ws, SQL_NTS);
}

char *ucs2_to_utf8_ndup(const uint16_t *ws, long n)
{
    if (!ws)
        return nullptr;
    size_t units = utf8_p_units(ws, n);
    size_t len = utf8_len_of_ucs2(ws, static_cast<long>(units));
    auto *out = static_cast<char *>(s_alloc(len + 1, 1));
    ucs2_to_utf8_n(ws, out, units, len, nullptr);
    return out;
}

int ucs2_to_utf8_copy(const uint16_t *ws, char *out, size_t outsize, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!ws || !out || outsize == 0)
        return -1;
    size_t w = ucs2_to_utf8(ws, out, outsize - 1);
    out[w] = '\0';
    if (outlen)
        *outlen = utf8_p_u16(w);
    return w == utf8_len_of_ucs2(ws, SQL_NTS) ? 0 : -1;
}

/* UTF-8 to UCS-2 */

size_t utf8_strlen(const char *s, long n)
{
    if (!s || n == 0 || s[0] == '\0')
        return 0;
    /* A four-byte lead may stand for a surrogate pair: two units. */
    size_t nbytes = utf8_p_bytes(s, n), count = 0;
    for (size_t i = 0; i < nbytes; i++) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            count += (b & 0xF8) == 0xF0 ? 2 : 1;
    }
    return count;
}

size_t utf8_to_ucs2(const char *s, uint16_t *out, size_t maxunits)
{
    if (!s)
        return 0;
    return utf8_to_ucs2_n(s, out, strlen(s), maxunits, nullptr);
}

size_t utf8_to_ucs2_n(const char *s, uint16_t *out, size_t nbytes, size_t maxunits,
                      uint16_t *consumed)
{
    if (consumed)
        *consumed = 0;
    if (!s || !out)
        return 0;
    size_t pos = 0, units = 0;
    while (pos < nbytes && units < maxunits) {
        size_t got = 0;
        size_t k = utf8_p_decode_char(s + pos, nbytes - pos, &out[units], maxunits - units, &got);
        if (k == 0)
            break;
        pos += k;
        units += got;
    }
    if (consumed)
        *consumed = utf8_p_u16(pos);
    return units;
}

uint16_t *utf8_to_ucs2_dup(const char *s)
{
    return utf8_to_ucs2_ndup(s, SQL_NTS);
}

uint16_t *utf8_to_ucs2_ndup(const char *s, long n)
{
    if (!s)
        return nullptr;
    size_t nbytes = utf8_p_bytes(s, n);
    size_t count = utf8_strlen(s, static_cast<long>(nbytes));
    auto *out = static_cast<uint16_t *>(s_alloc(count + 1, sizeof(uint16_t)));
    utf8_to_ucs2_n(s, out, nbytes, count, nullptr);
    return out;
}

int utf8_to_ucs2_copy(const char *s, uint16_t *out, size_t outunits, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!s || !out || outunits == 0)
        return -1;
    size_t w = utf8_to_ucs2(s, out, outunits - 1);
    out[w] = 0;
    if (outlen)
        *outlen = utf8_p_u16(w);
    return w == utf8_p_count(s, strlen(s)) ? 0 : -1;
}

int utf8_to_ucs2_copy_bytes(const char *s, uint16_t *out, size_t outbytes, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!s)
        return -1;
    if (outlen)
        *outlen = utf8_p_u16(2 * utf8_p_count(s, strlen(s)));
    if (!out)
        return 0;
    return utf8_to_ucs2_copy(s, out, outbytes / sizeof(uint16_t), nullptr);
}

uint16_t *utf8_to_ucs2_buf(uint16_t *out, const char *s, size_t outunits)
{
    if (!out || !s || outunits == 0)
        return out;
    out[utf8_to_ucs2(s, out, outunits - 1)] = 0;
    return out;
}

uint16_t *utf8_to_ucs2_buf_all(uint16_t *out, const char *s)
{
    if (!out || !s)
        return out;
    out[utf8_to_ucs2(s, out, SIZE_MAX)] = 0;
    return out;
}

size_t ucs2_strlen(const uint16_t *ws)
{
    if (!ws)
        return 0;
    size_t n = 0;
    while (ws[n])
        n++;
    return n;
}

size_t utf8_len_of_ucs2_b(const uint16_t *ws, long n)
{
    return utf8_len_of_ucs2(ws, n);
}

size_t ucs2_to_utf8_b(const uint16_t *ws, char *out, size_t outsize)
{
    return ucs2_to_utf8(ws, out, outsize);
}

int ucs2_to_utf8_copy_b(const uint16_t *ws, char *out, size_t outsize, uint16_t *outlen)
{
    return ucs2_to_utf8_copy(ws, out, outsize, outlen);
}

size_t utf8_to_ucs2_b(const char *s, uint16_t *out, size_t maxunits)
{
    return utf8_to_ucs2(s, out, maxunits);
}

uint16_t *utf8_to_ucs2_dup_b(const char *s)
{
    return utf8_to_ucs2_dup(s);
}

/* Active code page */

uint16_t *ansi_to_ucs2_ndup(const char *s, long n)
{
    if (!s)
        return nullptr;
    /* Every character takes at least one byte, so nbytes units suffice. */
    size_t nbytes = utf8_p_bytes(s, n);
    auto *out = static_cast<uint16_t *>(s_alloc(nbytes + 1, sizeof(uint16_t)));
    acp_p_decode_n(s, out, nbytes, nbytes);
    return out;
}

char *ansi_to_utf8_copy(char *out, const char *ansi, size_t outsize)
{
    if (!out || !ansi || outsize == 0)
        return out;
    size_t len = strlen(ansi), pos = 0, w = 0;
    while (pos < len) {
        uint16_t u;
        size_t k = pf_acp_decode(ansi + pos, len - pos, &u);
        if (k == 0)
            break;
        size_t b = utf8_p_encode(u, out + w, outsize - 1 - w);
        if (b == 0)
            break;
        pos += k;
        w += b;
    }
    out[w] = '\0';
    return out;
}

char *ucs2_to_ansi_copy(char *out, const uint16_t *ws, size_t outsize)
{
    if (!out || !ws || outsize == 0)
        return out;
    size_t units = ucs2_strlen(ws);
    if (acp_p_len(ws, units) < outsize) {
        out[acp_p_encode_n(ws, units, out, outsize)] = '\0';
        return out;
    }
    size_t w = acp_p_encode_n(ws, units, out, outsize);
    memset(out + w, 0, outsize - w);
    return out;
}

uint16_t *ansi_to_ucs2_copy(uint16_t *out, const char *s, size_t outunits)
{
    if (!out || !s || outunits == 0)
        return out;
    size_t len = strlen(s);
    if (acp_p_count(s, len) < outunits) {
        out[acp_p_decode_n(s, out, len, outunits)] = 0;
        return out;
    }
    acp_p_decode_n(s, out, len, outunits);
    return out;
}

uint16_t *ansi_to_ucs2_buf(uint16_t *out, const char *s)
{
    if (!out || !s)
        return out;
    size_t len = strlen(s);
    out[acp_p_decode_n(s, out, len, SIZE_MAX)] = 0;
    return out;
}

int ansi_to_ucs2_copy_bytes(const char *s, uint16_t *out, size_t outbytes, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!s)
        return -1;
    size_t len = strlen(s), total = acp_p_count(s, len);
    if (outlen)
        *outlen = utf8_p_u16(2 * total);
    if (!out)
        return 0;
    size_t outunits = outbytes / sizeof(uint16_t);
    if (outunits == 0)
        return -1;
    size_t w = acp_p_decode_n(s, out, len, outunits - 1);
    out[w] = 0;
    return w == total ? 0 : -1;
}

char *ucs2_to_ansi_ndup(const uint16_t *ws, long n)
{
    if (!ws)
        return nullptr;
    size_t units = utf8_p_units(ws, n);
    size_t len = acp_p_len(ws, units);
    auto *out = static_cast<char *>(s_alloc(len + 1, 1));
    acp_p_encode_n(ws, units, out, len);
    return out;
}

char *ucs2_to_ansi_dup(const uint16_t *ws)
{
    return ucs2_to_ansi_ndup(ws, SQL_NTS);
}

int ucs2_copy_out(const uint16_t *ws, uint16_t *buf, uint16_t size, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!ws || !buf || size == 0)
        return -1;
    size_t len = ucs2_strlen(ws);
    size_t n = len < size ? len : size - 1u;
    memcpy(buf, ws, n * sizeof(uint16_t));
    buf[n] = 0;
    if (outlen)
        *outlen = static_cast<uint16_t>(n);
    return n == len ? 0 : -1;
}

int ucs2_copy_out_fulllen(const uint16_t *ws, uint16_t *buf, uint16_t size, uint16_t *outlen)
{
    if (outlen)
        *outlen = 0;
    if (!ws)
        return -1;
    if (outlen)
        *outlen = utf8_p_u16(ucs2_strlen(ws));
    if (!buf)
        return 0;
    return ucs2_copy_out(ws, buf, size, nullptr);
}

/* Case mapping */

int ucs2_case_delta(const uint32_t *table, int count, int c)
{
    int lo = 0, hi = count;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        uint32_t row = table[mid];
        int cp = static_cast<int>(row & ((1u << UCS2_CASE_CP_BITS) - 1));
        if (cp == c) {
            int mag = static_cast<int>((row & 0x7FFFFFFFu) >> UCS2_CASE_CP_BITS);
            return (row & 0x80000000u) ? -mag : mag;
        }
        if (cp < c)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

uint16_t ucs2_toupper(uint16_t c)
{
    return static_cast<uint16_t>(c + ucs2_case_delta(ucs2_lower_to_upper,
                                                     ucs2_lower_to_upper_count, c));
}

uint16_t ucs2_tolower(uint16_t c)
{
    return static_cast<uint16_t>(c + ucs2_case_delta(ucs2_upper_to_lower,
                                                     ucs2_upper_to_lower_count, c));
}

namespace {

/*
 * Maps s in place from a copy of its text. A four-byte sequence (no simple
 * case mapping of Unicode 3.2 that the tables reach) and an invalid byte
 * are copied as they are rather than ending the text or becoming another
 * character.
 */
char *utf8_p_map_case(char *s, size_t size, uint16_t (*map)(uint16_t))
{
    if (!s || size == 0)
        return s;
    size_t len = strnlen(s, size);
    std::unique_ptr<char, FreeDeleter> copy(static_cast<char *>(malloc(len + 1)));
    if (!copy)
        return s;
    memcpy(copy.get(), s, len);
    const char *in = copy.get();
    size_t limit = size - 1, pos = 0, w = 0;
    while (pos < len) {
        uint16_t u;
        size_t k = utf8_p_decode(in + pos, len - pos, &u);
        if (k >= 1 && k <= 3) {
            size_t b = utf8_p_encode(map(u), s + w, limit - w);
            if (b == 0)
                break;
            w += b;
        } else {
            if (k == 0)
                k = 1;
            if (k > limit - w)
                break;
            memcpy(s + w, in + pos, k);
            w += k;
        }
        pos += k;
    }
    s[w] = '\0';
    return s;
}

} // namespace

char *utf8_toupper(char *s, size_t size)
{
    return utf8_p_map_case(s, size, ucs2_toupper);
}

char *utf8_tolower(char *s, size_t size)
{
    return utf8_p_map_case(s, size, ucs2_tolower);
}
