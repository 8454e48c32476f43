/*
 * The active code page on Linux: UTF-8, one character per 16-bit unit.
 *
 * Owns nothing; util/unicode.cpp's ANSI conversions call it for every
 * character. Lead bytes 110xxxxx, 1110xxxx and 11110xxx start two-, three-
 * and four-byte sequences; the value keeps 16 bits, so a four-byte sequence
 * gives the low 16 bits of its code point.
 */
#include "platform/codepage.h"

size_t pf_acp_decode(const char *s, size_t n, uint16_t *unit)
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

size_t pf_acp_encode(uint16_t unit, char *out, size_t room)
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
