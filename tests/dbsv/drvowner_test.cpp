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

namespace {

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

DRV_OWNER owner_of(const sockaddr_storage &ss, socklen_t length)
{
    DRV_OWNER owner;
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<const sockaddr *>(&ss), length, &owner), 0);
    return owner;
}

struct OwnerCase {
    const char *name;
    bool owner_v6;
    const char *owner_host;
    bool caller_v6;
    const char *caller_host;
    bool matches;
};

void PrintTo(const OwnerCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandleOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(HandleOwner, OnlyTheMakingHostMayUseTheConnectionAndItsStatements)
{
    const OwnerCase &c = GetParam();
    socklen_t lo = 0, lc = 0;
    auto so = c.owner_v6 ? v6(c.owner_host, 40001, &lo) : v4(c.owner_host, 40001, &lo);
    auto sc = c.caller_v6 ? v6(c.caller_host, 50002, &lc) : v4(c.caller_host, 50002, &lc);
    CONN_HEAD conn{};
    conn.owner = owner_of(so, lo);
    STMT_HEAD stmt{};
    stmt.conn = &conn;
    DRV_OWNER caller = owner_of(sc, lc);

    int want = c.matches ? 0 : 21;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DRV_CheckConnOwner(&conn, 0xBBBB0003, &caller), want);
    EXPECT_EQ(DRV_CheckStmtOwner(&stmt, 0xCCCC0007, &caller), want);
    std::string log = testing::internal::GetCapturedStderr();
    if (c.matches) {
        EXPECT_EQ(log, "");
    } else {
        EXPECT_NE(log.find("0xbbbb0003"), std::string::npos) << log;
        EXPECT_NE(log.find("0xcccc0007"), std::string::npos) << log;
    }
}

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
    testing::internal::CaptureStderr();
    EXPECT_EQ(DRV_CheckConnOwner(&unowned, 1, &caller), 21);
    EXPECT_EQ(DRV_CheckStmtOwner(&orphan, 2, &caller), 21);
    EXPECT_EQ(DRV_CheckConnOwner(nullptr, 3, &caller), 21);
    EXPECT_EQ(DRV_CheckStmtOwner(nullptr, 4, &caller), 21);
    CONN_HEAD owned{};
    owned.owner = caller;
    EXPECT_EQ(DRV_CheckConnOwner(&owned, 5, nullptr), 21);
    testing::internal::GetCapturedStderr();
}

TEST(HandleOwnerEdge, AddressesOfOtherFamiliesGiveNoOwner)
{
    sockaddr_storage ss{};
    ss.ss_family = AF_UNIX;
    DRV_OWNER owner;
    owner.family = 99;
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<sockaddr *>(&ss), sizeof ss, &owner), -1);
    EXPECT_EQ(owner.family, 0u);
    socklen_t length = 0;
    ss = v4("127.0.0.1", 1, &length);
    EXPECT_EQ(DRV_OwnerFromSockaddr(reinterpret_cast<sockaddr *>(&ss), length - 1, &owner), -1);

    /* An IPX host: network and node, without the socket number. */
    const uint8_t ipx[10] = {0, 0, 0, 1, 0x02, 0x60, 0x8c, 0x12, 0x34, 0x56};
    DRV_OWNER a, b;
    DRV_OwnerSet(&a, 6, ipx, sizeof ipx);
    DRV_OwnerSet(&b, 6, ipx, sizeof ipx);
    EXPECT_TRUE(DRV_OwnerMatches(&a, &b));
    char text[64];
    DRV_OwnerText(&a, text, sizeof text);
    EXPECT_STREQ(text, "0000000102608c123456");
    b.host[9] ^= 1;
    EXPECT_FALSE(DRV_OwnerMatches(&a, &b));
}

}  // namespace
