/*
 * Tests of the handle owner check: a client may use only the connections it
 * made and their statements; another host's request is refused as for an
 * unknown handle and logged.
 */
#include "dbsv/drvowner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "support/log_capture.h"

namespace {

// The storage is zeroed and large enough for either family, so it does not show how many bytes
// count; *length must travel with it. The host must be a numeric literal, since inet_pton does not
// resolve names.
sockaddr_storage v4(const char *host, uint16_t port, socklen_t *length)
{
    sockaddr_storage ss{};
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, host, &in->sin_addr);
    *length = sizeof(sockaddr_in);
    return ss;
}

sockaddr_storage v6(const char *host, uint16_t port, socklen_t *length)
{
    sockaddr_storage ss{};
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, host, &in6->sin6_addr);
    *length = sizeof(sockaddr_in6);
    return ss;
}

// Uses EXPECT_EQ because googletest's ASSERT macros need a function returning void; after a
// failure the owner is still returned and the test runs on.
DRV_OWNER owner_of(const sockaddr_storage &ss, socklen_t length)
{
    DRV_OWNER owner;
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<const sockaddr *>(&ss), length, &owner), 0);
    return owner;
}

// The flag matches is the one expectation; both the return code and whether log lines are due
// follow from it.
struct OwnerCase {
    const char *name;
    bool owner_v6;
    const char *owner_host;
    bool caller_v6;
    const char *caller_host;
    bool matches;
};

// googletest finds this by argument-dependent lookup and shows the case name in failures instead
// of a byte dump.
void PrintTo(const OwnerCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandleOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(HandleOwner, OnlyTheMakingHostMayUseTheConnectionAndItsStatements)
{
    const OwnerCase &c = GetParam();
    socklen_t lo = 0, lc = 0;
    // The two ports always differ, so a matching case also proves that the port takes no part in
    // the comparison.
    auto so = c.owner_v6 ? v6(c.owner_host, 40001, &lo) : v4(c.owner_host, 40001, &lo);
    auto sc = c.caller_v6 ? v6(c.caller_host, 50002, &lc) : v4(c.caller_host, 50002, &lc);
    CONN_HEAD conn{};
    conn.owner = owner_of(so, lo);
    STMT_HEAD stmt{};
    // The statement is given no owner of its own; the check has to reach the owner through this
    // pointer.
    stmt.conn = &conn;
    DRV_OWNER caller = owner_of(sc, lc);

    int want = c.matches ? 0 : 21;
    std::string log;
    {
        // The capture lives for just the two checks, and its text is copied out before it ends.
        LOG_CAPTURE capture;
        // No handle table is involved here: the record is passed directly, and the handle number
        // is looked for only in the log.
        EXPECT_EQ(DRV_CheckConnOwner(&conn, 0xBBBB0003, &caller), want);
        EXPECT_EQ(DRV_CheckStmtOwner(&stmt, 0xCCCC0007, &caller), want);
        log = capture.text();
    }
    if (c.matches) {
        EXPECT_EQ(log, "");
    } else {
        // The log writes handles as lowercase hex, so 0xBBBB0003 is searched for as 0xbbbb0003.
        EXPECT_NE(log.find("0xbbbb0003"), std::string::npos) << log;
        EXPECT_NE(log.find("0xcccc0007"), std::string::npos) << log;
    }
}

// MappedEqualsPlain compares across the two families and must match, while FourAgainstSix shows
// that the two loopback addresses remain different hosts. The lambda supplies the test name
// suffixes, which must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleOwner,
    ::testing::Values(OwnerCase{"SameHostOtherPort", false, "127.0.0.1", false, "127.0.0.1", true},
                      OwnerCase{"OtherHost", false, "10.0.0.1", false, "10.0.0.2", false},
                      OwnerCase{"MappedEqualsPlain", false, "192.0.2.7", true,
                                "::ffff:192.0.2.7", true},
                      OwnerCase{"SixSame", true, "2001:db8::1", true, "2001:db8::1", true},
                      OwnerCase{"SixOther", true, "2001:db8::1", true, "2001:db8::2", false},
                      OwnerCase{"FourAgainstSix", false, "127.0.0.1", true, "::1", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HandleOwnerEdge, RecordsWithoutOwnerServeNoClient)
{
    socklen_t length = 0;
    auto ss = v4("127.0.0.1", 1, &length);
    DRV_OWNER caller = owner_of(ss, length);
    CONN_HEAD unowned{};  /* a connection the agent opened for itself */
    STMT_HEAD orphan{};   /* a statement without connection */
    LOG_CAPTURE quiet;
    // The caller is valid in these four checks, so the refusal comes from the record: no owner
    // set, no connection behind the statement, or no record at all.
    EXPECT_EQ(DRV_CheckConnOwner(&unowned, 1, &caller), 21);
    EXPECT_EQ(DRV_CheckStmtOwner(&orphan, 2, &caller), 21);
    EXPECT_EQ(DRV_CheckConnOwner(nullptr, 3, &caller), 21);
    EXPECT_EQ(DRV_CheckStmtOwner(nullptr, 4, &caller), 21);
    CONN_HEAD owned{};
    owned.owner = caller;
    // The reverse case: the connection has an owner, but a request without a known caller is
    // refused as well.
    EXPECT_EQ(DRV_CheckConnOwner(&owned, 5, nullptr), 21);
}

TEST(HandleOwnerEdge, AddressesOfOtherFamiliesGiveNoOwner)
{
    sockaddr_storage ss{};
    ss.ss_family = AF_UNIX;
    DRV_OWNER owner;
    // Preset to a nonzero value so that the 0 expected below proves the failing call cleared the
    // family rather than leaving it untouched.
    owner.family = 99;
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<sockaddr *>(&ss), sizeof ss, &owner), -1);
    EXPECT_EQ(owner.family, 0u);
    socklen_t length = 0;
    ss = v4("127.0.0.1", 1, &length);
    // One byte short of a sockaddr_in: where that is 16 bytes, 15 are announced, and the address
    // is refused although its family is supported.
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<sockaddr *>(&ss), length - 1, &owner), -1);

    /* An IPX host: network and node, without the socket number. */
    const uint8_t ipx[10] = {0, 0, 0, 1, 0x02, 0x60, 0x8c, 0x12, 0x34, 0x56};
    DRV_OWNER a, b;
    // DRV_OwnerSet takes the raw address bytes with their length, the way to record an owner that
    // does not come from a sockaddr_in or sockaddr_in6.
    DRV_OwnerSet(&a, 6, ipx, sizeof ipx);
    DRV_OwnerSet(&b, 6, ipx, sizeof ipx);
    EXPECT_TRUE(DRV_OwnerMatches(&a, &b));
    char text[64];
    DRV_OwnerText(&a, text, sizeof text);
    // Two hex digits per byte without separators: 10 bytes give 20 digits, which fit the 64-byte
    // buffer with their terminator.
    EXPECT_STREQ(text, "0000000102608c123456");
    // Flips the lowest bit of the last byte, 0x56 to 0x57, so the comparison must reach the tenth
    // byte to see a difference.
    b.host[9] ^= 1;
    EXPECT_FALSE(DRV_OwnerMatches(&a, &b));
}

/* A backend's three tables with one environment, a connection of client A
 * and one of client B, and a statement on each. */
class OwnedTables : public ::testing::Test {
protected:
    HANDLE_TABLE env_t{}, conn_t{}, stmt_t{};
    // Holds pointers to the three tables above, so whatever SetUp and the tests do to those tables
    // is seen through it.
    DRV_HANDLE_TABLES tables{&env_t, &conn_t, &stmt_t};
    ENV_HEAD env{};
    CONN_HEAD conn_a{}, conn_b{};
    STMT_HEAD stmt_a{}, stmt_b{};
    uint32_t h_env = 0, h_conn_a = 0, h_conn_b = 0, h_stmt_a = 0, h_stmt_b = 0;
    DRV_OWNER a{}, b{};

    void SetUp() override
    {
        // The first element spells out std::pair because the list's type is deduced from it; the
        // braced elements after it are converted to that type.
        for (auto [t, tag] : {std::pair{&env_t, 0x0DBCAAAAu}, {&conn_t, 0x0DBCBBBBu},
                              {&stmt_t, 0x0DBCCCCCu}}) {
            ASSERT_EQ(handle_table_init(t, tag), 0u);
            // The concurrency test works on these tables from two threads, so locking has to be on
            // before any handle is handed out.
            handle_table_enable_lock(t);
        }
        socklen_t la = 0, lb = 0;
        auto sa = v4("192.0.2.1", 1000, &la);
        auto sb = v4("192.0.2.2", 1000, &lb);
        a = owner_of(sa, la);
        b = owner_of(sb, lb);
        ASSERT_EQ(handle_alloc(&env_t, &h_env, &env), 0u);
        ASSERT_EQ(handle_alloc(&conn_t, &h_conn_a, &conn_a), 0u);
        ASSERT_EQ(handle_alloc(&conn_t, &h_conn_b, &conn_b), 0u);
        // The statements are linked to their connections here, which is how a statement handle
        // later leads to an owner.
        stmt_a.conn = &conn_a;
        stmt_b.conn = &conn_b;
        ASSERT_EQ(handle_alloc(&stmt_t, &h_stmt_a, &stmt_a), 0u);
        ASSERT_EQ(handle_alloc(&stmt_t, &h_stmt_b, &stmt_b), 0u);
        // An owner is recorded by table and handle, so the connection must have been allocated
        // first. The statements need no such call.
        ASSERT_EQ(DRV_SetConnOwner(&conn_t, h_conn_a, &a), 0);
        ASSERT_EQ(DRV_SetConnOwner(&conn_t, h_conn_b, &b), 0);
    }
    void TearDown() override
    {
        handle_table_destroy(&env_t);
        handle_table_destroy(&conn_t);
        handle_table_destroy(&stmt_t);
    }
};

TEST_F(OwnedTables, EachClientReachesOnlyItsOwnHandles)
{
    struct Case {
        uint32_t handle;
        const DRV_OWNER *caller;
        int want;
        // A foreign handle and an unknown one both answer 21; only the log tells them apart, so
        // this is checked separately.
        bool logged;
    } cases[] = {
        {h_env, &a, 0, false},      {h_env, &b, 0, false},  /* the environment is shared */
        {h_conn_a, &a, 0, false},   {h_conn_a, &b, 21, true},
        {h_stmt_a, &a, 0, false},   {h_stmt_a, &b, 21, true},
        {h_conn_b, &b, 0, false},   {h_stmt_b, &a, 21, true},
        {0xCCCC0009, &a, 21, false}, /* unknown: as the slot would answer */
        {0, &a, 21, false},
    };
    for (const Case &c : cases) {
        // A fresh capture per row keeps a line logged for one handle from counting for the next.
        LOG_CAPTURE capture;
        EXPECT_EQ(DRV_CheckHandle(&tables, c.handle, c.caller), c.want) << std::hex << c.handle;
        std::string log = capture.text();
        EXPECT_EQ(!log.empty(), c.logged) << std::hex << c.handle << ": " << log;
    }
}

TEST_F(OwnedTables, FreedAndReusedEntryBelongsToItsNewConnection)
{
    handle_free(&conn_t, h_conn_a);
    LOG_CAPTURE quiet;
    // Once freed, the handle is refused even to its former owner, and no owner can be recorded for
    // it.
    EXPECT_EQ(DRV_CheckHandle(&tables, h_conn_a, &a), 21);
    EXPECT_EQ(DRV_SetConnOwner(&conn_t, h_conn_a, &a), 21);
    CONN_HEAD taken_by_b{};
    uint32_t again = 0;
    ASSERT_EQ(handle_alloc(&conn_t, &again, &taken_by_b), 0u);
    // The freed number is handed out again, so client A's stale handle now names B's connection.
    // The checks below mean nothing unless the numbers are equal, hence the ASSERT.
    ASSERT_EQ(again, h_conn_a);
    /* Not yet claimed by the Connect routine: nobody may use it. */
    EXPECT_EQ(DRV_CheckHandle(&tables, again, &b), 21);
    ASSERT_EQ(DRV_SetConnOwner(&conn_t, again, &b), 0);
    EXPECT_EQ(DRV_CheckHandle(&tables, again, &b), 0);
    // A held this same number before; the owner now recorded decides, not who once had the handle.
    EXPECT_EQ(DRV_CheckHandle(&tables, again, &a), 21);
}

/* A guessing client checks a new connection while its Connect routine
 * records the owner: it is refused before and after. */
class HandleOwnerConcurrency : public OwnedTables {};

TEST_F(HandleOwnerConcurrency, GuessDuringConnectIsRefused)
{
    CONN_HEAD fresh{};
    uint32_t h = 0;
    ASSERT_EQ(handle_alloc(&conn_t, &h, &fresh), 0u);
    // Written by the guesser thread alone and read after its join, so it needs no atomic.
    int refused = 0;
    LOG_CAPTURE quiet;
    std::thread guesser([&] {
        // The caller is B, while the connection has either no owner or owner A. Both states
        // refuse, so 500 refusals are due however the threads interleave.
        for (int i = 0; i < 500; ++i)
            refused += DRV_CheckHandle(&tables, h, &b) == 21;
    });
    std::thread owner([&] { EXPECT_EQ(DRV_SetConnOwner(&conn_t, h, &a), 0); });
    owner.join();
    guesser.join();
    EXPECT_EQ(refused, 500);
    // The rightful client is let in, which shows that the refusals were not due to a dead handle.
    EXPECT_EQ(DRV_CheckHandle(&tables, h, &a), 0);
}

}  // namespace
