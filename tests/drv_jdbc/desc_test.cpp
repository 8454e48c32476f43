/*
 * Result descriptions and procedure outputs of the JDBC backend over real
 * drivers: the descriptors of a table's columns on H2, HSQLDB and the
 * PostgreSQL rig (its rig.env) against rows written by hand from each
 * driver's metadata; a ResultSetMetaData fixture of chosen sizes; the
 * CallableStatement wrappers and the reading of a PostgreSQL function's
 * INOUT and OUT arguments into a copy of the data set, compared with what
 * psql reads from the same function.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jsql.h"
#include "jvm.h"
#include "support/rig_env.h"
#include "support/shell.h"

namespace {

// Reads the rig's settings on first use and keeps them in a function-local static, so the
// reference it returns stays valid for the rest of the run. The rig may not be loaded: callers
// check the loaded flag before they use the URL or the user.
const RigPg &pg()
{
    static const RigPg rig = rig_pg(rig_env("odbc-rig"));
    return rig;
}

/* psql's unaligned, tuples-only answer, without the last newline. */
std::string psql(const std::string &sql)
{
    // The SQL goes through a shell inside double quotes, so a dollar sign in it must arrive as \$,
    // which a C++ literal writes as \\$. Error output is merged in: a failing statement gives its
    // message as the answer, and the comparison with the expected text then fails and shows it.
    std::string command = pg().psql_command() + " -c \"" + sql + "\" 2>&1";
    std::string out = shell_output(command);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// One expected descriptor, in the order expect_descs compares it. sql_type is the type before the
// options act and reported the one after: BIGINT stays -5 in the first and becomes 2 in the second
// under jetfix.
struct Want {
    const char *label;
    int16_t sql_type;
    int32_t reported;
    uint32_t precision;
    uint16_t scale;
    uint32_t display;
    uint32_t value_type;
    uint32_t width;
    uint32_t flags;
};

// Holds one JDBC connection and a bare statement record for the describing functions to use. A
// test goes from connect to run to describe_table, or makes its metadata with fixture and needs no
// connection; both ways end in expect_descs.
class Descriptions : public JdbcEnv {
protected:
    void SetUp() override
    {
        // The base comes first, since stmt_ takes its JNI environment from jni_ on the next line.
        JdbcEnv::SetUp();
        stmt_.env = jni_;
    }
    void TearDown() override
    {
        // Errors and the connection go before the base's TearDown, while jni_ can still be used. A
        // close that throws must not leave its exception pending, hence the ExceptionClear after
        // it.
        ERR_Clear(&stmt_.head.errors);
        if (connection_) {
            jdbc_CallVoidMethod(jni_, connection_, nullptr, "close", "()V");
            jni_->ExceptionClear();
        }
        JdbcEnv::TearDown();
    }

    /* Whether a JNI call of the test left an exception (then shown and cleared). */
    bool thrown()
    {
        // Most JNI functions may not be called while an exception is pending, so the helpers ask
        // here after their calls. The answer is true just once per exception, because asking also
        // clears it.
        if (!jni_->ExceptionCheck())
            return false;
        jni_->ExceptionDescribe();
        jni_->ExceptionClear();
        return true;
    }

    jstring jstr(const std::string &text)
    {
        // The text is read up to its first NUL and as JNI's modified UTF-8. The result is a local
        // reference; on failure it is null and the test is marked failed, but it goes on.
        jstring s = jni_->NewStringUTF(text.c_str());
        EXPECT_FALSE(thrown());
        return s;
    }

    /* A connection of the driver class, loaded through the system class
     * loader (local reference, kept). */
    void connect(const char *driver_class, const std::string &url, const std::string &user,
                 const std::string &password)
    {
        // FindClass wants slashes in a class name, while the loadClass call below takes the dotted
        // form that the tests pass, such as org.h2.Driver.
        jclass loader_class = jni_->FindClass("java/lang/ClassLoader");
        ASSERT_FALSE(thrown());
        jmethodID system = jni_->GetStaticMethodID(loader_class, "getSystemClassLoader",
                                                   "()Ljava/lang/ClassLoader;");
        ASSERT_FALSE(thrown());
        jobject loader = jni_->CallStaticObjectMethod(loader_class, system);
        ASSERT_FALSE(thrown());
        jobject cls = nullptr, driver = nullptr, props = nullptr, old = nullptr;
        ASSERT_EQ(jdbc_CallObjectMethod(jni_, loader, nullptr, "loadClass",
                                        "(Ljava/lang/String;)Ljava/lang/Class;", &cls,
                                        jstr(driver_class)),
                  0);
        // The driver object is made directly and asked itself, so DriverManager and its list of
        // registered drivers play no part in which driver answers.
        ASSERT_EQ(jdbc_CallObjectMethod(jni_, cls, nullptr, "newInstance", "()Ljava/lang/Object;",
                                        &driver),
                  0);
        props = jdbc_NewObject(jni_, "java/util/Properties", "()V");
        ASSERT_NE(props, nullptr);
        // setProperty returns the former value of the key, so its signature has an Object result
        // and old is there only to receive it.
        const char *set = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;";
        ASSERT_EQ(jdbc_CallObjectMethod(jni_, props, nullptr, "setProperty", set, &old, jstr("user"),
                                        jstr(user)),
                  0);
        ASSERT_EQ(jdbc_CallObjectMethod(jni_, props, nullptr, "setProperty", set, &old,
                                        jstr("password"), jstr(password)),
                  0);
        // A JDBC driver answers null, without an exception, for a URL that is not its own. A zero
        // return code therefore proves nothing yet, and connection_ is checked separately below.
        int rc = jdbc_CallObjectMethod(jni_, driver, nullptr, "connect",
                                       "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;",
                                       &connection_, jstr(url), props);
        // thrown() is evaluated only when rc is not 0. A failure without an exception passes this
        // line and is caught by the null check that follows.
        ASSERT_FALSE(rc && thrown());
        ASSERT_NE(connection_, nullptr) << url;
    }

    /* Runs statements; the result set of the last one when it has one. */
    jobject run(const std::string &sql)
    {
        // Each call makes its own statement and leaves it open. That matters for the returned
        // result set, which JDBC closes together with the statement it came from.
        jobject statement = nullptr;
        EXPECT_EQ(jdbc_CallObjectMethod(jni_, connection_, nullptr, "createStatement",
                                        "()Ljava/sql/Statement;", &statement),
                  0);
        uint8_t has_rows = 0;
        int rc = jdbc_CallBooleanMethod(jni_, statement, nullptr, "execute", "(Ljava/lang/String;)Z",
                                        &has_rows, jstr(sql));
        EXPECT_FALSE(rc && thrown()) << sql;
        jobject rs = nullptr;
        // execute answers true when its first result is a result set. DDL leaves has_rows at 0 and
        // the caller gets null, which describe_table ignores for its DDL and refuses for its
        // SELECT.
        if (has_rows)
            jdbc_CallObjectMethod(jni_, statement, nullptr, "getResultSet", "()Ljava/sql/ResultSet;",
                                  &rs);
        return rs;
    }

    // Describes the metadata and compares it column by column with want. The array belongs to the
    // caller of jdbc_DescribeMetaData and is released at the end; the checks in the loop are
    // EXPECTs, so a mismatch still reaches that release.
    void expect_descs(const JDBC_OPTIONS &options, jobject meta, const Want *want, size_t n)
    {
        COLDESC *descs = nullptr;
        uint16_t count = 0;
        ASSERT_EQ(jdbc_DescribeMetaData(&stmt_, meta, &options, &descs, &count), 0);
        // Must be fatal: the loop runs to n, the number of expected rows, and would read past
        // descs if fewer columns had been described.
        ASSERT_EQ(count, n);
        for (size_t i = 0; i < n; i++) {
            const COLDESC &d = descs[i];
            const Want &w = want[i];
            SCOPED_TRACE(w.label);
            // Names are compared without regard to case, so the spelling in the tables need not
            // follow how a driver folds unquoted identifiers.
            EXPECT_STRCASEEQ(d.name, w.label);
            EXPECT_EQ(d.sql_type, w.sql_type);
            EXPECT_EQ(d.reported_type, w.reported);
            EXPECT_EQ(d.precision, w.precision);
            EXPECT_EQ(d.scale, w.scale);
            EXPECT_EQ(d.display_size, w.display);
            EXPECT_EQ(d.value_type, w.value_type);
            EXPECT_EQ(d.width, w.width);
            EXPECT_EQ(d.flags, w.flags);
        }
        RS_FreeColDescs(descs, count);
    }

    // The DDL must leave a table named md, whose columns are expected in the order of their
    // declaration. The metadata comes from the result set of an executed query, not from a
    // prepared one.
    void describe_table(const char *ddl, const Want *want, size_t n, uint32_t jetfix = 0)
    {
        run(ddl);
        jobject rs = run("SELECT * FROM md");
        ASSERT_NE(rs, nullptr);
        jobject meta = nullptr;
        ASSERT_EQ(JSQL_ResultSet_getMetaData(&stmt_, rs, &meta), 0);
        // All options start at zero, so a table is described with every adjustment off except the
        // jetfix value handed in.
        JDBC_OPTIONS options{};
        options.jetfix = jetfix;
        expect_descs(options, meta, want, n);
    }

    // Builds a ResultSetMetaData from a Java class of the tests, with no database behind it, so
    // sizes that real drivers seldom report can be chosen freely. Returns null when the class or
    // its factory method is not found.
    jobject fixture(int type, int precision, int scale, int display, const char *label, bool failing)
    {
        jclass cls = jni_->FindClass("tvxtest/MetaFixture");
        if (thrown() || !cls)
            return nullptr;
        jmethodID of = jni_->GetStaticMethodID(
            cls, "of", "(IIIILjava/lang/String;Z)Ljava/sql/ResultSetMetaData;");
        if (thrown())
            return nullptr;
        jstring l = jstr(label);
        jobject meta = jni_->CallStaticObjectMethod(cls, of, type, precision, scale, display, l,
                                                    failing ? JNI_TRUE : JNI_FALSE);
        EXPECT_FALSE(thrown());
        return meta;
    }

    JDBC_STMT stmt_{};
    jobject connection_ = nullptr;
};

// Shared by H2 and HSQLDB, which both accept these type names. The two VARBINARY columns lie on
// either side of a size limit: 100 bytes get a fixed width of 104, while 70000 bytes get value
// type 16 and width 0.
const char table_ddl[] =
    "CREATE TABLE md(i INTEGER, v VARCHAR(20), ts TIMESTAMP(3), b BIGINT, c CLOB, bl BLOB, "
    "vb VARBINARY(100), vbl VARBINARY(70000), t0 TIME(0), t3 TIME(3), bo BOOLEAN, "
    "ar INTEGER ARRAY)";

// Widths follow from the sizes: V has 20 characters of up to 4 bytes and a NUL, 4 * 20 + 1 = 81,
// and VB has 100 bytes plus 4. Display sizes count printed characters: TS(3) needs 19 for date and
// time, 1 for the point and 3 digits, 23 in all, and VB two hex digits per byte, 200.
TEST_F(Descriptions, H2Columns)
{
    connect("org.h2.Driver", "jdbc:h2:mem:desc_h2", "sa", "");
    /* H2 2.1: BIGINT precision 64, ARRAY precision 65536 and display size
     * 2147483647, BOOLEAN precision 1 and display size 5. */
    const Want want[] = {
        {"I", 4, 4, 32, 0, 11, 5, 4, 0x21},
        {"V", 12, 12, 20, 0, 20, 17, 81, 0x21},
        {"TS", 93, 11, 23, 3, 23, 13, 16, 0x21},
        {"B", -5, -5, 64, 0, 66, 17, 66, 0x21},
        {"C", -1, -1, 2147483643, 0, 2147483643, 15, 0, 0x21},
        {"BL", -4, -4, 2147483643, 0, 2147483643, 16, 0, 0x21},
        {"VB", -3, -3, 100, 0, 200, 23, 104, 0x21},
        {"VBL", -3, -3, 70000, 0, 140000, 16, 0, 0x21},
        {"T0", 92, 10, 8, 0, 8, 12, 6, 0x21},
        {"T3", 92, 10, 12, 3, 12, 12, 6, 0x21},
        {"BO", 16, 16, 1, 0, 1, 17, 6, 0x21},
        {"AR", 2003, 2003, 65536, 0, 65536, 15, 0, 0x21},
    };
    describe_table(table_ddl, want, sizeof want / sizeof want[0]);
}

// With jetfix on, BIGINT is reported as type 2. Nothing else moves: sql_type, sizes, value type,
// width and flags equal those of column B in the H2 table above.
TEST_F(Descriptions, H2BigintWithJetfix)
{
    connect("org.h2.Driver", "jdbc:h2:mem:desc_jet", "sa", "");
    const Want want[] = {{"B", -5, 2, 64, 0, 66, 17, 66, 0x21}};
    describe_table("CREATE TABLE md(b BIGINT)", want, 1, 1);
}

// Apart from the flags, only BO and AR differ from the H2 rows. Their missing precision gives
// precision and display size 0, yet BO keeps value type 17 and width 6, so that width does not
// depend on the precision.
TEST_F(Descriptions, HsqldbColumns)
{
    connect("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:desc_hs", "SA", "");
    /* HSQLDB 2: no column is reported writable (updatability unknown),
     * BOOLEAN and ARRAY without a precision. */
    const Want want[] = {
        {"I", 4, 4, 32, 0, 11, 5, 4, 0x31},
        {"V", 12, 12, 20, 0, 20, 17, 81, 0x31},
        {"TS", 93, 11, 23, 3, 23, 13, 16, 0x31},
        {"B", -5, -5, 64, 0, 66, 17, 66, 0x31},
        {"C", -1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31},
        {"BL", -4, -4, 2147483643, 0, 2147483643, 16, 0, 0x31},
        {"VB", -3, -3, 100, 0, 200, 23, 104, 0x31},
        {"VBL", -3, -3, 70000, 0, 140000, 16, 0, 0x31},
        {"T0", 92, 10, 8, 0, 8, 12, 6, 0x31},
        {"T3", 92, 10, 12, 3, 12, 12, 6, 0x31},
        {"BO", 16, 16, 0, 0, 0, 17, 6, 0x31},
        {"AR", 2003, 2003, 0, 0, 0, 15, 0, 0x31},
    };
    describe_table(table_ddl, want, sizeof want / sizeof want[0]);
}

// Needs its own DDL, because TEXT, BYTEA and INTEGER[] replace the types of the shared table. The
// display size of bl is 2 * 2147483647 = 4294967294, which still fits 32 unsigned bits but no
// signed int.
TEST_F(Descriptions, PostgresColumns)
{
    ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
    connect("org.postgresql.Driver", pg().jdbc_url(), pg().user, pg().password);
    /* PostgreSQL 15: text and bytea unbounded, boolean as BIT, timestamp
     * precision 26 whatever the scale. */
    const Want want[] = {
        {"i", 4, 4, 10, 0, 11, 5, 4, 0x21},
        {"v", 12, 12, 20, 0, 20, 17, 81, 0x21},
        {"ts", 93, 11, 23, 3, 23, 13, 16, 0x21},
        {"b", -5, -5, 19, 0, 21, 17, 21, 0x21},
        {"c", 12, 12, 2147483647, 0, 2147483647, 15, 0, 0x21},
        {"bl", -2, -2, 2147483647, 0, 4294967294u, 16, 0, 0x21},
        {"n", 2, 2, 10, 2, 12, 17, 14, 0x21},
        {"t0", 92, 10, 8, 0, 8, 12, 6, 0x21},
        {"t3", 92, 10, 12, 3, 12, 12, 6, 0x21},
        {"bo", -7, -7, 1, 0, 3, 2, 1, 0x21},
        {"ar", 2003, 2003, 10, 0, 10, 17, 12, 0x21},
    };
    describe_table("DROP TABLE IF EXISTS md; CREATE TABLE md(i INTEGER, v VARCHAR(20), "
                   "ts TIMESTAMP(3), b BIGINT, c TEXT, bl BYTEA, n NUMERIC(10,2), t0 TIME(0), "
                   "t3 TIME(3), bo BOOLEAN, ar INTEGER[])",
                   want, sizeof want / sizeof want[0]);
    // Unlike the in-memory databases, the rig keeps its tables after the connection closes. The
    // DROP TABLE IF EXISTS in the DDL covers a run that ended before this line.
    run("DROP TABLE md");
}

TEST_F(Descriptions, FixtureSizes)
{
    // npf and patch go into the options negative_precision_fix and patch_null_size_of_char; the
    // four integers are what the fixture's metadata answers.
    struct Case {
        const char *what;
        int type, precision, scale, display;
        uint32_t npf, patch;
        Want want;
    };
    // A precision of -1 kept as unsigned is 0xFFFFFFFF. With the fix, the text column takes the
    // display size 30, giving width 4 * 30 + 1 = 121, and the numeric one takes 40 - 2 = 38,
    // leaving room for sign and point. A display size of 0 patched to 50 gives width 4 * 50 + 1 =
    // 201; unpatched it stays 0 and the column becomes value type 15 without a width.
    const Case cases[] = {
        {"negative precision", 12, -1, 0, 30, 0, 0,
         {"x", 12, 12, 0xFFFFFFFF, 0, 0xFFFFFFFF, 15, 0, 0x32}},
        {"negative precision, fixed", 12, -1, 0, 30, 1, 0, {"x", 12, 12, 30, 0, 30, 17, 121, 0x32}},
        {"numeric, negative precision", 3, -1, 0, 40, 0, 0,
         {"x", 3, 3, 0xFFFFFFFF, 0, 1, 15, 0, 0x32}},
        {"numeric, negative precision, fixed", 3, -1, 0, 40, 1, 0, {"x", 3, 3, 38, 0, 40, 15, 0, 0x32}},
        {"display size 0, patched", 1, 0, 0, 0, 0, 50, {"x", 1, 1, 0, 0, 50, 17, 201, 0x32}},
        {"display size 0, unpatched", 1, 0, 0, 0, 0, 0, {"x", 1, 1, 0, 0, 0, 15, 0, 0x32}},
    };
    // Options are built afresh for each case, so a fix switched on in one does not reach the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jobject meta = fixture(c.type, c.precision, c.scale, c.display, "x", false);
        JDBC_OPTIONS options{};
        options.negative_precision_fix = c.npf;
        options.patch_null_size_of_char = c.patch;
        expect_descs(options, meta, &c.want, 1);
    }
}

// The fixture is given scale 2 and the descriptor must hold 0, while precision 10 and display size
// 12 are expected with the numbers passed in.
TEST_F(Descriptions, FixtureFailingSizesCountAsZero)
{
    jobject meta = fixture(3, 10, 2, 12, "amount", true);
    JDBC_OPTIONS options{};
    /* Without a precision the longest text is unknown: long text. */
    const Want want{"amount", 3, 3, 10, 0, 12, 15, 0, 0x32};
    expect_descs(options, meta, &want, 1);
    // A size that cannot be read is no error for the caller: the description succeeds and the
    // statement's error list stays empty.
    EXPECT_EQ(ERR_Count(&stmt_.head.errors), 0u);
}

// The buffer is larger than the limit and filled with X beforehand. If the terminator were missing
// or written too late, the X characters would show up in the comparison.
TEST_F(Descriptions, LabelCutTo40Bytes)
{
    const std::string label(45, 'L');
    jobject meta = fixture(4, 10, 0, 11, label.c_str(), false);
    char name[48];
    memset(name, 'X', sizeof name);
    ASSERT_EQ(JSQL_ResultSetMetaData_getColumnLabel(&stmt_, meta, 1, name), 0);
    EXPECT_EQ(std::string(name), std::string(40, 'L'));
    /* Two-byte characters are not cut in half. */
    const std::string wide = std::string(39, 'a') + "\xC3\xA9" + "b";
    // The label is 39 + 2 + 1 = 42 bytes long. A cut at byte 40 would keep the first half of the
    // two-byte character, so the whole character goes and 39 bytes remain.
    meta = fixture(4, 10, 0, 11, wide.c_str(), false);
    ASSERT_EQ(JSQL_ResultSetMetaData_getColumnLabel(&stmt_, meta, 1, name), 0);
    EXPECT_EQ(std::string(name), std::string(39, 'a'));
}

/* ---- procedure outputs on PostgreSQL ---- */

class ProcOutputs : public Descriptions {
protected:
    // Creates the function through psql, then opens the JDBC connection the calls run on. A fatal
    // failure in SetUp keeps GoogleTest from running the test body, so the tests need not check
    // the rig again.
    void SetUp() override
    {
        Descriptions::SetUp();
        ASSERT_TRUE(pg().loaded) << "no PostgreSQL rig";
        /* Tests of this suite run side by side: one replaces the function at a time. */
        psql("SELECT pg_advisory_lock(4040); CREATE OR REPLACE FUNCTION jf(a int, INOUT b text, "
             "OUT c timestamp, OUT d int) AS \\$\\$ BEGIN b := b || repeat('x', a); c := NULL; "
             "d := a * 2; END \\$\\$ LANGUAGE plpgsql; SELECT pg_advisory_unlock(4040)");
        // The answer of the CREATE is not looked at, so this is where a failed definition shows. A
        // count of 1 also rules out a second jf with other arguments, which could make the call
        // ambiguous.
        ASSERT_EQ(psql("SELECT count(*) FROM pg_proc WHERE proname = 'jf'"), "1");
        connect("org.postgresql.Driver", pg().jdbc_url(), pg().user, pg().password);
    }

    /* The prepared call with a = 5, b = 'ab', outputs registered. */
    jobject prepared_call()
    {
        // The call is already executed when it is returned, so its outputs can be read at once.
        // Markers count from 1: a is only set, b is set and registered, c and d are only
        // registered. With a = 5 and b = 'ab' the function yields b = 'abxxxxx', c = NULL and d =
        // 10.
        jobject call = nullptr;
        EXPECT_EQ(jdbc_CallObjectMethod(jni_, connection_, nullptr, "prepareCall",
                                        "(Ljava/lang/String;)Ljava/sql/CallableStatement;", &call,
                                        jstr("{call jf(?, ?, ?, ?)}")),
                  0);
        EXPECT_EQ(jdbc_CallVoidMethod(jni_, call, nullptr, "setInt", "(II)V", 1, 5), 0);
        EXPECT_EQ(jdbc_CallVoidMethod(jni_, call, nullptr, "setString", "(ILjava/lang/String;)V", 2,
                                      jstr("ab")),
                  0);
        EXPECT_EQ(JSQL_CallableStatement_registerOutParameter(&stmt_, call, 2, 12), 0);
        EXPECT_EQ(JSQL_CallableStatement_registerOutParameter(&stmt_, call, 3, 93), 0);
        EXPECT_EQ(JSQL_CallableStatement_registerOutParameter(&stmt_, call, 4, 4), 0);
        uint8_t rows = 0;
        EXPECT_EQ(jdbc_CallBooleanMethod(jni_, call, nullptr, "execute", "()Z", &rows), 0);
        return call;
    }

    /* A data set of one column per parameter, rows rows, value types given. */
    static void make_data(ROWSET *rs, const uint32_t *types, const uint32_t *widths, uint16_t n,
                          uint32_t rows)
    {
        // Types and widths must be in place before RS_AllocRows, since the space for a column's
        // cells depends on its width. The row count is set last; 0 rows are allowed and give
        // columns without data.
        ASSERT_EQ(RS_Init(rs, n), 0u);
        for (uint16_t c = 0; c < n; c++) {
            rs->cols[c].type = types[c];
            rs->cols[c].width = RS_ValueWidth(types[c], widths[c]);
        }
        rs->ncols = n;
        ASSERT_EQ(RS_AllocRows(rs, rows), 0u);
        rs->nrows = rows;
    }
};

// Puts a recognisable value in each place that must be replaced or kept, reads the outputs, and
// then checks the copy, its agreement with psql and the untouched source.
TEST_F(ProcOutputs, InOutAndOutArgumentsReplaceRowZero)
{
    jobject call = prepared_call();
    const uint32_t types[] = {CTYPE_LONG, CTYPE_LONGCHAR, CTYPE_TIMESTAMP, CTYPE_LONG};
    const uint32_t widths[] = {4, 0, 16, 4};
    ROWSET data{};
    make_data(&data, types, widths, 4, 2);
    int32_t five = 5;
    memcpy(data.cols[0].data, &five, 4);
    data.cols[0].ind[0] = 0;
    // A long text cell holds a length and a pointer to bytes on the heap, with no NUL at the end.
    // The buffer comes from malloc because the data set owns it from here on and RS_Free releases
    // it.
    RSCELL input{2, malloc(2)};
    memcpy(input.buffer, "ab", 2);
    memcpy(data.cols[1].data, &input, sizeof input);
    data.cols[1].ind[0] = 0;
    // The output c is NULL. Starting from a real date shows that the cell is cleared and not
    // merely marked as NULL.
    RS_TIMESTAMP junk{1999, 1, 1, 1, 1, 1, 1};
    memcpy(data.cols[2].data, &junk, sizeof junk);
    data.cols[2].ind[0] = 0;
    int32_t seven = 7;
    // Only row 0 receives outputs. The 7 lies one cell width further on and must survive in the
    // copy, while d in row 0 becomes 10.
    memcpy(data.cols[3].data + data.cols[3].width, &seven, 4); /* row 1 */
    data.cols[3].ind[1] = 0;
    // The first number is the SQL type and the last the direction: 1 for input, 2 for in/out, 4
    // for output only, matching the declarations of a, b, c and d.
    const PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}, {93, 0, 0, 0, 4}, {4, 0, 0, 0, 4}};

    ROWSET out{};
    ASSERT_EQ(jdbc_ReadProcOutputs(&stmt_, call, &data, info, 4, &out), 0);
    ASSERT_EQ(out.nrows, 2u);
    const std::string reference = psql("SELECT b || '|' || coalesce(c::text, 'NULL') || '|' || d "
                                       "FROM jf(5, 'ab')");
    EXPECT_EQ(reference, "abxxxxx|NULL|10");

    int32_t got = 0;
    memcpy(&got, out.cols[0].data, 4);
    EXPECT_EQ(got, 5) << "the input keeps its value";
    RSCELL text;
    memcpy(&text, out.cols[1].data, sizeof text);
    EXPECT_EQ(out.cols[1].ind[0], RS_IND_PRESENT);
    ASSERT_NE(text.buffer, nullptr);
    // The copy needs a buffer of its own. A shared one would change the data set along with the
    // copy and be freed twice by the two RS_Free calls at the end.
    EXPECT_NE(text.buffer, input.buffer);
    EXPECT_EQ(std::string(static_cast<char *>(text.buffer), text.length), "abxxxxx");
    RS_TIMESTAMP ts;
    memcpy(&ts, out.cols[2].data, sizeof ts);
    EXPECT_EQ(out.cols[2].ind[0], RS_IND_NULL);
    EXPECT_EQ(ts.year, 0);
    EXPECT_EQ(ts.month, 0);
    EXPECT_EQ(ts.second, 0);
    EXPECT_EQ(ts.fraction, 0u);
    memcpy(&got, out.cols[3].data, 4);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(out.cols[3].ind[0], RS_IND_PRESENT);
    memcpy(&got, out.cols[3].data + out.cols[3].width, 4);
    EXPECT_EQ(got, 7) << "rows after the first keep the data set's values";
    /* The data set itself is unchanged. */
    RSCELL still;
    memcpy(&still, data.cols[1].data, sizeof still);
    EXPECT_EQ(std::string(static_cast<char *>(still.buffer), still.length), "ab");
    RS_Free(&out);
    RS_Free(&data);
}

TEST_F(ProcOutputs, ShortTextsCutToTheirSlot)
{
    /* The in/out text "abxxxxx" into a NUL-terminated slot of 3 and a
     * counted slot of 4 characters. */
    const uint32_t kinds[] = {CTYPE_STRING, CTYPE_VARCHAR8};
    const char *const want[] = {"abx", "abxx"};
    // Each round makes a new call and describes only its first two parameters. The outputs c and d
    // are registered with the driver, but nobody reads them here.
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(kinds[k]);
        jobject call = prepared_call();
        const uint32_t types[] = {CTYPE_LONG, kinds[k]};
        const uint32_t widths[] = {4, k == 0 ? 3u : 4u};
        ROWSET data{};
        make_data(&data, types, widths, 2, 1);
        const PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}};
        ROWSET out{};
        ASSERT_EQ(jdbc_ReadProcOutputs(&stmt_, call, &data, info, 2, &out), 0);
        const uint8_t *cell = out.cols[1].data;
        if (k == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell)), want[k]);
        } else {
            // The first byte of a counted cell is the length, so room is what the width leaves for
            // text. The expected text fills all of it but one byte.
            const uint32_t room = out.cols[1].width - 1;
            EXPECT_EQ(cell[0], room - 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell + 1), cell[0]),
                      std::string("abxxxxx").substr(0, room - 1));
        }
        RS_Free(&out);
        RS_Free(&data);
    }
}

// With no row 0 there is nowhere to put an output. That counts as success: the copy has the four
// columns, no rows, and no cell is written.
TEST_F(ProcOutputs, CopyWithoutRowsReceivesNothing)
{
    jobject call = prepared_call();
    const uint32_t types[] = {CTYPE_LONG, CTYPE_STRING, CTYPE_TIMESTAMP, CTYPE_LONG};
    const uint32_t widths[] = {4, 20, 16, 4};
    ROWSET data{};
    make_data(&data, types, widths, 4, 0);
    const PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}, {93, 0, 0, 0, 4}, {4, 0, 0, 0, 4}};
    ROWSET out{};
    ASSERT_EQ(jdbc_ReadProcOutputs(&stmt_, call, &data, info, 4, &out), 0);
    EXPECT_EQ(out.ncols, 4);
    EXPECT_EQ(out.nrows, 0u);
    RS_Free(&out);
    RS_Free(&data);
}

// The in/out column is declared as a wide string, a type that cannot be filled from a call's
// output. The read answers 15 and logs the type's number, and both row sets are still released
// afterwards.
TEST_F(ProcOutputs, ValueTypeWithoutGetterAnswers15)
{
    jobject call = prepared_call();
    const uint32_t types[] = {CTYPE_LONG, CTYPE_WSTRING};
    const uint32_t widths[] = {4, 10};
    ROWSET data{};
    make_data(&data, types, widths, 2, 1);
    const PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}};
    LOG_CAPTURE log;
    ROWSET out{};
    EXPECT_EQ(jdbc_ReadProcOutputs(&stmt_, call, &data, info, 2, &out), 15);
    EXPECT_TRUE(log.contains("Unknown type = 25 in fetchCallProc")) << log.text();
    RS_Free(&out);
    RS_Free(&data);
}

TEST_F(ProcOutputs, GettersOfTheCallableStatement)
{
    jobject call = prepared_call();
    char buf[4];
    uint32_t length = 99;
    // The buffer holds 4 bytes, so "abxxxxx" becomes 3 characters and a NUL. The length reported
    // is that of the cut text, 3, not the full 7.
    ASSERT_EQ(JSQL_CallableStatement_getString(&stmt_, call, 2, buf, &length, sizeof buf), 0);
    EXPECT_STREQ(buf, "abx");
    EXPECT_EQ(length, 3u);
    uint8_t was_null = 9;
    ASSERT_EQ(JSQL_CallableStatement_wasNull(&stmt_, call, &was_null), 0);
    EXPECT_EQ(was_null, 0);
    RS_TIMESTAMP ts{1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(JSQL_CallableStatement_getTimestamp(&stmt_, call, 3, &ts), 0);
    EXPECT_EQ(ts.year, 0);
    EXPECT_EQ(ts.fraction, 0u);
    // wasNull speaks of the getter called last, so it has to follow the getTimestamp directly.
    // was_null goes from 0 after the text to 1 after the NULL timestamp.
    ASSERT_EQ(JSQL_CallableStatement_wasNull(&stmt_, call, &was_null), 0);
    EXPECT_EQ(was_null, 1);
    int32_t d = 0;
    ASSERT_EQ(JSQL_CallableStatement_getInt(&stmt_, call, 4, &d), 0);
    EXPECT_EQ(d, 10);
    /* A parameter that does not exist: the driver's record, its code. */
    int32_t none = 0;
    // The call has four parameters, so index 9 makes the driver throw. The failure must come back
    // as a non-zero code and also leave a record on the statement.
    EXPECT_NE(JSQL_CallableStatement_getInt(&stmt_, call, 9, &none), 0);
    EXPECT_GE(ERR_Count(&stmt_.head.errors), 1u);
}

}  // namespace
