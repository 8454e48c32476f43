/*
 * MD5 (RFC 1321): block compression, buffering of partial blocks and the
 * final padding. Input bytes are read as little-endian words whatever the
 * host's byte order, so digests agree across machines.
 */
#include "util/md5.h"

#include <cstring>

namespace {

// Computes a 16-byte digest of a message that may arrive in pieces of any length. md5_init comes
// first; md5_update then mixes every filled 64-byte block into the four state words and leaves the
// remainder in the context. md5_final sends the padding and the bit count through md5_update as
// well, and reads the digest out of the state. All progress lives in the context, which md5_final
// clears, so the next message needs md5_init again.
constexpr uint32_t md5_p_rotl(uint32_t x, int n)
{
    // The shift counts in md5_p_shift run from 4 to 23, so neither shift reaches 32, which would
    // be undefined.
    return (x << n) | (x >> (32 - n));
}

/* Per-step shift amounts and additive constants (floor(abs(sin(i+1)) * 2^32)). */
constexpr int md5_p_shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t md5_p_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};

// Works byte by byte, so the input needs no alignment: 01 02 03 04 becomes 0x04030201.
void md5_p_decode(uint32_t words[16], const uint8_t *bytes)
{
    for (int i = 0; i < 16; i++) {
        words[i] = static_cast<uint32_t>(bytes[4 * i]) |
                   (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                   (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                   (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    }
}

void md5_p_encode(uint8_t *bytes, const uint32_t *words, int count)
{
    for (int i = 0; i < count; i++) {
        bytes[4 * i] = static_cast<uint8_t>(words[i]);
        bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
    }
}

void md5_p_block(uint32_t state[4], const uint8_t *bytes)
{
    uint32_t words[16];
    md5_p_decode(words, bytes);
    md5_transform(state, words);
}

}  // namespace

void md5_transform(uint32_t state[4], const uint32_t block[16])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The step's result goes into b while the others move along one place, so four steps
        // replace all four words. The index g visits each block word once per round: steps 16, 17,
        // 18 take words 1, 6, 11.
        uint32_t next = b + md5_p_rotl(a + f + md5_p_k[i] + block[g], md5_p_shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(tvx::MD5_CTX *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(tvx::MD5_CTX *ctx, const void *data, uint32_t len)
{
    const auto *input = static_cast<const uint8_t *>(data);
    // Bits / 8 mod 64 is the number of bytes waiting in the buffer; no separate fill count is
    // kept.
    uint32_t have = (ctx->count[0] >> 3) & 0x3F;

    /* The bit count is 64 bits wide, kept in two words. */
    uint32_t low_bits = len << 3;
    ctx->count[0] += low_bits;
    // A sum smaller than its addend has wrapped, so one is carried into the high word.
    if (ctx->count[0] < low_bits)
        ctx->count[1]++;
    // These are the three bits that len << 3 pushed out: 2^29 bytes add 0 to the low word and 1 to
    // the high one.
    ctx->count[1] += len >> 29;

    uint32_t room = 64 - have;
    uint32_t done = 0;
    // With 60 bytes waiting and len 100, 4 bytes complete the buffered block, one block is hashed
    // straight from the input, and the last 32 bytes are kept.
    if (len >= room) {
        memcpy(ctx->buffer + have, input, room);
        md5_p_block(ctx->state, ctx->buffer);
        for (done = room; done + 64 <= len; done += 64)
            md5_p_block(ctx->state, input + done);
        have = 0;
    }
    if (len > done)
        memcpy(ctx->buffer + have, input + done, len - done);
}

void md5_final(uint8_t digest[16], tvx::MD5_CTX *ctx)
{
    static const uint8_t padding[64] = {0x80};
    uint8_t bits[8];
    // The bit count is saved before padding, because md5_update counts the padding too.
    md5_p_encode(bits, ctx->count, 2);

    uint32_t have = (ctx->count[0] >> 3) & 0x3F;
    // Padding ends at byte 56 of a block, leaving 8 for the count. With 56 bytes waiting it takes
    // 64, so at least the 0x80 byte is added.
    uint32_t pad_len = have < 56 ? 56 - have : 120 - have;
    md5_update(ctx, padding, pad_len);
    md5_update(ctx, bits, 8);
    md5_p_encode(digest, ctx->state, 4);

    /* Nothing of the message stays behind in the caller's record. */
    memset(ctx, 0, sizeof *ctx);
}
