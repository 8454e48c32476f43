/*
 * Tests of the cursor library's lookup of ODBC information types by number,
 * over a driver table whose GetInfo answers from a small table of its own
 * and records the codes it was asked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbsv/drv.h"
#include "scrs/scscursor.h"

namespace {

// The driver slot is a plain function pointer without a context argument, so its log and its
// prepared answers live in globals, which SetUp resets before each test.
std::vector<uint32_t> asked;
int answer_rc;
const char *answer_text = "";

// Besides answering, it checks what the lookup passes on: the connection unchanged, and no length
// pointer, so the length the caller sees must come from the lookup itself.
int table_get_info(uint32_t conn, uint32_t code, void *value, uint16_t size, uint16_t *length)
{
    asked.push_back(code);
    EXPECT_EQ(conn, 0xBBBB0001u);
    EXPECT_EQ(length, nullptr);
    // A failing answer returns before value is touched, which lets the tests check that the
    // caller's buffer is kept.
    if (answer_rc)
        return answer_rc;
    // Bits 24 to 27 of the code choose the form of the answer: 0x2204002B gives 2, an integer, and
    // 0x21040011 gives 1, a text.
    if ((code >> 24 & 0xF) == 2) {
        EXPECT_EQ(size, 4);
        // The integer answered is the type number in the code's low 16 bits, so a wrong code also
        // shows up as a wrong value.
        const uint32_t v = code & 0xFFFF;
        memcpy(value, &v, 4);
    } else {
        // The size is 256 even when a test offers 64 or 5 bytes: the text does not go straight
        // into the caller's buffer but is cut to it afterwards.
        EXPECT_EQ(size, 256);
        strncpy(static_cast<char *>(value), answer_text, size);
    }
    return 0;
}

class ScsGetInfoByNumber : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_.DRV_GetInfo = table_get_info;
        // The engine holds a pointer to table_, so both are members and live equally long.
        engine_ = DBENGINE{DBENGINE_THREADED, &table_};
        asked.clear();
        answer_rc = 0;
        answer_text = "";
    }
    DRV_TABLE table_{};
    DBENGINE engine_{};
};

TEST_F(ScsGetInfoByNumber, IntegerTypesAskTheIntegerCode)
{
    for (uint16_t type : {8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99}) {
        asked.clear();
        uint32_t value = 0;
        uint16_t length = 0;
        ASSERT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, type, &value, 4, &length), 0);
        EXPECT_EQ(value, type);
        EXPECT_EQ(length, 4);
        ASSERT_EQ(asked.size(), 1u);
        // For type 43 the expected code is 0x22040000 + 43 = 0x2204002B.
        EXPECT_EQ(asked[0], 0x22040000u + type);
    }
    /* No buffer: the length alone. */
    uint16_t length = 0;
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 43, nullptr, 4, &length), 0);
    EXPECT_EQ(length, 4);
}

TEST_F(ScsGetInfoByNumber, SmallOrNegativeBufferForAnIntegerAnswers21)
{
    // The size is signed; -1 and INT16_MIN must count as too small and not turn into large
    // unsigned sizes.
    for (int16_t size : {0, 1, 2, 3, -1, INT16_MIN}) {
        uint8_t buffer[8];
        // The 0x5A filling makes a stray write visible, since a refused call must leave the buffer
        // alone.
        memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 44, buffer, size, nullptr), 21)
            << size;
        for (uint8_t b : buffer)
            EXPECT_EQ(b, 0x5A) << size;
    }
}

TEST_F(ScsGetInfoByNumber, TextTypesAreCopiedAndCut)
{
    answer_text = "Some DBMS";
    for (uint16_t type : {11, 17, 29, 47}) {
        asked.clear();
        char buffer[64] = {};
        uint16_t length = 0;
        ASSERT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, type, buffer, sizeof buffer, &length),
                  0);
        EXPECT_STREQ(buffer, "Some DBMS");
        EXPECT_EQ(length, 9);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], 0x21040000u + type);
    }
    char small[5] = {};
    uint16_t length = 0;
    // Five bytes hold four characters and the terminator, so "Some DBMS" is cut to "Some", the
    // answer is 19 and the length is the 4 copied characters, not the full 9.
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 17, small, sizeof small, &length), 19);
    EXPECT_STREQ(small, "Some");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 17, small, -3, &length), 19);
    EXPECT_EQ(length, 9) << "a text with nowhere to go reports its length";
    answer_text = "";
    // An empty text loses nothing to a missing buffer, so the answer is 0 and not 19.
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 29, nullptr, 0, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(ScsGetInfoByNumber, OtherTypesAndFailuresOfTheSlot)
{
    uint32_t value = 7;
    // 17 + 256 has the same low byte as the text type 17, so a lookup that narrowed the type to
    // one byte would wrongly accept it.
    for (uint16_t type : {0, 1, 17 + 256, 85, 92, 10001}) {
        EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, type, &value, 4, nullptr), 27)
            << type;
    }
    EXPECT_TRUE(asked.empty()) << "no call for a type outside the lists";
    // The slot's own failures, 21 here and 1 below, come back unchanged.
    answer_rc = 21;
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 43, &value, 4, nullptr), 21);
    answer_rc = 1;
    char text[16] = "kept";
    EXPECT_EQ(SCS_GetInfoByNumber(&engine_, 0xBBBB0001, 17, text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "kept");
    // Still the starting 7: none of the refused or failed calls above wrote to it.
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(SCS_GetInfoByNumber(nullptr, 0xBBBB0001, 43, &value, 4, nullptr), 15);
    // An engine without a driver table gets the same 15 as a null engine.
    DBENGINE empty{};
    EXPECT_EQ(SCS_GetInfoByNumber(&empty, 0xBBBB0001, 43, &value, 4, nullptr), 15);
}

/* The block in its base state has the library's defaults. */
TEST(ScsCursor, DefaultsOfTheBlock)
{
    // The empty braces apply the member defaults, so a changed default in the struct shows up
    // here.
    const SCS_CURSOR c{};
    EXPECT_EQ(c.rowset_size, 1u);
    EXPECT_EQ(c.row_count, -1);
    EXPECT_EQ(c.concurrency, 1u);
    EXPECT_EQ(c.retrieve_data, 1u);
    EXPECT_EQ(c.positioned_option, 1u);
    EXPECT_EQ(c.window_state, -6);
    EXPECT_EQ(c.quoted_case, 4u);
    EXPECT_EQ(c.ident_case, 1u);
    EXPECT_EQ(c.max_params, 255u);
    EXPECT_EQ(c.setpos_count, -1);
    EXPECT_EQ(c.cursor_type, 0u);
    EXPECT_EQ(c.keyset_size, 0u);
    EXPECT_EQ(c.flags, 0);
}

}  // namespace
