/*
 * Compares the project's MD5 with known digests and with the digests OpenSSL computes for the same
 * data. Messages pass through init, any number of updates and final, in that order, and digests
 * are compared as lower-case hex strings. Further tests fix the layout of the context and run the
 * block transform directly. Both context types are visible here, so the project's own is always
 * written with its namespace.
 */
#include "util/md5.h"

/* Both contexts in one unit: ours must not collide with the library's. */
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *digest)
{
    std::string out;
    // Room for two hex digits and the NUL.
    char two[3];
    for (int i = 0; i < 16; i++) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// Feeds the whole input in a single update. The length parameter has 32 bits, so the data must be
// smaller than 4 GiB.
std::string our_md5(const std::string &data)
{
    tvx::MD5_CTX ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    uint8_t digest[16];
    md5_final(digest, &ctx);
    return hex(digest);
}

// Serves as the independent reference: one call over the complete buffer, without any splitting.
std::string openssl_md5(const std::vector<uint8_t> &data)
{
    uint8_t digest[16];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return hex(digest);
}

// The inputs also differ in how they are padded: 62 characters fit in one block but leave no room
// for the length, and 80 characters need a second block for the data itself.
TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char *input;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(our_md5(c.input), c.digest) << '"' << c.input << '"';
}

// The sizes add up to 88 bytes: 16 of state, 8 of bit count and 64 of buffer. The count is kept in
// bits with the low word first, so three bytes give count[0] = 24.
TEST(Md5, ContextLayoutOfTheReferenceImplementation)
{
    static_assert(sizeof(tvx::MD5_CTX) == 16 + 8 + 64);
    static_assert(offsetof(tvx::MD5_CTX, count) == 16);
    static_assert(offsetof(tvx::MD5_CTX, buffer) == 24);
    tvx::MD5_CTX ctx;
    md5_init(&ctx);
    md5_update(&ctx, "abc", 3);
    EXPECT_EQ(ctx.count[0], 24u);
    EXPECT_EQ(ctx.count[1], 0u);
}

/* Random buffers around the block and padding boundaries, each fed in random
 * pieces: any split must give the one-shot digest of the crypto library. */
TEST(Md5, RandomBuffersInRandomSplitsMatchOpenSsl)
{
    // A fixed seed repeats the same buffers and splits on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261218);
    // 55 bytes plus the 0x80 byte and the 8 length bytes fill 64 exactly, while 56 bytes force an
    // extra block; 119 and 120 repeat this one block later.
    std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    for (int i = 0; i < 40; i++)
        sizes.push_back(std::uniform_int_distribution<size_t>(0, 5000)(rng));
    for (size_t size : sizes) {
        std::vector<uint8_t> data(size);
        for (auto &b : data)
            b = static_cast<uint8_t>(rng());
        tvx::MD5_CTX ctx;
        md5_init(&ctx);
        size_t done = 0;
        while (done < size) {
            // A piece may be empty, so updates of length 0 are tested as well; a size of 0 runs no
            // update at all.
            size_t piece = std::uniform_int_distribution<size_t>(0, 150)(rng);
            if (piece > size - done)
                piece = size - done;
            md5_update(&ctx, data.data() + done, static_cast<uint32_t>(piece));
            done += piece;
        }
        uint8_t digest[16];
        md5_final(digest, &ctx);
        EXPECT_EQ(hex(digest), openssl_md5(data)) << "size " << size;
    }
}

TEST(Md5, TransformIsOneBlockOfTheDigest)
{
    /* The padded empty message is one block: 0x80 then zeros. */
    uint32_t block[16] = {0x80};
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // The transform updates the state in place, starting from MD5's standard initial values.
    md5_transform(state, block);
    uint8_t digest[16];
    // Each state word is written low byte first, so the digest's opening bytes d4 1d 8c d9 come
    // from the word 0xd98c1dd4.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

/* Keeps the library's context type in use, so the compiler sees both. */
TEST(Md5, CryptoLibraryContextCoexists)
{
    EXPECT_NE(sizeof(MD5_CTX), 0u);
    EXPECT_EQ(sizeof(tvx::MD5_CTX), 88u);
}

}  // namespace
