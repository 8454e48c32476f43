/*
 * Information and options: the options a client sets and reads back on a
 * statement of H2 (negotiation through the engine the cursor library
 * would sit on, the agent's maxrows, rowset and keyset sizes), the
 * attributes and constants of GetInfo, the type list, the masks built from
 * a fixture DatabaseMetaData (a proxy over H2's answering what the test
 * sets and counting calls), and on the four packaged drivers every
 * information type read from one getter against that getter's own answer.
 */
#include "stmt_rig.h"

#include <cstring>
#include <string>

#include "dbsv/drvlayer.h"
#include "dbsv/rowcode.h"
#include "drv_jdbc/j-info.h"
#include "drv_jdbc/j-jsql.h"
#include "support/rig_env.h"

namespace {

// Shared fixture for every test here: a connected JDBC rig, an engine whose driver table leads
// back to JDBC_GetInfo, and readers that can tell an answer from an untouched buffer.
class Information : public JdbcConnected {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the tests use its environment handle and JNI pointer;
        // the table and engine are then filled before a statement can be given a pointer to them.
        JdbcConnected::SetUp();
        // Only this entry is filled; the rest of the table stays zero, so code that negotiates
        // through the engine can ask for information and nothing else.
        table_.DRV_GetInfo = JDBC_GetInfo;
        engine_.table = &table_;
    }
    /* A statement whose cursor block knows its engine and connection, as
     * the cursor library's AllocCursor leaves it. */
    uint32_t statement(uint32_t conn)
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        uint32_t stmt = 0;
        EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
        JDBC_STMT *s = stmt_record(stmt);
        // The pointer refers to a fixture member, which outlives the test body, so it stays valid
        // until the statement is freed.
        s->head.cursor.engine = &engine_;
        s->head.cursor.conn_handle = conn;
        return stmt;
    }
    // Reads a four-byte answer. Without rc the call must succeed; with rc the result code goes to
    // the caller, who judges it, so expected failures can be read through the same helper.
    int32_t get_int(uint32_t handle, uint32_t code, int *rc = nullptr)
    {
        // A marker that no table here expects as an answer: finding it afterwards means
        // JDBC_GetInfo wrote nothing.
        int32_t value = -12345;
        int r = JDBC_GetInfo(handle, code, &value, 4, nullptr);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0) << std::hex << code;
        return value;
    }
    // Text counterpart of get_int with the same rule for rc. The size handed to the driver must
    // not exceed the 4096 bytes of the local buffer; a smaller one tests how an answer is cut.
    std::string get_text(uint32_t handle, uint32_t code, uint16_t size = 4096, int *rc = nullptr)
    {
        char text[4096];
        // Keeps the buffer a valid string when the call writes nothing, and sets that case apart
        // from an answer that is really empty.
        strcpy(text, "(unwritten)");
        int r = JDBC_GetInfo(handle, code, text, size, nullptr);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0) << std::hex << code;
        return text;
    }

    // Both are value-initialised, and the statement blocks point at engine_, which points at
    // table_, so neither may be moved or replaced while a test runs.
    DRV_TABLE table_{};
    DBENGINE engine_{};
};

// One option set and read back: the connection's limits, the code and value to set with the
// expected result, then the code to read and the value it must give.
struct OPTION_CASE {
    const char *name;
    // Written straight into the connection record's options before the statement is allocated.
    uint32_t maxrows, norowsetlimit, sensitivity;
    bool asked;  /* the cursor library asked its capabilities first */
    uint32_t code;
    int32_t value;
    int rc;
    // Usually the same code as the one set. Rows whose option cannot be read back name another
    // readable item instead, such as 0x32030001 after setting 0x32030004, which StatementItems
    // shows is refused on reading.
    uint32_t read_code;
    int32_t read_value;
};
// gtest finds this overload by argument lookup and prints the row's name on a failure; without it
// the struct would be dumped as raw bytes.
void PrintTo(const OPTION_CASE &c, std::ostream *os) { *os << c.name; }

// In these rows 75 means accepted with another value: concurrency 3 reads back as 4, a rowset of
// 101 as 100. 21 refuses the value and leaves the earlier one, so rowset -5 still reads 1. 43
// refuses the code itself. Not every change is reported: a keyset of 6000 is cut to 5000 with
// result 0, no-scan 5 reads back as 1, and a query timeout of 9 set before prepare returns 0 yet
// reads 0.
const OPTION_CASE OPTION_CASES[] = {
    {"DynamicOnAFreshConnection", 0, 0, 0, false, 0x32030006, 2, 75, 0x32030006, 1},
    {"DynamicAfterTheLibraryAsked", 0, 0, 0, true, 0x32030006, 2, 0, 0x32030006, 2},
    {"KeysetWhenDisabled", 0, 0, 2, true, 0x32030006, 1, 75, 0x32030006, 3},
    {"DynamicWhenDisabled", 0, 0, 2, true, 0x32030006, 2, 75, 0x32030006, 3},
    {"ForwardOnlyWhenDisabled", 0, 0, 2, true, 0x32030006, 0, 0, 0x32030006, 0},
    {"StaticWhenDisabled", 0, 0, 2, true, 0x32030006, 3, 0, 0x32030006, 3},
    {"UnknownCursorTypeKept", 0, 0, 0, false, 0x32030006, 7, 0, 0x32030006, 7},
    {"RowVersionsBecomeValues", 0, 0, 0, false, 0x32030007, 3, 75, 0x32030007, 4},
    {"ReadOnlyConcurrency", 0, 0, 0, false, 0x32030007, 1, 0, 0x32030007, 1},
    {"LockConcurrency", 0, 0, 0, false, 0x32030007, 2, 0, 0x32030007, 2},
    {"ValuesConcurrency", 0, 0, 0, false, 0x32030007, 4, 0, 0x32030007, 4},
    {"KeysetBeforeTheLibraryAsked", 0, 0, 0, false, 0x32030008, 10, 75, 0x32030008, 0},
    {"KeysetZeroBeforeAsked", 0, 0, 0, false, 0x32030008, 0, 0, 0x32030008, 0},
    {"KeysetAboveTheLimit", 0, 0, 0, true, 0x32030008, 6000, 0, 0x32030008, 5000},
    {"KeysetAfterAsked", 0, 0, 0, true, 0x32030008, 10, 0, 0x32030008, 10},
    {"NegativeKeysetRefused", 0, 0, 0, true, 0x32030008, -5, 21, 0x32030008, 0},
    {"RowsetAboveTheLimit", 0, 0, 0, false, 0x32030009, 101, 75, 0x32030009, 100},
    {"RowsetWithoutTheLimit", 0, 1, 0, false, 0x32030009, 101, 0, 0x32030009, 101},
    {"NegativeRowsetRefused", 0, 0, 0, false, 0x32030009, -5, 21, 0x32030009, 1},
    {"NegativeRowsetRefusedWithoutLimit", 0, 1, 0, false, 0x32030009, -5, 21, 0x32030009, 1},
    {"MaxRowsZeroTakesTheAgents", 500, 0, 0, false, 0x32030001, 0, 75, 0x32030001, 500},
    {"MaxRowsAboveTheAgents", 500, 0, 0, false, 0x32030001, 600, 75, 0x32030001, 500},
    {"MaxRowsBelowTheAgents", 500, 0, 0, false, 0x32030001, 100, 0, 0x32030001, 100},
    {"MaxRowsWithoutAgentLimit", 0, 0, 0, false, 0x32030001, 600, 0, 0x32030001, 600},
    {"PositionedZeroRefused", 0, 0, 0, false, 0x3203041A, 0, 21, 0x3203041A, 1},
    {"PositionedThreeRefused", 0, 0, 0, false, 0x3203041A, 3, 21, 0x3203041A, 1},
    {"PositionedTwo", 0, 0, 0, false, 0x3203041A, 2, 0, 0x3203041A, 2},
    {"NoScan", 0, 0, 0, false, 0x32030002, 5, 0, 0x32030002, 1},
    {"MaxLength", 0, 0, 0, false, 0x32030003, 100, 0, 0x32030003, 100},
    {"SimulateCursor", 0, 0, 0, false, 0x3203000A, 2, 0, 0x3203000A, 2},
    {"RetrieveData", 0, 0, 0, false, 0x3203000B, 0, 0, 0x3203000B, 0},
    {"UseBookmarks", 0, 0, 0, false, 0x3203000C, 1, 0, 0x3203000C, 1},
    {"QueryTimeoutBeforePrepare", 0, 0, 0, false, 0x32030000, 9, 0, 0x32030000, 0},
    {"ParamsByQueryBeforePrepare", 0, 0, 0, false, 0x3203000F, 1, 22, 0x32030001, 0},
    {"ParamsByQueryOff", 0, 0, 0, false, 0x3203000F, 0, 0, 0x32030001, 0},
    {"AsyncEnable", 0, 0, 0, false, 0x32030004, 1, 43, 0x32030001, 0},
    {"RowNumber", 0, 0, 0, false, 0x3203000E, 1, 43, 0x3203000E, 0},
    {"AccessModeNotToldToJava", 0, 0, 0, false, 0x22030001, 5, 0, 0x22030001, 1},
    {"ConnectionCodeUnknown", 0, 0, 0, false, 0x2201000D, 5, 43, 0x22030001, 0},
    {"CapabilityTextAccepted", 0, 0, 0, false, 0x2201000C, 3, 0, 0x22030001, 0},
};

class OptionTable : public Information, public ::testing::WithParamInterface<OPTION_CASE> {};

// Sets one option under the row's limits and reads back what was kept. The order matters: limits
// first, then the optional capability question, then the statement, and only then the option.
TEST_P(OptionTable, SetThenRead)
{
    const OPTION_CASE &c = GetParam();
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:options");
    ASSERT_NE(conn, 0u);
    JDBC_CONN *record = conn_record(conn);
    record->options.maxrows = c.maxrows;
    record->options.norowsetlimit = c.norowsetlimit;
    record->options.cursor_sensitivity = c.sensitivity;
    if (c.asked) {
        // Reading the capabilities is what marks the connection as asked; the value itself is
        // checked in GETINFO_CASES. The mark decides whether cursor type 2 is kept or becomes 1,
        // and whether a keyset of 10 is kept or becomes 0.
        EXPECT_GT(get_int(conn, 0x22010011), 0);
    }
    uint32_t stmt = statement(conn);
    // The top hexadecimal digit of a code names its level: 2 goes to the connection handle, and
    // the remaining rows, all 3, to the statement. The code read back is routed on its own, as it
    // may be at the other level.
    uint32_t target = (c.code >> 28) == 2 ? conn : stmt;
    uint32_t reader = (c.read_code >> 28) == 2 ? conn : stmt;
    // Integer options are passed by address; text options, as in CatalogReadAndSet, pass the
    // characters themselves.
    EXPECT_EQ(JDBC_SetOption(target, c.code, &c.value), c.rc);
    EXPECT_EQ(get_int(reader, c.read_code), c.read_value);
    if (c.code == 0x22030001) {
        // Neither 0 nor 1, so a call that returns without storing an answer cannot pass as false.
        uint8_t java_read_only = 9;
        ASSERT_EQ(jdbc_CallBooleanMethod(jni_, record->connection, nullptr, "isReadOnly", "()Z",
                                         &java_read_only),
                  0);
        EXPECT_EQ(java_read_only, 0) << "the Java connection was told";
    }
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// Each row becomes a test of its own under its own name, so the names must be unique within the
// table and hold only letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Info, OptionTable, ::testing::ValuesIn(OPTION_CASES),
                         [](const ::testing::TestParamInfo<OPTION_CASE> &i) {
                             return std::string(i.param.name);
                         });

// One read of GetInfo. A non-null text selects the text reader; otherwise the integer reader is
// used and value counts only when rc is 0.
struct GETINFO_CASE {
    const char *name;
    uint32_t noautocommit, sensitivity;
    uint32_t code;
    int rc;
    int32_t value;      /* integer codes */
    const char *text;   /* text codes */
};
void PrintTo(const GETINFO_CASE &c, std::ostream *os) { *os << c.name; }

// The second hexadecimal digit of a code is the kind, 1 for text and 2 for integer, and the next
// two the category. A wrong kind is refused in category 01 (0x21010011 gives 1) but in category 04
// succeeds with an empty answer: 0x22040006 gives 0 and 0x21040008 gives an empty string.
// Autocommit changes a single bit of the capabilities: 13727 - 13471 = 256. Sensitivity 2 narrows
// the scroll options from 31 to 17.
const GETINFO_CASE GETINFO_CASES[] = {
    {"CapabilitiesWithNoautocommit", 1, 0, 0x22010011, 0, 13471, nullptr},
    {"CapabilitiesWithAutocommit", 0, 0, 0x22010011, 0, 13727, nullptr},
    {"CapabilitiesAsTextUnknown", 0, 0, 0x21010011, 1, 0, nullptr},
    {"ConstantAttribute", 0, 0, 0x22010001, 0, 0x2AFFFF, nullptr},
    {"LibraryKeepsItsDefault", 0, 0, 0x22010013, 1, 0, nullptr},
    {"MaxColumns", 0, 0, 0x22010009, 0, 255, nullptr},
    {"SensitivityHigh", 0, 1, 0x2201000B, 0, 1, nullptr},
    {"SensitivityLow", 0, 0, 0x2201000B, 0, 0, nullptr},
    {"XaAttribute", 0, 0, 0x22010017, 0, 0, nullptr},
    {"ScrollOptions", 0, 0, 0x2204002C, 0, 31, nullptr},
    {"ScrollOptionsDisabled", 0, 2, 0x2204002C, 0, 17, nullptr},
    {"ScrollConcurrency", 0, 0, 0x2204002B, 0, 11, nullptr},
    {"FetchDirection", 0, 0, 0x22040008, 0, 191, nullptr},
    {"TextAskedAsInteger", 0, 0, 0x22040006, 0, 0, nullptr},
    {"IntegerAskedAsText", 0, 0, 0x21040008, 0, 0, ""},
    {"DriverName", 0, 0, 0x21040006, 0, 0, "tvx_java_agent.exe"},
    {"OdbcVersion", 0, 0, 0x2104000A, 0, 0, "03.50.0000"},
    {"DataSourceName", 0, 0, 0x21040002, 0, 0, " "},
    {"DriverManagerVersionUnknown", 0, 0, 0x220400AB, 1, 0, nullptr},
    {"Type173Unknown", 0, 0, 0x220400AD, 1, 0, nullptr},
    {"Type10006Unknown", 0, 0, 0x22042716, 1, 0, nullptr},
    {"AsyncMode", 0, 0, 0x22042725, 0, 2, nullptr},
    {"CursorSensitivityAlwaysZero", 0, 1, 0x22042711, 0, 0, nullptr},
    {"StaticAttributes2", 0, 0, 0x220400A8, 0, 20619, nullptr},
    {"DatetimeLiteralsZero", 0, 0, 0x22040077, 0, 0, nullptr},
    {"OtherCategory", 0, 0, 0x22050000, 1, 0, nullptr},
    {"KindThree", 0, 0, 0x23040008, 1, 0, nullptr},
    {"LevelFour", 0, 0, 0x42010000, 1, 0, nullptr},
    {"ConnectionOptionUnknown", 0, 0, 0x22030002, 1, 0, nullptr},
    {"AutocommitOn", 0, 0, 0x22030000, 0, 1, nullptr},
    {"AccessModeReadWrite", 0, 0, 0x22030001, 0, 0, nullptr},
};

class GetInfoTable : public Information, public ::testing::WithParamInterface<GETINFO_CASE> {};

// Reads one code with the connection options the row sets and checks result and answer together,
// including that a refused code leaves the caller's buffer alone.
TEST_P(GetInfoTable, Answers)
{
    const GETINFO_CASE &c = GetParam();
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:getinfo");
    ASSERT_NE(conn, 0u);
    conn_record(conn)->options.noautocommit = c.noautocommit;
    conn_record(conn)->options.cursor_sensitivity = c.sensitivity;
    // Level 4 goes with the environment handle here, so the refusal in that row is of the level
    // and not of a connection handle.
    uint32_t handle = (c.code >> 28) == 4 ? env_ : conn;
    int rc = -1;
    // A text code expected to fail has no text in its row and so goes through the integer reader,
    // whose marker shows that nothing was written.
    if (c.text) {
        EXPECT_EQ(get_text(handle, c.code, 4096, &rc), c.text);
    } else {
        int32_t value = get_int(handle, c.code, &rc);
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, -12345) << "written after a failure";
        }
    }
    EXPECT_EQ(rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(Info, GetInfoTable, ::testing::ValuesIn(GETINFO_CASES),
                         [](const ::testing::TestParamInfo<GETINFO_CASE> &i) {
                             return std::string(i.param.name);
                         });

// A plain read has a side effect that later option calls depend on: the flag goes from 0 to 1. The
// rows of OPTION_CASES with asked set rely on it.
TEST_F(Information, CapabilitiesMarkTheLibraryAsked)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:asked");
    EXPECT_EQ(conn_record(conn)->cursor_library_asked, 0u);
    EXPECT_EQ(get_int(conn, 0x22010008), 1);
    EXPECT_EQ(conn_record(conn)->cursor_library_asked, 1u);
}

// Items read from a statement record and codes refused at each level. Row count and statement kind
// are written into the record by hand, so no SQL needs to run.
TEST_F(Information, StatementItems)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:items");
    uint32_t stmt = statement(conn);
    JDBC_STMT *s = stmt_record(stmt);
    s->row_count = 3;
    s->head.sqlinfo.kind = 1;
    EXPECT_EQ(get_int(stmt, 0x32010000), -1) << "a SELECT's row count";
    // The stored count is still 3; only the kind has changed, so the -1 above came from the kind
    // and not from the count.
    s->head.sqlinfo.kind = 2;
    EXPECT_EQ(get_int(stmt, 0x32010000), 3);
    EXPECT_EQ(get_int(stmt, 0x3203000D), 0);
    EXPECT_EQ(get_int(stmt, 0x32030419), 0) << "no Informix driver: 0";
    int rc = 0;
    // Passing rc keeps get_int from reporting the expected refusal as a failure.
    get_int(stmt, 0x32030004, &rc);
    EXPECT_EQ(rc, 1);
    get_int(stmt, 0x32030010, &rc);
    EXPECT_EQ(rc, 1);
    // A valid value, so the refusals below come from the code: 43 for the environment codes and
    // for a text code on a statement, but 1 for level 4.
    int32_t any = 1;
    EXPECT_EQ(JDBC_SetOption(env_, 0x11030001, &any), 43);
    EXPECT_EQ(JDBC_SetOption(env_, 0x12010000, &any), 43);
    EXPECT_EQ(JDBC_SetOption(stmt, 0x31030000, "text"), 43);
    EXPECT_EQ(JDBC_SetOption(stmt, 0x4203000A, &any), 1);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// The current catalog must agree with what H2's own schema table says about PUBLIC. The name just
// read is then set again, which is sure to be a catalog that exists.
TEST_F(Information, CatalogReadAndSet)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:catalogs");
    std::string catalog = get_text(conn, 0x2101000D);
    EXPECT_EQ(catalog, first(conn, "select catalog_name from information_schema.schemata "
                                   "where schema_name = 'PUBLIC'"));
    EXPECT_EQ(JDBC_SetOption(conn, 0x2103006D, catalog.c_str()), 0);
}

// Checks the refusals first and then the list. Version 2 gives 43, while a missing list or an
// environment handle gives 21; version 1 with a connection is the accepted combination.
TEST_F(Information, TypeList)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:types");
    TYPELIST list{};
    list.version = 2;
    EXPECT_EQ(JDBC_GetTypeList(conn, &list), 43);
    list.version = 1;
    EXPECT_EQ(JDBC_GetTypeList(conn, nullptr), 21);
    EXPECT_EQ(JDBC_GetTypeList(env_, &list), 21);
    ASSERT_EQ(JDBC_GetTypeList(conn, &list), 0);
    // ASSERT, because the loop and the entry checks below index up to 8 and mean nothing with a
    // shorter list.
    ASSERT_EQ(list.count, 9u);
    // The order is part of the answer, not just the set of types. The entries checked singly
    // further down are type 1 (index 0), type 10 (index 5) and type -2 (index 8).
    const int32_t order[] = {1, 5, 4, 7, 8, 10, 9, 11, -2};
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(list.entries[i].sql_type, order[i]) << i;
    EXPECT_EQ(list.entries[0].max_length, 32767u);
    EXPECT_EQ(list.entries[8].max_length, 65533u);
    EXPECT_EQ(list.entries[5].flags, 0x282400u);
}

/* The masks and answers built from several getters, against a fixture
 * DatabaseMetaData that answers what each case sets. */
struct MASK_CASE {
    // Also the gtest name of the row, so it must be unique in the table.
    const char *name;
    // A key with a slash and a number covers every call with that many arguments; one with
    // parentheses covers only the call with exactly those arguments.
    const char *method;  /* the proxy's key */
    const char *text;    /* a text answer, or */
    int boolean;         /* 0 / 1 (-1: none) */
    // A second answer, boolean only, for masks that rest on two getters; nullptr with -1 leaves it
    // unset.
    const char *method2;
    int boolean2;
    uint32_t code;
    uint32_t value;
};
void PrintTo(const MASK_CASE &c, std::ostream *os) { *os << c.name; }

// In the lists each known name adds a bit: ABS is 0x1, ACOS 0x2 and LOG10 0x80000, which gives
// 0x80003, while NOSUCH adds nothing. A blank before a name is skipped, but one after it belongs
// to the name, so "ABS ,COS" yields only COS, 0x40. Case and empty items do not matter. For outer
// joins, full support gives 63 and limited support 51, which is 63 without the bits 4 and 8.
const MASK_CASE MASK_CASES[] = {
    {"NumericList", "getNumericFunctions", "ABS,ACOS, LOG10,NOSUCH", -1, nullptr, -1, 0x22040031,
     0x80003},
    {"LowerCaseNames", "getNumericFunctions", "abs,cos", -1, nullptr, -1, 0x22040031, 0x41},
    {"BlankAfterANameKept", "getNumericFunctions", "ABS ,COS", -1, nullptr, -1, 0x22040031, 0x40},
    {"StringNameInNumericList", "getNumericFunctions", "ASCII", -1, nullptr, -1, 0x22040031, 0},
    {"UserIsUsername", "getSystemFunctions", "USER", -1, nullptr, -1, 0x22040033, 0x1},
    {"EmptyItems", "getNumericFunctions", "ABS,,COS,", -1, nullptr, -1, 0x22040031, 0x41},
    {"TimeDateList", "getTimeDateFunctions", "NOW,YEAR", -1, nullptr, -1, 0x22040034, 0x101},
    {"ReadCommittedAndSerializable", "supportsTransactionIsolationLevel/1", nullptr, 0,
     "supportsTransactionIsolationLevel(2)", 1, 0x22040048, 10},
    {"DdlIgnoredWins", "dataDefinitionIgnoredInTransactions", nullptr, 1,
     "dataDefinitionCausesTransactionCommit", 1, 0x2204002E, 4},
    {"QuotedCaseNone", "storesMixedCaseQuotedIdentifiers", nullptr, 0,
     "storesLowerCaseQuotedIdentifiers/0", 0, 0x2204005D, 3},
    {"ConcatNullTrue", "nullPlusNonNullIsNull", nullptr, 1, nullptr, -1, 0x22040016, 0},
    {"CatalogAtEnd", "isCatalogAtStart", nullptr, 0, nullptr, -1, 0x22040072, 2},
    {"OuterJoinsOldNumber", "supportsFullOuterJoins", nullptr, 1, nullptr, -1, 0x2204FDEB, 63},
    {"LimitedOuterJoins", "supportsFullOuterJoins", nullptr, 0, "supportsLimitedOuterJoins", 1,
     0x22040073, 51},
    {"UnionBoth", "supportsUnionAll", nullptr, 1, "supportsUnion", 1, 0x22040060, 3},
};

class MaskTable : public Information, public ::testing::WithParamInterface<MASK_CASE> {};

// Gives the proxy the row's answers and reads the mask the driver builds from them. The connection
// itself is a real H2 one; only its metadata is replaced.
TEST_P(MaskTable, FromTheFixture)
{
    const MASK_CASE &c = GetParam();
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:masks");
    // Must follow connect, which creates the metadata that the proxy wraps, and precede every
    // answer set below.
    proxy_metadata(conn);
    // Text takes precedence over the boolean, and with neither (nullptr and -1) the key is left
    // unset. The references are deleted by hand because JNI frees local ones by itself only on
    // return to a Java caller.
    auto set = [&](const char *key, const char *text, int b) {
        jstring k = jni_->NewStringUTF(key);
        if (text) {
            jstring t = jni_->NewStringUTF(text);
            proxies("answer", "(Ljava/lang/String;Ljava/lang/Object;)V", k, t);
            jni_->DeleteLocalRef(t);
        } else if (b >= 0) {
            proxies("answerBoolean", "(Ljava/lang/String;Z)V", k, static_cast<jboolean>(b));
        }
        jni_->DeleteLocalRef(k);
    };
    // Only the first key is examined, so a row whose second key alone has a slash, such as
    // QuotedCaseNone, gets no such defaults. The defaults have to be set before the row's own
    // answers, which may use the same key.
    if (strchr(c.method, '(') || strchr(c.method, '/')) {
        /* Every other level or argument false. */
        std::string base = std::string(c.method).substr(0, strcspn(c.method, "(/"));
        set((base + "/1").c_str(), nullptr, 0);
        set((base + "/0").c_str(), nullptr, 0);
    }
    set(c.method, c.text, c.boolean);
    if (c.method2)
        set(c.method2, nullptr, c.boolean2);
    // The isolation row needs a third answer that the struct has no place for. Levels 2 and 8 are
    // then true and the others false, so the mask is 2 | 8 = 10.
    if (std::string(c.method) == "supportsTransactionIsolationLevel/1")
        set("supportsTransactionIsolationLevel(8)", nullptr, 1);
    // Masks are unsigned in the table, while get_int returns a signed number; the cast compares
    // them bit by bit.
    EXPECT_EQ(static_cast<uint32_t>(get_int(conn, c.code)), c.value);
}

INSTANTIATE_TEST_SUITE_P(Info, MaskTable, ::testing::ValuesIn(MASK_CASES),
                         [](const ::testing::TestParamInfo<MASK_CASE> &i) {
                             return std::string(i.param.name);
                         });

// Builds the conversion mask for source type 1 from one supportsConvert call per target, then
// shows that a single failing call fails the whole answer.
TEST_F(Information, ConvertMaskAndItsFailure)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:convert");
    proxy_metadata(conn);
    // The default for any pair of types; the two exact keys below override it for targets 12 and
    // 4.
    jstring all = jni_->NewStringUTF("supportsConvert/2");
    jstring varchar = jni_->NewStringUTF("supportsConvert(1,12)");
    jstring integer = jni_->NewStringUTF("supportsConvert(1,4)");
    proxies("answerBoolean", "(Ljava/lang/String;Z)V", all, JNI_FALSE);
    proxies("answerBoolean", "(Ljava/lang/String;Z)V", varchar, JNI_TRUE);
    proxies("answerBoolean", "(Ljava/lang/String;Z)V", integer, JNI_TRUE);
    // Target 12 adds 0x100 and target 4 adds 0x8; all other targets answer false and add nothing.
    EXPECT_EQ(get_int(conn, 0x22040038), 0x108);
    EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I", jni_->NewStringUTF("supportsConvert")),
              "22") << "one call per target type";
    jstring state = jni_->NewStringUTF("HY000");
    // Replaces the true answer for target 12 with an exception. Target 4 would still answer true,
    // yet no partial mask may reach the caller: the result is 15, the marker stays in place and
    // the fixture's message is found among the connection's errors.
    proxies("answerThrow", "(Ljava/lang/String;Ljava/lang/String;)V", varchar, state);
    int rc = 0;
    int32_t value = get_int(conn, 0x22040038, &rc);
    EXPECT_EQ(rc, 15);
    EXPECT_EQ(value, -12345);
    EXPECT_NE(error_texts(conn).find("refused by the fixture"), std::string::npos);
}

// Options on the connection take the place of four getters. The proxy's call counts prove it,
// since the right answers alone could also have come from the driver.
TEST_F(Information, OptionsAnswerWithoutTheDriver)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:noask");
    proxy_metadata(conn);
    // The options are changed on the live record after connecting, so they act at the time of each
    // read and are not tied to the moment of connection.
    JDBC_CONN *c = conn_record(conn);
    c->force_static = 1;
    c->options.dbms_name = strdup("Our DBMS");
    c->options.no_quoted_identifiers = 1;
    c->options.no_search_string_escape = 1;
    EXPECT_EQ(get_int(conn, 0x22040001), 0);
    EXPECT_EQ(get_text(conn, 0x21040011), "Our DBMS");
    EXPECT_EQ(get_text(conn, 0x2104001D), " ");
    EXPECT_EQ(get_text(conn, 0x2104000E), "");
    // A count of 0 for each getter shows that the reads above never reached the driver. This has
    // to be checked before the options are cleared.
    for (const char *m : {"getMaxStatements", "getDatabaseProductName", "getIdentifierQuoteString",
                          "getSearchStringEscape"})
        EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I", jni_->NewStringUTF(m)), "0") << m;
    // With the option cleared the same code asks the driver again: the answer turns from a blank
    // into a double quote, and the getter's count goes from 0 to exactly 1.
    c->force_static = 0;
    c->options.no_quoted_identifiers = 0;
    EXPECT_EQ(get_text(conn, 0x2104001D), "\"");
    EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I",
                      jni_->NewStringUTF("getIdentifierQuoteString")),
              "1");
}

/* A text answer cut to the caller's buffer never splits a character. */
TEST_F(Information, TextCutOnACharacter)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:cut");
    proxy_metadata(conn);
    jstring key = jni_->NewStringUTF("getUserName");
    // Five characters of two bytes each, ten bytes in all. For these characters the modified UTF-8
    // that NewStringUTF expects is the same as plain UTF-8.
    jstring name = jni_->NewStringUTF("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    proxies("answer", "(Ljava/lang/String;Ljava/lang/Object;)V", key, name);
    EXPECT_EQ(get_text(conn, 0x2104002F), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    // A size of 6 leaves 5 bytes beside the terminator. Two characters take 4, and a third would
    // need 6, so the odd byte stays unused rather than holding half a character.
    EXPECT_EQ(get_text(conn, 0x2104002F, 6), "\xC3\xA9\xC3\xA9");
    std::string longer;
    // Three bytes each, 9000 in all, well over the buffer.
    for (int i = 0; i < 3000; ++i)
        longer += "\xE2\x82\xAC";
    jstring big = jni_->NewStringUTF(longer.c_str());
    // The same key again, so this answer replaces the short name for the next read.
    proxies("answer", "(Ljava/lang/String;Ljava/lang/Object;)V", key, big);
    std::string got = get_text(conn, 0x2104002F);
    // 4095 is divisible by 3, so the remainder is 0 and exactly 1365 signs fill the space before
    // the terminator.
    EXPECT_EQ(got.size(), 4095u - 4095u % 3) << "the 4096-byte buffer holds whole euro signs";
}

/* The information types read from one getter, on each packaged driver,
 * against the getter's own answer. */
struct DIRECT_ITEM {
    // Goes into the low 16 bits of the code: type 30 is read as 0x2204001E when it is an integer,
    // and text types are read under 0x2104.
    uint16_t type;
    const char *method;
    // Chooses the reader and how the getter's answer is translated before the two are compared.
    char shape;  /* 'i' int, 's' text, 'y' Y/N */
};
// Each type listed must be a plain pass-through of one getter. Types combined from several getters
// belong in MASK_CASES, where the answers can be set.
const DIRECT_ITEM DIRECT_ITEMS[] = {
    {0, "getMaxConnections", 'i'},          {26, "getDefaultTransactionIsolation", 'i'},
    {30, "getMaxColumnNameLength", 'i'},    {31, "getMaxCursorNameLength", 'i'},
    {32, "getMaxSchemaNameLength", 'i'},    {33, "getMaxProcedureNameLength", 'i'},
    {34, "getMaxCatalogNameLength", 'i'},   {35, "getMaxTableNameLength", 'i'},
    {97, "getMaxColumnsInGroupBy", 'i'},    {98, "getMaxColumnsInIndex", 'i'},
    {99, "getMaxColumnsInOrderBy", 'i'},    {100, "getMaxColumnsInSelect", 'i'},
    {101, "getMaxColumnsInTable", 'i'},     {102, "getMaxIndexLength", 'i'},
    {104, "getMaxRowSize", 'i'},            {105, "getMaxStatementLength", 'i'},
    {106, "getMaxTablesInSelect", 'i'},     {107, "getMaxUserNameLength", 'i'},
    {108, "getMaxCharLiteralLength", 'i'},  {112, "getMaxBinaryLiteralLength", 'i'},
    {1, "getMaxStatements", 'i'},           {18, "getDatabaseProductVersion", 's'},
    {39, "getSchemaTerm", 's'},             {40, "getProcedureTerm", 's'},
    {41, "getCatalogSeparator", 's'},       {42, "getCatalogTerm", 's'},
    {47, "getUserName", 's'},               {89, "getSQLKeywords", 's'},
    {94, "getExtraNameCharacters", 's'},    {14, "getSearchStringEscape", 's'},
    {17, "getDatabaseProductName", 's'},    {29, "getIdentifierQuoteString", 's'},
    {19, "allTablesAreSelectable", 'y'},    {20, "allProceduresAreCallable", 'y'},
    {21, "supportsStoredProcedures", 'y'},  {25, "isReadOnly", 'y'},
    {27, "supportsExpressionsInOrderBy", 'y'}, {36, "supportsMultipleResultSets", 'y'},
    {37, "supportsMultipleTransactions", 'y'}, {38, "supportsOuterJoins", 'y'},
    {73, "supportsIntegrityEnhancementFacility", 'y'}, {87, "supportsColumnAliasing", 'y'},
    {103, "doesMaxRowSizeIncludeBlobs", 'y'}, {113, "supportsLikeEscapeClause", 'y'},
};

// One packaged driver and how to reach it. User and password may be null only when they are filled
// in from the rig.
struct DRIVER_CASE {
    const char *name;
    const char *dsn;
    const char *url;  /* "pg" for the rig's server */
    const char *user;
    const char *password;
};
void PrintTo(const DRIVER_CASE &c, std::ostream *os) { *os << c.name; }
// The first three run in memory inside the test process and need no set-up; the last needs a
// running server, so its url is a marker and not a JDBC address.
const DRIVER_CASE DRIVER_CASES[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:direct", "sa", ""},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:direct", "SA", ""},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:direct;create=true",
     "app", "app"},
    {"PostgreSQL", "org.postgresql.Driver", "pg", nullptr, nullptr},
};

class Drivers : public Information, public ::testing::WithParamInterface<DRIVER_CASE> {};

// Asks each getter twice on the same connection, once directly through Java and once through
// JDBC_GetInfo, so no driver's limits or names have to be written down here.
TEST_P(Drivers, EachTypeIsItsGettersAnswer)
{
    const DRIVER_CASE &d = GetParam();
    // A std::string must not be built from a null pointer, so missing credentials become empty
    // strings.
    std::string url = d.url, user = d.user ? d.user : "", password = d.password ? d.password : "";
    if (url == "pg") {
        const RigPg pg = rig_pg(rig_env("odbc-rig"));
        // Without the server the case is reported as skipped, not failed, and GTEST_SKIP leaves
        // the test at once.
        if (!pg.loaded)
            GTEST_SKIP() << "no PostgreSQL rig";
        // Copied into the strings declared outside, because pg is gone at the end of this block.
        url = pg.jdbc_url();
        user = pg.user;
        password = pg.password;
    }
    uint32_t conn = connect(d.dsn, url, user.c_str(), password.c_str());
    ASSERT_NE(conn, 0u);
    // The driver's own metadata with no proxy in between, the same object that the connection
    // record holds.
    jobject md = conn_record(conn)->metadata;
    for (const DIRECT_ITEM &item : DIRECT_ITEMS) {
        jstring m = jni_->NewStringUTF(item.method);
        // The helper calls the getter by name and returns its answer as text, so numbers, booleans
        // and null all arrive as strings and are compared in that form.
        std::string direct = proxies(
            "ask", "(Ljava/sql/DatabaseMetaData;Ljava/lang/String;)Ljava/lang/String;", md, m);
        // Released in each round, or one reference per item would pile up over the loop.
        jni_->DeleteLocalRef(m);
        if (item.shape == 'i') {
            // The number is turned into text to match the form of the direct answer.
            EXPECT_EQ(std::to_string(get_int(conn, 0x22040000u | item.type)), direct)
                << item.method;
        } else if (item.shape == 's') {
            // A getter that returns null must come out as an empty string with result 0, not as a
            // failure; get_text checks the result itself.
            EXPECT_EQ(get_text(conn, 0x21040000u | item.type), direct == "null" ? "" : direct)
                << item.method;
        } else {
            // Booleans are read as text codes, Y or N, and not as integers.
            EXPECT_EQ(get_text(conn, 0x21040000u | item.type), direct == "true" ? "Y" : "N")
                << item.method;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Info, Drivers, ::testing::ValuesIn(DRIVER_CASES),
                         [](const ::testing::TestParamInfo<DRIVER_CASE> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
