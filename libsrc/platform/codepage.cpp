/*
 * The active code page on Linux: UTF-8, one character per 16-bit unit.
 *
 * Owns nothing; util/unicode.cpp's ANSI conversions call it for every
 * character.
 */
#include "platform/codepage.h"

#include "platform/utf8char.h"

size_t pf_acp_decode(const char *s, size_t n, uint16_t *unit)
{
    return pf_utf8_decode(s, n, unit);
}

size_t pf_acp_encode(uint16_t unit, char *out, size_t room)
{
    return pf_utf8_encode(unit, out, room);
}
