/*
 * The MD5 message digest of RFC 1321, our own implementation.
 *
 * Used for the digest of a configuration file's text, the keys of the
 * cursor library's key-column cache and the row-version code. The context
 * lives in namespace tvx so that it never meets the MD5_CTX of a crypto
 * library's header in the same translation unit; callers allocate it
 * themselves (stack or their own records).
 */
#pragma once

#include <cstdint>

namespace tvx {

/* The context of the reference implementation, in its field order. */
struct MD5_CTX {
    uint32_t state[4];   /* A, B, C, D */
    uint32_t count[2];   /* number of bits hashed, low word first */
    uint8_t buffer[64];  /* input not yet making a whole block */
};

}  // namespace tvx

/* The initial state, count 0. */
void md5_init(tvx::MD5_CTX *ctx);
/* Adds len bytes of data. */
void md5_update(tvx::MD5_CTX *ctx, const void *data, uint32_t len);
/* Pads, appends the bit count and writes the 16-byte digest. */
void md5_final(uint8_t digest[16], tvx::MD5_CTX *ctx);
/* The compression of one 64-byte block, given as 16 little-endian words. */
void md5_transform(uint32_t state[4], const uint32_t block[16]);
