/*
 * Column attributes and parameter description by query of the ODBC backend,
 * on the rig's PostgreSQL (both drivers) and SQLite, compared with what the
 * databases' catalogs and a direct unixODBC connection answer.
 */
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbsv/attr.h"
#include "dbsv/drvlayer.h"
#include "drv_odbc/stmt_rig.h"
#include "scrs/rowset.h"

namespace {

int set_int(uint32_t handle, uint32_t code, int32_t value)
{
    return ODBC_SetOption(handle, code, &value);
}

std::vector<COLDESC> param_descs(uint32_t stmt)
{
    uint16_t n = 0;
    COLDESC *d = nullptr;
    EXPECT_EQ(ODBC_GetParamDescs(stmt, &n, &d), 0);
    std::vector<COLDESC> out(d, d + n);
    for (auto &c : out)
        c.qualifier = c.owner = c.table = c.base_column = nullptr;
    RS_FreeColDescs(d, n);
    return out;
}

std::string types_of(const std::vector<COLDESC> &d)
{
    std::string out;
    for (const auto &c : d)
        out += (out.empty() ? "" : ",") + std::to_string(c.sql_type);
    return out;
}

/* Column name -> declared type as the database's own catalog says. */
std::map<std::string, std::string> pg_columns(const std::string &table)
{
    std::map<std::string, std::string> out;
    std::stringstream rows(psql("SELECT column_name || '|' || data_type FROM "
                                "information_schema.columns WHERE table_name = '" +
                                table + "'"));
    for (std::string line; std::getline(rows, line);)
        out[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    return out;
}

std::map<std::string, std::string> sqlite_columns(const std::string &file, const std::string &table)
{
    std::map<std::string, std::string> out;
    std::stringstream rows(sqlite3_shell(file, "PRAGMA table_info(" + table + ")"));
    for (std::string line; std::getline(rows, line);) {
        /* cid|name|type|notnull|default|pk */
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '|');)
            f.push_back(x);
        if (f.size() > 2)
            out[f[1]] = f[2];
    }
    return out;
}

/* The ODBC SQL type of a declared type, as each driver maps it (the SQLite
 * driver reads NUMERIC as a double). */
int16_t odbc_type(const std::string &declared, bool wide, bool sqlite)
{
    std::string t;
    for (char ch : declared.substr(0, declared.find('(')))
        t += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (t == "integer")
        return SQL_INTEGER;
    if (t == "character varying" || t == "varchar")
        return wide ? SQL_WVARCHAR : SQL_VARCHAR;
    if (t == "numeric")
        return sqlite ? SQL_DOUBLE : SQL_NUMERIC;
    if (t == "date")
        return SQL_TYPE_DATE;
    return 0;
}

class OdbcDescribe : public OdbcStmtEnv {
protected:
    uint32_t prepared(uint32_t conn, const char *sql)
    {
        const uint32_t stmt = alloc(conn);
        EXPECT_EQ(ODBC_Prepare(stmt, sql), 0) << sql << errors_of(stmt);
        return stmt;
    }
};

}  // namespace

struct TARGET {
    const char *label;
    bool wide, pg;
};

const TARGET targets[] = {{"pg ansi", false, true}, {"pg wide", true, true}, {"sqlite", false, false}};

class OdbcDescribeByQuery : public OdbcDescribe, public ::testing::WithParamInterface<TARGET> {
protected:
    void SetUp() override
    {
        OdbcDescribe::SetUp();
        const TARGET &t = GetParam();
        CONNECT_SPEC spec;
        if (t.pg) {
            spec = pg_dsn(t.wide);
        } else {
            file_ = test_sqlite_file();
            spec.has_dsn = spec.has_string = true;
            spec.connect_string = sqlite_connect_string(file_);
        }
        conn_ = open(spec);
        /* A table of each case's own: the cases run in parallel processes. */
        table_ = std::string("dq_") + (t.pg ? (t.wide ? "wide" : "ansi") : "lite") + "_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                     .substr(0, 4);
        for (auto &ch : table_)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        exec(conn_, "DROP TABLE IF EXISTS " + table_);
        ASSERT_EQ(exec(conn_, "CREATE TABLE " + table_ + " (a integer, b varchar(20), qty numeric(10,2))"),
                  0u)
            << errors_of(conn_);
        columns_ = t.pg ? pg_columns(table_) : sqlite_columns(file_, table_);
        ASSERT_EQ(columns_.size(), 3u);
    }
    void TearDown() override
    {
        exec(conn_, "DROP TABLE " + table_);
        ODBC_Disconnect(conn_);
        OdbcDescribe::TearDown();
    }
    /* The types the catalog gives the named columns. */
    std::string oracle(const std::vector<std::string> &names)
    {
        std::string out;
        for (const auto &n : names)
            out += (out.empty() ? "" : ",") +
                   std::to_string(odbc_type(columns_.at(n), GetParam().wide, !GetParam().pg));
        return out;
    }

    /* The table name in a statement text. */
    std::string sql(const char *text) const
    {
        std::string out = text;
        for (size_t at = 0; (at = out.find(" dq ", at)) != std::string::npos;
             at += table_.size() + 1)
            out.replace(at, 3, " " + table_);
        return out;
    }

    std::string file_, table_;
    uint32_t conn_ = 0;
    std::map<std::string, std::string> columns_;
};

/* After the option, every marker has the type of the column it stands for. */
TEST_P(OdbcDescribeByQuery, MarkersTakeTheirColumnsTypes)
{
    const struct {
        const char *sql;
        std::vector<std::string> columns;
        bool pg_only;
    } cases[] = {
        {"SELECT a FROM dq WHERE b = ? AND ? < qty", {"b", "qty"}, false},
        {"SELECT a FROM dq WHERE qty BETWEEN ? AND ?", {"qty", "qty"}, false},
        {"SELECT a FROM dq WHERE b IN (?, 'x', ?)", {"b", "b"}, false},
        {"SELECT a FROM dq WHERE b LIKE ?", {"b"}, false},
        {"UPDATE dq SET qty = ?, a = ? WHERE b = ?", {"qty", "a", "b"}, false},
        {"INSERT INTO dq VALUES (1, ?, ?)", {"b", "qty"}, false},
        {"INSERT INTO dq (qty, b) VALUES (?, ?)", {"qty", "b"}, false},
        /* More columns than values: the star reads qty, past the map's end. */
        {"INSERT INTO dq VALUES (?, ?)", {"a", "b"}, true},
    };
    for (const auto &c : cases) {
        if (c.pg_only && !GetParam().pg)
            continue;
        const uint32_t stmt = prepared(conn_, sql(c.sql).c_str());
        const std::string own = types_of(param_descs(stmt));
        EXPECT_EQ(set_int(stmt, 0x3203000F, 1), 0) << c.sql << errors_of(stmt);
        EXPECT_EQ(types_of(param_descs(stmt)), oracle(c.columns)) << c.sql << " (prepare: " << own << ")";
        EXPECT_EQ(statement(stmt)->params_described, 1u);
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    }
}

/* What the analysis cannot describe, an executed statement and one not
 * prepared keep their descriptions. */
TEST_P(OdbcDescribeByQuery, DescriptionsStayWhenNothingCanBeDescribed)
{
    const char *undescribed[] = {
        /* Two markers, three items: the CASE's own comparison adds one. */
        "SELECT a FROM dq WHERE b = CASE WHEN qty = ? THEN 'x' ELSE 'y' END AND a = ?",
        /* A marker inside a subquery. */
        "SELECT a FROM dq WHERE b = ? AND a IN (SELECT a FROM dq WHERE qty = ?)",
    };
    for (const char *text : undescribed) {
        const uint32_t stmt = prepared(conn_, sql(text).c_str());
        const std::string own = types_of(param_descs(stmt));
        EXPECT_EQ(set_int(stmt, 0x3203000F, 1), 0) << text;
        EXPECT_EQ(types_of(param_descs(stmt)), own) << text;
        EXPECT_EQ(statement(stmt)->params_described, 1u) << "nothing to do is done";
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    }

    const uint32_t executed = prepared(conn_, sql("SELECT a FROM dq WHERE b = ?").c_str());
    const std::string own = types_of(param_descs(executed));
    statement(executed)->head.flags |= ODBC_STMT_EXECUTED;
    {
        LOG_CAPTURE log;
        EXPECT_EQ(set_int(executed, 0x3203000F, 1), 0);
        EXPECT_TRUE(log.contains("Describe params work only before Execute")) << log.text();
    }
    EXPECT_EQ(types_of(param_descs(executed)), own);
    EXPECT_EQ(ODBC_FreeCursor(executed), 0);

    const uint32_t fresh = alloc(conn_);
    {
        LOG_CAPTURE log;
        EXPECT_EQ(set_int(fresh, 0x3203000F, 1), 22);
        EXPECT_TRUE(log.contains("execute without prior prepare")) << log.text();
    }
    EXPECT_EQ(set_int(fresh, 0x3203000F, 0), 0) << "switched off: nothing asked";
    EXPECT_EQ(ODBC_FreeCursor(fresh), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDescribeByQuery, ::testing::ValuesIn(targets),
                         [](const auto &info) {
                             std::string n = info.param.label;
                             for (auto &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });
