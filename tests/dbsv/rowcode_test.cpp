/*
 * Tests of the row and descriptor coders: golden bytes written by hand,
 * round trips through libtirpc's memory stream, and hostile encodings that
 * must fail cleanly (under the asan preset: no leak, no overrun, no double
 * free after the freeing pass).
 */
#include "dbsv/rowcode.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbsv/count_alloc.h"
#include "rpc/xdrrec.h"
#include "support/child.h"
#include "support/wire_bytes.h"

namespace {

using wirebytes::Bytes;
using wirebytes::Wire;

using Coder = std::function<bool_t(XDR *)>;

/* Encodes into a buffer; empty optional on failure. */
bool encode(const Coder &fn, Bytes *out)
{
    // A memory stream refuses to write past the size it was given, so a record that needs more
    // than these 64 KiB fails to encode here. Tests with larger row sets have to bring a buffer of
    // their own.
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = fn(&x);
    // The position has to be read before the stream is destroyed. It is taken after a failure too,
    // and *out then holds the bytes written up to that point; the return value alone tells whether
    // they are a whole record.
    out->assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

/* Decodes; *consumed = bytes read. */
bool decode(const Bytes &in, const Coder &fn, u_int *consumed = nullptr)
{
    XDR x;
    // xdrmem_create takes a plain char pointer for both directions, hence the casts; a stream
    // opened with XDR_DECODE reads from the buffer and does not write to it. An empty input gives
    // size 0, so the first long read from it fails.
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(in.data())),
                  static_cast<u_int>(in.size()), XDR_DECODE);
    bool ok = fn(&x);
    // Set after a failed decoding as well. Tests that compare it with the size of the input prove
    // that a coder stops exactly at the end of its record.
    if (consumed != nullptr)
        *consumed = xdr_getpos(&x);
    xdr_destroy(&x);
    return ok;
}

// Runs a coder in its third direction. XDR_FREE moves no bytes, which is why a null buffer of size
// 0 will do. The tests call this after a failed decoding as well as a good one, so a coder must
// cope with a record that was filled in partway.
void release(const Coder &fn)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    fn(&x);
}

// The coder keeps the pointer and not a copy, so the row set must outlive it. The same function
// serves to encode, decode and free, depending on the stream it is handed.
Coder rowset(ROWSET *rs)
{
    return [rs](XDR *x) { return xdr_ROWSET(x, rs); };
}

/* A one-column row set of the given type and slot width and rows. */
struct OneColumn {
    ROWSET rs{};
    OneColumn(uint32_t type, uint32_t width, uint32_t rows)
    {
        // The order matters: RS_Init provides the column entry, and type, width and ncols must be
        // in place before RS_AllocRows, which is told nothing but the row count. The checks are
        // EXPECT because gtest's fatal assertions cannot be used in a constructor.
        EXPECT_EQ(RS_Init(&rs, 1), 0u);
        rs.cols[0].type = type;
        rs.cols[0].width = width;
        rs.ncols = 1;
        EXPECT_EQ(RS_AllocRows(&rs, rows), 0u);
        rs.nrows = rows;
    }
    // Frees the storage when the test leaves its scope, also when an ASSERT returns early. Tests
    // therefore release the row set they decoded and leave this one alone.
    ~OneColumn() { RS_Free(&rs); }
    // Widening the index first makes the product a size_t, so the offset of a late row in a wide
    // column does not wrap at 32 bits.
    uint8_t *slot(uint32_t i) { return rs.cols[0].data + size_t{i} * rs.cols[0].width; }
    // Valid for columns whose slots are cells, that is, the long types; with other types the slot
    // holds the value itself.
    RSCELL *cell(uint32_t i) { return reinterpret_cast<RSCELL *>(slot(i)); }
    // Copies the units without a terminator and without checking the slot's width, so the caller
    // picks a width that fits. The offset skips a length prefix, for example 4 for
    // CTYPE_WVARCHAR32.
    void set_units(uint32_t i, const std::u16string &s, size_t offset = 0)
    {
        memcpy(slot(i) + offset, s.data(), s.size() * 2);
    }
};

/* One column, rows r, of wire type t and width w. */
Wire col(uint32_t rows, uint32_t t, uint32_t w)
{
    // Gives the 16 bytes in front of the first row: column count, row count, type, width. Callers
    // append an indicator for each row and, behind an indicator of 0, the value. For type 24 the
    // width counts units and not bytes.
    return Wire().w(1).w(rows).w(t).w(w);
}

/* --- golden bytes --------------------------------------------------- */

TEST(RowcodeGolden, RowsetWithoutRowsCarriesTwoCounts)
{
    // Type and width of the three columns are set, yet without rows nothing of them is sent: the
    // wire has the counts 3 and 0, which makes 8 bytes.
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, 3), 0u);
    for (int c = 0; c < 3; c++)
        rs.cols[c] = {CTYPE_LONG, 4, nullptr, nullptr};
    rs.ncols = 3;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&rs), &out));
    EXPECT_EQ(out, Wire().w(3).w(0).b);
    RS_Free(&rs);

    // The column count read from the wire is not kept when there are no rows, so the decoded set
    // has no column array and there is nothing to release.
    ROWSET back{};
    u_int used = 0;
    ASSERT_TRUE(decode(out, rowset(&back), &used));
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(back.ncols, 0);
    EXPECT_EQ(back.cols, nullptr);
}

TEST(RowcodeGolden, LongColumnWithNull)
{
    // Traced by hand: one column, two rows, type 5, width 4, indicator 0 with the value 7, then
    // indicator -1 with no value behind it. That is seven longs, or 28 bytes.
    OneColumn one(CTYPE_LONG, 4, 2);
    int32_t seven = 7;
    memcpy(one.slot(0), &seven, 4);
    // Fresh rows start out as NULL, so a row carries a value only once its indicator is set to 0.
    // Row 1 is left untouched to serve as the NULL.
    one.rs.cols[0].ind[0] = 0;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&one.rs), &out));
    EXPECT_EQ(out, Wire().w(1).w(2).w(5).w(4).w(0).w(7).w(0xFFFFFFFF).b);
    EXPECT_EQ(out.size(), 28u);

    ROWSET back{};
    ASSERT_TRUE(decode(out, rowset(&back)));
    ASSERT_EQ(back.nrows, 2u);
    EXPECT_EQ(back.cols[0].ind[0], 0);
    EXPECT_EQ(back.cols[0].ind[1], RS_IND_NULL);
    int32_t v = 0;
    memcpy(&v, back.cols[0].data, 4);
    EXPECT_EQ(v, 7);
    release(rowset(&back));
}

TEST(RowcodeGolden, NonPresentIndicatorsTravelAlone)
{
    // Four rows of a type with 8-byte values, none of them present: the wire has the four header
    // longs and the indicators -1, -3, -2 and -4, so 32 bytes. A reader must not look for a value
    // behind a negative indicator.
    OneColumn one(CTYPE_DOUBLE, 8, 4);
    one.rs.cols[0].ind[0] = RS_IND_NULL;
    one.rs.cols[0].ind[1] = RS_IND_SPLIT_OFF;
    one.rs.cols[0].ind[2] = RS_IND_DATA_AT_EXEC;
    one.rs.cols[0].ind[3] = RS_IND_LEAVE_ALONE;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&one.rs), &out));
    EXPECT_EQ(out, Wire().w(1).w(4).w(10).w(8).w(0xFFFFFFFF).w(0xFFFFFFFD).w(0xFFFFFFFE)
                       .w(0xFFFFFFFC).b);
    ROWSET back{};
    ASSERT_TRUE(decode(out, rowset(&back)));
    EXPECT_EQ(back.cols[0].ind[1], RS_IND_SPLIT_OFF);
    EXPECT_EQ(back.cols[0].ind[2], RS_IND_DATA_AT_EXEC);
    release(rowset(&back));
}

TEST(RowcodeGolden, ShortLengthTextBecomesLongTextCell)
{
    // Type 19 has no form of its own on the sending side and goes out as long text, type 15. The
    // slot width of 12 is announced unchanged, and the 2-byte prefix in the slot becomes a 4-byte
    // length on the wire.
    OneColumn one(CTYPE_VARCHAR16, RS_ValueWidth(CTYPE_VARCHAR16, 9), 1);
    uint16_t len = 3;
    memcpy(one.slot(0), &len, 2);
    // The text follows its 2-byte prefix directly and has no terminator in the slot. The decoder
    // adds one behind the cell's text, which the EXPECT_STREQ below depends on.
    memcpy(one.slot(0) + 2, "abc", 3);
    one.rs.cols[0].ind[0] = 0;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&one.rs), &out));
    EXPECT_EQ(out, Wire().w(1).w(1).w(15).w(12).w(0).w(3).raw({'a', 'b', 'c', 0}).b);

    ROWSET back{};
    ASSERT_TRUE(decode(out, rowset(&back)));
    EXPECT_EQ(back.cols[0].type, CTYPE_LONGCHAR);
    // The received column has slots that hold cells, so its width is 16 whatever width the sender
    // announced, here 12.
    EXPECT_EQ(back.cols[0].width, 16u);
    auto *cell = reinterpret_cast<RSCELL *>(back.cols[0].data);
    ASSERT_EQ(cell->length, 3u);
    EXPECT_STREQ(static_cast<char *>(cell->buffer), "abc");
    release(rowset(&back));
}

TEST(RowcodeGolden, WireTypeAndWidthMap)
{
    struct MapCase {
        uint32_t type, width, wtype, wwidth;
    };
    // Each entry is type and slot width, then wire type and wire width. Text with a terminator or
    // length prefix becomes 15 and such binary 16, with the width unchanged. Wide types count
    // units: type 24 sends 8 / 2 = 4, type 25 sends 22 / 2 = 11 as type 26, and type 27 first
    // takes off its 4-byte count, (24 - 4) / 2 = 10.
    const MapCase cases[] = {
        {0, 1, 0, 1},     {5, 4, 5, 4},     {13, 16, 13, 16}, {14, 7, 14, 7},
        {15, 16, 15, 16}, {16, 16, 16, 16}, {26, 16, 26, 16}, {17, 11, 15, 11},
        {18, 5, 15, 5},   {19, 12, 15, 12}, {20, 16, 15, 16}, {21, 5, 16, 5},
        {22, 6, 16, 6},   {23, 8, 16, 8},   {24, 8, 24, 4},   {25, 22, 26, 11},
        {27, 24, 26, 10},
    };
    for (const MapCase &c : cases) {
        uint32_t t = 0, w = 0;
        ASSERT_TRUE(DBSV_WireType(c.type, c.width, &t, &w)) << c.type;
        EXPECT_EQ(t, c.wtype) << c.type;
        EXPECT_EQ(w, c.wwidth) << c.type;
    }
    uint32_t t = 0, w = 0;
    // The types end at 27, so 28 is the first number that must be refused.
    EXPECT_FALSE(DBSV_WireType(28, 4, &t, &w));
}

TEST(RowcodeGolden, FixedWideTextHalvesWidthOnTheWire)
{
    // The slot of 8 bytes holds four units and is announced as width 4. The value goes out as
    // UTF-8 behind its byte count; fixed-width text is not cut at a zero, so the two zero units
    // travel as two zero bytes and the count is 4.
    OneColumn one(CTYPE_WCHAR, 8, 1);
    // The explicit length keeps the two zeros; built from the literal alone, the string would end
    // after AB.
    one.set_units(0, std::u16string(u"AB\0\0", 4));
    one.rs.cols[0].ind[0] = 0;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&one.rs), &out));
    EXPECT_EQ(out, Wire().w(1).w(1).w(24).w(4).w(0).w(4).raw({0x41, 0x42, 0, 0}).b);
    ROWSET back{};
    ASSERT_TRUE(decode(out, rowset(&back)));
    EXPECT_EQ(back.cols[0].type, CTYPE_WCHAR);
    EXPECT_EQ(back.cols[0].width, 8u);
    EXPECT_EQ(memcmp(back.cols[0].data, one.slot(0), 8), 0);
    release(rowset(&back));
}

TEST(RowcodeGolden, LengthWideTextTravelsAsLongWide)
{
    // A slot of 24 bytes is a 4-byte count and room for ten units, which is the 10 expected as the
    // wire width below.
    OneColumn one(CTYPE_WVARCHAR32, 24, 1);
    uint32_t count = 1;
    memcpy(one.slot(0), &count, 4);
    one.set_units(0, u"\u20AC", 4);
    one.rs.cols[0].ind[0] = 0;
    Bytes out;
    ASSERT_TRUE(encode(rowset(&one.rs), &out));
    /* One euro sign: count 1, byte count 3, E2 82 AC and one padding byte. */
    EXPECT_EQ(out, Wire().w(1).w(1).w(26).w(10).w(0).w(1).w(3).raw({0xE2, 0x82, 0xAC, 0}).b);
    ROWSET back{};
    ASSERT_TRUE(decode(out, rowset(&back)));
    auto *cell = reinterpret_cast<RSCELL *>(back.cols[0].data);
    ASSERT_EQ(cell->length, 1u);
    auto *units = static_cast<uint16_t *>(cell->buffer);
    EXPECT_EQ(units[0], 0x20AC);
    // The decoder puts a zero unit behind the text although the count of 1 does not include it.
    EXPECT_EQ(units[1], 0);
    release(rowset(&back));
}

/* 510 units of 'A', a euro sign and 'B': the first 512-byte chunk holds
 * the A's only (the euro sign does not fit), and a reader's first 512 bytes
 * end inside the euro sign, so two bytes carry over. */
TEST(RowcodeGolden, WideValueAcrossTheChunkBoundary)
{
    std::u16string text(510, u'A');
    text += u'\u20AC';
    text += u'B';
    // The units come to 510 + 2 = 512, but their UTF-8 form takes 510 + 3 + 1 = 514 bytes, and the
    // two differ just where the chunks meet.
    std::vector<uint16_t> units(text.begin(), text.end());
    Bytes out;
    uint32_t k = static_cast<uint32_t>(units.size());
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_rsval24(x, units.data(), k); }, &out));
    Wire want;
    // The length long counts bytes, and 514 is padded with two zeros to 516. The unit count is not
    // on the wire at this level: the reader passes the same k it expects to fill.
    want.w(514).raw(std::string(510, 'A')).raw({0xE2, 0x82, 0xAC, 'B', 0, 0});
    EXPECT_EQ(out, want.b);

    // One unit more than the value needs, with a pattern the text does not contain, serves as a
    // guard behind the end.
    std::vector<uint16_t> back(k + 1, 0xEEEE);
    u_int used = 0;
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_rsval24(x, back.data(), k); }, &used));
    EXPECT_EQ(used, out.size());
    EXPECT_TRUE(std::equal(units.begin(), units.end(), back.begin()));
    EXPECT_EQ(back[k], 0xEEEE); /* nothing written past k units */
}

TEST(RowcodeGolden, Cstring)
{
    struct Case {
        const char *text;
        Bytes wire;
    };
    // The length is that of the text plus one, which keeps a null pointer (0) apart from an empty
    // text (1). The terminator is counted but not sent: "abc" has length 4, three bytes and one
    // byte of padding, while "abcd" has length 5 and just four bytes.
    const Case cases[] = {
        {nullptr, Wire().w(0).b},
        {"", Wire().w(1).b},
        {"abc", Wire().w(4).raw({'a', 'b', 'c', 0}).b},
        {"abcd", Wire().w(5).raw({'a', 'b', 'c', 'd'}).b},
    };
    for (const Case &c : cases) {
        char *text = const_cast<char *>(c.text);
        Bytes out;
        ASSERT_TRUE(encode([&](XDR *x) { return xdr_cstring(x, &text); }, &out));
        EXPECT_EQ(out, c.wire);
        // Starts as a pointer that is neither null nor valid. The decoder must overwrite it
        // without looking at it, also when the wire says null.
        char *back = reinterpret_cast<char *>(1);
        ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_cstring(x, &back); }));
        if (c.text == nullptr)
            EXPECT_EQ(back, nullptr);
        else
            EXPECT_STREQ(back, c.text);
        // Only the decoded copy is released; the text that was encoded may be a literal and must
        // not go through a freeing pass.
        release([&](XDR *x) { return xdr_cstring(x, &back); });
        EXPECT_EQ(back, nullptr);
    }
}

TEST(RowcodeGolden, DescriptorsRoundTrip)
{
    // The name lies inside the struct, while the other texts are separate allocations. The wire
    // shows the difference: the name's length is 5 for "price", without the extra one that the
    // pointer texts count, 4 for "cat" and 6 for "items". The two zeros among them are the texts
    // left null.
    COLDESC d{};
    strcpy(d.name, "price");
    d.qualifier = strdup("cat");
    d.table = strdup("items");
    d.sql_type = 3;
    d.reported_type = -1;
    d.flags = 0x21;
    d.precision = 10;
    d.scale = 2;
    d.display_size = 12;
    d.value_type = CTYPE_STRING;
    d.width = 12;
    Bytes out;
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_COLDESC(x, &d); }, &out));
    Wire want;
    want.w(5).raw({'p', 'r', 'i', 'c', 'e', 0, 0, 0}).w(4).raw({'c', 'a', 't', 0}).w(0)
        .w(6).raw({'i', 't', 'e', 'm', 's', 0, 0, 0}).w(0).w(3).w(0xFFFFFFFF).w(0x21).w(10)
        .w(2).w(12).w(17).w(12);
    EXPECT_EQ(out, want.b);
    COLDESC back{};
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_COLDESC(x, &back); }));
    EXPECT_STREQ(back.name, "price");
    EXPECT_STREQ(back.table, "items");
    EXPECT_EQ(back.owner, nullptr);
    EXPECT_EQ(back.reported_type, -1);
    EXPECT_EQ(back.scale, 2);
    release([&](XDR *x) { return xdr_COLDESC(x, &back); });
    // The record built by hand goes through the same freeing pass as the decoded one, which is why
    // its texts come from strdup. The pass must also leave the pointers null, as the next line
    // checks.
    release([&](XDR *x) { return xdr_COLDESC(x, &d); });
    EXPECT_EQ(d.qualifier, nullptr);

    /* The second field of a parameter description is the client's C type
     * (here -8, a wide character buffer), in the value type's 4 bytes. */
    NPARAMDESC p{{-9, -8, 20, 0, 1}, strdup("who")};
    // The numbers go first, with -9 and -8 sent as 0xFFFFFFF7 and 0xFFFFFFF8, and the name comes
    // last with its length counting the terminator, 4 for "who".
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_NPARAMDESC(x, &p); }, &out));
    EXPECT_EQ(out, Wire().w(0xFFFFFFF7).w(0xFFFFFFF8).w(20).w(0).w(1).w(4)
                       .raw({'w', 'h', 'o', 0}).b);
    NPARAMDESC pb{};
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_NPARAMDESC(x, &pb); }));
    EXPECT_EQ(pb.desc.c_type, -8);
    EXPECT_EQ(pb.desc.kind, 1);
    EXPECT_STREQ(pb.name, "who");
    release([&](XDR *x) { return xdr_NPARAMDESC(x, &pb); });
    release([&](XDR *x) { return xdr_NPARAMDESC(x, &p); });
}

TEST(RowcodeGolden, ListsAndFetchBlocks)
{
    /* A fetch block with status count 0 travels as one long 0. */
    FETCHBLOCK fb{};
    Bytes out;
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_FETCHBLOCK(x, &fb); }, &out));
    EXPECT_EQ(out, Wire().w(0).b);

    // The wire order is status count, row set, statuses. With two statuses and an empty row set
    // that gives 2, then 0 and 0 for columns and rows, then 0 for the status set here and 3 for
    // the second one, which RS_InitFetchBlock left as RS_ROW_NOROW.
    ASSERT_EQ(RS_InitFetchBlock(&fb, 2), 0u);
    fb.status[0] = RS_ROW_SUCCESS;
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_FETCHBLOCK(x, &fb); }, &out));
    EXPECT_EQ(out, Wire().w(2).w(0).w(0).w(0).w(3).b);
    FETCHBLOCK back{};
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_FETCHBLOCK(x, &back); }));
    EXPECT_EQ(back.nstatus, 2u);
    EXPECT_EQ(back.status[1], RS_ROW_NOROW);
    release([&](XDR *x) { return xdr_FETCHBLOCK(x, &back); });
    RS_ClearFetchBlock(&fb);

    /* Ten texts code, eleven do not. */
    for (uint32_t count : {10u, 11u}) {
        // The array and the texts are heap allocations, since RS_FreeStrList releases them below.
        // Encoding does not take them over, so that call is needed for the refused list of eleven
        // as much as for the accepted list of ten.
        STRLIST list{42, count, static_cast<char **>(calloc(count, sizeof(char *)))};
        for (uint32_t i = 0; i < count; i++)
            list.texts[i] = strdup("e");
        bool ok = encode([&](XDR *x) { return xdr_STRLIST(x, &list); }, &out);
        EXPECT_EQ(ok, count == 10);
        if (ok) {
            STRLIST lb{};
            ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_STRLIST(x, &lb); }));
            EXPECT_EQ(lb.native, 42u);
            EXPECT_EQ(lb.count, 10u);
            release([&](XDR *x) { return xdr_STRLIST(x, &lb); });
        }
        RS_FreeStrList(&list);
    }

    // The entries live on the stack, so this list must not be given to release; only the decoded
    // one is. Its wire form is version, count and three longs for each entry.
    TYPEENTRY rows[2] = {{1, 255, 0}, {-1, 0x7FFFFFFF, 3}};
    TYPELIST tl{1, 2, rows};
    ASSERT_TRUE(encode([&](XDR *x) { return xdr_TYPELIST(x, &tl); }, &out));
    EXPECT_EQ(out, Wire().w(1).w(2).w(1).w(255).w(0).w(0xFFFFFFFF).w(0x7FFFFFFF).w(3).b);
    TYPELIST tb{};
    ASSERT_TRUE(decode(out, [&](XDR *x) { return xdr_TYPELIST(x, &tb); }));
    EXPECT_EQ(tb.entries[1].sql_type, -1);
    release([&](XDR *x) { return xdr_TYPELIST(x, &tb); });
    // A version other than 1 is refused by the sender as well, before a reader could see it.
    tl.version = 2;
    EXPECT_FALSE(encode([&](XDR *x) { return xdr_TYPELIST(x, &tl); }, &out));
}

/* Every value type in one row set, decoded back to the same slots. */
TEST(RowcodeGolden, EveryTypeRoundTrips)
{
    // There is one column for each type number and the column's index is its type, which lets the
    // checks below find a column by its type.
    ROWSET rs{};
    ASSERT_EQ(RS_Init(&rs, CTYPE_MAX + 1), 0u);
    for (uint32_t t = 0; t <= CTYPE_MAX; t++) {
        rs.cols[t].type = t;
        rs.cols[t].width = RS_ValueWidth(t, 6);
    }
    rs.ncols = CTYPE_MAX + 1;
    ASSERT_EQ(RS_AllocRows(&rs, 2), 0u);
    rs.nrows = 2;
    for (uint32_t t = 0; t <= CTYPE_MAX; t++) {
        RSCOLUMN &c = rs.cols[t];
        c.ind[0] = 0; /* row 1 stays NULL */
        uint8_t *s = c.data;
        switch (t) {
        case CTYPE_LONGCHAR:
        case CTYPE_LONGBINARY: {
            auto *cell = reinterpret_cast<RSCELL *>(s);
            cell->length = 3;
            // The buffer has to be a heap allocation: nothing else in this test frees it, so it
            // goes with the row set in RS_Free.
            cell->buffer = strdup("xyz");
            break;
        }
        case CTYPE_LONGWCHAR: {
            auto *cell = reinterpret_cast<RSCELL *>(s);
            cell->length = 2;
            // Three units are allocated for a text of two; calloc leaves the third one zero as
            // terminator.
            cell->buffer = calloc(3, 2);
            memcpy(cell->buffer, u"\u00E9z", 4);
            break;
        }
        case CTYPE_STRING:
            strcpy(reinterpret_cast<char *>(s), "hello");
            break;
        case CTYPE_VARCHAR8:
        case CTYPE_VARBIN8:
            s[0] = 2;
            memcpy(s + 1, "hi", 2);
            break;
        case CTYPE_VARCHAR16:
        case CTYPE_VARBIN16:
            // Writing one byte gives the 16-bit prefix 2 on a little-endian host, provided the
            // rest of the slot is still zero. The 32-bit prefixes below are set in the same way.
            s[0] = 2;
            memcpy(s + 2, "hi", 2);
            break;
        case CTYPE_VARCHAR32:
        case CTYPE_VARBIN32:
            s[0] = 2;
            memcpy(s + 4, "hi", 2);
            break;
        case CTYPE_WCHAR:
            // Six units fill 12 bytes with no terminator, so the full width has to survive. The
            // euro sign takes three bytes in UTF-8, which makes the encoded form longer than the
            // unit count.
            memcpy(s, u"\u20ACabcde", 12);
            break;
        case CTYPE_WSTRING:
            memcpy(s, u"\u0100b", 4);
            break;
        case CTYPE_WVARCHAR32:
            // The count of 3 includes a zero unit at the end, which is content here and must
            // arrive as such. U+0800 is the lowest code point that takes three bytes in UTF-8.
            s[0] = 3;
            memcpy(s + 4, u"a\u0800\u0000", 6);
            break;
        default:
            // The bytes run 0x11, 0x22, 0x33 and so on, so a value whose bytes were swapped or
            // shifted does not compare equal.
            for (uint32_t i = 0; i < c.width; i++)
                s[i] = static_cast<uint8_t>(0x11 * (i + 1));
            break;
        }
    }
    Bytes out;
    ASSERT_TRUE(encode(rowset(&rs), &out));
    /* Cut at every byte, the encoding fails to decode and what was decoded
     * up to the cut is released (asan reports any leak). */
    for (size_t cut = 0; cut < out.size(); cut++) {
        Bytes part(out.begin(), out.begin() + cut);
        ROWSET half{};
        EXPECT_FALSE(decode(part, rowset(&half))) << cut;
        release(rowset(&half));
    }
    ROWSET back{};
    u_int used = 0;
    ASSERT_TRUE(decode(out, rowset(&back), &used));
    EXPECT_EQ(used, out.size());
    /* The received row set (its long types now cells) encodes again. */
    Bytes again;
    // Only success is asked for, not the same bytes: a text column that came back as cells now has
    // the width of a cell and announces that in place of the original width.
    ASSERT_TRUE(encode(rowset(&back), &again));
    for (uint32_t t = 0; t <= CTYPE_MAX; t++) {
        EXPECT_EQ(back.cols[t].ind[1], RS_IND_NULL) << t;
        uint32_t wt = 0, ww = 0;
        // Text with a terminator or length prefix comes back under its wire type, so the expected
        // type is looked up in the map and not taken from the column sent.
        DBSV_WireType(t, rs.cols[t].width, &wt, &ww);
        EXPECT_EQ(back.cols[t].type, wt) << t;
        // Types that keep their slot layout can be compared byte for byte. The others now hold
        // cells with pointers, and samples of them are checked by content after the loop.
        if (t == CTYPE_WCHAR || (t >= CTYPE_CHAR && t <= CTYPE_BINARY)) {
            EXPECT_EQ(memcmp(back.cols[t].data, rs.cols[t].data, rs.cols[t].width), 0) << t;
        }
    }
    auto *wcell = reinterpret_cast<RSCELL *>(back.cols[CTYPE_WVARCHAR32].data);
    ASSERT_EQ(wcell->length, 3u);
    EXPECT_EQ(static_cast<uint16_t *>(wcell->buffer)[1], 0x0800);
    EXPECT_EQ(static_cast<uint16_t *>(wcell->buffer)[2], 0);
    auto *tcell = reinterpret_cast<RSCELL *>(back.cols[CTYPE_STRING].data);
    EXPECT_STREQ(static_cast<char *>(tcell->buffer), "hello");
    release(rowset(&back));
    RS_Free(&rs);
}

/*
 * Columns of every type the encoder writes in runs, many rows of values of
 * many lengths and rows without values: the bytes are those of the item
 * path alone (a stream that offers no reservation), on a memory stream and
 * across the fragments of a record stream whose fragments hold a few rows
 * each.
 */
XDR::xdr_ops without_reservation(const XDR &x)
{
    // The table of operations belongs to the library and is shared by its memory streams, so a
    // copy is changed. A null result from x_inline tells a coder that no room can be reserved, and
    // it must then write item by item. The caller keeps the copy alive as long as a stream points
    // to it.
    XDR::xdr_ops ops = *x.x_ops;
    ops.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
    return ops;
}

// The far end of the record stream: the handle passed to write is the object itself, and the
// fragments pile up in wire with their headers. Reporting the full length tells the stream that no
// bytes remain to be sent. Reading fails, as the stream is used for encoding alone.
struct Collected {
    std::string wire;
    static int write(void *h, const char *data, uint32_t len)
    {
        static_cast<Collected *>(h)->wire.append(data, len);
        return static_cast<int>(len);
    }
    static int read(void *, char *, uint32_t) { return -1; }
};

TEST(RowcodeGolden, RunsWriteTheBytesOfTheItemPath)
{
    constexpr uint32_t kRows = 700;
    ROWSET rs{};
    // The columns are the 24 types from 0 to 23, those below CTYPE_WCHAR; the wide types are not
    // part of this comparison.
    ASSERT_EQ(RS_Init(&rs, CTYPE_WCHAR), 0u);
    for (uint32_t t = 0; t < CTYPE_WCHAR; t++) {
        rs.cols[t].type = t;
        // The slots are made for 41 characters while the lengths below go up to 39, so a string
        // still has a zero behind it.
        rs.cols[t].width = RS_ValueWidth(t, 41);
    }
    rs.ncols = CTYPE_WCHAR;
    ASSERT_EQ(RS_AllocRows(&rs, kRows), 0u);
    rs.nrows = kRows;
    for (uint32_t t = 0; t < CTYPE_WCHAR; t++) {
        RSCOLUMN &c = rs.cols[t];
        for (uint32_t r = 0; r < kRows; r++) {
            // NULL is tested first: row 3 is NULL, row 5 is split off, and row 38, which meets
            // both conditions, is NULL. The two periods differ, so stretches of present rows have
            // varying lengths.
            c.ind[r] = r % 7 == 3 ? RS_IND_NULL : r % 11 == 5 ? RS_IND_SPLIT_OFF : 0;
            uint8_t *slot = c.data + size_t{r} * c.width;
            uint32_t len = r % 40;
            switch (t) {
            case CTYPE_LONGCHAR:
            case CTYPE_LONGBINARY: {
                auto *cell = reinterpret_cast<RSCELL *>(slot);
                cell->length = r % 9 == 1 ? 3000 : len;   /* some longer than a run */
                // The extra byte keeps the request above zero, so a present value of length 0, as
                // in row 0, still has a buffer.
                cell->buffer = malloc(cell->length + 1);
                memset(cell->buffer, 'a' + r % 26, cell->length);
                break;
            }
            case CTYPE_STRING:
                // No terminator is written; the string ends where the zeros of the fresh slot
                // begin.
                memset(slot, 'a' + r % 26, len);
                break;
            case CTYPE_VARCHAR8:
            case CTYPE_VARBIN8:
                slot[0] = static_cast<uint8_t>(len);
                memset(slot + 1, 'b', len);
                break;
            case CTYPE_VARCHAR16:
            case CTYPE_VARBIN16: {
                uint16_t l16 = static_cast<uint16_t>(len);
                memcpy(slot, &l16, 2);
                memset(slot + 2, 'c', len);
                break;
            }
            case CTYPE_VARCHAR32:
            case CTYPE_VARBIN32:
                memcpy(slot, &len, 4);
                memset(slot + 4, 'd', len);
                break;
            default:
                // The pattern depends on row, byte and type, so values that land in the wrong row
                // or column show up in the comparison.
                for (uint32_t i = 0; i < c.width; i++)
                    slot[i] = static_cast<uint8_t>(r * 31 + i * 7 + t);
                break;
            }
        }
    }
    // This row set is far larger than the 64 KiB that encode offers: the long cells of 3000 bytes
    // alone exceed that.
    std::vector<char> buf(4 << 20);
    auto bytes_of = [&](bool reservations) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        // The copy is made in both cases but installed only when reservations are off. It must
        // live until xdr_destroy, which is reached through the same table.
        XDR::xdr_ops ops = without_reservation(x);
        if (!reservations)
            x.x_ops = &ops;
        EXPECT_TRUE(xdr_ROWSET(&x, &rs));
        std::string out(buf.data(), xdr_getpos(&x));
        xdr_destroy(&x);
        return out;
    };
    // The item path is the reference for the three comparisons that follow: runs on a memory
    // stream and runs on two sizes of record stream.
    const std::string items = bytes_of(false);
    EXPECT_EQ(bytes_of(true), items);

    /* Fragments of a few rows, and of the agent's default send size, where
     * runs are cut short at each fragment's end. */
    for (uint32_t send_size : {100u, 4000u}) {
        SCOPED_TRACE("send size " + std::to_string(send_size));
        Collected sink;
        XDR rec{};
        tvxrpc::xdrrec_create(&rec, send_size, 0, &sink, Collected::read, Collected::write);
        // The create call takes no direction, so it is set by hand before the first item is
        // written.
        rec.x_op = XDR_ENCODE;
        ASSERT_TRUE(xdr_ROWSET(&rec, &rs));
        // Sends the last, partly filled fragment. Without it the end of the row set would still be
        // in the stream's buffer and missing from the sink.
        ASSERT_TRUE(tvxrpc::xdrrec_endofrecord(&rec, TRUE));
        XDR_DESTROY(&rec);
        std::string payload;
        // Takes the headers out again so that the payload can be compared with the plain encoding.
        // The uint8_t casts keep a byte of 0x80 or more from being extended with its sign and
        // spoiling the shifted sum.
        for (size_t at = 0; at + 4 <= sink.wire.size();) {
            uint32_t header = (uint32_t(uint8_t(sink.wire[at])) << 24) |
                              (uint32_t(uint8_t(sink.wire[at + 1])) << 16) |
                              (uint32_t(uint8_t(sink.wire[at + 2])) << 8) |
                              uint8_t(sink.wire[at + 3]);
            // The mask drops the two highest bits of the header, which carry flags and are not
            // part of the length.
            uint32_t len = header & 0x3FFFFFFF;
            // The four header bytes count toward the send size, so with 100 a fragment has at most
            // 96 bytes of payload.
            ASSERT_LE(len + 4, send_size) << "a fragment is at most the send size";
            payload.append(sink.wire, at + 4, len);
            at += 4 + len;
        }
        EXPECT_EQ(payload, items);
    }
    RS_Free(&rs);
}

/*
 * Columns of the types whose slot follows the declared width, decoded from
 * three rows (a value, a row without one, a value): each slot holds exactly
 * what its value came with, every other byte of the column is zero, and
 * the spare byte behind the last slot too. Slots wider than the first
 * storage of a column (600 bytes) with bytes after a zero show that no
 * byte of an earlier row is lost however the column's storage was built.
 */
struct SlotCase {
    // The value bytes are given twice, as they come on the wire and as they must lie in the slot.
    // For the slot just the front is listed, because the test expects zeros in the remainder.
    const char *name;
    uint32_t type;
    uint32_t wire_width;
    uint32_t width;    /* slot width in memory */
    Bytes first;       /* the wire value of row 0, and its slot's front */
    Bytes first_slot;
    Bytes last;        /* the same for row 2 */
    Bytes last_slot;
};

// gtest finds this function by its name and argument type; a failing case is then reported by its
// name and not as a dump of the struct. The overloads further down serve the other parameter
// types.
void PrintTo(const SlotCase &c, std::ostream *os) { *os << c.name; }

class RowcodeSlots : public ::testing::TestWithParam<SlotCase> {};

// The encoder sends types such as 17, 19 and 27 as long values, but the decoder also accepts them
// under their own numbers and then fills plain slots with prefix or terminator. The golden tests
// do not reach that path, so the wire is put together by hand.
TEST_P(RowcodeSlots, HoldWhatTheValuesCameWith)
{
    const SlotCase &c = GetParam();
    // The rows are indicator 0 with the first value, indicator -1 with nothing behind it, and
    // indicator 0 with the last value. The empty row in the middle shows that a skipped slot is
    // cleared and still takes up its full width.
    Wire w = col(3, c.type, c.wire_width).w(0);
    w.b.insert(w.b.end(), c.first.begin(), c.first.end());
    w.w(0xFFFFFFFF).w(0);
    w.b.insert(w.b.end(), c.last.begin(), c.last.end());
    ROWSET rs{};
    u_int used = 0;
    ASSERT_TRUE(decode(w.b, rowset(&rs), &used));
    EXPECT_EQ(used, w.b.size());
    ASSERT_EQ(rs.ncols, 1u);
    const RSCOLUMN &got = rs.cols[0];
    EXPECT_EQ(got.width, c.width);
    EXPECT_EQ(got.ind[0], RS_IND_PRESENT);
    EXPECT_EQ(got.ind[1], RS_IND_NULL);
    EXPECT_EQ(got.ind[2], RS_IND_PRESENT);
    // Starts as zeros and gets just the two listed fronts. With a width of 8 that is 25 bytes,
    // where row 2 begins at byte 16 and byte 24 is the spare one.
    Bytes want(3 * size_t{c.width} + 1, 0);
    std::copy(c.first_slot.begin(), c.first_slot.end(), want.begin());
    std::copy(c.last_slot.begin(), c.last_slot.end(), want.begin() + 2 * c.width);
    // Reads one byte past the third slot, which is valid because a decoded column is expected to
    // have that byte allocated.
    EXPECT_EQ(Bytes(got.data, got.data + want.size()), want);
    release(rowset(&rs));
}

// In fixed_wide_text the width of 2 units becomes a slot of 4 bytes, and the three bytes C3 A9 7A
// become the units 00E9 and 007A, stored low byte first. In fixed_binary_padded the three padding
// bytes are read from the wire but must not reach the slot of 5. Types 25 and 27 announce their
// width in bytes, so 600 stays 600.
INSTANTIATE_TEST_SUITE_P(
    Decoded, RowcodeSlots,
    ::testing::Values(
        SlotCase{"fixed_text", 1, 8, 8, Wire().raw("abcdefgh").b, Wire().raw("abcdefgh").b,
                 Wire().raw("\0xy\0\0\0\0z").b, Wire().raw("\0xy\0\0\0\0z").b},
        SlotCase{"fixed_binary_padded", 14, 5, 5, Wire().raw({1, 2, 3, 4, 5, 0, 0, 0}).b,
                 Wire().raw({1, 2, 3, 4, 5}).b, Wire().raw({0, 0, 0, 9, 0, 0, 0, 0}).b,
                 Wire().raw({0, 0, 0, 9}).b},
        SlotCase{"text_with_a_zero_byte", 17, 600, 600, Wire().w(3).raw("a\0b\0").b,
                 Wire().raw("a\0b\0").b, Wire().w(0).b, Wire().raw("\0").b},
        SlotCase{"u8_length_text", 18, 600, 600, Wire().w(2).raw("hi\0\0").b,
                 Wire().raw({2, 'h', 'i'}).b, Wire().w(1).raw("\0\0\0\0").b,
                 Wire().raw({1, 0}).b},
        SlotCase{"u16_length_text", 19, 600, 600, Wire().w(5).raw("a\0\0b\0\0\0\0").b,
                 Wire().raw({5, 0, 'a', 0, 0, 'b', 0}).b, Wire().w(0).b, Wire().raw({0, 0}).b},
        SlotCase{"u32_length_binary", 23, 600, 600, Wire().w(5).raw({1, 0, 0, 0, 5, 0, 0, 0}).b,
                 Wire().raw({5, 0, 0, 0, 1, 0, 0, 0, 5}).b, Wire().w(1).raw({7, 0, 0, 0}).b,
                 Wire().raw({1, 0, 0, 0, 7}).b},
        SlotCase{"fixed_wide_text", 24, 2, 4, Wire().w(3).raw({0xC3, 0xA9, 'z', 0}).b,
                 Wire().raw({0xE9, 0, 'z', 0}).b, Wire().w(2).raw({0, 'q', 0, 0}).b,
                 Wire().raw({0, 0, 'q', 0}).b},
        SlotCase{"wide_text_with_a_zero_unit", 25, 600, 600, Wire().w(3).w(3).raw("a\0b\0").b,
                 Wire().raw({'a', 0, 0, 0, 'b', 0, 0, 0}).b, Wire().w(1).w(2).raw({0xC3, 0xA9, 0, 0}).b,
                 Wire().raw({0xE9, 0, 0, 0}).b},
        SlotCase{"length_wide_text", 27, 600, 600, Wire().w(2).w(3).raw({0xC3, 0xA9, 'z', 0}).b,
                 Wire().raw({2, 0, 0, 0, 0xE9, 0, 'z', 0}).b, Wire().w(0).w(0).b,
                 Wire().raw({0, 0, 0, 0}).b}),
    [](const auto &info) { return std::string(info.param.name); });

/* --- hostile input -------------------------------------------------- */

struct Hostile {
    const char *name;
    Bytes wire;
};
void PrintTo(const Hostile &c, std::ostream *os) { *os << c.name; }

class RowsetHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(RowsetHostile, FailsAndReleases)
{
    // The set starts out empty, a failed decoding may leave columns and cells in it, and the
    // freeing pass must take those back and leave cols null.
    ROWSET rs{};
    EXPECT_FALSE(decode(GetParam().wire, rowset(&rs)));
    release(rowset(&rs));
    EXPECT_EQ(rs.cols, nullptr);
}

// Several cases sit right at a limit. In rows_times_width_wraps_32 the product is 2^32, which is 0
// in 32 bits; wide_width_overflows does the same with 0x80000000 units of two bytes. In
// string_fills_slot four bytes leave no room for the terminator in a slot of 4, and
// u8_length_over_slot needs 1 + 5 bytes in a slot of 5. The length of 256 fits its slot of 400 but
// not a one-byte prefix.
INSTANTIATE_TEST_SUITE_P(
    Crafted, RowsetHostile,
    ::testing::Values(
        Hostile{"empty_input", {}},
        Hostile{"negative_rows", Wire().w(1).w(0xFFFFFFFF).b},
        Hostile{"huge_storage", col(0x7FFFFFFF, 1, 0x7FFFFFFF).b},
        Hostile{"rows_times_width_wraps_32", col(0x10000, 14, 0x10000).b},
        Hostile{"rows_beyond_budget", col(0x7FFFFFFF, 5, 4).b},
        Hostile{"type_above_27", col(1, 28, 4).w(0).w(1).b},
        Hostile{"long_width_3", col(1, 5, 3).w(0).w(1).b},
        Hostile{"double_width_4", col(1, 10, 4).b},
        Hostile{"timestamp_width_6", col(1, 13, 6).b},
        Hostile{"string_width_0", col(1, 17, 0).w(0).w(0).b},
        Hostile{"string_fills_slot", col(1, 17, 4).w(0).w(4).raw("abcd").b},
        Hostile{"u8_length_over_slot", col(1, 18, 5).w(0).w(5).raw("abcdefgh").b},
        Hostile{"u8_length_over_255", col(1, 21, 400).w(0).w(256).b},
        Hostile{"u16_width_odd", col(1, 19, 3).b},
        Hostile{"u32_length_over_slot", col(1, 23, 8).w(0).w(5).raw("abcdefgh").b},
        Hostile{"long_text_huge_length", col(1, 15, 16).w(0).w(0xFFFFFFFF).b},
        Hostile{"long_text_truncated", col(2, 15, 16).w(0).w(2).raw("ab\0\0").w(0).w(10)
                                           .raw("abcd").b},
        Hostile{"long_binary_truncated", col(1, 16, 16).w(0).w(9).raw("abc").b},
        Hostile{"second_column_missing", Wire().w(2).w(1).w(5).w(4).w(0).w(9).b},
        Hostile{"indicator_missing", col(2, 5, 4).w(0).w(9).b},
        Hostile{"wide_width_overflows", col(1, 24, 0x80000000).b},
        Hostile{"wide_bytes_fewer_than_units", col(1, 24, 4).w(0).w(3).raw("abc\0").b},
        Hostile{"wide_bytes_beyond_4_per_unit", col(1, 24, 1).w(0).w(5).raw("abcde\0\0\0").b},
        Hostile{"wide_invalid_utf8", col(1, 24, 2).w(0).w(2).raw({0xFF, 'a', 0, 0}).b},
        Hostile{"wide_cut_sequence", col(1, 24, 1).w(0).w(2).raw({0xE2, 0x82, 0, 0}).b},
        Hostile{"wide_too_many_units", col(1, 24, 1).w(0).w(2).raw({'a', 'b', 0, 0}).b},
        Hostile{"wide_lone_continuation", col(1, 24, 1).w(0).w(1).raw({0x80, 0, 0, 0}).b},
        Hostile{"long_wide_huge_count", col(1, 26, 16).w(0).w(0x7FFFFFFF).w(0x7FFFFFFF).b},
        Hostile{"long_wide_truncated", col(1, 26, 16).w(0).w(600).w(600).raw("ab").b},
        Hostile{"wstring_count_over_slot", col(1, 25, 6).w(0).w(3).w(3).raw("abc\0").b},
        Hostile{"wstring_width_odd", col(1, 25, 5).b},
        Hostile{"wvarchar_count_over_slot", col(1, 27, 8).w(0).w(3).w(3).raw("abc\0").b},
        Hostile{"wvarchar_width_unaligned", col(1, 27, 6).b},
        Hostile{"wide_padding_missing", col(1, 24, 1).w(0).w(1).raw({'a'}).b},
        /* Units claimed without a byte: no coding gives them. */
        Hostile{"wide_units_without_bytes", col(1, 24, 2).w(0).w(0).b},
        Hostile{"long_wide_units_without_bytes", col(1, 26, 16).w(0).w(5).w(0).b},
        Hostile{"wvarchar_units_without_bytes", col(1, 27, 8).w(0).w(2).w(0).b},
        /* Numbers, dates and times in slots other than their own size: the
         * values themselves are well formed. */
        Hostile{"bit_width_2", col(1, 2, 2).w(0).w(1).b},
        Hostile{"tinyint_width_4", col(1, 3, 4).w(0).w(1).b},
        Hostile{"short_width_4", col(1, 4, 4).w(0).w(1).b},
        Hostile{"long_width_8", col(1, 5, 8).w(0).w(7).b},
        Hostile{"ulong_width_16_mib", col(1, 8, 0x1000000).w(0).w(7).b},
        Hostile{"float_width_8", col(1, 9, 8).w(0).w(0x3F800000).b},
        Hostile{"double_width_16_mib", col(3, 10, 0x1000000).w(0).w(0).w(0).w(0).w(0).w(0)
                                           .w(0).w(0).w(0).b},
        Hostile{"date_width_8", col(1, 11, 8).w(0).w(2024).w(1).w(2).b},
        Hostile{"time_width_16_mib", col(3, 12, 0x1000000).w(0xFFFFFFFF).w(0xFFFFFFFF).w(0).w(1)
                                         .w(2).w(3).b},
        Hostile{"placeholder_width_1_mib", col(3, 0, 0x100000).w(0).w(0).w(0).b},
        Hostile{"timestamp_width_20", col(1, 13, 20).w(0).w(2024).w(1).w(2).w(3).w(4).w(5)
                                          .w(6).b}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

struct HostileRecord {
    const char *name;
    // Allocates an empty record, hands it out through the argument and returns a coder bound to
    // it, so records of different types can stand in one table.
    Coder (*make)(void **record);
    void (*drop)(void *record);
    Bytes wire;
};
void PrintTo(const HostileRecord &c, std::ostream *os) { *os << c.name; }

// The coder function is a template argument, which gives each instance the plain signature that
// the tables store. The record is zeroed because the freeing pass may meet fields that the
// decoding did not reach, and those must read as null or 0.
template <typename T, bool_t (*fn)(XDR *, T *)> Coder make_coder(void **record)
{
    T *r = static_cast<T *>(calloc(1, sizeof(T)));
    *record = r;
    return [r](XDR *x) { return fn(x, r); };
}

class RecordHostile : public ::testing::TestWithParam<HostileRecord> {};

TEST_P(RecordHostile, FailsAndReleases)
{
    const HostileRecord &c = GetParam();
    void *record = nullptr;
    Coder coder = c.make(&record);
    EXPECT_FALSE(decode(c.wire, coder));
    // The freeing pass comes first, since it needs the record to find what hangs from it; free
    // then returns the record itself. The coder still holds the pointer and must not be called
    // afterwards.
    release(coder);
    free(record);
}

// Some cases fail on a number although the bytes are there: coldesc_name_41 brings its full 44
// bytes and fails for the length of 41. Others stop after allocations were made: strlist_truncated
// has read "a" and "bc" when the third text, of length 5, has no bytes, so two texts must be
// released. In typelist_truncated three entries are claimed, and one entry and a single long
// arrive.
INSTANTIATE_TEST_SUITE_P(
    Crafted, RecordHostile,
    ::testing::Values(
        HostileRecord{"cstring_negative", make_coder<char *, xdr_cstring>, nullptr,
                      Wire().w(0xFFFFFFFF).b},
        HostileRecord{"cstring_huge", make_coder<char *, xdr_cstring>, nullptr,
                      Wire().w(0x7FFFFFFF).raw("abcd").b},
        HostileRecord{"cstring_truncated", make_coder<char *, xdr_cstring>, nullptr,
                      Wire().w(9).raw("abcd").b},
        HostileRecord{"coldesc_name_41", make_coder<COLDESC, xdr_COLDESC>, nullptr,
                      Wire().w(41).raw(std::string(44, 'n')).b},
        HostileRecord{"coldesc_truncated_after_texts", make_coder<COLDESC, xdr_COLDESC>,
                      nullptr, Wire().w(1).raw("a\0\0\0").w(2).raw("q\0\0\0").w(2)
                                   .raw("o\0\0\0").w(0).w(2).raw("b\0\0\0").w(1).b},
        HostileRecord{"nparamdesc_name_truncated", make_coder<NPARAMDESC, xdr_NPARAMDESC>,
                      nullptr, Wire().w(1).w(1).w(1).w(0).w(1).w(8).raw("ab").b},
        HostileRecord{"strlist_eleven", make_coder<STRLIST, xdr_STRLIST>, nullptr,
                      Wire().w(0).w(11).b},
        HostileRecord{"strlist_truncated", make_coder<STRLIST, xdr_STRLIST>, nullptr,
                      Wire().w(0).w(3).w(2).raw("a\0\0\0").w(3).raw("bc\0\0").w(5).b},
        HostileRecord{"typelist_version_2", make_coder<TYPELIST, xdr_TYPELIST>, nullptr,
                      Wire().w(2).w(0).b},
        HostileRecord{"typelist_huge", make_coder<TYPELIST, xdr_TYPELIST>, nullptr,
                      Wire().w(1).w(0xFFFFFFFF).b},
        HostileRecord{"typelist_truncated", make_coder<TYPELIST, xdr_TYPELIST>, nullptr,
                      Wire().w(1).w(3).w(1).w(2).w(3).w(4).b},
        HostileRecord{"fetchblock_negative", make_coder<FETCHBLOCK, xdr_FETCHBLOCK>, nullptr,
                      Wire().w(0x80000000).b},
        HostileRecord{"fetchblock_huge", make_coder<FETCHBLOCK, xdr_FETCHBLOCK>, nullptr,
                      Wire().w(0x7FFFFFFF).b},
        HostileRecord{"fetchblock_rows_truncated", make_coder<FETCHBLOCK, xdr_FETCHBLOCK>,
                      nullptr, Wire().w(2).w(1).w(2).w(15).w(16).w(0).w(3).raw("abc\0").b},
        HostileRecord{"fetchblock_statuses_missing", make_coder<FETCHBLOCK, xdr_FETCHBLOCK>,
                      nullptr, Wire().w(2).w(0).w(0).w(0).b}),
    [](const ::testing::TestParamInfo<HostileRecord> &info) {
        return std::string(info.param.name);
    });

/* Valid encodings of the other records, cut at every byte. */
TEST(RowcodeHostile, RecordsTruncatedAtEveryByte)
{
    struct Case {
        const char *name;
        Coder (*make)(void **record);
        Bytes wire;
    };
    const Case cases[] = {
        {"coldesc", make_coder<COLDESC, xdr_COLDESC>,
         Wire().w(2).raw("id\0\0").w(2).raw("q\0\0\0").w(0).w(3).raw("tb\0\0").w(1).w(4).w(4)
             .w(1).w(10).w(0).w(11).w(5).w(4).b},
        {"nparamdesc", make_coder<NPARAMDESC, xdr_NPARAMDESC>,
         Wire().w(4).w(4).w(10).w(0).w(1).w(3).raw("nm\0\0").b},
        {"strlist", make_coder<STRLIST, xdr_STRLIST>,
         Wire().w(9).w(2).w(3).raw("ab\0\0").w(5).raw("wxyz").b},
        {"typelist", make_coder<TYPELIST, xdr_TYPELIST>, Wire().w(1).w(2).w(1).w(2).w(3).w(4).w(5)
                                                              .w(6).b},
        {"fetchblock", make_coder<FETCHBLOCK, xdr_FETCHBLOCK>,
         Wire().w(2).w(1).w(2).w(26).w(16).w(0).w(1).w(3).raw({0xE2, 0x82, 0xAC, 0}).w(0xFFFFFFFF)
             .w(0).w(3).b},
    };
    for (const Case &c : cases) {
        void *record = nullptr;
        Coder whole = c.make(&record);
        // The whole encoding must decode first. Otherwise a mistake in the handwritten bytes would
        // make the shortened ones fail for the wrong reason.
        ASSERT_TRUE(decode(c.wire, whole)) << c.name;
        release(whole);
        free(record);
        // Stops one byte short of the full size, as the full size is valid. A new record is made
        // for each cut, so nothing carries over from the one before.
        for (size_t cut = 0; cut < c.wire.size(); cut++) {
            Coder coder = c.make(&record);
            EXPECT_FALSE(decode(Bytes(c.wire.begin(), c.wire.begin() + cut), coder))
                << c.name << " cut at " << cut;
            release(coder);
            free(record);
        }
    }
}

TEST(RowcodeHostile, EncodingRefusesInconsistentRecords)
{
    /* A length prefix beyond its slot must not send bytes past the slot. */
    OneColumn one(CTYPE_VARCHAR8, 5, 1);
    // The slot of 5 bytes has room for 4 behind the prefix, and the prefix claims 200.
    one.slot(0)[0] = 200;
    one.rs.cols[0].ind[0] = 0;
    Bytes out;
    EXPECT_FALSE(encode(rowset(&one.rs), &out));

    /* A present long value without a buffer. */
    OneColumn cell(CTYPE_LONGBINARY, 16, 1);
    cell.cell(0)->length = 4;
    cell.rs.cols[0].ind[0] = 0;
    EXPECT_FALSE(encode(rowset(&cell.rs), &out));

    /* Type above 27, and row count above the storage. */
    OneColumn bad(29, 4, 1);
    EXPECT_FALSE(encode(rowset(&bad.rs), &out));
    OneColumn more(CTYPE_LONG, 4, 1);
    // Storage was allocated for one row; raising nrows by hand makes the count disagree with it,
    // and the encoder must notice before it reads a second slot.
    more.rs.nrows = 2;
    EXPECT_FALSE(encode(rowset(&more.rs), &out));
}

/*
 * A row set whose announced storage is legal (within the budget) but larger
 * than the memory the process may have: the decoding fails, the agent
 * stays alive. With the fatal allocator the child would exit with 1.
 */
TEST(RowcodeHostile, ShortMemoryFailsTheDecodeNotTheAgent)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
    /* A new process: in a fork of this one, the free or reserved room that
     * earlier tests left in the heap would hold the 60 MiB without asking
     * for more. */
    ChildResult r = run_isolated([] {
        /* Room for what the process has now and 32 MiB more; the row set
         * asks for 60 MiB, below the decoders' own limit. */
        unsigned long pages = 0;
        // The first number in statm is the size of the whole address space in pages, the same
        // quantity that RLIMIT_AS limits. If it cannot be read, the count stays 0 and the cap is
        // 32 MiB in total.
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t{32} << 20);
        // Soft and hard limit are both lowered, which cannot be undone without privilege; that
        // does not matter in a child that exits right after the check.
        struct rlimit limit = {cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        /* Every row comes (without a value), so the slots are due. */
        Wire w = col(60, 14, 1 << 20);
        // Sixty indicators of -1 complete the record, so it is well formed: 16 + 60 * 4 = 256
        // bytes that call for 60 slots of 1 MiB. The decoding can then fail for lack of memory and
        // not for lack of input.
        for (int i = 0; i < 60; i++)
            w.w(0xFFFFFFFF);
        Bytes wire = w.b;
        ROWSET rs{};
        bool ok = decode(wire, rowset(&rs));
        release(rowset(&rs));
        // Status 3 says that the decoding succeeded, which would mean the cap had no effect. It
        // stays distinct from the 1 of a fatal allocator, so the parent can tell the two apart.
        _exit(ok ? 3 : 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

/* --- what a claim costs ------------------------------------------------ */

/*
 * Records that claim far more than they carry, each refused when its bytes
 * run out. The heap is asked for no more than a small multiple of what the
 * record carried and a constant for the first blocks, whatever it claimed
 * (the allocator's bytes are counted, not the time).
 */
struct Claim {
    const char *name;
    // The function decodes and releases in one call, so the measured stretch covers both.
    bool (*decode)(const Bytes &);
    Bytes wire;
};

void PrintTo(const Claim &c, std::ostream *os) { *os << c.name; }

// The record itself is on the stack and adds nothing to the count. It is released after a failure
// too, so a case leaves no memory behind for the next one.
template <typename T, bool_t (*fn)(XDR *, T *)> bool decode_and_release(const Bytes &in)
{
    T rec{};
    bool ok = decode(in, [&](XDR *x) { return fn(x, &rec); });
    release([&](XDR *x) { return fn(x, &rec); });
    return ok;
}

// Gives xdr_RSCOLUMN the two-argument form the template expects. The row count normally comes from
// the row set's header; fixed here at ten million, it tests the column coder without the checks
// that the row set makes first.
bool_t column_of_ten_million(XDR *x, RSCOLUMN *c) { return xdr_RSCOLUMN(x, c, 10000000); }

class ClaimCost : public ::testing::TestWithParam<Claim> {};

TEST_P(ClaimCost, RefusedAfterAllocatingAboutWhatCame)
{
    if (!count_alloc_available())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    const Claim &c = GetParam();
    uint64_t bytes = 0;
    bool ok;
    {
        // The scope surrounds just the decoding, and the total is read before it closes, so
        // allocations made by gtest or by the assertions below are not counted.
        CountScope count;
        ok = c.decode(c.wire);
        bytes = count.bytes();
    }
    EXPECT_FALSE(ok);
    // For ten_million_rows 24 bytes come, so the limit is 4096 + 16 * 24 = 4480 bytes, against the
    // 40 million bytes that the claimed values would take.
    EXPECT_LE(bytes, 4096 + 16 * c.wire.size()) << c.wire.size() << " bytes came";
}

// Most cases break off in the first value, but texts_in_slots_of_16_mb delivers one complete row
// before it fails. The slots therefore cannot be allocated at full width as soon as a value
// arrives: 40 bytes came, which allows 4736, while the three slots announce 48 MiB. In all_columns
// 65535 columns are claimed and one is sent, so the column array has to grow with the input as
// well.
INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimCost,
    ::testing::Values(
        Claim{"ten_million_rows", decode_and_release<ROWSET, xdr_ROWSET>,
              col(10000000, 5, 4).w(0).w(7).b},
        Claim{"ten_million_rows_of_a_column_alone",
              decode_and_release<RSCOLUMN, column_of_ten_million>, Wire().w(5).w(4).w(0).w(7).b},
        Claim{"all_columns", decode_and_release<ROWSET, xdr_ROWSET>,
              Wire().w(65535).w(1).w(5).w(4).w(0).w(7).b},
        Claim{"long_text_of_16_mb", decode_and_release<ROWSET, xdr_ROWSET>,
              col(1, 15, 16).w(0).w(16000000).raw("abcd").b},
        Claim{"long_wide_text_of_8_m_units", decode_and_release<ROWSET, xdr_ROWSET>,
              col(1, 26, 16).w(0).w(8000000).w(8000000).raw("abcd").b},
        Claim{"fixed_text_of_16_mb", decode_and_release<ROWSET, xdr_ROWSET>,
              col(1, 1, 16 << 20).w(0).raw("abcd").b},
        Claim{"texts_in_slots_of_16_mb", decode_and_release<ROWSET, xdr_ROWSET>,
              col(3, 17, 16 << 20).w(0).w(1).raw("a\0\0\0").w(0).w(16000000).raw("abcd").b},
        Claim{"wide_text_of_8_m_units", decode_and_release<ROWSET, xdr_ROWSET>,
              col(1, 24, 8 << 20).w(0).w(8 << 20).raw("abcd").b},
        Claim{"eight_million_statuses", decode_and_release<FETCHBLOCK, xdr_FETCHBLOCK>,
              Wire().w(8000000).w(1).w(1).w(5).w(4).w(0).w(7).w(0).b},
        Claim{"text_of_16_mb", decode_and_release<char *, xdr_cstring>,
              Wire().w(16000000).raw("abcd").b},
        Claim{"million_types", decode_and_release<TYPELIST, xdr_TYPELIST>,
              Wire().w(1).w(1000000).w(1).w(2).w(3).b}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
