/*
 * Row digests and the texts of the row-version table, against OpenSSL's MD5
 * of the buffer each row is expected to give.
 */
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rowset/rowset.h"
#include "scrs/rvc.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// COL gives a column's CTYPE code and its slot width in bytes; for CTYPE_LONGCHAR the ROW
// constructor ignores the width and uses RS_CELL_WIDTH.
struct COL {
    uint32_t type;
    uint32_t width;
};

/* A one-row set of the given slot widths; values[i] null for a NULL, else
 * the slot's bytes. */
struct ROW {
    ROWSET rs{};
    // The two vectors are walked with one index up to cols.size(), so values needs an entry, null
    // or not, for each column. Types and widths go in before RS_AllocRows, which is passed nothing
    // but the set and the row count.
    ROW(const std::vector<COL> &cols, const std::vector<const std::string *> &values)
    {
        RS_Init(&rs, static_cast<uint16_t>(cols.size()));
        rs.ncols = static_cast<uint16_t>(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            rs.cols[i].type = cols[i].type;
            rs.cols[i].width = cols[i].type == CTYPE_LONGCHAR ? RS_CELL_WIDTH : cols[i].width;
        }
        RS_AllocRows(&rs, 1);
        rs.nrows = 1;
        for (size_t i = 0; i < cols.size(); ++i) {
            // A NULL column keeps the data and indicator that RS_AllocRows left; only a present
            // value gets RS_IND_PRESENT.
            if (!values[i])
                continue;
            // The value's own size is copied, so it must not exceed the slot. A shorter one, such
            // as the 4 bytes put into the 6-byte CTYPE_VARCHAR16 slot below, leaves the rest as
            // allocated.
            memcpy(rs.cols[i].data, values[i]->data(), values[i]->size());
            rs.cols[i].ind[0] = RS_IND_PRESENT;
        }
    }
    ~ROW() { RS_Free(&rs); }
    std::string digest()
    {
        uint8_t d[16];
        // An EXPECT is needed here, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(RVC_RowDigest(&rs, 0, d), 0);
        return std::string(reinterpret_cast<char *>(d), 16);
    }
};

std::string md5(const std::string &bytes)
{
    uint8_t d[16];
    MD5(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), d);
    // The explicit length keeps zero bytes inside the digest; building from a plain char pointer
    // would stop at the first one.
    return std::string(reinterpret_cast<char *>(d), 16);
}

std::string text(const char *s, size_t width)
{
    std::string out(s);
    // Pads with zero bytes up to the slot width, so text("ab", 4) is 'a', 'b', 0, 0. A width below
    // the text's length would cut it.
    out.resize(width, '\0');
    return out;
}

}  // namespace

TEST(RvcDigest, TextOfWidthElevenIsDigestedOverElevenBytes)
{
    const std::string ab = text("ab", 11);
    EXPECT_EQ(ROW({{CTYPE_STRING, 11}}, {&ab}).digest(), md5(ab));
}

TEST(RvcDigest, NullIsElevenZeroBytes)
{
    EXPECT_EQ(ROW({{CTYPE_STRING, 11}}, {nullptr}).digest(), md5(std::string(11, '\0')));
}

TEST(RvcDigest, LongColumnTakesNoPart)
{
    int32_t v = 0x01020304;
    const std::string four(reinterpret_cast<char *>(&v), 4);
    // The long column stands first, so the expected digest of the four integer bytes alone also
    // shows that it takes no room in front of the next column.
    const std::string cell(16, '\0');
    EXPECT_EQ(ROW({{CTYPE_LONGCHAR, 0}, {CTYPE_LONG, 4}}, {&cell, &four}).digest(), md5(four));
}

TEST(RvcDigest, EachValueAtItsColumnsOffset)
{
    // Unpadded, both rows would read "abc" and share a digest. With 4-byte slots they are "ab",
    // two zeros, "c", three zeros against "a", three zeros, "bc", two zeros.
    const std::string ab = text("ab", 4), c = text("c", 4), a = text("a", 4), bc = text("bc", 4);
    ROW first({{CTYPE_STRING, 4}, {CTYPE_STRING, 4}}, {&ab, &c});
    ROW second({{CTYPE_STRING, 4}, {CTYPE_STRING, 4}}, {&a, &bc});
    EXPECT_EQ(first.digest(), md5(ab + c));
    EXPECT_EQ(second.digest(), md5(a + bc));
    EXPECT_NE(first.digest(), second.digest());
}

TEST(RvcDigest, LengthPrefixedTextAddsOnlyItsText)
{
    /* Type 19: a u16 length, then the bytes. */
    std::string slot(2, '\0');
    // The slot holds 2, 0, 'a', 'b'. The digest is expected over six bytes, the column's full
    // width, with the text moved to the front and zeros where the prefix and the unused room were.
    slot[0] = 2;
    slot += "ab";
    ROW row({{CTYPE_VARCHAR16, 6}}, {&slot});
    EXPECT_EQ(row.digest(), md5(text("ab", 6)));
}

TEST(RvcHex, DigitsAndRoom)
{
    const uint8_t bytes[3] = {0x0A, 0xBC, 0xFF};
    char out[33];
    uint32_t len = 0;
    RVC_HexDigest(bytes, 3, out, sizeof out, &len);
    EXPECT_STREQ(out, "0ABCFF");
    EXPECT_EQ(len, 6u);
    // Room for 4 leaves three characters beside the terminator. Digits are written in whole pairs,
    // so the result is "0A" with length 2 and not a lone "B" after it.
    RVC_HexDigest(bytes, 3, out, 4, &len);
    EXPECT_STREQ(out, "0A");
    EXPECT_EQ(len, 2u);
}

TEST(RvcHex, HandleTextsAreEightUpperCaseDigits)
{
    // The small value checks the leading zeros, and the two with the top bit set check that the
    // number is treated as unsigned.
    struct CASE {
        uint32_t value;
        const char *text;
    } cases[] = {{0xBBBB0001u, "BBBB0001"}, {0xCCCC0002u, "CCCC0002"}, {0x1u, "00000001"},
                 {0x80000000u, "80000000"}, {0xFFFFFFFFu, "FFFFFFFF"}};
    for (const CASE &c : cases) {
        char out[RVC_HANDLE_TEXT + 1];
        RVC_HandleText(c.value, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(RvcHex, SaltIsDrawnOncePerProcess)
{
    EXPECT_EQ(RVC_Salt(), RVC_Salt());
}

/* The connection text of one handle in a process of its own, as the
 * two-process case below reads it. */
TEST(RvcSalt, PrintsTheConnectionText)
{
    // Only the child started below sets the variable, so an ordinary run skips the test and prints
    // no line.
    if (!getenv("TVX_RVC_PRINT_SALT"))
        GTEST_SKIP() << "run by RvcSalt.DiffersBetweenProcesses";
    char out[RVC_HANDLE_TEXT + 1];
    RVC_HandleText(0x80000001u ^ RVC_Salt(), out);
    printf("HCONN=%s\n", out);
}

/* Two processes with the same handle number write different HCONN texts,
 * each 8 upper-case hexadecimal digits. */
TEST(RvcSalt, DiffersBetweenProcesses)
{
    char self[4096];
    // readlink writes no terminator, hence the byte held back here and the zero stored at self[n].
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    auto child = [&] {
        const std::string cmd = std::string("TVX_RVC_PRINT_SALT=1 '") + self +
                                "' --gtest_filter=RvcSalt.PrintsTheConnectionText";
        FILE *p = popen(cmd.c_str(), "r");
        std::string text;
        char line[512];
        // gtest's own output arrives on the same pipe, so only the line with the HCONN= prefix is
        // kept. If popen fails or no such line comes, the text stays empty and the size check
        // below fails.
        while (p && fgets(line, sizeof line, p))
            if (strncmp(line, "HCONN=", 6) == 0)
                text.assign(line + 6, strcspn(line + 6, "\n"));
        if (p)
            pclose(p);
        return text;
    };
    const std::string a = child(), b = child();
    for (const std::string &t : {a, b}) {
        ASSERT_EQ(t.size(), 8u) << t;
        EXPECT_EQ(t.find_first_not_of("0123456789ABCDEF"), std::string::npos) << t;
    }
    // Both children use handle number 0x80000001, so a difference can come only from the salt.
    EXPECT_NE(a, b);
}
