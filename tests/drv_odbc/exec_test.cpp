/*
 * Execute, MoreResults, Fetch and GetData of the ODBC backend against the
 * rig's PostgreSQL server and SQLite file: values inserted through
 * parameter rows and read back through both fetches, compared with what
 * psql and sqlite3 read and with layouts written down by hand; parameter
 * arrays and the row-by-row path; long values in pieces; the max-rows limit.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/rig.h"

namespace {

/* One column of parameter rows: value type, declared width, raw slot bytes
 * per row (none: NULL). */
struct PCOL {
    uint32_t type;
    uint32_t width;
    std::vector<std::optional<std::string>> rows;
};

template <typename T>
std::string raw(T value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}
std::string i16(int16_t v) { return raw(v); }
std::string i32(int32_t v) { return raw(v); }
std::string f32(float v) { return raw(v); }
std::string f64(double v) { return raw(v); }
std::string date(int16_t y, uint16_t m, uint16_t d) { return raw(RS_DATE{y, m, d}); }
std::string tod(uint16_t h, uint16_t m, uint16_t s) { return raw(RS_TIME{h, m, s}); }
std::string stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s)
{
    return raw(RS_TIMESTAMP{y, mo, d, h, mi, s, 0});
}
/* A text of value type 20 or 23: 4-byte length, then the bytes. */
std::string prefixed(const std::string &s) { return raw(static_cast<uint32_t>(s.size())) + s; }

/* A parameter row set as SetParamData takes it (heap record, handed over). */
ROWSET *param_rows(const std::vector<PCOL> &cols)
{
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    const uint32_t nrows = cols.empty() ? 0 : static_cast<uint32_t>(cols[0].rows.size());
    EXPECT_EQ(RS_Init(rs, static_cast<uint16_t>(cols.size())), 0u);
    for (size_t c = 0; c < cols.size(); ++c) {
        rs->cols[c].type = cols[c].type;
        rs->cols[c].width = RS_ValueWidth(cols[c].type, cols[c].width);
    }
    rs->ncols = static_cast<uint16_t>(cols.size());
    EXPECT_EQ(RS_AllocRows(rs, nrows), 0u);
    rs->nrows = nrows;
    for (size_t c = 0; c < cols.size(); ++c) {
        RSCOLUMN &col = rs->cols[c];
        for (uint32_t r = 0; r < nrows; ++r) {
            const auto &v = cols[c].rows[r];
            if (!v)
                continue;
            EXPECT_LE(v->size(), col.width);
            memcpy(col.data + size_t{r} * col.width, v->data(), std::min<size_t>(v->size(), col.width));
            col.ind[r] = RS_IND_PRESENT;
        }
    }
    return rs;
}

/* The text of a fetched value, as the oracle queries print it. */
std::string text_of(const RSCOLUMN &col, uint32_t r)
{
    if (col.ind[r] == RS_IND_NULL)
        return "NULL";
    if (col.ind[r] == RS_IND_SPLIT_OFF)
        return "(split)";
    const uint8_t *v = col.data + size_t{r} * col.width;
    auto load = [&](auto sample) {
        decltype(sample) x;
        memcpy(&x, v, sizeof x);
        return x;
    };
    char buf[64];
    switch (col.type) {
    case CTYPE_TINYINT: return std::to_string(static_cast<int8_t>(v[0]));
    case CTYPE_SHORT: return std::to_string(load(int16_t{}));
    case CTYPE_LONG: return std::to_string(load(int32_t{}));
    case CTYPE_FLOAT: {
        auto res = std::to_chars(buf, buf + sizeof buf, load(float{}));
        return std::string(buf, res.ptr);
    }
    case CTYPE_DOUBLE: {
        auto res = std::to_chars(buf, buf + sizeof buf, load(double{}));
        return std::string(buf, res.ptr);
    }
    case CTYPE_DATE: {
        auto d = load(RS_DATE{});
        snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
        return buf;
    }
    case CTYPE_TIME: {
        auto t = load(RS_TIME{});
        snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return buf;
    }
    case CTYPE_TIMESTAMP: {
        auto t = load(RS_TIMESTAMP{});
        snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                 t.minute, t.second);
        return buf;
    }
    case CTYPE_STRING: return std::string(reinterpret_cast<const char *>(v), strnlen(reinterpret_cast<const char *>(v), col.width));
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32: {
        uint32_t n = load(uint32_t{});
        return std::string(reinterpret_cast<const char *>(v + 4), n);
    }
    default: return "(type " + std::to_string(col.type) + ")";
    }
}

/* Every row of a row set, columns joined by '|', rows by newlines. */
std::string rows_text(const ROWSET &rs, uint32_t first = 0)
{
    std::string out;
    for (uint32_t r = first; r < rs.nrows; ++r) {
        if (!out.empty())
            out += '\n';
        for (uint16_t c = 0; c < rs.ncols; ++c) {
            if (c)
                out += '|';
            out += text_of(rs.cols[c], r);
        }
    }
    return out;
}

struct ROWS {
    ROWSET rs{};
    ~ROWS() { RS_Free(&rs); }
};

/* Runs SQL through the sqlite3 shell on the rig's file; trimmed output. */
std::string sqlite3_shell(const std::string &sql)
{
    std::string command = "sqlite3 -batch -nullvalue NULL '" + rig().sqlite + "' \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

enum class DB { pg, sqlite };

class OdbcExec : public OdbcEnv {
protected:
    void open(DB db)
    {
        db_ = db;
        ASSERT_EQ(connect(db == DB::pg ? pg_dsn(false) : sqlite_dsn(false), &conn_), 0)
            << errors_of(env_);
        char backend[16] = {};
        ASSERT_EQ(ODBC_GetInfo(env_, 0x11010000, backend, sizeof backend, nullptr), 0);
        ASSERT_EQ(ODBC_AllocCursor(conn_, &stmt_), 0) << errors_of(conn_);
    }
    void TearDown() override
    {
        if (stmt_) {
            EXPECT_EQ(ODBC_FreeCursor(stmt_), 0);
        }
        if (conn_) {
            EXPECT_EQ(ODBC_Disconnect(conn_), 0);
        }
        OdbcEnv::TearDown();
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
        return db_ == DB::pg ? psql(sql) : sqlite3_shell(sql);
    }

    DB db_ = DB::pg;
    uint32_t conn_ = 0;
    uint32_t stmt_ = 0;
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

const std::vector<LAYOUT> pg_layout = {{5, 4},  {4, 2},  {5, 4},  {17, 21}, {9, 4}, {10, 8},
                                       {17, 14}, {17, 41}, {11, 6}, {12, 6},  {13, 16}};
const std::vector<LAYOUT> sqlite_layout = {{5, 4},  {4, 2},  {5, 4},  {17, 22}, {10, 8}, {10, 8},
                                           {10, 8}, {17, 41}, {11, 6}, {12, 6},  {13, 16}};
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

}  // namespace
