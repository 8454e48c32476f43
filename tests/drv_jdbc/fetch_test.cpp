/*
 * Fetch and column attributes of the JDBC backend over real drivers: a
 * typed fixture table on H2, HSQLDB, Derby and the PostgreSQL rig fetched
 * in blocks of 1, 7 and 100 and compared, value by value, with what the
 * Java oracle (tvxtest.Oracle) reads through JDBC directly; the getters on
 * chosen values; the max-rows limit, long columns one row per call and
 * the fetch's refusals; the column-attribute reply.
 *
 * The statement's result is opened here through the statement's own Java
 * connection and described with the backend's description, as an execution
 * leaves it.
 */
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbsv/attr.h"
#include "dbsv/drvlayer.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jsql.h"
#include "scrs/scs.h"
#include "support/rig_env.h"
#include "stmt_rig.h"

namespace {

// Gives two lowercase digits per byte with nothing between them, so the bytes 00 ff 10 become
// "00ff10". With n at 0 the result is an empty string, which keeps an empty binary value apart
// from the "NULL" of cell_text.
std::string hex(const uint8_t *b, uint32_t n)
{
    std::string s;
    char two[3];
    for (uint32_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

/* A fetched cell in the oracle's form. */
std::string cell_text(const RSCOLUMN &col, uint32_t row)
{
    // The indicator alone decides on NULL, before the cell is looked at; an empty string or a zero
    // in the cell is a value and not a NULL.
    if (col.ind[row] == RS_IND_NULL)
        return "NULL";
    // Cells of a column lie one after another, col.width bytes apart: row 3 of a column 8 wide
    // begins at byte 24. Widening row to size_t keeps the product from being computed in 32 bits.
    const uint8_t *cell = col.data + size_t{row} * col.width;
    char buf[128];
    switch (col.type) {
    case CTYPE_BIT:
        return std::to_string(cell[0]);
    case CTYPE_TINYINT:
        // The cast brings back the sign: the byte 0x80 has to print as -128, the lowest TINYINT of
        // the fixture, and not as 128.
        return std::to_string(static_cast<int8_t>(cell[0]));
    case CTYPE_SHORT: {
        int16_t v;
        // The value is copied out, here and in the cases below, instead of being read through a
        // cast pointer, so the cell's address need not be aligned for the type.
        memcpy(&v, cell, sizeof v);
        return std::to_string(v);
    }
    case CTYPE_LONG: {
        int32_t v;
        memcpy(&v, cell, sizeof v);
        return std::to_string(v);
    }
    case CTYPE_FLOAT: {
        // Floating-point values are compared by their bits, printed in hex: 1.0 gives 3f800000. No
        // decimal rounding can hide a lost last bit, and extremes such as 1.4E-45 stay exact.
        uint32_t v;
        memcpy(&v, cell, sizeof v);
        snprintf(buf, sizeof buf, "%" PRIx32, v);
        return buf;
    }
    case CTYPE_DOUBLE: {
        uint64_t v;
        memcpy(&v, cell, sizeof v);
        snprintf(buf, sizeof buf, "%" PRIx64, v);
        return buf;
    }
    case CTYPE_DATE: {
        RS_DATE d;
        memcpy(&d, cell, sizeof d);
        // Fields are printed without padding, so 2001-02-03 becomes "2001-2-3". The oracle has to
        // write dates and times the same way, or equal values would compare as different.
        snprintf(buf, sizeof buf, "%d-%u-%u", d.year, d.month, d.day);
        return buf;
    }
    case CTYPE_TIME: {
        RS_TIME t;
        memcpy(&t, cell, sizeof t);
        snprintf(buf, sizeof buf, "%u:%u:%u", t.hour, t.minute, t.second);
        return buf;
    }
    case CTYPE_TIMESTAMP: {
        RS_TIMESTAMP t;
        memcpy(&t, cell, sizeof t);
        // The fraction counts nanoseconds and is printed as a plain integer, not as decimal
        // places: .000000007 ends in ".7", while PostgreSQL's .000007 ends in ".7000".
        snprintf(buf, sizeof buf, "%d-%u-%u %u:%u:%u.%" PRIu32, t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.fraction);
        return buf;
    }
    case CTYPE_LONGCHAR: {
        // The cell of a long column holds a length and a pointer, not the text itself. The string
        // is built from the length, so a zero byte inside the value would not end it.
        RSCELL c;
        memcpy(&c, cell, sizeof c);
        return std::string(static_cast<const char *>(c.buffer), c.length);
    }
    case CTYPE_LONGBINARY: {
        RSCELL c;
        memcpy(&c, cell, sizeof c);
        return hex(static_cast<const uint8_t *>(c.buffer), c.length);
    }
    case CTYPE_VARBIN32: {
        // A four-byte length stands in front of the bytes: X'00ff10' is stored as 3 followed by
        // three bytes. Bytes of the cell after those belong to no value and are left out.
        uint32_t n;
        memcpy(&n, cell, sizeof n);
        return hex(cell + 4, n);
    }
    case CTYPE_BINARY:
        // This type carries no length of its own, so the full column width is printed. The oracle
        // needs the same width for its side, which is why oracle() passes it along with the type.
        return hex(cell, col.width);
    default:
        // A type without a case above is read as text up to its terminating zero. A new type with
        // binary cells needs its own case, or this would read past the cell or stop too early.
        return reinterpret_cast<const char *>(cell);
    }
}

// Base of the fetch tests. Its helpers record the statements they open in stmts_, so a test may
// return early from a failed ASSERT and still have its cursors freed.
class Fetching : public JdbcConnected {
protected:
    void TearDown() override
    {
        // A test may have freed a handle itself, as BlocksEqualTheOracle does, while the handle is
        // still listed here; the record lookup skips it. The cursors go before the base class
        // tears down what they were opened on.
        for (uint32_t s : stmts_)
            if (stmt_record(s))
                JDBC_FreeCursor(s);
        stmts_.clear();
        JdbcConnected::TearDown();
    }

    /* A statement of conn whose result is sql's, described as an execution
     * describes it; 0 when that fails. */
    uint32_t opened(uint32_t conn, const std::string &sql)
    {
        uint32_t handle = 0;
        EXPECT_EQ(JDBC_AllocCursor(conn, &handle), 0);
        if (!handle)
            return 0;
        // Recorded before anything else can fail, so that the early return below still leaves the
        // cursor to TearDown.
        stmts_.push_back(handle);
        JDBC_STMT *stmt = stmt_record(handle);
        JDBC_CONN *c = conn_record(conn);
        // The JSQL calls further down are given the statement and no JNI environment of their own.
        // No Execute runs on this path, so the environment of this thread is set by hand before
        // the first of them.
        stmt->env = jni_;
        jobject st = nullptr, rs = nullptr, meta = nullptr;
        EXPECT_EQ(jdbc_CallObjectMethod(jni_, c->connection, nullptr, "createStatement",
                                        "()Ljava/sql/Statement;", &st),
                  0);
        jstring text = jni_->NewStringUTF(sql.c_str());
        // JNI allows very few calls while a Java exception is pending, so a failing query is
        // printed and cleared before the helper returns 0 and the test goes on to other JNI calls.
        if (jdbc_CallObjectMethod(jni_, st, nullptr, "executeQuery",
                                  "(Ljava/lang/String;)Ljava/sql/ResultSet;", &rs, text)) {
            jni_->ExceptionDescribe();
            jni_->ExceptionClear();
            ADD_FAILURE() << sql;
            return 0;
        }
        // The statement record outlives this function, and local references do not survive their
        // frame. It therefore gets global references, and the local ones are deleted at the end,
        // so tests that open several statements do not fill the frame.
        stmt->statement = jni_->NewGlobalRef(st);
        stmt->result_set = jni_->NewGlobalRef(rs);
        EXPECT_EQ(JSQL_ResultSet_getMetaData(stmt, rs, &meta), 0);
        stmt->result_set_metadata = jni_->NewGlobalRef(meta);
        // The descriptions written here serve twice: the fetch lays out its columns by them, and
        // oracle() reads the value types and widths from them.
        EXPECT_EQ(jdbc_DescribeMetaData(stmt, meta, &c->options, &stmt->col_descs, &stmt->col_count),
                  0);
        // Puts the statement in the state an execution leaves. A cursor that is merely allocated
        // is refused by JDBC_Fetch with 22, as RefusalsAndEmptyRowSets checks.
        stmt->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_DESCRIBED;
        jni_->DeleteLocalRef(text);
        jni_->DeleteLocalRef(st);
        jni_->DeleteLocalRef(rs);
        jni_->DeleteLocalRef(meta);
        return handle;
    }

    /* Every row of the result, fetched n at a time, in the oracle's form;
     * the block sizes in counts. */
    std::string fetch_all(uint32_t handle, uint16_t n, std::vector<uint32_t> *counts = nullptr)
    {
        std::string out;
        // The loop ends at an error or at a block without rows, so counts closes with a 0 on
        // success: ten rows by fours give 4, 4, 2, 0. The guard keeps a fetch that fails to report
        // its end from hanging the test.
        for (int guard = 0; guard < 10000; guard++) {
            ROWSET rows{};
            int rc = JDBC_Fetch(handle, n, &rows);
            // EXPECT and not ASSERT: rows that came along with an error code are still added to
            // the text before the loop stops.
            EXPECT_EQ(rc, 0) << error_texts(handle);
            const uint32_t got = rows.nrows;
            if (counts)
                counts->push_back(got);
            for (uint32_t r = 0; r < got; r++) {
                // Byte 0x1f goes between columns and 0x1e after each row, so empty strings and
                // NULLs keep their place and the text shows where a value ends. The key 9 with
                // "text 9" reads 9, 0x1f, text 9, 0x1e.
                for (uint16_t c = 0; c < rows.ncols; c++)
                    out += (c ? "\x1f" : "") + cell_text(rows.cols[c], r);
                out += "\x1e";
            }
            // Can be freed on each pass because cell_text has already copied the values, including
            // those that long cells point to.
            RS_Free(&rows);
            if (rc || got == 0)
                break;
        }
        return out;
    }

    // The handle supplies column descriptions and nothing else, so it must still be open when this
    // is called. The query goes to the same connection, which PostgreSQL's temporary tables
    // require, as other sessions cannot see them.
    std::string oracle(uint32_t conn, uint32_t handle, const std::string &sql)
    {
        JDBC_STMT *stmt = stmt_record(handle);
        jintArray types = jni_->NewIntArray(stmt->col_count);
        for (jsize c = 0; c < stmt->col_count; c++) {
            const COLDESC &d = stmt->col_descs[c];
            jint t = static_cast<jint>(d.value_type);
            // The type code and the width share one integer, the width above the low byte: a
            // binary column 16 wide adds 16 << 8, that is 4096. This holds as long as the type
            // code fits in the low byte.
            if (t == CTYPE_BINARY)
                t |= static_cast<jint>(d.width << 8);
            jni_->SetIntArrayRegion(types, c, 1, &t);
        }
        jstring text = jni_->NewStringUTF(sql.c_str());
        jclass cls = jni_->FindClass("tvxtest/Oracle");
        EXPECT_NE(cls, nullptr);
        // A failed FindClass leaves an exception pending, which has to be cleared before the next
        // JNI call. The empty string returned then makes the comparison in the calling test fail
        // too.
        if (!cls) {
            jni_->ExceptionClear();
            return "";
        }
        jmethodID read = jni_->GetStaticMethodID(
            cls, "read", "(Ljava/sql/Connection;Ljava/lang/String;[I)Ljava/lang/String;");
        auto result = static_cast<jstring>(
            jni_->CallStaticObjectMethod(cls, read, conn_record(conn)->connection, text, types));
        // Checked before result is touched, since the returned reference means nothing when the
        // Java method has thrown.
        if (jni_->ExceptionCheck()) {
            jni_->ExceptionDescribe();
            jni_->ExceptionClear();
            ADD_FAILURE() << "oracle: " << sql;
            return "";
        }
        // JNI's string functions use modified UTF-8, which differs from UTF-8 for U+0000 and for
        // characters beyond U+FFFF. The fixture texts hold neither; a row with such a character
        // would need another way across.
        const char *chars = jni_->GetStringUTFChars(result, nullptr);
        std::string r = chars;
        jni_->ReleaseStringUTFChars(result, chars);
        jni_->DeleteLocalRef(result);
        jni_->DeleteLocalRef(cls);
        jni_->DeleteLocalRef(text);
        jni_->DeleteLocalRef(types);
        return r;
    }

    // Handles recorded by the helpers, and by tests that allocate a cursor directly; TearDown
    // frees those still open.
    std::vector<uint32_t> stmts_;
};

/* The fixture table of one driver: its DDL and rows, each type the driver
 * offers, boundary values, NULLs and non-ASCII text. */
struct TYPED_CASE {
    const char *name;
    const char *dsn;
    const char *url;  /* "pg" for the rig's server */
    const char *user;
    const char *password;
    const char *ddl;
    std::vector<const char *> rows; /* "%d" the key */
};

// Each driver has three kinds of row: highest values, lowest values with empty strings and
// binaries, and a key with everything else NULL. Column lists differ with what the driver offers:
// Derby and PostgreSQL have no TINYINT, and PostgreSQL's timestamps stop at six decimals. Rows are
// printf formats, so a literal percent sign would have to be doubled.
const TYPED_CASE TYPED_CASES[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:typed", "sa", "",
     "CREATE TABLE typed(k INTEGER, t TINYINT, s SMALLINT, i INTEGER, b BIGINT, n DECIMAL(12,3), "
     "d DOUBLE PRECISION, r REAL, v VARCHAR(5), c CHAR(3), dt DATE, tm TIME, ts TIMESTAMP(9), "
     "vb VARBINARY(10), bo BOOLEAN, ar INTEGER ARRAY, js JSON, u UUID)",
     {"INSERT INTO typed VALUES(%d, 127, 32767, 2147483647, 9223372036854775807, 123456789.125, "
      "1.7976931348623157E308, 3.4028235E38, 'Grüße', 'äbc', DATE '2001-02-03', TIME '04:05:06', "
      "TIMESTAMP '2001-02-03 04:05:06.000000007', X'00ff10', TRUE, ARRAY[1,2], JSON '{\"a\":\"ö\"}', "
      "'01234567-89ab-cdef-0123-456789abcdef')",
      "INSERT INTO typed VALUES(%d, -128, -32768, -2147483648, -9223372036854775808, -0.001, "
      "4.9E-324, -1.4E-45, '', '', DATE '0001-01-01', TIME '23:59:59', "
      "TIMESTAMP '1999-12-31 23:59:59.999999999', X'', FALSE, ARRAY[], JSON '[]', "
      "'00000000-0000-0000-0000-000000000000')",
      "INSERT INTO typed(k) VALUES(%d)"}},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:typed", "SA", "",
     "CREATE TABLE typed(k INTEGER, t TINYINT, s SMALLINT, i INTEGER, b BIGINT, n DECIMAL(12,3), "
     "d DOUBLE, v VARCHAR(5), c CHAR(3), dt DATE, tm TIME, ts TIMESTAMP(9), vb VARBINARY(10), "
     "bo BOOLEAN, ar INTEGER ARRAY)",
     {"INSERT INTO typed VALUES(%d, 127, 32767, 2147483647, 9223372036854775807, 123456789.125, "
      "1.7976931348623157E308, 'Grüße', 'äbc', DATE '2001-02-03', TIME '04:05:06', "
      "TIMESTAMP '2001-02-03 04:05:06.000000007', X'00ff10', TRUE, ARRAY[1,2])",
      "INSERT INTO typed VALUES(%d, -128, -32768, -2147483648, -9223372036854775808, -0.001, "
      "4.9E-324, '', '', DATE '0001-01-01', TIME '23:59:59', "
      "TIMESTAMP '1999-12-31 23:59:59.999999999', X'', FALSE, ARRAY[])",
      "INSERT INTO typed(k) VALUES(%d)"}},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:typed;create=true",
     "app", "app",
     "CREATE TABLE typed(k INTEGER, s SMALLINT, i INTEGER, b BIGINT, n DECIMAL(12,3), "
     "d DOUBLE, r REAL, v VARCHAR(5), c CHAR(3), dt DATE, tm TIME, ts TIMESTAMP, "
     "vb VARCHAR(10) FOR BIT DATA, bo BOOLEAN)",
     {"INSERT INTO typed VALUES(%d, 32767, 2147483647, 9223372036854775807, 123456789.125, "
      "1.7976931348623157E308, 3.4028235E38, 'Grüße', 'äbc', DATE('2001-02-03'), TIME('04:05:06'), "
      "TIMESTAMP('2001-02-03 04:05:06.000000007'), X'00ff10', TRUE)",
      "INSERT INTO typed VALUES(%d, -32768, -2147483648, -9223372036854775808, -0.001, "
      "4.9E-324, -1.4E-45, '', '', DATE('0001-01-01'), TIME('23:59:59'), "
      "TIMESTAMP('1999-12-31 23:59:59.999999999'), X'', FALSE)",
      "INSERT INTO typed(k) VALUES(%d)"}},
    {"PostgreSQL", "org.postgresql.Driver", "pg", nullptr, nullptr,
     "CREATE TEMP TABLE typed(k integer, s smallint, i integer, b bigint, n numeric(12,3), "
     "d double precision, r real, v varchar(5), c char(3), dt date, tm time, ts timestamp, "
     "vb bytea, bo boolean, ar integer[], js json, u uuid)",
     {"INSERT INTO typed VALUES(%d, 32767, 2147483647, 9223372036854775807, 123456789.125, "
      "1.7976931348623157E308, 3.4028235E38, 'Grüße', 'äbc', '2001-02-03', '04:05:06', "
      "'2001-02-03 04:05:06.000007', '\\x00ff10', true, '{1,2}', '{\"a\":\"ö\"}', "
      "'01234567-89ab-cdef-0123-456789abcdef')",
      "INSERT INTO typed VALUES(%d, -32768, -2147483648, -9223372036854775808, -0.001, "
      "4.9E-324, -1.4E-45, '', '', '0001-01-01', '23:59:59', '1999-12-31 23:59:59.999999', "
      "'\\x', false, '{}', '[]', '00000000-0000-0000-0000-000000000000')",
      "INSERT INTO typed(k) VALUES(%d)"}},
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the namespace of
// TYPED_CASE. Failure messages then show the driver's name instead of the raw bytes of the struct.
void PrintTo(const TYPED_CASE &c, std::ostream *os)
{
    *os << c.name;
}

class TypedFetch : public Fetching, public ::testing::WithParamInterface<TYPED_CASE> {
protected:
    // Returns 0 when the rig's settings are not loaded, which the tests turn into a skip for the
    // "pg" case. Null users and passwords become empty strings first, because a std::string cannot
    // be made from a null pointer.
    uint32_t open_db(const TYPED_CASE &d)
    {
        std::string url = d.url, user = d.user ? d.user : "", password = d.password ? d.password : "";
        if (url == "pg") {
            const RigPg pg = rig_pg(rig_env("odbc-rig"));
            if (!pg.loaded)
                return 0;
            url = pg.jdbc_url();
            user = pg.user;
            password = pg.password;
        }
        return connect(d.dsn, url, user.c_str(), password.c_str());
    }
    /* The driver's table made and filled with n rows, the kinds in turn;
     * 0 without the PostgreSQL rig. */
    uint32_t loaded(const TYPED_CASE &d, int n)
    {
        uint32_t conn = open_db(d);
        if (!conn)
            return 0;
        run(conn, d.ddl);
        char insert[1024];
        for (int k = 0; k < n; k++) {
            // The rows of the case repeat in turn while the key keeps counting: k = 4 takes rows[4
            // % 3], the second kind, with key 4. The finished statement must fit in 1023 bytes, or
            // snprintf cuts it.
            snprintf(insert, sizeof insert, d.rows[k % d.rows.size()], k);
            run(conn, insert);
        }
        return conn;
    }
};

TEST_P(TypedFetch, BlocksEqualTheOracle)
{
    const TYPED_CASE &d = GetParam();
    /* Twenty rows: the three kinds, again and again, so that blocks of 7
     * end inside the result. */
    uint32_t conn = loaded(d, 20);
    // A missing connection is a skip for the rig's server alone; for the embedded databases it
    // goes on to the ASSERT and fails.
    if (!conn && std::string(d.url) == "pg")
        GTEST_SKIP() << "no PostgreSQL rig";
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT * FROM typed ORDER BY k";
    // The sizes cover single rows, blocks that do not divide the result (7, 7, 6, then 0) and a
    // block larger than the result (20, then 0). Each size gets a statement of its own, because a
    // fetched result cannot be read again from its start.
    for (uint16_t n : {1, 7, 100}) {
        SCOPED_TRACE(n);
        uint32_t handle = opened(conn, sql);
        ASSERT_NE(handle, 0u);
        std::vector<uint32_t> counts;
        std::string fetched = fetch_all(handle, n, &counts);
        // Has to come before the cursor is freed, as the oracle reads the column types from its
        // record.
        std::string direct = oracle(conn, handle, sql);
        EXPECT_EQ(fetched, direct);
        // Equality would also hold if both sides came back empty or lost the same characters, so
        // one known text is looked for as well.
        EXPECT_NE(fetched.find("Grüße"), std::string::npos);
        EXPECT_EQ(counts.front(), n < 20 ? n : 20u);
        JDBC_FreeCursor(handle);
    }
    if (std::string(d.url) == "pg")
        run(conn, "DROP TABLE typed");
}

// The generator names each test after its driver. GoogleTest accepts letters, digits and
// underscores there, and the names within one suite must differ.
INSTANTIATE_TEST_SUITE_P(Drivers, TypedFetch, ::testing::ValuesIn(TYPED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

/* Decimals at their longest: a sign, a leading zero, every digit; and a
 * column whose precision the driver cannot tell (PostgreSQL's plain
 * numeric). No digit may be lost. */
const TYPED_CASE DECIMAL_CASES[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:decimals", "sa", "",
     "CREATE TABLE decimals(k INTEGER, a DECIMAL(12,3), b NUMERIC(4,4), c NUMERIC(5,2))",
     {"INSERT INTO decimals VALUES(%d, -123456789.125, 0.1234, -999.99)",
      "INSERT INTO decimals VALUES(%d, 999999999.999, -0.0001, 0)",
      "INSERT INTO decimals VALUES(%d, NULL, -0.9999, 999.99)"}},
    {"PostgreSQL", "org.postgresql.Driver", "pg", nullptr, nullptr,
     "CREATE TEMP TABLE decimals(k integer, a numeric(12,3), b numeric(4,4), c numeric(5,2), "
     "d numeric)",
     {"INSERT INTO decimals VALUES(%d, -123456789.125, 0.1234, -999.99, "
      "-12345678901234567890123456789012345678901234567890.0000000001)",
      "INSERT INTO decimals VALUES(%d, 999999999.999, -0.0001, 0, 0.000000000000001)",
      "INSERT INTO decimals VALUES(%d, NULL, -0.9999, 999.99, NULL)"}},
};

// A fixture class of its own, because parameters are instantiated per class: the tests of
// TypedFetch would otherwise run with the decimal cases too, where there is no table named typed.
class DecimalFetch : public TypedFetch {};

TEST_P(DecimalFetch, EveryDigitArrives)
{
    const TYPED_CASE &d = GetParam();
    uint32_t conn = loaded(d, 3);
    if (!conn && std::string(d.url) == "pg")
        GTEST_SKIP() << "no PostgreSQL rig";
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT * FROM decimals ORDER BY k";
    uint32_t handle = opened(conn, sql);
    ASSERT_NE(handle, 0u);
    std::string fetched = fetch_all(handle, 10, nullptr);
    EXPECT_EQ(fetched, oracle(conn, handle, sql));
    // Known texts are checked besides the oracle, in case both sides shorten a value alike. They
    // need more room than the precision suggests: -123456789.125 has 12 digits but 14 characters,
    // and -0.9999 in a NUMERIC(4,4) has 4 digits but 7 characters.
    for (const char *value : {"-123456789.125", "-0.0001", "-999.99", "-0.9999"})
        EXPECT_NE(fetched.find(value), std::string::npos) << value << " in " << fetched;
    JDBC_FreeCursor(handle);
    if (std::string(d.url) == "pg")
        run(conn, "DROP TABLE decimals");
}

INSTANTIATE_TEST_SUITE_P(Drivers, DecimalFetch, ::testing::ValuesIn(DECIMAL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

/* Statements run through the backend's own Prepare and Execute. */
class FetchRules : public Fetching {
protected:
    // Unlike opened(), this leaves all of the statement's state to the backend. The handle is
    // returned even if Prepare or Execute failed; the failure is then already reported, and later
    // calls meet a statement without a result.
    uint32_t executed(uint32_t conn, const std::string &sql)
    {
        uint32_t handle = 0;
        EXPECT_EQ(JDBC_AllocCursor(conn, &handle), 0);
        if (!handle)
            return 0;
        stmts_.push_back(handle);
        EXPECT_EQ(JDBC_Prepare(handle, sql.c_str()), 0) << error_texts(handle);
        EXPECT_EQ(JDBC_Execute(handle), 0) << error_texts(handle);
        return handle;
    }
    // With rc given, the code is handed to the caller unjudged, for tests that expect a refusal;
    // without it, a code other than 0 fails the test.
    uint32_t fetch_count(uint32_t handle, uint16_t n, int *rc = nullptr)
    {
        ROWSET rows{};
        int r = JDBC_Fetch(handle, n, &rows);
        if (rc)
            *rc = r;
        else
            EXPECT_EQ(r, 0) << error_texts(handle);
        uint32_t got = rows.nrows;
        RS_Free(&rows);
        return got;
    }
    uint32_t ten_rows()
    {
        uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:fetchrules");
        run(conn, "CREATE TABLE ten(k INTEGER, c CLOB)");
        for (int k = 0; k < 10; k++)
            run(conn, "INSERT INTO ten VALUES(" + std::to_string(k) + ", 'text " +
                          std::to_string(k) + "')");
        return conn;
    }
    /* The statement positioned on the first row of sql, for the getters. */
    JDBC_STMT *on_first_row(uint32_t conn, const std::string &sql)
    {
        uint32_t handle = executed(conn, sql);
        JDBC_STMT *stmt = stmt_record(handle);
        if (!stmt || !stmt->result_set)
            return nullptr;
        // The getters called by the tests work through this environment, which has to be the one
        // of the calling thread.
        stmt->env = jni_;
        uint8_t more = 0;
        // A JDBC result set starts before its first row, so one next() is needed before a getter
        // may read. The tests using this call the getters directly and do not go through
        // JDBC_Fetch.
        EXPECT_EQ(JSQL_ResultSet_next(stmt, stmt->result_set, &more), 0);
        EXPECT_EQ(more, 1);
        return stmt;
    }
};

TEST_F(FetchRules, MaxRowsLimitsTheResult)
{
    uint32_t conn = ten_rows();
    const int32_t ten = 10;
    uint32_t handle = executed(conn, "SELECT k FROM ten ORDER BY k");
    // The limit is set after Execute and before the first fetch, so the fetch itself has to
    // respect it. After two blocks of 4, the third call has 10 - 8 = 2 rows left, and the fourth
    // returns 0 rows with code 0.
    ASSERT_EQ(JDBC_SetOption(handle, 0x32030001, &ten), 0);
    std::vector<uint32_t> got;
    for (int i = 0; i < 4; i++)
        got.push_back(fetch_count(handle, 4));
    EXPECT_EQ(got, (std::vector<uint32_t>{4, 4, 2, 0}));
}

TEST_F(FetchRules, MaxRowsLoweredBelowTheRowsFetchedEndsTheResult)
{
    uint32_t conn = ten_rows();
    uint32_t handle = executed(conn, "SELECT k FROM ten ORDER BY k");
    EXPECT_EQ(fetch_count(handle, 5), 5u);
    const int32_t three = 3;
    ASSERT_EQ(JDBC_SetOption(handle, 0x32030001, &three), 0);
    // Five rows are out and the limit is now 3. The difference of -2 must count as nothing left,
    // not wrap to a large unsigned number; the result ends with 0 rows and no error.
    EXPECT_EQ(fetch_count(handle, 4), 0u);
}

TEST_F(FetchRules, LongColumnsComeOneRowPerCall)
{
    uint32_t conn = ten_rows();
    uint32_t handle = executed(conn, "SELECT k, c FROM ten ORDER BY k");
    // Confirms that the CLOB is described as a long column, on which the one-row rule depends.
    // Although 100 rows are asked for, ten calls bring one row each and the eleventh brings none.
    EXPECT_EQ(stmt_record(handle)->col_descs[1].sql_type, -1);
    std::vector<uint32_t> counts;
    std::string all = fetch_all(handle, 100, &counts);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // In a C++ literal a hex escape runs on as long as hex digits follow. It ends properly here
    // because t is none; a text beginning with a to f would need the literal split in two.
    EXPECT_NE(all.find("9\x1ftext 9\x1e"), std::string::npos);
}

/* A value that fails mid-block: the rows before it arrive, counted, with
 * the driver's code and text; whole and fixed columns alike (the first
 * result is read a block at a time, the second value by value). */
TEST_F(FetchRules, AFailingRowStopsTheFetchAfterTheRowsBeforeIt)
{
    /* Lazy: H2 computes each row in next(), so the failure comes mid-result. */
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:failrow;LAZY_QUERY_EXECUTION=TRUE");
    run(conn, "CREATE TABLE ten(k INTEGER, c CLOB)");
    for (int k = 0; k < 10; k++)
        run(conn, "INSERT INTO ten VALUES(" + std::to_string(k) + ", 'text')");
    // For k of 0, 1 and 2 the number goes to text and back unharmed; from k = 3 on the text is
    // 'x', and its conversion to INTEGER fails when the row is computed.
    const std::string q = "CAST(CASE WHEN k < 3 THEN CAST(k AS VARCHAR) ELSE 'x' END AS INTEGER) AS q";
    for (const std::string &sql :
         {"SELECT k, " + q + " FROM ten", "SELECT k, c, " + q + " FROM ten"}) {
        SCOPED_TRACE(sql);
        uint32_t handle = executed(conn, sql);
        std::string fetched;
        int rc = 0;
        // Up to five calls, because the second query contains the CLOB and moves one row per call:
        // three calls succeed and the fourth fails. The loop stops at the first error code.
        for (int call = 0; call < 5 && rc == 0; call++) {
            ROWSET rows{};
            rc = JDBC_Fetch(handle, 10, &rows);
            // Rows are read whatever rc says, since the failing call may itself carry the rows
            // that came before the bad one. The first and last columns are enough to tell which
            // rows arrived.
            for (uint32_t r = 0; r < rows.nrows; r++)
                fetched += cell_text(rows.cols[0], r) + ":" +
                           cell_text(rows.cols[rows.ncols - 1], r) + " ";
            RS_Free(&rows);
        }
        EXPECT_EQ(fetched, "0:0 1:1 2:2 ");
        EXPECT_NE(rc, 0);
        // 22018 is the SQLSTATE H2 reports for a failed conversion, so finding it shows that the
        // driver's own error got through. The count checked next must include the three good rows
        // and not the failing one.
        EXPECT_NE(error_texts(handle).find("22018"), std::string::npos);
        EXPECT_EQ(stmt_record(handle)->rows_fetched, 3u);
    }
}

/* A VARCHAR wide enough to travel as long text is read value by value,
 * many rows a call, beside columns the block reader would take. */
TEST_F(FetchRules, WideTextColumnsComeWholeManyRowsACall)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:wide");
    run(conn, "CREATE TABLE w(k INTEGER, v VARCHAR(20000))");
    // Row k holds k * 1000 characters of two bytes each, from an empty string at k = 0 up to 9000
    // characters, or 18000 bytes, at k = 9.
    for (int k = 0; k < 10; k++)
        run(conn, "INSERT INTO w VALUES(" + std::to_string(k) + ", REPEAT('\u00e4', " +
                      std::to_string(k * 1000) + "))");
    const std::string sql = "SELECT k, v FROM w ORDER BY k";
    uint32_t handle = executed(conn, sql);
    EXPECT_EQ(stmt_record(handle)->col_descs[1].value_type, CTYPE_LONGCHAR);
    std::vector<uint32_t> counts;
    std::string fetched = fetch_all(handle, 4, &counts);
    // The column travels as long text but does not fall under the one-row rule of the CLOB: blocks
    // of 4 stay whole.
    EXPECT_EQ(counts, (std::vector<uint32_t>{4, 4, 2, 0}));
    EXPECT_EQ(fetched, oracle(conn, handle, sql));
    std::string longest;
    for (int i = 0; i < 9000; i++)
        longest += "\u00e4";
    // The key in front and the row end behind enclose the longest text, so neither a missing nor
    // an added character can pass.
    EXPECT_NE(fetched.find("9\x1f" + longest + "\x1e"), std::string::npos);
}

TEST_F(FetchRules, RefusalsAndEmptyRowSets)
{
    uint32_t conn = ten_rows();
    uint32_t handle = 0;
    ASSERT_EQ(JDBC_AllocCursor(conn, &handle), 0);
    stmts_.push_back(handle);
    int rc = 0;
    fetch_count(handle, 4, &rc);
    // The cursor exists but nothing has been executed on it, which gives 22; the handle tried next
    // is not one that AllocCursor returned, which gives 21.
    EXPECT_EQ(rc, 22);
    ROWSET rows{};
    EXPECT_EQ(JDBC_Fetch(0x0DBCCCCC, 1, &rows), 21);

    uint32_t plain = executed(conn, "SELECT k FROM ten");
    ROWSET none{};
    // Asking for 0 rows succeeds with an empty row set. It must neither consume a row nor end the
    // result: the next fetch still gets the full ten, and the one after it gets 0 rows without an
    // error.
    EXPECT_EQ(JDBC_Fetch(plain, 0, &none), 0);
    EXPECT_EQ(none.ncols, 0u);
    EXPECT_EQ(none.nrows, 0u);
    RS_Free(&none);
    EXPECT_EQ(fetch_count(plain, 100), 10u);
    EXPECT_EQ(fetch_count(plain, 100), 0u);
}

TEST_F(FetchRules, GettersCutAndFillAsTheyShould)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:getters");
    JDBC_STMT *stmt = on_first_row(
        conn, "SELECT '0123456789' AS ten, X'0102' AS two, CAST(NULL AS VARBINARY) AS nb, '' AS e, "
              "TIMESTAMP '2001-02-03 04:05:06.000000007' AS ts, 'a\u00fcb' AS umlaut, "
              "CAST(NULL AS TIMESTAMP) AS nts");
    ASSERT_NE(stmt, nullptr);
    jobject rs = stmt->result_set;
    char text[16];
    // Starts at a value no getter below should report, so an output that was not written shows up.
    uint32_t length = 99;
    memset(text, 'x', sizeof text);
    // The size of 4 includes the terminating zero, so three characters fit. The length returned is
    // that of the stored text, 3, and not the 10 of the whole value.
    EXPECT_EQ(JSQL_ResultSet_getString(stmt, rs, 1, text, &length, 4), 0);
    EXPECT_STREQ(text, "012");
    EXPECT_EQ(length, 3u);

    uint8_t bytes[8];
    // The 0xAA filling shows that the getter clears the rest of the buffer: two bytes of value are
    // followed by six zeros. For the NULL in column 3, all eight must be zero and the length must
    // drop from 2 to 0.
    memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(JSQL_ResultSet_getBytes(stmt, rs, 2, bytes, &length, 8), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(hex(bytes, 8), "0102000000000000");
    memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(JSQL_ResultSet_getBytes(stmt, rs, 3, bytes, &length, 8), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(hex(bytes, 8), "0000000000000000");

    RSCELL cell{99, nullptr};
    // An empty string still yields a buffer holding a terminating zero, so a null pointer is not
    // mistaken for it. The buffer belongs to the caller, who releases it with free().
    EXPECT_EQ(JSQL_ResultSet_getStringLong(stmt, rs, 4, &cell), 0);
    ASSERT_NE(cell.buffer, nullptr);
    EXPECT_EQ(cell.length, 0u);
    EXPECT_EQ(static_cast<char *>(cell.buffer)[0], '\0');
    free(cell.buffer);

    RS_TIMESTAMP ts{};
    EXPECT_EQ(JSQL_ResultSet_getTimestamp(stmt, rs, 5, &ts), 0);
    EXPECT_EQ(std::vector<uint32_t>({static_cast<uint32_t>(ts.year), ts.month, ts.day, ts.hour,
                                     ts.minute, ts.second, ts.fraction}),
              (std::vector<uint32_t>{2001, 2, 3, 4, 5, 6, 7}));
    // Filled with a pattern first, because a NULL has to clear the old contents; without that, a
    // value from an earlier row would seem to be still there.
    memset(&ts, 0x55, sizeof ts);
    EXPECT_EQ(JSQL_ResultSet_getTimestamp(stmt, rs, 7, &ts), 0);
    EXPECT_EQ(ts.year, 0);
    EXPECT_EQ(ts.fraction, 0u);

    /* A cut ends on a whole character: "a" and not half of the umlaut. */
    EXPECT_EQ(JSQL_ResultSet_getString(stmt, rs, 6, text, &length, 3), 0);
    // A size of 3 leaves two bytes for text. The "a" takes one and the umlaut needs two, so the
    // umlaut is dropped whole and the length is 1.
    EXPECT_STREQ(text, "a");
    EXPECT_EQ(length, 1u);
}

TEST_F(FetchRules, LabelsAreCutAtFortyBytesOnACharacter)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:labels");
    const std::string long_label(45, 'L');
    // 39 letters and a two-byte character make 41 bytes. A cut at byte 40 would split the
    // character, so the name ends after 39, while the plain label of 45 bytes is cut to exactly
    // 40.
    const std::string umlaut_label = std::string(39, 'U') + "\u00fc";
    uint32_t handle = executed(conn, "SELECT 1 AS \"" + long_label + "\", 2 AS \"" + umlaut_label +
                                         "\", 'Gr\u00fc\u00dfe' AS g");
    JDBC_STMT *stmt = stmt_record(handle);
    ASSERT_EQ(stmt->col_count, 3u);
    EXPECT_EQ(std::string(stmt->col_descs[0].name), long_label.substr(0, 40));
    EXPECT_EQ(std::string(stmt->col_descs[1].name), std::string(39, 'U'));
}

TEST_F(FetchRules, DeclaredCharactersArriveWholeAsUtf8)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:utf8");
    run(conn, "CREATE TABLE g(v VARCHAR(5), c CHAR(2))");
    // Both values fill their declared length in characters but need more bytes: five characters
    // take 7 bytes in UTF-8, and the two euro signs take 6. A buffer sized by the declared length
    // alone would cut them.
    run(conn, "INSERT INTO g VALUES('Gr\u00fc\u00dfe', '\u20ac\u20ac')");
    uint32_t handle = executed(conn, "SELECT v, c FROM g");
    EXPECT_EQ(fetch_all(handle, 10), "Gr\u00fc\u00dfe\x1f\u20ac\u20ac\x1e");
}

/* The attribute list of a statement through the shared ColAttributes routine. */
struct ATTRS {
    // Starts at a failure code, so a list that was not filled cannot pass as a success.
    int rc = -1;
    std::vector<ATTR> list;
    // Columns count from 1, and 0 stands for the statement as a whole. A null result means the
    // reply has no such entry, which the tests read as the default value. The pointer goes into
    // list and is good as long as list is unchanged.
    const ATTR *find(uint16_t column, int16_t code) const
    {
        for (const ATTR &a : list)
            if (a.column == column && a.attribute == code)
                return &a;
        return nullptr;
    }
};

ATTRS col_attributes(uint32_t handle, std::vector<std::string> *names = nullptr)
{
    ATTRS out;
    uint16_t columns = 0, count = 0;
    COLDESC *descs = nullptr;
    ATTR *list = nullptr;
    out.rc = drv_ColAttributes(handle, &columns, &count, &descs, &list);
    // The entries are copied as they are, text pointers included. The copies therefore take over
    // those texts, and the caller has to end with free_texts().
    for (uint16_t i = 0; i < count; i++)
        out.list.push_back(list[i]);
    /* Each description's qualifier, owner, table and base column. */
    for (uint16_t c = 0; names && c < columns; c++) {
        // A table column reads like DB.PUBLIC.EX.ID. An expression has three empty names, which
        // leaves three dots in front of the item; a null name shows as "(none)", so it cannot be
        // taken for an empty one.
        std::string four;
        for (const char *t : {descs[c].qualifier, descs[c].owner, descs[c].table,
                              descs[c].base_column})
            four += std::string(t == descs[c].qualifier ? "" : ".") + (t ? t : "(none)");
        names->push_back(four);
    }
    /* The texts stay valid for the test: the list's array goes, its texts
     * are freed with the copies below. */
    free(list);
    RS_FreeColDescs(descs, columns);
    return out;
}

// Counterpart of col_attributes(), to be called once per list: it frees the texts but leaves the
// entries in place.
void free_texts(ATTRS &a)
{
    for (ATTR &e : a.list)
        attr_free_value(&e.value);
}

TEST_F(FetchRules, ColumnAttributesOfAPlainStatement)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:attrs");
    run(conn, "CREATE TABLE a(id INTEGER GENERATED BY DEFAULT AS IDENTITY, v VARCHAR(10))");
    uint32_t handle = executed(conn, "SELECT id, v, UPPER(v) AS u FROM a");
    ATTRS a = col_attributes(handle);
    ASSERT_EQ(a.rc, 0);
    for (const ATTR &e : a.list) {
        SCOPED_TRACE(std::to_string(e.column) + "/" + std::to_string(e.attribute));
        // These attributes must be absent under either sign of their number. 1053 and 1055 are
        // answered for an expanded select list, which the next test covers.
        EXPECT_NE(std::abs(e.attribute), 13);
        EXPECT_NE(std::abs(e.attribute), 1053);
        EXPECT_NE(std::abs(e.attribute), 1055);
        if (e.attribute == 35) {
            EXPECT_EQ(e.column, 0u);
        }
    }
    /* The identity column's auto-increment; no entry for the others,
     * whose value is the default. */
    const ATTR *auto_id = a.find(1, 11);
    ASSERT_NE(auto_id, nullptr);
    EXPECT_EQ(auto_id->value.lvalue, 1);
    EXPECT_EQ(a.find(2, 11), nullptr);
    /* Updatable as isWritable and isReadOnly answer, read directly. */
    JDBC_STMT *stmt = stmt_record(handle);
    for (uint16_t c = 1; c <= 3; c++) {
        uint8_t writable = 0, read_only = 0;
        ASSERT_EQ(JSQL_ResultSetMetaData_isWritable(stmt, stmt->result_set_metadata, c, &writable), 0);
        ASSERT_EQ(JSQL_ResultSetMetaData_isReadOnly(stmt, stmt->result_set_metadata, c, &read_only), 0);
        // Neither writable nor read-only gives 2, writable gives 1, anything else 0. As 2 is the
        // default, a column without an entry counts as 2 in the comparison below.
        const int32_t want = !writable && !read_only ? 2 : writable ? 1 : 0;
        const ATTR *u = a.find(c, 10);
        EXPECT_EQ(u ? u->value.lvalue : 2, want) << c;
    }
    free_texts(a);
}

/*
 * A select list the cursor library expanded (its forward-only analysis
 * option, which only tvx_sql_agent's SetOption writes, set in the cursor
 * block directly): the library installed over this backend completes the
 * descriptions' base names and answers the key and expression attributes
 * in the backend's matrix.
 */
TEST_F(FetchRules, ColumnAttributesOfAnExpandedSelectList)
{
    DBENGINE engine{};
    ASSERT_EQ(JDBC_EngineInit(&engine), 0);
    // Kept as named strings because the parameter block takes plain char pointers into them; they
    // have to live until the connection is made.
    std::string dsn = "org.h2.Driver", url = "jdbc:h2:mem:expanded", user = "sa", password;
    CONNPARAMS params{};
    params.dsn = dsn.data();
    params.connect_string = url.data();
    params.user = user.data();
    params.password = password.data();
    uint32_t conn = 0;
    ASSERT_EQ(SCS_Connect(env_, &params, &conn), 0) << error_texts(env_);
    run(conn, "CREATE TABLE ex(id INTEGER PRIMARY KEY, v VARCHAR(10))");
    /* The names as the driver's own metadata gives them, unquoted. */
    const std::string db = first(conn, "SELECT DATABASE()");
    const std::string id = db + ".PUBLIC.EX.ID", v = db + ".PUBLIC.EX.V";
    const struct {
        const char *sql;
        std::vector<std::string> names;
        std::vector<int32_t> keys, expressions;
    } cases[] = {
        {"SELECT * FROM ex", {id, v}, {1, 0}, {0, 0}},
        /* An expression has no table; its "column" is the item as the
         * library writes it. */
        {"SELECT v, UPPER(v) AS u, id FROM ex", {v, "...UPPER( v ) AS u", id}, {0, 0, 1},
         {0, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        uint32_t handle = 0;
        ASSERT_EQ(SCS_AllocCursor(conn, &handle), 0) << error_texts(conn);
        SCS_CURSOR &cursor = stmt_record(handle)->head.cursor;
        // Has to be set before Prepare, which is where the select list is rewritten. The flag is
        // checked right afterwards, as without the rewriting the rest would test a plain
        // statement.
        cursor.expand_select = 1;
        ASSERT_EQ(SCS_Prepare(handle, c.sql), 0) << error_texts(handle);
        ASSERT_TRUE(cursor.flags & SCS_SELECT_REWRITTEN);
        ASSERT_EQ(SCS_Execute(handle), 0) << error_texts(handle);
        std::vector<std::string> names;
        ATTRS a = col_attributes(handle, &names);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(names, c.names);
        for (size_t i = 0; i < c.keys.size(); i++) {
            const uint16_t column = static_cast<uint16_t>(i + 1);
            const ATTR *key = a.find(column, 1053), *expression = a.find(column, 1055);
            // Both entries must be present even when their value is 0, unlike attribute 11 above,
            // which is left out for a column with the default value.
            ASSERT_NE(key, nullptr) << column;
            ASSERT_NE(expression, nullptr) << column;
            EXPECT_EQ(key->value.lvalue, c.keys[i]) << column;
            EXPECT_EQ(expression->value.lvalue, c.expressions[i]) << column;
        }
        free_texts(a);
        EXPECT_EQ(SCS_FreeCursor(handle), 0);
    }
    EXPECT_EQ(SCS_Disconnect(conn), 0);
    // A JNI environment is valid as long as its thread is attached. If the disconnect has ended
    // the attachment, the thread is attached again and given a new local frame, so the fixture's
    // jni_ can be used in the tear-down.
    if (!thread_attached()) {
        jni_ = JDBC_AttachThread(nullptr);
        EXPECT_EQ(jni_->PushLocalFrame(64), 0);
    }
}

TEST_F(FetchRules, ColumnAttributesOfACatalogResultAskNoDriver)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:catattrs");
    uint32_t handle = executed(conn, "SELECT CAST('x' AS VARCHAR(4)) AS t, 1 AS n");
    JDBC_STMT *stmt = stmt_record(handle);
    // Marks an ordinary result as a catalog one by hand. It is set back to 0 below, before
    // TearDown frees the cursor.
    stmt->catalog_kind = 3;
    ATTRS a = col_attributes(handle);
    ASSERT_EQ(a.rc, 0);
    const ATTR *u1 = a.find(1, 10), *u2 = a.find(2, 10);
    ASSERT_NE(u1, nullptr);
    ASSERT_NE(u2, nullptr);
    // An entry of 0 has to be there for both columns, as a missing one would mean the default of
    // 2. Attribute 12 is expected for the text column and not for the number.
    EXPECT_EQ(u1->value.lvalue, 0);
    EXPECT_EQ(u2->value.lvalue, 0);
    const ATTR *cs = a.find(1, 12);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->value.lvalue, 1);
    EXPECT_EQ(a.find(2, 12), nullptr);
    stmt->catalog_kind = 0;
    free_texts(a);
}

}  // namespace
