/*
 * Tests of the message coders: golden bytes written by hand for the
 * records whose layout clients depend on most (Connect's parameter block,
 * Prepare, Fetch's reply, GetErrors' reply, ParamData's reply), the wide
 * long-value conversions, records the encoder must refuse, and hostile
 * decodings that must fail without ending the agent. The record-by-record
 * comparison with an independent coder is msg_oracle.py.
 */
#include "dbsv/dbsv_code.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/wire_bytes.h"

namespace {

using wirebytes::Bytes;
using wirebytes::Wire;

template <typename T> using Fn = bool_t (*)(XDR *, T *);

template <typename T> bool encode(Fn<T> fn, T *rec, Bytes *out)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = fn(&x, rec);
    out->assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

/* Decodes all of in (a decoding that leaves bytes over fails). */
template <typename T> bool decode(Fn<T> fn, const Bytes &in, T *rec)
{
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(in.data())),
                  static_cast<u_int>(in.size()), XDR_DECODE);
    bool ok = fn(&x, rec) && xdr_getpos(&x) == in.size();
    xdr_destroy(&x);
    return ok;
}

template <typename T> void release(Fn<T> fn, T *rec)
{
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    fn(&x, rec);
}

char *dup(const char *s)
{
    return strdup(s);
}

/* --- golden bytes ------------------------------------------------------ */

/* The block every client sends first: the order of its twelve travelling
 * fields and the two that never travel. */
TEST(MsgcodeGolden, ConnectParameterBlock)
{
    const Bytes wire = Wire{}
                           .w(0x00010001)  /* environment */
                           .w(1)           /* params present */
                           .w(0)           /* spare1 absent */
                           .w(5).raw({'W', 0x7F, 1, 1})  /* client_caps */
                           .w(0)           /* spare2 */
                           .w(3).raw({'d', 'b', 0, 0})   /* dsn */
                           .w(1)           /* spare3: empty */
                           .w(0)           /* connect_string */
                           .w(1)           /* read_only */
                           .w(2).raw({'u', 0, 0, 0})     /* user */
                           .w(0)           /* password */
                           .w(9)           /* spare4 */
                           .w(0)           /* spare5 */
                           .w(0xFFFF)      /* spare6 */
                           .b;
    CONNECT_ARGS in{};
    in.environment = 0x00010001;
    CONNPARAMS params{};
    char caps[] = "W\x7f\x01\x01";
    char dsn[] = "db", empty[] = "", user[] = "u";
    params.client_caps = caps;
    params.dsn = dsn;
    params.spare3 = empty;
    params.read_only = 1;
    params.user = user;
    params.spare4 = 9;
    params.spare6 = 0xFFFF;
    params.local_flag = 77;
    params.local_ptr = &params;
    in.params = &params;
    Bytes out;
    ASSERT_TRUE(encode(xdr_CONNECT_ARGS, &in, &out));
    EXPECT_EQ(out, wire);

    CONNECT_ARGS got{};
    ASSERT_TRUE(decode(xdr_CONNECT_ARGS, wire, &got));
    ASSERT_NE(got.params, nullptr);
    const CONNPARAMS &p = *got.params;
    EXPECT_EQ(got.environment, 0x00010001u);
    EXPECT_EQ(p.spare1, nullptr);
    EXPECT_STREQ(p.client_caps, caps);
    EXPECT_STREQ(p.dsn, "db");
    EXPECT_STREQ(p.spare3, "");
    EXPECT_EQ(p.connect_string, nullptr);
    EXPECT_EQ(p.read_only, 1u);
    EXPECT_STREQ(p.user, "u");
    EXPECT_EQ(p.password, nullptr);
    EXPECT_EQ(p.spare4, 9);
    EXPECT_EQ(p.spare6, 0xFFFF);
    EXPECT_EQ(p.local_flag, 0u);
    EXPECT_EQ(p.local_ptr, nullptr);
    release(xdr_CONNECT_ARGS, &got);
    EXPECT_EQ(got.params, nullptr);
}

/* Decoding a block in place: the pointer that never travels is none
 * afterwards (never the caller's), the flag is left as it was. */
TEST(MsgcodeGolden, ConnparamsLocalFieldsNeverTravel)
{
    Bytes wire = Wire{}.w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).b;
    CONNPARAMS p{};
    static int marker;
    p.local_flag = 5;
    p.local_ptr = &marker;
    ASSERT_TRUE(decode(xdr_CONNPARAMS, wire, &p));
    EXPECT_EQ(p.local_ptr, nullptr);
    EXPECT_EQ(p.local_flag, 5u);
    release(xdr_CONNPARAMS, &p);
}

TEST(MsgcodeGolden, Prepare)
{
    const Bytes wire = Wire{}.w(0x00030001).w(8).raw({'s', 'e', 'l', 'e', 'c', 't', ' ', '1'}).b;
    TEXT_ARGS in{0x00030001, dup("select 1")};
    Bytes out;
    ASSERT_TRUE(encode(xdr_TEXT_ARGS, &in, &out));
    EXPECT_EQ(out, wire);
    release(xdr_TEXT_ARGS, &in);

    TEXT_ARGS got{};
    ASSERT_TRUE(decode(xdr_TEXT_ARGS, wire, &got));
    EXPECT_EQ(got.handle, 0x00030001u);
    EXPECT_STREQ(got.text, "select 1");
    release(xdr_TEXT_ARGS, &got);

    /* A count that claims more bytes than the record holds. */
    TEXT_ARGS cut{};
    EXPECT_FALSE(decode(xdr_TEXT_ARGS, Wire{}.w(1).w(9).raw({'s', 'e', 'l', 'e'}).b, &cut));
    release(xdr_TEXT_ARGS, &cut);
    EXPECT_EQ(cut.text, nullptr);
}

TEST(MsgcodeGolden, FetchReplyWithRows)
{
    /* One long column, rows 7 and NULL. */
    const Bytes wire = Wire{}.w(0).w(1).w(2).w(5).w(4).w(0).w(7).w(0xFFFFFFFF).b;
    FETCH_RES in{};
    ASSERT_EQ(RS_Init(&in.rows, 1), 0u);
    in.rows.cols[0].type = CTYPE_LONG;
    in.rows.cols[0].width = 4;
    in.rows.ncols = 1;
    ASSERT_EQ(RS_AllocRows(&in.rows, 2), 0u);
    in.rows.nrows = 2;
    int32_t seven = 7;
    memcpy(in.rows.cols[0].data, &seven, 4);
    in.rows.cols[0].ind[0] = RS_IND_PRESENT;
    Bytes out;
    ASSERT_TRUE(encode(xdr_FETCH_RES, &in, &out));
    EXPECT_EQ(out, wire);
    release(xdr_FETCH_RES, &in);

    FETCH_RES got{};
    ASSERT_TRUE(decode(xdr_FETCH_RES, wire, &got));
    ASSERT_EQ(got.rows.ncols, 1);
    ASSERT_EQ(got.rows.nrows, 2u);
    int32_t v = 0;
    memcpy(&v, got.rows.cols[0].data, 4);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(got.rows.cols[0].ind[1], RS_IND_NULL);
    release(xdr_FETCH_RES, &got);
}

TEST(MsgcodeGolden, GetErrorsReply)
{
    const Bytes wire =
        Wire{}.w(0).w(4711).w(3).w(4).raw({'a', 'b', 'c', 0}).w(0).w(1).b;
    GETERRORS_RES in{};
    in.errors.native = 4711;
    char *texts[3] = {dup("abc"), nullptr, dup("")};
    in.errors.count = 3;
    in.errors.texts = texts;
    Bytes out;
    ASSERT_TRUE(encode(xdr_GETERRORS_RES, &in, &out));
    EXPECT_EQ(out, wire);
    free(texts[0]);
    free(texts[2]);

    GETERRORS_RES got{};
    ASSERT_TRUE(decode(xdr_GETERRORS_RES, wire, &got));
    ASSERT_EQ(got.errors.count, 3u);
    EXPECT_EQ(got.errors.native, 4711u);
    EXPECT_STREQ(got.errors.texts[0], "abc");
    EXPECT_EQ(got.errors.texts[1], nullptr);
    EXPECT_STREQ(got.errors.texts[2], "");
    release(xdr_GETERRORS_RES, &got);
}

/* After the code: the parameter index, then the row index. */
TEST(MsgcodeGolden, ParamDataReplyParameterFirst)
{
    const Bytes wire = Wire{}.w(102).w(2).w(5).w(2).w(0).w(4).b;
    uint16_t statuses[2] = {0, 4};
    PARAMDATA_RES in{102, 2, 5, {2, statuses}};
    Bytes out;
    ASSERT_TRUE(encode(xdr_PARAMDATA_RES, &in, &out));
    EXPECT_EQ(out, wire);

    PARAMDATA_RES got{};
    ASSERT_TRUE(decode(xdr_PARAMDATA_RES, wire, &got));
    EXPECT_EQ(got.rc, 102u);
    EXPECT_EQ(got.param, 2);
    EXPECT_EQ(got.row, 5);
    ASSERT_EQ(got.row_status.count, 2u);
    EXPECT_EQ(got.row_status.items[1], 4);
    release(xdr_PARAMDATA_RES, &got);
}

/* --- conversions and fixed sizes --------------------------------------- */

TEST(MsgcodeEdge, InfovalKind3FailsBothWays)
{
    INFOVAL v{};
    v.kind = 3;
    Bytes out;
    EXPECT_FALSE(encode(xdr_INFOVAL, &v, &out));
    EXPECT_TRUE(out.empty());
    INFOVAL got{};
    EXPECT_FALSE(decode(xdr_INFOVAL, Wire{}.w(3).w(0).b, &got));
    EXPECT_EQ(got.kind, INFOVAL_NONE);
    release(xdr_INFOVAL, &got);
}

TEST(MsgcodeEdge, XidAlwaysTakes524Bytes)
{
    for (int32_t len : {0, 1, 64}) {
        XID x{};
        x.format_id = 1;
        x.gtrid_length = len;
        x.bqual_length = len;
        x.data[127] = '\xff';
        Bytes out;
        ASSERT_TRUE(encode(xdr_XID, &x, &out));
        EXPECT_EQ(out.size(), 524u) << len;
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0xff, 0xff, 0xff, 0xff}));
        XID got{};
        ASSERT_TRUE(decode(xdr_XID, out, &got));
        EXPECT_EQ(memcmp(&got, &x, sizeof x), 0);
    }
}

/* GetData of a wide value: UTF-8 on the wire, the length in characters;
 * NULL keeps -1. */
TEST(MsgcodeEdge, WideChunkTravelsAsUtf8WithCharacterLength)
{
    std::u16string text = u"\u00fcber!";
    DATACHUNK in{};
    in.data.bytes = reinterpret_cast<uint8_t *>(text.data());
    in.data.length = 10;
    in.value_type = CTYPE_WCHAR;
    in.length = 10;
    Bytes out;
    ASSERT_TRUE(encode(xdr_DATACHUNK, &in, &out));
    EXPECT_EQ(out, Wire{}.w(0).w(6).raw({0xc3, 0xbc, 'b', 'e', 'r', '!', 0, 0}).w(24).w(5).b);

    DATACHUNK null{};
    null.value_type = CTYPE_WCHAR;
    null.length = -1;
    ASSERT_TRUE(encode(xdr_DATACHUNK, &null, &out));
    EXPECT_EQ(out, Wire{}.w(0).w(0).w(24).w(0xFFFFFFFF).b);

    /* A client's decoding doubles the length back and widens the data. */
    DATACHUNK got{};
    ASSERT_TRUE(decode(xdr_DATACHUNK,
                       Wire{}.w(0).w(6).raw({0xc3, 0xbc, 'b', 'e', 'r', '!', 0, 0}).w(24).w(5).b,
                       &got));
    EXPECT_EQ(got.length, 10);
    ASSERT_EQ(got.data.length, 10u);
    EXPECT_EQ(memcmp(got.data.bytes, text.data(), 10), 0);
    release(xdr_DATACHUNK, &got);
}

TEST(MsgcodeEdge, PutDataWideArrivesAsUcs2)
{
    PUTDATA_ARGS got{};
    ASSERT_TRUE(decode(xdr_PUTDATA_ARGS,
                       Wire{}.w(1).w(24).w(6).w(6).raw({0xc3, 0xa9, 0xc3, 0xa8, 0xc3, 0xaa, 0, 0}).b,
                       &got));
    EXPECT_EQ(got.indicator, 6);
    ASSERT_EQ(got.data.length, 6u);
    std::u16string want = u"\u00e9\u00e8\u00ea";
    EXPECT_EQ(memcmp(got.data.bytes, want.data(), 6), 0);
    release(xdr_PUTDATA_ARGS, &got);
    EXPECT_EQ(got.data.bytes, nullptr);
}

/* --- the encoder's own checks ------------------------------------------ */

TEST(MsgcodeEncode, InconsistentRecordsFailOrDegradeSafely)
{
    Bytes out;
    SETPOS_RES statuses{0, {3, nullptr}};
    EXPECT_FALSE(encode(xdr_SETPOS_RES, &statuses, &out));
    DATACHUNK chunk{};
    chunk.data.length = 4;
    EXPECT_FALSE(encode(xdr_DATACHUNK, &chunk, &out));
    COLDESCS_RES descs{0, {1, nullptr}};
    EXPECT_FALSE(encode(xdr_COLDESCS_RES, &descs, &out));
    ATTRVAL attr{};
    attr.kind = 4;
    EXPECT_FALSE(encode(xdr_ATTRVAL, &attr, &out));

    /* A text result the slot never filled still makes a reply. */
    TEXT_RES text{43, nullptr};
    ASSERT_TRUE(encode(xdr_TEXT_RES, &text, &out));
    EXPECT_EQ(out, Wire{}.w(43).w(0).b);
}

/* --- hostile decodings -------------------------------------------------- */

/* A batch statement of one fixed-width column whose rows are all NULL:
 * a few bytes on the wire for rows x width bytes of storage. */
Wire &null_rows_stmt(Wire &w, uint32_t rows, uint32_t width)
{
    w.w(0).w(0).w(1);                     /* no text, no descriptions, rows present */
    w.w(1).w(rows).w(CTYPE_BINARY).w(width);
    for (uint32_t i = 0; i < rows; i++)
        w.w(0xFFFFFFFF);
    return w;
}

TEST(MsgcodeHostile, BatchRowDataHasOneBudget)
{
    const uint32_t rows = 40, width = 1 << 20;  /* 40 MiB of storage each */
    Wire one;
    one.w(1).w(1);
    null_rows_stmt(one, rows, width);
    EXECBATCH_ARGS a{};
    EXPECT_TRUE(decode(xdr_EXECBATCH_ARGS, one.b, &a));
    release(xdr_EXECBATCH_ARGS, &a);

    Wire two;
    two.w(1).w(2);
    null_rows_stmt(two, rows, width);
    null_rows_stmt(two, rows, width);
    EXECBATCH_ARGS b{};
    EXPECT_FALSE(decode(xdr_EXECBATCH_ARGS, two.b, &b));
    release(xdr_EXECBATCH_ARGS, &b);
    EXPECT_EQ(b.stmts.items, nullptr);
}

/*
 * A PutData whose announced data is legal (below the decoders' limit) but
 * larger than the memory the process may have: the decoding fails, the
 * agent stays alive.
 */
TEST(MsgcodeHostile, ShortMemoryFailsTheDecodeNotTheAgent)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
    ChildResult r = run_in_child([] {
        unsigned long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t{4} << 20);
        struct rlimit limit = {cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        Bytes wire = Wire{}.w(1).w(CTYPE_LONGBINARY).w(0).w(15u << 20).b;
        PUTDATA_ARGS a{};
        bool ok = decode(xdr_PUTDATA_ARGS, wire, &a);
        release(xdr_PUTDATA_ARGS, &a);
        _exit(ok ? 3 : 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
