/*
 * Execute, MoreResults, Fetch and GetData of the ODBC backend against the
 * rig's PostgreSQL server and SQLite file: values inserted through
 * parameter rows and read back through both fetches, compared with what
 * psql and sqlite3 read and with layouts written down by hand; parameter
 * arrays and the row-by-row path; long values in pieces; the max-rows limit.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"
#include "drv_odbc/rig.h"
#include "drv_odbc/rowtext.h"

namespace {

enum class DB { pg, sqlite };
void PrintTo(DB db, std::ostream *os) { *os << (db == DB::pg ? "pg" : "sqlite"); }

class OdbcExec : public OdbcSession {
protected:
    void open(DB db)
    {
        db_ = db;
        sqlite_file_ = test_sqlite_file();
        CONNECT_SPEC sqlite = sqlite_string(false);
        sqlite.connect_string = sqlite_connect_string(sqlite_file_);
        open_session(db == DB::pg ? pg_dsn(false) : sqlite);
    }
    ODBC_STMT *st() { return odbc_FindStmt(stmt_); }
    /* Prepare, parameters, execute; the first failing code. */
    int run(const std::string &sql, const std::vector<PCOL> &params = {})
    {
        int rc = ODBC_Prepare(stmt_, sql.c_str());
        if (rc)
            return rc;
        if (!params.empty() && (rc = ODBC_SetParamData(stmt_, param_rows(params))) != 0)
            return rc;
        return ODBC_Execute(stmt_);
    }
    /* Every remaining row, fetched `block` rows at a time. */
    std::string fetch_all(uint16_t block, uint32_t *fetches = nullptr)
    {
        std::string out;
        for (uint32_t n = 0;; ++n) {
            ROWS rows;
            EXPECT_EQ(ODBC_Fetch(stmt_, block, &rows.rs), 0) << errors_of(stmt_);
            if (rows.rs.nrows == 0) {
                if (fetches)
                    *fetches = n;
                return out;
            }
            if (!out.empty())
                out += '\n';
            out += rows_text(rows.rs);
        }
    }
    /* The same SQL as seen from outside the agent. */
    std::string oracle(const std::string &sql)
    {
        return db_ == DB::pg ? psql(sql) : sqlite3_shell(sqlite_file_, sql);
    }

    DB db_ = DB::pg;
    std::string sqlite_file_;
};

struct LAYOUT {
    uint32_t value_type;
    uint32_t width;
};

struct ROUNDTRIP_CASE {
    const char *name;
    DB db;
    bool block;  /* block fetch (SQLExtendedFetch) or one SQLFetch per row */
    std::vector<LAYOUT> layout;
    const char *oracle;  /* %s: the table; prints rows 1 and 2 as the fetch does */
};
void PrintTo(const ROUNDTRIP_CASE &c, std::ostream *os) { *os << c.name; }

const std::vector<LAYOUT> pg_layout = {{5, 4},  {4, 2},  {5, 4},  {17, 21}, {9, 4}, {10, 8},
                                       {17, 14}, {17, 161}, {11, 6}, {12, 6},  {13, 16}};
const std::vector<LAYOUT> sqlite_layout = {{5, 4},  {4, 2},  {5, 4},  {17, 22}, {10, 8}, {10, 8},
                                           {10, 8}, {17, 161}, {11, 6}, {12, 6},  {13, 16}};
const char *pg_oracle = "SELECT * FROM %s WHERE id < 3 ORDER BY id";
const char *sqlite_oracle =
    "SELECT id, c_small, c_int, c_big, c_real, printf('%%g', c_double), c_num, c_text, c_date, "
    "c_time, substr(c_ts, 1, 19) FROM %s WHERE id < 3 ORDER BY id";

class OdbcRoundTrip : public OdbcExec, public ::testing::WithParamInterface<ROUNDTRIP_CASE> {};

/* Boundary values of every type in, the same values out of both fetches
 * and out of the database's own shell; a NULL in every column of row 3. */
TEST_P(OdbcRoundTrip, BoundaryValuesComeBackAsSent)
{
    const ROUNDTRIP_CASE &c = GetParam();
    open(c.db);
    const std::string t = std::string("rt_") + c.name;
    exec(conn_, "DROP TABLE IF EXISTS " + t);
    ASSERT_EQ(exec(conn_, "CREATE TABLE " + t +
                              " (id integer, c_small smallint, c_int integer, c_big bigint, "
                              "c_real real, c_double double precision, c_num numeric(12,3), "
                              "c_text varchar(40), c_date date, c_time time, c_ts timestamp)"),
              0u)
        << errors_of(conn_);
    const auto none = std::nullopt;
    std::vector<PCOL> params = {
        {CTYPE_LONG, 4, {i32(1), i32(2), i32(3)}},
        {CTYPE_SHORT, 2, {i16(-32768), i16(32767), none}},
        {CTYPE_LONG, 4, {i32(INT32_MIN), i32(INT32_MAX), none}},
        {CTYPE_STRING, 21, {std::string("-9223372036854775808"), std::string("9223372036854775807"), none}},
        {CTYPE_FLOAT, 4, {f32(-0.25f), f32(1.5f), none}},
        {CTYPE_DOUBLE, 8, {f64(-2.5), f64(1e300), none}},
        {CTYPE_STRING, 15, {std::string("-999999999.999"), std::string("999999999.999"), none}},
        {CTYPE_STRING, 41, {std::string(""), std::string(40, 'x'), none}},
        {CTYPE_DATE, 6, {date(1, 1, 1), date(9999, 12, 31), none}},
        {CTYPE_TIME, 6, {tod(0, 0, 0), tod(23, 59, 59), none}},
        {CTYPE_TIMESTAMP, 16, {stamp(1970, 1, 1, 0, 0, 0), stamp(2038, 1, 19, 3, 14, 7), none}},
    };
    ASSERT_EQ(run("INSERT INTO " + t + " VALUES (?,?,?,?,?,?,?,?,?,?,?)", params), 0)
        << errors_of(stmt_);
    if (!c.block)
        record(conn_)->use_extended_fetch = 0;

    ASSERT_EQ(run("SELECT * FROM " + t + " ORDER BY id"), 0) << errors_of(stmt_);
    ASSERT_EQ(st()->n_result_cols, c.layout.size());
    for (size_t i = 0; i < c.layout.size(); ++i) {
        EXPECT_EQ(st()->result_descs[i].value_type, c.layout[i].value_type) << i;
        EXPECT_EQ(st()->result_descs[i].width, c.layout[i].width) << i;
    }
    const std::string two = "1|-32768|-2147483648|-9223372036854775808|-0.25|-2.5|-999999999.999||"
                            "0001-01-01|00:00:00|1970-01-01 00:00:00\n"
                            "2|32767|2147483647|9223372036854775807|1.5|1e+300|999999999.999|" +
                            std::string(40, 'x') + "|9999-12-31|23:59:59|2038-01-19 03:14:07";
    uint32_t fetches = 0;
    EXPECT_EQ(fetch_all(2, &fetches), two + "\n3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(fetches, 2u);
    char oracle_sql[512];
    snprintf(oracle_sql, sizeof oracle_sql, c.oracle, t.c_str());
    EXPECT_EQ(oracle(oracle_sql), two);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, OdbcRoundTrip,
    ::testing::Values(ROUNDTRIP_CASE{"pg_block", DB::pg, true, pg_layout, pg_oracle},
                      ROUNDTRIP_CASE{"pg_rows", DB::pg, false, pg_layout, pg_oracle},
                      ROUNDTRIP_CASE{"sqlite_block", DB::sqlite, true, sqlite_layout, sqlite_oracle},
                      ROUNDTRIP_CASE{"sqlite_rows", DB::sqlite, false, sqlite_layout, sqlite_oracle}),
    [](const auto &info) { return std::string(info.param.name); });

/* How the parameter rows of one multi-row INSERT reach the driver. */
struct PATH_CASE {
    const char *name;
    DB db;
    bool param_options;  /* the driver's SQLParamOptions seen (arrays) */
    bool num_params;     /* the driver's SQLNumParams seen */
};
void PrintTo(const PATH_CASE &c, std::ostream *os) { *os << c.name; }

class OdbcParamPath : public OdbcExec, public ::testing::WithParamInterface<PATH_CASE> {
protected:
    void SetUp() override
    {
        OdbcExec::SetUp();
        const PATH_CASE &c = GetParam();
        open(c.db);
        /* The capabilities a driver without these functions reports. */
        record(conn_)->caps->cap[ODBC_CAP_PARAMOPTIONS] = c.param_options ? 1 : 0;
        record(conn_)->caps->cap[ODBC_CAP_NUMPARAMS] = c.num_params ? 1 : 0;
        /* Each test of the suite its own table: they run in parallel. */
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char *prefix = test.rfind("Every", 0) == 0     ? "pp_every_"
                             : test.rfind("Failing", 0) == 0 ? "pp_fail_"
                                                             : "pp_once_";
        table_ = prefix + std::string(c.name);
        exec(conn_, "DROP TABLE IF EXISTS " + table_);
        ASSERT_EQ(exec(conn_, "CREATE TABLE " + table_ +
                                  " (id integer PRIMARY KEY, name varchar(10), code char(5))"),
                  0u)
            << errors_of(conn_);
    }
    std::string table_;
};

/* Every row inserted, by arrays or one execution per row; fixed texts that
 * fill their slot are stored whole and nothing past them. */
TEST_P(OdbcParamPath, EveryRowIsInsertedOnce)
{
    const PATH_CASE &c = GetParam();
    std::vector<PCOL> params = {
        {CTYPE_LONG, 4, {i32(1), i32(2), i32(3)}},
        {CTYPE_STRING, 11, {std::string("one"), std::nullopt, std::string("three")}},
        {CTYPE_CHAR, 5, {std::string("abcde"), std::string("ab\0\0\0", 5), std::string("vwxyz")}},
    };
    ASSERT_EQ(run("INSERT INTO " + table_ + " VALUES (?, ?, ?)", params), 0) << errors_of(stmt_);
    EXPECT_EQ(st()->rows_processed, 3u);
    EXPECT_EQ(st()->n_params, c.num_params ? 3 : 0);
    EXPECT_EQ(oracle("SELECT id, coalesce(name, 'NULL'), trim(code) FROM " + table_ + " ORDER BY id"),
              "1|one|abcde\n2|NULL|ab\n3|three|vwxyz");
}

/* Row by row, the rows before a failing one stay inserted; the failure
 * answers its own code. */
TEST_P(OdbcParamPath, FailingRowAnswersItsCode)
{
    const PATH_CASE &c = GetParam();
    ASSERT_EQ(exec(conn_, "INSERT INTO " + table_ + " VALUES (2, 'taken', 'x')"), 0u);
    std::vector<PCOL> params = {
        {CTYPE_LONG, 4, {i32(1), i32(2), i32(3)}},
        {CTYPE_STRING, 11, {std::string("a"), std::string("b"), std::string("c")}},
        {CTYPE_STRING, 6, {std::string("a"), std::string("b"), std::string("c")}},
    };
    int rc = run("INSERT INTO " + table_ + " VALUES (?, ?, ?)", params);
    EXPECT_NE(rc, 0);
    EXPECT_NE(errors_of(stmt_), "");
    if (!c.param_options) {
        EXPECT_EQ(oracle("SELECT id FROM " + table_ + " ORDER BY id"), "1\n2");
    }
}

/*
 * A text without markers after one that had parameter rows runs once and
 * takes none of them: an INSERT inserts one row, a SELECT gives one
 * result. A driver that cannot count markers has only the rows to go by.
 */
TEST_P(OdbcParamPath, MarkerlessTextRunsOnce)
{
    const PATH_CASE &c = GetParam();
    if (!c.num_params)
        GTEST_SKIP() << "the driver's marker count is what tells the rows apart";
    ASSERT_EQ(run("INSERT INTO " + table_ + " (id) VALUES (?)",
                  {{CTYPE_LONG, 4, {i32(1), i32(2), i32(3)}}}),
              0)
        << errors_of(stmt_);
    ASSERT_EQ(run("INSERT INTO " + table_ + " (id) VALUES (99)"), 0) << errors_of(stmt_);
    EXPECT_EQ(oracle("SELECT count(*) FROM " + table_ + " WHERE id = 99"), "1");
    EXPECT_EQ(oracle("SELECT count(*) FROM " + table_), "4");

    ASSERT_EQ(run("SELECT 1"), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "1");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    /* Marked again, the statement takes the rows it is given. */
    ASSERT_EQ(run("SELECT ? + 1", {{CTYPE_LONG, 4, {i32(10), i32(20)}}}), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "11");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "21");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OdbcParamPath,
    ::testing::Values(PATH_CASE{"pg_arrays", DB::pg, true, true},
                      PATH_CASE{"pg_rows", DB::pg, false, true},
                      PATH_CASE{"pg_uncounted", DB::pg, true, false},
                      PATH_CASE{"sqlite_arrays", DB::sqlite, true, true},
                      PATH_CASE{"sqlite_rows", DB::sqlite, false, true},
                      PATH_CASE{"sqlite_uncounted", DB::sqlite, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

class OdbcResults : public OdbcExec, public ::testing::WithParamInterface<DB> {};

/* A SELECT with three parameter rows: one result per row, then 73. */
TEST_P(OdbcResults, EachParameterRowOfASelectIsAResult)
{
    open(GetParam());
    std::vector<PCOL> params = {{CTYPE_LONG, 4, {i32(10), i32(20), i32(30)}}};
    ASSERT_EQ(run("SELECT ? + 1", params), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "11");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "21");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "31");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    /* Executed again, the statement starts over with its first row. */
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(5), "11");
}

/* With a limit of 10 rows, fetches of 8 give 8, then 2, then none; a limit
 * lowered below what was fetched gives none, not a huge block. */
TEST_P(OdbcResults, MaxRowsBoundsTheResult)
{
    open(GetParam());
    const char *sql = GetParam() == DB::pg
                          ? "SELECT n FROM generate_series(1, 25) AS s(n)"
                          : "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                            "WHERE n < 25) SELECT n FROM s";
    ASSERT_EQ(run(sql), 0) << errors_of(stmt_);
    st()->max_rows = 10;
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt_, 8, &rows.rs), 0) << errors_of(stmt_);
        counts.push_back(rows.rs.nrows);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{8, 2, 0}));

    ASSERT_EQ(ODBC_Execute(stmt_), 0);
    ROWS first;
    ASSERT_EQ(ODBC_Fetch(stmt_, 8, &first.rs), 0);
    st()->max_rows = 5;
    ROWS after;
    ASSERT_EQ(ODBC_Fetch(stmt_, 8, &after.rs), 0);
    EXPECT_EQ(after.rs.nrows, 0u);
    EXPECT_EQ(after.rs.ncols, 0u);
}

/* A long value of 150000 bytes left out of the row and read in pieces of
 * 60000: three pieces, the remaining lengths as indicators, then nothing;
 * a result with a long column comes one row per Fetch. */
TEST_P(OdbcResults, LongValueComesInPieces)
{
    open(GetParam());
    const std::string t = GetParam() == DB::pg ? "lv_pg" : "lv_sqlite";
    exec(conn_, "DROP TABLE IF EXISTS " + t);
    ASSERT_EQ(exec(conn_, "CREATE TABLE " + t + (GetParam() == DB::pg
                                                     ? " (id integer, body text)"
                                                     : " (id integer, body longvarchar)")),
              0u);
    std::string body(150000, ' ');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    RSCELL cell{static_cast<uint32_t>(body.size()), malloc(body.size())};
    memcpy(cell.buffer, body.data(), body.size());
    std::vector<PCOL> params = {{CTYPE_LONG, 4, {i32(1), i32(2)}},
                                {CTYPE_LONGCHAR, 16, {raw(cell), std::string("short")}}};
    /* The second row's cell: a 5-byte text of its own. */
    RSCELL small{5, malloc(5)};
    memcpy(small.buffer, "short", 5);
    params[1].rows[1] = raw(small);
    ASSERT_EQ(run("INSERT INTO " + t + " VALUES (?, ?)", params), 0) << errors_of(stmt_);
    EXPECT_EQ(oracle("SELECT length(body) FROM " + t + " ORDER BY id"), "150000\n5");

    record(conn_)->long_data_large = 1;
    ASSERT_EQ(run("SELECT body, id FROM " + t + " ORDER BY id"), 0) << errors_of(stmt_);
    ASSERT_EQ(st()->result_descs[0].sql_type, SQL_LONGVARCHAR);
    ROWS rows;
    ASSERT_EQ(ODBC_Fetch(stmt_, 100, &rows.rs), 0) << errors_of(stmt_);
    ASSERT_EQ(rows.rs.nrows, 1u);
    EXPECT_EQ(rows.rs.cols[0].ind[0], RS_IND_SPLIT_OFF);
    EXPECT_EQ(text_of(rows.rs.cols[1], 0), "1");

    std::string read;
    std::vector<int32_t> indicators;
    for (int i = 0; i < 4; ++i) {
        void *data = nullptr;
        uint32_t length = 0, type = 0;
        int32_t indicator = 0;
        ASSERT_EQ(ODBC_GetData(stmt_, 1, 0, 60000, &data, &length, &type, &indicator), 0)
            << errors_of(stmt_);
        if (!data)
            break;
        EXPECT_EQ(type, CTYPE_CHAR);
        indicators.push_back(indicator);
        read.append(static_cast<char *>(data), length);
        free(data);
    }
    EXPECT_EQ(indicators, (std::vector<int32_t>{150000, 90000, 30000}));
    EXPECT_TRUE(read == body) << read.size();

    void *data = nullptr;
    uint32_t length = 0, type = 0;
    int32_t indicator = 0;
    EXPECT_EQ(ODBC_GetData(stmt_, 2, 0, 100, &data, &length, &type, &indicator), 15);
    EXPECT_EQ(data, nullptr);
    ROWS second;
    ASSERT_EQ(ODBC_Fetch(stmt_, 100, &second.rs), 0);
    EXPECT_EQ(second.rs.nrows, 1u);
}

/* With a maximum length of 1000, one value never yields more than 1000
 * bytes in all, and a text cut there ends on a whole character: 999 bytes
 * of euro signs. */
TEST_P(OdbcResults, MaxLengthBoundsGetData)
{
    open(GetParam());
    const bool pg = GetParam() == DB::pg;
    const std::string t = pg ? "ml_pg" : "ml_sqlite";
    exec(conn_, "DROP TABLE IF EXISTS " + t);
    ASSERT_EQ(exec(conn_, "CREATE TABLE " + t + (pg ? " (id integer, body text)"
                                                    : " (id integer, body longvarchar)")),
              0u);
    ASSERT_EQ(exec(conn_, "INSERT INTO " + t +
                              (pg ? " SELECT 1, repeat('z', 5000) UNION ALL "
                                    "SELECT 2, repeat('\u20ac', 5000)"
                                  : " VALUES (1, printf('%.5000c', 'z')), "
                                    "(2, replace(printf('%.5000c', 'z'), 'z', '\u20ac'))")),
              0u)
        << errors_of(conn_);
    record(conn_)->long_data_large = 1;
    ASSERT_EQ(ODBC_Prepare(stmt_, ("SELECT body FROM " + t + " ORDER BY id").c_str()), 0)
        << errors_of(stmt_);
    ASSERT_EQ(st()->result_descs[0].sql_type, SQL_LONGVARCHAR);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    st()->head.max_length = 1000;
    for (const std::string &whole : {std::string(1000, 'z'), std::string()}) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt_, 1, &rows.rs), 0);
        ASSERT_EQ(rows.rs.nrows, 1u);
        std::string read;
        for (int i = 0; i < 10; ++i) {
            void *data = nullptr;
            uint32_t length = 0, type = 0;
            int32_t indicator = 0;
            ASSERT_EQ(ODBC_GetData(stmt_, 1, 0, 300, &data, &length, &type, &indicator), 0);
            if (!data)
                break;
            EXPECT_LE(indicator, 1000 - static_cast<int32_t>(read.size()));
            read.append(static_cast<char *>(data), length);
            free(data);
        }
        std::string euros;
        for (int i = 0; i < 333; ++i)
            euros += "\u20ac";
        EXPECT_EQ(read, whole.empty() ? euros : whole);
    }
}

/* The answers of calls out of order or with parameters that do not fit. */
TEST_P(OdbcResults, SequenceAndParameterErrors)
{
    open(GetParam());
    ROWS rows;
    EXPECT_EQ(ODBC_Execute(stmt_), 22);
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
    EXPECT_EQ(ODBC_Fetch(stmt_, 1, &rows.rs), 22);
    EXPECT_EQ(ODBC_Execute(0x12345678), 21);
    EXPECT_EQ(ODBC_Fetch(0x12345678, 1, &rows.rs), 21);

    /* Two markers, one value per row. */
    EXPECT_EQ(run("SELECT ?, ?", {{CTYPE_LONG, 4, {i32(1)}}}), 48);
    /* The statement stays prepared: with both values it runs. (Run, too,
     * because one driver keeps blocks of a never-executed statement.) */
    ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows({{CTYPE_LONG, 4, {i32(1)}},
                                                   {CTYPE_LONG, 4, {i32(2)}}})), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(1), "1|2");
    /* A value still to come at execution is asked for, never taken for NULL. */
    std::vector<PCOL> later = {{CTYPE_LONG, 4, {i32(1)}}};
    ASSERT_EQ(ODBC_Prepare(stmt_, "SELECT ?"), 0);
    ROWSET *set = param_rows(later);
    set->cols[0].ind[0] = RS_IND_DATA_AT_EXEC;
    ASSERT_EQ(ODBC_SetParamData(stmt_, set), 0);
    EXPECT_EQ(ODBC_Execute(stmt_), 102);
    ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows(later)), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(1), "1");
    /* A driver error is the statement's, with the driver's text. */
    EXPECT_EQ(run("SELECT * FROM no_such_table_here"), 68);
    EXPECT_NE(errors_of(stmt_).find("no_such_table_here"), std::string::npos);
}

/* A driver that answers no data for a value the fetch left out of the row
 * has lost it: GetData answers 15, never an empty value. The SQLite driver
 * does so when its rowset size is above 1 (set here behind the backend's
 * back; no column is bound, so its rows overrun nothing). */
TEST_F(OdbcExec, NoDataForALeftOutValueIsAnError)
{
    open(DB::sqlite);
    exec(conn_, "DROP TABLE IF EXISTS gd");
    ASSERT_EQ(exec(conn_, "CREATE TABLE gd (body longvarchar)"), 0u);
    ASSERT_EQ(exec(conn_, "INSERT INTO gd VALUES ('abc')"), 0u);
    record(conn_)->long_data_large = 1;
    ASSERT_EQ(run("SELECT body FROM gd"), 0) << errors_of(stmt_);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtOption(st()->hstmt, SQL_ROWSET_SIZE, 3)));
    ROWS rows;
    ASSERT_EQ(ODBC_Fetch(stmt_, 1, &rows.rs), 0) << errors_of(stmt_);
    ASSERT_EQ(rows.rs.nrows, 1u);
    ASSERT_EQ(rows.rs.cols[0].ind[0], RS_IND_SPLIT_OFF);
    void *data = nullptr;
    uint32_t length = 0, type = 0;
    int32_t indicator = 0;
    EXPECT_EQ(ODBC_GetData(stmt_, 1, 0, 100, &data, &length, &type, &indicator), 15);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(errors_of(stmt_), "");
}

/* Binary rows of 64, 0 and 3 bytes in one Execute are stored with their
 * own lengths; on the SQLite driver, whose binary parameter arrays take the
 * first row's length for every row, they run row by row. */
TEST_P(OdbcResults, BinaryRowsKeepTheirLengths)
{
    open(GetParam());
    const bool pg = GetParam() == DB::pg;
    const std::string t = pg ? "bin_pg" : "bin_sqlite";
    exec(conn_, "DROP TABLE IF EXISTS " + t);
    ASSERT_EQ(exec(conn_, "CREATE TABLE " + t + " (id integer, b " + (pg ? "bytea)" : "blob)")),
              0u);
    std::string first(64, '\0');
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7 + 1);
    auto counted = [](const std::string &bytes) {
        return raw(static_cast<uint32_t>(bytes.size())) + bytes;
    };
    ASSERT_EQ(run("INSERT INTO " + t + " VALUES (?, ?)",
                  {{CTYPE_LONG, 4, {i32(1), i32(2), i32(3)}},
                   {CTYPE_VARBIN32, 64, {counted(first), counted(""), counted("\x01\x02\x03")}}}),
              0)
        << errors_of(stmt_);
    EXPECT_EQ(ODBC_GetCap(record(conn_), ODBC_CAP_BINARYARRAYFAULT), pg ? 0 : 1);
    std::string hex;
    for (unsigned char ch : first) {
        char two[3];
        snprintf(two, sizeof two, "%02x", ch);
        hex += two;
    }
    EXPECT_EQ(oracle(pg ? "SELECT length(b), encode(b, 'hex') FROM " + t + " ORDER BY id"
                        : "SELECT length(b), lower(hex(b)) FROM " + t + " ORDER BY id"),
              "64|" + hex + "\n0|\n3|010203");
}

/* One execution of a statement prepared once: the parameter rows sent and
 * the literals that stand for them in the oracle's text. */
struct REEXEC_STEP {
    const char *what;
    std::vector<PCOL> params;
    const char *literals;
};

/* A text of one byte-counted value (VARCHAR16). */
std::string counted16(const std::string &text)
{
    return raw(static_cast<uint16_t>(text.size())) + text;
}

/*
 * A statement executed again and again takes each execution's own values:
 * with the layout of the last execution (where the driver's bindings can
 * stay), with NULLs where there were values, with another value type and
 * back, and after a new text with fewer markers. Each result is the
 * oracle's for the same text with the values written in.
 */
TEST_P(OdbcResults, EachExecutionTakesItsOwnValues)
{
    open(GetParam());
    const std::string t = GetParam() == DB::pg ? "reexec_pg" : "reexec_sqlite";
    exec(conn_, "DROP TABLE IF EXISTS " + t);
    ASSERT_EQ(exec(conn_, "CREATE TABLE " + t + " (id integer PRIMARY KEY, name varchar(12))"),
              0u);
    const std::string select =
        "SELECT id, coalesce(name, 'NULL') FROM " + t + " WHERE id IN (%s) ORDER BY id";
    auto text = [&](const std::string &values) {
        char buf[256];
        snprintf(buf, sizeof buf, select.c_str(), values.c_str());
        return std::string(buf);
    };
    /* Rows go in two at a time by parameter arrays, VARCHAR16 names packed
     * anew at each execution. */
    const std::vector<REEXEC_STEP> inserts = {
        {"first rows", {{CTYPE_LONG, 4, {i32(1), i32(2)}}, {CTYPE_VARCHAR16, 14, {counted16("one"), counted16("two")}}}, ""},
        {"same layout", {{CTYPE_LONG, 4, {i32(3), i32(4)}}, {CTYPE_VARCHAR16, 14, {counted16("three"), std::nullopt}}}, ""},
        {"same layout again", {{CTYPE_LONG, 4, {i32(5), i32(6)}}, {CTYPE_VARCHAR16, 14, {counted16("five"), counted16("six")}}}, ""},
    };
    ASSERT_EQ(ODBC_Prepare(stmt_, ("INSERT INTO " + t + " VALUES (?, ?)").c_str()), 0)
        << errors_of(stmt_);
    for (const auto &step : inserts) {
        ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows(step.params)), 0) << step.what;
        ASSERT_EQ(ODBC_Execute(stmt_), 0) << step.what << ": " << errors_of(stmt_);
    }
    EXPECT_EQ(oracle("SELECT id, coalesce(name, 'NULL') FROM " + t + " ORDER BY id"),
              "1|one\n2|two\n3|three\n4|NULL\n5|five\n6|six");

    const std::vector<REEXEC_STEP> selects = {
        {"first keys", {{CTYPE_LONG, 4, {i32(1)}}, {CTYPE_LONG, 4, {i32(2)}}, {CTYPE_LONG, 4, {i32(3)}}}, "1, 2, 3"},
        {"same layout", {{CTYPE_LONG, 4, {i32(6)}}, {CTYPE_LONG, 4, {i32(5)}}, {CTYPE_LONG, 4, {i32(4)}}}, "6, 5, 4"},
        {"a NULL key", {{CTYPE_LONG, 4, {i32(2)}}, {CTYPE_LONG, 4, {std::nullopt}}, {CTYPE_LONG, 4, {i32(6)}}}, "2, NULL, 6"},
        {"values again", {{CTYPE_LONG, 4, {i32(3)}}, {CTYPE_LONG, 4, {i32(1)}}, {CTYPE_LONG, 4, {i32(5)}}}, "3, 1, 5"},
        {"another type", {{CTYPE_SHORT, 2, {i16(4)}}, {CTYPE_LONG, 4, {i32(2)}}, {CTYPE_SHORT, 2, {i16(9)}}}, "4, 2, 9"},
        {"back to one type", {{CTYPE_LONG, 4, {i32(1)}}, {CTYPE_LONG, 4, {i32(6)}}, {CTYPE_LONG, 4, {i32(3)}}}, "1, 6, 3"},
    };
    ASSERT_EQ(ODBC_Prepare(stmt_, text("?, ?, ?").c_str()), 0) << errors_of(stmt_);
    for (const auto &step : selects) {
        ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows(step.params)), 0) << step.what;
        ASSERT_EQ(ODBC_Execute(stmt_), 0) << step.what << ": " << errors_of(stmt_);
        EXPECT_EQ(fetch_all(10), oracle(text(step.literals))) << step.what;
        ASSERT_EQ(ODBC_CloseCursor(stmt_), 0);
    }
    ASSERT_EQ(ODBC_Prepare(stmt_, text("?, ?").c_str()), 0) << errors_of(stmt_);
    ASSERT_EQ(ODBC_SetParamData(stmt_, param_rows({{CTYPE_LONG, 4, {i32(4)}},
                                                    {CTYPE_LONG, 4, {i32(2)}}})),
              0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(10), oracle(text("4, 2")));
    ASSERT_EQ(ODBC_CloseCursor(stmt_), 0);
    /* The statement's own rows handed in again stay its rows. */
    ASSERT_EQ(ODBC_SetParamData(stmt_, odbc_FindStmt(stmt_)->param_rows), 0);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(10), oracle(text("4, 2")));
}

INSTANTIATE_TEST_SUITE_P(Backends, OdbcResults, ::testing::Values(DB::pg, DB::sqlite),
                         [](const auto &info) { return info.param == DB::pg ? "pg" : "sqlite"; });

struct NUMERIC_CASE {
    const char *name;
    DB db;
    const char *type;                 /* the column's declared type */
    std::vector<const char *> values; /* SQL literals, in order */
};

void PrintTo(const NUMERIC_CASE &c, std::ostream *os)
{
    *os << c.name;
}

class OdbcNumericText : public OdbcExec, public ::testing::WithParamInterface<NUMERIC_CASE> {
protected:
    void SetUp() override
    {
        OdbcExec::SetUp();
        const NUMERIC_CASE &c = GetParam();
        open(c.db);
        /* A table of each test's own: the tests run in parallel. */
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        table_ = std::string(test.rfind("Every", 0) == 0 ? "num_" : "numl_") + c.name;
        exec(conn_, "DROP TABLE IF EXISTS " + table_);
        ASSERT_EQ(exec(conn_, "CREATE TABLE " + table_ + " (id integer, v " + c.type + ")"), 0u)
            << errors_of(conn_);
        for (size_t i = 0; i < c.values.size(); ++i)
            ASSERT_EQ(exec(conn_, "INSERT INTO " + table_ + " VALUES (" + std::to_string(i + 1) +
                                      ", " + c.values[i] + ")"),
                      0u)
                << c.values[i] << ": " << errors_of(conn_);
    }
    std::string select() const { return "SELECT v FROM " + table_ + " ORDER BY id"; }
    std::string table_;
};

/* NUMERIC and DECIMAL values arrive with every digit, sign and leading zero
 * that the database's own shell shows, in blocks and row by row. */
TEST_P(OdbcNumericText, EveryDigitArrives)
{
    const std::string want = oracle(select());
    ASSERT_NE(want, "");
    for (bool block : {true, false}) {
        record(conn_)->use_extended_fetch = block ? 1 : 0;
        ASSERT_EQ(run(select()), 0) << errors_of(stmt_);
        EXPECT_EQ(fetch_all(10), want) << (block ? "in blocks" : "row by row");
        ASSERT_EQ(ODBC_CloseCursor(stmt_), 0);
    }
}

/* With long data asked for, every value arrives whole: in the row, or
 * through GetData in pieces where the driver could not size it. */
TEST_P(OdbcNumericText, WholeWithLongDataAsked)
{
    record(conn_)->long_data_large = 1;
    const std::string want = oracle(select());
    ASSERT_EQ(run(select()), 0) << errors_of(stmt_);
    std::string got;
    for (;;) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt_, 10, &rows.rs), 0) << errors_of(stmt_);
        if (rows.rs.nrows == 0)
            break;
        for (uint32_t r = 0; r < rows.rs.nrows; ++r) {
            if (!got.empty())
                got += '\n';
            got += rows.rs.cols[0].ind[r] == RS_IND_SPLIT_OFF ? get_data_whole(stmt_, 1, r, 7)
                                                               : text_of(rows.rs.cols[0], r);
        }
    }
    EXPECT_EQ(got, want) << "value type " << st()->result_descs[0].value_type << " width "
                         << st()->result_descs[0].width;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OdbcNumericText,
    ::testing::Values(
        NUMERIC_CASE{"pg_full_precision", DB::pg, "numeric(38,10)",
                     {"9999999999999999999999999999.9999999999",
                      "-9999999999999999999999999999.9999999999", "0.0000000001"}},
        NUMERIC_CASE{"pg_all_fraction", DB::pg, "numeric(5,5)", {"-0.12345", "0.00001", "-0.00001"}},
        NUMERIC_CASE{"pg_leading_zeros", DB::pg, "decimal(12,6)",
                     {"'000012.5'", "-0.000001", "0", "-999999.999999"}},
        NUMERIC_CASE{"pg_integers", DB::pg, "decimal(30,0)",
                     {"-999999999999999999999999999999", "123", "-0"}},
        NUMERIC_CASE{"pg_unconstrained", DB::pg, "numeric",
                     {"12345678901234567890.123456789012345",
                      "1234567890123456789012345678901234567890",
                      "-0.000000000000000000000000000000000001", "1.5"}},
        NUMERIC_CASE{"sqlite_decimal", DB::sqlite, "DECIMAL(38,10)",
                     {"'-1234567890123456789012345678.1234567890'", "'0000012.5'", "-0.12345"}},
        NUMERIC_CASE{"sqlite_all_fraction", DB::sqlite, "DECIMAL(5,5)", {"-0.12345", "0.00001"}}),
    [](const auto &info) { return std::string(info.param.name); });

/* A NUMERIC expression whose values the driver cannot size travels as
 * long text: with long data asked for, each value comes through GetData in
 * pieces, every digit of it. */
TEST_F(OdbcExec, UnsizedNumericExpressionComesAsLongText)
{
    open(DB::pg);
    const std::string sql =
        "SELECT x FROM (VALUES (1, 12345678901234567890.123456789012345::numeric), "
        "(2, -1234567890123456789012345678901234567890::numeric), (3, 0.5::numeric)) v(i, x) "
        "ORDER BY i";
    record(conn_)->long_data_large = 1;
    ASSERT_EQ(run(sql), 0) << errors_of(stmt_);
    std::string got;
    for (;;) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt_, 10, &rows.rs), 0) << errors_of(stmt_);
        if (rows.rs.nrows == 0)
            break;
        ASSERT_EQ(rows.rs.nrows, 1u) << "a long column comes a row at a time";
        EXPECT_EQ(rows.rs.cols[0].ind[0], RS_IND_SPLIT_OFF);
        got += (got.empty() ? "" : "\n") + get_data_whole(stmt_, 1, 0, 9);
    }
    EXPECT_EQ(got, psql(sql));
}

/* Several results of one statement text through the driver's own MoreResults. */
TEST_F(OdbcExec, DriverResultsFollowOneAnother)
{
    open(DB::pg);
    ASSERT_EQ(run("SELECT 1 AS a; SELECT 'two' AS b, 3 AS c"), 0) << errors_of(stmt_);
    EXPECT_EQ(fetch_all(10), "1");
    ASSERT_EQ(ODBC_MoreResults(stmt_), 0) << errors_of(stmt_);
    ASSERT_EQ(st()->n_result_cols, 2);
    EXPECT_EQ(fetch_all(10), "two|3");
    EXPECT_EQ(ODBC_MoreResults(stmt_), 73);
}

/* A wide client: UCS-2 values in, UCS-2 values out, the long text in
 * pieces of characters. */
TEST_F(OdbcExec, WideClientValuesTravelAsUcs2)
{
    open_session(pg_dsn(true));
    if (HasFatalFailure())
        return;
    exec(conn_, "DROP TABLE IF EXISTS wide_rt");
    ASSERT_EQ(exec(conn_, "CREATE TABLE wide_rt (name varchar(10), body text)"), 0u);
    const std::u16string name = u"h\u00e9llo \u20ac";
    std::string units(reinterpret_cast<const char *>(name.data()), 2 * name.size());
    const std::u16string body(5000, u'\u00e4');
    RSCELL cell{static_cast<uint32_t>(body.size()), malloc(2 * body.size())};
    memcpy(cell.buffer, body.data(), 2 * body.size());
    ASSERT_EQ(run("INSERT INTO wide_rt VALUES (?, ?)",
                  {{CTYPE_WSTRING, 10, {units}}, {CTYPE_LONGWCHAR, 16, {raw(cell)}}}),
              0)
        << errors_of(stmt_);
    EXPECT_EQ(psql("SELECT name, length(body), left(body, 2) FROM wide_rt"),
              "h\u00e9llo \u20ac|5000|\u00e4\u00e4");

    record(conn_)->long_data_large = 1;
    ASSERT_EQ(run("SELECT name, body FROM wide_rt"), 0) << errors_of(stmt_);
    ASSERT_EQ(st()->result_descs[0].value_type, CTYPE_WSTRING);
    ROWS rows;
    ASSERT_EQ(ODBC_Fetch(stmt_, 10, &rows.rs), 0) << errors_of(stmt_);
    ASSERT_EQ(rows.rs.nrows, 1u);
    const auto *got = reinterpret_cast<const char16_t *>(rows.rs.cols[0].data);
    EXPECT_TRUE(std::u16string(got) == name);
    EXPECT_EQ(rows.rs.cols[1].ind[0], RS_IND_SPLIT_OFF);
    std::u16string read;
    for (int i = 0; i < 5; ++i) {
        void *data = nullptr;
        uint32_t length = 0, type = 0;
        int32_t indicator = 0;
        ASSERT_EQ(ODBC_GetData(stmt_, 2, 0, 2000, &data, &length, &type, &indicator), 0);
        if (!data)
            break;
        EXPECT_EQ(type, CTYPE_WCHAR);
        EXPECT_LE(length, 4000u);
        read.append(static_cast<const char16_t *>(data), length / 2);
        free(data);
    }
    EXPECT_TRUE(read == body) << read.size();
}

}  // namespace
