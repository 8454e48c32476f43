/*
 * Catalog functions of the JDBC backend over H2 with a small fixture
 * schema, the calls seen through a recording DatabaseMetaData
 * (tvxtest.CatalogLog) that tells a null argument from "", and the
 * connection's type cache compared with getTypeInfo read directly.
 */
#include "stmt_rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbsv/agentopt.h"
#include "dbsv/attr.h"
#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/jdbc.h"
#include "support/rig_env.h"

namespace {

// Each test gets its own H2 database, one connection and one statement. The helpers cover both
// sides of a catalog call: record_calls and calls show what reached the driver's metadata, and
// rows shows what came back through the statement.
class Catalog : public JdbcConnected {
protected:
    void SetUp() override
    {
        JdbcConnected::SetUp();
        // opt_maxrows is a global. The row limit test sets it to 10 and relies on this fixture to
        // put it back, so it is reset both here and in TearDown.
        opt_maxrows = 0;
        // A named in-memory H2 database is shared by every connection in the VM that uses its URL.
        // The counter gives cat0, cat1 and so on, so the CREATE TABLE statements below do not meet
        // an earlier test's tables.
        url_ = "jdbc:h2:mem:cat" + std::to_string(serial_++);
        conn_ = connect("org.h2.Driver", url_);
        ASSERT_NE(conn_, 0u);
        // Column order matters to the tests: MissingPatternsGoAsNullAndFindColumns expects five
        // rows and reads row 2 as FLAG and row 4 as AT.
        run(conn_, "CREATE TABLE T1 (ID INT PRIMARY KEY, NAME VARCHAR(20), FLAG BOOLEAN, "
                   "BIG BIGINT, AT TIMESTAMP)");
        // This reference is the single foreign key that ArgumentRulesOfTheOtherQueries expects
        // when it asks for the imported keys of T2.
        run(conn_, "CREATE TABLE T2 (K INT PRIMARY KEY, T1_ID INT REFERENCES T1(ID))");
        run(conn_, "CREATE INDEX T2_T1 ON T2(T1_ID)");
        run(conn_, "CREATE VIEW V1 AS SELECT ID, NAME FROM T1");
        ASSERT_EQ(JDBC_AllocCursor(conn_, &stmt_), 0) << error_texts(conn_);
        // The recording lives in static state of the Java class and outlasts a test, so it is
        // emptied before the test body and again in TearDown.
        static_call("clear", "()V");
    }
    void TearDown() override
    {
        // A SetUp that stopped at an assertion leaves stmt_ at 0, and then there is no cursor to
        // free.
        if (stmt_)
            JDBC_FreeCursor(stmt_);
        static_call("clear", "()V");
        opt_maxrows = 0;
        JdbcConnected::TearDown();
    }

    /* A static method of tvxtest.CatalogLog: its String, int or nothing. */
    std::string static_call(const char *method, const char *sig, jobject arg = nullptr)
    {
        jclass cls = jni_->FindClass("tvxtest/CatalogLog");
        EXPECT_NE(cls, nullptr);
        // A failed FindClass leaves a Java exception pending. It is cleared here because most JNI
        // calls may not be made while one is pending.
        if (!cls) {
            jni_->ExceptionClear();
            return "";
        }
        jmethodID id = jni_->GetStaticMethodID(cls, method, sig);
        std::string s = sig, result;
        const std::string ret = s.substr(s.find(')') + 1);
        if (ret == "V") {
            jni_->CallStaticVoidMethod(cls, id, arg);
        } else if (ret == "I") {
            result = std::to_string(jni_->CallStaticIntMethod(cls, id, arg));
        } else {
            auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(cls, id, arg));
            // The exception is tested before the string is touched, and cleared here so that the
            // common check below does not report it a second time. A null String without an
            // exception gives an empty result.
            if (jni_->ExceptionCheck()) {
                jni_->ExceptionDescribe();
                ADD_FAILURE() << method << " threw";
                jni_->ExceptionClear();
            } else if (text) {
                const char *c = jni_->GetStringUTFChars(text, nullptr);
                result = c;
                jni_->ReleaseStringUTFChars(text, c);
                jni_->DeleteLocalRef(text);
            }
        }
        // This check serves the void and int branches, which do not look for an exception
        // themselves.
        if (jni_->ExceptionCheck()) {
            jni_->ExceptionDescribe();
            ADD_FAILURE() << method << " threw";
            jni_->ExceptionClear();
        }
        jni_->DeleteLocalRef(cls);
        return result;
    }
    // Puts a recording proxy in place of the connection's metadata, so only catalog calls made
    // after this one appear in calls(). The tests therefore call it before the JDBC_DD function
    // they want to observe.
    void record_calls()
    {
        JDBC_CONN *c = conn_record(conn_);
        jclass cls = jni_->FindClass("tvxtest/CatalogLog");
        jmethodID id = jni_->GetStaticMethodID(
            cls, "over", "(Ljava/sql/DatabaseMetaData;)Ljava/sql/DatabaseMetaData;");
        jobject proxy = jni_->CallStaticObjectMethod(cls, id, c->metadata);
        ASSERT_FALSE(jni_->ExceptionCheck());
        // The connection record holds its metadata by a global reference. The old one is released
        // before the field is overwritten, and the proxy gets a global reference of its own,
        // because a local one would not last as long as the connection.
        jni_->DeleteGlobalRef(c->metadata);
        c->metadata = jni_->NewGlobalRef(proxy);
        jni_->DeleteLocalRef(proxy);
        jni_->DeleteLocalRef(cls);
    }
    // The log is one text with a line for each call, in call order, and no newline after the last.
    // It is "" when nothing was recorded.
    std::string calls() { return static_call("calls", "()Ljava/lang/String;"); }
    // Tells the recorder to answer the named metadata method with null instead of a result set. It
    // acts through the proxy, so record_calls has to come first.
    void answer_null(const char *method)
    {
        jstring m = jni_->NewStringUTF(method);
        static_call("answerNull", "(Ljava/lang/String;)V", m);
        jni_->DeleteLocalRef(m);
    }

    /* Every row of the statement's result, each cell as text ("-" NULL). */
    std::vector<std::vector<std::string>> rows()
    {
        std::vector<std::vector<std::string>> all;
        // Fetches in batches of 50 until a batch comes back empty or a fetch fails. The five
        // columns of T1 take two fetches, one with 5 rows and one with 0. Calling this drains the
        // result, so a second call does not return the same rows.
        for (;;) {
            ROWSET rs{};
            int rc = JDBC_Fetch(stmt_, 50, &rs);
            EXPECT_EQ(rc, 0) << error_texts(stmt_);
            // The count is kept apart because the row set is freed before the loop's end condition
            // looks at it.
            const uint32_t n = rs.nrows;
            for (uint32_t r = 0; r < n; r++) {
                std::vector<std::string> row;
                for (uint16_t c = 0; c < rs.ncols; c++) {
                    const RSCOLUMN &col = rs.cols[c];
                    // Cells are stored by column, each with a fixed width: with a width of 21, row
                    // 2 starts at byte 42. Widening r to size_t first keeps the product from
                    // wrapping at 32 bits.
                    const uint8_t *cell = col.data + size_t{r} * col.width;
                    // The indicator is looked at before the type, since the bytes of a NULL cell
                    // are not a value.
                    if (col.ind[r] == RS_IND_NULL) {
                        row.push_back("-");
                    } else if (col.type == CTYPE_STRING) {
                        row.emplace_back(reinterpret_cast<const char *>(cell));
                    } else if (col.type == CTYPE_SHORT) {
                        int16_t v;
                        // The cell is a plain byte address, so the number is copied out rather
                        // than read through a cast pointer that might be misaligned.
                        memcpy(&v, cell, 2);
                        row.push_back(std::to_string(v));
                    } else if (col.type == CTYPE_LONG) {
                        int32_t v;
                        memcpy(&v, cell, 4);
                        row.push_back(std::to_string(v));
                    } else if (col.type == CTYPE_BIT) {
                        row.push_back(std::to_string(*cell));
                    } else {
                        // A type this reader does not handle still takes a place in the row, so
                        // the later columns keep their positions.
                        row.push_back("?");
                    }
                }
                all.push_back(row);
            }
            // The row set is freed on each pass, including one whose fetch failed, before the loop
            // can be left.
            RS_Free(&rs);
            if (rc || n == 0)
                break;
        }
        return all;
    }

    static int serial_;
    std::string url_;
    uint32_t conn_ = 0;
    uint32_t stmt_ = 0;
};
int Catalog::serial_ = 0;

/* The ODBC type a driver's type code is cached under. */
int odbc_type(int t)
{
    // Several codes fold into one: 1111 and 2003 both give 0, and 93, the TIMESTAMP of
    // java.sql.Types, gives 11. That is why the type cache test counts distinct mapped types and
    // not the driver's lines. Codes not listed pass through unchanged.
    switch (t) {
    case 16: return -7;
    case 70: return 12;
    case 91: return 9;
    case 92: return 10;
    case 93: return 11;
    case 1111: case 2000: case 2001: case 2002: case 2003: case 2006: return 0;
    case 2004: return -4;
    case 2005: return -1;
    default: return t;
    }
}

// The argument structs take char pointers while the tests pass literals. A null stays null, which
// the tests need to tell a missing argument from an empty one. Writing to a literal is undefined,
// so the called function may only read the text.
char *S(const char *t)
{
    return const_cast<char *>(t);
}

/* The choosers of DDTables, seen as the driver's calls. */
struct TablesCase {
    // The name becomes the last part of the test's name, so it must be unique and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    const char *qualifier, *owner, *table, *type;
    // The expected first line of the log, with a null argument written as null, a text in quotes
    // and a type list in brackets.
    const char *call;
};
// GoogleTest finds this by its name and signature and uses it to print the parameter, in place of
// a dump of the struct's bytes.
void PrintTo(const TablesCase &c, std::ostream *os) { *os << c.name; }

// A lone "%" in one argument, the others null or empty, asks for an enumeration. As soon as a
// schema or table name stands beside it, the call goes to getTables with the "%" passed on. In the
// last case the empty catalog and empty type list become null, while the empty schema and table
// stay "".
const TablesCase TABLES_CASES[] = {
    {"CatalogsEnumerated", "%", "", nullptr, nullptr, "getCatalogs()"},
    {"SchemasEnumerated", nullptr, "%", "", nullptr, "getSchemas()"},
    {"TableTypesEnumerated", "", nullptr, nullptr, "%", "getTableTypes()"},
    {"PercentBesideASchemaGoesToGetTables", "%", "PUBLIC", nullptr, nullptr,
     "getTables(\"%\",\"PUBLIC\",null,null)"},
    {"PercentTypeBesideATable", nullptr, nullptr, "T1", "%",
     "getTables(null,null,\"T1\",[\"%\"])"},
    {"TypeListUpperCasedAndUnquoted", nullptr, "PUBLIC", "%", "table,'view'",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"VIEW\"])"},
    {"TypeElementsTrimmedBeforeTheQuotes", nullptr, "PUBLIC", "%", "TABLE, 'VIEW'",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"VIEW\"])"},
    {"EmptyTypeElementAfterTheLastComma", nullptr, "PUBLIC", "%", "TABLE,",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"\"])"},
    {"EmptyCatalogNullEmptySchemaKept", "", "", "", "",
     "getTables(null,\"\",\"\",null)"},
};

// Adds nothing but the parameter interface that TEST_P needs, so the plain TEST_F tests can keep
// using Catalog.
class CatalogTables : public Catalog, public ::testing::WithParamInterface<TablesCase> {};

TEST_P(CatalogTables, DriverCall)
{
    const TablesCase &c = GetParam();
    record_calls();
    CAT_TABLES args{S(c.qualifier), S(c.owner), S(c.table), S(c.type)};
    ASSERT_EQ(JDBC_DDTables(stmt_, &args), 0) << error_texts(stmt_);
    std::string log = calls();
    // Only the first recorded call is compared. With a single line find returns npos, and substr
    // then takes the whole log.
    EXPECT_EQ(log.substr(0, log.find('\n')), c.call);
}

INSTANTIATE_TEST_SUITE_P(Choosers, CatalogTables, ::testing::ValuesIn(TABLES_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {
// A negative return is how PushLocalFrame reports failure. Unlike a real failure this one leaves
// no exception pending.
jint JNICALL refuse_frame(JNIEnv *, jint)
{
    return -1;
}
}  // namespace

/* A local frame the VM cannot make (it is out of memory): the slot answers
 * 16 and pops nothing, so the caller's own frame and its references stay.
 * The VM does not fail a frame of 64 on demand, so this thread's function
 * table refuses it for one call. */
TEST_F(Catalog, AFrameThatCannotBeMadeIsNotPopped)
{
    // This reference lives in the caller's frame. If the driver popped a frame it had never
    // pushed, the reference would die with it, and the reference type check below would show that.
    jobject mine = jni_->NewStringUTF("the caller's");
    ASSERT_NE(mine, nullptr);
    // A copy of the whole function table with one entry replaced, so all other JNI calls keep
    // working while the frame is refused.
    JNINativeInterface_ refusing = *jni_->functions;
    refusing.PushLocalFrame = refuse_frame;
    const JNINativeInterface_ *real = jni_->functions;
    jni_->functions = &refusing;
    CAT_TABLES all{nullptr, nullptr, nullptr, nullptr};
    const int rc = JDBC_DDTables(stmt_, &all);
    // The real table goes back straight after the call, before any assertion can leave the test,
    // because the replacement is a local variable.
    jni_->functions = real;
    EXPECT_EQ(rc, 16);
    EXPECT_EQ(jni_->GetObjectRefType(mine), JNILocalRefType) << "the caller's frame was popped";
    // The same call with the real table has to succeed, which shows that the refusal left the
    // statement usable.
    CAT_TABLES again{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(JDBC_DDTables(stmt_, &again), 0) << error_texts(stmt_);
    jni_->DeleteLocalRef(mine);
}

TEST_F(Catalog, EnumerationsFillTheirOwnColumn)
{
    // Here the table argument is null, where the SchemasEnumerated case passes "". Both must lead
    // to the schema list, with only the second of the five columns filled.
    CAT_TABLES schemas{nullptr, S("%"), nullptr, nullptr};
    ASSERT_EQ(JDBC_DDTables(stmt_, &schemas), 0);
    auto r = rows();
    ASSERT_FALSE(r.empty());
    std::set<std::string> names;
    for (const auto &row : r) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], "-");
        EXPECT_EQ(row[2], "-");
        EXPECT_EQ(row[3], "-");
        EXPECT_EQ(row[4], "-");
        names.insert(row[1]);
    }
    EXPECT_EQ(names.count("PUBLIC"), 1u);

    // The "VIEW" type given beside the "%" catalog does not turn this into a table search: the
    // result is still the catalog list, a single row for this database.
    CAT_TABLES catalogs{S("%"), nullptr, nullptr, S("VIEW")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &catalogs), 0);
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0][0], "-");
    for (int c = 1; c < 5; c++)
        EXPECT_EQ(r[0][c], "-");

    CAT_TABLES types{nullptr, nullptr, nullptr, S("%")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &types), 0);
    std::set<std::string> kinds;
    for (const auto &row : rows()) {
        EXPECT_EQ(row[2], "-");
        kinds.insert(row[3]);
    }
    EXPECT_EQ(kinds.count("VIEW"), 1u);
}

TEST_F(Catalog, TypeListWithABlankStillFindsTheView)
{
    /* H2 calls its tables BASE TABLE. */
    CAT_TABLES args{nullptr, S("PUBLIC"), S("%"), S("BASE TABLE, VIEW")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &args), 0) << error_texts(stmt_);
    std::set<std::string> found;
    // Name and type are joined into one key, so a table reported under the wrong type is not found
    // by the counts below.
    for (const auto &row : rows())
        found.insert(row[2] + "|" + row[3]);
    EXPECT_EQ(found.count("V1|VIEW"), 1u);
    EXPECT_EQ(found.count("T1|BASE TABLE"), 1u);
}

TEST_F(Catalog, MissingPatternsGoAsNullAndFindColumns)
{
    record_calls();
    CAT_COLUMNS missing{nullptr, nullptr, S("T1"), nullptr};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &missing), 0) << error_texts(stmt_);
    // The missing schema and column patterns must reach the driver as null. An empty text would be
    // a different request, as the second half of this test shows.
    EXPECT_EQ(calls(), "getColumns(null,null,\"T1\",null)");
    auto r = rows();
    ASSERT_EQ(r.size(), 5u) << "every column of T1";
    EXPECT_EQ(r[0][3], "ID");
    /* BOOLEAN arrives as BIT, the TIMESTAMP as 11. */
    EXPECT_EQ(r[2][4], "-7");
    EXPECT_EQ(r[4][4], "11");

    // Empties the log so that the next comparison sees only the second call.
    static_call("clear", "()V");
    CAT_COLUMNS empty{nullptr, S(""), S("T1"), S("")};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &empty), 0);
    EXPECT_EQ(calls(), "getColumns(null,\"\",\"T1\",\"\")") << "a present empty text stays";
}

TEST_F(Catalog, ArgumentRulesOfTheOtherQueries)
{
    record_calls();
    // The foreign table is null and the primary table is "", so neither side names a table. The
    // call then goes to getCrossReference, with both table names as "".
    CAT_FOREIGNKEYS both_empty{S(""), S(""), S(""), nullptr, nullptr, nullptr};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &both_empty), 0);
    // Only the foreign table is named, which selects getImportedKeys. The rows are read here to
    // show that the single key of T2 is found.
    CAT_FOREIGNKEYS imported{nullptr, nullptr, nullptr, nullptr, nullptr, S("T2")};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &imported), 0);
    EXPECT_EQ(rows().size(), 1u);
    // An empty foreign table counts as absent, so the named primary table selects getExportedKeys.
    CAT_FOREIGNKEYS exported{nullptr, nullptr, S("T1"), nullptr, nullptr, S("")};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &exported), 0);
    // The fourth field chooses the call: 2 goes to getVersionColumns, which takes neither of the
    // last two values, and 1 goes to getBestRowIdentifier, where the following 2 and 0 arrive as 2
    // and false.
    CAT_SPECIALCOLUMNS rowver{nullptr, nullptr, S("T1"), 2, 1, 1};
    ASSERT_EQ(JDBC_DDSpecialColumns(stmt_, &rowver), 0);
    CAT_SPECIALCOLUMNS best{S(""), nullptr, S("T1"), 1, 2, 0};
    ASSERT_EQ(JDBC_DDSpecialColumns(stmt_, &best), 0);
    // The two numbers are turned round on the way: 0 arrives as true for the unique argument and 1
    // as false for the approximate one.
    CAT_STATISTICS stats{nullptr, nullptr, S("T2"), 0, 1};
    ASSERT_EQ(JDBC_DDStatistics(stmt_, &stats), 0);
    CAT_PRIMARYKEYS pk{nullptr, nullptr, nullptr};
    ASSERT_EQ(JDBC_DDPrimaryKeys(stmt_, &pk), 0);
    // An empty schema becomes null for procedures, whereas getTables and getColumns receive it as
    // "".
    CAT_PROCEDURES procs{S(""), S(""), nullptr};
    ASSERT_EQ(JDBC_DDProcedures(stmt_, &procs), 0);
    EXPECT_EQ(calls(),
              "getCrossReference(null,null,\"\",null,null,\"\")\n"
              "getImportedKeys(null,null,\"T2\")\n"
              "getExportedKeys(null,null,\"T1\")\n"
              "getVersionColumns(null,null,\"T1\")\n"
              "getBestRowIdentifier(null,null,\"T1\",2,false)\n"
              "getIndexInfo(null,null,\"T2\",true,false)\n"
              "getPrimaryKeys(null,null,\"\")\n"
              "getProcedures(null,null,null)");
}

TEST_F(Catalog, TypeInfoFilteredAndMapped)
{
    // The request names 93, but the rows must carry the mapped code 11 in their second column.
    ASSERT_EQ(JDBC_DDTypeInfo(stmt_, 93), 0) << error_texts(stmt_);
    auto r = rows();
    ASSERT_FALSE(r.empty());
    for (const auto &row : r) {
        ASSERT_EQ(row.size(), 19u);
        EXPECT_EQ(row[1], "11") << row[0];
        EXPECT_EQ(row[18], "-") << "INTERVAL_PRECISION is not read";
    }
    // With 0 no type is filtered out, so the row count must equal the number of lines that the
    // Java helper reads from the same metadata.
    ASSERT_EQ(JDBC_DDTypeInfo(stmt_, 0), 0);
    const std::string direct = static_call("typeInfo", "(Ljava/sql/DatabaseMetaData;)Ljava/lang/String;",
                                           conn_record(conn_)->metadata);
    size_t lines = 0;
    for (char ch : direct)
        lines += ch == '\n';
    auto all = rows();
    EXPECT_EQ(all.size(), lines);
    /* H2's CASE_SENSITIVE is BOOLEAN: the byte form. */
    JDBC_STMT *s = stmt_record(stmt_);
    // Column 7 is delivered as a single byte because the driver's column is BOOLEAN, while its
    // sql_type is still 5.
    EXPECT_EQ(s->col_descs[7].value_type, CTYPE_BIT);
    EXPECT_EQ(s->col_descs[7].sql_type, 5);
}

TEST_F(Catalog, NullResultSetIsDescribedWithoutRows)
{
    record_calls();
    // The driver's answer is now null, yet the statement must still describe all 18 columns and
    // then fetch as an empty result.
    answer_null("getColumns");
    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &args), 0);
    EXPECT_EQ(stmt_record(stmt_)->col_count, 18);
    EXPECT_TRUE(rows().empty());
}

/* Failing catalog calls leak nothing: each leaves no result, no pending
 * exception and one record. TVX_CAT_FAILING_CALLS gives the count (1000
 * by default; the ctest entry drv_jdbc_cat_many_failing_calls runs 10^5
 * in a VM with a small heap, where leaked global references or records
 * would run it out of memory, and -Xcheck:jni reports a leaked local
 * reference frame). */
TEST_F(Catalog, FailingCallLeavesNoResultAndTheStatementWorks)
{
    /* The Java connection closed under the statement. */
    jobject connection = conn_record(conn_)->connection;
    jclass cls = jni_->GetObjectClass(connection);
    // The connection is closed directly in Java, so the driver layer is not told and goes on using
    // the metadata object it already holds.
    jni_->CallVoidMethod(connection, jni_->GetMethodID(cls, "close", "()V"));
    ASSERT_FALSE(jni_->ExceptionCheck());
    jni_->DeleteLocalRef(cls);
    const char *count = getenv("TVX_CAT_FAILING_CALLS");
    const int calls = count ? atoi(count) : 1000;
    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    for (int i = 0; i < calls; i++) {
        int rc = JDBC_DDColumns(stmt_, &args);
        ASSERT_NE(rc, 0);
        ASSERT_EQ(stmt_record(stmt_)->catalog_kind, 0u);
        ASSERT_FALSE(jni_->ExceptionCheck());
        // take_errors is called in each round, so each failed call has to account for exactly one
        // record of its own.
        ASSERT_EQ(take_errors(stmt_).texts.size(), 1u);
    }
}

/* A catalog call that fails on a closed connection (the metadata's
 * connection, closed) leaves the statement as it was: the same statement
 * then prepares, executes and fetches. */
TEST_F(Catalog, ClosedConnectionCatalogCallThenTheStatementRuns)
{
    run(conn_, "INSERT INTO T1(ID, NAME) VALUES(1, 'one')");
    /* A second connection to the same database: its metadata, its Java
     * connection closed, in place of the first connection's metadata. */
    uint32_t second = connect("org.h2.Driver", url_);
    ASSERT_NE(second, 0u);
    JDBC_CONN *c = conn_record(conn_), *other = conn_record(second);
    // Only the second connection is closed. The first one stays open and keeps the in-memory
    // database and its row alive.
    ASSERT_EQ(jdbc_CallVoidMethod(jni_, other->connection, nullptr, "close", "()V"), 0);
    jni_->DeleteGlobalRef(c->metadata);
    // The first record takes its own global reference to the other's metadata, so each connection
    // can release its reference independently.
    c->metadata = jni_->NewGlobalRef(other->metadata);

    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    EXPECT_NE(JDBC_DDColumns(stmt_, &args), 0);
    EXPECT_EQ(stmt_record(stmt_)->catalog_kind, 0u);
    const std::string why = error_texts(stmt_);
    /* The driver's own answer, whatever it is. */
    EXPECT_NE(why.find("[JDBC Server]"), std::string::npos) << why;
    // The failure was confined to the swapped metadata. The first connection is still open, so the
    // same statement must prepare, execute and return the row inserted above.
    ASSERT_EQ(JDBC_Prepare(stmt_, "SELECT ID, NAME FROM T1"), 0) << error_texts(stmt_);
    ASSERT_EQ(JDBC_Execute(stmt_), 0) << error_texts(stmt_);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"1", "one"}}));
}

/* The column attributes of a catalog result are answered from its layout
 * and the type cache: the driver's result sees no call for them. */
TEST_F(Catalog, ColumnAttributesOfACatalogResultMakeNoDriverCall)
{
    record_calls();
    // Extends the recording to the result set and its metadata. It is switched on before the
    // catalog call so that the result of that call is covered.
    static_call("deep", "()V");
    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &args), 0) << error_texts(stmt_);
    // Seeing this call proves that the recording reaches the result's metadata. Without that proof
    // the empty log expected further down would mean nothing.
    EXPECT_NE(calls().find("ResultSetMetaData.getColumnCount()"), std::string::npos) << calls();
    // Drops the lines logged so far but leaves the recording on, as the ResultSet.next() found at
    // the end shows.
    static_call("forget", "()V");
    uint16_t columns = 0, count = 0;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    ASSERT_EQ(drv_ColAttributes(stmt_, &columns, &count, &descs, &list), 0);
    EXPECT_EQ(columns, 18u);
    bool updatable_zero = false;
    for (uint16_t i = 0; i < count; i++) {
        updatable_zero |= list[i].column == 1 && list[i].attribute == 10 && list[i].value.lvalue == 0;
        // The caller owns everything returned. Each value is freed before the array that holds it,
        // and the column descriptions go through their own release function.
        attr_free_value(&list[i].value);
    }
    free(list);
    RS_FreeColDescs(descs, columns);
    EXPECT_TRUE(updatable_zero);
    EXPECT_EQ(calls(), "");
    /* The recording sees the result's own calls. */
    EXPECT_FALSE(rows().empty());
    EXPECT_NE(calls().find("ResultSet.next()"), std::string::npos);
}

TEST_F(Catalog, TypeCacheIsWholeUnderAnAgentRowLimit)
{
    // Set before the connection is made, because the cache is examined straight after connect with
    // no other driver call in between to fill it.
    opt_maxrows = 10;
    uint32_t limited = connect("org.h2.Driver", "jdbc:h2:mem:limited");
    ASSERT_NE(limited, 0u);
    const std::string direct = static_call(
        "typeInfo", "(Ljava/sql/DatabaseMetaData;)Ljava/lang/String;", conn_record(limited)->metadata);
    std::istringstream in(direct);
    std::string line;
    std::set<int> types;
    std::vector<std::pair<std::string, int>> last;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find('|'));
        // Each line is the type name, a '|' and the driver's code. stoi stops at the first
        // character that is not a digit, so anything after the code is ignored.
        int t = std::stoi(line.substr(line.find('|') + 1));
        types.insert(odbc_type(t));
        last.emplace_back(name, t);
    }
    // The check needs more distinct types than the limit of 10. With 10 or fewer, a cache cut
    // short by the limit could still hold them all and the test would prove nothing.
    ASSERT_GT(types.size(), 10u);
    JDBC_CONN *c = conn_record(limited);
    ASSERT_NE(c->type_cache, nullptr);
    size_t cached = 0;
    // A type that is not in the cache is answered with an empty name, so the count equals the
    // number of types only when none is missing.
    for (int t : types)
        cached += *drv_TypeCacheName(c->type_cache, static_cast<uint32_t>(t)) != '\0';
    EXPECT_EQ(cached, types.size());
}

TEST_F(Catalog, TypeCacheEmptyBeforeTheBrokerAsked)
{
    // The value is 0 only while this connection is made. It is set again before the first
    // assertion, so a failure here does not carry over into later tests.
    jdbc_broker_asked = 0;
    uint32_t early = connect("org.h2.Driver", "jdbc:h2:mem:early");
    jdbc_broker_asked = 0x11010000;
    ASSERT_NE(early, 0u);
    JDBC_CONN *c = conn_record(early);
    EXPECT_STREQ(drv_TypeCacheName(c->type_cache, 4), "");
    // The connection itself succeeds. The empty cache is reported only as a message left on the
    // connection.
    EXPECT_NE(error_texts(early).find("Agent needs a newer broker"), std::string::npos);
}

/* The differential: each catalog call on a fixture schema of each driver
 * returns the rows that tvxtest.CatalogOracle reads from the same call
 * made directly and maps by its own copy of the layouts. Only the fixture's
 * own objects are asked for. */
struct CatDriver {
    const char *name;
    // Holds the Java class name of the driver, which is passed as the first argument of connect.
    const char *dsn;
    const char *url; /* "pg": the rig's server, in a schema of this process */
    const char *user;
    const char *password;
    // Null for PostgreSQL, where open_driver builds a name from the process id.
    const char *schema;
    const char *procedure; /* $S: the schema */
};

// The procedures for HSQLDB, Derby and PostgreSQL declare a TIMESTAMP parameter, and the procedure
// columns check looks for such a row with every driver. The "$$" quotes in the PostgreSQL text are
// not touched by with_schema, which replaces only "$S".
const CatDriver CAT_DRIVERS[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:catdiff", "sa", "", "PUBLIC",
     "CREATE ALIAS $S.catfix_p FOR 'tvxtest.CatalogOracle.stamp'"},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:catdiff", "SA", "", "PUBLIC",
     "CREATE PROCEDURE $S.catfix_p(IN a INT, OUT b VARCHAR(10), IN t TIMESTAMP) "
     "BEGIN ATOMIC SET b = 'x'; END"},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:catdiff;create=true",
     "app", "app", "APP",
     "CREATE PROCEDURE $S.catfix_p(IN a INT, OUT b VARCHAR(10), IN t TIMESTAMP) "
     "PARAMETER STYLE JAVA NO SQL LANGUAGE JAVA EXTERNAL NAME 'tvxtest.CatalogOracle.proc'"},
    {"PostgreSQL", "org.postgresql.Driver", "pg", nullptr, nullptr, nullptr,
     "CREATE PROCEDURE $S.catfix_p(IN a int, OUT b varchar, IN t timestamp) "
     "LANGUAGE plpgsql AS $$ BEGIN b := 'x'; END $$"},
};

void PrintTo(const CatDriver &d, std::ostream *os)
{
    *os << d.name;
}

/* The lines of a type list whose type name does not start with '_'. */
std::string without_array_types(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The line is taken with its newline, and a last line without one runs to the end of the
        // text. So "_a|1\nb|2\n" becomes "b|2\n", and the position moves forward on each pass.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[at] != '_')
            out.append(text, at, end - at);
        at = end;
    }
    return out;
}

std::string with_schema(std::string sql, const std::string &schema)
{
    // The search starts from the beginning after each replacement, so the schema name itself must
    // not contain "$S" or the loop would not end.
    for (size_t at; (at = sql.find("$S")) != std::string::npos;)
        sql.replace(at, 2, schema);
    return sql;
}

// Starts from the H2 fixture of Catalog and then moves to the driver under test. open_driver must
// run first in the test body, since it sets schema_ and pg_, which schema() and N() depend on.
class CatalogDiff : public Catalog, public ::testing::WithParamInterface<CatDriver> {
protected:
    /* The driver's connection in place of the H2 one of the fixture; 0 when
     * the PostgreSQL rig is absent. */
    bool open_driver()
    {
        const CatDriver &d = GetParam();
        std::string url = d.url, user = d.user ? d.user : "", password = d.password ? d.password : "";
        schema_ = d.schema ? d.schema : "";
        if (url == "pg") {
            const RigPg pg = rig_pg(rig_env("odbc-rig"));
            if (!pg.loaded)
                return false;
            url = pg.jdbc_url();
            user = pg.user;
            password = pg.password;
            // The server is shared, so the process id keeps test programs that run at the same
            // time in separate schemas.
            schema_ = "tvxcat_" + std::to_string(getpid());
            pg_ = true;
        }
        // The cursor belongs to the H2 connection, so it is freed before conn_ is replaced.
        // Setting stmt_ to 0 keeps TearDown from freeing it again if a step below fails.
        JDBC_FreeCursor(stmt_);
        stmt_ = 0;
        conn_ = connect(d.dsn, url, user.c_str(), password.c_str());
        EXPECT_NE(conn_, 0u);
        if (!conn_)
            return false;
        if (pg_) {
            // A schema may remain from a run that did not reach its TearDown and had the same
            // process id.
            run(conn_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
            run(conn_, "CREATE SCHEMA " + schema_);
        }
        // The order follows the dependencies: the second table refers to the first, and the index
        // and the view need their tables.
        for (const char *ddl :
             {"CREATE TABLE $S.catfix_a(id INT PRIMARY KEY, name VARCHAR(20), stamp TIMESTAMP, "
              "flag BOOLEAN, big BIGINT)",
              "CREATE TABLE $S.catfix_b(k INT PRIMARY KEY, a_id INT REFERENCES $S.catfix_a(id))",
              "CREATE INDEX catfix_bi ON $S.catfix_b(a_id)",
              "CREATE VIEW $S.catfix_v AS SELECT id, name FROM $S.catfix_a", d.procedure})
            run(conn_, with_schema(ddl, schema_));
        EXPECT_EQ(JDBC_AllocCursor(conn_, &stmt_), 0);
        // Recording starts after the schema is built, on the metadata of the new connection, not
        // that of the H2 connection wrapped nowhere else.
        record_calls();
        return true;
    }
    void TearDown() override
    {
        // The schema would outlive this process on the server, so it is dropped while the
        // connection still exists, before the base class cleans up.
        if (pg_ && conn_)
            run(conn_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        Catalog::TearDown();
    }
    /* A fixture name as the driver keeps it. */
    char *N(const char *lower)
    {
        std::string n = lower;
        // The fixture's names are created without quotes. PostgreSQL keeps them in lower case, the
        // other three drivers in upper case, so "catfix%" becomes "CATFIX%" for those.
        if (!pg_)
            for (char &c : n)
                c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The pointer returned must last as long as the argument structs. A deque does not move
        // its elements on push_back, whereas a growing vector would move short strings and leave
        // earlier pointers dangling.
        names_.push_back(n);
        return names_.back().data();
    }
    char *schema() { return schema_.data(); }

    // Writes each row as its cells joined by '|' with a newline at the end, the form in which the
    // oracle's text is compared.
    std::string fetched()
    {
        std::string out;
        for (const auto &row : rows()) {
            for (size_t c = 0; c < row.size(); c++)
                out += (c ? "|" : "") + row[c];
            out += "\n";
        }
        return out;
    }
    std::string oracle(uint32_t kind)
    {
        jclass cls = jni_->FindClass("tvxtest/CatalogOracle");
        EXPECT_NE(cls, nullptr);
        if (!cls) {
            jni_->ExceptionClear();
            return "";
        }
        jmethodID replay = jni_->GetStaticMethodID(cls, "replay", "(IZ)Ljava/lang/String;");
        // Only the kind and the jetfix option are handed over, not the arguments of the call, so
        // this has to run right after the catalog call it is compared with.
        auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(
            cls, replay, static_cast<jint>(kind),
            static_cast<jboolean>(conn_record(conn_)->options.jetfix != 0)));
        std::string r;
        if (jni_->ExceptionCheck()) {
            jni_->ExceptionDescribe();
            jni_->ExceptionClear();
            ADD_FAILURE() << "oracle";
        } else if (text) {
            const char *c = jni_->GetStringUTFChars(text, nullptr);
            r = c;
            jni_->ReleaseStringUTFChars(text, c);
            jni_->DeleteLocalRef(text);
        }
        jni_->DeleteLocalRef(cls);
        return r;
    }

    std::string schema_;
    std::deque<std::string> names_;
    bool pg_ = false;
};

TEST_P(CatalogDiff, EveryCallEqualsTheOracle)
{
    // Only PostgreSQL may be skipped. If its server is configured but the connection fails,
    // open_driver has already recorded a failure, so the skip does not hide it.
    if (!open_driver()) {
        if (std::string(GetParam().url) == "pg")
            GTEST_SKIP() << "no PostgreSQL rig";
        FAIL();
    }
    struct Call {
        const char *label;
        uint32_t kind;
        std::function<int()> run;
        size_t at_least; /* rows the fixture makes sure of */
    };
    // The pattern matches two tables and a view, hence at least 3 rows below. The column query
    // with the same pattern must find 5, 2 and 2 columns, at least 9 in all.
    CAT_TABLES tables{nullptr, schema(), N("catfix%"), nullptr};
    CAT_COLUMNS columns{nullptr, schema(), N("catfix%"), nullptr};
    CAT_PRIMARYKEYS pk{nullptr, schema(), N("catfix_a")};
    // Naming only the foreign table asks for imported keys, only the primary table for exported
    // keys, and both for the cross reference. All three must find the one key between the
    // fixture's tables.
    CAT_FOREIGNKEYS imported{nullptr, nullptr, nullptr, nullptr, schema(), N("catfix_b")};
    CAT_FOREIGNKEYS exported{nullptr, schema(), N("catfix_a"), nullptr, nullptr, nullptr};
    CAT_FOREIGNKEYS cross{nullptr, schema(), N("catfix_a"), nullptr, schema(), N("catfix_b")};
    // The 1 asks for indexes that are not unique as well, so both the primary key's index and
    // catfix_bi are expected, at least 2 rows.
    CAT_STATISTICS stats{nullptr, schema(), N("catfix_b"), 1, 0};
    CAT_SPECIALCOLUMNS best{nullptr, schema(), N("catfix_a"), 1, 2, 1};
    CAT_SPECIALCOLUMNS version{nullptr, schema(), N("catfix_a"), 2, 0, 0};
    CAT_PROCEDURES procs{nullptr, schema(), N("catfix%")};
    CAT_PROCEDURECOLUMNS proc_cols{nullptr, schema(), N("catfix%"), nullptr};
    CAT_TABLEPRIVILEGES table_privs{nullptr, schema(), N("catfix%")};
    CAT_COLUMNPRIVILEGES column_privs{nullptr, schema(), N("catfix_a"), nullptr};
    // The kind is the value the statement must carry afterwards and also selects the oracle's
    // layout. A minimum of 0 is used where the fixture does not ensure any row, so there only
    // equality with the oracle counts.
    const Call calls[] = {
        {"tables", 3, [&] { return JDBC_DDTables(stmt_, &tables); }, 3},
        {"columns", 6, [&] { return JDBC_DDColumns(stmt_, &columns); }, 9},
        {"primary keys", 8, [&] { return JDBC_DDPrimaryKeys(stmt_, &pk); }, 1},
        {"imported keys", 9, [&] { return JDBC_DDForeignKeys(stmt_, &imported); }, 1},
        {"exported keys", 9, [&] { return JDBC_DDForeignKeys(stmt_, &exported); }, 1},
        {"cross reference", 9, [&] { return JDBC_DDForeignKeys(stmt_, &cross); }, 1},
        {"statistics", 4, [&] { return JDBC_DDStatistics(stmt_, &stats); }, 2},
        {"best row", 7, [&] { return JDBC_DDSpecialColumns(stmt_, &best); }, 0},
        {"version columns", 7, [&] { return JDBC_DDSpecialColumns(stmt_, &version); }, 0},
        {"procedures", 5, [&] { return JDBC_DDProcedures(stmt_, &procs); }, 1},
        {"procedure columns", 2, [&] { return JDBC_DDProcedureColumns(stmt_, &proc_cols); }, 2},
        {"table privileges", 10, [&] { return JDBC_DDTablePrivileges(stmt_, &table_privs); }, 0},
        {"column privileges", 11, [&] { return JDBC_DDColumnPrivileges(stmt_, &column_privs); }, 0},
        {"type information", 1, [&] { return JDBC_DDTypeInfo(stmt_, 0); }, 5},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.label);
        // The log is emptied so that each round holds only its own call.
        static_call("clear", "()V");
        ASSERT_EQ(call.run(), 0) << error_texts(stmt_);
        EXPECT_EQ(stmt_record(stmt_)->catalog_kind, call.kind);
        std::string mine = fetched();
        std::string want = oracle(call.kind);
        if (pg_ && call.kind == 1) {
            /* PostgreSQL lists every array type, one per table of the
             * database, and other test programs create and drop tables
             * between the two reads: compare the types no table makes. */
            mine = without_array_types(mine);
            want = without_array_types(want);
        }
        EXPECT_EQ(mine, want);
        size_t lines = 0;
        for (char ch : mine)
            lines += ch == '\n';
        EXPECT_GE(lines, call.at_least) << mine;
        if (call.kind == 2) {
            /* The TIMESTAMP parameter: SQL_DATA_TYPE 9, SQL_DATETIME_SUB 3. */
            EXPECT_NE(mine.find("|9|3|-|"), std::string::npos) << mine;
            /* Whatever the driver's count (PostgreSQL's has SPECIFIC_NAME
             * as a twentieth), the layout's 19. */
            EXPECT_EQ(stmt_record(stmt_)->col_count, 19u);
            // Asks how many columns the driver's own result had in the replay just made, to show
            // that the statement's 19 come from the layout and not from that count.
            jclass cls = jni_->FindClass("tvxtest/CatalogOracle");
            ASSERT_NE(cls, nullptr);
            const jint source = jni_->CallStaticIntMethod(
                cls, jni_->GetStaticMethodID(cls, "lastColumnCount", "()I"));
            EXPECT_FALSE(jni_->ExceptionCheck());
            jni_->DeleteLocalRef(cls);
            if (pg_)
                EXPECT_EQ(source, 20);
            else
                EXPECT_GE(source, 19);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogDiff, ::testing::ValuesIn(CAT_DRIVERS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
