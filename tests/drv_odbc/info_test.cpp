/*
 * Tests of the ODBC backend's information and options: the answers of
 * GetInfo at every level, sweeps of the information types and option codes,
 * SetOption with the negotiation of cursor types and concurrencies, the
 * limits on rowset, keyset, max rows and maximum length, and the type list.
 */
#include "drv_odbc/stmt_rig.h"

#include <cstring>
#include <string>
#include <vector>

#include "dbsv/drvlayer.h"
#include "dbsv/rowcode.h"
#include "util/unicode.h"

namespace {

// Asks an integer item with room for exactly four bytes. The value starts as 0xDEADBEEF so a
// caller can tell that a failed request wrote nothing. With rc given, the result is handed back
// unjudged; without it, anything but 0 fails the test. Codes read from the top hex digit down:
// level (1 environment, 2 connection, 3 statement), kind (1 text, 2 integer), group, item. Thus
// 0x2204009A is an integer question on a connection about information type 0x9A, which is 154.
uint32_t info_int(uint32_t handle, uint32_t code, int *rc = nullptr)
{
    uint32_t value = 0xDEADBEEF;
    uint16_t length = 0;
    int r = ODBC_GetInfo(handle, code, &value, 4, &length);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0) << std::hex << code;
    if (r == 0) {
        EXPECT_EQ(length, 4) << std::hex << code;
    }
    return value;
}

// The size is what the backend is told, while the buffer stays at 4096 zeroed bytes. A refused
// request therefore reads as the empty text, and a short size shows where the answer is cut. A
// size above 4096 would promise more room than there is.
std::string info_text(uint32_t handle, uint32_t code, int *rc = nullptr, uint16_t size = 4096)
{
    std::vector<char> buffer(4096, 0);
    int r = ODBC_GetInfo(handle, code, buffer.data(), size, nullptr);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0) << std::hex << code;
    return buffer.data();
}

// Hands over the address of the value, so the tests of a null value have to call ODBC_SetOption
// themselves. Results met below: 0 means accepted, 75 means something other than the value asked
// for is in force, 43 refuses the code, and 21 refuses the value, the pointer or the handle.
int set_int(uint32_t handle, uint32_t code, int32_t value)
{
    return ODBC_SetOption(handle, code, &value);
}

TEST_F(OdbcStmtEnv, EnvironmentLevelKnowsOnlyTheAgentAttribute)
{
    int rc = 0;
    EXPECT_EQ(info_text(env_, 0x11010000), "odbc");
    // The size counts the terminator: three bytes hold two characters of "odbc" and the closing
    // zero.
    EXPECT_EQ(info_text(env_, 0x11010000, &rc, 3), "od") << "cut, still 0";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(info_text(env_, 0x11010001, &rc), "");
    EXPECT_EQ(rc, 1);
    info_int(env_, 0x12010000, &rc);
    EXPECT_EQ(rc, 1);
    info_text(0xAAAA0777, 0x11010000, &rc);
    EXPECT_EQ(rc, 21);
    // The shift binds tighter than the OR, so level 4 gives 0x42010000 and 0x42030000. A level
    // that does not exist answers 1 to both calls, whereas an unknown option at the environment's
    // own level, as in 0x12030001, answers 43 to SetOption.
    for (uint32_t level : {0u, 4u, 15u}) {
        info_int(env_, level << 28 | 0x02010000, &rc);
        EXPECT_EQ(rc, 1) << level;
        EXPECT_EQ(set_int(env_, level << 28 | 0x02030000, 0), 1) << level;
    }
    EXPECT_EQ(set_int(env_, 0x12030001, 0), 43);
    EXPECT_EQ(set_int(0xAAAA0777, 0x12030001, 0), 21);
}

/* The capability attributes that the cursor library reads. */
TEST_F(OdbcStmtEnv, ConnectionAttributesAnswerTheAgentsCapabilities)
{
    for (bool wide : {false, true}) {
        for (int noautocommit : {0, 1}) {
            SCOPED_TRACE(std::string(wide ? "wide" : "narrow") + (noautocommit ? " noautocommit" : ""));
            opt_noautocommit = noautocommit;
            const uint32_t conn = open(pg_dsn(wide));
            ODBC_CONN *c = record(conn);
            // The value column counts only where rc is 0. For the refused codes the helper's
            // 0xDEADBEEF must survive, which shows that the backend leaves the caller's memory
            // alone.
            const struct {
                uint32_t code;
                int rc;
                uint32_t value;
            } cases[] = {
                {0x22010002, 0, 1}, {0x22010003, 0, 1}, {0x22010004, 0, 1},
                {0x22010005, 0, 1}, {0x22010006, 0, 1}, {0x22010007, 0, 1},
                {0x2201000A, 0, 1}, {0x2201000B, 0, 0}, {0x2201000E, 0, 1},
                {0x22010013, 0, wide ? 1u : 0u},
                {0x22010001, 1, 0}, {0x22010009, 1, 0}, {0x2201000C, 1, 0},
                {0x2201000D, 1, 0}, {0x2201000F, 1, 0}, {0x22010010, 1, 0},
                {0x22010012, 1, 0}, {0x22010014, 1, 0}, {0x22010015, 1, 0},
                {0x22010016, 1, 0}, {0x22010017, 1, 0}, {0x22010018, 1, 0},
                {0x22010100, 1, 0}, {0x22050000, 1, 0},
            };
            for (const auto &k : cases) {
                int rc = -1;
                uint32_t value = info_int(conn, k.code, &rc);
                EXPECT_EQ(rc, k.rc) << std::hex << k.code;
                if (k.rc == 0)
                    EXPECT_EQ(value, k.value) << std::hex << k.code;
                else
                    EXPECT_EQ(value, 0xDEADBEEF) << "no value written for " << std::hex << k.code;
            }
            // None of the codes in the table may mark the cursor library as having asked;
            // 0x22010011 and 0x22010008 do. The mark is cleared by hand between the two so that
            // the second is seen to set it by itself. It matters later, because keyset sizes and
            // cursor type 2 depend on it.
            EXPECT_EQ(c->cursor_library_asked, 0u);
            // The two masks differ in one bit: 6143 is 0x17FF and 5887 is 0x16FF, so the
            // noautocommit option takes away 0x100.
            EXPECT_EQ(info_int(conn, 0x22010011), noautocommit ? 5887u : 6143u);
            EXPECT_EQ(c->cursor_library_asked, 1u);
            c->cursor_library_asked = 0;
            EXPECT_EQ(info_int(conn, 0x22010008), 1u);
            EXPECT_EQ(c->cursor_library_asked, 1u);
            EXPECT_EQ(info_text(conn, 0x2101000D), rig().db) << "the current catalog";
            EXPECT_EQ(ODBC_Disconnect(conn), 0);
        }
    }
    // The inner loop ends with the option at 1, so it is put back for whatever runs next.
    opt_noautocommit = 0;
    int rc = 0;
    info_int(0xBBBB0777, 0x22010011, &rc);
    EXPECT_EQ(rc, 21);
}

TEST_F(OdbcStmtEnv, ConnectionOptionsComeFromTheDriver)
{
    for (bool wide : {false, true}) {
        const uint32_t conn = open(pg_dsn(wide));
        EXPECT_EQ(info_int(conn, 0x22030000), 1u) << "autocommit";
        EXPECT_EQ(info_int(conn, 0x22030001), 0u) << "read-write";
        EXPECT_EQ(info_int(conn, 0x2203006C), static_cast<uint32_t>(SQL_TXN_READ_COMMITTED));
        EXPECT_EQ(set_int(conn, 0x22030000, 0), 0);
        EXPECT_EQ(info_int(conn, 0x22030000), 0u);
        EXPECT_EQ(set_int(conn, 0x22030000, 7), 0);
        EXPECT_EQ(info_int(conn, 0x22030000), 1u) << "any nonzero value is on";
        EXPECT_EQ(set_int(conn, 0x2203006C, SQL_TXN_SERIALIZABLE), 0) << errors_of(conn);
        EXPECT_EQ(info_int(conn, 0x2203006C), static_cast<uint32_t>(SQL_TXN_SERIALIZABLE));
        // The catalog is a text option, hence kind 1 in 0x2103006D. The same item number as an
        // integer, 0x2203006D, is refused in the loop below, so the kind is part of what
        // identifies an option.
        EXPECT_EQ(ODBC_SetOption(conn, 0x2103006D, rig().db.c_str()), 0) << errors_of(conn);
        int rc = 0;
        // An unknown option answers 1 when read but 43 when set. The loop below also tries to set
        // codes that can be read, such as 0x22010011, and these are refused as well.
        info_int(conn, 0x22030002, &rc);
        EXPECT_EQ(rc, 1);
        for (uint32_t code : {0x2201000Cu, 0x22010011u, 0x22030002u, 0x2203006Du, 0x22040000u})
            EXPECT_EQ(set_int(conn, code, 0), 43) << std::hex << code;
        EXPECT_EQ(ODBC_SetOption(conn, 0x22030000, nullptr), 21);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    EXPECT_EQ(set_int(0xBBBB0777, 0x22030000, 0), 21);
}

/* The cursor-related information types are the agent's, whatever the
 * driver; the others are the driver's. */
TEST_F(OdbcStmtEnv, InformationTypesOfTheAgentAndOfTheDriver)
{
    // Each type is checked against two different drivers, one narrow and one wide, to show that
    // the driver has no say. Types 43 and 44 are the masks that the negotiation of options works
    // from: 11 is 1+2+8, which lacks the bit 4 of concurrency 3, so asking for 3 ends in 4 further
    // down.
    const struct {
        uint16_t type;
        uint32_t value;
    } fixed[] = {{8, 191},    {43, 11},     {44, 31},     {78, 1},      {79, 31},
                 {82, 74},    {144, 7749},  {145, 24827}, {146, 7745},  {147, 20611},
                 {150, 7759}, {151, 20715}, {167, 1615},  {168, 20619}, {169, 64},
                 {10001, 0}};
    for (const CONNECT_SPEC &spec : {sqlite_dsn(false), pg_dsn(true)}) {
        const uint32_t conn = open(spec);
        for (const auto &f : fixed)
            EXPECT_EQ(info_int(conn, 0x22040000u | f.type), f.value) << f.type;
        /* Asked as text, an item of the agent answers the empty text. */
        EXPECT_EQ(info_text(conn, 0x21040008), "");
        // The value of type 9 is left unchecked because it belongs to the driver; only the success
        // of the request is common to both.
        int rc = -1;
        info_int(conn, 0x22040009, &rc);
        EXPECT_EQ(rc, 0) << "ODBC API conformance, from the driver";
        EXPECT_EQ(info_text(conn, 0x21040011).empty(), false);
        info_int(conn, 0x20040011, &rc);
        EXPECT_EQ(rc, 1) << "a kind of none";
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    const uint32_t narrow = open(pg_string(false));
    const uint32_t wide = open(pg_dsn(true));
    EXPECT_EQ(info_text(narrow, 0x21040011), "PostgreSQL");
    EXPECT_EQ(info_text(wide, 0x21040011), "PostgreSQL");
    EXPECT_EQ(info_text(wide, 0x21040006), "psqlodbcw.so") << "the driver's UTF-16 name";
    // Five bytes leave room for four characters and the terminator. The limit applies to the text
    // after conversion, not to the driver's UTF-16 units.
    EXPECT_EQ(info_text(wide, 0x21040006, nullptr, 5), "psql");
    EXPECT_EQ(info_int(narrow, 0x2204009A), 1u);
    EXPECT_EQ(ODBC_Disconnect(narrow), 0);
    EXPECT_EQ(ODBC_Disconnect(wide), 0);
}

TEST_F(OdbcStmtEnv, DbmsNameFromTheEnvironmentAndActiveStatementsUnderForceStatic)
{
    // The fixture's environment is closed and a new one opened because the variable has to be set
    // before ODBC_EnvInit. It is unset straight afterwards, yet the name still holds for a
    // connection opened later, so the backend must take it during initialisation.
    ASSERT_EQ(ODBC_EnvDone(env_), 0);
    setenv("SQL_DBMS_NAME", "Our Own DBMS", 1);
    ENVINIT_ARGS args{};
    ASSERT_EQ(ODBC_EnvInit(&args, &env_), 0);
    unsetenv("SQL_DBMS_NAME");
    const uint32_t conn = open(pg_dsn(false));
    EXPECT_EQ(info_text(conn, 0x21040011), "Our Own DBMS");
    // Only the text form of type 17 is replaced by the configured name. The integer form goes to
    // the driver, whose number is not checked here.
    int rc = -1;
    info_int(conn, 0x22040011, &rc);
    EXPECT_EQ(rc, 0) << "the same type as an integer goes to the driver";
    const uint32_t on = 1;
    // This attribute can be set but not read: asking for 0x22010016 answers 1 in the capability
    // test. Its effect is therefore checked in the connection record and in information type 1,
    // which then answers 0.
    ASSERT_EQ(ODBC_SetOption(conn, 0x22010016, &on), 0);
    EXPECT_EQ(record(conn)->force_static, 1u);
    EXPECT_EQ(info_int(conn, 0x22040001), 0u);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* A driver whose SQLGetInfo fails fails the request, even for a type whose
 * answer the backend fixes afterwards; nothing is written. */
TEST_F(OdbcStmtEnv, FailingDriverInformationFailsTheRequest)
{
    const uint32_t conn = open(shim_dsn(false));
    // Each fault names the ODBC function, the information type and the SQLSTATE to fail with, and
    // the code beside it asks for that same type: 0x9A is 154 and 0x11 is 17.
    const struct {
        const char *fault;
        uint32_t code;
    } cases[] = {{"SQLGetInfo.154=22003", 0x2204009A},
                 {"SQLGetInfo.17=22003", 0x21040011},
                 {"SQLGetInfo.1=22003", 0x22040001}};
    for (const auto &c : cases) {
        // Set after the connection is open, so that connecting does not meet the fault. The shim
        // has to look at the variable during the call, since it changes between cases.
        setenv("TVX_SHIM_FAIL", c.fault, 1);
        int rc = 0;
        // Picks the helper by the kind digit: 0x2204009A shifted right by 24 is 0x22, whose low
        // digit 2 means integer, while 0x21040011 leaves 1 for text. Untouched output is
        // 0xDEADBEEF for the first and the empty text for the second.
        if ((c.code >> 24 & 0xF) == 2)
            EXPECT_EQ(info_int(conn, c.code, &rc), 0xDEADBEEF) << c.fault;
        else
            EXPECT_EQ(info_text(conn, c.code, &rc), "") << c.fault;
        EXPECT_EQ(rc, 58) << c.fault;
        EXPECT_NE(errors_of(conn).find("injected SQLGetInfo"), std::string::npos);
    }
    unsetenv("TVX_SHIM_FAIL");
    // With the fault gone the same connection answers again, so the failed requests did not spoil
    // it.
    EXPECT_EQ(info_int(conn, 0x2204009A), 1u);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* Every information type 0-255 and 10000-10003 in both kinds, as the
 * GetInfo procedure asks them and into a 4-byte value with guard bytes:
 * no answer writes past the value, and the types that hold handles or
 * addresses are refused. */
TEST_F(OdbcStmtEnv, SweepOfInformationTypesStaysInItsBuffers)
{
    // In ODBC these are the driver's connection, environment, statement, library and descriptor
    // handles. They are as wide as a pointer, which on a 64-bit platform does not fit the four
    // bytes of an integer answer, and they mean nothing to a remote client.
    const uint16_t addresses[] = {3, 4, 5, 76, 135};
    for (const CONNECT_SPEC &spec : {pg_dsn(false), pg_dsn(true), sqlite_dsn(false),
                                      sqlite_dsn(true), shim_dsn(false)}) {
        const uint32_t conn = open(spec);
        ASSERT_NE(conn, 0u);
        std::vector<uint32_t> types;
        for (uint32_t t = 0; t < 256; ++t)
            types.push_back(t);
        for (uint32_t t = 10000; t <= 10003; ++t)
            types.push_back(t);
        for (uint32_t type : types) {
            const bool address = std::find(std::begin(addresses), std::end(addresses), type) !=
                                 std::end(addresses);
            std::vector<char> text(4096, 0);
            // For the other types the result is not fixed, as drivers differ in what they support.
            // What must hold is that a successful text ends inside its 4096 bytes.
            int rc = ODBC_GetInfo(conn, 0x21040000 | type, text.data(), 4096, nullptr);
            if (address) {
                EXPECT_EQ(rc, 1) << type;
            }
            if (rc == 0) {
                EXPECT_LT(strlen(text.data()), 4096u) << type;
            }

            // The guard follows the value directly, so a driver answer of up to 16 bytes that was
            // passed straight through would land in it and be noticed. The fill of 0xA5 also shows
            // whether a refused request touched the value itself. The helper info_int has no guard
            // and cannot be used here.
            struct {
                uint32_t value;
                uint8_t guard[12];
            } cell;
            memset(&cell, 0xA5, sizeof cell);
            uint16_t length = 0;
            rc = ODBC_GetInfo(conn, 0x22040000 | type, &cell.value, 4, &length);
            for (uint8_t g : cell.guard)
                ASSERT_EQ(g, 0xA5) << "written past the value for type " << type;
            if (address) {
                EXPECT_EQ(rc, 1) << type;
                EXPECT_EQ(cell.value, 0xA5A5A5A5u) << type;
            }
            if (rc == 0) {
                EXPECT_EQ(length, 4) << type;
            }
        }
        /* A value too small for an integer is refused, not overrun. */
        uint16_t small = 0x5A5A;
        // Type 8 is one the backend answers itself, so the refusal of a two-byte buffer comes from
        // its own size check and not from a driver.
        EXPECT_EQ(ODBC_GetInfo(conn, 0x22040008, &small, 2, nullptr), 21);
        EXPECT_EQ(small, 0x5A5A);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* Every statement information code and statement option code, in both
 * kinds and with the values 0 and 1. */
TEST_F(OdbcStmtEnv, SweepOfStatementCodes)
{
    for (const CONNECT_SPEC &spec : {pg_dsn(false), sqlite_dsn(true)}) {
        const uint32_t conn = open(spec);
        const uint32_t stmt = alloc(conn);
        std::vector<uint32_t> numbers;
        for (uint32_t n = 0; n < 0x20; ++n)
            numbers.push_back(n);
        for (uint32_t n = 0x400; n < 0x420; ++n)
            numbers.push_back(n);
        // The two lists differ in one number each: 14 can be read but not set, and 15 can be set
        // but not read. A new option has to be added to the list for each direction it supports.
        const std::vector<uint32_t> known_info = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 14,
                                                  0x41A, 0x41C, 0x41E};
        const std::vector<uint32_t> known_set = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15,
                                                 0x41A, 0x41C, 0x41E};
        for (uint32_t n : numbers) {
            /* Query timeout and no-scan are the driver's to know or refuse. */
            const bool driver = n == 0 || n == 2;
            const bool info_known = std::count(known_info.begin(), known_info.end(), n) > 0;
            int rc = -1;
            info_int(stmt, 0x32030000 | n, &rc);
            if (!driver) {
                // Number 0xD is the exception among the items that cannot be read: it answers 43
                // where the others answer 1.
                EXPECT_EQ(rc, info_known ? 0 : (n == 0xD ? 43 : 1)) << std::hex << n;
            }
            /* The whole code is compared: as a text, no statement item exists. */
            info_text(stmt, 0x31030000 | n, &rc);
            EXPECT_EQ(rc, 1) << std::hex << n;
            // The value 1 has to come last, because the check of the rowset size after the sweep
            // expects to find 1 stored.
            for (int32_t value : {0, 1}) {
                rc = set_int(stmt, 0x32030000 | n, value);
                const bool set_known = std::count(known_set.begin(), known_set.end(), n) > 0;
                if (!set_known) {
                    EXPECT_EQ(rc, 43) << std::hex << n;
                } else if (!driver) {
                    // The exact result depends on the value, so it is left open here: option 4
                    // answers 75 to a 1, and 0x41A refuses a 0 with 21. The next test pins these
                    // down.
                    EXPECT_NE(rc, 1) << std::hex << n;
                }
            }
        }
        int rc = -1;
        // A count not yet known is -1, read here as unsigned.
        EXPECT_EQ(info_int(stmt, 0x32010000, &rc), 0xFFFFFFFFu) << "no row count yet";
        EXPECT_EQ(rc, 0);
        info_int(stmt, 0x32010001, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(set_int(stmt, 0x32040000, 0), 43);
        /* A text value is no integer, however short. */
        EXPECT_EQ(ODBC_SetOption(stmt, 0x31030009, ""), 43);
        EXPECT_EQ(ODBC_SetOption(conn, 0x2101000F, ""), 43);
        EXPECT_EQ(info_int(stmt, 0x32030009), 1u) << "as the sweep left it";
        EXPECT_EQ(ODBC_SetOption(stmt, 0x32030009, nullptr), 21);
        info_int(0xCCCC0777, 0x32030009, &rc);
        EXPECT_EQ(rc, 21);
        EXPECT_EQ(set_int(0xCCCC0777, 0x32030009, 1), 21);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* Each statement option as stored and answered back. */
TEST_F(OdbcStmtEnv, StatementOptionsAreStoredAndAnswered)
{
    const uint32_t conn = open(pg_dsn(false));
    const uint32_t stmt = alloc(conn);
    ODBC_STMT *s = statement(stmt);
    // The rows run in order on one statement, so an answer may come from an earlier row. Option
    // 0x41A is set to 2, then 0 and 3 are refused and the 2 stays. The rowset size 101 is cut to
    // 100 with 75, 7 is taken, and -1 is refused with the 7 still in force.
    const struct {
        uint32_t code;
        int32_t value;
        int rc;
        uint32_t answer;
    } cases[] = {
        {0x32030000, 5, 0, 5},        /* query timeout, through the driver */
        {0x32030002, 1, 0, 1},        /* no scan, through the driver */
        {0x32030004, 1, 75, 0},       {0x32030004, 0, 0, 0},
        {0x3203000A, 2, 0, 2},        {0x3203000B, 0, 0, 0},
        {0x3203000C, 1, 0, 1},
        {0x3203041A, 2, 0, 2},        {0x3203041A, 0, 21, 2},
        {0x3203041A, 3, 21, 2},       {0x3203041A, 1, 0, 1},
        {0x3203041C, 1, 0, 1},        {0x3203041E, 1, 0, 1},
        {0x32030009, 101, 75, 100},   {0x32030009, 7, 0, 7},
        {0x32030009, -1, 21, 7},      /* a negative rowset size is refused */
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_int(stmt, c.code, c.value), c.rc) << std::hex << c.code << " " << c.value;
        EXPECT_EQ(info_int(stmt, c.code), c.answer) << std::hex << c.code;
    }
    // Both fields are preset so that the exact effect shows. A new rowset size may add only its
    // own flag, and 0x7F turning into 0x4F means that the bits 0x10 and 0x20 are cleared while the
    // rest of the mask is kept.
    s->head.cursor.flags = 0;
    s->head.cursor.aux2_prepared = 0x7F;
    EXPECT_EQ(set_int(stmt, 0x32030009, 3), 0);
    EXPECT_EQ(s->head.cursor.flags, SCS_ROWSET_SIZE_CHANGED);
    EXPECT_EQ(s->head.cursor.aux2_prepared, 0x4F) << "the queries built for the old size dropped";
    EXPECT_EQ(set_int(stmt, 0x3203000F, 0), 0);
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);

    // The option lifts the upper limit of 100 but not the check of the sign: 101 is now taken as
    // given, and INT32_MIN is still refused without disturbing it.
    opt_norowsetlimit = 1;
    const uint32_t unlimited = open(pg_dsn(false));
    const uint32_t big = alloc(unlimited);
    EXPECT_EQ(set_int(big, 0x32030009, 101), 0);
    EXPECT_EQ(info_int(big, 0x32030009), 101u);
    EXPECT_EQ(set_int(big, 0x32030009, INT32_MIN), 21);
    EXPECT_EQ(info_int(big, 0x32030009), 101u);
    EXPECT_EQ(ODBC_FreeCursor(big), 0);
    EXPECT_EQ(ODBC_Disconnect(unlimited), 0);
}

/* Keyset sizes wait for the cursor library and stop at 5000; negative sizes
 * are refused. */
TEST_F(OdbcStmtEnv, KeysetSizeLimits)
{
    const uint32_t conn = open(sqlite_dsn(false));
    const uint32_t stmt = alloc(conn);
    SCS_CURSOR &c = statement(stmt)->head.cursor;
    // Before the cursor library has asked for its attributes, a keyset size other than 0 is
    // answered with 75, and neither the size nor its flag changes. A size of 0 is accepted and
    // does raise the flag.
    EXPECT_EQ(set_int(stmt, 0x32030008, 10), 75);
    EXPECT_EQ(c.keyset_size, 0u);
    EXPECT_EQ(c.flags & SCS_KEYSET_SIZE_CHANGED, 0);
    EXPECT_EQ(set_int(stmt, 0x32030008, 0), 0);
    EXPECT_EQ(c.flags & SCS_KEYSET_SIZE_CHANGED, SCS_KEYSET_SIZE_CHANGED);
    // This question is what marks the cursor library as present, and the sizes below depend on it.
    // Moving it after the loop would leave them at 0.
    EXPECT_EQ(info_int(conn, 0x22010011), 6143u);
    // The limit itself is allowed: 5000 gives 0, while 5001 gives 75 and is stored as 5000. The
    // refused negatives answer the 5000 left by the row before them, so the order of the rows
    // matters.
    const struct {
        int32_t value;
        int rc;
        uint32_t stored;
    } cases[] = {{6000, 75, 5000}, {10, 0, 10}, {5000, 0, 5000}, {5001, 75, 5000},
                 {-1, 21, 5000},   {INT32_MIN, 21, 5000}, {0, 0, 0}};
    for (const auto &k : cases) {
        EXPECT_EQ(set_int(stmt, 0x32030008, k.value), k.rc) << k.value;
        EXPECT_EQ(info_int(stmt, 0x32030008), k.stored) << k.value;
    }
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

TEST_F(OdbcStmtEnv, MaxRowsIsCappedByTheAgentOption)
{
    // The run with 0 comes last and so leaves the agent option without a cap.
    for (int32_t limit : {500, 0}) {
        opt_maxrows = limit;
        const uint32_t conn = open(sqlite_dsn(false));
        const uint32_t stmt = alloc(conn);
        EXPECT_EQ(info_int(stmt, 0x32030001), static_cast<uint32_t>(limit));
        // With a cap of 500, asking for 0 means no limit and is answered with 500 and 75. The
        // value is compared as unsigned: -1 is 0xFFFFFFFF, above the cap, so it is cut to 500, or
        // stored whole when there is no cap. Rowset and keyset sizes refuse a negative value
        // instead.
        const struct {
            int32_t value;
            int rc;
            uint32_t stored;
        } cases[] = {{0, limit ? 75 : 0, static_cast<uint32_t>(limit)},
                     {600, limit ? 75 : 0, limit ? 500u : 600u},
                     {100, 0, 100},
                     {-1, limit ? 75 : 0, limit ? 500u : 0xFFFFFFFFu}};
        for (const auto &c : cases) {
            EXPECT_EQ(set_int(stmt, 0x32030001, c.value), c.rc) << limit << " " << c.value;
            EXPECT_EQ(info_int(stmt, 0x32030001), c.stored) << limit << " " << c.value;
        }
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

// Asks the driver directly on the backend's own statement handle, so a test can compare what the
// driver holds, in its units, with what GetInfo gives the client in characters.
SQLULEN driver_max_length(ODBC_STMT *s)
{
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtOption(s->hstmt, SQL_MAX_LENGTH, &value), SQL_SUCCESS);
    return value;
}

/* The maximum length in the client's characters: doubled for a wide
 * connection's driver without wrapping, and taken back when the driver
 * chooses another. */
TEST_F(OdbcStmtEnv, MaxLengthInCharactersOfTheConnection)
{
    {
        const uint32_t conn = open(pg_dsn(true));
        const uint32_t stmt = alloc(conn);
        ODBC_STMT *s = statement(stmt);
        EXPECT_EQ(set_int(stmt, 0x32030003, 100), 0) << errors_of(stmt);
        EXPECT_EQ(info_int(stmt, 0x32030003), 100u);
        EXPECT_EQ(driver_max_length(s), 200u);
        // The length exceeds the signed range, hence the cast for the helper, and must be treated
        // as unsigned. Doubled in 32 bits it would wrap to 0x20000000; the driver has to receive
        // 0x120000000, which needs the 64-bit SQLULEN.
        EXPECT_EQ(set_int(stmt, 0x32030003, static_cast<int32_t>(0x90000000u)), 0);
        EXPECT_EQ(info_int(stmt, 0x32030003), 0x90000000u);
        EXPECT_EQ(driver_max_length(s), 0x120000000u) << "twice the length, not wrapped";
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    {
        const uint32_t conn = open(pg_dsn(false));
        const uint32_t stmt = alloc(conn);
        EXPECT_EQ(set_int(stmt, 0x32030003, 100), 0);
        EXPECT_EQ(driver_max_length(statement(stmt)), 100u);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    /* The SQLite driver keeps a length of its own and says so. */
    for (bool wide : {false, true}) {
        const uint32_t conn = open(sqlite_dsn(wide));
        const uint32_t stmt = alloc(conn);
        // Read before the option is set, because the driver is expected to keep this length
        // whatever is asked. A wide connection reports half of it, since the driver's length is
        // twice the client's.
        const SQLULEN own = driver_max_length(statement(stmt));
        EXPECT_EQ(set_int(stmt, 0x32030003, 100), 75);
        EXPECT_EQ(info_int(stmt, 0x32030003), wide ? own / 2 : own);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* A driver that chooses another length, and one that refuses the length. */
TEST_F(OdbcStmtEnv, MaxLengthThatTheDriverChangesOrRefuses)
{
    for (bool wide : {true, false}) {
        const uint32_t conn = open(shim_dsn(wide));
        const uint32_t stmt = alloc(conn);
        ODBC_STMT *s = statement(stmt);
        // A known length is stored first, so that the fallback can be told from the 100 asked for
        // next. The driver then holds 254 on a wide connection, and 254 / 2 gives the 127 expected
        // back.
        ASSERT_EQ(set_int(stmt, 0x32030003, 127), 0) << errors_of(stmt);
        ASSERT_EQ(driver_max_length(s), wide ? 254u : 127u);
        // SQLSTATE 01S02 is ODBC's warning that an option value was changed. The backend answers
        // 75 and takes over the driver's length. This case must run before the refusal below,
        // which leaves 100 stored in place of 127.
        setenv("TVX_SHIM_FAIL", "SQLSetStmtAttr.3=01S02:1:1", 1);
        EXPECT_EQ(set_int(stmt, 0x32030003, 100), 75);
        EXPECT_EQ(info_int(stmt, 0x32030003), 127u) << "the driver's own, in characters";
        setenv("TVX_SHIM_FAIL", "SQLSetStmtAttr.3=22003", 1);
        EXPECT_EQ(set_int(stmt, 0x32030003, 100), 58);
        EXPECT_EQ(info_int(stmt, 0x32030003), 100u) << "the value given stays";
        EXPECT_NE(errors_of(stmt).find("injected SQLSetStmtAttr.3"), std::string::npos);
        unsetenv("TVX_SHIM_FAIL");
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

// One negotiation: the CURSOR_SENSITIVITY setting, whether the cursor library asked beforehand,
// the statement option (6 cursor type, 7 concurrency), the value asked for, and the expected
// result and value afterwards.
struct NEGOTIATION {
    const char *sensitivity;
    bool library_asked;
    uint32_t option;
    int32_t asked;
    int rc;
    uint32_t in_force;
};
// GoogleTest finds this by its name and argument type and uses it to describe a failing case;
// without it the parameter would be printed as raw bytes.
void PrintTo(const NEGOTIATION &c, std::ostream *os)
{
    *os << c.sensitivity << (c.library_asked ? " asked" : "") << " option " << c.option
        << " = " << c.asked;
}

class OdbcNegotiation : public OdbcStmtEnv, public ::testing::WithParamInterface<NEGOTIATION> {};

/* Cursor types and concurrencies against the agent's own answers to the
 * information types 44 and 43; GetInfo then gives the value in force. */
TEST_P(OdbcNegotiation, ValueInForce)
{
    const NEGOTIATION &n = GetParam();
    // The sensitivity has to be in the environment before ODBC_EnvInit, so the fixture's
    // environment is replaced by one started under the wanted setting.
    ASSERT_EQ(ODBC_EnvDone(env_), 0);
    setenv("CURSOR_SENSITIVITY", n.sensitivity, 1);
    ENVINIT_ARGS args{};
    ASSERT_EQ(ODBC_EnvInit(&args, &env_), 0);
    unsetenv("CURSOR_SENSITIVITY");
    const uint32_t conn = open(sqlite_dsn(false));
    // Decides the case of cursor type 2 under LOW: if the library has asked, 2 is granted; if not,
    // the walk ends in 1 with 75.
    if (n.library_asked)
        info_int(conn, 0x22010011);
    const uint32_t stmt = alloc(conn);
    SCS_CURSOR &c = statement(stmt)->head.cursor;
    // Fixed starting values, so that the value read back comes from the negotiation and not from
    // the defaults of a new statement.
    c.cursor_type = 0;
    c.concurrency = 1;
    EXPECT_EQ(set_int(stmt, 0x32030000 | n.option, n.asked), n.rc);
    EXPECT_EQ(info_int(stmt, 0x32030000 | n.option), n.in_force);
    // The flag is expected even when the type asked for is the one already set, as in the rows
    // asking for type 0.
    if (n.option == 6) {
        EXPECT_EQ(c.flags & SCS_CURSOR_TYPE_CHANGED, SCS_CURSOR_TYPE_CHANGED);
    }
    EXPECT_EQ(info_int(conn, 0x2201000B), std::string(n.sensitivity) == "HIGH" ? 1u : 0u);
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

// A value outside the known ones is not negotiated: concurrency 9 is stored as it is. Under
// DISABLED, cursor types 1 and 2 both end in 3, whether or not the library asked, while 0 and 3
// are granted.
INSTANTIATE_TEST_SUITE_P(
    CursorOptions, OdbcNegotiation,
    ::testing::Values(
        NEGOTIATION{"LOW", false, 7, 1, 0, 1}, NEGOTIATION{"LOW", false, 7, 2, 0, 2},
        NEGOTIATION{"LOW", false, 7, 3, 75, 4}, NEGOTIATION{"LOW", false, 7, 4, 0, 4},
        NEGOTIATION{"LOW", false, 7, 9, 0, 9}, NEGOTIATION{"LOW", false, 6, 0, 0, 0},
        NEGOTIATION{"LOW", false, 6, 1, 0, 1}, NEGOTIATION{"LOW", false, 6, 2, 75, 1},
        NEGOTIATION{"LOW", true, 6, 2, 0, 2}, NEGOTIATION{"LOW", false, 6, 3, 0, 3},
        NEGOTIATION{"HIGH", true, 6, 1, 0, 1}, NEGOTIATION{"DISABLED", false, 6, 1, 75, 3},
        NEGOTIATION{"DISABLED", true, 6, 2, 75, 3}, NEGOTIATION{"DISABLED", true, 6, 0, 0, 0},
        NEGOTIATION{"DISABLED", true, 6, 3, 0, 3}, NEGOTIATION{"DISABLED", true, 7, 3, 75, 4}),
    [](const auto &info) {
        // GoogleTest needs distinct names made of letters, digits and underscores. The expected
        // result is not part of the name, so two rows with the same setting, library mark, option
        // and value would clash.
        const NEGOTIATION &n = info.param;
        return std::string(n.sensitivity) + (n.library_asked ? "Asked" : "") +
               (n.option == 6 ? "CursorType" : "Concurrency") + std::to_string(n.asked);
    });

/* A driver table whose answer to the information types is a fixed mask:
 * the supported values the backend never reports. */
uint32_t negotiation_mask;
// Ignores the code it is asked for and writes four bytes, as a real answer to an integer type
// would. The mask is a global because a plain function pointer in the driver table cannot carry
// state.
int mask_get_info(uint32_t, uint32_t, void *value, uint16_t, uint16_t *)
{
    memcpy(value, &negotiation_mask, 4);
    return 0;
}

TEST(OdbcNegotiate, WalkThroughTheFallbackList)
{
    // The other entries of the table stay null, so the negotiation can be tested without an
    // environment, a connection or a driver, as long as DRV_GetInfo is the only entry it calls.
    DRV_TABLE table{};
    table.DRV_GetInfo = mask_get_info;
    DBENGINE engine{DBENGINE_THREADED, &table};
    SCS_CURSOR cursor{};
    cursor.engine = &engine;
    // Cursor types 0, 1, 2 and 3 have the mask bits 1, 2, 4 and 16; concurrencies 1 to 4 have 1,
    // 2, 4 and 8. Mask 16 with type 2 asked therefore yields 3 and 75. Mask 1 with type 3 asked
    // yields 43 and keeps 3, because type 0 is not offered as a substitute; nor is concurrency 1.
    const struct {
        uint32_t mask, option;
        int32_t asked;
        int rc;
        int32_t got;
    } cases[] = {
        {0, 6, 2, 43, 2},  /* nothing supported: the value is kept */
        {16, 6, 2, 75, 3}, {2, 6, 3, 75, 1}, {1, 6, 3, 43, 3}, {1, 6, 0, 0, 0},
        {8, 7, 2, 75, 4},  {4, 7, 4, 75, 3}, {1, 7, 3, 43, 3}, {2, 7, 1, 43, 1},
    };
    for (const auto &c : cases) {
        negotiation_mask = c.mask;
        int32_t value = c.asked;
        EXPECT_EQ(drv_NegotiateOption(&cursor, c.option, &value), c.rc)
            << c.mask << " " << c.option << " " << c.asked;
        EXPECT_EQ(value, c.got) << c.mask << " " << c.option << " " << c.asked;
    }
    /* Without an answer there is no walk. */
    cursor.engine = nullptr;
    int32_t value = 2;
    EXPECT_EQ(drv_NegotiateOption(&cursor, 6, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(drv_NegotiateOption(&cursor, 99, &value), 0);

    // The value 1 stands twice on purpose. The position tells the two apart: from index 1 it leads
    // to 3, from index 3 to the end. A search that began at the front each time would go from 1 to
    // 3 and back for ever.
    const int32_t list[] = {2, 1, 3, 1, DRV_LIST_END};
    // The search runs forward from the given index and leaves the position on the value it
    // returns. A key that is absent, like 5, or that lies before the start, like 2 from index 1,
    // gives the end mark at index 4.
    const struct {
        int32_t key;
        uint32_t from;
        int32_t next;
        uint32_t to;
    } steps[] = {{2, 0, 1, 1}, {1, 1, 3, 2}, {3, 2, 1, 3}, {1, 3, DRV_LIST_END, 4},
                 {5, 0, DRV_LIST_END, 4}, {2, 1, DRV_LIST_END, 4}};
    for (const auto &s : steps) {
        uint32_t position = s.from;
        EXPECT_EQ(drv_NextOptionValue(s.key, list, &position), s.next) << s.key << " " << s.from;
        EXPECT_EQ(position, s.to) << s.key << " " << s.from;
    }
}

TEST_F(OdbcStmtEnv, TypeListHasEightRowsWithoutTime)
{
    const uint32_t conn = open(sqlite_dsn(false));
    TYPELIST list{};
    // The caller states the version of the structure before the call; version 2 is refused below
    // with its count still 0.
    list.version = 1;
    ASSERT_EQ(ODBC_GetTypeList(conn, &list), 0);
    ASSERT_EQ(list.count, 8u);
    // The order of the rows is part of what is checked. Type numbers are ODBC's, and 10, the time
    // type, is missing between 9 and 11. Only the character and binary types carry a maximum
    // length.
    const TYPEENTRY want[] = {{1, 32767, 0x2A31EC}, {5, 0, 0x2821EC}, {4, 0, 0x2821EC},
                              {7, 0, 0x2821EC},     {8, 0, 0x2821EC}, {9, 0, 0x282200},
                              {11, 0, 0x282800},    {-2, 65533, 0x2A3000}};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(list.entries[i].sql_type, want[i].sql_type) << i;
        EXPECT_EQ(list.entries[i].max_length, want[i].max_length) << i;
        EXPECT_EQ(list.entries[i].flags, want[i].flags) << i;
    }
    TYPELIST two{};
    two.version = 2;
    EXPECT_EQ(ODBC_GetTypeList(conn, &two), 43);
    EXPECT_EQ(two.count, 0u);
    EXPECT_EQ(ODBC_GetTypeList(conn, nullptr), 21);
    EXPECT_EQ(ODBC_GetTypeList(0xBBBB0777, &list), 21);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

}  // namespace
