/*
 * Fetch and GetData of the ODBC backend against the drivers themselves: one
 * table of fixture rows (binary values of 0 to 200,000 bytes, texts of up to
 * 200,000 bytes, char(10) and varchar(7) at their declared lengths in ASCII,
 * Latin accents, euro signs, CJK and a 4-byte character, empty values and
 * NULLs) is stored on SQLite and on PostgreSQL, and every value that the
 * backend fetches, row by row, by block and in pieces with GetData, is
 * compared byte for byte with
 * what the same driver gives a direct unixODBC connection of the test's own:
 * whole, or cut where the value's room ends, and then on a whole character.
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

using VALUE = std::optional<std::string>;

/* A text of exactly n bytes of 2-, 3- and 4-byte characters (a few ASCII
 * bytes at the end), 17 bytes and 7 UTF-16 units a round: a cut at 60000
 * bytes falls inside a character, one at 30000 units inside a pair. */
std::string utf8_text(size_t n)
{
    const std::string round = "\u20ac\u20ac\u00e9\u00e9\U0001F600\u20ac";
    std::string out;
    while (out.size() + round.size() <= n)
        out += round;
    out.resize(n, 'z');
    return out;
}

std::string bytes(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 31 + 7) % 251);
    return out;
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

/* The fixture: one row per case, the columns bin, txt, ch and vc. */
struct FIXTURE_ROW {
    VALUE bin, txt, ch, vc;
};

const std::vector<FIXTURE_ROW> &fixture()
{
    static const std::vector<FIXTURE_ROW> rows = {
        {bytes(0), std::string("plain ascii"), std::string("abcdefghij"), std::string("abcdefg")},
        {bytes(64), std::string("\u03a9\u00e9 d\u00e9j\u00e0"),
         std::string("\u00e0\u00e9\u00ee\u00f5\u00fc\u00e7\u00f1\u00c0\u00c9\u00ce"),
         std::string("d\u00e9j\u00e0 vu")},
        {bytes(60000), utf8_text(8191), repeat("\u20ac", 10), repeat("\u20ac", 7)},
        {bytes(200000), utf8_text(60000),
         std::string("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059"),
         std::string("\u6f22\u5b57\u3068\u4eee\u540d\u3067\u3059")},
        {std::nullopt, utf8_text(200000), repeat("\U0001F600", 10), repeat("\U0001F600", 7)},
        {bytes(64), std::string(), std::string("\u03a9\u00e9"), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    return rows;
}

/* Columns of the fixture as they are selected. */
constexpr int BIN = 0, TXT = 1, CH = 2, VC = 3;

struct LAYOUT {
    uint32_t value_type, width;
};

struct TARGET {
    const char *name;
    bool pg;
    const char *pg_driver;  /* "ANSI" or "Unicode" */
    bool wide;              /* the agent's client is a wide one */
    LAYOUT layout[4];       /* described value type and width of bin, txt, ch, vc */
};

/* Long columns take the long-data limit whatever size the driver gives
 * (PostgreSQL: bytea 0, text 8190; SQLite: text 65536); narrow texts 4
 * bytes a character and a terminator, wide ones 2 units a character. The
 * SQLite driver describes a BLOB as a BINARY of 255 bytes and char and
 * varchar as VARCHAR, to wide clients too. */
const TARGET TARGETS[] = {
    {"Sqlite", false, nullptr, false, {{23, 259}, {20, 60005}, {17, 41}, {17, 29}}},
    {"SqliteWideClient", false, nullptr, true, {{23, 259}, {20, 60005}, {17, 41}, {17, 29}}},
    {"PgAnsi", true, "ANSI", false, {{23, 60004}, {20, 60005}, {17, 41}, {17, 29}}},
    {"PgUnicode", true, "Unicode", false, {{23, 60004}, {20, 60005}, {17, 41}, {17, 29}}},
    {"PgUnicodeWideClient", true, "Unicode", true, {{23, 60004}, {27, 30005}, {25, 21}, {25, 15}}},
};

enum class MODE { rows, block, pieces };

struct FETCH_CASE {
    TARGET target;
    MODE mode;
};

std::string case_name(const FETCH_CASE &c)
{
    static const char *modes[] = {"Rows", "Block", "GetDataPieces"};
    return std::string(c.target.name) + modes[static_cast<int>(c.mode)];
}

void PrintTo(const FETCH_CASE &c, std::ostream *os)
{
    *os << case_name(c);
}

std::vector<FETCH_CASE> fetch_cases()
{
    std::vector<FETCH_CASE> out;
    for (const TARGET &t : TARGETS)
        for (MODE m : {MODE::rows, MODE::block, MODE::pieces})
            out.push_back({t, m});
    return out;
}

SQLCHAR *text(const std::string &s)
{
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str()));
}

/* A direct unixODBC connection of the test, next to the backend's. */
class DIRECT {
public:
    explicit DIRECT(const std::string &connect_string)
    {
        SQLAllocEnv(&env_);
        SQLAllocConnect(env_, &dbc_);
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, text(connect_string), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        ok_ = SQL_SUCCEEDED(rc);
    }
    ~DIRECT()
    {
        SQLDisconnect(dbc_);
        SQLFreeConnect(dbc_);
        SQLFreeEnv(env_);
    }
    bool ok() const { return ok_; }
    /* Runs a statement; the driver's first message when it fails. */
    std::string run(const std::string &sql)
    {
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc_, &h);
        SQLRETURN rc = SQLExecDirect(h, text(sql), SQL_NTS);
        std::string error = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : message(h);
        SQLFreeStmt(h, SQL_DROP);
        return error;
    }
    /* Inserts the fixture row by row with bound parameters. */
    std::string insert(const std::string &table)
    {
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc_, &h);
        const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)";
        std::string error;
        if (!SQL_SUCCEEDED(SQLPrepare(h, text(sql), SQL_NTS)))
            error = message(h);
        int32_t id = 0;
        for (size_t r = 0; r < fixture().size() && error.empty(); ++r) {
            const FIXTURE_ROW &row = fixture()[r];
            id = static_cast<int32_t>(r + 1);
            SQLLEN id_cell = 4;
            SQLLEN cells[4];
            const VALUE *values[4] = {&row.bin, &row.txt, &row.ch, &row.vc};
            SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 4,
                             &id_cell);
            for (int c = 0; c < 4; ++c) {
                const VALUE &v = *values[c];
                cells[c] = v ? static_cast<SQLLEN>(v->size()) : SQL_NULL_DATA;
                SQLSMALLINT sql_type = c == BIN   ? SQL_LONGVARBINARY
                                       : c == TXT ? SQL_LONGVARCHAR
                                                  : SQL_VARCHAR;
                SQLULEN size = c == CH ? 10 : c == VC ? 7 : (v && !v->empty() ? v->size() : 1);
                SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 2), SQL_PARAM_INPUT,
                                 c == BIN ? SQL_C_BINARY : SQL_C_CHAR, sql_type, size, 0,
                                 const_cast<char *>(v ? v->data() : ""), 0, &cells[c]);
            }
            if (!SQL_SUCCEEDED(SQLExecute(h)))
                error = message(h);
        }
        SQLFreeStmt(h, SQL_DROP);
        return error;
    }
    /* Every value of the result, each read whole with SQLGetData in pieces
     * in the C type given per column. */
    std::vector<std::vector<VALUE>> read(const std::string &sql,
                                         const std::vector<SQLSMALLINT> &ctypes, std::string *error)
    {
        std::vector<std::vector<VALUE>> rows;
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc_, &h);
        if (!SQL_SUCCEEDED(SQLExecDirect(h, text(sql), SQL_NTS))) {
            *error = message(h);
        } else {
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                std::vector<VALUE> row;
                for (size_t c = 0; c < ctypes.size(); ++c)
                    row.push_back(cell(h, static_cast<SQLUSMALLINT>(c + 1), ctypes[c]));
                rows.push_back(row);
            }
        }
        SQLFreeStmt(h, SQL_DROP);
        return rows;
    }

private:
    static VALUE cell(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT ctype)
    {
        std::string out;
        char buf[4096];
        const size_t term = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, column, ctype, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return std::string("(GetData failed)");
            if (ind == SQL_NULL_DATA)
                return std::nullopt;
            size_t got = ind >= 0 && static_cast<size_t>(ind) <= sizeof buf - term
                             ? static_cast<size_t>(ind)
                             : sizeof buf - term;
            /* A text piece ends at its terminator, wherever the driver put it. */
            if (ctype == SQL_C_CHAR)
                got = strnlen(buf, got);
            else if (ctype == SQL_C_WCHAR)
                for (size_t i = 0; i + 1 < got; i += 2)
                    if (buf[i] == 0 && buf[i + 1] == 0) {
                        got = i;
                        break;
                    }
            out.append(buf, got);
            if (rc == SQL_SUCCESS)
                break;
        }
        return out;
    }
    static std::string message(SQLHSTMT h)
    {
        SQLCHAR state[6] = {}, text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, h, state, &native, text, sizeof text, &length);
        return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool ok_ = false;
};

/* UTF-16 (little-endian bytes) of a UTF-8 text, with surrogate pairs. */
std::string utf16(const std::string &utf8)
{
    std::string out;
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | cp >> 10);
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

size_t utf8_chars(const std::string &s)
{
    size_t n = 0;
    for (unsigned char b : s)
        n += (b & 0xC0) != 0x80;
    return n;
}

/* At most `room` bytes of a text, ending on a whole character. */
std::string cut_utf8(const std::string &s, size_t room)
{
    if (s.size() <= room)
        return s;
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

/* At most `units` UTF-16 units, never half a surrogate pair. */
std::string cut_units(const std::string &s, size_t units)
{
    if (s.size() <= 2 * units)
        return s;
    size_t n = units;
    if (n > 0) {
        const uint16_t last = static_cast<uint16_t>(static_cast<unsigned char>(s[2 * n - 2]) |
                                                    static_cast<unsigned char>(s[2 * n - 1]) << 8);
        if (last >= 0xD800 && last <= 0xDBFF)
            --n;
    }
    return s.substr(0, 2 * n);
}

/* A value of a fetched column as its bytes (UTF-16 bytes for wide types). */
VALUE slot_value(const RSCOLUMN &col, uint32_t r)
{
    if (col.ind[r] == RS_IND_NULL)
        return std::nullopt;
    const uint8_t *v = col.data + size_t{r} * col.width;
    const char *c = reinterpret_cast<const char *>(v);
    uint32_t n = 0;
    switch (col.type) {
    case CTYPE_STRING: return std::string(c, strnlen(c, col.width));
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32: memcpy(&n, v, 4); return std::string(c + 4, n);
    case CTYPE_WVARCHAR32: memcpy(&n, v, 4); return std::string(c + 4, 2 * size_t{n});
    case CTYPE_WSTRING: return std::string(c, 2 * size_t{odbc_WideUnits(v, col.width / 2)});
    default: return std::string("(type " + std::to_string(col.type) + ")");
    }
}

/* Longest long value a row takes without long data, in bytes. */
constexpr size_t LONG_LIMIT = 60000;

/*
 * What the backend must give of a driver's value: text whole, in narrow
 * columns (at their declared lengths) and in long ones read in pieces; a
 * long value in the row cut at the long-data limit (half of it in units
 * for wide text), on a whole character; binary of a narrow type cut at its
 * declared size.
 */
VALUE expected_of(const COLDESC &d, const VALUE &direct, bool pieces)
{
    if (!direct)
        return direct;
    if (odbc_IsLongType(d.sql_type)) {
        if (pieces)
            return direct;
        if (d.value_type == CTYPE_VARBIN32)
            return direct->substr(0, LONG_LIMIT);
        if (d.value_type == CTYPE_WVARCHAR32)
            return cut_units(*direct, LONG_LIMIT / 2);
        return cut_utf8(*direct, LONG_LIMIT);
    }
    if (d.value_type == CTYPE_VARBIN32)
        return direct->substr(0, d.precision);
    return direct;
}

SQLSMALLINT direct_ctype(uint32_t value_type)
{
    switch (value_type) {
    case CTYPE_VARBIN32: return SQL_C_BINARY;
    case CTYPE_WSTRING:
    case CTYPE_WVARCHAR32: return SQL_C_WCHAR;
    default: return SQL_C_CHAR;
    }
}

/* A hint at a differing value, short enough to read. */
std::string show(const VALUE &v)
{
    if (!v)
        return "NULL";
    return std::to_string(v->size()) + " bytes: " + v->substr(0, 40) +
           (v->size() > 40 ? "..." : "");
}

class OdbcFetchWhole : public OdbcSession, public ::testing::WithParamInterface<FETCH_CASE> {
protected:
    void SetUp() override
    {
        OdbcSession::SetUp();
        const TARGET &t = GetParam().target;
        table_ = "fx_" + case_name(GetParam());
        for (char &ch : table_)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        direct_string_ = t.pg ? pg_connect_string(t.pg_driver, rig().password)
                              : sqlite_connect_string(test_sqlite_file());
        CONNECT_SPEC spec = t.pg ? pg_string(t.wide) : sqlite_string(t.wide);
        spec.connect_string = direct_string_;
        /* The fixture goes in through the ANSI driver on PostgreSQL. */
        DIRECT loader(t.pg ? pg_connect_string("ANSI", rig().password) : direct_string_);
        ASSERT_TRUE(loader.ok());
        loader.run("DROP TABLE " + table_);
        ASSERT_EQ(loader.run("CREATE TABLE " + table_ + " (id integer, bin " +
                             (t.pg ? "bytea" : "blob") +
                             ", txt text, ch char(10), vc varchar(7))"),
                  "");
        ASSERT_EQ(loader.insert(table_), "");
        open_session(spec);
    }
    void TearDown() override
    {
        if (!table_.empty()) {
            DIRECT loader(direct_string_);
            loader.run("DROP TABLE " + table_);
        }
        OdbcSession::TearDown();
    }
    ODBC_STMT *st() { return odbc_FindStmt(stmt_); }

    std::string table_, direct_string_;
};

/* What the drivers give for the fixture: the values as stored, PostgreSQL's
 * char(10) padded to its ten characters, UTF-16 in the wide C type. */
VALUE as_driver_gives(const VALUE &v, int column, bool pg, SQLSMALLINT ctype)
{
    if (!v)
        return v;
    std::string s = *v;
    if (pg && column == CH)
        s += std::string(10 - utf8_chars(s), ' ');
    return ctype == SQL_C_WCHAR ? utf16(s) : s;
}

TEST_P(OdbcFetchWhole, EveryValueAsTheDriverGivesIt)
{
    if (HasFatalFailure())
        return;
    const FETCH_CASE &c = GetParam();
    const bool narrow_only = c.mode == MODE::block;
    const std::string columns = narrow_only ? "ch, vc" : "bin, txt, ch, vc";
    const std::vector<int> fixture_columns =
        narrow_only ? std::vector<int>{CH, VC} : std::vector<int>{BIN, TXT, CH, VC};
    const std::string select = "SELECT " + columns + " FROM " + table_ + " ORDER BY id";

    if (c.mode == MODE::pieces) {
        /* A block fetch first: the statement keeps its rowset size. */
        ASSERT_EQ(ODBC_Prepare(stmt_, ("SELECT ch, vc FROM " + table_ + " ORDER BY id").c_str()), 0)
            << errors_of(stmt_);
        ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
        ROWS block;
        ASSERT_EQ(ODBC_Fetch(stmt_, 3, &block.rs), 0) << errors_of(stmt_);
        ASSERT_EQ(block.rs.nrows, 3u);
        EXPECT_EQ(st()->driver_rowset, 3u) << "a block fetch";
        record(conn_)->long_data_large = 1;
    }
    ASSERT_EQ(ODBC_Prepare(stmt_, select.c_str()), 0) << errors_of(stmt_);
    ASSERT_EQ(ODBC_Execute(stmt_), 0) << errors_of(stmt_);
    const uint16_t ncols = st()->n_result_cols;
    ASSERT_EQ(ncols, fixture_columns.size());
    std::vector<COLDESC> descs(st()->result_descs, st()->result_descs + ncols);
    std::vector<SQLSMALLINT> ctypes;
    for (const COLDESC &d : descs)
        ctypes.push_back(direct_ctype(d.value_type));
    if (c.mode == MODE::rows) {
        for (uint16_t k = 0; k < ncols; ++k) {
            EXPECT_EQ(descs[k].value_type, c.target.layout[k].value_type) << descs[k].name;
            EXPECT_EQ(descs[k].width, c.target.layout[k].width) << descs[k].name;
        }
    }

    DIRECT direct(direct_string_);
    ASSERT_TRUE(direct.ok());
    std::string error;
    const std::vector<std::vector<VALUE>> want = direct.read(select, ctypes, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(want.size(), fixture().size());
    /* The drivers give the fixture back as stored, the SQLite driver's BLOB
     * (a BINARY of 255 bytes) through GetData too. */
    for (size_t r = 0; r < want.size(); ++r)
        for (uint16_t k = 0; k < ncols; ++k) {
            const int f = fixture_columns[k];
            const FIXTURE_ROW &row = fixture()[r];
            const VALUE &stored = f == BIN   ? row.bin
                                  : f == TXT ? row.txt
                                  : f == CH  ? row.ch
                                             : row.vc;
            EXPECT_TRUE(want[r][k] == as_driver_gives(stored, f, c.target.pg, ctypes[k]))
                << "driver, row " << r + 1 << " column " << k + 1 << ": " << show(want[r][k]);
        }

    const uint16_t block = c.mode == MODE::block ? 3 : 1;
    std::vector<std::vector<VALUE>> got;
    for (;;) {
        ROWS rows;
        ASSERT_EQ(ODBC_Fetch(stmt_, block, &rows.rs), 0) << errors_of(stmt_);
        if (rows.rs.nrows == 0)
            break;
        if (c.mode == MODE::block) {
            EXPECT_EQ(st()->driver_rowset, 3u) << "a block fetch";
        }
        for (uint32_t r = 0; r < rows.rs.nrows; ++r) {
            std::vector<VALUE> row;
            for (uint16_t k = 0; k < ncols; ++k) {
                if (rows.rs.cols[k].ind[r] != RS_IND_SPLIT_OFF) {
                    row.push_back(slot_value(rows.rs.cols[k], r));
                    continue;
                }
                /* Left out of the row: the value in pieces. */
                ASSERT_EQ(c.mode, MODE::pieces);
                std::string value;
                bool null = false;
                for (int piece = 0; piece < 100; ++piece) {
                    void *data = nullptr;
                    uint32_t length = 0, type = 0;
                    int32_t indicator = 0;
                    ASSERT_EQ(ODBC_GetData(stmt_, k + 1, r, 7777, &data, &length, &type,
                                           &indicator),
                              0)
                        << errors_of(stmt_);
                    if (indicator == -1) {
                        null = true;
                        break;
                    }
                    if (!data)
                        break;
                    value.append(static_cast<char *>(data), length);
                    free(data);
                }
                row.push_back(null ? VALUE() : VALUE(value));
            }
            got.push_back(row);
        }
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r)
        for (uint16_t k = 0; k < ncols; ++k) {
            const VALUE expected = expected_of(descs[k], want[r][k], c.mode == MODE::pieces);
            EXPECT_TRUE(got[r][k] == expected)
                << "row " << r + 1 << " column " << k + 1 << " (value type " << descs[k].value_type
                << ", width " << descs[k].width << "): " << show(got[r][k]) << ", expected "
                << show(expected);
        }
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcFetchWhole, ::testing::ValuesIn(fetch_cases()),
                         [](const auto &info) { return case_name(info.param); });

}  // namespace
