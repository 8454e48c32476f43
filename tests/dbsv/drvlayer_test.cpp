/*
 * Tests of the shared driver-layer operations: Disconnect's order (the
 * connection's statements first), the statement checks of slots 14 and 53,
 * the composites PrepBindExec and ColAttributes over the recording backend
 * (run under ASan/LSan, which catch a row set or a description left behind), the Tables argument classification, the type
 * cache lookups, the option fallback table and the cursor-sensitivity
 * setting.
 */
#include "dbsv/drvlayer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "dbsv/attr.h"
#include "recbackend.h"
#include "rowset/rowset.h"
#include "util/hash.h"

namespace {

using Calls = std::vector<std::string>;

// Gives a test the recording backend and one known statement handle. Tests set recbackend::answers
// to choose what a backend call returns and read recbackend::calls to see which calls were made.
class SharedSlot : public ::testing::Test {
protected:
    void SetUp() override { stmt = recbackend::setup(); }
    void TearDown() override { recbackend::teardown(); }
    uint32_t stmt = 0;
};

/* ---- Disconnect ----------------------------------------------------------- */

std::string hex(uint32_t handle)
{
    // Eight hex digits and the terminator fit in 16 bytes. The padding to eight digits matters, as
    // the text is compared with what the backend records.
    char text[16];
    snprintf(text, sizeof text, "%08x", handle);
    return text;
}

/* Two connections; the first with three statements, the second with one,
 * allocated interleaved so that the first's are not side by side. */
class SharedDisconnect : public SharedSlot {
protected:
    void SetUp() override
    {
        // The base set-up supplies stmt, which is tied to none of the connections made here and so
        // must survive their disconnection.
        SharedSlot::SetUp();
        for (Conn &c : conns)
            handle_alloc(&conn_handles, &c.handle, &c.head);
        // Statement i belongs to connection owner[i]: statements 0, 2 and 3 to the first,
        // statement 1 to the second.
        const int owner[4] = {0, 1, 0, 0};
        for (int i = 0; i < 4; i++) {
            // The head's conn pointer is what ties a statement to its connection; it is set before
            // the statement gets its handle.
            stmts[i].conn = &conns[owner[i]].head;
            handle_alloc(&stmt_handles, &handles[i], &stmts[i]);
        }
    }
    // The connection heads and statement heads are members of the fixture, so they stay in place
    // while the handle tables are in use.
    struct Conn {
        CONN_HEAD head{};
        uint32_t handle = 0;
    };
    Conn conns[2];
    STMT_HEAD stmts[4]{};
    uint32_t handles[4]{};
};

TEST_F(SharedDisconnect, FreesEachStatementOfTheConnectionBeforeTheConnection)
{
    // Only the Disconnect call is set to answer 7, so a result of 7 has to come from it and not
    // from freeing a statement.
    recbackend::answers.disconnect = 7;
    EXPECT_EQ(drv_Disconnect(conns[0].handle), 7) << "the connection's own answer";
    EXPECT_EQ((Calls{"FreeCursor:" + hex(handles[0]), "FreeCursor:" + hex(handles[2]),
                     "FreeCursor:" + hex(handles[3]), "Disconnect:" + hex(conns[0].handle)}),
              recbackend::calls);
    // A lookup that still succeeds shows that only statements pointing at the disconnected
    // connection were freed.
    EXPECT_NE(handle_lookup(&stmt_handles, handles[1]), nullptr) << "the other connection's";
    EXPECT_NE(handle_lookup(&stmt_handles, stmt), nullptr) << "a statement of no connection";
}

TEST_F(SharedDisconnect, ConnectionWithoutStatementsIsOnlyDisconnected)
{
    // Frees the second connection's only statement straight from the handle table. That records no
    // backend call, so the list below holds the disconnect alone.
    handle_free(&stmt_handles, handles[1]);
    EXPECT_EQ(drv_Disconnect(conns[1].handle), 0);
    EXPECT_EQ((Calls{"Disconnect:" + hex(conns[1].handle)}), recbackend::calls);
}

TEST_F(SharedDisconnect, UnknownConnectionAnswers21AndCallsNothing)
{
    // Zero, a statement's handle and a connection handle with an index not allocated here: a valid
    // handle of the wrong table must be refused just like an unknown one.
    for (uint32_t handle : {0u, handles[0], conns[1].handle + 5}) {
        EXPECT_EQ(drv_Disconnect(handle), 21) << hex(handle);
    }
    EXPECT_TRUE(recbackend::calls.empty());
}

TEST_F(SharedSlot, KnownStatementIsNotCapableAndChecksOut)
{
    // A marker value; finding it unchanged afterwards shows that the unsupported slot writes
    // nothing to its output.
    uint16_t value = 0xBEEF;
    EXPECT_EQ(43, drv_Unsupported(stmt, 1, 2, &value));
    EXPECT_EQ(0xBEEF, value);
    EXPECT_EQ(0, drv_CheckStatement(stmt));
    EXPECT_TRUE(recbackend::calls.empty());
}

TEST_F(SharedSlot, UnknownHandlesAnswer21)
{
    /* Another index, another table's tag, no handle at all. */
    const uint32_t handles[] = {stmt + 1, 0xBBBB0000u, 0u};
    // The handle is judged before the capability: slot 14 answers 21 for these handles, although
    // it answers 43 for a known statement.
    for (uint32_t h : handles) {
        uint16_t value = 0xBEEF;
        EXPECT_EQ(21, drv_Unsupported(h, 0, 0, &value)) << std::hex << h;
        EXPECT_EQ(0xBEEF, value);
        EXPECT_EQ(21, drv_CheckStatement(h)) << std::hex << h;
    }
}

/* A heap row set as the dispatcher hands one over: one column, rows rows. */
ROWSET *new_rows(uint32_t rows)
{
    // Allocated on the heap because drv_PrepBindExec takes the row set over; the test does not
    // free it.
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rs, 1);
    rs->ncols = 1;
    rs->cols[0].type = 5;
    rs->cols[0].width = 4;
    RS_AllocRows(rs, rows);
    // The row count is set separately after the rows are allocated. A set made with 3 rows appears
    // as "SetParamData:3" in the expected calls.
    rs->nrows = rows;
    return rs;
}

// One call of drv_PrepBindExec with the backend's answers, the expected result and the expected
// backend calls. A null sql means no text was given, which differs from an empty text.
struct PrepBindExecCase {
    const char *name;
    const char *sql;
    bool with_rows;
    uint16_t count;
    recbackend::Answers answers;
    int expected;
    Calls calls;
};

// googletest uses this operator to print the parameter, so a failure shows the case name instead
// of raw bytes.
std::ostream &operator<<(std::ostream &os, const PrepBindExecCase &c) { return os << c.name; }

// The member pointer picks the one backend call that is to fail; the other answers keep their
// defaults. failing(&Answers::prepare, 68) makes Prepare alone return 68.
recbackend::Answers failing(int recbackend::Answers::*which, int rc)
{
    recbackend::Answers a;
    a.*which = rc;
    return a;
}

// Each input controls its own step: null text skips Prepare, a missing row set skips SetParamData,
// and a count of 0 skips SetParamInfo. Execute runs unless an earlier step fails, and the first
// nonzero answer becomes the result with no further calls.
const PrepBindExecCase prep_bind_exec_cases[] = {
    {"all_steps", "select 1", true, 2, {}, 0,
     {"Prepare:select 1", "SetParamData:3", "SetParamInfo:2", "Execute"}},
    {"nothing_given_only_executes", nullptr, false, 0, {}, 0, {"Execute"}},
    {"empty_text_is_prepared", "", false, 0, {}, 0, {"Prepare:", "Execute"}},
    {"rows_without_text", nullptr, true, 0, {}, 0, {"SetParamData:3", "Execute"}},
    {"descriptions_without_rows", nullptr, false, 1, {}, 0, {"SetParamInfo:1", "Execute"}},
    {"prepare_fails_rows_released_here", "bad", true, 2,
     failing(&recbackend::Answers::prepare, 68), 68, {"Prepare:bad"}},
    {"prepare_fails_without_rows", "bad", false, 0,
     failing(&recbackend::Answers::prepare, 68), 68, {"Prepare:bad"}},
    {"set_param_data_fails", "q", true, 2, failing(&recbackend::Answers::set_param_data, 21), 21,
     {"Prepare:q", "SetParamData:3"}},
    {"set_param_info_fails", "q", true, 2, failing(&recbackend::Answers::set_param_info, 16), 16,
     {"Prepare:q", "SetParamData:3", "SetParamInfo:2"}},
    {"execute_answer_is_the_result", "q", false, 0, failing(&recbackend::Answers::execute, 3), 3,
     {"Prepare:q", "Execute"}},
};

class PrepBindExec : public SharedSlot,
                     public ::testing::WithParamInterface<PrepBindExecCase> {};

TEST_P(PrepBindExec, StepsInOrderUpToTheFirstFailure)
{
    const PrepBindExecCase &c = GetParam();
    recbackend::answers = c.answers;
    // The descriptions are passed in every case, even with a count of 0, so it is the count and
    // not the pointer that decides whether SetParamInfo is called.
    PARAMDESC params[2] = {{4, 4, 10, 0, 1}, {12, 1, 20, 0, 1}};
    // Ownership passes with the call, whatever the outcome. When Prepare fails, the row set has
    // not reached the backend yet, so drv_PrepBindExec has to release it itself.
    ROWSET *rows = c.with_rows ? new_rows(3) : nullptr;
    EXPECT_EQ(c.expected, drv_PrepBindExec(stmt, c.sql, rows, c.count, params));
    EXPECT_EQ(c.calls, recbackend::calls);
    /* Every row set is gone by now: LSan reports one that is not. */
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepBindExec, ::testing::ValuesIn(prep_bind_exec_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Releases what drv_ColAttributes hands its caller. The values go before the list, since the list
// holds the only pointers to them. With no attributes and a null list, the loop does nothing and
// free accepts the null.
void free_results(uint16_t columns, COLDESC *descs, uint16_t attributes, ATTR *list)
{
    RS_FreeColDescs(descs, columns);
    for (uint16_t i = 0; i < attributes; i++)
        attr_free_value(&list[i].value);
    free(list);
}

TEST_F(SharedSlot, ColAttributesGivesColumnsAndCompactedList)
{
    recbackend::column_count = 3;
    // The counts start at 99 so that a count left unwritten cannot pass for a correct one.
    uint16_t columns = 99, attributes = 99;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    ASSERT_EQ(0, drv_ColAttributes(stmt, &columns, &attributes, &descs, &list));
    EXPECT_EQ((Calls{"GetColDescs", "Matrix:3"}), recbackend::calls);
    // Stops the test on a wrong count, because the next line reads the third description.
    ASSERT_EQ(3, columns);
    EXPECT_STREQ("C3", descs[2].name);
    /* 10: the default alone; 14: the default and each column's own text;
     * 1053: the default, its column entries being negative. */
    struct {
        // Column 0 stands for the default and 1 to 3 for the columns themselves. A null text means
        // that the value is not compared.
        uint16_t column;
        int16_t attribute;
        const char *text;
    } want[] = {{0, 10, nullptr}, {0, 14, ""}, {1, 14, "C1"}, {2, 14, "C2"}, {3, 14, "C3"},
                {0, 1053, nullptr}};
    // Three attributes over columns 0 to 3 could make 12 entries; 6 remain after compaction. The
    // match must be exact before the loop indexes the list by the length of want.
    ASSERT_EQ(std::size(want), attributes);
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].column, list[i].column);
        EXPECT_EQ(want[i].attribute, list[i].attribute);
        if (want[i].text) {
            EXPECT_STREQ(want[i].text, list[i].value.text);
        }
    }
    free_results(columns, descs, attributes, list);
}

TEST_F(SharedSlot, ColAttributesWithAnOutMissingTouchesNothing)
{
    // Leaves out one of the four outputs per round. The other three must keep their markers, so
    // the check for missing outputs comes before anything is written.
    for (int missing = 0; missing < 4; missing++) {
        SCOPED_TRACE(missing);
        uint16_t columns = 99, attributes = 98;
        // Pointing the outputs at real objects makes even a reset to null visible.
        COLDESC sentinel_desc{};
        ATTR sentinel_attr{};
        COLDESC *descs = &sentinel_desc;
        ATTR *list = &sentinel_attr;
        EXPECT_EQ(21, drv_ColAttributes(stmt, missing == 0 ? nullptr : &columns,
                                        missing == 1 ? nullptr : &attributes,
                                        missing == 2 ? nullptr : &descs,
                                        missing == 3 ? nullptr : &list));
        EXPECT_EQ(99, columns);
        EXPECT_EQ(98, attributes);
        EXPECT_EQ(&sentinel_desc, descs);
        EXPECT_EQ(&sentinel_attr, list);
    }
    EXPECT_TRUE(recbackend::calls.empty());
}

TEST_F(SharedSlot, ColAttributesOfUnknownStatementCallsNothing)
{
    uint16_t columns = 99, attributes = 98;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    EXPECT_EQ(21, drv_ColAttributes(stmt + 1, &columns, &attributes, &descs, &list));
    // The count is still 99, so an unknown handle is refused before the outputs are cleared. With
    // a known statement and a failing backend they are cleared to zero.
    EXPECT_EQ(99, columns);
    EXPECT_TRUE(recbackend::calls.empty());
}

TEST_F(SharedSlot, ColAttributesPassesTheBackendsFirstError)
{
    // Failing the first backend step must leave empty outputs and keep the attribute matrix from
    // being asked for.
    recbackend::answers.get_col_descs = 22;
    uint16_t columns = 99, attributes = 98;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    EXPECT_EQ(22, drv_ColAttributes(stmt, &columns, &attributes, &descs, &list));
    EXPECT_EQ((Calls{"GetColDescs"}), recbackend::calls);
    EXPECT_EQ(0, columns);
    EXPECT_EQ(0, attributes);
    EXPECT_EQ(nullptr, descs);
    EXPECT_EQ(nullptr, list);

    recbackend::calls.clear();
    // The earlier failure has to be taken back, or GetColDescs would fail again and the matrix
    // step would not be reached.
    recbackend::answers = {};
    recbackend::answers.matrix = 16;
    EXPECT_EQ(16, drv_ColAttributes(stmt, &columns, &attributes, &descs, &list));
    // Two is the backend's column count when a test does not set one.
    EXPECT_EQ((Calls{"GetColDescs", "Matrix:2"}), recbackend::calls);
    EXPECT_EQ(0, attributes);
    EXPECT_EQ(nullptr, list);
    /* The descriptions made so far are the caller's, as every out block. */
    free_results(columns, descs, attributes, list);
}

// The expected value is a set of bits: 1 for catalogs, 2 for schemas, 4 for tables and 8 for table
// types.
struct TablesCase {
    const char *catalog, *schema, *table, *type;
    uint16_t expected;
};

std::ostream &operator<<(std::ostream &os, const TablesCase &c)
{
    // Keeps a null argument apart from an empty one in messages, although both classify alike.
    auto show = [](const char *t) { return t ? std::string("\"") + t + "\"" : std::string("none"); };
    return os << show(c.catalog) << ',' << show(c.schema) << ',' << show(c.table) << ','
              << show(c.type);
}

// A catalog or schema bit needs the other names empty but ignores the type, while the type bit
// needs all three names empty. So "%" as both table and type gives 4: the table keeps its bit and
// the type loses its own.
const TablesCase tables_cases[] = {
    /* Each lone "%" alone. */
    {"%", "", "", "", 1},
    {"%", nullptr, nullptr, nullptr, 1},
    {"", "%", "", "", 2},
    {nullptr, "%", nullptr, nullptr, 2},
    {"", "", "%", "", 4},
    {"", "", "", "%", 8},
    {nullptr, nullptr, nullptr, "%", 8},
    /* A lone "%" catalog or schema with a name beside it: no enumeration. */
    {"%", "dbo", "", "", 0},
    {"%", "", "t", "", 0},
    {"%", "%", "", "", 0},
    {"%", "", "%", "", 0},
    {"cat", "%", "", "", 0},
    {"", "%", "t", "", 0},
    {"", "%", "%", "", 0},
    {"%", "%", "%", "%", 0},
    /* A table type beside a lone "%" catalog or schema does not count. */
    {"%", "", "", "TABLE", 1},
    {"", "%", "", "'VIEW'", 2},
    /* A lone "%" table type with any other argument given loses its bit. */
    {"", "", "t", "%", 0},
    {"c", "", "", "%", 0},
    {"", "s", "", "%", 0},
    {"", "", "%", "%", 4},
    {"", "", "%", "TABLE", 4},
    /* Not a lone "%". */
    {"%%", "", "", "", 0},
    {"%a", "", "", "", 0},
    {"", " %", "", "", 0},
    {"", "", "", "", 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

class ClassifyTablesArgs : public ::testing::TestWithParam<TablesCase> {};

TEST_P(ClassifyTablesArgs, LonePercentBits)
{
    const TablesCase &c = GetParam();
    std::string texts[4];
    const char *given[4] = {c.catalog, c.schema, c.table, c.type};
    // The fields are not const, so they point into writable copies in texts. An argument not given
    // stays null instead of becoming an empty string.
    char *fields[4] = {};
    for (int i = 0; i < 4; i++)
        if (given[i]) {
            texts[i] = given[i];
            fields[i] = texts[i].data();
        }
    CAT_TABLES args{fields[0], fields[1], fields[2], fields[3]};
    EXPECT_EQ(c.expected, drv_ClassifyTablesArgs(&args));
    /* The arguments are read only. */
    for (int i = 0; i < 4; i++)
        if (given[i]) {
            EXPECT_STREQ(given[i], texts[i].c_str());
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyTablesArgs, ::testing::ValuesIn(tables_cases));

TEST(ClassifyTablesArgsInput, NoArgumentsClassifyAsNothing)
{
    EXPECT_EQ(0, drv_ClassifyTablesArgs(nullptr));
}

/* A cache as a backend fills it: 100 buckets, 2-byte SQL types. */
class TypeCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Buckets and key length come from the shared constants, so the test cache has the layout
        // that the lookup functions expect.
        cache = hash_create(TYPECACHE_BUCKETS, TYPECACHE_KEY_LENGTH);
        put(12, "VARCHAR", "'", "'");
        put(-9, "NVARCHAR", "N'", "'");
        put(93, "TIMESTAMP", "{ts '", "'}");
        put(12, "TEXT", "\"", "\"");  /* a later row of the same type wins */
    }
    void TearDown() override
    {
        // The entries are freed one by one first, because destroying the table would lose the last
        // pointers to them.
        hash_foreach(
            cache, [](void *value, const void *, void *) { free(value); return 0; }, nullptr);
        hash_destroy(cache);
    }
    void put(int16_t type, const char *name, const char *prefix, const char *suffix)
    {
        auto *e = static_cast<TYPECACHE_ENTRY *>(calloc(1, sizeof(TYPECACHE_ENTRY)));
        snprintf(e->type_name, sizeof e->type_name, "%s", name);
        snprintf(e->literal_prefix, sizeof e->literal_prefix, "%s", prefix);
        snprintf(e->literal_suffix, sizeof e->literal_suffix, "%s", suffix);
        // Frees the entry about to be replaced, as when TEXT takes the place of VARCHAR under type
        // 12. For a new type there is nothing to free, and the put must follow at once so that no
        // freed pointer stays in the table.
        free(hash_get(cache, &type));
        hash_put(cache, &type, e);
    }
    HASH_TABLE *cache = nullptr;
};

TEST_F(TypeCache, LooksUpByLow16BitsOfTheType)
{
    // As 32 bits, -9 is 0xFFFFFFF7, and its low half equals that of 0xFFF7, so both find NVARCHAR.
    // 0x1005D keeps 0x005D, which is 93. Type 4 is not in the cache and gives empty texts.
    struct {
        uint32_t type;
        const char *name, *prefix, *suffix;
    } cases[] = {
        {12, "TEXT", "\"", "\""},
        {static_cast<uint32_t>(-9), "NVARCHAR", "N'", "'"},
        {0xFFF7, "NVARCHAR", "N'", "'"},
        {0x1005D, "TIMESTAMP", "{ts '", "'}"},
        {4, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.name, drv_TypeCacheName(cache, c.type));
        EXPECT_STREQ(c.prefix, drv_TypeCacheLiteral(cache, c.type, 0));
        EXPECT_STREQ(c.suffix, drv_TypeCacheLiteral(cache, c.type, 1));
        // Any nonzero selector means the suffix, so 7 must act like 1.
        EXPECT_STREQ(c.suffix, drv_TypeCacheLiteral(cache, c.type, 7));
    }
}

// Without a cache the answer is an empty text and not null, so a caller can use the result as a
// string directly.
TEST(TypeCacheAbsent, AnswersEmptyTexts)
{
    EXPECT_STREQ("", drv_TypeCacheName(nullptr, 12));
    EXPECT_STREQ("", drv_TypeCacheLiteral(nullptr, 12, 0));
    EXPECT_STREQ("", drv_TypeCacheLiteral(nullptr, 12, 1));
}

// Copies a list up to its end mark, which is left out. A null list becomes an empty vector, so an
// option without an entry compares equal to {}.
std::vector<int32_t> until_end(const int32_t *list)
{
    std::vector<int32_t> out;
    while (list && *list != DRV_LIST_END)
        out.push_back(*list++);
    return out;
}

TEST(OptionFallback, RowsOfTheNegotiatedOptions)
{
    struct {
        uint32_t option;
        uint32_t info_type;
        std::vector<int32_t> fallback;
    } cases[] = {
        {7, 43, {2, 3, 4, 3}},
        {6, 44, {2, 1, 3, 1}},
        {0, 0, {}},
        {5, 0, {}},
        {0x32030007, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        // Both outputs start at non-null markers. An unknown option must overwrite them with null;
        // a marker left in place would read as {1} instead of {}.
        const int32_t sentinel_list[] = {1, DRV_LIST_END};
        const OPTION_PAIR sentinel_pairs[] = {{1, 1}, {DRV_LIST_END, DRV_LIST_END}};
        const int32_t *fallback = sentinel_list;
        const OPTION_PAIR *pairs = sentinel_pairs;
        EXPECT_EQ(c.info_type, drv_FindOptionEntry(c.option, &fallback, &pairs));
        EXPECT_EQ(c.fallback, until_end(fallback));
        // The pair list has to be null exactly when the option has no entry.
        EXPECT_EQ(c.info_type == 0, pairs == nullptr);
    }
}

// With direction 0 the key is a bit and the answer its value; otherwise the key is a value and the
// answer its bit.
struct PairCase {
    uint32_t option;
    uint32_t key;
    uint32_t direction;
    int32_t expected;
};

std::ostream &operator<<(std::ostream &os, const PairCase &c)
{
    return os << "option " << c.option << " key " << c.key << " direction " << c.direction;
}

// Under option 7, value 3 gives bit 4 and bit 8 gives value 4. Key 3 with direction 0 finds
// nothing: it combines bits 1 and 2, and only a whole key matches.
const PairCase pair_cases[] = {
    /* Concurrency: read-only 1, lock 2, row versions 3, values 4. */
    {7, 3, 1, 4},
    {7, 1, 1, 1},
    {7, 4, 1, 8},
    {7, 8, 0, 4},
    {7, 2, 0, 2},
    {7, 5, 1, -999},
    {7, 3, 0, -999},
    /* Cursor type: forward-only 0, keyset 1, dynamic 2, static 3. */
    {6, 16, 0, 3},
    {6, 0, 1, 1},
    {6, 3, 1, 16},
    {6, 1, 0, 0},
    {6, 8, 0, -999},
    {6, 99, 1, -999},
    /* Any nonzero direction asks for the bit. */
    {6, 2, 7, 4},
    /* The end mark itself is no entry. */
    {6, static_cast<uint32_t>(-999), 1, -999},
    {6, static_cast<uint32_t>(-999), 0, -999},
    /* An option with no pairs. */
    {5, 1, 1, -999},
};

class FindValuePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(FindValuePair, PairedValueOrEndMark)
{
    const PairCase &c = GetParam();
    const OPTION_PAIR *pairs = nullptr;
    // The fallback output may be null when only the pairs are wanted. For option 5 the pairs come
    // back null, and the search below must answer -999 for that as well.
    drv_FindOptionEntry(c.option, nullptr, &pairs);
    int32_t got = drv_FindValuePair(c.key, pairs, c.direction);
    EXPECT_EQ(c.expected, got);
    if (c.expected == -999) {
        EXPECT_LT(got, 0);  // compares as a negative number, not as 4294966297
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindValuePair, ::testing::ValuesIn(pair_cases));

TEST(CursorSensitivity, FirstCharacterDecides)
{
    // Only the first character counts, in either case: d gives 2, h gives 1, and anything else,
    // even a leading blank, gives 0. The byte 0xE9 is negative where char is signed, so it checks
    // that such a character is handled too.
    struct {
        const char *text;
        uint32_t expected;
    } cases[] = {
        {"d", 2}, {"D", 2}, {"disabled", 2}, {"DISABLED", 2}, {"h", 1}, {"H", 1},
        {"high", 1}, {"low", 0}, {"L", 0}, {"", 0}, {nullptr, 0}, {" d", 0},
        {"x", 0}, {"\xE9", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        EXPECT_EQ(c.expected, drv_ParseCursorSensitivity(c.text));
    }
}

TEST(CursorSensitivity, NamesForMessages)
{
    EXPECT_STREQ("LOW", drv_CursorSensitivityName(0));
    EXPECT_STREQ("HIGH", drv_CursorSensitivityName(1));
    EXPECT_STREQ("DISABLED", drv_CursorSensitivityName(2));
    // A number past the last setting gives an empty text, not null, so it can go into a message as
    // it is.
    EXPECT_STREQ("", drv_CursorSensitivityName(3));
}

}  // namespace
