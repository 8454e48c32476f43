/*
 * Parameter values of the JDBC backend without a driver: date-time texts,
 * cells read by value type (crafted cells included: run under ASan and
 * UBSan), the setter and value each SQL type takes, and the copy of a data
 * set that procedure outputs are read into.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "drv_jdbc/j-desc.h"
#include "jvm.h"

namespace {

/* ---- date-time texts ---- */

struct DateCase {
    const char *name;
    const char *text;
    // False means the text has no known form; the expected fields are then all zero.
    bool matched;
    // The last field is the fraction in nanoseconds, so ".5" is 500000000.
    JDBC_DATETIME fields;
};
// gtest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const DateCase &c, std::ostream *os) { *os << c.name; }

// The fraction is filled up to nine digits: ".0005" reads as 000500000, which is 500000. A tenth
// digit is cut off, so ".1234567891" gives 123456789. Day-first dates use points, and "03.02.2001"
// is the third of February. A text with a time alone leaves the date fields at zero.
const DateCase date_cases[] = {
    {"TimestampHalfSecond", "2001-02-03 04:05:06.5", true, {2001, 2, 3, 4, 5, 6, 500000000}},
    {"TimestampFourDigits", "2001-02-03 04:05:06.0005", true, {2001, 2, 3, 4, 5, 6, 500000}},
    {"TimestampNineDigits", "2001-02-03 04:05:06.000000007", true, {2001, 2, 3, 4, 5, 6, 7}},
    {"TimestampTenDigitsCut", "2001-02-03 04:05:06.1234567891", true,
     {2001, 2, 3, 4, 5, 6, 123456789}},
    {"TimestampNoFraction", "2001-02-03 04:05:06", true, {2001, 2, 3, 4, 5, 6, 0}},
    {"TimestampNoSeconds", "2001-02-03 04:05", true, {2001, 2, 3, 4, 5, 0, 0}},
    {"PointWithoutDigits", "2001-02-03 04:05:06.", true, {2001, 2, 3, 4, 5, 6, 0}},
    {"DayFirstTimestamp", "03.02.2001 04:05:06.25", true, {2001, 2, 3, 4, 5, 6, 250000000}},
    {"YearFirstDate", "2001-02-03", true, {2001, 2, 3, 0, 0, 0, 0}},
    {"DayFirstDate", "03.02.2001", true, {2001, 2, 3, 0, 0, 0, 0}},
    {"HourMinute", "12:30", true, {0, 0, 0, 12, 30, 0, 0}},
    {"HourMinuteSecond", "12:30:45", true, {0, 0, 0, 12, 30, 45, 0}},
    {"NoForm", "yesterday", false, {0, 0, 0, 0, 0, 0, 0}},
    {"Empty", "", false, {0, 0, 0, 0, 0, 0, 0}},
    {"FourCharacters", "2001", false, {0, 0, 0, 0, 0, 0, 0}},
};

class DateTimeText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeText, Fields)
{
    const DateCase &c = GetParam();
    // Zeroed first, so the rows without a form also show that no half-read field is left behind.
    JDBC_DATETIME dt{};
    // The length goes in separately and leaves out the NUL, as a cell need not have one.
    EXPECT_EQ(jdbc_ParseDateTime(c.text, static_cast<uint32_t>(strlen(c.text)), &dt), c.matched);
    EXPECT_EQ(dt.year, c.fields.year);
    EXPECT_EQ(dt.month, c.fields.month);
    EXPECT_EQ(dt.day, c.fields.day);
    EXPECT_EQ(dt.hour, c.fields.hour);
    EXPECT_EQ(dt.minute, c.fields.minute);
    EXPECT_EQ(dt.second, c.fields.second);
    EXPECT_EQ(dt.fraction, c.fields.fraction);
}

INSTANTIATE_TEST_SUITE_P(Forms, DateTimeText, ::testing::ValuesIn(date_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DateTimeTextBounds, ReadsOnlyItsLength)
{
    /* A cell of four bytes followed by more text: the fifth character is
     * not the cell's and is not looked at. */
    std::vector<char> cell{'0', '3', '.', '0'};
    JDBC_DATETIME dt{};
    EXPECT_FALSE(jdbc_ParseDateTime(cell.data(), 4, &dt));
    const char longer[] = "2001-02-03XYZ";
    // Ten characters cover just "2001-02-03". The text as a whole has letters after the date, so a
    // parser that ignored the length would meet them.
    EXPECT_TRUE(jdbc_ParseDateTime(longer, 10, &dt));
    EXPECT_EQ(dt.day, 3);
}

/* ---- cells ---- */

/* One column of one row whose slot holds exactly the given bytes, in a
 * block of its own so that ASan sees any read past it. */
struct Cell {
    // Zeroed, so the members that the constructor does not set are null or zero.
    RSCOLUMN col{};
    std::vector<uint8_t> bytes;
    uint8_t *block = nullptr;
    // The width is the slot's size in bytes, which is the limit the reader has to respect whatever
    // length the cell itself claims.
    Cell(uint32_t type, std::vector<uint8_t> b) : bytes(std::move(b))
    {
        block = new uint8_t[bytes.empty() ? 1 : bytes.size()];
        memcpy(block, bytes.data(), bytes.size());
        col.type = type;
        col.width = static_cast<uint32_t>(bytes.size());
        col.data = block;
    }
    ~Cell() { delete[] block; }
    // A copy would share the block and delete it a second time, so copying is ruled out.
    Cell(const Cell &) = delete;
    Cell &operator=(const Cell &) = delete;
};

// No NUL is added, so the slot ends with the last character.
std::vector<uint8_t> text_bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(ParamCell, StringWithoutNulStopsAtTheSlot)
{
    // The width is 4 and no byte is zero, so the width is all that stops the scan.
    Cell c(CTYPE_STRING, text_bytes("abcd"));
    JDBC_PARAMVALUE v;
    ASSERT_EQ(jdbc_ReadParamCell(&c.col, 0, &v), 0);
    EXPECT_EQ(v.cls, JDBC_SRC_TEXT);
    // Built from pointer and length, since no NUL follows the bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.bytes), v.length), "abcd");
}

TEST(ParamCell, StringUpToItsNul)
{
    // The NUL at index 2 ends the value. The z behind it lies in the slot but is not counted.
    Cell c(CTYPE_STRING, {'a', 'b', 0, 'z'});
    JDBC_PARAMVALUE v;
    ASSERT_EQ(jdbc_ReadParamCell(&c.col, 0, &v), 0);
    EXPECT_EQ(v.length, 2u);
}

struct CountedCase {
    const char *name;
    uint32_t type;
    // A little-endian length field of one, two or four bytes, followed by the content.
    std::vector<uint8_t> slot;
    uint32_t length;     /* what is read */
    JDBC_SRCCLASS cls;
};
void PrintTo(const CountedCase &c, std::ostream *os) { *os << c.name; }

// The claimed length is cut to what the slot has left after the length field. Text8PastTheSlot
// claims 200 in a slot of three bytes, so 3 - 1 = 2 are read. Binary32PastTheSlot claims
// 0x01000000 and gets the 7 - 4 = 3 that are there. A slot of two bytes cannot hold a field of
// four, so Text32SlotBelowItsLength reads nothing; there the subtraction 2 - 4 must not wrap
// round.
const CountedCase counted_cases[] = {
    {"Text8Whole", CTYPE_VARCHAR8, {3, 'a', 'b', 'c'}, 3, JDBC_SRC_TEXT},
    {"Text8PastTheSlot", CTYPE_VARCHAR8, {200, 'a', 'b'}, 2, JDBC_SRC_TEXT},
    {"Text16PastTheSlot", CTYPE_VARCHAR16, {0xFF, 0xFF, 'a'}, 1, JDBC_SRC_TEXT},
    {"Text32PastTheSlot", CTYPE_VARCHAR32, {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}, 2, JDBC_SRC_TEXT},
    {"Text32SlotBelowItsLength", CTYPE_VARCHAR32, {5, 0}, 0, JDBC_SRC_TEXT},
    {"Binary8PastTheSlot", CTYPE_VARBIN8, {9, 1}, 1, JDBC_SRC_BINARY},
    {"Binary16Whole", CTYPE_VARBIN16, {2, 0, 1, 2, 3}, 2, JDBC_SRC_BINARY},
    {"Binary32PastTheSlot", CTYPE_VARBIN32, {0, 0, 0, 1, 7, 7, 7}, 3, JDBC_SRC_BINARY},
};

class CountedCell : public ::testing::TestWithParam<CountedCase> {};

TEST_P(CountedCell, ReadWithinItsSlot)
{
    const CountedCase &cc = GetParam();
    Cell c(cc.type, cc.slot);
    JDBC_PARAMVALUE v;
    ASSERT_EQ(jdbc_ReadParamCell(&c.col, 0, &v), 0);
    EXPECT_EQ(v.cls, cc.cls);
    EXPECT_EQ(v.length, cc.length);
    // The size of the length field, and so the offset at which the content starts.
    const uint32_t k = cc.type == CTYPE_VARCHAR8 || cc.type == CTYPE_VARBIN8     ? 1
                       : cc.type == CTYPE_VARCHAR16 || cc.type == CTYPE_VARBIN16 ? 2
                                                                                 : 4;
    // The value points into the slot and is no copy, so it is valid only as long as the cell. A
    // slot shorter than its length field has no content address to compare.
    if (c.col.width >= k) {
        EXPECT_EQ(v.bytes, c.block + k);
    }
    /* Touch every byte the value claims, so that ASan checks it. */
    uint32_t sum = 0;
    // The sum itself is not used; the reads are the check.
    for (uint32_t i = 0; i < v.length; i++)
        sum += v.bytes[i];
    (void)sum;
}

INSTANTIATE_TEST_SUITE_P(LengthFields, CountedCell, ::testing::ValuesIn(counted_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParamCell, NumbersAndDates)
{
    // The same four bytes are read twice: as a signed number they are -2, as an unsigned one
    // 4294967294. This shows that the column's type picks the class and the member that is filled.
    Cell i(CTYPE_LONG, {0xFE, 0xFF, 0xFF, 0xFF});
    Cell u(CTYPE_ULONG, {0xFE, 0xFF, 0xFF, 0xFF});
    Cell b(CTYPE_BIT, {1});
    RS_TIMESTAMP ts{2001, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> tsb(sizeof ts);
    // A timestamp slot holds the plain bytes of the structure, so they are copied from a real one
    // and its layout is not spelled out here.
    memcpy(tsb.data(), &ts, sizeof ts);
    Cell t(CTYPE_TIMESTAMP, tsb);
    // One value is used for all four reads. Its class tells which member counts after each of
    // them.
    JDBC_PARAMVALUE v;
    ASSERT_EQ(jdbc_ReadParamCell(&i.col, 0, &v), 0);
    EXPECT_EQ(v.cls, JDBC_SRC_SIGNED);
    EXPECT_EQ(v.i, -2);
    ASSERT_EQ(jdbc_ReadParamCell(&u.col, 0, &v), 0);
    EXPECT_EQ(v.cls, JDBC_SRC_UNSIGNED);
    EXPECT_EQ(v.u, 0xFFFFFFFEu);
    ASSERT_EQ(jdbc_ReadParamCell(&b.col, 0, &v), 0);
    EXPECT_EQ(v.cls, JDBC_SRC_UNSIGNED);
    EXPECT_EQ(v.u, 1u);
    ASSERT_EQ(jdbc_ReadParamCell(&t.col, 0, &v), 0);
    EXPECT_EQ(v.cls, JDBC_SRC_DATETIME);
    EXPECT_EQ(v.dt.year, 2001);
    EXPECT_EQ(v.dt.second, 6);
    EXPECT_EQ(v.dt.fraction, 7u);
}

TEST(ParamCell, NoSourceClassAnswers43)
{
    // These types have nothing to be read as, so the answer is 43 though the slot has four bytes
    // to offer. The type is printed because the loop gives the cases no names.
    for (uint32_t type : {CTYPE_NONE, CTYPE_WCHAR, CTYPE_WSTRING, CTYPE_LONGWCHAR,
                          CTYPE_WVARCHAR32}) {
        Cell c(type, {0, 0, 0, 0});
        JDBC_PARAMVALUE v;
        EXPECT_EQ(jdbc_ReadParamCell(&c.col, 0, &v), 43) << type;
    }
}

TEST(ParamCell, LongTextCell)
{
    char text[] = "long value";
    // The slot of a long cell holds a length and a pointer, not the characters. The length is set
    // to 4 for a text of ten, so "long" proves that the length is obeyed and the NUL is not
    // searched for.
    RSCELL cell{4, text};
    std::vector<uint8_t> slot(sizeof cell);
    memcpy(slot.data(), &cell, sizeof cell);
    // Cell frees its own block with the descriptor in it, not the text that this points to, which
    // is a local array.
    Cell c(CTYPE_LONGCHAR, slot);
    JDBC_PARAMVALUE v;
    ASSERT_EQ(jdbc_ReadParamCell(&c.col, 0, &v), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.bytes), v.length), "long");
}

/* ---- conversions ---- */

JDBC_PARAMVALUE text_value(const char *s)
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_TEXT;
    v.bytes = reinterpret_cast<const uint8_t *>(s);
    v.length = static_cast<uint32_t>(strlen(s));
    return v;
}
JDBC_PARAMVALUE signed_value(int32_t i)
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_SIGNED;
    v.i = i;
    return v;
}
JDBC_PARAMVALUE unsigned_value(uint32_t u)
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_UNSIGNED;
    v.u = u;
    return v;
}
JDBC_PARAMVALUE real_value(double d)
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_REAL;
    v.d = d;
    return v;
}
// At namespace scope because the values in the table only point to it.
const uint8_t one_byte[] = {0x05};
// The length is given apart from the array, so binary_value(one_byte, 0) is an empty value with a
// pointer that is not null.
JDBC_PARAMVALUE binary_value(const uint8_t *b, uint32_t n)
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_BINARY;
    v.bytes = b;
    v.length = n;
    return v;
}
// The time fields are zero, so a timestamp made from this value falls on midnight.
JDBC_PARAMVALUE date_value()
{
    JDBC_PARAMVALUE v{};
    v.cls = JDBC_SRC_DATETIME;
    v.dt = {2001, 2, 3, 0, 0, 0, 0};
    return v;
}

/* The value a setter was given, as text for the comparison. */
std::string bound(const JDBC_BINDING &b)
{
    char buf[64];
    switch (b.setter) {
    case JDBC_SET_BOOLEAN:
        return b.flag ? "true" : "false";
    case JDBC_SET_BYTE:
    case JDBC_SET_SHORT:
    case JDBC_SET_INT:
        // Byte, short and int all arrive in the same member, so their texts look alike and the
        // setter has to be compared as well.
        return std::to_string(b.i);
    case JDBC_SET_LONG:
        return std::to_string(b.l);
    case JDBC_SET_FLOAT:
        // Nine significant digits are enough to tell any two floats apart, and 17 do the same for
        // doubles below. That is why 0.1 is expected as 0.10000000000000001.
        snprintf(buf, sizeof buf, "%.9g", static_cast<double>(b.f));
        return buf;
    case JDBC_SET_DOUBLE:
        snprintf(buf, sizeof buf, "%.17g", b.d);
        return buf;
    case JDBC_SET_STRING:
    case JDBC_SET_CHARACTER_STREAM:
    case JDBC_SET_BIG_DECIMAL:
        // A decimal is passed on as its text, so "12.50" keeps its last zero. The length sets the
        // end here, not a NUL.
        return std::string(reinterpret_cast<const char *>(b.data), b.length);
    case JDBC_SET_BYTES:
    case JDBC_SET_BINARY_STREAM: {
        std::string hex;
        // Two hex digits for each byte in memory order, so the 32-bit number 1 reads "01000000" on
        // a little-endian machine.
        for (uint32_t i = 0; i < b.length; i++) {
            snprintf(buf, sizeof buf, "%02x", b.data[i]);
            hex += buf;
        }
        return hex;
    }
    case JDBC_SET_DATE:
    case JDBC_SET_TIME:
    case JDBC_SET_TIMESTAMP:
        // The three setters share one format that shows every field, so a time is printed with a
        // zero date: "12:30" gives "0000-00-00 12:30:00.000000000".
        snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%09u", b.dt.year, b.dt.month,
                 b.dt.day, b.dt.hour, b.dt.minute, b.dt.second, b.dt.fraction);
        return buf;
    }
    // Reached by a setter that the switch does not list. No row expects this text, so such a
    // binding fails the comparison.
    return "?";
}

struct ConvCase {
    const char *name;
    // Some kinds are reached by two numbers: 9 and 91 both lead to the date setter, 11 and 93 to
    // the timestamp setter.
    int32_t sql_type;
    JDBC_PARAMVALUE value;
    // 0 for a binding, 43 where the type does not take the source class, 58 for a number out of
    // range and 119 for a timestamp text that cannot be read.
    int rc;
    // Compared when rc is 0. Rows that fail carry JDBC_SET_BOOLEAN and an empty text merely to
    // fill the columns.
    JDBC_SETTER setter;
    const char *bound;
    const char *log; /* a text the log must hold, or "" for no line */
};
void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

// Reals are truncated before the range is checked: -2147483648.9 becomes -2147483648 and fits an
// integer, while NaN and 2147483648.0 give 58. Short binary values are filled up with zero bytes
// and taken as the number's own bytes, so 05 is 5 as an integer but the bit pattern 5 as a float,
// about 7.0e-45. A date text without a form binds zeros, whereas a timestamp text without one is
// refused with 119. Signed 200 for a tinyint logs a line; unsigned 200 fails with the same 58 and
// logs none.
const ConvCase conv_cases[] = {
    {"BitTextT", -7, text_value("True"), 0, JDBC_SET_BOOLEAN, "true", ""},
    {"BitTextLowerT", -7, text_value("t"), 0, JDBC_SET_BOOLEAN, "true", ""},
    {"BitText1", -7, text_value("1"), 0, JDBC_SET_BOOLEAN, "true", ""},
    {"BitTextY", -7, text_value("Yes"), 0, JDBC_SET_BOOLEAN, "false", ""},
    {"BitEmptyText", -7, text_value(""), 0, JDBC_SET_BOOLEAN, "false", ""},
    {"BitSigned", -7, signed_value(-3), 0, JDBC_SET_BOOLEAN, "true", ""},
    {"BitReal", -7, real_value(0.0), 0, JDBC_SET_BOOLEAN, "false", ""},
    {"BitEmptyBinary", -7, binary_value(one_byte, 0), 0, JDBC_SET_BOOLEAN, "false", ""},
    {"Tinyint127", -6, signed_value(127), 0, JDBC_SET_BYTE, "127", ""},
    {"Tinyint128", -6, signed_value(128), 58, JDBC_SET_BOOLEAN, "", "Byte value out of range [128]"},
    {"Tinyint200", -6, signed_value(200), 58, JDBC_SET_BOOLEAN, "", "Byte value out of range [200]"},
    {"TinyintUnsigned200", -6, unsigned_value(200), 58, JDBC_SET_BOOLEAN, "", ""},
    {"TinyintText", -6, text_value(" -12abc"), 0, JDBC_SET_BYTE, "-12", ""},
    {"TinyintRealTruncated", -6, real_value(-7.9), 0, JDBC_SET_BYTE, "-7", ""},
    {"TinyintOneByteBinary", -6, binary_value(one_byte, 1), 0, JDBC_SET_BYTE, "5", ""},
    {"Smallint32767", 5, signed_value(32767), 0, JDBC_SET_SHORT, "32767", ""},
    {"Smallint32768", 5, signed_value(32768), 58, JDBC_SET_BOOLEAN, "",
     "Short value out of range [32768]"},
    {"SmallintUnsigned32768", 5, unsigned_value(32768), 58, JDBC_SET_BOOLEAN, "", ""},
    {"SmallintOneByteBinary", 5, binary_value(one_byte, 1), 0, JDBC_SET_SHORT, "5", ""},
    {"IntegerMax", 4, signed_value(2147483647), 0, JDBC_SET_INT, "2147483647", ""},
    {"IntegerUnsigned2Pow31", 4, unsigned_value(2147483648u), 58, JDBC_SET_BOOLEAN, "", ""},
    {"IntegerText2Pow31", 4, text_value("2147483648"), 58, JDBC_SET_BOOLEAN, "", ""},
    {"IntegerTextMin", 4, text_value("-2147483648"), 0, JDBC_SET_INT, "-2147483648", ""},
    {"IntegerTextNoNumber", 4, text_value("abc"), 0, JDBC_SET_INT, "0", ""},
    {"IntegerReal2Pow31", 4, real_value(2147483648.0), 58, JDBC_SET_BOOLEAN, "", ""},
    {"IntegerRealNaN", 4, real_value(std::nan("")), 58, JDBC_SET_BOOLEAN, "", ""},
    {"IntegerReal1e300", 4, real_value(-1e300), 58, JDBC_SET_BOOLEAN, "", ""},
    {"IntegerRealTruncated", 4, real_value(-2147483648.9), 0, JDBC_SET_INT, "-2147483648", ""},
    {"IntegerOneByteBinary", 4, binary_value(one_byte, 1), 0, JDBC_SET_INT, "5", ""},
    {"VarcharSigned", 12, signed_value(-7), 0, JDBC_SET_STRING, "-7", ""},
    {"VarcharUnsigned", 12, unsigned_value(4294967295u), 0, JDBC_SET_STRING, "4294967295", ""},
    {"VarcharReal", 12, real_value(1.5), 0, JDBC_SET_STRING, "1.5", ""},
    {"VarcharText", 12, text_value("abc"), 0, JDBC_SET_STRING, "abc", ""},
    {"BigintBinary", -5, binary_value(one_byte, 1), 0, JDBC_SET_BYTES, "05", ""},
    {"VarcharDate", 12, date_value(), 43, JDBC_SET_BOOLEAN, "", ""},
    {"LongvarcharReal", -1, real_value(0.25), 0, JDBC_SET_CHARACTER_STREAM, "0.25", ""},
    {"LongvarcharBinary", -1, binary_value(one_byte, 1), 0, JDBC_SET_BINARY_STREAM, "05", ""},
    {"VarbinarySigned", -3, signed_value(1), 0, JDBC_SET_BYTES, "01000000", ""},
    {"VarbinaryText", -3, text_value("x"), 0, JDBC_SET_STRING, "x", ""},
    {"VarbinaryReal", -2, real_value(1.0), 0, JDBC_SET_BYTES, "000000000000f03f", ""},
    {"LongvarbinaryText", -4, text_value("x"), 0, JDBC_SET_CHARACTER_STREAM, "x", ""},
    {"LongvarbinaryUnsigned", -4, unsigned_value(2), 0, JDBC_SET_BINARY_STREAM, "02000000", ""},
    {"DecimalText", 3, text_value("12.50"), 0, JDBC_SET_BIG_DECIMAL, "12.50", ""},
    {"NumericSigned", 2, signed_value(-4), 0, JDBC_SET_INT, "-4", ""},
    {"NumericUnsigned", 2, unsigned_value(4000000000u), 0, JDBC_SET_LONG, "4000000000", ""},
    {"NumericReal", 2, real_value(2.5), 0, JDBC_SET_DOUBLE, "2.5", ""},
    {"RealFloatMax", 7, real_value(3.4028234663852886e38), 0, JDBC_SET_FLOAT, "3.40282347e+38", ""},
    {"RealBeyondFloatMax", 7, real_value(3.5e38), 58, JDBC_SET_BOOLEAN, "",
     "Float value out of range [350000000000000"},
    {"RealBelowMinusFloatMax", 7, real_value(-3.5e38), 58, JDBC_SET_BOOLEAN, "",
     "Float value out of range [-350000000000000"},
    {"RealText", 7, text_value(" 2.5e1x"), 0, JDBC_SET_FLOAT, "25", ""},
    {"RealTextExponentAlone", 7, text_value("3e"), 0, JDBC_SET_FLOAT, "3", ""},
    {"RealOneByteBinary", 7, binary_value(one_byte, 1), 0, JDBC_SET_FLOAT, "7.00649232e-45", ""},
    /* FLOAT is SQL's double. */
    {"FloatKeepsItsDigits", 6, real_value(123456789.123), 0, JDBC_SET_DOUBLE, "123456789.123", ""},
    {"FloatTenth", 6, real_value(0.1), 0, JDBC_SET_DOUBLE, "0.10000000000000001", ""},
    {"FloatBeyondFloatMax", 6, real_value(1e39), 0, JDBC_SET_DOUBLE, "9.9999999999999994e+38", ""},
    {"FloatText", 6, text_value(" 2.5e1x"), 0, JDBC_SET_DOUBLE, "25", ""},
    {"FloatEightByteBinary", 6, binary_value(reinterpret_cast<const uint8_t *>("\0\0\0\0\0\0\xf0\x3f"), 8),
     0, JDBC_SET_DOUBLE, "1", ""},
    {"DoubleSigned", 8, signed_value(-3), 0, JDBC_SET_DOUBLE, "-3", ""},
    {"DoubleOneByteBinary", 8, binary_value(one_byte, 1), 0, JDBC_SET_DOUBLE,
     "2.4703282292062327e-323", ""},
    {"DateText", 91, text_value("03.02.2001"), 0, JDBC_SET_DATE, "2001-02-03 00:00:00.000000000", ""},
    {"DateNoForm", 9, text_value("soon"), 0, JDBC_SET_DATE, "0000-00-00 00:00:00.000000000", ""},
    {"TimeText", 92, text_value("12:30"), 0, JDBC_SET_TIME, "0000-00-00 12:30:00.000000000", ""},
    {"TimestampText", 93, text_value("2001-02-03 04:05:06.5"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:06.500000000", ""},
    {"TimestampFields", 11, date_value(), 0, JDBC_SET_TIMESTAMP, "2001-02-03 00:00:00.000000000", ""},
    /* Timestamp texts: the ISO forms, or 22007; never a time dropped. */
    {"TimestampWithT", 93, text_value("2001-02-03T04:05:06"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:06.000000000", ""},
    {"TimestampHourOnly", 93, text_value("2001-02-03 04"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:00:00.000000000", ""},
    {"TimestampTAndFraction", 11, text_value("2001-02-03T04:05:06.5"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:06.500000000", ""},
    {"TimestampHourMinute", 93, text_value("2001-02-03T04:05"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:00.000000000", ""},
    {"TimestampDateOnly", 93, text_value("2001-02-03"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 00:00:00.000000000", ""},
    {"TimestampDayFirst", 93, text_value("03.02.2001 04:05:06.25"), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:06.250000000", ""},
    {"TimestampPaddedCell", 93, text_value(" 2001-02-03 04:05:06   "), 0, JDBC_SET_TIMESTAMP,
     "2001-02-03 04:05:06.000000000", ""},
    {"TimestampNoForm", 93, text_value("yesterday"), 119, JDBC_SET_BOOLEAN, "",
     "Invalid timestamp text [yesterday]"},
    {"TimestampTrailingText", 93, text_value("2001-02-03 04:05:06 pm"), 119, JDBC_SET_BOOLEAN, "",
     "Invalid timestamp text"},
    {"TimestampBadSeparator", 93, text_value("2001-02-03X04:05"), 119, JDBC_SET_BOOLEAN, "",
     "Invalid timestamp text"},
    {"TimestampColonWithoutMinutes", 11, text_value("2001-02-03 04:"), 119, JDBC_SET_BOOLEAN, "",
     "Invalid timestamp text"},
    {"TimestampEmpty", 93, text_value(""), 119, JDBC_SET_BOOLEAN, "", "Invalid timestamp text"},
    {"DateSigned", 9, signed_value(1), 43, JDBC_SET_BOOLEAN, "", ""},
    {"OtherType", 1111, text_value("x"), 43, JDBC_SET_BOOLEAN, "", ""},
};

class Conversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, SetterAndValue)
{
    const ConvCase &c = GetParam();
    // Set up before the conversion so that its lines are caught.
    LOG_CAPTURE log;
    JDBC_BINDING b;
    // An assertion, not an expectation, because the binding is worth looking at only if the code
    // is the expected one.
    ASSERT_EQ(jdbc_ConvertParam(c.sql_type, &c.value, &b), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(b.setter, c.setter);
        EXPECT_EQ(bound(b), c.bound);
    }
    // The row's text need only occur somewhere in the log, which lets the long float messages be
    // given by their first digits. A row with an empty text demands a silent log, so a new log
    // line in the converter would fail it.
    if (*c.log)
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    else
        EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(conv_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- the copy procedure outputs are read into ---- */

TEST(ProcOutputs, DeepCopyKeepsNullsAndOwnsItsBuffers)
{
    ROWSET src{};
    ASSERT_EQ(RS_Init(&src, 2), 0u);
    src.cols[0].type = CTYPE_LONG;
    // Type, width and column count are set before RS_AllocRows, which needs them to size the
    // column blocks. The row count is entered by hand afterwards.
    src.cols[0].width = RS_ValueWidth(CTYPE_LONG, 4);
    src.cols[1].type = CTYPE_LONGCHAR;
    src.cols[1].width = RS_ValueWidth(CTYPE_LONGCHAR, 0);
    src.ncols = 2;
    ASSERT_EQ(RS_AllocRows(&src, 2), 0u);
    src.nrows = 2;
    int32_t v = 42;
    // The data pointer stands at row 0, so this writes the first row. The indicator has to be set
    // too, or the value would still count as NULL.
    memcpy(src.cols[0].data, &v, 4);
    src.cols[0].ind[0] = RS_IND_PRESENT;
    // The buffer comes from malloc and is not freed in this test: it belongs to the row set once
    // the cell is stored, and RS_Free releases it. The text has no NUL, so the length 3 is what
    // bounds it.
    RSCELL cell{3, malloc(3)};
    memcpy(cell.buffer, "abc", 3);
    memcpy(src.cols[1].data, &cell, sizeof cell);
    src.cols[1].ind[0] = RS_IND_PRESENT; /* row 1 stays NULL */

    ROWSET copy{};
    ASSERT_EQ(jdbc_AllocProcOutputs(&copy, &src), 0);
    ASSERT_EQ(copy.ncols, 2);
    ASSERT_EQ(copy.nrows, 2u);
    int32_t got;
    memcpy(&got, copy.cols[0].data, 4);
    EXPECT_EQ(got, 42);
    EXPECT_EQ(copy.cols[0].ind[1], RS_IND_NULL);
    RSCELL copied;
    memcpy(&copied, copy.cols[1].data, sizeof copied);
    // Two row sets pointing to one buffer would free it twice at the end, so the copy needs a
    // buffer of its own with the same three characters.
    ASSERT_NE(copied.buffer, cell.buffer);
    EXPECT_EQ(std::string(static_cast<char *>(copied.buffer), copied.length), "abc");
    EXPECT_EQ(copy.cols[1].ind[1], RS_IND_NULL);
    // Row 1 starts one column width after row 0. Its cell is NULL and must have a null buffer, so
    // that freeing the copy does not follow a stray pointer.
    memcpy(&copied, copy.cols[1].data + copy.cols[1].width, sizeof copied);
    EXPECT_EQ(copied.buffer, nullptr);
    // The copy is freed first and the source after it, which works only if neither uses the
    // other's memory.
    RS_Free(&copy);
    RS_Free(&src);
}

TEST(ProcOutputs, ZeroRowsGiveACopyWithoutRows)
{
    ROWSET src{};
    ASSERT_EQ(RS_Init(&src, 1), 0u);
    src.cols[0].type = CTYPE_STRING;
    src.cols[0].width = RS_ValueWidth(CTYPE_STRING, 10);
    src.ncols = 1;
    // Allocating no rows is a success, not an error, and nrows stays at the zero it was
    // initialised with.
    ASSERT_EQ(RS_AllocRows(&src, 0), 0u);
    ROWSET copy{};
    ASSERT_EQ(jdbc_AllocProcOutputs(&copy, &src), 0);
    // The column survives without rows, but it has no data block. Code that reads the copy has to
    // go by nrows before it touches data.
    EXPECT_EQ(copy.ncols, 1);
    EXPECT_EQ(copy.nrows, 0u);
    EXPECT_EQ(copy.cols[0].data, nullptr);
    RS_Free(&copy);
    RS_Free(&src);
}

}  // namespace
