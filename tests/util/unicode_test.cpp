/*
 * Tests of the text conversions and case mapping: every 16-bit unit against
 * an independent UTF-8 oracle (tests/util/ucs2_all_units.utf8), bounded and
 * copying forms, the code page, and the Unicode 3.2 case tables.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using U16 = std::u16string;

// The pointer is good only as long as the string. Passing a temporary, as in w(u"abc"), works
// because it lives until the end of the full expression; storing the result for a later statement
// would leave it dangling.
const uint16_t *w(const U16 &s)
{
    return reinterpret_cast<const uint16_t *>(s.c_str());
}

// Takes an explicit count, so zero units and terminators can be part of a comparison.
U16 u16(const uint16_t *p, size_t n)
{
    return U16(reinterpret_cast<const char16_t *>(p), n);
}

// A file that cannot be opened gives an empty string, which the size check in SetUp reports.
// Binary mode matters because the data contains the bytes of CR and LF, which text mode may
// translate.
std::string fixture_bytes()
{
    const char *root = getenv("TVX_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/tests/util/ucs2_all_units.utf8";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Every 16-bit unit, against the UTF-8 that Python's 'surrogatepass' codec
 * gives for it, in both directions and through the code page. */
class AllUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        oracle = fixture_bytes();
        // 128 units take one byte, 1920 take two and the other 63488 take three: 128 + 3840 +
        // 190464 = 194432. A failure here keeps the test body from running on bad data.
        ASSERT_EQ(oracle.size(), 194432u) << "fixture missing or damaged";
        for (uint32_t u = 0; u <= 0xFFFF; u++)
            units.push_back(static_cast<uint16_t>(u));
    }
    std::string oracle;
    std::vector<uint16_t> units;
};

TEST_F(AllUnits, EncodeMatchesOracle)
{
    /* The oracle encodes each unit on its own; in the run of all units the
     * last high surrogate meets the first low one, and that pair is one
     * character, U+10FC00. */
    std::string expected = oracle;
    // These are U+DBFF and U+DC00 encoded separately, six bytes that become four, so the expected
    // size falls from 194432 to 194430.
    const std::string apart = "\xED\xAF\xBF\xED\xB0\x80";
    size_t at = expected.find(apart);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, apart.size(), "\xF4\x8F\xB0\x80");
    // The count has to be explicit: unit 0 comes first, and a length taken up to the terminator
    // would be zero.
    EXPECT_EQ(utf8_len_of_ucs2(units.data(), 0x10000), expected.size());
    std::string out(expected.size(), '\0');
    // The output has exactly the expected size, so the conversion must succeed without room for a
    // terminator.
    size_t n = ucs2_to_utf8_n(units.data(), out.data(), units.size(), out.size(), nullptr);
    EXPECT_EQ(n, expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of almost 200000
    // bytes.
    EXPECT_TRUE(out == expected);
}

TEST_F(AllUnits, DecodeMatchesOracle)
{
    // One unit more than needed: a decoder that produced too much would return 65537 instead of
    // being stopped by the bound.
    std::vector<uint16_t> out(units.size() + 1, 0xEEEE);
    size_t n = utf8_to_ucs2_n(oracle.data(), out.data(), oracle.size(), out.size(), nullptr);
    ASSERT_EQ(n, units.size());
    out.resize(n);
    EXPECT_TRUE(out == units);
}

TEST_F(AllUnits, CodePageRoundTripsEveryUnitButZero)
{
    // Unit 0 would end the text at once, so it is left out here, and its single byte is skipped in
    // the oracle below.
    std::vector<uint16_t> text(units.begin() + 1, units.end());
    text.push_back(0);
    char *ansi = ucs2_to_ansi_dup(text.data());
    // The oracle is used without joining U+DBFF and U+DC00: towards the code page they stay two
    // sequences of three bytes, whereas ucs2_to_utf8_n makes them one of four.
    EXPECT_TRUE(std::string(ansi) == oracle.substr(1));
    uint16_t *back = ansi_to_ucs2_ndup(ansi, SQL_NTS);
    EXPECT_EQ(ucs2_strlen(back), 0xFFFFu);
    // The size includes the terminator appended to text, so the end of the converted copy is
    // compared too.
    EXPECT_EQ(memcmp(back, text.data(), text.size() * 2), 0);
    free(back);
    free(ansi);
}

struct EncodeCase {
    U16 units;
    std::string bytes;
};
/* The UTF-8 bytes in hexadecimal. */
void PrintTo(const EncodeCase &c, std::ostream *os)
{
    static const char digits[] = "0123456789ABCDEF";
    *os << "utf8_";
    // The bytes are read as unsigned char because a negative char would give a negative index into
    // digits. 0xC3 prints as digits[12] and digits[3], "C3".
    for (unsigned char b : c.bytes)
        *os << digits[b >> 4] << digits[b & 15];
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, GivesBytesAndDecodesBack)
{
    const auto &c = GetParam();
    // Both conversions return heap copies that the test frees. Decoding starts from the encoder's
    // own output, so a row checks the exact bytes and the way back.
    char *utf8 = ucs2_to_utf8_dup(w(c.units));
    EXPECT_EQ(std::string(utf8), c.bytes);
    uint16_t *back = utf8_to_ucs2_dup(utf8);
    EXPECT_EQ(u16(back, ucs2_strlen(back)), c.units);
    free(back);
    free(utf8);
}

// Literals such as "\xDD1E" "b" are split on purpose: a hexadecimal escape takes every hex digit
// that follows, and b would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Unicode, Encode,
    ::testing::Values(EncodeCase{u"\u00e9", "\xC3\xA9"}, EncodeCase{u"\u20ac", "\xE2\x82\xAC"},
                      /* a surrogate pair is one character of four bytes */
                      EncodeCase{u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                      EncodeCase{u"\xD800\xDC00", "\xF0\x90\x80\x80"},
                      EncodeCase{u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
                      EncodeCase{u"a\xD834\xDD1E" "b", "a\xF0\x9D\x84\x9E" "b"},
                      /* lone surrogates, and a low one before a high one, stay units */
                      EncodeCase{u"\xD83D" "a", "\xED\xA0\xBD" "a"},
                      EncodeCase{u"\xDE00", "\xED\xB8\x80"},
                      EncodeCase{u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
                      EncodeCase{u"A\u07ff\u0800", "A\xDF\xBF\xE0\xA0\x80"}, EncodeCase{u"", ""}));

// The name ends up in the test's name through the generator at the end of the instantiation, so it
// must be unique and hold only letters and digits.
struct DecodeCase {
    const char *name;
    std::string bytes;
    U16 units; /* what decodes before the conversion stops */
};
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, StopsWhereTheTextStopsBeingValid)
{
    const auto &c = GetParam();
    uint16_t out[16] = {};
    // The input goes in without a length, so its NUL ends it; the returned count tells how many
    // units came before the stop, and invalid input gives no other sign here.
    size_t n = utf8_to_ucs2(c.bytes.c_str(), out, 16);
    EXPECT_EQ(u16(out, n), c.units);
}

// Worked values: F7 BF BF BF carries 0x1FFFFF, whose low 16 bits are 0xFFFF. F0 81 81 81 carries
// 0x1000 + 0x40 + 1 = 0x1041, which fits one unit although four bytes were used. C0 81 gives 1 in
// the same way.
INSTANTIATE_TEST_SUITE_P(
    Unicode, Decode,
    ::testing::Values(DecodeCase{"FourByteGivesASurrogatePair", "\xF0\x9F\x98\x80",
                                 u"\xD83D\xDE00"},
                      /* a pair sent unit by unit arrives as the same pair */
                      DecodeCase{"PairUnitByUnitArrivesWhole", "\xED\xA0\xBD\xED\xB8\x80",
                                 u"\xD83D\xDE00"},
                      DecodeCase{"FourByteAbove10FFFFKeepsLow16Bits", "\xF7\xBF\xBF\xBF",
                                 u"\xFFFF"},
                      DecodeCase{"OverlongFourByteIsOneUnit", "\xF0\x81\x81\x81", u"\u1041"},
                      DecodeCase{"LoneContinuation", "A\x80" "B", u"A"},
                      DecodeCase{"LeadF8", "A\xF8" "B", u"A"},
                      DecodeCase{"LeadNotFollowedByContinuation", "A\xC3\x41", u"A"},
                      DecodeCase{"OverlongAccepted", "\xC0\x81", u"\u0001"},
                      DecodeCase{"EncodedSurrogateAccepted", "\xED\xA0\xBD", u"\xD83D"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unicode, BoundedEncodeStopsBeforeACharacterThatDoesNotFit)
{
    U16 text = u"A\u20ac\u20ac";
    char out[8] = {};
    uint16_t consumed = 99;
    // A and one euro fill the 4 bytes. The consumed count is in input units, here 2, so a caller
    // can go on with the second euro at w(text) + 2.
    EXPECT_EQ(ucs2_to_utf8_n(w(text), out, 3, 4, &consumed), 4u);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(std::string(out, 4), "A\xE2\x82\xAC");

    /* a 0 unit inside the count is converted like any other */
    U16 with_nul(u"a\0b", 3);
    EXPECT_EQ(ucs2_to_utf8_n(w(with_nul), out, 3, 8, &consumed), 3u);
    EXPECT_EQ(std::string(out, 3), std::string("a\0b", 3));
    // After A only 2 of the 3 bytes are left, too few for a euro, so the output ends there instead
    // of holding part of one.
    EXPECT_EQ(ucs2_to_utf8(w(text), out, 3), 1u);
}

TEST(Unicode, BoundedDecodeStopsBeforeASequenceRunningPastTheBound)
{
    uint16_t out[4] = {};
    uint16_t consumed = 99;
    // The input bound of 3 bytes cuts the euro after its second byte. Only A is decoded, and
    // consumed, counted in bytes here, stays at 1 so the rest can be completed later.
    EXPECT_EQ(utf8_to_ucs2_n("A\xE2\x82\xAC", out, 3, 4, &consumed), 1u);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(utf8_to_ucs2_n(std::string("a\0b", 3).c_str(), out, 3, 4, &consumed), 3u);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(utf8_to_ucs2_n("abc", out, 3, 2, &consumed), 2u);
    EXPECT_EQ(consumed, 2);
    /* a surrogate pair is never split by the bound on units */
    EXPECT_EQ(utf8_to_ucs2_n("A\xF0\x9F\x98\x80", out, 5, 2, &consumed), 1u);
    EXPECT_EQ(consumed, 1);
    // With room for 3 units the pair fits: A gives one unit from one byte, and the four-byte
    // sequence gives two, which makes 3 units from 5 bytes.
    EXPECT_EQ(utf8_to_ucs2_n("A\xF0\x9F\x98\x80", out, 5, 3, &consumed), 3u);
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(u16(out, 3), U16(u"A\xD83D\xDE00"));
}

TEST(Unicode, BoundedEncodeKeepsASurrogatePairWhole)
{
    U16 text = u"A\xD83D\xDE00";
    char out[8] = {};
    uint16_t consumed = 99;
    EXPECT_EQ(ucs2_to_utf8_n(w(text), out, 3, 4, &consumed), 1u) << "room for A only";
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(ucs2_to_utf8_n(w(text), out, 3, 5, &consumed), 5u);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(std::string(out, 5), "A\xF0\x9F\x98\x80");
    /* a count that ends inside the pair leaves its high surrogate alone */
    EXPECT_EQ(ucs2_to_utf8_n(w(text), out, 2, 8, &consumed), 4u);
    EXPECT_EQ(std::string(out, 4), "A\xED\xA0\xBD");
    char copy[5];
    // The size includes the NUL, which leaves 4 bytes for text. A and the pair need 1 + 4 = 5, so
    // the pair is dropped whole and -1 reports the cut.
    EXPECT_EQ(ucs2_to_utf8_copy(w(text), copy, sizeof copy, nullptr), -1);
    EXPECT_STREQ(copy, "A");
}

TEST(Unicode, StrlenCountsLeadBytes)
{
    EXPECT_EQ(utf8_strlen("a\xC3\xA9\xE2\x82\xAC", SQL_NTS), 3u);
    // The length is in bytes: 3 covers a and the two bytes of e-acute, so the count is 2.
    EXPECT_EQ(utf8_strlen("a\xC3\xA9\xE2\x82\xAC", 3), 2u);
    EXPECT_EQ(utf8_strlen("", SQL_NTS), 0u);
    EXPECT_EQ(utf8_strlen(nullptr, SQL_NTS), 0u);
    EXPECT_EQ(ucs2_strlen(w(u"abc")), 3u);
    // Sizes add up per character: 1 + 2 + 3 = 6 bytes. The call after it counts only the first two
    // units and gets 1 + 2 = 3.
    EXPECT_EQ(utf8_len_of_ucs2(w(u"a\u00e9\u20ac"), SQL_NTS), 6u);
    EXPECT_EQ(utf8_len_of_ucs2(w(u"a\u00e9\u20ac"), 2), 3u);
    /* a four-byte lead may give two units; a pair takes four bytes */
    EXPECT_EQ(utf8_strlen("a\xF0\x9F\x98\x80", SQL_NTS), 3u);
    EXPECT_EQ(utf8_len_of_ucs2(w(u"a\xD83D\xDE00"), SQL_NTS), 5u);
    // The count ends between the two surrogates, so the high one is measured alone as three bytes:
    // 1 + 3 = 4.
    EXPECT_EQ(utf8_len_of_ucs2(w(u"a\xD83D\xDE00"), 2), 4u);
}

TEST(Unicode, NdupTakesTheGivenLength)
{
    // The length is in units of the source, so here it counts two units, and in the call the other
    // way it counts three bytes. Both copies are terminated.
    char *s = ucs2_to_utf8_ndup(w(u"a\u00e9\u20ac"), 2);
    EXPECT_STREQ(s, "a\xC3\xA9");
    free(s);
    uint16_t *ws = utf8_to_ucs2_ndup("a\xC3\xA9\xE2\x82\xAC", 3);
    EXPECT_EQ(u16(ws, ucs2_strlen(ws)), U16(u"a\u00e9"));
    free(ws);
    // A NULL text gives NULL, unlike str_ndup, which turns it into an empty copy.
    EXPECT_EQ(ucs2_to_utf8_dup(nullptr), nullptr);
    EXPECT_EQ(utf8_to_ucs2_ndup(nullptr, 3), nullptr);
}

// The size counts the NUL as well: 7 holds all 6 bytes, 6 leaves room for 5 and so for a and
// e-acute only, and 3 leaves 2, which is enough for a but not for e-acute after it.
struct CopyCase {
    size_t size;
    int rc;
    std::string text; /* what the buffer holds before its NUL */
};
void PrintTo(const CopyCase &c, std::ostream *os) { *os << "size " << c.size; }

class Utf8Copy : public ::testing::TestWithParam<CopyCase> {};

/* a, e-acute, euro: 1 + 2 + 3 bytes; a cut never splits a character */
TEST_P(Utf8Copy, CutsToWholeCharacters)
{
    const auto &c = GetParam();
    char buf[16];
    memset(buf, 'x', sizeof buf);
    uint16_t outlen = 99;
    EXPECT_EQ(ucs2_to_utf8_copy(w(u"a\u00e9\u20ac"), buf, c.size, &outlen), c.rc);
    EXPECT_EQ(std::string(buf), c.text);
    // The reported length is what was written, without the NUL, and not the length the full text
    // would need.
    EXPECT_EQ(outlen, c.text.size());
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Unicode, Utf8Copy,
                         ::testing::Values(CopyCase{7, 0, "a\xC3\xA9\xE2\x82\xAC"},
                                           CopyCase{6, -1, "a\xC3\xA9"}, CopyCase{3, -1, "a"},
                                           CopyCase{2, -1, "a"}, CopyCase{1, -1, ""}));

TEST(Unicode, CopiesRefuseEmptyBuffersAndNullArguments)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    uint16_t outlen = 99;
    // Size 0 has no room even for a NUL, so the buffer must stay untouched while the length is
    // still set to 0.
    EXPECT_EQ(ucs2_to_utf8_copy(w(u"a"), buf, 0, &outlen), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(outlen, 0);
    EXPECT_EQ(ucs2_to_utf8_copy(nullptr, buf, 4, nullptr), -1);
    EXPECT_EQ(buf[0], 'x');
    uint16_t wbuf[2] = {7, 7};
    EXPECT_EQ(utf8_to_ucs2_copy("a", wbuf, 0, nullptr), -1);
    EXPECT_EQ(wbuf[0], 7);
    // This form returns the buffer even when it wrote nothing, so its return value cannot tell a
    // caller about a failure or a cut.
    EXPECT_EQ(ansi_to_utf8_copy(buf, "abc", 0), buf);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(ucs2_to_ansi_copy(buf, nullptr, 4), buf);
    EXPECT_EQ(buf[0], 'x');
}

TEST(Unicode, Utf8ToUcs2CopyCutsToOutunitsMinusOne)
{
    uint16_t buf[4] = {};
    uint16_t outlen = 99;
    EXPECT_EQ(utf8_to_ucs2_copy("a\xC3\xA9\xE2\x82\xAC", buf, 4, &outlen), 0);
    EXPECT_EQ(outlen, 3);
    // Comparing 4 units includes the terminator; buf has no room beyond it.
    EXPECT_EQ(u16(buf, 4), U16(u"a\u00e9\u20ac\0", 4));
    EXPECT_EQ(utf8_to_ucs2_copy("abcd", buf, 3, &outlen), -1);
    EXPECT_EQ(outlen, 2);
    EXPECT_EQ(u16(buf, 3), U16(u"ab\0", 3));

    /* the byte form reports the full length, and only that for a NULL buffer */
    EXPECT_EQ(utf8_to_ucs2_copy_bytes("a\xC3\xA9", nullptr, 0, &outlen), 0);
    EXPECT_EQ(outlen, 4);
    // Sizes and lengths are in bytes here: 6 bytes are 3 units, two for text and one for the
    // terminator, and the full text would take 4 units, which is reported as 8.
    EXPECT_EQ(utf8_to_ucs2_copy_bytes("abcd", buf, 6, &outlen), -1);
    EXPECT_EQ(outlen, 8);
    EXPECT_EQ(u16(buf, 3), U16(u"ab\0", 3));
    EXPECT_EQ(ansi_to_ucs2_copy_bytes("abcd", buf, 6, &outlen), -1);
    EXPECT_EQ(outlen, 8);

    uint16_t big[8];
    EXPECT_EQ(u16(utf8_to_ucs2_buf(big, "abcdef", 3), 3), U16(u"ab\0", 3));
    // This form takes no size, so the caller must provide the room: six units and the terminator
    // need 7 of the 8 in big.
    EXPECT_EQ(ucs2_strlen(utf8_to_ucs2_buf_all(big, "abcdef")), 6u);
}

TEST(Unicode, Ucs2CopyOut)
{
    uint16_t buf[6];
    uint16_t outlen = 99;
    EXPECT_EQ(ucs2_copy_out(w(u"hello"), buf, 6, &outlen), 0);
    EXPECT_EQ(outlen, 5);
    EXPECT_EQ(ucs2_copy_out(w(u"hello"), buf, 5, &outlen), -1);
    EXPECT_EQ(outlen, 4);
    EXPECT_EQ(u16(buf, 5), U16(u"hell\0", 5));
    EXPECT_EQ(ucs2_copy_out(w(u"hello"), buf, 0, &outlen), -1);
    EXPECT_EQ(outlen, 0);
    // Reports the full 5 units even though only 2 fit, while ucs2_copy_out above reports the 4 it
    // stored. A caller can use the difference to size a second call.
    EXPECT_EQ(ucs2_copy_out_fulllen(w(u"hello"), buf, 3, &outlen), -1);
    EXPECT_EQ(outlen, 5);
    EXPECT_EQ(ucs2_copy_out_fulllen(w(u"hello"), nullptr, 0, &outlen), 0);
    EXPECT_EQ(outlen, 5);
}

/* The code page is a fixed-width field when the text does not fit. */
TEST(CodePage, Ucs2ToAnsiCopyFillsTheFieldWithoutTerminator)
{
    char buf[16];
    memset(buf, 'x', sizeof buf);
    // Four bytes are filled with text and no NUL is added, so a field that is completely used must
    // be read by its size and not as a C string.
    ucs2_to_ansi_copy(buf, w(u"abcdefghij"), 4);
    EXPECT_EQ(std::string(buf, 5), "abcdx");
    memset(buf, 'x', sizeof buf);
    ucs2_to_ansi_copy(buf, w(u"abcdefghij"), 11);
    EXPECT_STREQ(buf, "abcdefghij");

    /* a\u00e9\u20ac is 6 bytes: 4 bytes hold a and e-acute, never half a euro */
    memset(buf, 'x', sizeof buf);
    // a and e-acute use 3 bytes; the euro does not fit in the last one, which becomes a NUL, and
    // index 4 keeps its marker.
    ucs2_to_ansi_copy(buf, w(u"a\u00e9\u20ac"), 4);
    EXPECT_EQ(std::string(buf, 5), std::string("a\xC3\xA9\0x", 5));
}

TEST(CodePage, AnsiToUcs2CopyAndNdup)
{
    uint16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0x7777);
    // The bound counts units, and a text that fills it gets no terminator: the unit at index 4
    // keeps its marker. The shorter text that follows is terminated at index 2.
    ansi_to_ucs2_copy(buf, "abcdef", 4);
    EXPECT_EQ(u16(buf, 5), U16(u"abcd\x7777"));
    ansi_to_ucs2_copy(buf, "a\xC3\xA9", 4);
    EXPECT_EQ(u16(buf, 3), U16(u"a\u00e9\0", 3));

    uint16_t *ws = ansi_to_ucs2_ndup("a\xC3\xA9\xE2\x82\xAC", 3);
    EXPECT_EQ(u16(ws, ucs2_strlen(ws)), U16(u"a\u00e9"));
    free(ws);
    char *s = ucs2_to_ansi_ndup(w(u"a\u00e9\u20ac"), 2);
    EXPECT_STREQ(s, "a\xC3\xA9");
    free(s);
    EXPECT_EQ(ucs2_strlen(ansi_to_ucs2_buf(buf, "xyz")), 3u);
}

TEST(CodePage, AnsiToUtf8CopyIsBoundedAndTerminated)
{
    char buf[8];
    EXPECT_STREQ(ansi_to_utf8_copy(buf, "a\xC3\xA9\xE2\x82\xAC", 8), "a\xC3\xA9\xE2\x82\xAC");
    // Unlike ucs2_to_ansi_copy, this form reserves a byte for the NUL. Size 6 leaves 5 for text,
    // so the euro, which would end at byte 6, is dropped.
    EXPECT_STREQ(ansi_to_utf8_copy(buf, "a\xC3\xA9\xE2\x82\xAC", 6), "a\xC3\xA9");
    EXPECT_STREQ(ansi_to_utf8_copy(buf, "abc", 1), "");
}

struct CaseMapCase {
    const char *name;
    bool upper;
    std::string in;
    std::string out;
};
void PrintTo(const CaseMapCase &c, std::ostream *os) { *os << c.name; }

class CaseMap : public ::testing::TestWithParam<CaseMapCase> {};

TEST_P(CaseMap, MapsInPlace)
{
    const auto &c = GetParam();
    char buf[32] = {};
    memcpy(buf, c.in.data(), c.in.size());
    // The size is that of the whole buffer, not of the text. A mapping may change the number of
    // bytes: dotless i goes from two to one, so what follows it has to move forward.
    char *r = c.upper ? utf8_toupper(buf, sizeof buf) : utf8_tolower(buf, sizeof buf);
    EXPECT_EQ(r, buf);
    EXPECT_EQ(std::string(buf), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, CaseMap,
    ::testing::Values(
        CaseMapCase{"SharpSHasNoSimpleUpper", true, "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
        CaseMapCase{"YDiaeresis", true, "\xC3\xBF", "\xC5\xB8"},
        CaseMapCase{"DotlessIGetsShorter", true, "\xC4\xB1x", "IX"},
        CaseMapCase{"DottedCapitalI", false, "\xC4\xB0", "i"},
        CaseMapCase{"LunateSigma", true, "\xCF\xB2", "\xCE\xA3"},
        CaseMapCase{"NWithLongRightLeg", true, "\xC6\x9E", "\xC8\xA0"},
        CaseMapCase{"KelvinSign", false, "\xE2\x84\xAA", "k"},
        CaseMapCase{"AngstromSign", false, "\xE2\x84\xAB", "\xC3\xA5"},
        CaseMapCase{"Lower", false, "MiXeD 123", "mixed 123"},
        /* a four-byte character and an invalid byte are kept, not lost */
        CaseMapCase{"FourByteKept", true, "a\xF0\x9F\x98\x80" "b", "A\xF0\x9F\x98\x80" "B"},
        CaseMapCase{"InvalidByteKept", true, "a\xFF" "b\xC3", "A\xFF" "B\xC3"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unicode, CaseMapBoundedBySize)
{
    char buf[8] = "abcdef";
    // The size limits the result including its NUL, so 4 leaves three letters and the rest of the
    // text in the buffer is lost.
    utf8_toupper(buf, 4);
    EXPECT_STREQ(buf, "ABC");
    char one[4] = "\xC3\xBF";
    utf8_toupper(one, 2); /* U+0178 needs 2 bytes, the room is 1 */
    EXPECT_STREQ(one, "");
    char keep[4] = "abc";
    // With size 0 not even a NUL may be written, so the text stays as it is.
    utf8_toupper(keep, 0);
    EXPECT_STREQ(keep, "abc");
    EXPECT_EQ(utf8_toupper(nullptr, 4), nullptr);
}

TEST(CaseTables, RowsOfUnicode32)
{
    EXPECT_EQ(ucs2_lower_to_upper_count, 759);
    EXPECT_EQ(ucs2_upper_to_lower_count, 749);
    // A row keeps its code point in the low UCS2_CASE_CP_BITS bits, so rows must be masked before
    // their code points are compared.
    const uint32_t mask = (1u << UCS2_CASE_CP_BITS) - 1;
    struct Table {
        const uint32_t *rows;
        int count;
    };
    for (auto [table, count] : {Table{ucs2_lower_to_upper, ucs2_lower_to_upper_count},
                                Table{ucs2_upper_to_lower, ucs2_upper_to_lower_count}}) {
        // A zero row follows the last counted one in both tables.
        EXPECT_EQ(table[count], 0u);
        int deseret = 0;
        for (int i = 0; i < count; i++) {
            if (i > 0) {
                // Strictly ascending code points also rule out duplicates. ASSERT stops at the
                // first bad row, since later rows would mostly repeat the same fault.
                ASSERT_LT(table[i - 1] & mask, table[i] & mask) << "row " << i;
            }
            uint32_t cp = table[i] & mask;
            // Adds 1 for a code point in the Deseret range, which lies beyond 16 bits. Either
            // table lists just one case of that alphabet, so both must count 38 and not 76.
            deseret += cp >= 0x10400 && cp <= 0x1044F;
            /* every row is found by the search */
            ASSERT_NE(ucs2_case_delta(table, count, static_cast<int>(cp)), 0) << cp;
        }
        EXPECT_EQ(deseret, 38);
    }
}

TEST(CaseTables, Lookups)
{
    EXPECT_EQ(ucs2_toupper('a'), 'A');
    EXPECT_EQ(ucs2_toupper('A'), 'A');
    EXPECT_EQ(ucs2_tolower(0x212A), 'k');
    EXPECT_EQ(ucs2_tolower(0x212B), 0x00E5);
    EXPECT_EQ(ucs2_toupper(0x03F2), 0x03A3);
    EXPECT_EQ(ucs2_toupper(0x019E), 0x0220);
    EXPECT_EQ(ucs2_toupper(0x0131), 'I');
    // Characters without a single-character counterpart come back unchanged, as sharp s does here
    // and 0xFFFF and 0 do below.
    EXPECT_EQ(ucs2_toupper(0x00DF), 0x00DF);
    EXPECT_EQ(ucs2_toupper(0x1F80), 0x1F88);
    EXPECT_EQ(ucs2_toupper(0xFFFF), 0xFFFF);
    EXPECT_EQ(ucs2_toupper(0), 0);
    // The delta is added to the code point: 0x10400 + 40 = 0x10428, the small letter that belongs
    // to it.
    EXPECT_EQ(ucs2_case_delta(ucs2_upper_to_lower, ucs2_upper_to_lower_count, 0x10400), 40);
}

} // namespace
