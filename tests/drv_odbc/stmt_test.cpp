/*
 * Tests of the ODBC backend's statements: allocation before and after the
 * agent attribute, classification of SQL text, prepare, the descriptions of
 * result columns and parameters on the rig's drivers, cursor names and the
 * release of statements by FreeCursor and by Disconnect.
 */
#include "drv_odbc/stmt_rig.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/* AllocCursor refuses until a client has asked the agent attribute, posts
 * the refusal on the connection, and makes nothing. */
TEST_F(OdbcEnv, AllocCursorWaitsForTheAgentAttribute)
{
    // The test runs on OdbcEnv because OdbcStmtEnv's SetUp asks the attribute itself. Clearing the
    // global here makes sure the test starts in the refusing state whatever ran before.
    odbc_broker_asked = 0;
    uint32_t conn = 0;
    ASSERT_EQ(connect(sqlite_dsn(false), &conn), 0) << errors_of(env_);
    // Starts at a value that is neither 0 nor a handle, so the check for 0 below proves that the
    // refused call wrote the output.
    uint32_t stmt = 99;
    EXPECT_EQ(ODBC_AllocCursor(conn, &stmt), 152);
    EXPECT_EQ(stmt, 0u);
    EXPECT_NE(errors_of(conn).find("Agent needs a newer broker"), std::string::npos);
    // Capacity less free entries is the number of handles in use; 0 shows that the refusal left no
    // half-made statement in the table.
    EXPECT_EQ(stmt_handles.capacity - stmt_handles.free_count, 0u);

    char text[8] = {};
    uint16_t length = 0;
    // This code differs from the accepted one only in its last digit. It answers 1, and the
    // allocation after it is still refused, so the global depends on the exact attribute and not
    // on GetInfo being called.
    EXPECT_EQ(ODBC_GetInfo(env_, 0x11010001, text, sizeof text, &length), 1);
    EXPECT_EQ(ODBC_AllocCursor(conn, &stmt), 152) << "another attribute unlocks nothing";
    ASSERT_EQ(ODBC_GetInfo(env_, 0x11010000, text, sizeof text, &length), 0);
    EXPECT_STREQ(text, "odbc");
    EXPECT_EQ(length, 4);
    EXPECT_EQ(odbc_broker_asked, 0x11010000u);
    ASSERT_EQ(ODBC_AllocCursor(conn, &stmt), 0) << errors_of(conn);
    // The upper half of a statement handle is a fixed mark. The handle 0xCCCC0999 used by later
    // tests carries it too, so those calls are refused for an unknown statement and not for the
    // wrong kind of handle.
    EXPECT_EQ(stmt >> 16, 0xCCCCu);
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    // The handle is unknown as soon as it is freed, so a second release answers 21 and touches
    // nothing.
    EXPECT_EQ(ODBC_FreeCursor(stmt), 21);
    EXPECT_EQ(ODBC_AllocCursor(0x12345678, &stmt), 21);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

// Kind 1 is a SELECT, 2 an INSERT, UPDATE or DELETE, 3 anything else. The rows fix the limits:
// blanks before the keyword are skipped, and so are opening parentheses before a SELECT, but a
// blank ahead of the parenthesis gives 3, as does a parenthesised INSERT. The keyword has to be a
// whole word, so SELECTED is 3, and an empty text is 3 as well.
TEST(OdbcClassify, KindOfStatementByItsFirstKeyword)
{
    const struct {
        const char *sql;
        int16_t kind;
    } cases[] = {
        {"SELECT 1", 1},          {"   select * from t", 1}, {"((SELECT 1))", 1},
        {" (SELECT 1)", 3},       {"update t set a = 1", 2}, {"INSERT INTO t VALUES (1)", 2},
        {"\tDelete from t", 2},   {"(INSERT INTO t VALUES (1))", 3},
        {"SELECTED", 3},          {"CREATE TABLE t (a int)", 3}, {"", 3},
    };
    for (const auto &c : cases) {
        SQLINFO info{};
        ASSERT_EQ(ODBC_ClassifySQL(&info, c.sql), 0);
        EXPECT_EQ(info.kind, c.kind) << c.sql;
        // Both texts equal the input but live in separate buffers, so a change to the text that is
        // executed cannot reach the one kept as given.
        EXPECT_STREQ(info.text, c.sql);
        EXPECT_STREQ(info.exec_text, c.sql);
        EXPECT_NE(info.text, info.exec_text);
        RS_FreeSqlInfoTexts(&info);
    }
}

/* One expected description, written from the value-type table. */
struct COL {
    // Compared in full. The last PostgreSQL column shows the limit: its expected name is cut after
    // 39 characters.
    std::string name;
    int16_t sql_type;
    // Equal to sql_type except in the JETFIX case, where a BIGINT keeps sql_type -5 and is
    // reported as 2.
    int32_t reported_type;
    uint32_t flags, precision;
    uint16_t scale;
    // The display size is what a client needs to show the value, while width is the size of its
    // slot in bytes. They part for texts and binaries: a narrow varchar(30) shows 30 characters in
    // 30 * 4 + 1 = 121 bytes, and a binary cut to 1000 bytes shows 2000 hex digits in 1000 + 4 =
    // 1004 bytes.
    uint32_t display_size, value_type, width;
};

// The descriptions are matched by position, so want has to be in the order of the table's columns.
// A wrong count returns before the loop, which keeps the index inside both arrays; it ends only
// this function, and the calling test goes on to release the descriptions.
void expect_descs(const COLDESC *d, uint16_t n, const std::vector<COL> &want, const char *label)
{
    ASSERT_EQ(n, want.size()) << label;
    for (uint16_t i = 0; i < n; ++i) {
        const COL &w = want[i];
        // Adds the case and the column to every failure reported in this turn of the loop, since
        // the checks below show only numbers.
        SCOPED_TRACE(std::string(label) + " column " + w.name);
        EXPECT_EQ(d[i].name, w.name);
        EXPECT_EQ(d[i].sql_type, w.sql_type);
        EXPECT_EQ(d[i].reported_type, w.reported_type);
        EXPECT_EQ(d[i].flags, w.flags);
        EXPECT_EQ(d[i].precision, w.precision);
        EXPECT_EQ(d[i].scale, w.scale);
        EXPECT_EQ(d[i].display_size, w.display_size);
        EXPECT_EQ(d[i].value_type, w.value_type);
        EXPECT_EQ(d[i].width, w.width);
    }
}

// A temporary table belongs to its session, so each case can create the same name anew on its own
// connection and nothing has to be dropped. SELECT * returns the columns in this order, which
// PG_NARROW has to follow.
const char *PG_TABLE =
    "CREATE TEMP TABLE every_type (c_int2 smallint, c_int4 integer, c_int8 bigint, "
    "c_num numeric(12,3), c_real real, c_float8 double precision, c_char char(10), "
    "c_varchar varchar(30), c_text text, c_bytea bytea, c_date date, c_time time, "
    "c_ts timestamp, c_bool boolean, c_uuid uuid, c_interval interval, c_money money, "
    "c_varchar_big varchar(8000), this_column_name_is_longer_than_forty_characters integer)";

/* The PostgreSQL drivers for a narrow client (BIGINT and NUMERIC as text,
 * narrow texts with 4 bytes a character, long columns sized by the long-data
 * limit whatever size the driver gives, booleans as the driver's VARCHAR(5)). */
const std::vector<COL> PG_NARROW = {
    {"c_int2", 5, 5, 0x21, 5, 0, 6, 4, 2},
    {"c_int4", 4, 4, 0x21, 10, 0, 11, 5, 4},
    {"c_int8", -5, -5, 0x21, 19, 0, 21, 17, 21},
    {"c_num", 2, 2, 0x21, 12, 3, 14, 17, 14},
    {"c_real", 7, 7, 0x21, 9, 0, 13, 9, 4},
    {"c_float8", 6, 6, 0x21, 17, 0, 15, 10, 8},
    {"c_char", 1, 1, 0x21, 10, 0, 10, 17, 41},
    {"c_varchar", 12, 12, 0x21, 30, 0, 30, 17, 121},
    {"c_text", -1, -1, 0x21, 8190, 0, 60000, 20, 60005},
    {"c_bytea", -4, -4, 0x21, 0, 0, 120000, 23, 60004},
    {"c_date", 9, 9, 0x21, 10, 0, 10, 11, 6},
    {"c_time", 10, 10, 0x21, 8, 6, 8, 12, 6},
    {"c_ts", 11, 11, 0x21, 26, 6, 26, 13, 16},
    {"c_bool", 12, 12, 0x21, 5, 0, 5, 17, 21},
    {"c_uuid", -11, -11, 0x21, 37, 0, 37, 17, 38},
    {"c_interval", 12, 12, 0x21, 32, 0, 32, 17, 129},
    {"c_money", 6, 6, 0x21, 10, 0, 15, 10, 8},
    {"c_varchar_big", -1, -1, 0x21, 8000, 0, 60000, 20, 60005},
    {"this_column_name_is_longer_than_forty_c", 4, 4, 0x21, 10, 0, 11, 5, 4},
};

/* The Unicode driver for a wide client: wide texts with 2 units a character,
 * a wide long text's characters half of the byte limit. */
std::vector<COL> pg_wide()
{
    std::vector<COL> rows = PG_NARROW;
    // Widths follow from 2 bytes a unit and one byte more: 30 * 2 + 1 = 61 for varchar(30), 32 * 2
    // + 1 = 65 for the interval. The long texts show half of the narrow 60000, thus 30000, and
    // their slots are 5 bytes larger, 30005.
    std::map<std::string, COL> wide = {
        {"c_char", {"c_char", -8, -8, 0x21, 10, 0, 10, 25, 21}},
        {"c_varchar", {"c_varchar", -9, -9, 0x21, 30, 0, 30, 25, 61}},
        {"c_text", {"c_text", -10, -10, 0x21, 8190, 0, 30000, 27, 30005}},
        {"c_interval", {"c_interval", -9, -9, 0x21, 32, 0, 32, 25, 65}},
        {"c_varchar_big", {"c_varchar_big", -10, -10, 0x21, 8000, 0, 30000, 27, 30005}},
    };
    // The name is looked up with count first because operator[] on a missing name would insert an
    // empty description and assign it to the row.
    for (COL &c : rows)
        if (wide.count(c.name))
            c = wide[c.name];
    return rows;
}

// The type names are more varied than in the PostgreSQL table and include foo, which is no SQL
// type: it is expected as a VARCHAR of 255 with a slot of 255 * 4 + 1 = 1021 bytes. The order has
// to match the SQLITE rows.
const char *SQLITE_TABLE =
    "CREATE TEMP TABLE every_type (c_int2 smallint, c_int4 integer, c_int8 bigint, "
    "c_num numeric(12,3), c_real real, c_float8 double, c_char char(10), c_varchar varchar(30), "
    "c_text text, c_blob blob, c_date date, c_time time, c_ts timestamp, c_bit bit, "
    "c_tinyint tinyint, c_wchar nchar(5), c_wvarchar nvarchar(7), c_longvarchar longvarchar, "
    "c_longvarbinary longvarbinary, c_varbinary varbinary(9), c_binary binary(4), "
    "c_decimal decimal(8,2), c_float float, c_other foo, c_varchar_big varchar(8000))";

/* SQLite: a VARCHAR above its largest (255) is a long text. */
const std::vector<COL> SQLITE = {
    {"c_int2", 5, 5, 0x21, 6, 0, 6, 4, 2},
    {"c_int4", 4, 4, 0x21, 10, 0, 11, 5, 4},
    {"c_int8", -5, -5, 0x21, 20, 0, 22, 17, 22},
    {"c_num", 8, 8, 0x21, 12, 0, 15, 10, 8},
    {"c_real", 8, 8, 0x21, 54, 0, 15, 10, 8},
    {"c_float8", 8, 8, 0x21, 54, 0, 15, 10, 8},
    {"c_char", 12, 12, 0x21, 10, 0, 10, 17, 41},
    {"c_varchar", 12, 12, 0x21, 30, 0, 30, 17, 121},
    {"c_text", -1, -1, 0x21, 65536, 0, 60000, 20, 60005},
    {"c_blob", -2, -2, 0x21, 255, 0, 510, 23, 259},
    {"c_date", 9, 9, 0x21, 10, 0, 10, 11, 6},
    {"c_time", 10, 10, 0x21, 8, 0, 8, 12, 6},
    {"c_ts", 11, 11, 0x21, 32, 0, 32, 13, 16},
    {"c_bit", -7, -7, 0x21, 1, 0, 3, 3, 1},
    {"c_tinyint", -6, -6, 0x21, 4, 0, 4, 3, 1},
    {"c_wchar", 12, 12, 0x21, 5, 0, 5, 17, 21},
    {"c_wvarchar", 12, 12, 0x21, 7, 0, 7, 17, 29},
    {"c_longvarchar", -1, -1, 0x21, 65536, 0, 60000, 20, 60005},
    {"c_longvarbinary", -4, -4, 0x21, 65536, 0, 120000, 23, 60004},
    {"c_varbinary", -3, -3, 0x21, 9, 0, 18, 23, 13},
    {"c_binary", 12, 12, 0x21, 4, 0, 4, 17, 17},
    {"c_decimal", 12, 12, 0x21, 8, 0, 8, 17, 33},
    {"c_float", 8, 8, 0x21, 54, 0, 15, 10, 8},
    {"c_other", 12, 12, 0x21, 255, 0, 255, 17, 1021},
    {"c_varchar_big", -1, -1, 0x21, 8000, 0, 60000, 20, 60005},
};

// Takes the rows by value, so the shared table stays as it is, and replaces whole rows by name
// without moving them. A changed row whose name matches none is dropped silently, so a misspelt
// name leaves the old expectation in force.
std::vector<COL> with(std::vector<COL> rows, const std::vector<COL> &changed)
{
    for (const COL &c : changed)
        for (COL &r : rows)
            if (r.name == c.name)
                r = c;
    return rows;
}

// At most one setting is applied in a case, each at its own level: JETFIX is a global set before
// connecting, LONG_DATA_LARGE and MAX_VARCHAR_20 act on the connection, and the two MAX_LENGTH
// values on the statement. All of them have to be in place before Prepare, which makes the
// descriptions.
enum class SETTING {
    NONE,
    JETFIX,
    LONG_DATA_LARGE,
    MAX_LENGTH_1000,
    MAX_LENGTH_100,
    MAX_VARCHAR_20
};

// One run of the describe test: where to connect, which table to create, the single setting to
// change and the descriptions expected from it.
struct DESCRIBE_CASE {
    // Also becomes part of the test's name, so it has to be unique in the table and made only of
    // characters that are allowed in an identifier.
    const char *label;
    // A function and not a finished spec: the table below is built during static initialisation,
    // whereas the call is made in the body of the test, after the fixture's SetUp.
    CONNECT_SPEC (*target)(bool wide);
    bool wide;
    const char *ddl;
    SETTING setting;
    std::vector<COL> rows;
};
// Found by the test framework through the argument's namespace, so it has to stay in the same one
// as the struct. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const DESCRIBE_CASE &c, std::ostream *os) { *os << c.label; }

// Has the signature that DESCRIBE_CASE::target needs. It lets the Unicode driver run with a narrow
// client, a pairing expected to give the same rows as the ANSI driver.
CONNECT_SPEC pg_unicode_string(bool wide)
{
    CONNECT_SPEC spec = pg_string(wide);
    spec.connect_string = pg_connect_string("Unicode", rig().password);
    return spec;
}

// Built from PG_NARROW and SQLITE, which must stay defined above it, since objects of one source
// file are initialised in order. Large long data gives width 0, as the value is not carried in the
// row, and a binary shows twice the limit: 2 * 2147483643 = 4294967286. With a limit of 100,
// varchar(30) may need 30 * 4 = 120 bytes and turns into long text of 100 + 5 = 105 bytes, while
// char(10) needs 40 and stays. With a largest VARCHAR of 20 the slot is 20 * 4 + 1 = 81.
const DESCRIBE_CASE DESCRIBE_CASES[] = {
    {"PgAnsi", pg_dsn, false, PG_TABLE, SETTING::NONE, PG_NARROW},
    {"PgUnicodeWide", pg_dsn, true, PG_TABLE, SETTING::NONE, pg_wide()},
    {"PgUnicodeNarrowClient", pg_unicode_string, false, PG_TABLE, SETTING::NONE, PG_NARROW},
    {"SqliteNarrow", sqlite_dsn, false, SQLITE_TABLE, SETTING::NONE, SQLITE},
    {"SqliteWide", sqlite_dsn, true, SQLITE_TABLE, SETTING::NONE, SQLITE},
    {"PgJetfixBigintAsNumeric", pg_dsn, false, PG_TABLE, SETTING::JETFIX,
     with(PG_NARROW, {{"c_int8", -5, 2, 0x21, 19, 0, 21, 17, 21}})},
    {"PgLargeLongDataLeavesLongValuesOut", pg_dsn, false, PG_TABLE, SETTING::LONG_DATA_LARGE,
     with(PG_NARROW, {{"c_text", -1, -1, 0x21, 8190, 0, 2147483643, 20, 0},
                      {"c_bytea", -4, -4, 0x21, 0, 0, 4294967286, 23, 0},
                      {"c_varchar_big", -1, -1, 0x21, 8000, 0, 2147483643, 20, 0}})},
    {"SqliteLargeLongData", sqlite_dsn, false, SQLITE_TABLE, SETTING::LONG_DATA_LARGE,
     /* The SQLite driver's maximum length (10^9) is the limit then. */
     with(SQLITE, {{"c_text", -1, -1, 0x21, 65536, 0, 1000000000, 20, 0},
                   {"c_longvarchar", -1, -1, 0x21, 65536, 0, 1000000000, 20, 0},
                   {"c_longvarbinary", -4, -4, 0x21, 65536, 0, 2000000000, 23, 0},
                   {"c_varchar_big", -1, -1, 0x21, 8000, 0, 1000000000, 20, 0}})},
    {"PgMaxLengthCutsLongValues", pg_dsn, false, PG_TABLE, SETTING::MAX_LENGTH_1000,
     with(PG_NARROW, {{"c_text", -1, -1, 0x21, 8190, 0, 1000, 20, 1005},
                      {"c_bytea", -4, -4, 0x21, 0, 0, 2000, 23, 1004},
                      {"c_varchar_big", -1, -1, 0x21, 8000, 0, 1000, 20, 1005}})},
    /* Narrow texts whose characters in UTF-8 pass the limit travel as long
     * text of the limit. */
    {"PgMaxLengthMakesWideNarrowTextsLong", pg_dsn, false, PG_TABLE, SETTING::MAX_LENGTH_100,
     with(PG_NARROW, {{"c_varchar", 12, 12, 0x21, 30, 0, 30, 20, 105},
                      {"c_text", -1, -1, 0x21, 8190, 0, 100, 20, 105},
                      {"c_bytea", -4, -4, 0x21, 0, 0, 200, 23, 104},
                      {"c_interval", 12, 12, 0x21, 32, 0, 32, 20, 105},
                      {"c_varchar_big", -1, -1, 0x21, 8000, 0, 100, 20, 105}})},
    {"PgVarcharCutToTheLargestVarchar", pg_dsn, false, PG_TABLE, SETTING::MAX_VARCHAR_20,
     with(PG_NARROW, {{"c_varchar", 12, 12, 0x21, 30, 0, 20, 17, 81},
                      {"c_interval", 12, 12, 0x21, 32, 0, 20, 17, 81}})},
};

// The fixture's SetUp has asked the agent attribute, so statements can be allocated at once, and
// its TearDown puts the global options back even when an ASSERT ends a case early.
class OdbcDescribe : public OdbcStmtEnv, public ::testing::WithParamInterface<DESCRIBE_CASE> {};

/* Prepare of a table with every type the driver offers: the descriptions
 * that GetColDescs copies out are the mapping table's rows. */
TEST_P(OdbcDescribe, ColumnsFollowTheValueTypeTable)
{
    const DESCRIBE_CASE &c = GetParam();
    if (c.setting == SETTING::JETFIX)
        opt_jetfix = 1;
    const uint32_t conn = open(c.target(c.wide));
    // open reports a failed connect with EXPECT and returns 0, so the test has to stop here
    // itself; the same holds for alloc below.
    ASSERT_NE(conn, 0u);
    // Has to run on the connection that prepares the SELECT, because another session would not see
    // the temporary table.
    ASSERT_EQ(exec(conn, c.ddl), 0u) << errors_of(conn);
    const uint32_t stmt = alloc(conn);
    ASSERT_NE(stmt, 0u);
    // The statement is allocated already when the connection's option changes, so the check of
    // long_data after Prepare also shows that the setting is taken over by then and not fixed at
    // allocation.
    if (c.setting == SETTING::LONG_DATA_LARGE) {
        const uint32_t on = 1;
        ASSERT_EQ(ODBC_SetOption(conn, 0x2201000F, &on), 0);
    }
    if (c.setting == SETTING::MAX_VARCHAR_20) {
        /* A driver whose largest VARCHAR is below the table's column. */
        record(conn)->caps->cap[ODBC_CAP_MAXVARCHAR] = 20;
    }
    if (c.setting == SETTING::MAX_LENGTH_1000 || c.setting == SETTING::MAX_LENGTH_100) {
        // This limit is an option of the statement and not of the connection, so it can be set
        // only after alloc, and it has to come before Prepare to shape the widths.
        const uint32_t limit = c.setting == SETTING::MAX_LENGTH_1000 ? 1000 : 100;
        ASSERT_EQ(ODBC_SetOption(stmt, 0x32030003, &limit), 0) << errors_of(stmt);
        ASSERT_EQ(statement(stmt)->head.max_length, limit);
    }
    ASSERT_EQ(ODBC_Prepare(stmt, "SELECT * FROM every_type"), 0) << errors_of(stmt);
    ODBC_STMT *s = statement(stmt);
    // Only these two bits are compared; other flags may be set without failing the test.
    EXPECT_EQ(s->head.flags & (ODBC_STMT_PREPARED | ODBC_STMT_DESCRIBED),
              ODBC_STMT_PREPARED | ODBC_STMT_DESCRIBED);
    EXPECT_EQ(s->head.sqlinfo.kind, 1);
    EXPECT_EQ(s->head.cursor.long_data, c.setting == SETTING::LONG_DATA_LARGE ? 1u : 0u);

    uint16_t n = 0;
    COLDESC *descs = nullptr;
    ASSERT_EQ(ODBC_GetColDescs(stmt, &n, &descs), 0);
    expect_descs(descs, n, c.rows, c.label);
    // Different pointers show that the result is not the statement's own array. The caller
    // therefore owns it and releases it with the count it was given.
    EXPECT_NE(descs, s->result_descs) << "the caller gets a copy";
    RS_FreeColDescs(descs, n);
    // A null pointer for the descriptions asks for the count alone, and then there is nothing to
    // release.
    uint16_t count_only = 0;
    EXPECT_EQ(ODBC_GetColDescs(stmt, &count_only, nullptr), 0);
    EXPECT_EQ(count_only, n);
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

// Each case is named by its label instead of its index, so a run can be filtered by driver and
// setting.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDescribe, ::testing::ValuesIn(DESCRIBE_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

/* Parameters described at prepare, and a statement without a result. */
TEST_F(OdbcStmtEnv, ParametersAreDescribedAndAnInsertHasNoColumns)
{
    // The expected parameters carry the name *U, flags of 1 and no width or display size.
    // PostgreSQL gives each marker the type of its column, and only the wide client gets the wide
    // VARCHAR (-9, value type 25). SQLite gives both markers the same long text of 65536, although
    // the first column is an integer.
    const struct {
        const char *label;
        CONNECT_SPEC spec;
        const char *ddl;
        std::vector<COL> params;
    } cases[] = {
        {"pg ansi", pg_dsn(false), "CREATE TEMP TABLE p (a integer, b varchar(20))",
         {{"*U", 4, 4, 1, 10, 0, 0, 17, 0}, {"*U", 12, 12, 1, 255, 0, 0, 17, 0}}},
        {"pg wide", pg_dsn(true), "CREATE TEMP TABLE p (a integer, b varchar(20))",
         {{"*U", 4, 4, 1, 10, 0, 0, 17, 0}, {"*U", -9, -9, 1, 255, 0, 0, 25, 0}}},
        {"sqlite", sqlite_dsn(false), "CREATE TEMP TABLE p (a integer, b varchar(20))",
         {{"*U", -1, -1, 1, 65536, 0, 0, 17, 0}, {"*U", -1, -1, 1, 65536, 0, 0, 17, 0}}},
    };
    for (const auto &c : cases) {
        const uint32_t conn = open(c.spec);
        ASSERT_EQ(exec(conn, c.ddl), 0u) << errors_of(conn);
        const uint32_t stmt = alloc(conn);
        ASSERT_EQ(ODBC_Prepare(stmt, "INSERT INTO p (a, b) VALUES (?, ?)"), 0) << errors_of(stmt);
        ODBC_STMT *s = statement(stmt);
        EXPECT_EQ(s->head.sqlinfo.kind, 2) << c.label;
        EXPECT_EQ(s->head.sqlinfo.n_input, 2) << c.label;
        // The mark, the input count and PARAMS_TO_BIND all follow from the two question marks; no
        // parameter information has been set by the client at this point.
        EXPECT_EQ(s->head.properties & STMT_HAS_MARKERS, STMT_HAS_MARKERS) << c.label;
        EXPECT_TRUE(s->head.flags & ODBC_STMT_PARAMS_TO_BIND) << c.label;
        uint16_t n = 0;
        COLDESC *d = nullptr;
        ASSERT_EQ(ODBC_GetParamDescs(stmt, &n, &d), 0);
        expect_descs(d, n, c.params, c.label);
        RS_FreeColDescs(d, n);

        // A count that cannot be right, so the 0 expected below has to have been written by the
        // call.
        n = 7;
        ASSERT_EQ(ODBC_GetColDescs(stmt, &n, &d), 0);
        EXPECT_EQ(n, 0) << c.label;
        ASSERT_NE(d, nullptr) << "one empty record";
        EXPECT_EQ(d[0].name[0], 0);
        EXPECT_EQ(d[0].value_type, 0u);
        // The array holds a record although the count is 0, so it still has to be released by the
        // caller.
        RS_FreeColDescs(d, 0);

        /* A text without markers prepared on the same statement. */
        ASSERT_EQ(ODBC_Prepare(stmt, "SELECT a FROM p"), 0) << errors_of(stmt);
        // The same ODBC_STMT is looked at after the second Prepare. Everything the first text set
        // for its parameters has to be gone, or an execution would wait for values that the new
        // text does not use.
        EXPECT_EQ(s->head.properties & STMT_HAS_MARKERS, 0) << c.label;
        EXPECT_EQ(s->n_params, 0) << c.label;
        EXPECT_FALSE(s->head.flags & ODBC_STMT_PARAMS_TO_BIND) << c.label;
        EXPECT_EQ(ODBC_GetParamDescs(stmt, &n, nullptr), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
}

/* A driver's failing SQLPrepare: its general error is answered as 37000,
 * another SQLSTATE as its own row; the statement is not prepared and keeps
 * no descriptions of the text prepared before. */
TEST_F(OdbcStmtEnv, FailingPrepareAnswersSyntaxErrorAndLeavesNoDescriptions)
{
    // HY000 and S1000 are the general error in the spelling of ODBC 3 and of ODBC 2, so both have
    // to give 68. The third case shows that a specific SQLSTATE keeps its own code, 58.
    const struct {
        const char *fault;
        int rc;
    } cases[] = {{"SQLPrepare=HY000", 68}, {"SQLPrepare=S1000", 68}, {"SQLPrepare=22003", 58}};
    for (const auto &c : cases) {
        const uint32_t conn = open(shim_dsn(false));
        const uint32_t stmt = alloc(conn);
        // Succeeds first so that the statement holds one described column; without it the empty
        // state checked after the failure would prove nothing.
        ASSERT_EQ(ODBC_Prepare(stmt, "SELECT 1 AS one"), 0) << errors_of(stmt);
        ASSERT_EQ(statement(stmt)->n_result_cols, 1);
        setenv("TVX_SHIM_FAIL", c.fault, 1);
        EXPECT_EQ(ODBC_Prepare(stmt, "SELECT 2 AS two"), c.rc) << c.fault;
        // Cleared before any check, so the fault covers just the one Prepare and cannot reach the
        // next case, whose first Prepare has to succeed.
        unsetenv("TVX_SHIM_FAIL");
        ODBC_STMT *s = statement(stmt);
        EXPECT_FALSE(s->head.flags & ODBC_STMT_PREPARED);
        EXPECT_EQ(s->n_result_cols, 0);
        EXPECT_EQ(s->result_descs, nullptr);
        EXPECT_NE(errors_of(stmt).find("injected SQLPrepare"), std::string::npos);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    // A handle that was not given out answers 21 before any driver is involved.
    EXPECT_EQ(ODBC_Prepare(0xCCCC0999, "SELECT 1"), 21);
}

/* What AllocCursor copies from the connection into the statement. */
TEST_F(OdbcStmtEnv, AllocationTakesTheConnectionsSettings)
{
    opt_maxrows = 500;
    const uint32_t conn = open(pg_dsn(false));
    const uint32_t on = 1;
    // Set before alloc, since the test is about what the allocation copies; the value is expected
    // as force_static in the statement's cursor block.
    ASSERT_EQ(ODBC_SetOption(conn, 0x22010016, &on), 0);
    const uint32_t stmt = alloc(conn);
    ODBC_STMT *s = statement(stmt);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_rows, 500u);
    EXPECT_EQ(s->head.cursor.force_static, 1u);
    // The statement points at the connection's own record and does not copy it, so it must not
    // outlive the connection. This is why Disconnect has to release the statements that are left.
    EXPECT_EQ(s->head.conn, &record(conn)->head);
    EXPECT_EQ(s->hdbc, record(conn)->hdbc);
    EXPECT_NE(s->hstmt, nullptr);
    EXPECT_EQ(s->head.max_length, 0u);
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* Cursor names in both modes; a wide name that does not fit answers 19 and
 * is cut on a character boundary. */
TEST_F(OdbcStmtEnv, CursorNamesRoundTrip)
{
    // The last row is the cut: the name takes 7 bytes in UTF-8 and the buffer is said to hold 4.
    // The letter c, the two bytes of the u with umlaut and the terminator fill it exactly, so 3
    // bytes come back with code 19.
    const struct {
        bool wide;
        const char *name;
        uint16_t size;
        int rc;
        const char *got;
    } cases[] = {
        {false, "cur_alpha", 64, 0, "cur_alpha"},
        {true, "cur_alpha", 64, 0, "cur_alpha"},
        {true, "c\xc3\xbcr_\xc3\x9f", 64, 0, "c\xc3\xbcr_\xc3\x9f"},
        {true, "c\xc3\xbcr_\xc3\x9f", 4, 19, "c\xc3\xbc"},
    };
    for (const auto &c : cases) {
        const uint32_t conn = open(pg_dsn(c.wide));
        const uint32_t stmt = alloc(conn);
        ASSERT_EQ(ODBC_SetCursorName(stmt, c.name), 0) << errors_of(stmt);
        // Always larger than the size passed on, so the cut comes from c.size alone.
        char buffer[64] = {};
        uint16_t length = 0;
        EXPECT_EQ(ODBC_GetCursorName(stmt, buffer, c.size, &length), c.rc) << c.name;
        EXPECT_STREQ(buffer, c.got);
        // The length counts the bytes that were handed out, not those of the full name: 3 and not
        // 7 in the cut case.
        EXPECT_EQ(length, strlen(c.got));
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        EXPECT_EQ(ODBC_Disconnect(conn), 0);
    }
    EXPECT_EQ(ODBC_SetCursorName(0xCCCC0999, "x"), 21);
    char buffer[8];
    EXPECT_EQ(ODBC_GetCursorName(0xCCCC0999, buffer, sizeof buffer, nullptr), 21);
}

/* Parameter descriptions and values kept for the execution; a count that
 * reaches the top of the 16-bit capacity keeps room for every parameter. */
TEST_F(OdbcStmtEnv, ParameterInfoAndDataAreKept)
{
    const uint32_t conn = open(sqlite_dsn(false));
    const uint32_t stmt = alloc(conn);
    ODBC_STMT *s = statement(stmt);
    // The second round below compares the kept array byte for byte, so what the statement holds
    // has to be exactly what was passed, in the same order.
    const PARAMDESC two[2] = {{4, 5, 10, 0, 1}, {12, 17, 20, 0, 1}};
    ASSERT_EQ(ODBC_SetParamInfo(stmt, 2, two), 0);
    EXPECT_EQ(s->n_param_infos, 2);
    EXPECT_EQ(memcmp(s->param_infos, two, sizeof two), 0);
    // Room is kept for 10 more cells than there are parameters, 2 + 10 = 12. For 65530 the sum
    // would be 65540, which wraps to 4 in 16 bits; the count has to stop at 65535 instead.
    EXPECT_EQ(s->n_lengths, 12);
    EXPECT_TRUE(s->head.flags & ODBC_STMT_PARAMS_TO_BIND);
    std::vector<PARAMDESC> many(65530, PARAMDESC{4, 5, 10, 0, 1});
    ASSERT_EQ(ODBC_SetParamInfo(stmt, 65530, many.data()), 0);
    EXPECT_EQ(s->n_lengths, 65535);
    s->lengths[65529] = 1;  /* the last parameter's cell exists */
    // A count of 0 drops the descriptions, and a null array is accepted with it; a null array with
    // a count of 1 is refused with 21 below.
    ASSERT_EQ(ODBC_SetParamInfo(stmt, 0, nullptr), 0);
    EXPECT_EQ(s->n_param_infos, 0);
    EXPECT_EQ(s->param_infos, nullptr);
    EXPECT_EQ(ODBC_SetParamInfo(stmt, 1, nullptr), 21);

    // Two rounds, so that the second hands over rows while the first ones are still held and the
    // statement has to release those.
    for (int i = 0; i < 2; ++i) {
        auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
        ASSERT_EQ(RS_Init(rows, 1), 0u);
        rows->cols[0].type = CTYPE_LONGCHAR;
        rows->ncols = 1;
        ASSERT_EQ(RS_AllocRows(rows, 3), 0u);
        // From here the statement owns the row set, record included, which is why it comes from
        // calloc and is not freed in the test.
        ASSERT_EQ(ODBC_SetParamData(stmt, rows), 0);
        EXPECT_EQ(s->param_rows, rows) << "the old rows are released under the leak checker";
    }
    // A zeroed record with no columns or rows is enough here. The call takes it over even for an
    // unknown handle, so freeing it in the test would free it twice.
    auto *orphan = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    EXPECT_EQ(ODBC_SetParamData(0xCCCC0999, orphan), 21) << "taken even when refused";
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* Disconnect releases the statements of its connection with what they
 * hold; their handles are then unknown. (Statements still prepared are
 * left out: the PostgreSQL driver loses its own description of them at a
 * disconnect, and the SQLite driver refuses to disconnect under them.) */
TEST_F(OdbcStmtEnv, DisconnectReleasesItsStatements)
{
    const uint32_t conn = open(pg_dsn(true));
    uint32_t stmts[3];
    // Each statement is given all that the release has to find: parameter descriptions, a row set
    // and the two texts of its SQL. The text is only classified and not prepared, so the driver
    // holds no prepared statement at the disconnect.
    for (uint32_t &stmt : stmts) {
        stmt = alloc(conn);
        const PARAMDESC one{4, 5, 10, 0, 1};
        ASSERT_EQ(ODBC_SetParamInfo(stmt, 1, &one), 0);
        auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
        ASSERT_EQ(RS_Init(rows, 1), 0u);
        rows->cols[0].type = CTYPE_LONGCHAR;
        rows->ncols = 1;
        ASSERT_EQ(RS_AllocRows(rows, 2), 0u);
        ASSERT_EQ(ODBC_SetParamData(stmt, rows), 0);
        ASSERT_EQ(ODBC_ClassifySQL(&statement(stmt)->head.sqlinfo, "SELECT 1"), 0);
    }
    // Closing a cursor that was never opened is accepted and does not release the statement, so
    // Disconnect meets one closed statement and two untouched ones.
    EXPECT_EQ(ODBC_CloseCursor(stmts[0]), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
    // Both calls have to answer 21 for each handle, which shows that the entries have left the
    // handle table and a late release by the client does no harm.
    for (uint32_t stmt : stmts) {
        EXPECT_EQ(ODBC_CloseCursor(stmt), 21);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 21);
    }
}

}  // namespace
