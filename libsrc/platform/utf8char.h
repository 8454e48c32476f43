/*
 * One character of UTF-8 and one 16-bit unit, both ways. The Unicode
 * conversions of the utilities build on it for UTF-8 proper (pairing
 * surrogates around it), and the active code page uses it because on
 * Linux that page is UTF-8.
 *
 * Decoding: lead bytes 110xxxxx, 1110xxxx and 11110xxx start two-, three-
 * and four-byte sequences; the value keeps 16 bits, so a four-byte sequence
 * gives the low 16 bits of its code point; overlong forms and encoded
 * surrogates pass. It answers the bytes taken, or 0 (and *unit 0) for an
 * invalid lead byte, a byte that is not a continuation, or a sequence
 * running past n. Encoding answers the bytes written, or 0 (nothing written)
 * when the character does not fit in room.
 */
#pragma once

#include <cstddef>
#include <cstdint>

inline size_t pf_utf8_decode(const char *s, size_t n, uint16_t *unit)
{
    *unit = 0;
    if (n == 0)
        return 0;
    auto lead = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32_t value;
    if (lead < 0x80) {
        *unit = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; i++) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        value = ((value << 6) | (b & 0x3F)) & 0xFFFF;
    }
    *unit = static_cast<uint16_t>(value);
    return len;
}

inline size_t pf_utf8_encode(uint16_t unit, char *out, size_t room)
{
    if (unit < 0x80) {
        if (room < 1)
            return 0;
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        if (room < 2)
            return 0;
        out[0] = static_cast<char>(0xC0 | (unit >> 6));
        out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    if (room < 3)
        return 0;
    out[0] = static_cast<char>(0xE0 | (unit >> 12));
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}
