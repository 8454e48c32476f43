/*
 * Helpers of the test client's own tests: building expected wire bytes word
 * by word, and running a coder over a memory stream.
 */
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "client/wire.h"

using Bytes = std::vector<uint8_t>;

/* Expected wire bytes: 4-byte big-endian words and zero-padded byte runs. */
struct Words {
    Bytes b;
    Words &u(uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    Words &raw(std::string_view s)
    {
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
};

/* The bytes a coder writes, or an empty vector when it fails. */
inline Bytes encode_with(const std::function<bool(XDR *)> &coder)
{
    Bytes buf;
    tvxc::wire::to_bytes(coder, &buf);
    return buf;
}

/* True when the coder reads the bytes successfully and to their end. */
inline bool decode_with(Bytes bytes, const std::function<bool(XDR *)> &coder)
{
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), static_cast<u_int>(bytes.size()),
                  XDR_DECODE);
    bool ok = coder(&x) && xdr_getpos(&x) == bytes.size();
    xdr_destroy(&x);
    return ok;
}
