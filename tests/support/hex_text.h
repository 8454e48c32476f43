/*
 * Binary values as text for comparison with what a database's own tools
 * print (psql's encode(..., 'hex'), the H2 shell): lower-case hex digits.
 */
#pragma once

#include <string>

inline std::string hex_text(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
