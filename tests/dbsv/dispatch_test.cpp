/*
 * Tests of the dispatcher and the server routines, end to end: the protocol
 * client for tests calls the real RPC runtime over 127.0.0.1 TCP and UDP,
 * which runs dbsv_prog_2 over a recording fake backend (agent_fake.h).
 *
 * For every procedure the call must reach its own slot with the decoded
 * arguments, and the fake's answer must reach the client. Beside that: the
 * refused procedure numbers, undecodable and hostile argument bytes, the
 * owner check between client hosts, the references each client holds on
 * the shared environment, counts that do not fit the slots, a
 * failed Connect's own texts, empty slots, and taken row sets freed exactly
 * once (under ASan/LSan) even when the client leaves before its reply.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/wire.h"
#include "dbsv/agent_fake.h"
#include "dbsv/count_alloc.h"

namespace {

using tvxc::Client;
using tvxc::ClientOptions;
using tvxc::Transport;

// The "#" flag puts 0x before lower-case digits, as in the expected log lines: 0xbbbb0001 gives
// "0xbbbb0001". The longest result has ten characters, so sixteen bytes are enough.
std::string hex(uint32_t h)
{
    char b[16];
    snprintf(b, sizeof b, "%#x", h);
    return b;
}

/* One column of 32-bit numbers. */
tvxc::RowSet numbers(std::vector<int32_t> values)
{
    tvxc::RowSet rs;
    tvxc::Column c;
    // Type 5 with width 4 is the 32-bit number column that the fake's row sets and these cases
    // share.
    c.type = 5;
    c.width = 4;
    for (int32_t v : values)
        c.push(tvxc::value_of(v));
    // The row count is a field of its own and does not follow from pushing values; it must agree
    // with the length of the column.
    rs.rows = static_cast<uint32_t>(values.size());
    rs.columns.push_back(c);
    return rs;
}

int32_t number_at(const tvxc::RowSet &rs, size_t row)
{
    // at() throws when the column or row is not there, so a short answer fails the test instead of
    // being read past its end.
    return tvxc::value_as<int32_t>(rs.columns.at(0).values.at(row));
}

// Only the two types vary between cases, because they are what the fake logs of the first
// description, as in "first=4/5". The other two fields just need some value.
tvxc::ParamDesc param(int32_t sql_type, int32_t c_type)
{
    tvxc::ParamDesc p;
    p.sql_type = sql_type;
    p.c_type = c_type;
    p.precision = 10;
    p.kind = 1;
    return p;
}

// Asking for the ports also starts the agent on the first call, so a test can begin here without
// any set-up of its own. The bind address decides which client host the agent sees, and with it
// who owns the handles that are made.
ClientOptions options(Transport transport, const char *from = "127.0.0.1")
{
    fake::Ports ports = fake::start();
    ClientOptions o;
    o.transport = transport;
    o.port = transport == Transport::tcp ? ports.tcp : ports.udp;
    o.bind_address = from;
    return o;
}

/* A client with an environment, a connection and a statement of its own. */
struct Session {
    Client client;
    // Zero stands for a handle that was not obtained; close() relies on it after an open() that
    // stopped halfway.
    uint32_t env = 0, conn = 0, stmt = 0;

    // The ASSERT macros return from the function they stand in, so this must be void, and a
    // failure leaves the remaining handles at zero. A caller goes on after such a failure unless
    // the framework stops it.
    void open(Transport transport, const char *from = "127.0.0.1")
    {
        ASSERT_EQ(client.Open(options(transport, from)), 0);
        ASSERT_EQ(client.EnvInit(&env), 0u);
        tvxc::ConnParams p;
        p.dsn = "db";
        tvxc::ConnectResult r;
        ASSERT_EQ(client.Connect(env, &p, &r), 0u);
        conn = r.connection;
        ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u);
        // The lines of EnvInit, Connect and AllocCursor are thrown away here, so a test's log
        // starts with its own first call.
        fake::take_log();
    }
    // The statement goes before its connection, and both go before the transport is closed, since
    // freeing them takes calls. The reference from EnvInit is not given back by a call here; over
    // UDP it stays with the client host.
    void close()
    {
        if (!client.is_open())
            return;
        if (stmt)
            client.FreeCursor(stmt);
        if (conn)
            client.Disconnect(conn);
        client.Close();
        // Clears the lines that freeing the handles just wrote, so that they do not show up in the
        // next test's log.
        fake::take_log();
    }
};

/* ---- Every procedure reaches its slot ----------------------------------- */

struct ProcCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char *name;
    /* Makes the call and checks what came back. */
    std::function<void(Session &)> call;
    /* The fake's log lines; {e}, {c}, {s} stand for the session's handles. */
    std::vector<std::string> log;
};

// Handles are known only once the session is open, so the table holds marks and they are filled in
// at run time. With a statement handle of 0xcccc0000, "Execute h={s}" becomes "Execute
// h=0xcccc0000".
std::string expand(std::string line, const Session &s)
{
    // Each mark is three characters long, which is the length replaced below. A handle in hex
    // contains no brace, so the search for a mark comes to an end after the last one.
    const std::pair<const char *, uint32_t> marks[] = {{"{e}", s.env}, {"{c}", s.conn}, {"{s}", s.stmt}};
    for (auto [mark, h] : marks)
        for (size_t at; (at = line.find(mark)) != std::string::npos;)
            line.replace(at, 3, hex(h));
    return line;
}

// The number of texts and numbers comes from the client's own shape table for the procedure. The
// second text is always absent and the others carry their index, so a lost or swapped field shows
// in the log. Procedure 36 gives 't0' none 't2' and the numbers 1 2 3.
tvxc::CatalogArgs catalog(uint32_t proc)
{
    size_t ntexts = 0, nnumbers = 0;
    tvxc::wire::catalog_shape(proc, &ntexts, &nnumbers);
    tvxc::CatalogArgs a;
    for (size_t i = 0; i < ntexts; i++)
        a.texts.push_back(i == 1 ? tvxc::CString{} : tvxc::CString("t" + std::to_string(i)));
    for (size_t i = 0; i < nnumbers; i++)
        a.numbers.push_back(static_cast<uint16_t>(i + 1));
    return a;
}

// The data holds the two parts back to back: three bytes "abc" and then one byte "q". The log
// shows the format, both lengths and the first part, hence "9/3/1/abc".
tvxc::Xid xid()
{
    tvxc::Xid x;
    x.format_id = 9;
    x.gtrid_length = 3;
    x.bqual_length = 1;
    memcpy(x.data, "abcq", 4);
    return x;
}

// The table is built on first use, because the test suite's instantiation needs its size while
// tests are being registered. The position in the table is the test parameter; name, call and
// expected lines stay together in one entry.
const std::vector<ProcCase> &proc_cases()
{
    static const std::vector<ProcCase> cases = {
        {"GetInfoText", [](Session &s) {
             tvxc::InfoVal v;
             // In the codes used by these cases the second hex digit goes with the kind of the
             // value: 1 for a text, 2 for a number, 0 for none. The same holds for the SetOption
             // cases below.
             EXPECT_EQ(s.client.GetInfo(s.stmt, 0x3101000A, &v), 0u);
             EXPECT_EQ(v.kind, 1);
             EXPECT_EQ(v.text, "info-3101000a");
         }, {"GetInfo h={s} code=0x3101000a len=4096"}},
        {"GetInfoNumber", [](Session &s) {
             tvxc::InfoVal v;
             EXPECT_EQ(s.client.GetInfo(s.conn, 0x22040005, &v), 0u);
             EXPECT_EQ(v.kind, 2);
             EXPECT_EQ(v.number, 0x1234);
         }, {"GetInfo h={c} code=0x22040005 len=4096"}},
        {"GetInfoAgentWord", [](Session &s) {
             tvxc::InfoVal v;
             EXPECT_EQ(s.client.GetInfo(s.env, 0x11010000, &v), 0u);
             EXPECT_EQ(v.text, "info-11010000");
         }, {"GetInfo h={e} code=0x11010000 len=4096"}},
        {"GetInfoUnknownTextIsEmpty", [](Session &s) {
             tvxc::InfoVal v;
             // An unknown code still gets a value of the right kind, an empty text, together with
             // the answer 1. A client that reads the value before the code finds something well
             // formed.
             EXPECT_EQ(s.client.GetInfo(s.conn, 0x2104FFFF, &v), 1u);
             EXPECT_EQ(v.kind, 1);
             EXPECT_EQ(v.text, "");
         }, {"GetInfo h={c} code=0x2104ffff len=4096"}},
        {"GetInfoUnknownNumberIsZero", [](Session &s) {
             tvxc::InfoVal v;
             EXPECT_EQ(s.client.GetInfo(s.conn, 0x2204FFFF, &v), 1u);
             EXPECT_EQ(v.kind, 2);
             EXPECT_EQ(v.number, 0);
         }, {"GetInfo h={c} code=0x2204ffff len=4096"}},
        {"GetInfoKindZeroHasNoValue", [](Session &s) {
             tvxc::InfoVal v;
             EXPECT_EQ(s.client.GetInfo(s.conn, 0x20010001, &v), 0u);
             EXPECT_EQ(v.kind, 0);
         }, {"GetInfo h={c} code=0x20010001 len=4096"}},
        {"SetOptionText", [](Session &s) {
             tvxc::InfoVal v{1, std::string("abc"), 0};
             EXPECT_EQ(s.client.SetOption(s.conn, 0x21030066, v), 0u);
         }, {"SetOption h={c} code=0x21030066 text='abc'"}},
        {"SetOptionNumber", [](Session &s) {
             tvxc::InfoVal v{2, {}, 9};
             EXPECT_EQ(s.client.SetOption(s.stmt, 0x32030003, v), 0u);
         }, {"SetOption h={s} code=0x32030003 number=9"}},
        {"SetOptionTextForNumberRefused", [](Session &s) {
             // The text "9" is not converted for a code that takes a number. The mismatch is
             // answered with 138 before the slot, which is why the expected log is empty.
             tvxc::InfoVal v{1, std::string("9"), 0};
             EXPECT_EQ(s.client.SetOption(s.stmt, 0x32030003, v), 138u);
         }, {}},
        {"SetOptionNumberForTextRefused", [](Session &s) {
             tvxc::InfoVal v{2, {}, 9};
             EXPECT_EQ(s.client.SetOption(s.conn, 0x21030066, v), 138u);
         }, {}},
        {"SetOptionWithoutValueKindNotPassed", [](Session &s) {
             // A code without a value kind is also stopped before the slot, but with 1 and not
             // 138.
             EXPECT_EQ(s.client.SetOption(s.conn, 0x20030001, tvxc::InfoVal{}), 1u);
         }, {}},
        {"SetOptionTlsKeyFileNeverReachesSlot", [](Session &s) {
             tvxc::InfoVal v{1, std::string("key.pem"), 0};
             // This option has its own answer, 166; the empty log proves that the backend never
             // sees the file name.
             EXPECT_EQ(s.client.SetOption(s.env, 0x11030001, v), 166u);
         }, {}},
        {"SetOptionTlsStartNeverReachesSlot", [](Session &s) {
             EXPECT_EQ(s.client.SetOption(s.conn, 0x10030002, tvxc::InfoVal{}), 1u);
         }, {}},
        {"GetErrors", [](Session &s) {
             tvxc::StrList e;
             EXPECT_EQ(s.client.GetErrors(s.stmt, &e), 0u);
             EXPECT_EQ(e.native, 7);
             EXPECT_EQ(e.texts, (std::vector<tvxc::CString>{"first", "second"}));
         }, {"GetErrors h={s}"}},
        {"EnvInit", [](Session &s) {
             uint32_t env = 0;
             // The environment is shared, so a second EnvInit answers the handle the session
             // already has and adds a reference to it.
             EXPECT_EQ(s.client.EnvInit(&env, std::string("r1"), {}), 0u);
             EXPECT_EQ(env, s.env);
         }, {"EnvInit 'r1' none"}},
        {"EnvDone", [](Session &s) { EXPECT_EQ(s.client.EnvDone(s.env), 0u); }, {"EnvDone h={e}"}},
        {"ConnectThenDisconnect", [](Session &s) {
             tvxc::ConnParams p;
             p.dsn = "ds";
             p.connect_string = "url";
             p.user = "u";
             p.password = "pw";
             p.read_only = true;
             p.client_caps = std::string("W\x7F\x01\x01", 4);
             tvxc::ConnectResult r;
             EXPECT_EQ(s.client.Connect(s.env, &p, &r), 0u);
             // The expected lines name this handle literally, since expand() knows only the
             // session's own three. The connection is given back inside the case because close()
             // knows nothing of it.
             EXPECT_EQ(r.connection, 0xbbbb0001u);
             EXPECT_FALSE(r.message.has_value());
             EXPECT_EQ(s.client.Disconnect(r.connection), 0u);
         }, {"Connect env={e} dsn='ds' url='url' user='u' password='pw' ro=1 caps='W\x7F\x01\x01'",
             "Disconnect h=0xbbbb0001"}},
        {"AllocCursorThenFreeCursor", [](Session &s) {
             uint32_t stmt = 0;
             EXPECT_EQ(s.client.AllocCursor(s.conn, &stmt), 0u);
             EXPECT_EQ(stmt, 0xcccc0001u);
             // Freed here for the same reason as the extra connection above: the session closes
             // only its own statement.
             EXPECT_EQ(s.client.FreeCursor(stmt), 0u);
         }, {"AllocCursor h={c}", "FreeCursor h=0xcccc0001"}},
        {"GetCursorName", [](Session &s) {
             std::string name;
             EXPECT_EQ(s.client.GetCursorName(s.stmt, &name), 0u);
             EXPECT_EQ(name, "CUR_0");
         }, {"GetCursorName h={s} len=64"}},
        {"SetCursorName", [](Session &s) { EXPECT_EQ(s.client.SetCursorName(s.stmt, "C1"), 0u); },
         {"SetCursorName h={s} 'C1'"}},
        {"Prepare", [](Session &s) { EXPECT_EQ(s.client.Prepare(s.stmt, "select 1"), 0u); },
         {"Prepare h={s} 'select 1'"}},
        {"SetParamData", [](Session &s) {
             // The log describes a row set as rows, columns and first value, so two rows starting
             // with 5 read "2x1:5".
             tvxc::RowSet rs = numbers({5, 6});
             EXPECT_EQ(s.client.SetParamData(s.stmt, &rs), 0u);
         }, {"SetParamData h={s} 2x1:5"}},
        {"Execute", [](Session &s) { EXPECT_EQ(s.client.Execute(s.stmt), 0u); }, {"Execute h={s}"}},
        {"Unsupported", [](Session &s) {
             uint16_t v = 0;
             // The answer is not zero and yet the value must arrive, so a failing code does not
             // suppress the rest of the reply.
             EXPECT_EQ(s.client.Unsupported(s.stmt, 2, 3, &v), 43u);
             EXPECT_EQ(v, 5);
         }, {"Unsupported h={s} 2 3"}},
        {"GetColDescs", [](Session &s) {
             std::vector<tvxc::ColDesc> d;
             EXPECT_EQ(s.client.GetColDescs(s.stmt, &d), 0u);
             // Fatal, because the next lines index the vector. The same pattern guards the other
             // indexed answers in this table.
             ASSERT_EQ(d.size(), 2u);
             EXPECT_EQ(d[1].name, "col2");
             EXPECT_EQ(d[0].value_type, 5u);
         }, {"GetColDescs h={s}"}},
        {"GetParamDescs", [](Session &s) {
             std::vector<tvxc::ColDesc> d;
             EXPECT_EQ(s.client.GetParamDescs(s.stmt, &d), 0u);
             ASSERT_EQ(d.size(), 1u);
             EXPECT_EQ(d[0].name, "par1");
         }, {"GetParamDescs h={s}"}},
        {"NativeSql", [](Session &s) {
             std::string out;
             EXPECT_EQ(s.client.NativeSql(s.conn, "x", &out), 0u);
             EXPECT_EQ(out, "native x");
         }, {"NativeSql h={c} 'x' len=4096"}},
        {"SetParamInfo", [](Session &s) {
             EXPECT_EQ(s.client.SetParamInfo(s.stmt, {param(4, 5), param(12, 1)}), 0u);
         }, {"SetParamInfo h={s} n=2 first=4/5"}},
        {"Fetch", [](Session &s) {
             tvxc::RowSet rs;
             EXPECT_EQ(s.client.Fetch(s.stmt, 3, &rs), 0u);
             ASSERT_EQ(rs.rows, 3u);
             // The last of the three rows is the one checked, so a reply that filled only the
             // first would fail.
             EXPECT_EQ(number_at(rs, 2), 102);
         }, {"Fetch h={s} rows=3"}},
        {"CloseCursor", [](Session &s) { EXPECT_EQ(s.client.CloseCursor(s.stmt), 0u); }, {"CloseCursor h={s}"}},
        {"Commit", [](Session &s) { EXPECT_EQ(s.client.Commit(s.conn), 0u); }, {"Commit h={c}"}},
        {"Rollback", [](Session &s) { EXPECT_EQ(s.client.Rollback(s.conn), 0u); }, {"Rollback h={c}"}},
        {"GetTypeListCopiesTheTable", [](Session &s) {
             std::optional<tvxc::TypeList> list;
             // The list is optional in the reply. Version 1 brings one, the next case's version 2
             // brings 43 and no list at all, which is different from a list with no entries.
             EXPECT_EQ(s.client.GetTypeList(s.conn, 1, &list), 0u);
             ASSERT_TRUE(list.has_value());
             ASSERT_EQ(list->entries.size(), 2u);
             EXPECT_EQ(list->entries[1].sql_type, 12u);
             EXPECT_EQ(list->entries[1].max_length, 255u);
         }, {"GetTypeList h={c} version=1"}},
        {"GetTypeListOtherVersionHasNoList", [](Session &s) {
             std::optional<tvxc::TypeList> list;
             EXPECT_EQ(s.client.GetTypeList(s.conn, 2, &list), 43u);
             EXPECT_FALSE(list.has_value());
         }, {"GetTypeList h={c} version=2"}},
        {"MoreResults", [](Session &s) { EXPECT_EQ(s.client.MoreResults(s.stmt), 73u); }, {"MoreResults h={s}"}},
        {"ExtendedFetch", [](Session &s) {
             tvxc::FetchBlockResult r;
             EXPECT_EQ(s.client.ExtendedFetch(s.stmt, 5, &r), 0u);
             ASSERT_TRUE(r.block.has_value());
             // The block's row count and the total are separate fields with different values, 2
             // and 10, so that a mix-up would be seen.
             EXPECT_EQ(r.nrows, 2u);
             EXPECT_EQ(r.total_rows, 10);
             EXPECT_EQ(number_at(r.block->rows, 1), 6);
         }, {"ExtendedFetch h={s} row=5"}},
        {"SetPos", [](Session &s) {
             tvxc::RowSet rs = numbers({7});
             std::vector<uint16_t> st;
             EXPECT_EQ(s.client.SetPos(s.stmt, 1, 2, 0, &rs, {1, 3}, &st), 0u);
             EXPECT_EQ(st, std::vector<uint16_t>{2});
         }, {"SetPos h={s} row=1 op=2 lock=0 data=1x1:7 cols=[1,3]"}},
        {"SetPosWithoutData", [](Session &s) {
             std::vector<uint16_t> st;
             // A null row set and an empty column list reach the slot as "none", so the slot can
             // tell missing data from a row set without rows.
             EXPECT_EQ(s.client.SetPos(s.stmt, 2, 0, 1, nullptr, {}, &st), 0u);
         }, {"SetPos h={s} row=2 op=0 lock=1 data=none cols=none"}},
        {"GetData", [](Session &s) {
             tvxc::DataChunk d;
             EXPECT_EQ(s.client.GetData(s.stmt, 2, 1, 100, &d), 0u);
             EXPECT_EQ(d.data, "abc");
             EXPECT_EQ(d.value_type, 15u);
             // The length is 30 although only three bytes came, so it cannot have been computed
             // from the data: the two travel separately.
             EXPECT_EQ(d.length, 30);
         }, {"GetData h={s} col=2 row=1 max=100"}},
        {"PutData", [](Session &s) { EXPECT_EQ(s.client.PutData(s.stmt, 15, 0, "hi"), 0u); },
         {"PutData h={s} type=15 ind=0 len=2 data=6869"}},
        {"PutDataWide", [](Session &s) {
             // The two characters are four bytes in the client and UTF-8 on the wire, where the
             // second one is c3 a9. The slot must see four bytes again, 6800e900, each character
             // with its low byte first.
             EXPECT_EQ(s.client.PutData(s.stmt, 24, 0, tvxc::wide_bytes(u"h\u00e9")), 0u);
         }, {"PutData h={s} type=24 ind=0 len=4 data=6800e900"}},
        {"DDColumnPrivileges", [](Session &s) { auto a = catalog(30); EXPECT_EQ(s.client.DDColumnPrivileges(s.stmt, &a), 0u); },
         {"DDColumnPrivileges h={s} 't0' none 't2' 't3'"}},
        {"DDColumns", [](Session &s) { auto a = catalog(31); EXPECT_EQ(s.client.DDColumns(s.stmt, &a), 0u); },
         {"DDColumns h={s} 't0' none 't2' 't3'"}},
        {"DDForeignKeys", [](Session &s) { auto a = catalog(32); EXPECT_EQ(s.client.DDForeignKeys(s.stmt, &a), 0u); },
         {"DDForeignKeys h={s} 't0' none 't2' 't3' 't4' 't5'"}},
        {"DDPrimaryKeys", [](Session &s) { auto a = catalog(33); EXPECT_EQ(s.client.DDPrimaryKeys(s.stmt, &a), 0u); },
         {"DDPrimaryKeys h={s} 't0' none 't2'"}},
        {"DDProcedureColumns", [](Session &s) { auto a = catalog(34); EXPECT_EQ(s.client.DDProcedureColumns(s.stmt, &a), 0u); },
         {"DDProcedureColumns h={s} 't0' none 't2' 't3'"}},
        {"DDProcedures", [](Session &s) { auto a = catalog(35); EXPECT_EQ(s.client.DDProcedures(s.stmt, &a), 0u); },
         {"DDProcedures h={s} 't0' none 't2'"}},
        {"DDSpecialColumns", [](Session &s) { auto a = catalog(36); EXPECT_EQ(s.client.DDSpecialColumns(s.stmt, &a), 0u); },
         {"DDSpecialColumns h={s} 't0' none 't2' 1 2 3"}},
        {"DDStatistics", [](Session &s) { auto a = catalog(37); EXPECT_EQ(s.client.DDStatistics(s.stmt, &a), 0u); },
         {"DDStatistics h={s} 't0' none 't2' 1 2"}},
        {"DDTablePrivileges", [](Session &s) { auto a = catalog(38); EXPECT_EQ(s.client.DDTablePrivileges(s.stmt, &a), 0u); },
         {"DDTablePrivileges h={s} 't0' none 't2'"}},
        {"DDTables", [](Session &s) { auto a = catalog(39); EXPECT_EQ(s.client.DDTables(s.stmt, &a), 0u); },
         {"DDTables h={s} 't0' none 't2' 't3'"}},
        {"DDTablesWithoutArguments", [](Session &s) { EXPECT_EQ(s.client.DDTables(s.stmt, nullptr), 0u); },
         {"DDTables h={s} none"}},
        {"DDTypeInfo", [](Session &s) { EXPECT_EQ(s.client.DDTypeInfo(s.stmt, -5), 0u); }, {"DDTypeInfo h={s} -5"}},
        {"ParamData", [](Session &s) {
             tvxc::ParamDataResult r;
             EXPECT_EQ(s.client.ParamData(s.stmt, &r), 102u);
             // Row 3 and parameter 4 differ on purpose; the reply carries the parameter first, and
             // a swap would go unnoticed with equal numbers.
             EXPECT_EQ(r.row, 3);
             EXPECT_EQ(r.param, 4);
             EXPECT_EQ(r.row_status.size(), 2u);
         }, {"ParamData h={s}"}},
        {"ScrollFetch", [](Session &s) {
             tvxc::FetchBlockResult r;
             EXPECT_EQ(s.client.ScrollFetch(s.stmt, 4, 2, &r), 0u);
             ASSERT_TRUE(r.block.has_value());
             EXPECT_EQ(r.nrows, 3u);
             EXPECT_EQ(r.total_rows, -1);
             EXPECT_EQ(r.block->statuses.size(), 3u);
         }, {"ScrollFetch h={s} row=4 type=2"}},
        {"BulkFetchByBookmark", [](Session &s) {
             tvxc::BulkResult r;
             EXPECT_EQ(s.client.BulkOperations(s.stmt, 7, {3, 1}, 2, nullptr, {}, 0, &r), 0u);
             // Two bookmarks and a count of 2 give two statuses. The bookmarks are in descending
             // order, and the log shows that they are not sorted on the way.
             EXPECT_EQ(r.row_status, (std::vector<uint16_t>{1, 1}));
             EXPECT_EQ(r.rows_processed, 2);
             ASSERT_TRUE(r.block.has_value());
         }, {"BulkOperations h={s} op=7 bookmarks=[3,1] data=none cols=none reserved=0"}},
        {"BulkUpdateHandsDataDown", [](Session &s) {
             tvxc::RowSet rs = numbers({11});
             tvxc::BulkResult r;
             EXPECT_EQ(s.client.BulkOperations(s.stmt, 5, {2}, 1, &rs, {1}, 9, &r), 0u);
             EXPECT_EQ(r.row_status, std::vector<uint16_t>{1});
         }, {"BulkOperations h={s} op=5 bookmarks=[2] data=1x1:11 cols=yes reserved=9"}},
        {"PrepBindExec", [](Session &s) {
             tvxc::RowSet rs = numbers({8});
             EXPECT_EQ(s.client.PrepBindExec(s.stmt, std::string("insert"), &rs, {param(4, 5)}), 0u);
         }, {"PrepBindExec h={s} 'insert' data=1x1:8 n=1 first=4"}},
        {"PrepBindExecWithoutText", [](Session &s) {
             EXPECT_EQ(s.client.PrepBindExec(s.stmt, {}, nullptr, {}), 0u);
         }, {"PrepBindExec h={s} none data=none n=0 first=0"}},
        {"ExecDescribe", [](Session &s) {
             tvxc::RowSet rs = numbers({1, 2, 3});
             tvxc::ExecDescribeResult r;
             EXPECT_EQ(s.client.ExecDescribe(s.stmt, std::string("select"), &rs, {param(4, 5)}, 10, &r), 0u);
             // The size goes in as 10 and comes back as 11, which shows that the reply carries the
             // slot's answer and not an echo of the request.
             EXPECT_EQ(r.rowset_size, 11);
             EXPECT_EQ(r.cols.size(), 2u);
             EXPECT_EQ(r.params.size(), 1u);
             EXPECT_EQ(r.row_count, 5);
         }, {"ExecDescribe h={s} 'select' data=3x1:1 n=1 size=10"}},
        {"AllocPrepare", [](Session &s) {
             uint32_t stmt = 0;
             // One call leaves two lines, AllocPrepare and then AllocCursor, and makes a statement
             // that is freed like any other.
             EXPECT_EQ(s.client.AllocPrepare(s.conn, std::string("select 2"), 1, 2, &stmt), 0u);
             EXPECT_EQ(stmt, 0xcccc0001u);
             EXPECT_EQ(s.client.FreeCursor(stmt), 0u);
         }, {"AllocPrepare h={c} 'select 2' conc=1 type=2", "AllocCursor h={c}", "FreeCursor h=0xcccc0001"}},
        {"DescribeCols", [](Session &s) {
             tvxc::DescribeColsResult r;
             EXPECT_EQ(s.client.DescribeCols(s.stmt, &r), 0u);
             EXPECT_EQ(r.cols.size(), 1u);
             ASSERT_EQ(r.rows.rows, 1u);
             EXPECT_EQ(number_at(r.rows, 0), 9);
         }, {"DescribeCols h={s}"}},
        {"FetchSplitLong", [](Session &s) {
             tvxc::FetchBlockResult r;
             EXPECT_EQ(s.client.FetchSplitLong(s.stmt, -1, 3, &r), 0u);
             EXPECT_EQ(r.nrows, 3u);
         }, {"FetchSplitLong h={s} row=-1 type=3"}},
        {"GetLongData", [](Session &s) {
             tvxc::DataChunk d;
             EXPECT_EQ(s.client.GetLongData(s.stmt, 1, 4, 7, &d), 0u);
             EXPECT_EQ(d.data, "abc");
         }, {"GetLongData h={s} col=1 row=4 max=7"}},
        {"ExecBatch", [](Session &s) {
             // The second statement has neither descriptions nor data, so the log reads 'b'/0/none
             // after 'a'/1/1x1:1. Mixing both forms in one batch shows that the optional parts are
             // decoded per statement.
             tvxc::BatchStmt a, b;
             a.sql = "a";
             a.descs = {param(4, 5)};
             a.data = numbers({1});
             b.sql = "b";
             std::vector<int32_t> counts;
             EXPECT_EQ(s.client.ExecBatch(s.stmt, {a, b}, &counts), 0u);
             EXPECT_EQ(counts, (std::vector<int32_t>{1, 2}));
         }, {"ExecBatch h={s} n=2 'a'/1/1x1:1 'b'/0/none"}},
        {"Reserved50IsEmptyEverywhere", [](Session &s) {
             // The answer is 43 and no line is logged, so nothing of the request reaches the
             // backend.
             EXPECT_EQ(s.client.Reserved50(s.stmt, 1, std::string("t")), 43u);
         }, {}},
        {"ColAttributes", [](Session &s) {
             tvxc::ColAttributesResult r;
             EXPECT_EQ(s.client.ColAttributes(s.stmt, &r), 0u);
             EXPECT_EQ(r.ncols, 1);
             EXPECT_EQ(r.nattrs, 1);
             ASSERT_EQ(r.attrs.size(), 1u);
             EXPECT_EQ(r.attrs[0].value.number, 77);
         }, {"ColAttributes h={s}"}},
        {"ExecDescribeExtra", [](Session &s) {
             tvxc::ExecDescribeResult r;
             EXPECT_EQ(s.client.ExecDescribeExtra(s.stmt, std::string("sel"), nullptr, {}, 4, &r), 0u);
             EXPECT_EQ(r.rowset_size, 5);
             EXPECT_EQ(r.cols.size(), 1u);
             EXPECT_EQ(r.params.size(), 0u);
             EXPECT_EQ(r.nattrs, 1);
             EXPECT_EQ(r.attrs.size(), 1u);
             EXPECT_EQ(r.row_count, 6);
         }, {"ExecDescribeExtra h={s} 'sel' data=none n=0 size=4"}},
        {"ExecParamDescs", [](Session &s) {
             tvxc::RowSet rs = numbers({4});
             tvxc::NParamDesc p{param(4, 5), std::string("p1")};
             EXPECT_EQ(s.client.ExecParamDescs(s.stmt, std::string("call p(?)"), &rs, {p}), 0u);
         }, {"ExecParamDescs h={s} 'call p(?)' data=1x1:4 n=1 first='p1'"}},
        {"XaClose", [](Session &s) { EXPECT_EQ(s.client.XaClose(s.conn, std::string("i"), 1, 2), 0); },
         {"XaClose h={c} 'i' rmid=1 flags=2"}},
        {"XaCommit", [](Session &s) { auto x = xid(); EXPECT_EQ(s.client.XaXid(57, s.conn, &x, 1, 0), 0); },
         {"XaCommit h={c} xid=9/3/1/abc rmid=1 flags=0"}},
        {"XaComplete", [](Session &s) {
             int32_t h = 5, ret = 0;
             // The call's own result and the value it returns are two numbers, -5 and 12, and the
             // second must arrive although the first is negative.
             EXPECT_EQ(s.client.XaComplete(s.conn, &h, 1, 0, &ret), -5);
             EXPECT_EQ(ret, 12);
         }, {"XaComplete h={c} handle=5 rmid=1 flags=0"}},
        {"XaEnd", [](Session &s) { auto x = xid(); EXPECT_EQ(s.client.XaXid(59, s.conn, &x, 1, 4), 0); },
         {"XaEnd h={c} xid=9/3/1/abc rmid=1 flags=4"}},
        {"XaForget", [](Session &s) { auto x = xid(); EXPECT_EQ(s.client.XaXid(60, s.conn, &x, 2, 0), 0); },
         {"XaForget h={c} xid=9/3/1/abc rmid=2 flags=0"}},
        {"XaOpen", [](Session &s) { EXPECT_EQ(s.client.XaOpen(s.conn, true, std::string("i"), 1, 0), 0); },
         {"XaOpen h={c} worker=1 'i' rmid=1 flags=0"}},
        {"XaPrepare", [](Session &s) { auto x = xid(); EXPECT_EQ(s.client.XaXid(62, s.conn, &x, 1, 0), 3); },
         {"XaPrepare h={c} xid=9/3/1/abc rmid=1 flags=0"}},
        {"XaRecoverCountZeroAsksForOne", [](Session &s) {
             std::vector<tvxc::Xid> xids;
             // The slot is asked for one entry although the client said zero, as the expected log
             // line shows, and the entry it finds is passed on.
             EXPECT_EQ(s.client.XaRecover(s.conn, 0, 1, 0, &xids), 1);
             ASSERT_EQ(xids.size(), 1u);
             EXPECT_EQ(xids[0].data[1], '0');
         }, {"XaRecover h={c} count=1 rmid=1 flags=0"}},
        {"XaRecover", [](Session &s) {
             std::vector<tvxc::Xid> xids;
             // The count is an upper limit: five are asked for, the slot finds two, and exactly
             // two come back.
             EXPECT_EQ(s.client.XaRecover(s.conn, 5, 1, 0, &xids), 2);
             EXPECT_EQ(xids.size(), 2u);
         }, {"XaRecover h={c} count=5 rmid=1 flags=0"}},
        {"XaRecoverHugeCountFailsSoftly", [](Session &s) {
             std::vector<tvxc::Xid> xids;
             // With 128 data bytes in an entry, 0x7FFFFFFF of them would need about 256 GiB. The
             // call answers -3 without reaching the slot, and the agent goes on running.
             EXPECT_EQ(s.client.XaRecover(s.conn, 0x7FFFFFFF, 1, 0, &xids), -3);
             EXPECT_TRUE(xids.empty());
         }, {}},
        {"XaRollback", [](Session &s) { auto x = xid(); EXPECT_EQ(s.client.XaXid(64, s.conn, &x, 1, 0), 0); },
         {"XaRollback h={c} xid=9/3/1/abc rmid=1 flags=0"}},
        {"XaStartWithoutXid", [](Session &s) { EXPECT_EQ(s.client.XaXid(65, s.conn, nullptr, 1, 0), 0); },
         {"XaStart h={c} xid=none rmid=1 flags=0"}},
        {"SetParamDescs", [](Session &s) {
             tvxc::NParamDesc p{param(4, 5), std::string("p1")};
             EXPECT_EQ(s.client.SetParamDescs(s.stmt, {p, p}), 0u);
         }, {"SetParamDescs h={s} n=2 first='p1'"}},
    };
    return cases;
}

// The parameter is an index and not the case itself, since a case holds functions that GoogleTest
// could not print in a useful way.
class EveryProcedure : public ::testing::TestWithParam<std::tuple<Transport, size_t>> {
protected:
    // If open() fails fatally, GoogleTest skips the test body but still runs TearDown(), where
    // close() copes with the handles that are missing.
    void SetUp() override { session.open(std::get<0>(GetParam())); }
    void TearDown() override
    {
        // The blocks are counted only after this, because freeing the statement is what makes the
        // fake release the row sets it kept.
        session.close();
        EXPECT_EQ(fake::kept_blocks(), 0) << "every taken block is freed with its statement";
    }
    Session session;
};

TEST_P(EveryProcedure, ReachesItsSlotAndAnswers)
{
    // The parameter's second part selects the case; the first was used up by SetUp() to choose the
    // transport.
    const ProcCase &c = proc_cases()[std::get<1>(GetParam())];
    c.call(session);
    std::vector<std::string> want;
    for (const std::string &line : c.log)
        want.push_back(expand(line, session));
    // The comparison is exact and ordered. A slot called twice, or one called for a refused
    // request, fails here even if the client got the right answer.
    EXPECT_EQ(fake::take_log(), want);
}

// Tcp or Udp in front keeps the names unique, as the same case runs over both transports.
std::string case_name(const ::testing::TestParamInfo<std::tuple<Transport, size_t>> &info)
{
    return std::string(std::get<0>(info.param) == Transport::tcp ? "Tcp" : "Udp") +
           proc_cases()[std::get<1>(info.param)].name;
}

// The range starts from size_t{0} so that its values have the type in the fixture's tuple.
INSTANTIATE_TEST_SUITE_P(Dispatcher, EveryProcedure,
                         ::testing::Combine(::testing::Values(Transport::tcp, Transport::udp),
                                            ::testing::Range(size_t{0}, proc_cases().size())),
                         case_name);

/* ---- Refused and undecodable calls -------------------------------------- */

class RawCalls : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override { ASSERT_EQ(client.Open(options(GetParam())), 0); fake::take_log(); }
    Client client;
};

TEST_P(RawCalls, UnassignedProceduresAreUnavailableAndCallNoSlot)
{
    // Procedure 0 is in the list although RPC services by convention answer it with an empty
    // reply; this dispatcher refuses it like the others.
    for (uint32_t proc : {0u, 54u, 67u, 1000u}) {
        std::vector<uint8_t> reply;
        EXPECT_EQ(client.RawCall(proc, {0, 0, 0, 0}, &reply), RPC_PROCUNAVAIL) << proc;
    }
    EXPECT_TRUE(fake::take_log().empty());
}

// Builds arguments as XDR lays them out, in big-endian units of four bytes. The tail is appended
// without padding, so a caller who wants whole units must pass a multiple of four bytes, such as
// "abcd".
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws, std::string tail = {})
{
    std::vector<uint8_t> out;
    for (uint32_t w : ws) {
        uint32_t be = htonl(w);
        auto *p = reinterpret_cast<uint8_t *>(&be);
        out.insert(out.end(), p, p + 4);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The bytes are the arguments alone; RawCall() takes the procedure number separately.
struct HostileCase {
    const char *name;
    uint32_t proc;
    std::vector<uint8_t> args;
};

const std::vector<HostileCase> &hostile_cases()
{
    // The counts claim more than follows: the first case announces 1000 bytes of text and sends
    // four, the bookmarks case announces five and sends two. SetOptionValueKindThree is not short
    // at all, but no value has kind 3. Decoding fails before any handle is looked up, so literal
    // handles will do.
    static const std::vector<HostileCase> cases = {
        {"PrepareTextCountLies", 12, words({0xcccc0000, 1000}, "abcd")},
        {"PrepareTextCountHuge", 12, words({0xcccc0000, 0xFFFFFFFF}, "abcd")},
        {"GetInfoWithoutArguments", 1, {}},
        {"SetOptionValueKindThree", 2, words({0xbbbb0000, 0x21030066, 3, 0})},
        {"ConnectParamsCut", 6, words({0xaaaa0000, 1, 0, 0, 0})},
        {"SetParamDataRowSetCut", 13, words({0xcccc0000, 1, 1, 1})},
        {"SetParamInfoCountHuge", 19, words({0xcccc0000, 0x10000000, 4, 5})},
        {"ExecBatchCountHuge", 50, words({0xcccc0000, 0x7FFFFFFF})},
        {"XaCommitXidCut", 57, words({0xbbbb0000, 1, 9, 3, 1, 'a'})},
        {"BulkBookmarksCut", 43, words({0xcccc0000, 7, 5, 1, 2})},
    };
    return cases;
}

class Hostile : public ::testing::TestWithParam<std::tuple<Transport, size_t>> {};

TEST_P(Hostile, GetsGarbageArgsAndTheNextCallSucceeds)
{
    const HostileCase &c = hostile_cases()[std::get<1>(GetParam())];
    Transport t = std::get<0>(GetParam());
    {
        // The scope ends the first client before the second one opens, so the follow-up call runs
        // on a new client.
        Client raw;
        ASSERT_EQ(raw.Open(options(t)), 0);
        fake::take_log();
        std::vector<uint8_t> reply;
        EXPECT_EQ(raw.RawCall(c.proc, c.args, &reply), RPC_CANTDECODEARGS);
        EXPECT_TRUE(fake::take_log().empty()) << "no slot is called";
    }
    Client next;
    ASSERT_EQ(next.Open(options(t)), 0);
    uint32_t env = 0;
    // A plain call afterwards proves that the agent survived, and the exact log below shows that
    // nothing of the refused call was left to run.
    EXPECT_EQ(next.EnvInit(&env), 0u);
    EXPECT_EQ(fake::take_log(), std::vector<std::string>{"EnvInit none none"});
}

/* A call of 32 bytes whose row set claims ten million rows is refused when
 * its bytes run out, and costs the agent about what came, not the 60 MB it
 * claimed (the allocator's bytes are counted, in both threads). */
TEST(DispatcherClaims, RowSetClaimCostsWhatCame)
{
    if (!count_alloc_available())
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    Client raw;
    ASSERT_EQ(raw.Open(options(Transport::tcp)), 0);
    /* The agent's side of the connection is made by a first call. */
    uint32_t env = 0;
    ASSERT_EQ(raw.EnvInit(&env), 0u);
    fake::take_log();
    // In order: the statement, a row set present, one column, ten million rows, type 5, width 4,
    // then an indicator and a value for a single row. The eight words make 32 bytes, and the
    // second row is already missing.
    const std::vector<uint8_t> args = words({0xcccc0000, 1, 1, 10000000, 5, 4, 0, 7});
    std::vector<uint8_t> reply;
    // Reserved before counting starts, because the counter sees the test's own thread too and
    // growing this vector would be charged to the decoding.
    reply.reserve(64);
    uint64_t bytes = 0;
    {
        CountScope count;
        EXPECT_EQ(raw.RawCall(13, args, &reply), RPC_CANTDECODEARGS);
        // Read while the scope is still open; the counter object is gone after the brace.
        bytes = count.bytes();
    }
    // The limit is 8192 + 16 * 32 = 8704 bytes: a fixed allowance plus a small multiple of what
    // was sent, far below what the claimed rows would take.
    EXPECT_LE(bytes, 8192 + 16 * args.size());
    EXPECT_TRUE(fake::take_log().empty()) << "no slot is called";
}

std::string hostile_name(const ::testing::TestParamInfo<std::tuple<Transport, size_t>> &info)
{
    return std::string(std::get<0>(info.param) == Transport::tcp ? "Tcp" : "Udp") +
           hostile_cases()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, RawCalls, ::testing::Values(Transport::tcp, Transport::udp));
INSTANTIATE_TEST_SUITE_P(Dispatcher, Hostile,
                         ::testing::Combine(::testing::Values(Transport::tcp, Transport::udp),
                                            ::testing::Range(size_t{0}, hostile_cases().size())),
                         hostile_name);

/* ---- Counts that the slots cannot carry ---------------------------------- */

class Counts : public ::testing::Test {
protected:
    // TCP only, since 65536 descriptions do not fit into a datagram.
    void SetUp() override { session.open(Transport::tcp); }
    void TearDown() override { session.close(); }
    Session session;
};

TEST_F(Counts, MoreDescriptionsThanSixteenBitsAreRefusedNotCut)
{
    // 65536 is the first count that does not fit into 16 bits and would become 0 when cut, so the
    // slot would be told of no descriptions at all. One fewer, 65535, is the largest count that
    // passes.
    std::vector<tvxc::ParamDesc> many(65536, param(4, 5));
    EXPECT_EQ(session.client.SetParamInfo(session.stmt, many), 21u);
    EXPECT_TRUE(fake::take_log().empty());
    many.pop_back();
    EXPECT_EQ(session.client.SetParamInfo(session.stmt, many), 0u);
    EXPECT_EQ(fake::take_log(), std::vector<std::string>{expand("SetParamInfo h={s} n=65535 first=4/5", session)});
}

TEST_F(Counts, BulkCountBeyondItsBookmarksIsRefused)
{
    tvxc::BulkResult r;
    // The count says three and only two bookmarks came. A slot that went by the count would read
    // beyond the list, so the call is refused with 21 before it.
    EXPECT_EQ(session.client.BulkOperations(session.stmt, 6, {1, 2}, 3, nullptr, {}, 0, &r), 21u);
    EXPECT_TRUE(r.row_status.empty());
    EXPECT_TRUE(fake::take_log().empty());
}

/* An update's column list names one column per data column: a longer or
 * shorter list would pair values with the wrong columns. Other operations
 * carry no data to pair. */
TEST_F(Counts, BulkUpdateListMustMatchItsDataColumns)
{
    tvxc::RowSet one = numbers({11});
    tvxc::BulkResult r;
    // One data column against a list of two and a list of none: both directions of the mismatch
    // are refused, and no slot is called.
    for (const std::vector<uint16_t> &list : {std::vector<uint16_t>{1, 2}, std::vector<uint16_t>{}}) {
        EXPECT_EQ(session.client.BulkOperations(session.stmt, 5, {2}, 1, &one, list, 0, &r), 21u);
        EXPECT_TRUE(r.row_status.empty());
        EXPECT_TRUE(fake::take_log().empty());
    }
    // The same mismatch with operation 6 goes through, which shows that the rule is tied to the
    // operation and not to the shape of the arguments.
    EXPECT_EQ(session.client.BulkOperations(session.stmt, 6, {2}, 1, &one, {1, 2}, 0, &r), 0u);
    EXPECT_EQ(fake::take_log().size(), 1u);
}

/* A batch entry's description count is the slot's 16 bits too. */
TEST_F(Counts, BatchEntryDescriptionsBeyondSixteenBitsAreRefused)
{
    tvxc::BatchStmt entry;
    entry.sql = std::string("insert");
    // The limit applies to the single statement inside the batch; the batch itself has only one
    // entry.
    entry.descs.assign(65536, param(4, 5));
    std::vector<int32_t> counts;
    EXPECT_EQ(session.client.ExecBatch(session.stmt, {entry}, &counts), 21u);
    EXPECT_TRUE(fake::take_log().empty());
}

TEST_F(Counts, BulkStatusesFollowRowsProcessed)
{
    tvxc::BulkResult r;
    // Three bookmarks come with a count of 2, so the statuses must number two: their length
    // follows the count and not the list.
    EXPECT_EQ(session.client.BulkOperations(session.stmt, 6, {4, 5, 6}, 2, nullptr, {}, 0, &r), 0u);
    EXPECT_EQ(r.rows_processed, 2);
    EXPECT_EQ(r.row_status.size(), 2u);
}

/* ---- Connect's own error texts ------------------------------------------- */

/* Records without a message are skipped, also in first place. */
TEST(DispatcherConnect, FailedConnectCarriesItsOwnTextsJoinedByLineFeeds)
{
    Session s;
    s.open(Transport::tcp);
    // Both names run in one session, so the second round also shows that a failed Connect leaves
    // the environment usable.
    for (const char *dsn : {fake::FAIL_DSN, fake::FAIL_QUIET_FIRST_DSN}) {
        tvxc::ConnParams p;
        p.dsn = dsn;
        tvxc::ConnectResult r;
        EXPECT_EQ(s.client.Connect(s.env, &p, &r), 50u);
        EXPECT_EQ(r.connection, 0u);
        // The comparison is between pointers, which works because the loop takes its values from
        // these very constants. The plain name expects no suffix, the other expects " for
        // failquiet".
        std::string first = std::string("login failed") +
                            (dsn == fake::FAIL_DSN ? "" : std::string(" for ") + dsn);
        // The record with the empty message leaves no trace, not even an empty line, so exactly
        // one line feed stands between the two texts.
        EXPECT_EQ(r.message, "[ODBC Server]" + first + "[SQLSTATE:28000]\n"
                             "[ODBC Server]server gone[SQLSTATE:08S01]") << dsn;
    }
    s.close();
}

/* ---- The owner check ---------------------------------------------------- */

TEST(DispatcherOwner, HandlesOfAnotherClientHostAreRefusedAndWorkForTheirOwner)
{
    Session owner;
    owner.open(Transport::tcp, "127.0.0.1");
    for (Transport t : {Transport::tcp, Transport::udp}) {
        Client other;
        ASSERT_EQ(other.Open(options(t, "127.0.0.2")), 0);
        uint32_t stmt = 0;
        // The refusal is 21 and the result handle stays 0, so the foreign client gets nothing it
        // could go on to use.
        EXPECT_EQ(other.AllocCursor(owner.conn, &stmt), 21u);
        EXPECT_EQ(stmt, 0u);
        EXPECT_EQ(other.Prepare(owner.stmt, "delete from t"), 21u);
        EXPECT_EQ(other.Commit(owner.conn), 21u);
        tvxc::StrList e;
        EXPECT_EQ(other.GetErrors(owner.stmt, &e), 21u);
        tvxc::InfoVal v;
        EXPECT_EQ(other.GetInfo(owner.conn, 0x22040005, &v), 21u);
        // The XA calls answer in their own set of codes, so the same refusal reads -5 here.
        EXPECT_EQ(other.XaXid(65, owner.conn, nullptr, 1, 0), -5);
        // Freeing and disconnecting are tried last. If either got through, the owner's Prepare
        // after the loop would fail.
        EXPECT_EQ(other.FreeCursor(owner.stmt), 21u);
        EXPECT_EQ(other.Disconnect(owner.conn), 21u);
        EXPECT_TRUE(fake::take_log().empty()) << "no slot is called for a foreign handle";
        /* The shared environment stays usable by everyone. */
        tvxc::InfoVal word;
        EXPECT_EQ(other.GetInfo(owner.env, 0x11010000, &word), 0u);
        // Removes the GetInfo line that was just allowed, or the empty-log check would fail in the
        // second round of the loop.
        fake::take_log();
    }
    EXPECT_EQ(owner.client.Prepare(owner.stmt, "select 1"), 0u);
    EXPECT_EQ(fake::take_log(), std::vector<std::string>{expand("Prepare h={s} 'select 1'", owner)});
    owner.close();
}

TEST(DispatcherOwner, AConnectionMadeFromAnotherHostIsThatHostsOwn)
{
    Session a, b;
    a.open(Transport::tcp, "127.0.0.1");
    b.open(Transport::udp, "127.0.0.2");
    EXPECT_EQ(a.client.Execute(b.stmt), 21u);
    EXPECT_EQ(b.client.Execute(b.stmt), 0u);
    b.close();
    a.close();
}

/* ---- References on the shared environment -------------------------------- */

/* EnvDone calls of a client, their answers in order. */
std::vector<uint32_t> env_dones(Client &c, uint32_t env, int n)
{
    std::vector<uint32_t> answers;
    for (int i = 0; i < n; i++)
        answers.push_back(c.EnvDone(env));
    return answers;
}

// Builds the expected answers: first_then(0, 21, 3) is 0, 21, 21. The count must be at least 1,
// because the first element is written without a check.
std::vector<uint32_t> first_then(uint32_t first, uint32_t rest, int n)
{
    std::vector<uint32_t> v(static_cast<size_t>(n), rest);
    v[0] = first;
    return v;
}

TEST(DispatcherEnvRefs, OverTcpEachConnectionGivesBackOnlyTheReferencesItTook)
{
    fake::start();
    // The number of ended connections grows over the whole process, so a test can only wait for a
    // difference from where it began.
    const int ended_before = fake::connections_ended();
    {
        // The clients live in a scope of their own: they must be gone before the wait at the end,
        // which counts their connection threads.
        Client a, b;
        ASSERT_EQ(a.Open(options(Transport::tcp)), 0);
        ASSERT_EQ(b.Open(options(Transport::tcp)), 0);
        uint32_t env = 0, env_b = 0;
        ASSERT_EQ(a.EnvInit(&env), 0u);
        fake::take_log();
        // One reference exists at this point, but it is a's, and b asking three times must not use
        // it up.
        EXPECT_EQ(env_dones(b, env, 3), first_then(21, 21, 3)) << "b took none";
        ASSERT_EQ(b.EnvInit(&env_b), 0u);
        EXPECT_EQ(env_b, env);
        // The first answer gives back b's own reference. The other nine are refused although a
        // still holds one.
        EXPECT_EQ(env_dones(b, env, 10), first_then(0, 21, 10));
        EXPECT_EQ(fake::take_log(),
                  (std::vector<std::string>{"EnvInit none none", "EnvDone h=" + hex(env)}))
            << "a refused EnvDone reaches no slot";
        /* A third connection from the same host holds nothing of the others'. */
        Client c;
        ASSERT_EQ(c.Open(options(Transport::tcp)), 0);
        EXPECT_EQ(c.EnvDone(env), 21u);
        // After a dozen refused calls from b and one from c, a's reference is still there, exactly
        // once.
        EXPECT_EQ(a.EnvDone(env), 0u);
        EXPECT_EQ(a.EnvDone(env), 21u);
        fake::take_log();
    }
    // Waiting for the three threads keeps their clean-up from running into the next test's log and
    // counts.
    EXPECT_TRUE(fake::wait_connections_ended(ended_before + 3));
}

TEST(DispatcherEnvRefs, OverUdpTheReferencesAreTheClientHosts)
{
    fake::start();
    const int ended_before = fake::connections_ended();
    {
        /* Hosts of their own: the UDP sessions of other cases leave theirs. */
        Client a, b, other;
        ASSERT_EQ(a.Open(options(Transport::udp, "127.0.0.3")), 0);
        ASSERT_EQ(b.Open(options(Transport::udp, "127.0.0.3")), 0);
        ASSERT_EQ(other.Open(options(Transport::udp, "127.0.0.4")), 0);
        uint32_t env = 0;
        ASSERT_EQ(a.EnvInit(&env), 0u);
        // A different address holds no reference, even though the environment handle it names is
        // valid.
        EXPECT_EQ(other.EnvDone(env), 21u);
        /* Datagrams carry no connection: any socket of the host gives it back. */
        EXPECT_EQ(env_dones(b, env, 3), first_then(0, 21, 3));
        // The reference was taken through a's socket but given back through b's, so a finds none
        // left. That is the reverse of the TCP case.
        EXPECT_EQ(a.EnvDone(env), 21u);
        /* A TCP connection of the host holds none of its datagrams' references. */
        ASSERT_EQ(a.EnvInit(&env), 0u);
        Client tcp;
        ASSERT_EQ(tcp.Open(options(Transport::tcp, "127.0.0.3")), 0);
        EXPECT_EQ(tcp.EnvDone(env), 21u);
        // The refused TCP call did not consume the reference: the datagram client can still give
        // it back.
        EXPECT_EQ(a.EnvDone(env), 0u);
        fake::take_log();
    }
    // Only the TCP client has a connection thread to wait for; the three datagram clients add
    // nothing to the count.
    EXPECT_TRUE(fake::wait_connections_ended(ended_before + 1));
}

/* ---- Empty slots ---------------------------------------------------------- */

TEST(DispatcherEmptySlot, AnEmptySlotAnswersNotCapableWithNoData)
{
    Session s;
    s.open(Transport::tcp);
    // The table is replaced for the whole process, not just for this session, so the test has to
    // put it back before it ends.
    fake::empty_slot(40);
    tvxc::DataChunk d;
    EXPECT_EQ(s.client.GetData(s.stmt, 1, 1, 10, &d), 43u);
    EXPECT_TRUE(d.data.empty());
    // Each call installs a table with one empty slot, so the slot emptied before is filled again
    // from here on.
    fake::empty_slot(62);
    std::vector<tvxc::Xid> xids;
    // An empty slot is reported in the code set of the call: 43 for GetData, -3 for an XA call.
    EXPECT_EQ(s.client.XaRecover(s.conn, 1, 0, 0, &xids), -3);
    // Minus one brings back the full table, which close() and the tests that follow depend on.
    fake::empty_slot(-1);
    EXPECT_TRUE(fake::take_log().empty());
    s.close();
}

/* ---- Ownership when the client leaves early -------------------------------- */

/* A call on a raw TCP connection, as the RPC library's client would send it. */
std::vector<char> call_record(uint32_t proc, const std::function<bool(XDR *)> &encode)
{
    std::vector<char> buf(64 * 1024);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    // The RPC call header in ten words: transaction id, 0 for a call, RPC version 2, program,
    // version and procedure, then a credential and a verifier, each of no flavour and zero length.
    uint32_t head[] = {0x1234, 0, 2, tvxc::AGENT_PROGRAM, tvxc::AGENT_VERSION, proc, 0, 0, 0, 0};
    for (uint32_t &w : head)
        xdr_uint32_t(&x, &w);
    bool ok = encode(&x);
    u_int len = xdr_getpos(&x);
    xdr_destroy(&x);
    // An empty vector says that the encoding failed, for instance because the buffer was too
    // small; the callers assert that it is not empty before sending.
    if (!ok)
        return {};
    std::vector<char> out(4);
    // Over TCP a record starts with a mark whose top bit says "last fragment" and whose other bits
    // give the length. The header's 40 bytes and 12 bytes of arguments give 52, so the mark is
    // 0x80000034.
    uint32_t mark = htonl(0x80000000u | len);
    memcpy(out.data(), &mark, 4);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    return out;
}

/* A call whose client has gone when its reply is sent: what the slot took
 * stays the slot's, the arguments and the result are freed once. */
struct EarlyExitCase {
    // Serves three times: as the name given to hold_next(), as the test's name, and to identify
    // the case.
    const char *slot;
    uint32_t proc;
    std::function<bool(XDR *, uint32_t stmt)> encode;
    int kept; /* blocks the slot keeps */
    std::string log;
};

class DispatcherOwnership : public ::testing::TestWithParam<size_t> {
public:
    static const std::vector<EarlyExitCase> &cases()
    {
        // Static, so the encoders can use it without capturing it and it is still there when they
        // run, long after this function returned.
        static const tvxc::RowSet rs = numbers({1, 2, 3});
        static const std::vector<EarlyExitCase> c = {
            {"SetParamData", 13,
             [](XDR *x, uint32_t stmt) { return tvxc::wire::enc_setparamdata_args(x, stmt, &rs); },
             1, "SetParamData h={s} 3x1:1"},
            {"ExecDescribe", 45,
             [](XDR *x, uint32_t stmt) {
                 return tvxc::wire::enc_execdescribe_args(x, stmt, std::string("select"), &rs,
                                                          {param(4, 5)}, 2);
             },
             1, "ExecDescribe h={s} 'select' data=3x1:1 n=1 size=2"},
            {"Fetch", 20, [](XDR *x, uint32_t stmt) { return tvxc::wire::enc_fetch_args(x, stmt, 50); },
             0, "Fetch h={s} rows=50"},
        };
        return c;
    }
};

TEST_P(DispatcherOwnership, TakenArgumentsAreFreedOnceWhenTheClientLeavesBeforeItsReply)
{
    const EarlyExitCase &c = cases()[GetParam()];
    Session s;
    s.open(Transport::tcp);
    // Taken once the session is open. The session's own connection stays open throughout, so the
    // next one to end is the raw socket's.
    const int ended_before = fake::connections_ended();

    std::vector<char> call = call_record(c.proc, [&](XDR *x) { return c.encode(x, s.stmt); });
    ASSERT_FALSE(call.empty());

    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(fake::start().tcp);
    // The raw socket connects from the same loopback host as the session, so the owner check lets
    // it use the session's statement.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Must be set before the call is sent, or the slot might run through without waiting.
    fake::hold_next(c.slot);
    ASSERT_EQ(send(sock, call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    fake::wait_held();
    // The slot has its arguments by now, so the blocks it kept can be counted while it is still
    // held: one for the two calls that hand a row set down, none for Fetch.
    EXPECT_EQ(fake::kept_blocks(), c.kept);
    // The order matters: the socket is closed while the slot waits, so by the time the agent has a
    // reply, the client is already gone.
    close(sock);
    fake::release_hold();
    // The slot's log line is written in the agent's thread, and when that thread has ended the
    // call is over. Reading the log earlier would be a race.
    ASSERT_TRUE(fake::wait_connections_ended(ended_before + 1));

    EXPECT_EQ(fake::take_log(), std::vector<std::string>{expand(c.log, s)});
    s.close();
    // The kept row set outlives its call and goes only with the statement, which close() has just
    // freed.
    EXPECT_EQ(fake::kept_blocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, DispatcherOwnership,
                         ::testing::Range(size_t{0}, DispatcherOwnership::cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(DispatcherOwnership::cases()[info.param].slot);
                         });

/* The same over a plain socket: a record that ends inside the arguments. */
TEST(DispatcherRawSocket, ArgumentsCutByTheRecordGetGarbageArgs)
{
    Session s;
    s.open(Transport::tcp);
    // The text claims nine bytes while the record ends after "sel" and its terminator. The decoder
    // has to stop at the end of the record and not wait on the open socket for the rest.
    std::vector<char> call = call_record(12, [&](XDR *x) {
        uint32_t words[] = {s.stmt, 9};
        return xdr_uint32_t(x, &words[0]) && xdr_uint32_t(x, &words[1]) &&
               xdr_opaque(x, const_cast<char *>("sel"), 4);
    });
    ASSERT_FALSE(call.empty());
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(fake::start().tcp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(send(sock, call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
    /* Reply: mark, xid, REPLY, MSG_ACCEPTED, verifier (flavor, length), accept_stat. */
    uint32_t reply[7] = {};
    size_t got = 0;
    // TCP may deliver the 28 bytes in pieces, so the loop collects them. A closed connection gives
    // 0 and fails the assertion instead of looping for ever.
    while (got < sizeof reply) {
        ssize_t n = recv(sock, reinterpret_cast<char *>(reply) + got, sizeof reply - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    close(sock);
    // Word 0 is the record mark, so the transaction id is word 1; it must be the one call_record()
    // put in.
    EXPECT_EQ(ntohl(reply[1]), 0x1234u);
    EXPECT_EQ(ntohl(reply[3]), 0u) << "accepted";
    EXPECT_EQ(ntohl(reply[6]), static_cast<uint32_t>(GARBAGE_ARGS));
    EXPECT_TRUE(fake::take_log().empty());
    EXPECT_EQ(s.client.Prepare(s.stmt, "select 1"), 0u) << "other connections go on";
    s.close();
}

/* ---- Connects failing at once ------------------------------------------- */

/* Clients whose connects fail at the same time each get their own texts. */
TEST(DispatcherConcurrency, FailedConnectsAtOnceEachCarryTheirOwnTexts)
{
    constexpr int kClients = 4, kRounds = 25, kTcpClients = kClients / 2;
    // Started before the threads, so that the count of ended connections can be read first and the
    // threads find the agent running.
    fake::start();
    const int ended_before = fake::connections_ended();
    std::vector<std::thread> threads;
    // The threads only count what went wrong, and the test thread judges the sum after joining
    // them.
    std::atomic<int> wrong{0};
    for (int i = 0; i < kClients; i++) {
        threads.emplace_back([i, &wrong] {
            Client c;
            if (c.Open(options(i % 2 ? Transport::udp : Transport::tcp)) != 0) {
                wrong++;
                return;
            }
            uint32_t env = 0;
            c.EnvInit(&env);
            /* Eleven bytes: one byte of padding on the wire, decoded by
             * every connection thread at once. */
            std::string dsn = std::string(fake::FAIL_DSN) + "00000" + std::to_string(i) + "x";
            // For client 0 the name is "fail000000x". As each name contains the client's number
            // and comes back in the first record, a text that belongs to another client's failure
            // cannot match.
            std::string want = "[ODBC Server]login failed for " + dsn +
                               "[SQLSTATE:28000]\n[ODBC Server]server gone[SQLSTATE:08S01]";
            for (int r = 0; r < kRounds; r++) {
                tvxc::ConnParams p;
                p.dsn = dsn;
                tvxc::ConnectResult res;
                // The code is compared before the message, and either one being wrong counts as a
                // single error for the round.
                if (c.Connect(env, &p, &res) != 50u || res.message != want)
                    wrong++;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // Even numbers use TCP, so clients 0 and 2 of the four have connection threads to wait for.
    EXPECT_TRUE(fake::wait_connections_ended(ended_before + kTcpClients));
    fake::take_log();
}

/* Texts of every length modulo 4 from many clients at once, with Unix-style
 * credentials (a machine name with its padding): each call's padding is its
 * own, which ThreadSanitizer checks when this runs under it. */
TEST(DispatcherConcurrency, TextsWithPaddingDecodedByManyClientsAtOnce)
{
    constexpr int kClients = 8, kRounds = 40;
    fake::start();
    const int ended_before = fake::connections_ended();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < kClients; i++) {
        threads.emplace_back([i, &wrong] {
            // Used only to hold the handles. open() is avoided because it cannot set the
            // credentials and would empty the log that the threads share.
            Session s;
            ClientOptions o = options(i % 2 ? Transport::udp : Transport::tcp);
            o.auth_sys = true;
            if (s.client.Open(o) != 0 || s.client.EnvInit(&s.env) != 0) {
                wrong++;
                return;
            }
            tvxc::ConnParams p;
            // The lengths are 2, 3, 4 and 5 bytes, which covers the four remainders modulo 4, from
            // no padding to three bytes of it.
            p.dsn = "db" + std::string(static_cast<size_t>(i % 4), 'd');
            tvxc::ConnectResult r;
            if (s.client.Connect(s.env, &p, &r) != 0) {
                wrong++;
                return;
            }
            s.conn = r.connection;
            for (int round = 0; round < kRounds; round++) {
                // The word and its space are seven bytes and zero to six more are added, so the
                // lengths run from 7 to 13 and pass through the remainders repeatedly within the
                // forty rounds.
                std::string sql = "select " + std::string(static_cast<size_t>(round % 7), 'x');
                std::string native;
                // The fake puts "native " in front of the text it was given, so a byte damaged in
                // either direction shows up in this comparison.
                if (s.client.NativeSql(s.conn, sql, &native) != 0 || native != "native " + sql)
                    wrong++;
            }
            s.client.Disconnect(s.conn);
            s.client.Close();
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // Half of the eight clients use TCP, so four threads have to end before the log is cleared for
    // whatever runs next.
    EXPECT_TRUE(fake::wait_connections_ended(ended_before + kClients / 2));
    fake::take_log();
}

}  // namespace
