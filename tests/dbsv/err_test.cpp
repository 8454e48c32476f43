/*
 * Tests of the error records and the shared error table: the table's rows as
 * clients see them, SQLSTATE posting, message cleaning, the keep flag, moves
 * (including failed connects of two clients at once) and GetErrors paging.
 */
#include "dbsv/err.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A list freed at the end of the test. */
struct List {
    ERRLIST list{};
    ~List() { ERR_Clear(&list); }
    // Makes &list yield the ERRLIST pointer the ERR functions take. Inside this struct &list is
    // the plain address of the member, so the destructor is not affected.
    ERRLIST *operator&() { return &list; }
    // Copies the texts in chain order, first record first, so the result stays valid after the
    // list is cleared or moved.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const ERRREC *r = list.first; r; r = r->next)
            out.emplace_back(r->message);
        return out;
    }
};

/* The texts handed out by one GetErrors, freed at the end of the test. */
struct Texts {
    uint32_t native = 0, count = 0;
    char **texts = nullptr;
    uint32_t rc = 0;
    // The constructor takes the texts straight away, so the list is already changed once the
    // object exists. Strings and array are allocated separately and belong to the caller.
    Texts(ERRLIST *list, const char *form, uint32_t max)
    {
        rc = ERR_TakeTexts(list, form, max, &native, &count, &texts);
    }
    ~Texts()
    {
        // An entry may be null for a record with an empty message, and the array itself is null
        // for an empty list; free accepts both.
        for (uint32_t i = 0; i < count; ++i)
            free(texts[i]);
        free(texts);
    }
};

TEST(ErrorTable, HoldsRowsZeroTo184IndexedByCode)
{
    EXPECT_EQ(ERR_TABLE_LAST, 184u);
    // Rows 0 to 184 make 185 entries; the table's full array type is visible here, so its size can
    // be checked directly.
    EXPECT_EQ(sizeof ERROR_TABLE / sizeof ERROR_TABLE[0], 185u);
    int named = 0;
    for (uint32_t row = 0; row <= ERR_TABLE_LAST; ++row) {
        // Code and row number must agree, because lookups use the code as the index.
        EXPECT_EQ(ERROR_TABLE[row].code, static_cast<int32_t>(row));
        ASSERT_NE(ERROR_TABLE[row].message, nullptr);
        size_t len = strlen(ERROR_TABLE[row].sqlstate);
        EXPECT_TRUE(len == 0 || len == 5) << row;
        // SQLSTATE and message are either both empty or both present; a row with just one of them
        // fails.
        EXPECT_EQ(len == 0, ERROR_TABLE[row].message[0] == '\0') << row;
        named += len == 5;
    }
    EXPECT_STREQ(ERROR_TABLE[0].sqlstate, "");
    /* 184 codes, of which 19 are numbers nothing answers. */
    EXPECT_EQ(named, 165);
}

struct RowCase {
    uint32_t code;
    const char *sqlstate;
    const char *message;
};

void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << "row " << c.code;
}

class ErrorTableRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ErrorTableRow, MatchesTheTextsClientsSee)
{
    const RowCase &c = GetParam();
    EXPECT_STREQ(ERROR_TABLE[c.code].sqlstate, c.sqlstate);
    EXPECT_STREQ(ERROR_TABLE[c.code].message, c.message);
}

// Rows 78, 154 and 182 are among the empty ones. The texts are compared exactly, so the blank at
// the end of row 170 counts.
INSTANTIATE_TEST_SUITE_P(
    SpotChecks, ErrorTableRow,
    ::testing::Values(RowCase{1, "IM001", "Driver does not support this function"},
                      RowCase{4, "IM004", "Driver's SQLAllocEnv failed"},
                      RowCase{8, "IM009", "Unable to load translation DLL"},
                      RowCase{15, "S1000", "General error"},
                      RowCase{16, "S1001", "Memory allocation failure"},
                      RowCase{19, "01004", "Data was truncated"},
                      RowCase{21, "S1009", "Invalid argument value"},
                      RowCase{43, "S1C00", "Driver not capable"},
                      RowCase{68, "37000", "Syntax error or access"},
                      RowCase{75, "01S02", "Option Value Changed"},
                      RowCase{76, "IM903", "Client Installation Problem Detected. ReInstall."},
                      RowCase{78, "", ""},
                      RowCase{84, "IM909",
                              "No key columns found for table referenced by scrollable cursor."},
                      RowCase{98, "IM921", "Connection is busy with results for another hstmt."},
                      RowCase{102, "IM922", "Agent needs DATA_AT_EXEC data."},
                      RowCase{109, "01004", "String data, right truncated"},
                      RowCase{131, "S1014", "Limit on the number of handles exceeded"},
                      RowCase{152, "IM927", "Agent needs a newer broker"},
                      RowCase{154, "", ""},
                      RowCase{160, "IM929",
                              "SQLMoreResults on a scrollable cursor requires a static or "
                              "forward-only cursor"},
                      RowCase{162, "S1000", "Only DDL and DML command can be executed"},
                      RowCase{165, "42000", "Statement(s) could not be prepared"},
                      RowCase{170, "IM932", "Enlistment in DTC transaction failed "},
                      RowCase{171, "IM933", "Thread pool: Worker thread task assignment failure"},
                      RowCase{182, "", ""},
                      RowCase{183, "IM500", "Failover completed."},
                      RowCase{184, "IM501", "Failover aborted."}));

struct PostCase {
    const char *name;
    const char *sqlstate;  /* as the database gave it */
    uint32_t preset;       /* the caller's code before the post */
    uint32_t code;         /* the code afterwards */
    const char *stored;    /* the record's SQLSTATE */
};

void PrintTo(const PostCase &c, std::ostream *os)
{
    *os << c.name;
}

class PostSqlState : public ::testing::TestWithParam<PostCase> {};

TEST_P(PostSqlState, SetsTheCodeOfTheFirstMatchingRow)
{
    const PostCase &c = GetParam();
    List list;
    // A writable array, not a literal, because the post cleans the message in place.
    char message[] = "from the database";
    uint32_t code = c.preset;
    ERR_PostSqlState(&code, c.sqlstate, message, 77, &list);
    EXPECT_EQ(code, c.code);
    // An ASSERT, since the lines below dereference the first record.
    ASSERT_NE(list.list.first, nullptr);
    EXPECT_STREQ(list.list.first->sqlstate, c.stored);
    EXPECT_EQ(list.list.first->native_code, 77u);
    EXPECT_STREQ(list.list.first->message, "from the database");
}

// The code and the stored SQLSTATE are set independently: HY999 has no row, so the code falls back
// to 15 while the record keeps HY999. A state shared by several rows takes the lowest: S1000
// stands in rows 15 and 162 and gives 15, 01004 in 19 and 109 and gives 19. A nonzero preset such
// as 43 is not replaced, and of 42S02X just five characters are compared and stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostSqlState,
    ::testing::Values(PostCase{"Absent", nullptr, 0, 15, "S1000"},
                      PostCase{"Empty", "", 0, 15, "S1000"},
                      PostCase{"Known", "42S02", 0, 10, "42S02"},
                      PostCase{"Unknown", "HY999", 0, 15, "HY999"},
                      PostCase{"PresetKept", "42S02", 43, 43, "42S02"},
                      PostCase{"SharedLowestRowS1000", "S1000", 0, 15, "S1000"},
                      PostCase{"SharedLowestRow42000", "42000", 0, 71, "42000"},
                      PostCase{"SharedLowestRow01004", "01004", 0, 19, "01004"},
                      PostCase{"LastRowSearched", "IM501", 0, 184, "IM501"},
                      PostCase{"FiveCharactersCompared", "42S02X", 0, 10, "42S02"}),
    [](const auto &info) { return std::string(info.param.name); });

// 42S02 would set code 10 if there were a list; without one the code stays 0, yet the caller's
// buffer is still cleaned, the line feed becoming a blank.
TEST(PostSqlState, WithoutListCleansTheMessageAndKeepsTheCode)
{
    char message[] = "line\none";
    uint32_t code = 0;
    ERR_PostSqlState(&code, "42S02", message, 0, nullptr);
    EXPECT_EQ(code, 0u);
    EXPECT_STREQ(message, "line one");
}

struct CleanCase {
    const char *name;
    std::string given;
    std::string stored;
};

void PrintTo(const CleanCase &c, std::ostream *os)
{
    *os << c.name;
}

class MessageCleaning : public ::testing::TestWithParam<CleanCase> {};

TEST_P(MessageCleaning, StoresWhatTheClientMaySee)
{
    const CleanCase &c = GetParam();
    // The parameter is const and the post writes into the message, so each case works on its own
    // copy with a terminator added.
    std::vector<char> message(c.given.begin(), c.given.end());
    message.push_back('\0');
    List list;
    uint32_t code = 0;
    ERR_PostSqlState(&code, "S1000", message.data(), 0, &list);
    ASSERT_NE(list.list.first, nullptr);
    EXPECT_EQ(std::string(list.list.first->message), c.stored);
}

// Tab, line feed and carriage return each become one blank, so the length does not change. Bytes
// from 0x80 up must survive even where char is signed and they compare as negative. At most 2047
// characters are stored: 3000 are cut to that, and exactly 2047 pass whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageCleaning,
    ::testing::Values(
        CleanCase{"LineFeedAndTab", "bad\ttable\nname\r", "bad table name "},
        CleanCase{"HighBytesKept", "caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},
        CleanCase{"DeleteKept", "a\x7f", "a\x7f"},
        CleanCase{"CutAt2047", std::string(3000, 'x'), std::string(2047, 'x')},
        CleanCase{"Exactly2047", std::string(2047, 'y'), std::string(2047, 'y')}),
    [](const auto &info) { return std::string(info.param.name); });

// With keep at 0 each post replaces what the list held, so of the codes 22, 15 and 43 just the row
// 43 record is left.
TEST(ErrPost, WithoutKeepOnlyTheLastFailureRemains)
{
    List list;
    ERR_Post(&list, 22);
    ERR_PostText(&list, "first", 15);
    ERR_Post(&list, 43);
    EXPECT_EQ(list.messages(), std::vector<std::string>{"Driver not capable"});
    EXPECT_STREQ(list.list.first->sqlstate, "S1C00");
    // A record made from the table has no database error behind it, so its native code is 0.
    EXPECT_EQ(list.list.first->native_code, 0u);
}

TEST(ErrPost, WithKeepPostsAppendOldestFirst)
{
    List list;
    list.list.keep = 1;
    ERR_Post(&list, 21);
    // The text is the caller's, but the SQLSTATE comes from the table: row 10 gives the 42S02
    // checked below.
    ERR_PostText(&list, "composed by the backend", 10);
    char message[] = "from the database";
    uint32_t code = 0;
    ERR_PostSqlState(&code, "23000", message, 5, &list);
    EXPECT_EQ(list.messages(), (std::vector<std::string>{"Invalid argument value",
                                                         "composed by the backend",
                                                         "from the database"}));
    EXPECT_STREQ(list.list.first->next->sqlstate, "42S02");
    // 63 is the lowest row carrying SQLSTATE 23000.
    EXPECT_EQ(code, 63u);
    ERR_Clear(&list);
    EXPECT_EQ(list.list.first, nullptr);
    // Clearing drops the records but leaves the keep flag, so a list goes on collecting after it
    // has been emptied.
    EXPECT_EQ(list.list.keep, 1u);
}

TEST(ErrPost, CodeOutsideTheTablePostsNothing)
{
    // Code 0 has a row but no text, 185 is the first number past the last row, and 0xFFFFFFFF
    // would pass a signed comparison as -1.
    for (uint32_t code : {0u, 185u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ERR_NewFromCode(code), nullptr);
        List list;
        ERR_Post(&list, code);
        ERR_PostText(&list, "text", code);
        EXPECT_EQ(list.list.first, nullptr);
    }
    // Nothing is asserted here: the calls merely have to return when given a null list.
    ERR_Post(nullptr, 15);
    ERR_Append(nullptr, nullptr);
    ERR_Clear(nullptr);
}

TEST(ErrMove, AppendsInOrderAndEmptiesTheSource)
{
    List target, source;
    // Without keep the second post would replace the first, and the source would hold s2 alone.
    target.list.keep = source.list.keep = 1;
    ERR_PostText(&target, "t1", 15);
    ERR_PostText(&source, "s1", 15);
    ERR_PostText(&source, "s2", 15);
    ERR_Move(&target, &source);
    EXPECT_EQ(target.messages(), (std::vector<std::string>{"t1", "s1", "s2"}));
    EXPECT_EQ(source.list.first, nullptr);

    List empty;
    // The receiving list has keep at 0 and still takes all three records: the flag governs posts,
    // not moves.
    ERR_Move(&empty, &target);
    EXPECT_EQ(empty.messages(), (std::vector<std::string>{"t1", "s1", "s2"}));
    // Moving a list onto itself must change nothing; the count of 3 shows that no record was
    // dropped or doubled.
    ERR_Move(&empty, &empty);
    EXPECT_EQ(ERR_Count(&empty), 3u);
}

TEST(ErrMove, FailedConnectWithoutReceiverGoesToTheEnvironment)
{
    List env, conn;
    PF_CRITSEC lock;
    ERR_PostText(&env, "older", 50);
    ERR_PostText(&conn, "login failed", 66);
    ERR_MoveFailedConnect(&env, &lock, &conn);
    // The environment's keep flag is 0, yet the older record stays, because a failed connect's
    // records are moved rather than posted.
    EXPECT_EQ(env.messages(), (std::vector<std::string>{"older", "login failed"}));
    EXPECT_EQ(conn.list.first, nullptr);
}

TEST(ErrMove, FailedConnectWithReceiverGoesToItsCaller)
{
    List env, conn, mine;
    PF_CRITSEC lock;
    ERR_PostText(&conn, "login failed", 66);
    {
        // The receiver is not passed to the move below; while it is in scope, the move finds it
        // through state the object sets. Leaving the block ends that redirection.
        ERR_CONNECT_RECEIVER receiver(&mine);
        ERR_MoveFailedConnect(&env, &lock, &conn);
    }
    EXPECT_EQ(mine.messages(), std::vector<std::string>{"login failed"});
    EXPECT_EQ(env.list.first, nullptr);
    /* Outside the Connect routine the environment receives them again. */
    ERR_PostText(&conn, "later", 66);
    ERR_MoveFailedConnect(&env, &lock, &conn);
    // The receiver's scope is over, so the same call takes the default path again and the caller's
    // list keeps what it had.
    EXPECT_EQ(env.messages(), std::vector<std::string>{"later"});
    EXPECT_EQ(mine.messages(), std::vector<std::string>{"login failed"});
}

/* Two clients whose connects fail at once each get their own diagnostics. */
TEST(ErrConnectConcurrency, EachFailedConnectKeepsItsOwnRecords)
{
    List env;
    PF_CRITSEC lock;
    constexpr int kRounds = 200;
    // Both threads run this with one shared environment and lock, while the connection and
    // receiving lists are local to each round. The receiver in force therefore has to be
    // particular to the thread.
    auto client = [&](const char *who, std::vector<std::string> *seen) {
        for (int i = 0; i < kRounds; ++i) {
            ERRLIST conn{}, mine{};
            ERR_PostText(&conn, who, 66);
            {
                ERR_CONNECT_RECEIVER receiver(&mine);
                ERR_MoveFailedConnect(&env.list, &lock, &conn);
            }
            // The texts are copied before the list is cleared, which frees the records they live
            // in.
            for (const ERRREC *r = mine.first; r; r = r->next)
                seen->emplace_back(r->message);
            ERR_Clear(&mine);
        }
    };
    std::vector<std::string> seen_a, seen_b;
    std::thread a(client, "client a", &seen_a);
    std::thread b(client, "client b", &seen_b);
    a.join();
    b.join();
    // Equality with 200 copies catches both a lost record and one delivered to the other client.
    EXPECT_EQ(seen_a, std::vector<std::string>(kRounds, "client a"));
    EXPECT_EQ(seen_b, std::vector<std::string>(kRounds, "client b"));
    // A record that missed its receiver would have ended up here.
    EXPECT_EQ(env.list.first, nullptr);
}

TEST(ErrTakeTexts, FormatsMessageThenSqlStateAndClearsTheList)
{
    List list;
    list.list.keep = 1;
    ERR_Post(&list, 21);
    // An empty message yields a null entry rather than a bare prefix, but it still takes its place
    // in the count.
    ERR_PostText(&list, "", 15);
    // The percent sequences must come out unchanged, so the message may be inserted into the form
    // but never used as a format itself.
    ERRREC *native = ERR_New("100% %s %d done", 4711, "HY000");
    ERR_Append(&list, native);
    // The reply carries one native code, that of its first record: 9 is expected below, not the
    // 4711 of the third.
    list.list.first->native_code = 9;
    Texts t(&list, ERR_TEXT_FORM_ODBC, ERR_TEXTS_PER_REPLY);
    ASSERT_EQ(t.rc, 0u);
    ASSERT_EQ(t.count, 3u);
    EXPECT_EQ(t.native, 9u);
    EXPECT_STREQ(t.texts[0], "[ODBC Server]Invalid argument value[SQLSTATE:S1009]");
    EXPECT_EQ(t.texts[1], nullptr);
    EXPECT_STREQ(t.texts[2], "[ODBC Server]100% %s %d done[SQLSTATE:HY000]");
    EXPECT_EQ(list.list.first, nullptr);

    List jdbc;
    // The form alone decides the prefix; the record's text and SQLSTATE are laid out as in the
    // ODBC form.
    ERR_Post(&jdbc, 152);
    Texts j(&jdbc, ERR_TEXT_FORM_JDBC, ERR_TEXTS_PER_REPLY);
    ASSERT_EQ(j.count, 1u);
    EXPECT_STREQ(j.texts[0], "[JDBC Server]Agent needs a newer broker[SQLSTATE:IM927]");
}

TEST(ErrTakeTexts, EmptyListAnswersNoTexts)
{
    List list;
    Texts t(&list, ERR_TEXT_FORM_ODBC, ERR_TEXTS_PER_REPLY);
    // An empty list is an ordinary answer, not an error: success with a zero count and no array.
    EXPECT_EQ(t.rc, 0u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.native, 0u);
    EXPECT_EQ(t.texts, nullptr);
}

TEST(ErrTakeTexts, MoreThanTenRecordsArePagedOldestFirst)
{
    List list;
    list.list.keep = 1;
    for (int i = 1; i <= 23; ++i) {
        // The temporary string ends with this statement while the record is read much later, so
        // ERR_New has to keep its own copy of the text.
        ERRREC *rec = ERR_New(("record " + std::to_string(i)).c_str(), 1000 + i, "S1000");
        ERR_Append(&list, rec);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pages;  /* count, native */
    std::vector<std::string> all;
    // Each call removes the page it returns, so the loop ends with the first empty page. A failing
    // rc leaves the test through the ASSERT instead of looping on.
    for (;;) {
        // Its destructor frees the page at the end of each pass, which is why the texts are copied
        // into all.
        Texts t(&list, ERR_TEXT_FORM_JDBC, ERR_TEXTS_PER_REPLY);
        ASSERT_EQ(t.rc, 0u);
        if (t.count == 0)
            break;
        pages.emplace_back(t.count, t.native);
        for (uint32_t i = 0; i < t.count; ++i)
            all.emplace_back(t.texts[i]);
    }
    // Of 23 records two pages take 10 each and the last takes 3. Each page reports its own first
    // record's native code: records 1, 11 and 21 give 1001, 1011 and 1021.
    EXPECT_EQ(pages, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {10, 1001}, {10, 1011}, {3, 1021}}));
    // Must stop the test on failure, since front and back are undefined on an empty vector.
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all.front(), "[JDBC Server]record 1[SQLSTATE:S1000]");
    EXPECT_EQ(all.back(), "[JDBC Server]record 23[SQLSTATE:S1000]");
}

}  // namespace
