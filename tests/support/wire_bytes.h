/*
 * Hand-built wire input for the coder tests: big-endian words and raw bytes,
 * appended in order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace wirebytes {

using Bytes = std::vector<uint8_t>;

struct Wire {
    Bytes b;
    Wire &w(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    Wire &raw(std::initializer_list<uint8_t> bytes)
    {
        b.insert(b.end(), bytes);
        return *this;
    }
    /* A literal's bytes, embedded NULs included, without its terminator. */
    template <size_t N> Wire &raw(const char (&s)[N])
    {
        b.insert(b.end(), s, s + N - 1);
        return *this;
    }
    Wire &raw(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

}  // namespace wirebytes
