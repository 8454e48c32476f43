/*
 * Tests of the test client's record coding: argument records against bytes
 * written by hand, replies decoded from hand-written bytes, the records it
 * must refuse, and a round trip against Python's xdrlib.
 */
#include "client/wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/wire_test.h"

using namespace tvxc;

namespace {

// Writes two lowercase digits a byte, high nibble first, so 0x1F becomes "1f". The tests compare
// this form so that a mismatch can be read in the report, and the oracle takes it as a command
// line argument.
std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// Takes the digits two at a time, so an odd last digit is dropped. A pair that does not start with
// a hex digit makes std::stoi throw. That is how a failed oracle call shows: in "exit 256: ..."
// the pair "ex" still gives 14, but "it" throws and ends the test.
Bytes unhex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

/* The oracle's output line, or "exit N" when it fails. */
std::string oracle(const std::string &args)
{
    // Without the variable the script is looked for under the current directory, so the test must
    // then be run from the source root.
    const char *root = std::getenv("TVX_SOURCE_DIR");
    std::string cmd = std::string("python3 ") + (root ? root : ".") +
                      "/tests/client/xdr_oracle.py " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    // The output is read to its end before pclose, so that the script can finish writing however
    // much it prints.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives the wait status, not the exit code, so on Linux a script that ends with code 1
    // is reported as "exit 256".
    int status = pclose(p);
    // The script's closing newline goes, so that the result can be compared with a one-line
    // expected text.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

// A column of type 5, whose values are four bytes wide. A nullopt row goes in through push_null,
// which the wire shows as the indicator word 0xFFFFFFFF with no value after it; {7, nullopt}
// therefore travels as 0, 7, 0xFFFFFFFF.
Column int_column(std::initializer_list<std::optional<int32_t>> rows)
{
    Column c{5, 4, {}, {}};
    for (auto v : rows) {
        if (v)
            c.push(value_of(*v));
        else
            c.push_null();
    }
    return c;
}

// The rows are held as UCS-2 bytes, two a unit, and become UTF-8 only when they are encoded. For
// type 24 the width counts units, not bytes, and each value must fill it: width 4 needs four
// units, with zeros added by the caller.
Column wide_column(uint32_t type, uint32_t width, std::initializer_list<std::u16string> rows)
{
    Column c{type, width, {}, {}};
    for (const auto &v : rows)
        c.push(wide_bytes(v));
    return c;
}

// Sets only some of the fields, so that the record mixes present and absent ones. A field left
// unset travels as a single 0, while the empty spare2 travels as 1, because the length word of an
// optional text is its length plus one. The value 65535 is the largest a u_short can carry.
ConnParams sample_params()
{
    ConnParams p;
    p.client_caps = std::string("W\x7f\x01\x01", 4);
    p.spare2 = "";
    p.dsn = "abc";
    p.connect_string = "DSN=x;UID=y";
    p.read_only = true;
    p.user = "scott";
    p.spare4 = 65535;
    p.spare6 = 2;
    return p;
}

/* ---- Argument records against hand-written bytes ---- */

struct ArgCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits only, as GoogleTest requires.
    const char *name;
    std::function<bool(XDR *)> encode;
    Bytes expected;
};

// GoogleTest finds this by overload when it reports a parameter; without it the report would show
// the raw bytes of the struct.
void PrintTo(const ArgCase &c, std::ostream *os) { *os << c.name; }

class ArgGolden : public ::testing::TestWithParam<ArgCase> {};

// An encoder that fails makes encode_with return no bytes, which shows here as an empty string
// against the expected digits.
TEST_P(ArgGolden, EncodesTheHandWrittenBytes)
{
    EXPECT_EQ(hex(encode_with(GetParam().encode)), hex(GetParam().expected));
}


using namespace std::string_literals;

// These row sets stand before the case table because objects of one source file are initialised in
// the order they are written.
const RowSet kIntAndNullRows = {2, {int_column({7, std::nullopt})}};
// Three columns with types and widths but no rows. The encoder sends just the two counts, 3 and 0,
// so types and widths are lost on the way.
const RowSet kCountsOnly = {0, {Column{5, 4, {}, {}}, Column{1, 8, {}, {}}, Column{24, 2, {}, {}}}};
// The s suffix keeps the two zero units: the text has four units and fills the width of 4. A plain
// literal would end at the first zero and be too short for a fixed column.
const RowSet kWideFixed = {1, {wide_column(24, 4, {u"AB\0\0"s})}};
// One unit that takes three bytes in UTF-8, so the count of characters (1) and the count of bytes
// (3) that type 26 sends before its data cannot be mistaken for each other.
const RowSet kEuro = {1, {wide_column(26, 16, {u"\u20ac"})}};
// Three texts and three numbers, the shape that procedure 36 takes. The first text is absent and
// goes out as 0, unlike an empty one, which would be 1.
const CatalogArgs kSpecialColumns = {{std::nullopt, "dbo", "T"}, {1, 0, 1}};

// The lengths 3 and 1 cover "abcd". The fifth byte, 0xFF, lies beyond them on purpose: it shows
// that the whole data array travels, not just the used part, and that each byte is sent as a
// signed char.
Xid sample_xid()
{
    Xid xid{1, 3, 1, {}};
    std::memcpy(xid.data, "abcd", 4);
    xid.data[4] = static_cast<char>(0xFF);
    return xid;
}

/* The sample identifier's 524 bytes: every data byte a word of its own. */
Words &xid_words(Words &w)
{
    // Three header words and 128 data words make 131 words, or 524 bytes. The byte 0xFF is -1 as a
    // signed char, so its word is 0xFFFFFFFF and not 0x000000FF.
    w.u(1).u(3).u(1).u('a').u('b').u('c').u('d').u(0xFFFFFFFF);
    // Starts at 5 because the five data bytes that are not zero are already written.
    for (int i = 5; i < 128; i++)
        w.u(0);
    return w;
}

// The connection 2 and the presence word 1 come before the identifier; the rmid and the flags
// follow it.
Bytes xid_args_words()
{
    Words w;
    w.u(2).u(1);
    xid_words(w).u(0).u(0x00200000);
    return w.b;
}

// The first 1 is the XA code, the second the number of identifiers. Using 1 as the code lets the
// test tell a decoded value from its starting 0.
Bytes xarecover_reply()
{
    Words w;
    w.u(1).u(1);
    return xid_words(w).b;
}

// Five numbers that go out as five words in this order: 4, 4, 10, 0, 1.
const ParamDesc kIntParam = {4, 4, 10, 0, 1};

// The expected bytes follow a few conventions. An optional record starts with a presence word, 1
// or 0. An optional text starts with its length plus one, so "abc" gives 4, an empty text 1 and an
// absent one 0. A plain text, as in PrepareText, starts with its bare length. Signed values are
// sign-extended, so -2 is 0xFFFFFFFE. Text is padded with zeros to four bytes.
const ArgCase kArgCases[] = {
    {"ConnectParameterBlock",
     [](XDR *x) {
         ConnParams p = sample_params();
         return wire::enc_connect_args(x, 7, &p);
     },
     Words{}.u(7).u(1).u(0).u(5).raw("W\x7f\x01\x01").u(1).u(4).raw("abc").u(0).u(12)
         .raw("DSN=x;UID=y").u(1).u(6).raw("scott").u(0).u(0xFFFF).u(0).u(2).b},
    {"ConnectWithoutBlock", [](XDR *x) { return wire::enc_connect_args(x, 7, nullptr); },
     Words{}.u(7).u(0).b},
    {"PrepareText", [](XDR *x) { return wire::enc_text_args(x, 3, "select 1"); },
     Words{}.u(3).u(8).raw("select 1").b},
    {"PrepareTextPadded", [](XDR *x) { return wire::enc_text_args(x, 3, "abc"); },
     Words{}.u(3).u(3).raw("abc").b},
    {"EnvInitAbsentAndEmptyTexts", [](XDR *x) { return wire::enc_envinit_args(x, {}, ""); },
     Words{}.u(0).u(1).b},
    {"SetOptionText",
     [](XDR *x) { return wire::enc_setoption_args(x, 2, 0x11030001, InfoVal{1, "k.pem", 0}); },
     Words{}.u(2).u(0x11030001).u(1).u(6).raw("k.pem").b},
    {"SetOptionNumber",
     [](XDR *x) { return wire::enc_setoption_args(x, 2, 0x2203006A, InfoVal{2, {}, -1}); },
     Words{}.u(2).u(0x2203006A).u(2).u(0xFFFFFFFF).b},
    {"ParamRowsIntAndNull", [](XDR *x) { return wire::enc_setparamdata_args(x, 4, &kIntAndNullRows); },
     Words{}.u(4).u(1).u(1).u(2).u(5).u(4).u(0).u(7).u(0xFFFFFFFF).b},
    {"ParamRowsAbsent", [](XDR *x) { return wire::enc_setparamdata_args(x, 4, nullptr); },
     Words{}.u(4).u(0).b},
    {"RowSetWithoutRowsSendsCountsOnly",
     [](XDR *x) { return wire::enc_setparamdata_args(x, 4, &kCountsOnly); },
     Words{}.u(4).u(1).u(3).u(0).b},
    {"FixedWideColumnAsUtf8", [](XDR *x) { return wire::enc_setparamdata_args(x, 4, &kWideFixed); },
     Words{}.u(4).u(1).u(1).u(1).u(24).u(4).u(0).u(4).raw("AB\0\0"s).b},
    {"EuroSignInLongWideColumn", [](XDR *x) { return wire::enc_setparamdata_args(x, 4, &kEuro); },
     Words{}.u(4).u(1).u(1).u(1).u(26).u(16).u(0).u(1).u(3).raw("\xE2\x82\xAC").b},
    {"SpecialColumnsSearch",
     [](XDR *x) { return wire::enc_catalog_args(x, 36, 9, &kSpecialColumns); },
     Words{}.u(9).u(1).u(0).u(4).raw("dbo").u(2).raw("T").u(1).u(0).u(1).b},
    {"TablesWithoutSearch", [](XDR *x) { return wire::enc_catalog_args(x, 39, 9, nullptr); },
     Words{}.u(9).u(0).b},
    {"TypeInfoNegativeType", [](XDR *x) { return wire::enc_ddtypeinfo_args(x, 9, -1); },
     Words{}.u(9).u(0xFFFFFFFF).b},
    {"FetchRows", [](XDR *x) { return wire::enc_fetch_args(x, 5, 100); }, Words{}.u(5).u(100).b},
    {"ScrollFetchNegativeOffset", [](XDR *x) { return wire::enc_scrollfetch_args(x, 5, -2, 6); },
     Words{}.u(5).u(0xFFFFFFFE).u(6).b},
    {"SetPosColumnList",
     [](XDR *x) { return wire::enc_setpos_args(x, 5, 1, 2, 0, nullptr, {1, 3}); },
     Words{}.u(5).u(1).u(2).u(0).u(0).u(2).u(1).u(3).b},
    {"GetDataArgs", [](XDR *x) { return wire::enc_getdata_args(x, 5, 2, 1, 4096); },
     Words{}.u(5).u(2).u(1).u(4096).b},
    {"PutDataWideTravelsAsUtf8",
     [](XDR *x) { return wire::enc_putdata_args(x, 5, 24, 6, wide_bytes(u"\u00e9\u00e9\u00e9")); },
     Words{}.u(5).u(24).u(6).u(6).raw("\xC3\xA9\xC3\xA9\xC3\xA9").b},
    {"PutDataNull", [](XDR *x) { return wire::enc_putdata_args(x, 5, 1, -1, ""); },
     Words{}.u(5).u(1).u(0xFFFFFFFF).u(0).b},
    {"XidAlwaysTakes524Bytes",
     [](XDR *x) {
         // The encoder takes a pointer, where null means no identifier, so the sample needs a
         // local object that lives through the call.
         Xid xid = sample_xid();
         return wire::enc_xa_xid_args(x, 2, &xid, 0, 0x00200000);
     },
     xid_args_words()},
    {"XaCompleteWithoutHandle",
     [](XDR *x) { return wire::enc_xacomplete_args(x, 2, nullptr, 1, 0); },
     Words{}.u(2).u(0).u(1).u(0).b},
    {"BulkOperationsBookmarks",
     [](XDR *x) { return wire::enc_bulkoperations_args(x, 3, 7, {10, 20}, 2, nullptr, {}, 0); },
     Words{}.u(3).u(7).u(2).u(10).u(20).u(2).u(0).u(0).u(0).b},
    {"ExecBatchTwoStatements",
     [](XDR *x) {
         // The two statements are opposites. The first has a text and one description but no rows:
         // 2, "a", 1, the five numbers, 0. The second has neither text nor descriptions but does
         // have rows: 0, 0, 1, then the row set. A field read from the wrong statement would shift
         // every word after it.
         std::vector<BatchStmt> stmts = {{"a", {kIntParam}, std::nullopt},
                                         {std::nullopt, {}, kIntAndNullRows}};
         return wire::enc_execbatch_args(x, 3, stmts);
     },
     Words{}.u(3).u(2).u(2).raw("a").u(1).u(4).u(4).u(10).u(0).u(1).u(0)
         .u(0).u(0).u(1).u(1).u(2).u(5).u(4).u(0).u(7).u(0xFFFFFFFF).b},
    {"ExecDescribeRowsetSize",
     [](XDR *x) { return wire::enc_execdescribe_args(x, 3, "select 1", nullptr, {}, 10); },
     Words{}.u(3).u(9).raw("select 1").u(0).u(0).u(10).b},
    {"SetParamDescsNamed",
     [](XDR *x) { return wire::enc_setparamdescs_args(x, 3, {{kIntParam, "p"}}); },
     Words{}.u(3).u(1).u(4).u(4).u(10).u(0).u(1).u(2).raw("p").b},
};

// The last argument names each test after its case; without it GoogleTest would number them.
INSTANTIATE_TEST_SUITE_P(Records, ArgGolden, ::testing::ValuesIn(kArgCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Replies decoded from hand-written bytes ---- */

TEST(ReplyGolden, FetchRowSetOfIntTextAndWideColumns)
{
    // After the result code come the counts, 3 columns and 2 rows, and then one whole column after
    // another: type, width, and for each row an indicator followed by its value. The NULL in the
    // first column has no value word, so the next word is already the type 15 of the second
    // column.
    Bytes reply = Words{}.u(0).u(3).u(2)
                      .u(5).u(4).u(0).u(7).u(0xFFFFFFFF)
                      .u(15).u(16).u(0).u(3).raw("abc").u(0).u(0)
                      .u(24).u(2).u(0).u(2).raw("AB").u(0).u(4).raw("\xE2\x82\xAC\0"s)
                      .b;
    // Starts at 1 so that the 0 checked below must have been written by the decoder. Other tests
    // that expect 0 do the same, and those that expect another code start at 0.
    uint32_t rc = 1;
    RowSet rs;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_fetch_res(x, rc, rs); }));
    EXPECT_EQ(rc, 0u);
    ASSERT_EQ(rs.rows, 2u);
    ASSERT_EQ(rs.columns.size(), 3u);
    const Column &n = rs.columns[0];
    EXPECT_EQ(n.type, 5u);
    EXPECT_EQ(n.width, 4u);
    // The wire word 0xFFFFFFFF is -1 as a short and is kept as the unsigned 0xFFFF.
    EXPECT_EQ(n.indicators, (std::vector<uint16_t>{0, 0xFFFF}));
    EXPECT_EQ(value_as<int32_t>(n.values[0]), 7);
    // The second row is an empty text with indicator 0, so only the indicator sets it apart from a
    // NULL.
    EXPECT_EQ(rs.columns[1].values, (std::vector<std::string>{"abc", ""}));
    EXPECT_EQ(wide_units(rs.columns[2].values[0]), u"AB");
    // A fixed wide value keeps its zero filler: the euro sign and one zero unit make up the width
    // of 2.
    EXPECT_EQ(wide_units(rs.columns[2].values[1]), u"\u20ac\0"s);
}

// With no rows the record ends after the two counts, yet three columns must still appear so that a
// caller can learn how many there are.
TEST(ReplyGolden, FetchWithoutRowsKeepsTheColumnCount)
{
    uint32_t rc = 0;
    RowSet rs;
    ASSERT_TRUE(decode_with(Words{}.u(0).u(3).u(0).b,
                            [&](XDR *x) { return wire::dec_fetch_res(x, rc, rs); }));
    EXPECT_EQ(rs.rows, 0u);
    EXPECT_EQ(rs.columns.size(), 3u);
}

/* Row sets decoded one after another into the same RowSet, as a client
 * reading block after block does: each must come out as it would into a
 * fresh one, with nothing left of the block before (NULLs where values
 * were, fewer rows or columns, no rows), and a block that fails leaves it
 * empty. */
std::string timestamp_value(int16_t year, uint32_t fraction)
{
    // The layout is a signed 16-bit year at offset 0, five 16-bit fields from offset 2 to 11, and
    // a 32-bit fraction at offset 12, sixteen bytes in the machine's own byte order. memcpy is
    // used because a string's buffer gives no promise of alignment for these types.
    std::string v(16, '\0');
    const uint16_t fields[5] = {2, 3, 4, 5, 6};
    std::memcpy(v.data(), &year, sizeof year);
    std::memcpy(v.data() + 2, fields, sizeof fields);
    std::memcpy(v.data() + 12, &fraction, sizeof fraction);
    return v;
}

// Values of type 15 may be shorter than the width, so the rows can differ in length and an empty
// text can stand beside a NULL.
Column text_column(std::initializer_list<std::optional<std::string>> rows)
{
    Column c{15, 82, {}, {}};
    for (const auto &v : rows) {
        if (v)
            c.push(*v);
        else
            c.push_null();
    }
    return c;
}

// Only the year varies from row to row, which is enough to show a value left over from an earlier
// block.
Column timestamp_column(std::initializer_list<std::optional<int16_t>> years)
{
    Column c{13, 16, {}, {}};
    for (auto y : years) {
        if (y)
            c.push(timestamp_value(*y, 7));
        else
            c.push_null();
    }
    return c;
}

// Builds the reply with the client's own encoder, so the tests that use it check the reuse of a
// row set, not the byte layout; the hand-written cases do that. If encoding fails only the result
// code remains, and decoding then fails too.
Bytes fetch_reply(const RowSet &rs)
{
    Bytes b = Words{}.u(0).b;
    Bytes body = encode_with([&](XDR *x) { return wire::enc_rowset(x, rs); });
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void expect_same_rows(const RowSet &got, const RowSet &want)
{
    // The two ASSERTs guard the loop's indexing. They return from this helper only, so the calling
    // test goes on after a mismatch.
    ASSERT_EQ(got.rows, want.rows);
    ASSERT_EQ(got.columns.size(), want.columns.size());
    for (size_t i = 0; i < want.columns.size(); i++) {
        SCOPED_TRACE("column " + std::to_string(i));
        EXPECT_EQ(got.columns[i].type, want.columns[i].type);
        EXPECT_EQ(got.columns[i].width, want.columns[i].width);
        EXPECT_EQ(got.columns[i].indicators, want.columns[i].indicators);
        EXPECT_EQ(got.columns[i].values, want.columns[i].values);
    }
}

TEST(ReplyGolden, RowSetsDecodedIntoOneRowSetComeAsIntoAFreshOne)
{
    // At 33 characters it does not fit the buffer that common std::string implementations keep
    // inside the object, so the reused strings hold heap memory, and a short value written over a
    // long one would show any leftover tail.
    const std::string long_text = "a text longer than a small string";
    const RowSet first{3,
                       {int_column({1, 2, 3}), text_column({long_text, "b", long_text + "!"}),
                        timestamp_column({2001, 2002, 2003})}};
    // Each entry is decoded over the first block and changes one thing about it: values become
    // NULL and the reverse of length, the row count shrinks or grows from 3, the first column
    // turns from type 5 to type 15, or the rows vanish.
    const struct {
        const char *name;
        RowSet next;
    } kNext[] = {
        {"NullsWhereValuesWere",
         {3, {int_column({std::nullopt, 5, std::nullopt}), text_column({std::nullopt, "", "c"}),
              timestamp_column({std::nullopt, 1999, std::nullopt})}}},
        {"FewerRows", {1, {int_column({9}), text_column({"x"}), timestamp_column({2020})}}},
        {"MoreRows",
         {4, {int_column({1, 2, 3, 4}), text_column({"w", "x", "y", long_text}),
              timestamp_column({1, 2, 3, 4})}}},
        {"FewerColumnsOfOtherTypes", {2, {text_column({"p", long_text})}}},
        {"NoRows", {0, {Column{}, Column{}, Column{}}}},
    };
    for (const auto &c : kNext) {
        SCOPED_TRACE(c.name);
        uint32_t rc = 1;
        // Declared inside the loop so that every case starts from the first block and not from
        // what the case before left.
        RowSet reused, fresh;
        ASSERT_TRUE(decode_with(fetch_reply(first),
                                [&](XDR *x) { return wire::dec_fetch_res(x, rc, reused); }));
        expect_same_rows(reused, first);
        ASSERT_TRUE(decode_with(fetch_reply(c.next),
                                [&](XDR *x) { return wire::dec_fetch_res(x, rc, reused); }));
        ASSERT_TRUE(decode_with(fetch_reply(c.next),
                                [&](XDR *x) { return wire::dec_fetch_res(x, rc, fresh); }));
        expect_same_rows(reused, fresh);
        // A set without rows sends no types or widths, so there is nothing in c.next beyond the
        // counts to compare; the check against the fresh decode covers that case.
        if (c.next.rows != 0)
            expect_same_rows(reused, c.next);
    }
    /* A block whose second row's value is cut short. */
    RowSet reused;
    uint32_t rc = 1;
    ASSERT_TRUE(decode_with(fetch_reply(first),
                            [&](XDR *x) { return wire::dec_fetch_res(x, rc, reused); }));
    // One column of two rows: the first holds 7, and the second has indicator 0, which promises a
    // value, but the bytes end there. Neither the 7 nor the earlier block may remain afterwards.
    EXPECT_FALSE(decode_with(Words{}.u(0).u(1).u(2).u(5).u(4).u(0).u(7).u(0).b,
                             [&](XDR *x) { return wire::dec_fetch_res(x, rc, reused); }));
    EXPECT_EQ(reused.rows, 0u);
    EXPECT_TRUE(reused.columns.empty());
}

TEST(ReplyGolden, GetErrorsWithAnAbsentText)
{
    // 0xFFFFFF98 is -104 as a signed word. The text "[x] boom" has 8 characters and so the length
    // word 9; the last 0 is an absent text, which must come out as nullopt and not as "".
    Bytes reply = Words{}.u(0).u(0xFFFFFF98).u(2).u(9).raw("[x] boom").u(0).b;
    uint32_t rc = 1;
    StrList errors;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_geterrors_res(x, rc, errors); }));
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(errors.native, -104);
    EXPECT_EQ(errors.texts, (std::vector<CString>{"[x] boom", std::nullopt}));
}

TEST(ReplyGolden, GetErrorsTakesTenTexts)
{
    Words w;
    // Ten is the largest list the decoder takes; the case with eleven is among the refused
    // replies. Each word 1 is an empty text.
    w.u(0).u(0).u(10);
    for (int i = 0; i < 10; i++)
        w.u(1);
    uint32_t rc;
    StrList errors;
    ASSERT_TRUE(decode_with(w.b, [&](XDR *x) { return wire::dec_geterrors_res(x, rc, errors); }));
    EXPECT_EQ(errors.texts, std::vector<CString>(10, ""));
}

TEST(ReplyGolden, ParamDataParameterBeforeRow)
{
    // The parameter 2 comes before the row 5 on the wire. They differ so that swapping them would
    // fail the test. The list after them has the count 2 and the statuses 0 and 1.
    Bytes reply = Words{}.u(99).u(2).u(5).u(2).u(0).u(1).b;
    uint32_t rc = 0;
    ParamDataResult res;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_paramdata_res(x, rc, res); }));
    EXPECT_EQ(rc, 99u);
    EXPECT_EQ(res.param, 2);
    EXPECT_EQ(res.row, 5);
    EXPECT_EQ(res.row_status, (std::vector<uint16_t>{0, 1}));
}

TEST(ReplyGolden, ConnectFailureMessage)
{
    // A reply with a code other than 0 still carries the whole record: connection 0, then the
    // message with its length word, 9 characters plus one.
    Bytes reply = Words{}.u(58).u(0).u(10).raw("bad\nworse").b;
    uint32_t rc = 0;
    ConnectResult res;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_connect_res(x, rc, res); }));
    EXPECT_EQ(rc, 58u);
    EXPECT_EQ(res.connection, 0u);
    EXPECT_EQ(res.message, CString("bad\nworse"));
}

TEST(ReplyGolden, EmptyFetchBlockIsOneZeroLong)
{
    // After the code and the presence word, the block is a single 0 with nothing after it. The
    // next 0 is the row count and 0xFFFFFFFF the total, -1. A decoder that expected more of an
    // empty block would take these two words for part of it.
    Bytes reply = Words{}.u(0).u(1).u(0).u(0).u(0xFFFFFFFF).b;
    uint32_t rc = 1;
    FetchBlockResult res;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_fetchblock_res(x, rc, res); }));
    ASSERT_TRUE(res.block.has_value());
    EXPECT_TRUE(res.block->statuses.empty());
    EXPECT_EQ(res.nrows, 0u);
    EXPECT_EQ(res.total_rows, -1);
}

TEST(ReplyGolden, TypeListOfVersion1)
{
    uint32_t rc = 1;
    std::optional<TypeList> list;
    // The three words of 1 after the code are, in order, the presence of the list, its version and
    // its number of entries.
    ASSERT_TRUE(decode_with(Words{}.u(0).u(1).u(1).u(1).u(12).u(255).u(3).b,
                            [&](XDR *x) { return wire::dec_gettypelist_res(x, rc, list); }));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].sql_type, 12u);
    EXPECT_EQ(list->entries[0].max_length, 255u);
}

TEST(ReplyGolden, ExecDescribeExtraWithADoubleAttribute)
{
    // The words 2, 6 and 3 are the attribute's column, number and kind. Kind 3 is a double, sent
    // high word first: 0x3FF80000 has a zero exponent after the bias and the fraction one half,
    // which gives 1.5. The value is exact in binary, so it can be compared with EXPECT_EQ.
    Bytes reply = Words{}.u(0).u(10).u(0).u(0).u(0xFFFFFFFF).u(1).u(1).u(2).u(6).u(3)
                      .u(0x3FF80000).u(0).b;
    uint32_t rc = 1;
    ExecDescribeResult res;
    ASSERT_TRUE(decode_with(reply, [&](XDR *x) { return wire::dec_execdescribeextra_res(x, rc, res); }));
    EXPECT_EQ(res.rowset_size, 10);
    EXPECT_EQ(res.row_count, -1);
    ASSERT_EQ(res.attrs.size(), 1u);
    EXPECT_EQ(res.attrs[0].column, 2);
    EXPECT_EQ(res.attrs[0].attribute, 6);
    EXPECT_EQ(res.attrs[0].value.kind, 3);
    EXPECT_EQ(res.attrs[0].value.real, 1.5);
}

TEST(ReplyGolden, XaRecoverIdentifier)
{
    int32_t xa_rc = 0;
    std::vector<Xid> xids;
    ASSERT_TRUE(decode_with(xarecover_reply(),
                            [&](XDR *x) { return wire::dec_xarecover_res(x, xa_rc, xids); }));
    EXPECT_EQ(xa_rc, 1);
    ASSERT_EQ(xids.size(), 1u);
    Xid expected = sample_xid();
    EXPECT_EQ(xids[0].gtrid_length, 3);
    // Compares the full 128 bytes, so the 0xFF beyond the used lengths must survive as well.
    EXPECT_EQ(std::memcmp(xids[0].data, expected.data, sizeof expected.data), 0);
}

/* ---- What the coder must refuse ---- */

struct RefusedReply {
    const char *name;
    Bytes bytes;
    std::function<bool(XDR *)> decode;
};

void PrintTo(const RefusedReply &c, std::ostream *os) { *os << c.name; }

class RefusedReplies : public ::testing::TestWithParam<RefusedReply> {};

// The check sees only that decoding failed, not why. A new case should therefore be well formed
// except for the one rule it breaks, or it may pass for another reason.
TEST_P(RefusedReplies, FailToDecode)
{
    EXPECT_FALSE(decode_with(GetParam().bytes, GetParam().decode));
}

// Places for results that no test looks at. They are global because the table's decoders capture
// nothing. The cases share g_rows, which works because a decoder replaces what the row set held.
uint32_t g_rc;
RowSet g_rows;

bool fetch_res(XDR *x) { return wire::dec_fetch_res(x, g_rc, g_rows); }

Bytes eleven_texts()
{
    Words w;
    w.u(0).u(0).u(11);
    for (int i = 0; i < 11; i++)
        w.u(0);
    return w.b;
}

// Each entry breaks one rule of decoding. In IndicatorCodedAsUnsigned the word 0x0000FFFF is
// 65535, out of range for a signed short, where -1 would be 0xFFFFFFFF. WideCountDisagrees
// announces two characters but sends the single byte "A". RowCountBeyondTheData claims a million
// rows and holds one.
const RefusedReply kRefusedReplies[] = {
    {"ElevenErrorTexts", eleven_texts(),
     [](XDR *x) {
         StrList l;
         return wire::dec_geterrors_res(x, g_rc, l);
     }},
    {"InfoValueOfKind3", Words{}.u(0).u(3).u(0).b,
     [](XDR *x) {
         // Kind 3 is refused here although an attribute value may have it: an information value is
         // either text (1) or a number (2).
         InfoVal v;
         return wire::dec_getinfo_res(x, g_rc, v);
     }},
    {"IndicatorCodedAsUnsigned", Words{}.u(0).u(1).u(1).u(5).u(4).u(0x0000FFFF).b, fetch_res},
    {"ValueTypeAbove27", Words{}.u(0).u(1).u(1).u(28).u(4).u(0).u(0).b, fetch_res},
    {"InvalidUtf8", Words{}.u(0).u(1).u(1).u(26).u(16).u(0).u(1).u(1).raw("\x80").b, fetch_res},
    {"WideCountDisagrees", Words{}.u(0).u(1).u(1).u(26).u(16).u(0).u(2).u(1).raw("A").b,
     fetch_res},
    {"FixedWideTooShort", Words{}.u(0).u(1).u(1).u(24).u(2).u(0).u(1).raw("A").b, fetch_res},
    {"RowCountBeyondTheData", Words{}.u(0).u(1).u(1000000).u(5).u(4).u(0).u(1).b, fetch_res},
    {"NonZeroPadding", Words{}.u(0).u(1).u(4).raw("abcX").b,
     [](XDR *x) {
         // The length word 4 means three characters, "abc", so the X stands in the padding byte,
         // which must be zero.
         ConnectResult r;
         return wire::dec_connect_res(x, g_rc, r);
     }},
    {"BoolOfTwo", Words{}.u(0).u(2).u(0).u(0).u(0).b,
     [](XDR *x) {
         // Apart from the 2 in place of the presence word this is an acceptable reply without
         // rows.
         FetchBlockResult r;
         return wire::dec_fetchblock_res(x, g_rc, r);
     }},
    {"ColumnNameOver40Bytes", Words{}.u(0).u(1).u(41).raw(std::string(41, 'n')).b,
     [](XDR *x) {
         // The 41 bytes are all present, so it is the limit of 40 that stops the decoder and not a
         // lack of data.
         std::vector<ColDesc> d;
         return wire::dec_coldescs_res(x, g_rc, d);
     }},
    {"TypeListOfVersion2", Words{}.u(0).u(1).u(2).u(0).b,
     [](XDR *x) {
         std::optional<TypeList> l;
         return wire::dec_gettypelist_res(x, g_rc, l);
     }},
    {"AttributeValueOfKind4", Words{}.u(0).u(0).u(1).u(0).u(1).u(0).u(5).u(4).u(0).b,
     [](XDR *x) {
         ColAttributesResult r;
         return wire::dec_colattributes_res(x, g_rc, r);
     }},
    {"WideChunkNotUtf8", Words{}.u(0).u(1).raw("\xFF").u(24).u(1).b,
     [](XDR *x) {
         // On the wire the data comes before the value type, so the decoder can only check the
         // bytes as UTF-8 after it has read the 24. The byte 0xFF never occurs in UTF-8.
         DataChunk c;
         return wire::dec_datachunk(x, g_rc, c);
     }},
};

INSTANTIATE_TEST_SUITE_P(Records, RefusedReplies, ::testing::ValuesIn(kRefusedReplies),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusedArgs {
    const char *name;
    std::function<bool(XDR *)> encode;
};

void PrintTo(const RefusedArgs &c, std::ostream *os) { *os << c.name; }

class RefusedArguments : public ::testing::TestWithParam<RefusedArgs> {};

// An encoder may have written some words before it meets the bad value; encode_with must still
// return nothing. Each of these records would start with a handle, so an empty result can only
// mean failure.
TEST_P(RefusedArguments, FailToEncode)
{
    EXPECT_TRUE(encode_with(GetParam().encode).empty());
}

// Puts one non-null value into a column without fitting it to the type or width, so that it is the
// encoder that has to notice the mismatch.
RowSet one_value(uint32_t type, uint32_t width, std::string value)
{
    RowSet rs{1, {Column{type, width, {}, {}}}};
    rs.columns[0].push(std::move(value));
    return rs;
}

bool send_rows(XDR *x, const RowSet &rs) { return wire::enc_setparamdata_args(x, 1, &rs); }

// The values disagree with their column: type 5 needs four bytes and gets two, type 1 must fill
// its width of 8 and gets three, and type 24 with width 4 needs four units and gets one.
// FewerIndicatorsThanRows claims two rows but holds one, which would otherwise be read past its
// end.
const RefusedArgs kRefusedArgs[] = {
    {"InfoValueOfKind3",
     [](XDR *x) { return wire::enc_setoption_args(x, 1, 0x10000001, InfoVal{3, {}, 0}); }},
    {"IntValueOfTwoBytes", [](XDR *x) { return send_rows(x, one_value(5, 4, "ab")); }},
    {"FixedTextShorterThanWidth", [](XDR *x) { return send_rows(x, one_value(1, 8, "abc")); }},
    {"FixedWideNotOfWidth", [](XDR *x) { return send_rows(x, one_value(24, 4, wide_bytes(u"A"))); }},
    {"ValueTypeAbove27", [](XDR *x) { return send_rows(x, one_value(28, 4, "abcd")); }},
    {"FewerIndicatorsThanRows",
     [](XDR *x) { return send_rows(x, RowSet{2, {int_column({1})}}); }},
    {"TablesWithThreeTexts",
     [](XDR *x) {
         // Procedure 39 does not take three texts and no numbers, so the encoder must check the
         // shape before it sends the set.
         CatalogArgs a{{"a", "b", "c"}, {}};
         return wire::enc_catalog_args(x, 39, 1, &a);
     }},
    {"WidePutDataOfOddLength", [](XDR *x) { return wire::enc_putdata_args(x, 1, 24, 3, "abc"); }},
};

INSTANTIATE_TEST_SUITE_P(Records, RefusedArguments, ::testing::ValuesIn(kRefusedArgs),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Python's xdrlib as an oracle ---- */

TEST(XdrlibOracle, ReadsTheClientsArguments)
{
    ConnParams p = sample_params();
    // Holds a NULL, an empty text and characters of one, two and three UTF-8 bytes, in both a
    // varying and a fixed wide column.
    RowSet rs{2, {int_column({7, std::nullopt}), wide_column(26, 16, {u"a\u20acb", u""}),
                  wide_column(24, 2, {u"\u00e9\u20ac", u"xy"})}};
    struct {
        const char *record;
        Bytes bytes;
        const char *expected;
    } cases[] = {
        {"connect_args", encode_with([&](XDR *x) { return wire::enc_connect_args(x, 7, &p); }),
         R"(env=7 params=[None, 'W\x7f\x01\x01', '', 'abc', None, 'DSN=x;UID=y', True, 'scott', None, 65535, None, 2])"},
        {"setoption_args",
         encode_with([](XDR *x) {
             return wire::enc_setoption_args(x, 2, 0x11030001, InfoVal{1, "k.pem", 0});
         }),
         R"(h=2 opt=0x11030001 kind=1 val='k.pem')"},
        {"setpos_args",
         encode_with([&](XDR *x) { return wire::enc_setpos_args(x, 5, 3, 2, 1, &rs, {1, 2, 3}); }),
         R"(h=5 row=3 op=2 lock=1 data=rowset(3,2,[(5, 4, [7, -1]), (26, 16, ['a\u20acb', '']), (24, 2, ['\xe9\u20ac', 'xy'])]) cols=[1, 2, 3])"},
        {"putdata_args",
         encode_with([](XDR *x) {
             // Two units make 4 bytes of UCS-2, and the indicator 4 is sent unchanged although the
             // text takes 5 bytes in UTF-8.
             return wire::enc_putdata_args(x, 5, 24, 4, wide_bytes(u"\u00e9\u20ac"));
         }),
         R"(h=5 vtype=24 ind=4 data='\xe9\u20ac')"},
    };
    for (const auto &c : cases) {
        // Stops before the script is run with no bytes to decode, which would hide that it was the
        // encoder that failed.
        ASSERT_FALSE(c.bytes.empty()) << c.record;
        EXPECT_EQ(oracle(std::string("decode ") + c.record + " " + hex(c.bytes)), c.expected)
            << c.record;
    }
}

TEST(XdrlibOracle, ClientReadsAFetchBlock)
{
    Bytes bytes = unhex(oracle("encode fetchblock_res"));
    uint32_t rc = 1;
    FetchBlockResult res;
    ASSERT_TRUE(decode_with(bytes, [&](XDR *x) { return wire::dec_fetchblock_res(x, rc, res); }));
    EXPECT_EQ(rc, 0u);
    ASSERT_TRUE(res.block.has_value());
    EXPECT_EQ(res.block->statuses, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(res.nrows, 2u);
    EXPECT_EQ(res.total_rows, -1);
    const RowSet &rs = res.block->rows;
    ASSERT_EQ(rs.columns.size(), 3u);
    // 4000000000 does not fit a signed 32-bit number; the four stored bytes must keep all the bits
    // so that the caller can read them as unsigned.
    EXPECT_EQ(value_as<uint32_t>(rs.columns[0].values[0]), 4000000000u);
    EXPECT_EQ(rs.columns[0].indicators[1], 0xFFFF);
    EXPECT_EQ(wide_units(rs.columns[1].values[0]), u"\u00e9\u20ac");
    EXPECT_EQ(rs.columns[1].values[1], "");
    const std::string &ts = rs.columns[2].values[0];
    // The copies below read up to offset 16, so a shorter value must end the test here.
    ASSERT_EQ(ts.size(), 16u);
    int16_t year;
    uint16_t second;
    uint32_t fraction;
    std::memcpy(&year, ts.data(), 2);
    std::memcpy(&second, ts.data() + 10, 2);
    std::memcpy(&fraction, ts.data() + 12, 4);
    // A negative year shows that this field is signed, unlike the others in the value.
    EXPECT_EQ(year, -44);
    EXPECT_EQ(second, 58);
    EXPECT_EQ(fraction, 999999999u);
    // 0xFFFE is -2 as a short, a different mark from the -1 of a NULL, and the decoder must not
    // merge the two.
    EXPECT_EQ(rs.columns[2].indicators[1], 0xFFFE);
}

TEST(XdrlibOracle, ClientReadsAWideChunkAndAColumnDescription)
{
    uint32_t rc = 1;
    DataChunk chunk;
    ASSERT_TRUE(decode_with(unhex(oracle("encode datachunk_res")),
                            [&](XDR *x) { return wire::dec_datachunk(x, rc, chunk); }));
    EXPECT_EQ(chunk.value_type, 24u);
    EXPECT_EQ(chunk.length, 4);  /* characters on the wire, bytes here */
    EXPECT_EQ(wide_units(chunk.data), u"\u00e9\u20ac");

    std::vector<ColDesc> descs;
    ASSERT_TRUE(decode_with(unhex(oracle("encode coldescs_res")),
                            [&](XDR *x) { return wire::dec_coldescs_res(x, rc, descs); }));
    ASSERT_EQ(descs.size(), 1u);
    // The description holds an absent text (qualifier) beside an empty one (base_column), which
    // must stay distinct, and a negative sql_type, which must keep its sign.
    const ColDesc &d = descs[0];
    EXPECT_EQ(d.name, "ID");
    EXPECT_EQ(d.qualifier, std::nullopt);
    EXPECT_EQ(d.owner, CString("dbo"));
    EXPECT_EQ(d.base_column, CString(""));
    EXPECT_EQ(d.sql_type, -5);
    EXPECT_EQ(d.flags, 0x21u);
    EXPECT_EQ(d.display_size, 11u);
    EXPECT_EQ(d.value_type, 5u);
    EXPECT_EQ(d.width, 4u);
}

/* ---- The UTF-8 form of wide text ---- */

TEST(WideText, UnitsEncodeOneByOne)
{
    EXPECT_EQ(utf8_from_ucs2(u"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(utf8_from_ucs2(u"\u20ac"), "\xE2\x82\xAC");
    EXPECT_EQ(utf8_from_ucs2(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_from_ucs2(u"\xD83D\xDE00", true), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(utf8_from_ucs2(u"\xDE00\xD83D"), "\xED\xB8\x80\xED\xA0\xBD");
    EXPECT_EQ(utf8_from_ucs2(u"A\0"s), "A\0"s);
    std::u16string units;
    ASSERT_TRUE(ucs2_from_utf8("\xF0\x9F\x98\x80", &units));
    EXPECT_EQ(units, u"\xD83D\xDE00");
    // Surrogates that were coded one by one are accepted too and give the same two units as the
    // four-byte form, so both ways of encoding come back unchanged.
    ASSERT_TRUE(ucs2_from_utf8("\xED\xA0\xBD\xED\xB8\x80", &units));
    EXPECT_EQ(units, u"\xD83D\xDE00");
    // In turn: a continuation byte with no lead byte, a byte that cannot start a character, a lead
    // byte followed by a plain letter, and a three-byte character cut off after two.
    for (const char *bad : {"\x80", "\xF8", "\xC3\x41", "\xE2\x82"})
        EXPECT_FALSE(ucs2_from_utf8(bad, &units)) << hex(Bytes(bad, bad + std::strlen(bad)));
}

} // namespace
