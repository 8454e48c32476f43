/*
 * Statement handles over H2: the broker's attribute first, force-static
 * blocks, cursor names before execution, NativeSql into the agent's 4096
 * bytes, freed and swept handles, a full handle table, and the order in
 * which FreeCursor lets go of a statement.
 */
#include "stmt_rig.h"

#include <atomic>
#include <cstring>
#include <string>

#include "dbsv/backend.h"

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer runtime's allocation hooks (its allocator_interface.h). */
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));
#endif

namespace {

class Statements : public JdbcConnected {};

TEST_F(Statements, BrokerAttributeUnlocksAllocation)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:broker");
    ASSERT_NE(conn, 0u);
    // This undoes the preset of SetUp, so the connection stands as if no client had asked for the
    // attribute yet.
    jdbc_broker_asked = 0;
    // A start value other than 0 shows that the refused call itself clears the output.
    uint32_t stmt = 99;
    EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 152);
    EXPECT_EQ(stmt, 0u);
    EXPECT_NE(error_texts(conn).find("Agent needs a newer broker"), std::string::npos);
    EXPECT_EQ(ERR_Count(&conn_record(conn)->head.errors), 0u) << "taken by GetErrors";

    char text[4096] = {};
    EXPECT_EQ(JDBC_GetInfo(conn, 0x11010000, text, sizeof text, nullptr), 21)
        << "the attribute belongs to the environment";
    // Neither a neighbouring code nor another one may pass for the attribute: the global must
    // still be 0 after these calls.
    EXPECT_EQ(JDBC_GetInfo(env_, 0x11010001, text, sizeof text, nullptr), 1);
    EXPECT_EQ(JDBC_GetInfo(env_, 0x11030000, text, sizeof text, nullptr), 1);
    EXPECT_EQ(jdbc_broker_asked, 0u);
    // Three bytes hold "jd" and the terminator. The cut still answers 0 here, unlike NativeSql and
    // GetCursorName, which answer 19 for a cut.
    EXPECT_EQ(JDBC_GetInfo(env_, 0x11010000, text, 3, nullptr), 0);
    EXPECT_STREQ(text, "jd");
    EXPECT_EQ(JDBC_GetInfo(env_, 0x11010000, text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "jdbc");
    // The connection that was refused above may allocate now, without connecting again.
    EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    EXPECT_NE(stmt, 0u);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(Statements, RecordStartsFromItsConnection)
{
    // The option is global, so it is put back right after the connect. The statements are
    // allocated when it is 0 again, yet carry 77: the limit was kept with the connection.
    opt_maxrows = 77;
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:fresh");
    opt_maxrows = 0;
    ASSERT_NE(conn, 0u);
    uint32_t plain = 0, forced = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &plain), 0);
    int32_t on = 1;
    // The option is set between the two allocations. The first statement stays at 0 and the second
    // gets 1, so a statement takes the flag over when it is allocated.
    ASSERT_EQ(JDBC_SetOption(conn, 0x22010016, &on), 0);
    ASSERT_EQ(JDBC_AllocCursor(conn, &forced), 0);
    JDBC_STMT *p = stmt_record(plain), *f = stmt_record(forced);
    ASSERT_TRUE(p && f);
    EXPECT_EQ(p->head.cursor.force_static, 0u);
    EXPECT_EQ(f->head.cursor.force_static, 1u);
    EXPECT_EQ(p->max_rows, 77u);
    EXPECT_EQ(p->redirect_col, -1);
    EXPECT_EQ(p->source_column_limit, -1);
    // The statement holds the address of the connection's field and not a copy of the reference,
    // so it sees a connection that is put there later.
    EXPECT_EQ(p->connection_ref, &conn_record(conn)->connection);
    uint32_t active = 5;
    EXPECT_EQ(JDBC_GetInfo(conn, 0x22040001, &active, 4, nullptr), 0);
    EXPECT_EQ(active, 0u) << "force_static answers no active statements";
    EXPECT_EQ(JDBC_FreeCursor(plain), 0);
    EXPECT_EQ(JDBC_FreeCursor(forced), 0);
}

TEST_F(Statements, CursorNameNeedsAnExecution)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:names");
    uint32_t stmt = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    char name[64] = {};
    uint16_t length = 9;
    EXPECT_EQ(JDBC_GetCursorName(stmt, name, sizeof name, &length), 22);
    EXPECT_EQ(JDBC_SetCursorName(stmt, "c1"), 0) << "nothing prepared: nothing to name";
    /* Executed, but the driver gave no result set: an empty name. */
    stmt_record(stmt)->head.flags |= JDBC_STMT_EXECUTED;
    EXPECT_EQ(JDBC_GetCursorName(stmt, name, sizeof name, &length), 0);
    EXPECT_STREQ(name, "");
    // Closing takes the executed mark away, so the name is refused with 22 again, but the handle
    // stays allocated until FreeCursor.
    EXPECT_EQ(JDBC_CloseCursor(stmt), 0);
    EXPECT_EQ(stmt_record(stmt)->head.flags & JDBC_STMT_EXECUTED, 0);
    EXPECT_EQ(JDBC_GetCursorName(stmt, name, sizeof name, &length), 22);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(Statements, NativeSqlIntoTheAgentsBuffer)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:native");
    char buffer[4096];
    uint16_t length = 0;
    // 8 bytes of "select '", 4990 of x and 11 of "' from dual" make 5009, well beyond the buffer.
    std::string sql = "select '" + std::string(4990, 'x') + "' from dual";
    ASSERT_EQ(sql.size(), 5009u);
    buffer[0] = '\0';
    // 4096 bytes hold 4095 of text and the terminator. The length reports what was written, not
    // the 5009 bytes the whole text would need.
    EXPECT_EQ(JDBC_NativeSql(conn, sql.c_str(), buffer, sizeof buffer, &length), 19);
    EXPECT_EQ(length, 4095);
    EXPECT_EQ(std::string(buffer), sql.substr(0, 4095));
    EXPECT_EQ(JDBC_NativeSql(conn, "select 1", buffer, sizeof buffer, &length), 0);
    EXPECT_STREQ(buffer, "select 1");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(JDBC_NativeSql(conn + 1, "select 1", buffer, sizeof buffer, &length), 21);
}

/* A cut never splits a character: byte 4095 is inside a euro sign. */
TEST_F(Statements, NativeSqlCutsOnACharacter)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:native8");
    // 8 + 4086 = 4094 bytes stand before the first euro sign, whose three bytes take offsets 4094
    // to 4096. Only the first of them would fit before the terminator, so the cut steps back to
    // 4094.
    std::string sql = "select '" + std::string(4086, 'x');
    for (int i = 0; i < 10; ++i)
        sql += "\xE2\x82\xAC";
    sql += "'";
    char buffer[4096];
    uint16_t length = 0;
    EXPECT_EQ(JDBC_NativeSql(conn, sql.c_str(), buffer, sizeof buffer, &length), 19);
    EXPECT_EQ(length, 4094) << "8 + 4086 bytes and no part of the euro sign";
    EXPECT_EQ(strlen(buffer), 4094u);
}

/* The cursor name of the current result into the caller's buffer, cut on
 * a character; FreeCursor closes the result. */
TEST_F(Statements, CursorNameOfTheResult)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:cursorname");
    uint32_t stmt = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    // 61 + 3 = 64 bytes, one more than a buffer of 64 can hold beside its terminator. The 63 that
    // fit would end inside the euro sign, so 61 remain.
    std::string name = std::string(61, 'c') + "\xE2\x82\xAC";
    jstring text = jni_->NewStringUTF(name.c_str());
    jclass cls = jni_->FindClass("tvxtest/Proxies");
    jmethodID make = jni_->GetStaticMethodID(
        cls, "cursorNamed", "(Ljava/sql/Connection;Ljava/lang/String;)Ljava/sql/ResultSet;");
    jobject rs = jni_->CallStaticObjectMethod(cls, make, conn_record(conn)->connection, text);
    ASSERT_FALSE(jni_->ExceptionCheck());
    JDBC_STMT *s = stmt_record(stmt);
    // Nothing was executed here: the test plants the result set and both flags itself. The
    // reference must be global, because the record keeps it and CloseCursor lets go of it.
    s->result_set = jni_->NewGlobalRef(rs);
    s->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_RESULT_OPEN;
    char buffer[64];
    uint16_t length = 0;
    EXPECT_EQ(JDBC_GetCursorName(stmt, buffer, sizeof buffer, &length), 19);
    EXPECT_EQ(length, 61) << "no part of the euro sign";
    EXPECT_EQ(std::string(buffer), std::string(61, 'c'));
    // Ten bytes take nine letters and the terminator. These are single-byte characters, so the cut
    // needs no step back.
    EXPECT_EQ(JDBC_GetCursorName(stmt, buffer, 10, &length), 19);
    EXPECT_EQ(length, 9);
    char wide[80];
    EXPECT_EQ(JDBC_GetCursorName(stmt, wide, sizeof wide, &length), 0);
    EXPECT_EQ(std::string(wide), name);
    EXPECT_EQ(JDBC_CloseCursor(stmt), 0);
    EXPECT_EQ(stmt_record(stmt)->result_set, nullptr);
    jstring close = jni_->NewStringUTF("close");
    // The fixture's count shows that CloseCursor closed the Java result set once, and did not
    // merely forget the reference. It is read before FreeCursor, so that call has no part in it.
    EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I", close), "1");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// Every call here must find the handle unknown and answer 21. That includes a second FreeCursor,
// so freeing twice is refused and not carried out on a dead record.
TEST_F(Statements, FreedHandleIsUnknown)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:freed");
    uint32_t stmt = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    ASSERT_EQ(JDBC_FreeCursor(stmt), 0);
    char name[64];
    int32_t value = 1;
    EXPECT_EQ(JDBC_FreeCursor(stmt), 21);
    EXPECT_EQ(JDBC_CloseCursor(stmt), 21);
    EXPECT_EQ(JDBC_GetCursorName(stmt, name, sizeof name, nullptr), 21);
    EXPECT_EQ(JDBC_SetCursorName(stmt, "c"), 21);
    EXPECT_EQ(JDBC_GetInfo(stmt, 0x32030001, &value, 4, nullptr), 21);
    EXPECT_EQ(JDBC_SetOption(stmt, 0x32030001, &value), 21);
    // This comes last because stmt is also the output, and a refused allocation sets its output to
    // 0.
    EXPECT_EQ(JDBC_AllocCursor(stmt, &stmt), 21) << "a statement handle is no connection";
}

TEST_F(Statements, DisconnectFreesItsOwnStatementsOnly)
{
    uint32_t a = connect("org.h2.Driver", "jdbc:h2:mem:sweepa");
    uint32_t b = connect("org.h2.Driver", "jdbc:h2:mem:sweepb");
    uint32_t a1 = 0, a2 = 0, b1 = 0;
    // The allocations alternate between the connections, so b's statement lies between the two of
    // a, and the sweep has to pass over it.
    ASSERT_EQ(JDBC_AllocCursor(a, &a1), 0);
    ASSERT_EQ(JDBC_AllocCursor(b, &b1), 0);
    ASSERT_EQ(JDBC_AllocCursor(a, &a2), 0);
    // The rig's disconnect() is used because the calls on b1 below need this thread attached
    // again.
    ASSERT_EQ(disconnect(a), 0);
    EXPECT_EQ(stmt_record(a1), nullptr);
    EXPECT_EQ(stmt_record(a2), nullptr);
    ASSERT_NE(stmt_record(b1), nullptr);
    EXPECT_EQ(JDBC_CloseCursor(b1), 0);
    EXPECT_EQ(JDBC_FreeCursor(b1), 0);
}

/* A full statement table hands out no handle and keeps no record. */
TEST_F(Statements, FullTableAnswers131)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:full");
    // The table only needs some address to store. The fillers are freed before TearDown
    // disconnects, because &dummy is no statement record.
    static int dummy;
    std::vector<uint32_t> fillers;
    // The loop runs until the table itself refuses, so the test does not depend on its size.
    for (uint32_t code = 0; code == 0;) {
        uint32_t h = 0;
        code = handle_alloc(&stmt_handles, &h, &dummy);
        if (code == 0)
            fillers.push_back(h);
        else
            EXPECT_EQ(code, 131u);
    }
    uint32_t stmt = 7;
    EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 131);
    EXPECT_EQ(stmt, 0u);
    for (uint32_t h : fillers)
        handle_free(&stmt_handles, h);
    // With room in the table again the same connection can allocate: the failed try left it
    // usable.
    EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// These are shared with the free hook, which runs on whatever thread frees memory, hence the
// atomics. freed_while_registered is -1 while no free was seen, 0 if the handle was gone by then
// and 1 if it still resolved.
std::atomic<const void *> watched_record{nullptr};
std::atomic<uint32_t> watched_handle{0};
std::atomic<int> freed_while_registered{-1};

// The hooks are installed as a pair, and allocations are of no interest here.
void watch_malloc(const volatile void *, size_t) {}
void watch_free(const volatile void *ptr)
{
    if (ptr && ptr == watched_record.load()) {
        // Disarmed at the first match, because the allocator may hand the same address to
        // something unrelated later.
        watched_record = nullptr;
        freed_while_registered = handle_lookup(&stmt_handles, watched_handle) ? 1 : 0;
    }
}
#endif

/* Another thread's lookup never meets the freed record: FreeCursor lets go
 * of the handle before the record. */
TEST_F(Statements, FreeCursorReleasesTheHandleBeforeFreeing)
{
#if defined(__SANITIZE_ADDRESS__)
    // Static, so that a repeated run of the test in one process does not install a second pair.
    static const bool hooked =
        __sanitizer_install_malloc_and_free_hooks(watch_malloc, watch_free) != 0;
    ASSERT_TRUE(hooked);
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:order");
    uint32_t stmt = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
    freed_while_registered = -1;
    // The handle is stored first: the record's address is what arms the hook, and from then on a
    // match looks up watched_handle.
    watched_handle = stmt;
    watched_record = stmt_record(stmt);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    EXPECT_EQ(freed_while_registered.load(), 0)
        << (freed_while_registered.load() < 0 ? "the record was not freed"
                                              : "freed while its handle still found it");
    // If the record was not freed the hook is still armed, and a later free of that address would
    // count.
    watched_record = nullptr;
#else
    GTEST_SKIP() << "sees the order of the free through the AddressSanitizer build's hook";
#endif
}

}  // namespace
