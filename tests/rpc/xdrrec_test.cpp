/*
 * Tests of the record-marking stream: fragment layout on the wire, the
 * keystream against bytes worked out here from the wire format, malformed
 * input, and interoperation both ways with the RPC library's own record
 * stream over a socket pair.
 */
#include "rpc/xdrrec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvxrpc::XDRREC_SETTINGS;

/* Sets the process's scrambling settings for one test and puts them back. */
struct SettingsScope {
    // The member initializer runs before the constructor body, so it captures the old settings.
    // Scopes may be nested in one test: they are destroyed in reverse order, and each puts back
    // what it found.
    XDRREC_SETTINGS saved = tvxrpc::xdrrec_settings;
    explicit SettingsScope(const XDRREC_SETTINGS &s) { tvxrpc::xdrrec_settings = s; }
    ~SettingsScope() { tvxrpc::xdrrec_settings = saved; }
};

// Changes only the on/off switch; the generator constants stay at their defaults, so a reader
// under with_scramble(0) can still decode what a writer under with_scramble(1) produced.
XDRREC_SETTINGS with_scramble(uint32_t on)
{
    XDRREC_SETTINGS s = tvxrpc::XDRREC_DEFAULT_SETTINGS;
    s.scramble = on;
    return s;
}

/* The keystream as the wire format defines it, kept apart from the code
 * under test. */
std::string keystream_xor(std::string bytes, uint32_t key, uint32_t a, uint32_t c, uint32_t m)
{
    // The state is held in 64 bits so that s * a + c cannot overflow with 32-bit operands before
    // it is cut to 32 bits.
    uint64_t s = key;
    for (char &ch : bytes) {
        // The byte is combined before the state advances, so the first byte meets the low byte of
        // the key itself. XOR undoes itself, which lets the tests use this one function both to
        // scramble and to unscramble.
        ch = static_cast<char>(static_cast<unsigned char>(ch) ^ (s & 0xFF));
        s = (s * a + c) & 0xFFFFFFFFu;
        // A modulus of 0 means no further reduction; it must be skipped because a remainder by
        // zero is undefined.
        if (m != 0)
            s %= m;
    }
    return bytes;
}

uint32_t be32(const std::string &s, size_t at)
{
    uint32_t v;
    // Copying avoids a misaligned read, since words may start at any offset. The caller must make
    // sure that at + 4 lies within the string.
    memcpy(&v, s.data() + at, 4);
    return ntohl(v);
}

// The reverse of be32: word(0x80000003) yields the bytes 80 00 00 03.
std::string word(uint32_t v)
{
    v = htonl(v);
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

/* A connection in memory: writes collect in `wire`, reads serve `input` in
 * pieces of at most `chunk` bytes, then fail as a closed peer does. */
struct MemConn {
    std::string wire;
    std::string input;
    size_t pos = 0;
    // By default large enough to put no practical limit on a read; tests lower it to split headers
    // and data across reads.
    size_t chunk = 1u << 30;
    // Counts callback calls, not bytes, so a test can tell whether header and data went out
    // together.
    int writes = 0;

    static int write_cb(void *h, const char *data, uint32_t len)
    {
        auto *c = static_cast<MemConn *>(h);
        c->wire.append(data, len);
        c->writes++;
        return static_cast<int>(len);
    }
    static int read_cb(void *h, char *buf, uint32_t len)
    {
        auto *c = static_cast<MemConn *>(h);
        // A read gets the smallest of what was asked for, the chunk limit and what is left. If
        // that is 0 the callback reports -1, so chunk must be at least 1 for any input to arrive.
        size_t n = std::min({static_cast<size_t>(len), c->chunk, c->input.size() - c->pos});
        if (n == 0)
            return -1;
        memcpy(buf, c->input.data() + c->pos, n);
        c->pos += n;
        return static_cast<int>(n);
    }
};

/* Our stream over a MemConn, destroyed with the test. */
struct OurStream {
    XDR xdrs{};
    MemConn conn;
    explicit OurStream(uint32_t sendsize = 0, uint32_t recvsize = 0)
    {
        // The stream is given the address of conn and passes it to the callbacks later, so an
        // OurStream must stay where it was built and not be copied or moved. A size of 0 selects
        // the default, 4000.
        tvxrpc::xdrrec_create(&xdrs, sendsize, recvsize, &conn, MemConn::read_cb,
                              MemConn::write_cb);
    }
    // The destructor body runs before the members are destroyed, so conn is still alive while the
    // stream is torn down.
    ~OurStream() { XDR_DESTROY(&xdrs); }
    bool put(const std::string &bytes)
    {
        // Ending the record with TRUE flushes it at once, so conn.wire holds the whole record when
        // this returns.
        xdrs.x_op = XDR_ENCODE;
        return XDR_PUTBYTES(&xdrs, bytes.data(), static_cast<u_int>(bytes.size())) &&
               tvxrpc::xdrrec_endofrecord(&xdrs, TRUE);
    }
    /* Reads n bytes, from the start of the next record unless `more`. */
    bool get(std::string *out, size_t n, bool more = false)
    {
        xdrs.x_op = XDR_DECODE;
        // The string is sized up front because XDR_GETBYTES writes straight into it. After a
        // failed read its contents mean nothing.
        out->assign(n, '\0');
        if (!more && !tvxrpc::xdrrec_skiprecord(&xdrs))
            return false;
        return n == 0 || XDR_GETBYTES(&xdrs, out->data(), static_cast<u_int>(n));
    }
};

/* Splits a wire image into fragments: header, then the bytes after it. */
struct Fragment {
    // The full header word with its flag bits: 0x80000000 marks the last fragment of a record,
    // 0x40000000 a scrambled one.
    uint32_t header;
    std::string body;
};
std::vector<Fragment> fragments(const std::string &wire)
{
    std::vector<Fragment> out;
    size_t at = 0;
    while (at + 4 <= wire.size()) {
        uint32_t h = be32(wire, at);
        // The low 30 bits are the length: 0xC0000007 gives 7. For a scrambled fragment this
        // includes the 4-byte key word.
        uint32_t len = h & 0x3FFFFFFFu;
        out.push_back({h, wire.substr(at + 4, len)});
        // Moves on by the length the header claims, even if substr returned less. A cut-off body
        // therefore leaves at beyond the end, and stray bytes after the last fragment leave it
        // short of the end; the check below catches both.
        at += 4 + len;
    }
    EXPECT_EQ(at, wire.size()) << "wire image ends inside a fragment";
    return out;
}

TEST(RecordSizes, SizeRuleSetsTheFragmentSize)
{
    struct Case {
        uint32_t requested;
        // Requests under 100 get the default 4000; others are rounded up to a multiple of 4, so
        // 101 becomes 104 and 4097 becomes 4100.
        uint32_t fixed;
    } cases[] = {{0, 4000}, {99, 4000}, {100, 100}, {101, 104}, {4000, 4000}, {4097, 4100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(tvxrpc::xdrrec_fix_buf_size(c.requested), c.fixed);
        OurStream s(c.requested, 0);
        // Twice the send size cannot fit in one fragment, so the first one is certain to be full.
        // No SettingsScope is used here: the header compared below has no scrambled bit, so the
        // process settings must have scrambling off.
        ASSERT_TRUE(s.put(std::string(c.fixed * 2, 'x')));
        auto frags = fragments(s.conn.wire);
        ASSERT_GE(frags.size(), 2u);
        EXPECT_EQ(frags[0].header, c.fixed - 4) << "a full fragment is send size on the wire";
    }
    /* The largest sizes stay within the 30-bit fragment length. */
    EXPECT_EQ(tvxrpc::xdrrec_fix_buf_size(0xFFFFFFFFu), tvxrpc::XDRREC_MAX_BUF_SIZE);
}

TEST(RecordLayout, PlainRecordOfThreeBytesIsOneFragment)
{
    SettingsScope scope(with_scramble(0));
    OurStream s;
    ASSERT_TRUE(s.put("abc"));
    // The header is the last-fragment bit plus the length 3.
    EXPECT_EQ(s.conn.wire, word(0x80000003u) + "abc");
    EXPECT_EQ(s.conn.writes, 1);
}

TEST(RecordLayout, ScrambledRecordCarriesKeyWordAndKeystream)
{
    SettingsScope scope(with_scramble(1));
    // This is a reference to the live global settings, not a copy, so it must be used for
    // comparison before another scope changes them.
    const XDRREC_SETTINGS &set = tvxrpc::xdrrec_settings;
    // The clock is read before the stream exists and again after the record is flushed, so the
    // key's time stamp must fall between the two, even if the second changes during the test.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    OurStream s;
    ASSERT_TRUE(s.put("abc"));
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    const std::string &w = s.conn.wire;
    ASSERT_EQ(w.size(), 11u);
    // Last bit, scrambled bit and length 7: four bytes of key word and three of data. With the
    // header that makes the 11 bytes checked above.
    EXPECT_EQ(be32(w, 0), 0xC0000007u);
    uint32_t key = be32(w, 4);
    // XOR with the same mix value takes it out again and leaves the time stamp.
    uint32_t stamp = key ^ set.key_mix;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The key word itself is sent unscrambled at offset 4; the keystream starts with the data at
    // offset 8.
    EXPECT_EQ(w.substr(8), keystream_xor("abc", key, set.multiplier, set.addend, set.modulus));

    /* A receiver whose own setting is off reads the same bytes back. */
    SettingsScope off(with_scramble(0));
    OurStream r;
    r.conn.input = w;
    std::string got;
    ASSERT_TRUE(r.get(&got, 3));
    EXPECT_EQ(got, "abc");
}

/* Scrambled fragments from fixed keys, their bytes worked out by hand. */
TEST(RecordLayout, GoldenScrambledFragmentsDecode)
{
    struct Case {
        const char *name;
        XDRREC_SETTINGS settings;
        uint32_t key;
        std::string plain;
        std::string scrambled;
    } cases[] = {
        /* S = 0x12345678: 'a' ^ 0x78 = 0x19; S = 0x12345678 * 1664525 +
         * 1013904223 mod 2^32 = 0x75432777: 'b' ^ 0x77 = 0x15; S = 0xCD305E6A:
         * 'c' ^ 0x6A = 0x09. */
        {"default generator", tvxrpc::XDRREC_DEFAULT_SETTINGS, 0x12345678u, "abc",
         "\x19\x15\x09"},
        /* S = 0xDEADBEEF, then ((S * 69069 + 1) mod 2^32) mod 65521 ... */
        {"own generator with modulus", {0, 69069u, 1u, 65521u, 0u}, 0xDEADBEEFu,
         std::string("\x00\x00\x00\x07\xff\xff\xff\xfe", 8),
         "\xef\x94\x39\x76\xf7\x6f\x55\xdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The helper is checked against the hand-made bytes first, so a mismatch in the decode
        // below points to the stream and not to the helper.
        ASSERT_EQ(keystream_xor(c.plain, c.key, c.settings.multiplier, c.settings.addend,
                                c.settings.modulus),
                  c.scrambled);
        // Only the key travels with a fragment. Multiplier, addend and modulus come from the
        // settings, so the receiver must have those the bytes were made with.
        SettingsScope scope(c.settings);
        OurStream r;
        // The length counts the key word: 3 plain bytes give the header 0xC0000007, 8 give
        // 0xC000000C.
        r.conn.input = word(0xC0000000u | static_cast<uint32_t>(c.plain.size() + 4)) +
                       word(c.key) + c.scrambled;
        std::string got;
        ASSERT_TRUE(r.get(&got, c.plain.size()));
        EXPECT_EQ(got, c.plain);
    }
}

TEST(RecordLayout, LongScrambledRecordGoesOutInFullFragments)
{
    SettingsScope scope(with_scramble(1));
    std::string record;
    // A fixed seed makes the same record on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; i++)
        record.push_back(static_cast<char>(rng()));
    OurStream s(4000, 4000);
    ASSERT_TRUE(s.put(record));
    auto frags = fragments(s.conn.wire);
    // Of 4000 buffer bytes, 4 go to the header and 4 to the key word, leaving 3992 for data. Two
    // full fragments carry 7984 bytes and the third the other 2016, so its length is 2016 + 4 =
    // 2020.
    ASSERT_EQ(frags.size(), 3u);
    EXPECT_EQ(frags[0].header, 0x40000000u | 3996u);
    EXPECT_EQ(frags[1].header, 0x40000000u | 3996u);
    EXPECT_EQ(frags[2].header, 0xC0000000u | (10000u - 2 * 3992u + 4u));
    const XDRREC_SETTINGS &set = tvxrpc::xdrrec_settings;
    std::string joined;
    // Each fragment has its own key word and starts a new keystream, so fragments are unscrambled
    // one by one and only then joined.
    for (const Fragment &f : frags)
        joined += keystream_xor(f.body.substr(4), be32(f.body, 0), set.multiplier, set.addend,
                                set.modulus);
    EXPECT_EQ(joined, record);

    OurStream r(0, 100); /* small input buffer: many refills inside fragments */
    r.conn.input = s.conn.wire;
    // Reads of 7 bytes do not line up with 4-byte words. The first read already ends inside the
    // key word, after the header and three of its bytes.
    r.conn.chunk = 7;
    std::string got;
    ASSERT_TRUE(r.get(&got, record.size()));
    EXPECT_EQ(got, record);
}

TEST(RecordLayout, RecordFillingTheBufferEndsWithEmptyLastFragment)
{
    // A plain payload of 3996 plus the header fills 4000 bytes, as does a scrambled one of 3992
    // plus header and key word. The full fragment, length 0xF9C = 3996, goes out without the last
    // bit, so another one must mark the end; when scrambled it still carries its key word, hence
    // length 4.
    struct Case {
        uint32_t scramble;
        size_t payload;
        uint32_t first;
        uint32_t last;
        size_t last_len;
    } cases[] = {{0, 3996, 0x00000F9Cu, 0x80000000u, 0}, {1, 3992, 0x40000F9Cu, 0xC0000004u, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scramble);
        SettingsScope scope(with_scramble(c.scramble));
        OurStream s(4000, 4000);
        ASSERT_TRUE(s.put(std::string(c.payload, 'z')));
        auto frags = fragments(s.conn.wire);
        ASSERT_EQ(frags.size(), 2u);
        EXPECT_EQ(frags[0].header, c.first);
        EXPECT_EQ(frags[1].header, c.last);
        EXPECT_EQ(frags[1].body.size(), c.last_len);
    }
}

TEST(RecordReading, EachFragmentFollowsItsOwnScrambledBit)
{
    SettingsScope scope(with_scramble(0));
    const XDRREC_SETTINGS &set = tvxrpc::xdrrec_settings;
    uint32_t key = 0x0BADF00Du;
    OurStream r;
    // One record made of a plain fragment and a scrambled one of length 9, 4 for the key word and
    // 5 for the text. The local setting is off, so only the header bit can tell the reader to
    // unscramble.
    r.conn.input = word(0x00000004u) + "plan" + word(0xC0000009u) + word(key) +
                   keystream_xor("mixed", key, set.multiplier, set.addend, set.modulus);
    std::string got;
    ASSERT_TRUE(r.get(&got, 9));
    EXPECT_EQ(got, "planmixed");
    EXPECT_FALSE(r.get(&got, 1, true)) << "reading past the last fragment fails";
}

TEST(RecordReading, SkipRecordDiscardsHalfReadRecord)
{
    OurStream r;
    // The first record has two fragments, as its first header lacks the last bit.
    r.conn.input = word(0x00000004u) + "aaaa" + word(0x80000004u) + "bbbb" +
                   word(0x80000004u) + "cccc";
    r.conn.chunk = 3;
    std::string got;
    // On a new stream the skip inside get has nothing to discard, so this reads from the first
    // record. The next get must drop the rest of "aaaa" and also the whole "bbbb" fragment before
    // it reaches "cccc".
    ASSERT_TRUE(r.get(&got, 2));
    EXPECT_EQ(got, "aa");
    ASSERT_TRUE(r.get(&got, 4));
    EXPECT_EQ(got, "cccc");
    EXPECT_TRUE(tvxrpc::xdrrec_eof(&r.xdrs));
}

TEST(RecordReading, EofTellsWhetherAnotherRecordIsBuffered)
{
    OurStream r;
    r.conn.input = word(0x80000004u) + "aaaa" + word(0x80000004u) + "bbbb";
    std::string got;
    ASSERT_TRUE(r.get(&got, 4));
    // Both records fit in one read, so the second is already waiting in the input buffer.
    EXPECT_FALSE(tvxrpc::xdrrec_eof(&r.xdrs));
    ASSERT_TRUE(r.get(&got, 4));
    EXPECT_EQ(got, "bbbb");
    EXPECT_TRUE(tvxrpc::xdrrec_eof(&r.xdrs));
    // Running out of input between records is an ordinary end and does not mark the stream as
    // failed.
    EXPECT_FALSE(tvxrpc::xdrrec_failed(&r.xdrs));
}

/* A scrambled fragment too short for its key word cannot be framed; the
 * stream refuses everything after it instead of reading garbage headers. */
TEST(RecordReading, ScrambledFragmentShorterThanKeyWordFailsTheStream)
{
    for (uint32_t len = 0; len < 4; len++) {
        SCOPED_TRACE(len);
        OurStream r;
        // A well-formed record follows the bad fragment, so the refusals below show that the
        // failure lasts and that the reader does not pick up again at the next header.
        r.conn.input = word(0xC0000000u | len) + std::string(len, 'k') + word(0x80000004u) +
                       "next";
        std::string got;
        EXPECT_FALSE(r.get(&got, 1));
        EXPECT_TRUE(tvxrpc::xdrrec_failed(&r.xdrs));
        EXPECT_FALSE(tvxrpc::xdrrec_skiprecord(&r.xdrs));
        EXPECT_TRUE(tvxrpc::xdrrec_eof(&r.xdrs));
        // Passing true leaves out the skip, so this tries the byte read itself on the failed
        // stream.
        EXPECT_FALSE(r.get(&got, 4, true));
    }
}

TEST(RecordReading, ReadFailureFailsTheRead)
{
    OurStream r;
    // The header promises 8 bytes but only 4 follow, so the next call of the read callback returns
    // -1 in the middle of the fragment.
    r.conn.input = word(0x80000008u) + "half";
    std::string got;
    EXPECT_FALSE(r.get(&got, 8));
    EXPECT_TRUE(tvxrpc::xdrrec_failed(&r.xdrs));
}

TEST(RecordWriting, WriteFailureFailsTheRecord)
{
    struct Refuse {
        // Reporting one byte fewer than was asked for must count as a failed write, not as partial
        // success.
        static int write_cb(void *, const char *, uint32_t len) { return static_cast<int>(len) - 1; }
    };
    XDR xdrs{};
    // OurStream is tied to MemConn's write callback, so the stream is built by hand. The null
    // handle does no harm because Refuse ignores it and the test only encodes.
    tvxrpc::xdrrec_create(&xdrs, 0, 0, nullptr, MemConn::read_cb, Refuse::write_cb);
    xdrs.x_op = XDR_ENCODE;
    uint32_t v = 5;
    // This succeeds because the word only goes into the output buffer; the failure appears when
    // the record is flushed.
    ASSERT_TRUE(xdr_uint32_t(&xdrs, &v));
    EXPECT_FALSE(tvxrpc::xdrrec_endofrecord(&xdrs, TRUE));
    XDR_DESTROY(&xdrs);
}

/* The library's long is 64 bits: 32-bit wire words sign-extend on reading
 * and are cut to 32 bits on writing. */
/* The room a coder sizes its runs to: a reservation of the room succeeds,
 * one byte word more fails, and past a fragment's end the room is the next
 * fragment's, in plain and scrambled records. */
TEST(RecordWriting, EncodeRoomIsWhatOneReservationCanTake)
{
    for (uint32_t scramble : {0u, 1u}) {
        SCOPED_TRACE(scramble);
        SettingsScope scope(with_scramble(scramble));
        OurStream s(100, 100);
        s.xdrs.x_op = XDR_ENCODE;
        auto room = [&] {
            // Starting from an impossible value exposes a control call that reports success
            // without storing the room.
            uint32_t r = 0xFFFFFFFFu;
            EXPECT_TRUE(s.xdrs.x_ops->x_control(&s.xdrs, tvxrpc::XDRREC_ENCODE_ROOM, &r));
            return r;
        };
        const uint32_t first = room();
        // Must stop the test on failure: first - 8 below is unsigned and would wrap around.
        ASSERT_GT(first, 8u);
        ASSERT_TRUE(XDR_PUTBYTES(&s.xdrs, "abcdefgh", 8));
        EXPECT_EQ(room(), first - 8);
        // The refused reservation must leave the stream as it was, since the next line still gets
        // the full room. That one uses it up, so the room drops to 0.
        EXPECT_EQ(XDR_INLINE(&s.xdrs, first - 8 + 4), nullptr);
        EXPECT_NE(XDR_INLINE(&s.xdrs, first - 8), nullptr);
        EXPECT_EQ(room(), 0u);
        // With no room left, these four bytes have to go into a new fragment, and the room is then
        // counted from there.
        ASSERT_TRUE(XDR_PUTBYTES(&s.xdrs, "ijkl", 4));
        const uint32_t next = room();
        EXPECT_GT(next, 0u);
        // A send size of 100 less the 4-byte header leaves at most 96 bytes in any fragment.
        EXPECT_LE(next, 96u);
        EXPECT_NE(XDR_INLINE(&s.xdrs, next), nullptr);
        ASSERT_TRUE(tvxrpc::xdrrec_endofrecord(&s.xdrs, TRUE));

        uint32_t r = 0;
        EXPECT_FALSE(s.xdrs.x_ops->x_control(&s.xdrs, 1, &r)) << "another request";
        s.xdrs.x_op = XDR_DECODE;
        EXPECT_FALSE(s.xdrs.x_ops->x_control(&s.xdrs, tvxrpc::XDRREC_ENCODE_ROOM, &r))
            << "no room while decoding";
    }
}

TEST(RecordWords, LongsAreThirtyTwoBitsOnTheWire)
{
    SettingsScope scope(with_scramble(0));
    // Bits above the low 32 are lost, so 0x100000002 is sent and read as 2. 0xFFFFFFFF is positive
    // as a 64-bit long but comes back as -1, because bit 31 is taken as the sign.
    struct Case {
        long put;
        uint32_t wire;
        long got;
    } cases[] = {{-1, 0xFFFFFFFFu, -1},
                 {0x100000002L, 2u, 2},
                 {0x7FFFFFFF, 0x7FFFFFFFu, 0x7FFFFFFF},
                 {static_cast<long>(INT32_MIN), 0x80000000u, static_cast<long>(INT32_MIN)},
                 {0xFFFFFFFFL, 0xFFFFFFFFu, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        OurStream s;
        s.xdrs.x_op = XDR_ENCODE;
        ASSERT_TRUE(XDR_PUTLONG(&s.xdrs, &c.put));
        ASSERT_TRUE(tvxrpc::xdrrec_endofrecord(&s.xdrs, TRUE));
        EXPECT_EQ(s.conn.wire, word(0x80000004u) + word(c.wire));
        for (uint32_t scramble : {0u, 1u}) {
            SettingsScope inner(with_scramble(scramble));
            OurStream w;
            // The word goes in as raw bytes already in network order, so the reading side is
            // tested without relying on XDR_PUTLONG.
            ASSERT_TRUE(w.put(word(c.wire)));
            OurStream r;
            r.conn.input = w.conn.wire;
            r.xdrs.x_op = XDR_DECODE;
            long got = 0;
            ASSERT_TRUE(tvxrpc::xdrrec_skiprecord(&r.xdrs));
            ASSERT_TRUE(XDR_GETLONG(&r.xdrs, &got));
            EXPECT_EQ(got, c.got);
            uint32_t u = 0;
            r.conn.input = w.conn.wire;
            // Rewinding serves the same image once more, as a second record on the same stream, to
            // read the word as unsigned this time.
            r.conn.pos = 0;
            ASSERT_TRUE(tvxrpc::xdrrec_skiprecord(&r.xdrs));
            ASSERT_TRUE(xdr_uint32_t(&r.xdrs, &u));
            EXPECT_EQ(u, c.wire);
        }
    }
}

/* Interoperation with the library's own record stream over a socket pair. */

struct Payload {
    std::string data;
};

// One filter for both directions: a length word, then the bytes, which xdr_opaque pads to a
// multiple of 4. On encoding len is the real size; on decoding xdr_u_int overwrites it.
bool_t xdr_payload(XDR *x, Payload *p)
{
    u_int len = static_cast<u_int>(p->data.size());
    if (!xdr_u_int(x, &len))
        return FALSE;
    if (x->x_op == XDR_DECODE) {
        // Limits a decoded length to 16 MiB before memory is allocated for it, so a misread length
        // word ends in a failure and not in a huge allocation.
        if (len > (1u << 24))
            return FALSE;
        p->data.assign(len, '\0');
    }
    return xdr_opaque(x, p->data.data(), len);
}

int fd_read(void *h, char *buf, uint32_t len)
{
    ssize_t n = read(*static_cast<int *>(h), buf, len);
    // End of file, which read reports as 0, is turned into -1 like an error, so the streams see a
    // closed peer as a failure.
    return n > 0 ? static_cast<int>(n) : -1;
}

int fd_write(void *h, const char *data, uint32_t len)
{
    size_t done = 0;
    // A socket may accept only part of the data, so writing goes on until all of it is out. The
    // caller gets either the full length or -1.
    while (done < len) {
        ssize_t n = write(*static_cast<int *>(h), data + done, len - done);
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

// The library's callbacks take void pointers and an int length; these two adapters only convert
// the types, so both streams share the same socket code.
int lib_read(void *h, void *buf, int len)
{
    return fd_read(h, static_cast<char *>(buf), static_cast<uint32_t>(len));
}

int lib_write(void *h, void *data, int len)
{
    return fd_write(h, static_cast<const char *>(data), static_cast<uint32_t>(len));
}

struct SocketPair {
    int fd[2] = {-1, -1};
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    // After a failure the descriptors stay -1 and the destructor skips them.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

/* A call record: call header with null credentials, then the payload. */
bool encode_call(XDR *x, uint32_t xid, Payload *p)
{
    // Zeroing the message also sets both authentication lengths to 0, which gives the empty
    // credentials.
    rpc_msg call{};
    call.rm_xid = xid;
    call.rm_direction = CALL;
    call.rm_call.cb_rpcvers = 2;
    call.rm_call.cb_prog = 300272;
    call.rm_call.cb_vers = 2;
    // The procedure number is derived from the id, for example 70 % 67 = 3, so decode_call can
    // check that two separate header fields belong together.
    call.rm_call.cb_proc = xid % 67;
    call.rm_call.cb_cred.oa_flavor = AUTH_NONE;
    call.rm_call.cb_verf.oa_flavor = AUTH_NONE;
    x->x_op = XDR_ENCODE;
    return xdr_callmsg(x, &call) && xdr_payload(x, p);
}

bool decode_call(XDR *x, uint32_t *xid, Payload *p)
{
    // Storage for the credential body in the first half and the verifier body in the second, so
    // the decoder has somewhere to put them.
    char bodies[2 * MAX_AUTH_BYTES];
    rpc_msg call{};
    call.rm_call.cb_cred.oa_base = bodies;
    call.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;
    x->x_op = XDR_DECODE;
    if (!xdr_callmsg(x, &call) || !xdr_payload(x, p))
        return false;
    *xid = static_cast<uint32_t>(call.rm_xid);
    return call.rm_call.cb_prog == 300272 && call.rm_call.cb_proc == *xid % 67;
}

bool encode_reply(XDR *x, uint32_t xid, Payload *p)
{
    rpc_msg reply{};
    reply.rm_xid = xid;
    reply.rm_direction = REPLY;
    reply.rm_reply.rp_stat = MSG_ACCEPTED;
    reply.acpted_rply.ar_verf.oa_flavor = AUTH_NONE;
    reply.acpted_rply.ar_stat = SUCCESS;
    // The results are not encoded separately: xdr_replymsg calls proc on where itself for an
    // accepted, successful reply. decode_reply uses the same pair to fill its payload.
    reply.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(p);
    reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_payload);
    x->x_op = XDR_ENCODE;
    return xdr_replymsg(x, &reply);
}

bool decode_reply(XDR *x, uint32_t *xid, Payload *p)
{
    rpc_msg reply{};
    reply.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(p);
    reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_payload);
    x->x_op = XDR_DECODE;
    if (!xdr_replymsg(x, &reply))
        return false;
    *xid = static_cast<uint32_t>(reply.rm_xid);
    return reply.rm_reply.rp_stat == MSG_ACCEPTED && reply.acpted_rply.ar_stat == SUCCESS;
}

/* Payload sizes: random ones, and those that make a call record (40 bytes of
 * header, 4 of length, the padded payload) fill one or two fragments exactly
 * or miss by a word. */
std::vector<size_t> payload_sizes(std::mt19937 &rng, uint32_t sendsize)
{
    std::vector<size_t> sizes = {0, 1, 3};
    // The actual buffer size is needed, not the requested one: a request of 0 means 4000.
    uint32_t fixed = tvxrpc::xdrrec_fix_buf_size(sendsize);
    for (uint32_t frags = 1; frags <= 2; frags++) {
        // The 44 bytes are the 40-byte call header and the length word. For a send size of 100,
        // one fragment holds 96 bytes, so 96 - 44 = 52 fills it exactly. Going 9 bytes to either
        // side covers each padding remainder and the neighbouring words.
        long exact = static_cast<long>(frags * (fixed - 4)) - 44;
        for (long d = -9; d <= 9; d++)
            if (exact + d >= 0)
                sizes.push_back(static_cast<size_t>(exact + d));
    }
    for (int i = 0; i < 12; i++)
        sizes.push_back(rng() % (3 * fixed + 500));
    return sizes;
}

std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The parameter is the random seed, which fixes all four buffer sizes and every payload, so a
// failing case can be repeated from its number.
class RecordInterop : public ::testing::TestWithParam<int> {};

TEST_P(RecordInterop, OurCallsReadByLibraryAndLibraryRepliesReadByUs)
{
    SettingsScope scope(with_scramble(0));
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    static const uint32_t sendsizes[] = {0, 100, 104, 512, 1024, 4000, 9000};
    uint32_t our_send = sendsizes[rng() % 7];
    uint32_t our_recv = sendsizes[rng() % 7];
    uint32_t lib_send = sendsizes[rng() % 7];
    uint32_t lib_recv = sendsizes[rng() % 7];
    std::vector<std::string> calls;
    for (size_t n : payload_sizes(rng, our_send))
        calls.push_back(random_bytes(rng, n));
    std::vector<std::string> replies;
    for (size_t n : payload_sizes(rng, lib_send))
        replies.push_back(random_bytes(rng, n));

    SocketPair sp;
    XDR ours{};
    XDR lib{};
    tvxrpc::xdrrec_create(&ours, our_send, our_recv, &sp.fd[0], fd_read, fd_write);
    ::xdrrec_create(&lib, lib_send, lib_recv, &sp.fd[1], lib_read, lib_write);

    /* Each side writes from its own thread so that records longer than the
     * socket buffer cannot stall the test. */
    bool our_writes_ok = true;
    std::thread our_writer([&] {
        for (size_t i = 0; i < calls.size(); i++) {
            Payload p{calls[i]};
            our_writes_ok = our_writes_ok && encode_call(&ours, static_cast<uint32_t>(i), &p) &&
                            tvxrpc::xdrrec_endofrecord(&ours, TRUE);
        }
    });
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(calls[i].size());
        Payload got;
        uint32_t xid = 0;
        lib.x_op = XDR_DECODE;
        ASSERT_TRUE(::xdrrec_skiprecord(&lib));
        ASSERT_TRUE(decode_call(&lib, &xid, &got));
        EXPECT_EQ(xid, i);
        EXPECT_EQ(got.data, calls[i]);
    }
    // The writer must finish before the directions are swapped. An XDR has a single x_op, so a
    // stream cannot encode in one thread while it decodes in another.
    our_writer.join();
    EXPECT_TRUE(our_writes_ok);

    bool lib_writes_ok = true;
    std::thread lib_writer([&] {
        for (size_t i = 0; i < replies.size(); i++) {
            Payload p{replies[i]};
            lib_writes_ok = lib_writes_ok && encode_reply(&lib, static_cast<uint32_t>(i), &p) &&
                            ::xdrrec_endofrecord(&lib, TRUE);
        }
    });
    // The roles are now reversed: the library writes the replies and our stream reads them from
    // the same sockets, keeping its state from the first half.
    for (size_t i = 0; i < replies.size(); i++) {
        SCOPED_TRACE(replies[i].size());
        Payload got;
        uint32_t xid = 0;
        ours.x_op = XDR_DECODE;
        ASSERT_TRUE(tvxrpc::xdrrec_skiprecord(&ours));
        ASSERT_TRUE(decode_reply(&ours, &xid, &got));
        EXPECT_EQ(xid, i);
        EXPECT_EQ(got.data, replies[i]);
    }
    lib_writer.join();
    EXPECT_TRUE(lib_writes_ok);
    EXPECT_TRUE(tvxrpc::xdrrec_eof(&ours));
    XDR_DESTROY(&ours);
    XDR_DESTROY(&lib);
}

// Range leaves out its end, so the seeds are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, RecordInterop, ::testing::Range(1, 9));

/* Scrambled records between two of our streams, over the same sizes. */
TEST(RecordScrambledRoundTrip, RandomRecordsComeBackWhole)
{
    std::mt19937 rng(99);
    for (uint32_t sendsize : {100u, 1024u, 4000u}) {
        SCOPED_TRACE(sendsize);
        SettingsScope on(with_scramble(1));
        // One stream writes all records into a single wire image, which is read only afterwards,
        // so record boundaries fall anywhere in the reader's buffer.
        OurStream w(sendsize, 0);
        std::vector<std::string> calls;
        for (size_t n : payload_sizes(rng, sendsize)) {
            calls.push_back(random_bytes(rng, n));
            Payload p{calls.back()};
            ASSERT_TRUE(encode_call(&w.xdrs, static_cast<uint32_t>(calls.size() - 1), &p));
            ASSERT_TRUE(tvxrpc::xdrrec_endofrecord(&w.xdrs, TRUE));
        }
        // The reader's setting is off, so it must go by the header bits. This scope ends before
        // the outer one, which then restores the original settings.
        SettingsScope off(with_scramble(0));
        OurStream r(0, static_cast<uint32_t>(rng() % 5000));
        r.conn.input = w.conn.wire;
        // The 1 is needed because a chunk of 0 would make read_cb report a closed connection.
        r.conn.chunk = 1 + rng() % 3000;
        for (size_t i = 0; i < calls.size(); i++) {
            Payload got;
            uint32_t xid = 0;
            ASSERT_TRUE(tvxrpc::xdrrec_skiprecord(&r.xdrs));
            ASSERT_TRUE(decode_call(&r.xdrs, &xid, &got));
            EXPECT_EQ(xid, i);
            EXPECT_EQ(got.data, calls[i]);
        }
    }
}

}  // namespace
