/*
 * The PreparedStatement setters: each binds a value into a table of H2 and
 * of the PostgreSQL rig, read back through the driver's own connection and
 * compared with the value written here; refused decimals, a driver that
 * refuses ASCII streams, non-ASCII text through the character-stream path,
 * and dates, times and timestamps out of their ranges.
 */
#include "stmt_rig.h"

#include <cstring>
#include <string>

#include <unistd.h>

#include "drv_jdbc/j-jsql.h"
#include "support/rig_env.h"

namespace {

// Binds values through the JSQL_PreparedStatement setters, executes the insert and reads the row
// back with a query, so the database's own answer decides. SetterBase opens the database, prepares
// statements and frees their cursors ahead of the connection's teardown. Setters runs the whole
// table of cases on each database, SettersH2 holds cases for H2 alone, and DateRanges tests dates
// and times on both sides of their limits. The connection's use_ascii_stream choice is shared by
// its statements, so one refused stream changes the path of later text.
const RS_TIMESTAMP STAMP = {1999, 12, 31, 23, 59, 58, 5000};
// UTF-8 text of 7 characters in 11 bytes. The literal is split before the e because a hexadecimal
// escape takes in all hex digits that follow, and e is one of them.
const char NON_ASCII[] = "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";

struct SETTER_CASE {
    const char *name;
    const char *column;    /* the column's type (both databases) */
    const char *read;      /* the read-back expression of v */
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    // The jobject is the PreparedStatement, and 0 means success.
    int (*bind)(JDBC_STMT *, jobject);
    // Compared as text, so the read expressions turn numbers, dates and lengths into something
    // that reads the same on both databases.
    const char *expected;
};

// Whole numbers sit at or near the ends of their types. 0.25 and 2.5 are exact in binary, so
// multiplied by 4 they give 1 and 10 without rounding. The fraction of STAMP is in nanoseconds:
// 5000 of them are 5 microseconds, hence .000005.
const SETTER_CASE SETTER_CASES[] = {
    {"Null", "integer", "coalesce(cast(v as varchar(40)), 'none')",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setNull(s, p, 1, 4); }, "none"},
    {"Boolean", "boolean", "case when v then 'yes' else 'no' end",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setBoolean(s, p, 1, 1); }, "yes"},
    {"Byte", "smallint", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setByte(s, p, 1, -128); }, "-128"},
    {"Short", "smallint", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setShort(s, p, 1, -32768); },
     "-32768"},
    {"Int", "integer", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setInt(s, p, 1, 2147483647); },
     "2147483647"},
    {"Long", "bigint", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) {
         // 2 to the power 53, plus 1: a double cannot hold it, so a detour through floating point
         // would change the last digit.
         return JSQL_PreparedStatement_setLong(s, p, 1, 9007199254740993LL);
     },
     "9007199254740993"},
    {"Float", "real", "cast(v * 4 as integer)",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setFloat(s, p, 1, 0.25f); }, "1"},
    {"Double", "double precision", "cast(v * 4 as integer)",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setDouble(s, p, 1, 2.5); }, "10"},
    {"String", "varchar(40)", "v",
     [](JDBC_STMT *s, jobject p) {
         // The length is 5 while the text has 6 characters, so the x must not arrive. The two
         // quotes must arrive as two, since a bound value is not SQL text.
         return JSQL_PreparedStatement_setString(s, p, 1, "abc''x", 5, 0);
     },
     "abc''"},
    {"StringNonAscii", "varchar(40)", "v",
     [](JDBC_STMT *s, jobject p) {
         // The length counts bytes, not characters: 11 here.
         return JSQL_PreparedStatement_setString(s, p, 1, NON_ASCII, strlen(NON_ASCII), 0);
     },
     NON_ASCII},
    {"CharacterStreamAscii", "varchar(40)", "v",
     [](JDBC_STMT *s, jobject p) {
         return JSQL_PreparedStatement_setCharacterStream(s, p, 1, "plain text", 10, 0);
     },
     "plain text"},
    {"CharacterStreamNonAscii", "varchar(40)", "v",
     [](JDBC_STMT *s, jobject p) {
         return JSQL_PreparedStatement_setCharacterStream(s, p, 1, NON_ASCII, strlen(NON_ASCII),
                                                          0);
     },
     NON_ASCII},
    {"BigDecimal", "numeric(10,3)", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) {
         return JSQL_PreparedStatement_setBigDecimal(s, p, 1, "-12345.678", 10, 0);
     },
     "-12345.678"},
    {"Bytes", "varchar(40)", "v",
     [](JDBC_STMT *s, jobject p) {
         /* Bytes into a text column: the driver's conversion is not the
          * point; the binary columns below count the bytes. */
         return JSQL_PreparedStatement_setString(s, p, 1, "bytes", 5, 0);
     },
     "bytes"},
    {"BytesCounted", "%binary%", "cast(octet_length(v) as varchar(40))",
     [](JDBC_STMT *s, jobject p) {
         // The first byte is zero, so the setter has to go by the length it is given and not look
         // for the end of a string.
         return JSQL_PreparedStatement_setBytes(s, p, 1, "\x00\xff\x10", 3);
     },
     "3"},
    {"EmptyBytes", "%binary%", "cast(octet_length(v) as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setBytes(s, p, 1, "", 0); },
     "0"},
    {"BinaryStream", "%binary%", "cast(octet_length(v) as varchar(40))",
     [](JDBC_STMT *s, jobject p) {
         return JSQL_PreparedStatement_setBinaryStream(s, p, 1, "xyzw", 4);
     },
     "4"},
    {"Date", "date", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setDate(s, p, 1, &STAMP); },
     "1999-12-31"},
    {"Time", "time", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setTime(s, p, 1, &STAMP); },
     "23:59:58"},
    {"Timestamp", "timestamp", "cast(v as varchar(40))",
     [](JDBC_STMT *s, jobject p) { return JSQL_PreparedStatement_setTimestamp(s, p, 1, &STAMP); },
     "1999-12-31 23:59:58.000005"},
};

struct DB_CASE {
    const char *name;
    bool pg;
};
void PrintTo(const DB_CASE &c, std::ostream *os) { *os << c.name; }
const DB_CASE DB_CASES[] = {{"H2", false}, {"PostgreSQL", true}};

class SetterBase : public JdbcConnected {
protected:
    // Returns 0 when the settings of the PostgreSQL rig are not loaded, which the caller has to
    // take as a reason to skip.
    uint32_t open_db(bool pg)
    {
        if (!pg)
            return connect("org.h2.Driver", "jdbc:h2:mem:setters");
        const RigPg rig = rig_pg(rig_env("odbc-rig"));
        if (!rig.loaded)
            return 0;
        return connect("org.postgresql.Driver", rig.jdbc_url(), rig.user.c_str(),
                       rig.password.c_str());
    }
    /* A statement of conn with its Java PreparedStatement for sql. */
    JDBC_STMT *prepared(uint32_t conn, const std::string &sql)
    {
        uint32_t handle = 0;
        EXPECT_EQ(JDBC_AllocCursor(conn, &handle), 0);
        JDBC_STMT *stmt = stmt_record(handle);
        // The record needs the JNIEnv before the first JSQL call, since those calls receive just
        // the record and the Java object.
        stmt->env = jni_;
        EXPECT_EQ(JSQL_Connection_prepareStatement(stmt, conn_record(conn)->connection,
                                                   sql.c_str()),
                  0)
            << sql;
        // Remembered so that TearDown can free the cursor; the tests do not free it themselves.
        handles_.push_back(handle);
        return stmt;
    }
    // Cursors go first, while their connection still exists. A handle whose record is already gone
    // is passed over, so a cursor may also be freed earlier.
    void TearDown() override
    {
        for (uint32_t h : handles_) {
            if (stmt_record(h)) {
                EXPECT_EQ(JDBC_FreeCursor(h), 0);
            }
        }
        handles_.clear();
        JdbcConnected::TearDown();
    }
    std::vector<uint32_t> handles_;
};

class Setters : public SetterBase, public ::testing::WithParamInterface<DB_CASE> {};

TEST_P(Setters, EachBindsItsValue)
{
    const bool pg = GetParam().pg;
    uint32_t conn = open_db(pg);
    if (!conn)
        GTEST_SKIP() << "no PostgreSQL rig";
    // The process id keeps runs that share one server from using each other's table.
    const std::string table = "tvx_setters_" + std::to_string(getpid());
    for (const SETTER_CASE &c : SETTER_CASES) {
        SCOPED_TRACE(c.name);
        std::string column = c.column;
        // The databases name their binary type differently, so the rows carry a placeholder that
        // is replaced here.
        if (column == "%binary%")
            column = pg ? "bytea" : "varbinary(40)";
        if (std::string(c.name) == "Timestamp" && !pg)
            column = "timestamp(9)";
        // The table is made anew for each row, as the column type changes. Dropping it first also
        // removes one left behind by an earlier row that stopped early.
        run(conn, "drop table if exists " + table);
        run(conn, "create table " + table + " (v " + column + ")");
        JDBC_STMT *stmt = prepared(conn, "insert into " + table + " values (?)");
        ASSERT_EQ(c.bind(stmt, stmt->statement), 0) << error_texts(env_);
        // 9 is neither of the expected answers, so the check for 0 below also proves that execute
        // wrote the flag. An insert yields no result set.
        uint8_t has_result = 9;
        ASSERT_EQ(JSQL_PreparedStatement_execute(stmt, stmt->statement, &has_result), 0);
        EXPECT_EQ(has_result, 0);
        EXPECT_EQ(first(conn, "select " + std::string(c.read) + " from " + table), c.expected);
        EXPECT_FALSE(jni_->ExceptionCheck());
    }
    run(conn, "drop table " + table);
    // The connection must still use ASCII streams at the end: non-ASCII text goes another way
    // without being taken as a refusal by the driver.
    EXPECT_EQ(conn_record(conn)->use_ascii_stream, 1u)
        << "non-ASCII text left the connection's choice as it was";
}

INSTANTIATE_TEST_SUITE_P(Jsql, Setters, ::testing::ValuesIn(DB_CASES),
                         [](const ::testing::TestParamInfo<DB_CASE> &i) {
                             return std::string(i.param.name);
                         });

class SettersH2 : public SetterBase {};

TEST_F(SettersH2, TimestampFractionInNanoseconds)
{
    uint32_t conn = open_db(false);
    run(conn, "create table ns (v timestamp(9))");
    JDBC_STMT *stmt = prepared(conn, "insert into ns values (?)");
    // A fraction of 5 means 5 nanoseconds. A setter that took it for microseconds would give
    // .000005 instead of .000000005.
    RS_TIMESTAMP v = {1999, 12, 31, 23, 59, 58, 5};
    ASSERT_EQ(JSQL_PreparedStatement_setTimestamp(stmt, stmt->statement, 1, &v), 0);
    ASSERT_EQ(JSQL_PreparedStatement_execute(stmt, stmt->statement, nullptr), 0);
    jstring sql = jni_->NewStringUTF("select v from ns");
    // Reads the value through java.sql as well, so the check does not rest on the database's text
    // conversion alone.
    EXPECT_EQ(proxies("nanos", "(Ljava/sql/Connection;Ljava/lang/String;)I",
                      conn_record(conn)->connection, sql),
              "5");
    EXPECT_EQ(first(conn, "select cast(v as varchar(40)) from ns"),
              "1999-12-31 23:59:58.000000005");
}

TEST_F(SettersH2, DecimalThatIsNoNumber)
{
    uint32_t conn = open_db(false);
    run(conn, "create table dec (v numeric(10,2), w integer)");
    JDBC_STMT *stmt = prepared(conn, "insert into dec values (?, ?)");
    // The text is refused with 15, and the Java exception must be gone from the thread afterwards:
    // it now lives on as one S1000 error of the statement.
    EXPECT_EQ(JSQL_PreparedStatement_setBigDecimal(stmt, stmt->statement, 1, "abc", 3, 0), 15);
    EXPECT_FALSE(jni_->ExceptionCheck());
    ERRORS_TAKEN taken = take_errors(handles_.back());
    ASSERT_EQ(taken.texts.size(), 1u);
    EXPECT_NE(taken.texts[0].find("S1000"), std::string::npos) << taken.texts[0];
    EXPECT_NE(taken.texts[0].find("NumberFormatException"), std::string::npos) << taken.texts[0];
    // The failed bind must leave the statement usable. The second parameter is set first, then the
    // first one again, and 1.5 comes back as 1.50 because the column has two decimals.
    EXPECT_EQ(JSQL_PreparedStatement_setInt(stmt, stmt->statement, 2, 7), 0);
    EXPECT_EQ(JSQL_PreparedStatement_setBigDecimal(stmt, stmt->statement, 1, "1.5", 3, 0), 0);
    ASSERT_EQ(JSQL_PreparedStatement_execute(stmt, stmt->statement, nullptr), 0);
    EXPECT_EQ(first(conn, "select cast(v as varchar(20)) || '/' || w from dec"), "1.50/7");
}

/* A driver refusing ASCII streams: the first value still arrives through
 * setString, and from then on setString alone is asked. */
TEST_F(SettersH2, DriverRefusingAsciiStreams)
{
    uint32_t conn = open_db(false);
    run(conn, "create table refuse (v varchar(20))");
    JDBC_STMT *stmt = prepared(conn, "insert into refuse values (?)");
    jclass cls = jni_->FindClass("tvxtest/Proxies");
    jmethodID wrap = jni_->GetStaticMethodID(
        cls, "refusingAsciiStream", "(Ljava/sql/PreparedStatement;)Ljava/sql/PreparedStatement;");
    // The proxy stands in for the PreparedStatement in the calls below, and stmt supplies the
    // JNIEnv, the connection and the error list.
    jobject proxy = jni_->CallStaticObjectMethod(cls, wrap, stmt->statement);
    ASSERT_FALSE(jni_->ExceptionCheck());
    EXPECT_EQ(JSQL_PreparedStatement_setCharacterStream(stmt, proxy, 1, "first", 5, 0), 0);
    // The refusal is remembered on the connection, and it must leave no error on the statement,
    // since the value was bound after all.
    EXPECT_EQ(conn_record(conn)->use_ascii_stream, 0u);
    EXPECT_EQ(ERR_Count(&stmt->head.errors), 0u);
    ASSERT_EQ(JSQL_PreparedStatement_execute(stmt, proxy, nullptr), 0);
    EXPECT_EQ(JSQL_PreparedStatement_setCharacterStream(stmt, proxy, 1, "second", 6, 0), 0);
    ASSERT_EQ(JSQL_PreparedStatement_execute(stmt, proxy, nullptr), 0);
    jstring name = jni_->NewStringUTF("setAsciiStream");
    // The stream is tried once, for "first". setString is called twice, once as the fallback and
    // once directly for "second".
    EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I", name), "1");
    jstring set_string = jni_->NewStringUTF("setString");
    EXPECT_EQ(proxies("count", "(Ljava/lang/String;)I", set_string), "2");
    EXPECT_EQ(first(conn, "select group_concat(v order by v) from refuse"), "first,second");
}

struct RANGE_CASE {
    const char *name;
    int kind;  /* 0 date, 1 time, 2 timestamp */
    // The members are year, month, day, hour, minute, second and fraction, in this order.
    RS_TIMESTAMP value;
    // 60 for a value refused as out of range, otherwise 0.
    int rc;
};
void PrintTo(const RANGE_CASE &c, std::ostream *os) { *os << c.name; }
// 2000 is a leap year because 400 divides it, while 1900 is none, being divisible by 100 but not
// by 400. A fraction may reach 999999999; 1000000000 nanoseconds are a full second and are
// refused. A date ignores its time fields, even 99, and a time ignores a date of zeros.
const RANGE_CASE RANGE_CASES[] = {
    {"February30", 0, {2001, 2, 30, 0, 0, 0, 0}, 60},
    {"February29OfALeapYear", 0, {2000, 2, 29, 0, 0, 0, 0}, 0},
    {"February29Of1900", 0, {1900, 2, 29, 0, 0, 0, 0}, 60},
    {"April31", 0, {2001, 4, 31, 0, 0, 0, 0}, 60},
    {"Month13", 0, {2001, 13, 1, 0, 0, 0, 0}, 60},
    {"Month0", 0, {2001, 0, 1, 0, 0, 0, 0}, 60},
    {"Day0", 0, {2001, 1, 0, 0, 0, 0, 0}, 60},
    {"DateIgnoresItsTime", 0, {2001, 1, 1, 99, 99, 99, 0}, 0},
    {"Hour24", 1, {2001, 1, 1, 24, 0, 0, 0}, 60},
    {"Minute60", 1, {0, 0, 0, 1, 60, 0, 0}, 60},
    {"Second60", 1, {0, 0, 0, 1, 0, 60, 0}, 60},
    {"TimeIgnoresItsDate", 1, {0, 0, 0, 23, 59, 59, 0}, 0},
    {"FractionOfASecond", 2, {2001, 1, 1, 0, 0, 0, 999999999}, 0},
    {"FractionOfTwoSeconds", 2, {2001, 1, 1, 0, 0, 0, 1000000000}, 60},
    {"TimestampFebruary30", 2, {2001, 2, 30, 0, 0, 0, 0}, 60},
    {"TimestampHour25", 2, {2001, 2, 3, 25, 0, 0, 0}, 60},
};

class DateRanges : public JdbcConnected, public ::testing::WithParamInterface<RANGE_CASE> {};

TEST_P(DateRanges, CheckedBeforeTheConstructor)
{
    const RANGE_CASE &c = GetParam();
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:ranges");
    // Indexed by kind, so the order must be date, time, timestamp, the same as in the choice of
    // the setter below.
    static const char *const columns[] = {"date", "time", "timestamp(9)"};
    // All rows use one named in-memory database, so a table from an earlier row is dropped if it
    // is still there.
    run(conn, "drop table if exists r");
    run(conn, std::string("create table r (v ") + columns[c.kind] + ")");
    uint32_t handle = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &handle), 0);
    JDBC_STMT *stmt = stmt_record(handle);
    ASSERT_EQ(JSQL_Connection_prepareStatement(stmt, conn_record(conn)->connection,
                                               "insert into r values (?)"),
              0);
    int rc = c.kind == 0   ? JSQL_PreparedStatement_setDate(stmt, stmt->statement, 1, &c.value)
             : c.kind == 1 ? JSQL_PreparedStatement_setTime(stmt, stmt->statement, 1, &c.value)
                           : JSQL_PreparedStatement_setTimestamp(stmt, stmt->statement, 1,
                                                                 &c.value);
    EXPECT_EQ(rc, c.rc);
    ERRORS_TAKEN taken = take_errors(handle);
    // A refused value leaves exactly one error, with SQLSTATE 22008. It is not executed, because
    // its parameter was never bound.
    if (c.rc == 60) {
        ASSERT_EQ(taken.texts.size(), 1u);
        EXPECT_NE(taken.texts[0].find("22008"), std::string::npos) << taken.texts[0];
    } else {
        // An accepted value must leave no error and must also pass the database, so the row is
        // inserted and counted.
        EXPECT_TRUE(taken.texts.empty());
        EXPECT_EQ(JSQL_PreparedStatement_execute(stmt, stmt->statement, nullptr), 0);
        EXPECT_EQ(first(conn, "select count(*) from r"), "1");
    }
    EXPECT_EQ(JDBC_FreeCursor(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Jsql, DateRanges, ::testing::ValuesIn(RANGE_CASES),
                         [](const ::testing::TestParamInfo<RANGE_CASE> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
