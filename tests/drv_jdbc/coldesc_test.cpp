/*
 * The type rules of the JDBC backend's result description: what
 * ResultSetMetaData answers for a column (type, precision, scale, display
 * size) against the descriptor written out by hand, with the connection's
 * compatibility options.
 */
#include <gtest/gtest.h>

#include <string>

#include "drv_jdbc/j-desc.h"

namespace {

// The expected descriptor, in the order the table rows list it. A width of 0 goes with the value
// types 15 and 16, the long forms that have no fixed cell.
struct Expect {
    int16_t sql_type;
    int32_t reported;
    uint32_t precision;
    uint16_t scale;
    uint32_t display;
    uint32_t value_type;
    uint32_t width;
};

struct DescCase {
    const char *name;
    JDBC_COLMETA meta; /* type, display, scale, nullable, ro, writable, precision */
    // The three options a row can switch, in this order; the other options are zero for every row.
    uint32_t jetfix, patch_null, npf;
    Expect want;
};
void PrintTo(const DescCase &c, std::ostream *os) { *os << c.name; }

// Worked rows: Varchar20 needs 20 * 4 + 1 = 81 bytes. Decimal10_2 needs 10 digits and 4 more
// places, 14. NumericNoPrecision takes its precision from the display size less 2, 131089 - 2 =
// 131087, and DecimalNegativeWithFix likewise gets 40 - 2 = 38. BinaryPrecisionBelowHalfDisplay
// takes half the display size, 16 / 2 = 8, since two hex digits show one byte.
// NumericNegativeScale keeps -2 as 0xFFFE, because the scale field is an unsigned 16-bit number.
const DescCase desc_cases[] = {
    {"Integer", {4, 11, 0, 1, 0, 1, 10}, 0, 0, 0, {4, 4, 10, 0, 11, 5, 4}},
    {"Varchar20", {12, 20, 0, 1, 0, 1, 20}, 0, 0, 0, {12, 12, 20, 0, 20, 17, 81}},
    {"Timestamp3", {93, 23, 3, 1, 0, 1, 23}, 0, 0, 0, {93, 11, 23, 3, 23, 13, 16}},
    {"Timestamp0", {93, 19, 0, 1, 0, 1, 19}, 0, 0, 0, {93, 11, 19, 0, 19, 13, 16}},
    {"Bigint", {-5, 20, 0, 1, 0, 1, 19}, 0, 0, 0, {-5, -5, 19, 0, 21, 17, 21}},
    {"BigintJetfix", {-5, 20, 0, 1, 0, 1, 19}, 1, 0, 0, {-5, 2, 19, 0, 21, 17, 21}},
    {"BigintNoPrecision", {-5, 20, 0, 1, 0, 1, 0}, 0, 0, 0, {-5, -5, 20, 0, 20, 17, 20}},
    /* Decimals: room for the sign, a leading zero, the point, every digit
     * and the NUL; a precision of 0 or below travels as long text. */
    {"Decimal10_2", {3, 12, 2, 1, 0, 1, 10}, 0, 0, 0, {3, 3, 10, 2, 12, 17, 14}},
    {"Decimal12_3", {3, 14, 3, 1, 0, 1, 12}, 0, 0, 0, {3, 3, 12, 3, 14, 17, 16}},
    {"Numeric4_4", {2, 6, 4, 1, 0, 1, 4}, 0, 0, 0, {2, 2, 4, 4, 6, 17, 8}},
    {"Numeric5_2", {2, 7, 2, 1, 0, 1, 5}, 0, 0, 0, {2, 2, 5, 2, 7, 17, 9}},
    {"NumericNegativeScale", {2, 5, -2, 1, 0, 1, 3}, 0, 0, 0, {2, 2, 3, 0xFFFE, 5, 17, 9}},
    {"NumericNoPrecision", {2, 131089, 0, 1, 0, 1, 0}, 0, 0, 0,
     {2, 2, 131087, 0, 131089, 15, 0}},
    {"DecimalNegativeWithoutFix", {3, 40, 0, 1, 0, 1, -1}, 0, 0, 0,
     {3, 3, 0xFFFFFFFF, 0, 1, 15, 0}},
    {"DecimalNegativeWithFix", {3, 40, 0, 1, 0, 1, -1}, 0, 0, 1, {3, 3, 38, 0, 40, 15, 0}},
    {"Clob", {2005, 2147483647, 0, 1, 0, 1, 2147483647}, 0, 0, 0,
     {-1, -1, 2147483643, 0, 2147483643, 15, 0}},
    {"Blob", {2004, 2147483647, 0, 1, 0, 1, 2147483647}, 0, 0, 0,
     {-4, -4, 2147483643, 0, 2147483643, 16, 0}},
    {"Varbinary100", {-3, 200, 0, 1, 0, 1, 100}, 0, 0, 0, {-3, -3, 100, 0, 200, 23, 104}},
    {"Varbinary70000", {-3, 140000, 0, 1, 0, 1, 70000}, 0, 0, 0, {-3, -3, 70000, 0, 140000, 16, 0}},
    {"BinaryPrecisionBelowHalfDisplay", {-2, 16, 0, 1, 0, 1, 0}, 0, 0, 0, {-2, -2, 8, 0, 16, 14, 8}},
    {"Time0", {92, 8, 0, 1, 0, 1, 8}, 0, 0, 0, {92, 10, 8, 0, 8, 12, 6}},
    {"Time3", {92, 12, 3, 1, 0, 1, 12}, 0, 0, 0, {92, 10, 12, 3, 12, 12, 6}},
    {"Date", {91, 10, 0, 1, 0, 1, 10}, 0, 0, 0, {91, 9, 10, 0, 10, 11, 6}},
    {"Bit", {-7, 1, 0, 1, 0, 1, 1}, 0, 0, 0, {-7, -7, 1, 0, 3, 2, 1}},
    {"Smallint", {5, 6, 0, 1, 0, 1, 5}, 0, 0, 0, {5, 5, 5, 0, 6, 4, 2}},
    {"Double", {8, 25, 0, 1, 0, 1, 17}, 0, 0, 0, {8, 8, 17, 0, 22, 10, 8}},
    /* The last rule: the values keep their text, as wide as shown. */
    {"Boolean", {16, 5, 0, 1, 0, 1, 1}, 0, 0, 0, {16, 16, 1, 0, 1, 17, 6}},
    {"BooleanNoDisplay", {16, 0, 0, 1, 0, 1, 1}, 0, 0, 0, {16, 16, 1, 0, 1, 17, 2}},
    {"Other", {1111, 2147483647, 0, 1, 0, 1, 2147483647}, 0, 0, 0,
     {1111, 1111, 2147483647, 0, 2147483647, 15, 0}},
    {"ArrayUnsized", {2003, 0, 0, 1, 0, 1, 0}, 0, 0, 0, {2003, 2003, 0, 0, 0, 15, 0}},
    {"ArraySized", {2003, 100, 0, 1, 0, 1, 0}, 0, 0, 0, {2003, 2003, 0, 0, 0, 17, 101}},
    /* Texts: negative precision, display size 0, precision 0 or below it. */
    {"VarcharNegativeWithoutFix", {12, 30, 0, 1, 0, 1, -1}, 0, 0, 0,
     {12, 12, 0xFFFFFFFF, 0, 0xFFFFFFFF, 15, 0}},
    {"VarcharNegativeWithFix", {12, 30, 0, 1, 0, 1, -1}, 0, 0, 1, {12, 12, 30, 0, 30, 17, 121}},
    {"CharDisplayZeroPatched", {1, 0, 0, 1, 0, 1, 0}, 0, 50, 0, {1, 1, 0, 0, 50, 17, 201}},
    {"CharPrecisionZero", {1, 10, 0, 1, 0, 1, 0}, 0, 0, 0, {1, 1, 0, 0, 10, 17, 41}},
    {"CharPrecisionBelowDisplay", {1, 10, 0, 1, 0, 1, 4}, 0, 0, 0, {1, 1, 4, 0, 10, 17, 41}},
    {"VarcharUnbounded", {12, 2147483647, 0, 1, 0, 1, 2147483647}, 0, 0, 0,
     {12, 12, 2147483647, 0, 2147483647, 15, 0}},
    {"VarcharBothZero", {12, 0, 0, 1, 0, 1, 0}, 0, 0, 0, {12, 12, 0, 0, 0, 15, 0}},
    /* Widths hold 4 UTF-8 bytes a declared character and the NUL; past the
     * widest NUL-terminated text the column is long text. */
    {"Varchar15000", {12, 15000, 0, 1, 0, 1, 15000}, 0, 0, 0, {12, 12, 15000, 0, 15000, 17, 60001}},
    {"Varchar15001", {12, 15001, 0, 1, 0, 1, 15001}, 0, 0, 0, {12, 12, 15001, 0, 15001, 15, 0}},
};

class TypeRules : public ::testing::TestWithParam<DescCase> {};

TEST_P(TypeRules, Descriptor)
{
    const DescCase &c = GetParam();
    // Zeroed first, so that a row depends on the three options it names and on nothing else.
    JDBC_OPTIONS options{};
    options.jetfix = c.jetfix;
    options.patch_null_size_of_char = c.patch_null;
    options.negative_precision_fix = c.npf;
    COLDESC d{};
    jdbc_DescribeColumn(&d, &c.meta, &options);
    EXPECT_EQ(d.sql_type, c.want.sql_type);
    // Differs from sql_type for dates and times, such as 93 reported as 11, and for a bigint under
    // jetfix, reported as 2.
    EXPECT_EQ(d.reported_type, c.want.reported);
    EXPECT_EQ(d.precision, c.want.precision);
    EXPECT_EQ(d.scale, c.want.scale);
    // With patch_null_size_of_char a display size of 0 is replaced: 50 in CharDisplayZeroPatched,
    // which then also sets the width, 50 * 4 + 1 = 201.
    EXPECT_EQ(d.display_size, c.want.display);
    EXPECT_EQ(d.value_type, c.want.value_type);
    EXPECT_EQ(d.width, c.want.width);
}

// The row's name becomes the test's name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Types, TypeRules, ::testing::ValuesIn(desc_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The expected flags read as two hex digits: the low one is the nullability as the driver gave it,
// the high one the updatability. The same descriptor is reused without clearing, so the exact
// comparisons also show that the flags are replaced and not merged: 0x10 merged with 0x21 would
// give 0x31.
TEST(TypeRulesFlags, NullabilityAndUpdatability)
{
    JDBC_OPTIONS options{};
    COLDESC d{};
    // Read-only and writable are both set here, and read-only wins: the high digit is 1.
    const JDBC_COLMETA read_only{4, 11, 0, 0, 1, 1, 10};
    jdbc_DescribeColumn(&d, &read_only, &options);
    EXPECT_EQ(d.flags, 0x10u);
    // Nullable and writable give 1 and 2, so 0x21.
    const JDBC_COLMETA writable{4, 11, 0, 1, 0, 1, 10};
    jdbc_DescribeColumn(&d, &writable, &options);
    EXPECT_EQ(d.flags, 0x21u);
    // Neither read-only nor writable gives the high digit 3, with nullability 2 for unknown below
    // it.
    const JDBC_COLMETA unknown{4, 11, 0, 2, 0, 0, 10};
    jdbc_DescribeColumn(&d, &unknown, &options);
    EXPECT_EQ(d.flags, 0x32u);
}

}  // namespace
