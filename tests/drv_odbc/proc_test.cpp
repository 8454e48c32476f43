/*
 * Procedure calls with output and input/output parameters on the rig's
 * PostgreSQL server: functions with OUT and INOUT arguments called through
 * the call escape, their values taken from MoreResults' 80 and a Fetch of 0
 * rows; and the copy of an input/output value into its output cell per
 * value type, on hand-built cells, where nothing may land past a cell.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/rig.h"
#include "drv_odbc/rowtext.h"

namespace {

/* A one-row, one-column row set of the given slot type and declared width. */
struct CELL {
    ROWSET rs{};
    CELL(uint32_t type, uint32_t width)
    {
        EXPECT_EQ(RS_Init(&rs, 1), 0u);
        rs.cols[0].type = type;
        rs.cols[0].width = RS_ValueWidth(type, width);
        rs.ncols = 1;
        EXPECT_EQ(RS_AllocRows(&rs, 1), 0u);
        rs.nrows = 1;
    }
    ~CELL() { RS_Free(&rs); }
    RSCOLUMN &col() { return rs.cols[0]; }
    void set(const std::string &bytes)
    {
        ASSERT_LE(bytes.size(), col().width);
        memcpy(col().data, bytes.data(), bytes.size());
        col().ind[0] = RS_IND_PRESENT;
    }
    /* A cell type's value in a block of its own. */
    void set_block(const std::string &bytes, uint32_t length)
    {
        RSCELL cell{length, malloc(bytes.size())};
        memcpy(cell.buffer, bytes.data(), bytes.size());
        memcpy(col().data, &cell, sizeof cell);
        col().ind[0] = RS_IND_PRESENT;
    }
};

std::string le32(uint32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

std::string ucs2(const std::u16string &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), 2 * s.size());
}

struct COPY_CASE {
    const char *name;
    uint32_t in_type, in_width;
    std::optional<std::string> in;  /* slot bytes; none: NULL */
    uint32_t in_block_length;       /* cell types: the cell's length; the bytes are the block */
    uint32_t out_type, out_width;
    std::optional<std::string> out; /* the whole output slot after the copy; none: NULL */
};

void PrintTo(const COPY_CASE &c, std::ostream *os)
{
    *os << c.name;
}

const COPY_CASE copy_cases[] = {
    {"FixedIntegerKeepsItsType", CTYPE_LONG, 4, i32(-9), 0, CTYPE_LONG, 4,
     i32(-9) + std::string(1, '\0')},
    {"TextUpToItsEnd", CTYPE_STRING, 8, std::string("abc\0\0\0\0\0", 8), 0, CTYPE_STRING, 6,
     std::string("abc\0\0\0\0\0", 8)},
    {"LongerTextIsCutToTheCell", CTYPE_STRING, 12, std::string("abcdefghij\0", 11), 0,
     CTYPE_STRING, 4, std::string("abcd\0\0", 6)},
    {"FixedTextWithoutTerminator", CTYPE_CHAR, 3, std::string("xyz"), 0, CTYPE_STRING, 5,
     std::string("xyz\0\0\0\0", 7)},
    {"CountedTextKeepsItsCount", CTYPE_VARCHAR32, 5, le32(5) + "hello", 0, CTYPE_VARCHAR32, 8,
     le32(5) + std::string("hello\0\0\0\0", 9)},
    {"CountClaimingMoreThanTheSlot", CTYPE_VARCHAR8, 3, std::string("\xC8" "abc", 4), 0,
     CTYPE_VARCHAR32, 8, le32(3) + std::string("abc\0\0\0\0\0\0", 9)},
    {"CountedIntoShorterCounted", CTYPE_VARBIN32, 6, le32(6) + "012345", 0, CTYPE_VARBIN16, 4,
     std::string("\x04\0" "0123\0", 7)},
    {"LongTextBlock", CTYPE_LONGCHAR, 0, std::string("long value"), 10, CTYPE_STRING, 20,
     std::string("long value") + std::string(12, '\0')},
    {"LongWideBlockInCharacters", CTYPE_LONGWCHAR, 0, ucs2(u"h\u00e9!"), 3, CTYPE_WVARCHAR32, 5,
     le32(3) + ucs2(u"h\u00e9!") + std::string(7, '\0')},
    {"WideTextCutToTheCell", CTYPE_WSTRING, 6, ucs2(u"abcdef") + std::string(2, '\0'), 0,
     CTYPE_WSTRING, 3, ucs2(u"abc") + std::string(3, '\0')},
    {"EmptyTextStaysEmpty", CTYPE_STRING, 4, std::string(5, '\0'), 0, CTYPE_VARCHAR32, 4,
     le32(0) + std::string(5, '\0')},
    {"NullStaysNull", CTYPE_STRING, 4, std::nullopt, 0, CTYPE_STRING, 4, std::nullopt},
};

class ProcCopy : public ::testing::TestWithParam<COPY_CASE> {};

TEST_P(ProcCopy, InputValueLandsInItsOutputCell)
{
    const COPY_CASE &c = GetParam();
    CELL in(c.in_type, c.in_width), out(c.out_type, c.out_width);
    if (c.in && c.in_block_length)
        in.set_block(*c.in, c.in_block_length);
    else if (c.in)
        in.set(*c.in);
    odbc_CopyInOutValue(&in.col(), &out.col());
    if (!c.out) {
        EXPECT_EQ(out.col().ind[0], RS_IND_NULL);
        return;
    }
    ASSERT_EQ(out.col().ind[0], RS_IND_PRESENT);
    /* The slot and the one spare byte after it, which must stay zero. */
    ASSERT_EQ(c.out->size(), out.col().width + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.col().data), c.out->size()), *c.out);
}

INSTANTIATE_TEST_SUITE_P(ValueTypes, ProcCopy, ::testing::ValuesIn(copy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProcCells, ValueDataNeverReachesPastTheSlot)
{
    CELL counted(CTYPE_WVARCHAR32, 2);
    counted.set(le32(1000));
    uint32_t length = 0;
    int has_length = 0;
    uint8_t *at = odbc_ValueData(&counted.col(), CTYPE_WVARCHAR32, &length, &has_length);
    EXPECT_EQ(at, counted.col().data + 4);
    EXPECT_EQ(has_length, 1);
    EXPECT_EQ(length, 4u);
    odbc_SetValueLength(&counted.col(), CTYPE_WVARCHAR32, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(counted.col().data), 4), le32(2));

    CELL fixed(CTYPE_DOUBLE, 8);
    EXPECT_EQ(odbc_ValueData(&fixed.col(), CTYPE_DOUBLE, &length, &has_length), fixed.col().data);
    EXPECT_EQ(has_length, 0);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(odbc_IsFixedLengthCType(CTYPE_TIMESTAMP), 1);
    EXPECT_EQ(odbc_IsFixedLengthCType(CTYPE_CHAR), 0);
    LOG_CAPTURE log;
    EXPECT_EQ(odbc_IsFixedLengthCType(CTYPE_STRING), 0);
    EXPECT_TRUE(log.contains("Unexpected variable length CTYPE_xxx type: 17"));
}

PARAMDESC param(int32_t sql_type, uint32_t precision, int16_t kind)
{
    return PARAMDESC{sql_type, 0, precision, 0, kind};
}

/* The return value, the INOUT argument and the OUT text of the tests'
 * function, with a text of declared size `text` of SQL type `text_type`. */
std::vector<PARAMDESC> h_descs(int32_t text_type = SQL_VARCHAR, uint32_t text = 20)
{
    return {param(SQL_INTEGER, 10, SQL_PARAM_OUTPUT), param(SQL_INTEGER, 10, SQL_PARAM_INPUT_OUTPUT),
            param(text_type, text, SQL_PARAM_OUTPUT)};
}

class ProcCall : public OdbcSession {
protected:
    void open(bool wide = false)
    {
        open_session(pg_dsn(wide));
        if (HasFatalFailure())
            return;
        /* A return value, an INOUT argument doubled, and an OUT text that is
         * NULL for arguments below 1. */
        /* One function per test: tests run in parallel, and concurrent
         * replacements of one function fail on the server. */
        h_ = "proc_h_" + std::string(
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(exec(conn_, "CREATE OR REPLACE FUNCTION " + h_ +
                                  "(OUT r integer, INOUT a integer, OUT b text) AS $$ SELECT "
                                  "a + 100, a * 2, CASE WHEN a > 0 THEN 'got ' || a END $$ "
                                  "LANGUAGE sql"),
                  0u)
            << errors_of(conn_);
    }
    /* Prepares the call with its descriptions and input values, and runs it. */
    int call(const std::string &sql, const std::vector<PARAMDESC> &descs,
             const std::vector<PCOL> &inputs)
    {
        int rc = ODBC_Prepare(stmt_, sql.c_str());
        if (rc)
            return rc;
        if ((rc = ODBC_SetParamInfo(stmt_, static_cast<uint16_t>(descs.size()), descs.data())))
            return rc;
        if ((rc = ODBC_SetParamData(stmt_, param_rows(inputs))) != 0)
            return rc;
        return ODBC_Execute(stmt_);
    }
    /* The output row as text after MoreResults' 80; "" when none comes. */
    std::string outputs()
    {
        EXPECT_EQ(ODBC_MoreResults(stmt_), 80) << errors_of(stmt_);
        ROWS rows;
        EXPECT_EQ(ODBC_Fetch(stmt_, 0, &rows.rs), 0) << errors_of(stmt_);
        return rows_text(rows.rs);
    }

    std::string h_;
};

TEST_F(ProcCall, OutAndInOutValuesComeBackAfterTheLastResult)
{
    open();
    const std::vector<PARAMDESC> descs = h_descs();
    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", descs, {{CTYPE_LONG, 4, {i32(21)}}}), 0)
        << errors_of(stmt_);
    EXPECT_EQ(odbc_FindStmt(stmt_)->n_result_cols, 0);
    /* Not before MoreResults has announced them. */
    ROWS early;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &early.rs), 0);
    EXPECT_EQ(early.rs.nrows, 0u);

    ASSERT_EQ(ODBC_MoreResults(stmt_), 80) << errors_of(stmt_);
    ROWS out;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &out.rs), 0) << errors_of(stmt_);
    ASSERT_EQ(out.rs.ncols, 3);
    EXPECT_EQ(out.rs.cols[0].type, CTYPE_LONG);
    EXPECT_EQ(out.rs.cols[1].type, CTYPE_LONG);
    EXPECT_EQ(out.rs.cols[2].type, CTYPE_STRING);
    EXPECT_EQ(out.rs.cols[2].width, 82u);  /* 20 characters of UTF-8 */
    EXPECT_EQ(rows_text(out.rs), "121|42|got 21");
    /* Once: then the statement has neither values nor results. */
    ROWS again;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &again.rs), 0);
    EXPECT_EQ(again.rs.nrows, 0u);
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);

    /* The next execution returns its own values; a NULL output is NULL. */
    ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows({{CTYPE_LONG, 4, {i32(-3)}}})), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(outputs(), "97|-6|NULL");
    /* A NULL input/output value goes in as NULL. */
    ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows({{CTYPE_LONG, 4, {std::nullopt}}})), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(outputs(), "NULL|NULL|NULL");
}

/* An output, an input and an input/output argument (kinds 4, 1, 2): two
 * output columns, the second starting as a copy of its input. */
TEST_F(ProcCall, InputArgumentsTakeNoOutputColumn)
{
    open();
    ASSERT_EQ(exec(conn_, "CREATE OR REPLACE FUNCTION proc_k(OUT r integer, IN x integer, "
                          "INOUT y text) AS $$ SELECT x * 3, y || '/' || x $$ LANGUAGE sql"),
              0u)
        << errors_of(conn_);
    const std::vector<PARAMDESC> descs = {param(SQL_INTEGER, 10, SQL_PARAM_OUTPUT),
                                          param(SQL_INTEGER, 10, SQL_PARAM_INPUT),
                                          param(SQL_VARCHAR, 12, SQL_PARAM_INPUT_OUTPUT)};
    ASSERT_EQ(call("{call proc_k(?, ?, ?)}", descs,
                   {{CTYPE_LONG, 4, {i32(7)}}, {CTYPE_STRING, 6, {std::string("seven\0", 6)}}}),
              0)
        << errors_of(stmt_);
    ODBC_STMT *st = odbc_FindStmt(stmt_);
    ASSERT_NE(st->output_rows, nullptr);
    EXPECT_EQ(st->output_rows->ncols, 2);
    EXPECT_EQ(outputs(), "21|seven/7");
}

/* Declared sizes bound what comes back: a returned text above the precision
 * is cut to it, an input/output value longer than its cell goes in cut, and
 * an absurd precision is held to the long-data limit instead of sizing a
 * 4 GiB cell. */
TEST_F(ProcCall, DeclaredSizesBoundTheCells)
{
    open();
    ASSERT_EQ(exec(conn_, "CREATE OR REPLACE FUNCTION proc_up(INOUT s text) AS $$ SELECT upper(s) "
                          "$$ LANGUAGE sql"),
              0u)
        << errors_of(conn_);
    ASSERT_EQ(call("{call proc_up(?)}", {param(SQL_VARCHAR, 4, SQL_PARAM_INPUT_OUTPUT)},
                   {{CTYPE_STRING, 12, {std::string("abcdefgh\0", 9)}}}),
              0)
        << errors_of(stmt_);
    EXPECT_EQ(outputs(), "ABCD");

    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", h_descs(SQL_VARCHAR, 3),
                   {{CTYPE_LONG, 4, {i32(5)}}}),
              0)
        << errors_of(stmt_);
    EXPECT_EQ(outputs(), "105|10|got");

    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", h_descs(SQL_LONGVARCHAR, UINT32_MAX),
                   {{CTYPE_LONG, 4, {i32(8)}}}),
              0)
        << errors_of(stmt_);
    ODBC_STMT *st = odbc_FindStmt(stmt_);
    ASSERT_NE(st->output_rows, nullptr);
    EXPECT_EQ(st->output_rows->cols[2].type, CTYPE_VARCHAR32);
    EXPECT_LE(st->output_rows->cols[2].width, 60012u);
    EXPECT_EQ(outputs(), "108|16|got 8");
}

/* A wide client describes its text output as a wide type: UCS-2 comes back. */
TEST_F(ProcCall, WideOutputTravelsAsUcs2)
{
    open(true);
    const std::vector<PARAMDESC> descs = h_descs(SQL_WVARCHAR);
    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", descs, {{CTYPE_LONG, 4, {i32(4)}}}), 0)
        << errors_of(stmt_);
    ODBC_STMT *st = odbc_FindStmt(stmt_);
    ASSERT_NE(st->output_rows, nullptr);
    EXPECT_EQ(st->output_rows->cols[2].type, CTYPE_WSTRING);
    EXPECT_EQ(outputs(), "104|8|got 4");
}

TEST_F(ProcCall, BadDescriptionsRunNothing)
{
    open();
    exec(conn_, "DROP TABLE IF EXISTS proc_log");
    ASSERT_EQ(exec(conn_, "CREATE TABLE proc_log (n integer)"), 0u);
    ASSERT_EQ(exec(conn_, "CREATE OR REPLACE FUNCTION proc_ins(INOUT n integer) AS $$ INSERT INTO "
                          "proc_log VALUES (n) RETURNING n + 1 $$ LANGUAGE sql"),
              0u)
        << errors_of(conn_);
    const std::vector<PCOL> one = {{CTYPE_LONG, 4, {i32(1)}}};
    {
        LOG_CAPTURE log;
        EXPECT_EQ(call("{call proc_ins(?)}", {param(SQL_INTEGER, 10, 3)}, one), 15);
        EXPECT_TRUE(log.contains("invalid parameter type SQL_PARAM_xxx encountered"));
    }
    EXPECT_EQ(call("{call proc_ins(?)}",
                   {param(SQL_INTEGER, 10, SQL_PARAM_INPUT_OUTPUT),
                    param(SQL_INTEGER, 10, SQL_PARAM_OUTPUT)},
                   one),
              48);
    /* An input/output parameter with no input column for it. */
    EXPECT_EQ(call("{call proc_ins(?)}", {param(SQL_INTEGER, 10, SQL_PARAM_INPUT_OUTPUT)}, {}), 48);
    EXPECT_EQ(psql("SELECT count(*) FROM proc_log"), "0");

    ASSERT_EQ(call("{call proc_ins(?)}", {param(SQL_INTEGER, 10, SQL_PARAM_INPUT_OUTPUT)}, one), 0)
        << errors_of(stmt_);
    EXPECT_EQ(outputs(), "2");
    EXPECT_EQ(psql("SELECT count(*) FROM proc_log"), "1");

    EXPECT_NE(call("{? = call proc_no_such(?)}",
                   {param(SQL_INTEGER, 10, SQL_PARAM_OUTPUT), param(SQL_INTEGER, 10, SQL_PARAM_INPUT)},
                   one),
              0);
    EXPECT_NE(errors_of(stmt_).find("proc_no_such"), std::string::npos);
    exec(conn_, "DROP TABLE proc_log");
}

/* New descriptions before the values were taken drop them: the cells the
 * driver was given may move. The next execution brings its own. */
TEST_F(ProcCall, NewDescriptionsDropPendingOutputValues)
{
    open();
    const std::vector<PARAMDESC> descs = h_descs();
    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", descs, {{CTYPE_LONG, 4, {i32(3)}}}), 0)
        << errors_of(stmt_);
    ASSERT_EQ(ODBC_SetParamInfo(stmt_, static_cast<uint16_t>(descs.size()), descs.data()), 0);
    EXPECT_EQ(odbc_FindStmt(stmt_)->output_rows, nullptr);
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    ROWS none;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &none.rs), 0);
    EXPECT_EQ(none.rs.nrows, 0u);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(outputs(), "103|6|got 3");
}

/* A text without markers after a procedure call takes neither its
 * descriptions nor its values: one result, no output values announced. */
TEST_F(ProcCall, MarkerlessTextAfterACallHasNoOutputs)
{
    open();
    const std::vector<PARAMDESC> descs = h_descs();
    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", descs, {{CTYPE_LONG, 4, {i32(5)}}}), 0)
        << errors_of(stmt_);
    EXPECT_EQ(outputs(), "105|10|got 5");
    ASSERT_EQ(ODBC_Prepare(stmt_, "SELECT 7 AS v"), 0) << errors_of(stmt_);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    ROWS rows;
    ASSERT_EQ(ODBC_Fetch(stmt_, 5, &rows.rs), 0) << errors_of(stmt_);
    EXPECT_EQ(rows_text(rows.rs), psql("SELECT 7 AS v"));
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    ROWS none;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &none.rs), 0);
    EXPECT_EQ(none.rs.nrows, 0u);
}

/* The same statement described with input parameters only runs on the
 * ordinary path: no output values are announced. */
TEST_F(ProcCall, InputOnlyDescriptionsTakeTheOrdinaryPath)
{
    open();
    const std::vector<PARAMDESC> descs = h_descs();
    ASSERT_EQ(call("{? = call " + h_ + "(?, ?)}", descs, {{CTYPE_LONG, 4, {i32(1)}}}), 0)
        << errors_of(stmt_);
    ASSERT_EQ(call("SELECT a, b FROM " + h_ + "(?)", {param(SQL_INTEGER, 10, SQL_PARAM_INPUT)},
                   {{CTYPE_LONG, 4, {i32(2)}}}),
              0)
        << errors_of(stmt_);
    ROWS rows;
    ASSERT_EQ(ODBC_Fetch(stmt_, 5, &rows.rs), 0) << errors_of(stmt_);
    EXPECT_EQ(rows_text(rows.rs), "4|got 2");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    ROWS none;
    ASSERT_EQ(ODBC_Fetch(stmt_, 0, &none.rs), 0);
    EXPECT_EQ(none.rs.nrows, 0u);
}

}  // namespace
