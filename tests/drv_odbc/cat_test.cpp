/*
 * Catalog slots, native SQL and the type cache of the ODBC backend, on the
 * rig's drivers (PostgreSQL ANSI and Unicode, SQLite3) and the shim.
 *
 * A catalog slot must leave on its statement the rows that a direct call of
 * the ODBC function with the translated arguments gives: both are read back
 * with SQLFetch and SQLGetData and compared. The fetch fix-ups and the type
 * cache's cell reading are checked on row sets made here.
 */
#include "drv_odbc/rig.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dbsv/drvlayer.h"
#include "drv_odbc/o-cat.h"
#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"
#include "support/child.h"

namespace {

using ROWS = std::vector<std::vector<std::string>>;

/* Every row of the statement's result, each value as text ("(null)"). */
ROWS read_rows(SQLHSTMT hstmt)
{
    ROWS out;
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(hstmt, &columns)))
        return out;
    while (SQL_SUCCEEDED(SQLFetch(hstmt))) {
        std::vector<std::string> row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            char value[1024] = {};
            SQLLEN indicator = 0;
            SQLGetData(hstmt, c, SQL_C_CHAR, value, sizeof value, &indicator);
            row.emplace_back(indicator == SQL_NULL_DATA ? "(null)" : value);
        }
        out.push_back(row);
    }
    return out;
}

SQLCHAR *T(const char *text)
{
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text));
}

char *A(const char *text)
{
    return const_cast<char *>(text);
}

constexpr SQLSMALLINT NTS = SQL_NTS;

class OdbcCatalog : public OdbcEnv {
protected:
    void SetUp() override
    {
        OdbcEnv::SetUp();
        saved_asked_ = odbc_broker_asked;
        odbc_broker_asked = 1;
    }
    void TearDown() override
    {
        for (uint32_t s : stmts_)
            ODBC_FreeCursor(s);
        for (uint32_t c : conns_)
            ODBC_Disconnect(c);
        odbc_broker_asked = saved_asked_;
        unsetenv("TVX_SHIM_HIDE");
        opt_jetfix = 0;
        OdbcEnv::TearDown();
    }

    /* A connection with the test tables, and a statement on it. */
    uint32_t open(const CONNECT_SPEC &spec, uint32_t *stmt)
    {
        uint32_t conn = 0;
        EXPECT_EQ(connect(spec, &conn), 0) << errors_of(env_);
        if (!conn)
            return 0;
        conns_.push_back(conn);
        make_tables(conn);
        EXPECT_EQ(ODBC_AllocCursor(conn, stmt), 0) << errors_of(conn);
        stmts_.push_back(*stmt);
        return conn;
    }

    void make_tables(uint32_t conn)
    {
        static const char *const common[] = {
            "CREATE TABLE IF NOT EXISTS cat_parent (id BIGINT PRIMARY KEY, name VARCHAR(20) NOT NULL)",
            "CREATE TABLE IF NOT EXISTS cat_child (id INTEGER PRIMARY KEY, parent_id BIGINT "
            "REFERENCES cat_parent(id), note VARCHAR(40))",
            "CREATE INDEX IF NOT EXISTS cat_child_note ON cat_child(note)",
        };
        /* Test processes run side by side: PostgreSQL makes the objects
         * of one at a time. */
        const bool pg = !is_sqlite(conn);
        if (pg) {
            EXPECT_EQ(exec(conn, "SELECT pg_advisory_lock(18018)"), 0u) << errors_of(conn);
        }
        for (const char *sql : common)
            EXPECT_EQ(exec(conn, sql), 0u) << sql << errors_of(conn);
        if (pg) {
            EXPECT_EQ(exec(conn, "CREATE OR REPLACE FUNCTION cat_add(a integer, b integer) "
                                 "RETURNS integer AS 'SELECT a + b' LANGUAGE sql"),
                      0u)
                << errors_of(conn);
            EXPECT_EQ(exec(conn, "SELECT pg_advisory_unlock(18018)"), 0u) << errors_of(conn);
        }
    }

    bool is_sqlite(uint32_t conn)
    {
        char name[64] = {};
        SQLGetInfo(record(conn)->hdbc, SQL_DBMS_NAME, name, sizeof name, nullptr);
        return strstr(name, "SQLite") != nullptr;
    }

    /* The rows of a direct call on a statement of the connection's own. */
    ROWS direct(uint32_t conn, const std::function<SQLRETURN(SQLHSTMT)> &call, int *columns)
    {
        SQLHSTMT hstmt = SQL_NULL_HSTMT;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocStmt(record(conn)->hdbc, &hstmt)));
        EXPECT_TRUE(SQL_SUCCEEDED(call(hstmt)));
        SQLSMALLINT n = 0;
        SQLNumResultCols(hstmt, &n);
        *columns = n;
        ROWS rows = read_rows(hstmt);
        SQLFreeStmt(hstmt, SQL_DROP);
        return rows;
    }

    /* The rows that a slot left on the statement, and its column count. */
    ROWS slot_rows(uint32_t stmt, int *columns)
    {
        uint16_t count = 0;
        COLDESC *descs = nullptr;
        EXPECT_EQ(ODBC_GetColDescs(stmt, &count, &descs), 0);
        RS_FreeColDescs(descs, count);
        *columns = count;
        return read_rows(odbc_FindStmt(stmt)->hstmt);
    }

    uint32_t saved_asked_ = 0;
    std::vector<uint32_t> conns_, stmts_;
};

struct CATALOG_CASE {
    const char *name;
    uint32_t capability;  /* ODBC_CAP_COUNT: needs none */
    bool rows_expected;   /* on PostgreSQL */
    std::function<int(uint32_t stmt)> slot;
    /* The call the slot must make; owner_usage: the driver's SQL_OWNER_USAGE. */
    std::function<SQLRETURN(SQLHSTMT, bool owner_usage)> direct;
};

const std::vector<CATALOG_CASE> &catalog_cases()
{
    static const std::vector<CATALOG_CASE> cases = {
        {"Columns, empty qualifier and column, owner %", ODBC_CAP_COUNT, true,
         [](uint32_t s) {
             CAT_COLUMNS a{A(""), A("%"), A("cat_parent"), A("")};
             return ODBC_DDColumns(s, &a);
         },
         [](SQLHSTMT h, bool owners) {
             return SQLColumns(h, nullptr, 0, owners ? T("%") : nullptr, owners ? NTS : 0,
                               T("cat_parent"), NTS, nullptr, 0);
         }},
        {"Columns, one column", ODBC_CAP_COUNT, true,
         [](uint32_t s) {
             CAT_COLUMNS a{nullptr, nullptr, A("cat_child"), A("note")};
             return ODBC_DDColumns(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLColumns(h, nullptr, 0, nullptr, 0, T("cat_child"), NTS, T("note"), NTS);
         }},
        {"Tables, pattern and type", ODBC_CAP_COUNT, true,
         [](uint32_t s) {
             CAT_TABLES a{A(""), A(""), A("cat_%"), A("TABLE")};
             return ODBC_DDTables(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLTables(h, nullptr, 0, nullptr, 0, T("cat_%"), NTS, T("TABLE"), NTS);
         }},
        {"Statistics, all indexes", ODBC_CAP_STATISTICS, true,
         [](uint32_t s) {
             CAT_STATISTICS a{A(""), A(""), A("cat_child"), SQL_INDEX_ALL, SQL_QUICK};
             return ODBC_DDStatistics(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLStatistics(h, nullptr, 0, nullptr, 0, T("cat_child"), NTS, SQL_INDEX_ALL,
                                  SQL_QUICK);
         }},
        {"PrimaryKeys", ODBC_CAP_PRIMARYKEYS, true,
         [](uint32_t s) {
             CAT_PRIMARYKEYS a{A(""), A(""), A("cat_parent")};
             return ODBC_DDPrimaryKeys(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, T("cat_parent"), NTS);
         }},
        {"ForeignKeys", ODBC_CAP_FOREIGNKEYS, true,
         [](uint32_t s) {
             CAT_FOREIGNKEYS a{A(""), A(""), A("cat_parent"), A(""), A(""), A("cat_child")};
             return ODBC_DDForeignKeys(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLForeignKeys(h, nullptr, 0, nullptr, 0, T("cat_parent"), NTS, nullptr, 0,
                                   nullptr, 0, T("cat_child"), NTS);
         }},
        {"SpecialColumns, best row identifier", ODBC_CAP_SPECIALCOLUMNS, false,
         [](uint32_t s) {
             CAT_SPECIALCOLUMNS a{A(""), A(""), A("cat_parent"), SQL_BEST_ROWID,
                                  SQL_SCOPE_CURROW, SQL_NULLABLE};
             return ODBC_DDSpecialColumns(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("cat_parent"),
                                      NTS, SQL_SCOPE_CURROW, SQL_NULLABLE);
         }},
        {"TablePrivileges", ODBC_CAP_TABLEPRIVILEGES, false,
         [](uint32_t s) {
             CAT_TABLEPRIVILEGES a{A(""), A(""), A("cat_parent")};
             return ODBC_DDTablePrivileges(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLTablePrivileges(h, nullptr, 0, nullptr, 0, T("cat_parent"), NTS);
         }},
        {"ColumnPrivileges", ODBC_CAP_COLUMNPRIVILEGES, false,
         [](uint32_t s) {
             CAT_COLUMNPRIVILEGES a{A(""), A(""), A("cat_parent"), A("%")};
             return ODBC_DDColumnPrivileges(s, &a);
         },
         [](SQLHSTMT h, bool) {
             return SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, T("cat_parent"), NTS, T("%"),
                                        NTS);
         }},
        {"Procedures, owner %", ODBC_CAP_PROCEDURES, true,
         [](uint32_t s) {
             CAT_PROCEDURES a{A(""), A("%"), A("cat_add")};
             return ODBC_DDProcedures(s, &a);
         },
         [](SQLHSTMT h, bool owners) {
             return SQLProcedures(h, nullptr, 0, owners ? T("%") : nullptr, owners ? NTS : 0,
                                  T("cat_add"), NTS);
         }},
        {"ProcedureColumns, owner %", ODBC_CAP_PROCEDURECOLUMNS, false,
         [](uint32_t s) {
             CAT_PROCEDURECOLUMNS a{A(""), A("%"), A("cat_add"), A("%")};
             return ODBC_DDProcedureColumns(s, &a);
         },
         [](SQLHSTMT h, bool owners) {
             return SQLProcedureColumns(h, nullptr, 0, owners ? T("%") : nullptr,
                                        owners ? NTS : 0, T("cat_add"), NTS, T("%"), NTS);
         }},
        {"TypeInfo, all types", ODBC_CAP_COUNT, true, [](uint32_t s) { return ODBC_DDTypeInfo(s, 0); },
         [](SQLHSTMT h, bool) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); }},
    };
    return cases;
}

class CatalogOnDriver : public OdbcCatalog,
                        public ::testing::WithParamInterface<const char *> {
protected:
    CONNECT_SPEC spec() const
    {
        std::string p = GetParam();
        if (p == "pg_ansi")
            return pg_dsn(false);
        if (p == "pg_wide")
            return pg_dsn(true);
        if (p == "sqlite_wide")
            return sqlite_dsn(true);
        return sqlite_dsn(false);
    }
};

/* Each slot leaves the rows of the direct call with the translated
 * arguments; a slot whose function the driver lacks answers 43. */
TEST_P(CatalogOnDriver, SlotsGiveTheRowsOfTheDirectCall)
{
    uint32_t stmt = 0;
    uint32_t conn = open(spec(), &stmt);
    ASSERT_NE(conn, 0u);
    const bool sqlite = is_sqlite(conn);
    const bool owners = ODBC_GetCap(record(conn), ODBC_CAP_OWNERUSAGE) != 0;
    for (const CATALOG_CASE &c : catalog_cases()) {
        SCOPED_TRACE(c.name);
        if (c.capability != ODBC_CAP_COUNT && !ODBC_GetCap(record(conn), c.capability)) {
            EXPECT_EQ(c.slot(stmt), 43);
            continue;
        }
        ASSERT_EQ(c.slot(stmt), 0) << errors_of(stmt);
        const uint16_t flags = odbc_FindStmt(stmt)->head.flags;
        EXPECT_TRUE(flags & ODBC_STMT_CATALOG_RESULT);
        EXPECT_TRUE(flags & ODBC_STMT_CURSOR_OPEN);
        int slot_columns = 0, direct_columns = 0;
        ROWS got = slot_rows(stmt, &slot_columns);
        ROWS want = direct(conn, [&](SQLHSTMT h) { return c.direct(h, owners); }, &direct_columns);
        EXPECT_EQ(slot_columns, direct_columns);
        EXPECT_EQ(got, want);
        if (c.rows_expected && !sqlite) {
            EXPECT_FALSE(want.empty());
        }
    }
}

/* The lone "%" forms list catalogs, schemas and table types; a lone "%"
 * table and no arguments at all are the search for every table. */
TEST_P(CatalogOnDriver, TablesEnumerations)
{
    uint32_t stmt = 0;
    uint32_t conn = open(spec(), &stmt);
    ASSERT_NE(conn, 0u);
    const bool sqlite = is_sqlite(conn);
    /* This suite's own tables, which no other test touches. */
    auto own_table = [](const std::vector<std::string> &row) {
        return row.size() > 2 && row[2].rfind("cat_", 0) == 0;
    };
    const struct {
        const char *name;
        CAT_TABLES args;
        const char *catalog, *schema, *table, *type; /* the direct call; null absent */
        size_t column;                               /* where to look for... */
        const char *listed;                          /* ...this (PostgreSQL) */
        /* Other test programs make and drop schemas and tables in the same
         * database between the two reads: only the rows this keeps are
         * compared (null: every row). */
        bool (*stable)(const std::vector<std::string> &row);
    } cases[] = {
        {"catalogs", {A("%"), nullptr, nullptr, nullptr}, "%", "", "", nullptr, 0, nullptr},
        {"schemas", {A(""), A("%"), A(""), nullptr}, "", "%", "", nullptr, 1, "public",
         [](const std::vector<std::string> &row) {
             return row.size() > 1 && (row[1] == "public" || row[1] == "information_schema" ||
                                       row[1].rfind("pg_", 0) == 0);
         }},
        {"table types", {nullptr, nullptr, nullptr, A("%")}, "", "", "", "%", 3, "TABLE"},
        {"every table, table %", {nullptr, nullptr, A("%"), nullptr}, nullptr, nullptr, "%",
         nullptr, 2, "cat_parent", own_table},
        {"every table, nothing given", {A(""), A(""), A(""), A("")}, nullptr, nullptr, "%",
         nullptr, 2, "cat_child", own_table},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ODBC_DDTables(stmt, &c.args), 0) << errors_of(stmt);
        int columns = 0, direct_columns = 0;
        ROWS got = slot_rows(stmt, &columns);
        auto len = [](const char *t) { return static_cast<SQLSMALLINT>(t ? SQL_NTS : 0); };
        ROWS want = direct(
            conn,
            [&](SQLHSTMT h) {
                return SQLTables(h, c.catalog ? T(c.catalog) : nullptr, len(c.catalog),
                                 c.schema ? T(c.schema) : nullptr, len(c.schema),
                                 c.table ? T(c.table) : nullptr, len(c.table),
                                 c.type ? T(c.type) : nullptr, len(c.type));
            },
            &direct_columns);
        if (c.stable) {
            auto keep = [&](ROWS rows) {
                std::erase_if(rows, [&](const auto &row) { return !c.stable(row); });
                return rows;
            };
            EXPECT_EQ(keep(got), keep(want));
        } else {
            EXPECT_EQ(got, want);
        }
        if (sqlite || !c.listed)
            continue;
        bool found = false;
        for (const auto &row : got)
            found = found || (row.size() > c.column && row[c.column] == c.listed);
        EXPECT_TRUE(found) << c.listed;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogOnDriver,
                         ::testing::Values("pg_ansi", "pg_wide", "sqlite", "sqlite_wide"));

/* The driver's owner usage decides whether the owner pattern "%" is sent:
 * PostgreSQL has owners, SQLite has none. */
TEST_F(OdbcCatalog, OwnerRuleFollowsTheDriver)
{
    const struct {
        CONNECT_SPEC spec;
        bool owners;
    } cases[] = {{pg_dsn(false), true}, {sqlite_dsn(false), false}};
    for (const auto &c : cases) {
        uint32_t stmt = 0;
        uint32_t conn = open(c.spec, &stmt);
        ASSERT_NE(conn, 0u);
        EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_OWNERUSAGE) != 0, c.owners);
    }
}

/* A catalog function that the driver denies answers 43 after the statement
 * was reset: its earlier result is gone. */
TEST_F(OdbcCatalog, HiddenFunctionAnswers43AndResets)
{
    setenv("TVX_SHIM_HIDE", "67,66", 1); /* SQLProcedures, SQLProcedureColumns */
    uint32_t stmt = 0;
    uint32_t conn = open(shim_dsn(false), &stmt);
    ASSERT_NE(conn, 0u);
    EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_PROCEDURES), 0);
    EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_PROCEDURECOLUMNS), 0);
    EXPECT_EQ(ODBC_GetCap(record(conn), ODBC_CAP_PRIMARYKEYS), 1);
    CAT_TABLES tables{nullptr, nullptr, A("cat_%"), nullptr};
    ASSERT_EQ(ODBC_DDTables(stmt, &tables), 0) << errors_of(stmt);
    CAT_PROCEDURES procs{nullptr, nullptr, A("cat_add")};
    EXPECT_EQ(ODBC_DDProcedures(stmt, &procs), 43);
    ODBC_STMT *record_of = odbc_FindStmt(stmt);
    EXPECT_EQ(record_of->head.flags & (ODBC_STMT_EXECUTED | ODBC_STMT_CURSOR_OPEN |
                                       ODBC_STMT_CATALOG_RESULT),
              0);
    EXPECT_EQ(record_of->n_result_cols, 0);
    CAT_PROCEDURECOLUMNS cols{nullptr, nullptr, A("cat_add"), nullptr};
    EXPECT_EQ(ODBC_DDProcedureColumns(stmt, &cols), 43);
}

/* The texts that reach the driver: empty ones absent, the owner pattern
 * "%" dropped for a driver without owners, the lone "%" forms of Tables
 * with empty names beside them. Seen by the shim, in both modes. */
TEST_F(OdbcCatalog, ArgumentsAsTheDriverGetsThem)
{
    TempDir dir;
    const std::string log = dir.path + "/calls";
    setenv("TVX_SHIM_LOG", log.c_str(), 1);
    const struct {
        const char *owner_usage; /* the shim's answer, or the driver's */
        std::function<int(uint32_t)> slot;
        const char *call, *seen;
    } cases[] = {
        {"0",
         [](uint32_t s) {
             CAT_COLUMNS a{A(""), A("%"), A("cat_parent"), A("")};
             return ODBC_DDColumns(s, &a);
         },
         "SQLColumns", "<null>|<null>|cat_parent|<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_COLUMNS a{A(""), A("%"), A(""), A("id")};
             return ODBC_DDColumns(s, &a);
         },
         "SQLColumns", "<null>|%||id"},
        {"0",
         [](uint32_t s) {
             CAT_TABLES a{A(""), A("%"), A("cat_parent"), A("")};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "<null>|<null>|cat_parent|<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_TABLES a{A(""), A("%"), A("cat_parent"), A("")};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "<null>|%|cat_parent|<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_TABLES a{A(""), nullptr, A(""), nullptr};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "<null>|<null>|%|<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_TABLES a{A("%"), nullptr, nullptr, nullptr};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "%|||<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_TABLES a{nullptr, A("%"), A(""), nullptr};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "|%||<null>"},
        {nullptr,
         [](uint32_t s) {
             CAT_TABLES a{A(""), A(""), nullptr, A("%")};
             return ODBC_DDTables(s, &a);
         },
         "SQLTables", "|||%"},
    };
    for (bool wide : {false, true}) {
        for (const auto &c : cases) {
            if (c.owner_usage)
                setenv("TVX_SHIM_OWNER_USAGE", c.owner_usage, 1);
            uint32_t stmt = 0;
            uint32_t conn = open(shim_dsn(wide), &stmt);
            unsetenv("TVX_SHIM_OWNER_USAGE");
            ASSERT_NE(conn, 0u);
            const std::string call = std::string(c.call) + (wide ? "W" : "");
            SCOPED_TRACE(call + " " + c.seen);
            std::ofstream(log, std::ios::trunc);
            ASSERT_EQ(c.slot(stmt), 0) << errors_of(stmt);
            std::ifstream in(log);
            std::string last;
            for (std::string line; std::getline(in, line);)
                if (line.rfind(call + " ", 0) == 0)
                    last = line.substr(call.size() + 1);
            EXPECT_EQ(last, c.seen);
        }
    }
    unsetenv("TVX_SHIM_LOG");
}

/* Unknown handles; a driver's refusal comes back with its diagnostics. */
TEST_F(OdbcCatalog, FailuresOfTheSlots)
{
    uint32_t stmt = 0;
    uint32_t conn = open(pg_dsn(false), &stmt);
    ASSERT_NE(conn, 0u);
    CAT_COLUMNS columns{nullptr, nullptr, A("cat_parent"), nullptr};
    EXPECT_EQ(ODBC_DDColumns(conn, &columns), 21);
    EXPECT_EQ(ODBC_DDTypeInfo(0xCCCC0999u, 0), 21);
    char buffer[16] = {};
    EXPECT_EQ(ODBC_NativeSql(stmt, "SELECT 1", buffer, sizeof buffer, nullptr), 21);
    /* An absent table name for Statistics: the driver manager refuses. */
    CAT_STATISTICS stats{nullptr, nullptr, nullptr, SQL_INDEX_ALL, SQL_QUICK};
    EXPECT_NE(ODBC_DDStatistics(stmt, &stats), 0);
    EXPECT_NE(errors_of(stmt), "");
}

/* NativeSql: narrow mode answers 0 and the driver's own length even when
 * the text was cut (PostgreSQL: the full length), the text terminated;
 * wide mode answers 19 for a cut text, terminated. (Through the driver
 * manager's wide-to-narrow mapping the SQLite driver's cut text is read
 * past its end, inside the driver manager: it is asked wide with room
 * enough only.) */
TEST_F(OdbcCatalog, NativeSql)
{
    const std::string sql = "SELECT {fn UCASE('abc')}";
    const struct {
        CONNECT_SPEC spec;
        uint16_t size;
        int code;
    } cases[] = {
        {pg_dsn(false), 4096, 0},    {pg_dsn(false), 8, 0},       {pg_dsn(true), 4096, 0},
        {pg_dsn(true), 8, 19},       {sqlite_dsn(true), 4096, 0}, {sqlite_dsn(false), 4096, 0},
        {sqlite_dsn(false), 8, 0},   {sqlite_dsn(false), 32, 0},
    };
    for (const auto &c : cases) {
        uint32_t stmt = 0;
        uint32_t conn = open(c.spec, &stmt);
        ASSERT_NE(conn, 0u);
        std::vector<char> buffer(c.size + 1, '#');
        buffer[c.size] = 0;
        uint16_t length = 0;
        SCOPED_TRACE(std::to_string(c.size) + (c.spec.wide ? " wide " : " narrow ") +
                     c.spec.dsn);
        /* The SQLite driver writes a NUL into the text it is given at the
         * output buffer's size: into a longer text, or past the end of a
         * shorter one. The agent hands it a copy with room, so the caller's
         * text stays whole. */
        std::string text = sql;
        ASSERT_EQ(ODBC_NativeSql(conn, text.c_str(), buffer.data(), c.size, &length), c.code)
            << errors_of(conn);
        EXPECT_EQ(text, sql);
        /* What direct calls of the narrow form give: the whole translation,
         * and the length reported for the client's buffer size. */
        auto ask = [&](std::vector<char> &out, SQLINTEGER *reported) {
            std::string in = sql;
            in.resize(std::max(in.size(), out.size()) + 1, '\0');
            return SQL_SUCCEEDED(SQLNativeSql(record(conn)->hdbc, T(in.c_str()), SQL_NTS,
                                              T(out.data()), static_cast<SQLINTEGER>(out.size()),
                                              reported));
        };
        std::vector<char> full(4096, 0), sized(c.size, 0);
        SQLINTEGER full_length = 0, sized_length = 0;
        ASSERT_TRUE(ask(full, &full_length));
        ASSERT_TRUE(ask(sized, &sized_length));
        const size_t cut = std::min<size_t>(strlen(full.data()), c.size - 1);
        EXPECT_EQ(std::string(buffer.data()), std::string(full.data(), cut));
        if (c.spec.wide) {
            EXPECT_EQ(length, cut);
        } else {
            EXPECT_EQ(length, static_cast<uint16_t>(sized_length));
        }
    }
}

/* The 16-bit value of a fetched row set's cell. */
int16_t short_at(const ROWSET &rows, uint16_t column, uint32_t row)
{
    int16_t v = 0;
    memcpy(&v, rows.cols[column].data + static_cast<size_t>(row) * rows.cols[column].width, 2);
    return v;
}

/* Under jetfix a BIGINT column of a Columns result reaches the fetch as
 * NUMERIC in DATA_TYPE and SQL_DATA_TYPE; without it both stay BIGINT. */
TEST_F(OdbcCatalog, JetfixTurnsBigintColumnsIntoNumeric)
{
    const struct {
        bool wide;
        uint32_t jetfix;
        int16_t want;
    } cases[] = {{false, 1, SQL_NUMERIC}, {true, 1, SQL_NUMERIC}, {false, 0, SQL_BIGINT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.wide ? "wide" : "narrow") + (c.jetfix ? " jetfix" : ""));
        opt_jetfix = c.jetfix;
        uint32_t stmt = 0;
        ASSERT_NE(open(pg_dsn(c.wide), &stmt), 0u);
        CAT_COLUMNS args{nullptr, nullptr, A("cat_parent"), A("id")};
        ASSERT_EQ(ODBC_DDColumns(stmt, &args), 0) << errors_of(stmt);
        ROWSET rows{};
        ASSERT_EQ(ODBC_Fetch(stmt, 10, &rows), 0) << errors_of(stmt);
        ASSERT_EQ(rows.nrows, 1u);
        ASSERT_GT(rows.ncols, 13);
        EXPECT_EQ(short_at(rows, 4, 0), c.want);
        EXPECT_EQ(short_at(rows, 13, 0), c.want);
        RS_Free(&rows);
    }
}

/* The type cache holds, per DATA_TYPE, the names of the driver's last row
 * of that type; a connection made before the agent attribute was asked has
 * an empty cache and the refusal on its list. */
TEST_F(OdbcCatalog, TypeCacheMatchesTheDriversTypeList)
{
    for (const CONNECT_SPEC &spec : {pg_dsn(false), pg_dsn(true), sqlite_dsn(false)}) {
        uint32_t stmt = 0;
        uint32_t conn = open(spec, &stmt);
        ASSERT_NE(conn, 0u);
        HASH_TABLE *cache = record(conn)->type_cache;
        ASSERT_NE(cache, nullptr);
        int columns = 0;
        ROWS types = direct(conn, [](SQLHSTMT h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); },
                            &columns);
        ASSERT_FALSE(types.empty());
        std::map<int, std::vector<std::string>> last;
        for (const auto &row : types)
            last[atoi(row[1].c_str())] = row;
        for (const auto &[type, row] : last) {
            SCOPED_TRACE(row[0]);
            auto text = [](const std::string &v, size_t n) {
                return v == "(null)" ? std::string() : v.substr(0, n);
            };
            EXPECT_EQ(drv_TypeCacheName(cache, static_cast<uint32_t>(type)), text(row[0], 60));
            EXPECT_EQ(drv_TypeCacheLiteral(cache, static_cast<uint32_t>(type), 0), text(row[3], 6));
            EXPECT_EQ(drv_TypeCacheLiteral(cache, static_cast<uint32_t>(type), 1), text(row[4], 6));
        }
    }
    odbc_broker_asked = 0;
    uint32_t early = 0;
    ASSERT_EQ(connect(sqlite_dsn(false), &early), 0) << errors_of(env_);
    conns_.push_back(early);
    EXPECT_STREQ(drv_TypeCacheName(record(early)->type_cache, SQL_INTEGER), "");
    EXPECT_NE(errors_of(early).find("IM927"), std::string::npos);
}

/* The connection's row limit is for clients' results: the loader reads
 * every type whatever the limit. */
TEST_F(OdbcCatalog, TypeCacheIsWholeUnderMaxRows)
{
    opt_maxrows = 10;
    uint32_t stmt = 0;
    uint32_t conn = open(pg_dsn(false), &stmt);
    ASSERT_NE(conn, 0u);
    opt_maxrows = 0;
    int columns = 0;
    ROWS types = direct(conn, [](SQLHSTMT h) { return SQLGetTypeInfo(h, SQL_ALL_TYPES); },
                        &columns);
    ASSERT_GT(types.size(), 10u);
    std::map<int, std::string> last;
    for (const auto &row : types)
        last[atoi(row[1].c_str())] = row[0].substr(0, 60);
    ASSERT_GT(last.size(), 10u);
    for (const auto &[type, name] : last)
        EXPECT_EQ(drv_TypeCacheName(record(conn)->type_cache, static_cast<uint32_t>(type)), name)
            << type;
}

/* Fix-ups of fetched catalog blocks. */

/* A row set of columns, all 16-bit integers but the types given. */
struct BLOCK {
    ROWSET rows{};
    BLOCK(uint16_t columns, uint32_t nrows, std::vector<std::pair<uint16_t, uint32_t>> types = {})
    {
        RS_Init(&rows, columns);
        rows.ncols = columns;
        for (uint16_t c = 0; c < columns; ++c) {
            rows.cols[c].type = CTYPE_SHORT;
            rows.cols[c].width = 2;
        }
        for (auto [c, t] : types) {
            rows.cols[c].type = t;
            rows.cols[c].width = RS_ValueWidth(t, 10);
        }
        RS_AllocRows(&rows, nrows);
        rows.nrows = nrows;
    }
    ~BLOCK() { RS_Free(&rows); }
    void set(uint16_t c, uint32_t r, int16_t v)
    {
        memcpy(rows.cols[c].data + r * rows.cols[c].width, &v, 2);
        rows.cols[c].ind[r] = 0;
    }
    int16_t get(uint16_t c, uint32_t r) const
    {
        int16_t v;
        memcpy(&v, rows.cols[c].data + r * rows.cols[c].width, 2);
        return v;
    }
};

TEST(OdbcCatalogFixups, ColumnsBlocks)
{
    const struct {
        const char *name;
        uint16_t columns, shift;
        uint32_t jetfix;
        std::vector<std::pair<uint16_t, uint32_t>> types;
        int code;
        int16_t data_type, sql_data_type; /* row 0 after the fix-up */
    } cases[] = {
        {"ODBC 3 columns, jetfix", 18, 0, 1, {}, 0, 2, 2},
        {"ODBC 3 columns, no jetfix", 18, 0, 0, {}, 0, -5, -5},
        {"ODBC 2 columns: DATA_TYPE alone", 12, 0, 1, {}, 0, 2, 99},
        {"procedure columns, jetfix", 19, 1, 1, {}, 0, 2, 2},
        {"ODBC 2 procedure columns (13)", 13, 1, 1, {}, 0, 2, 99},
        {"DATA_TYPE not 16-bit", 18, 0, 1, {{4, CTYPE_LONG}}, 139, 0, 0},
        {"SQL_DATA_TYPE not 16-bit", 18, 0, 1, {{13, CTYPE_STRING}}, 139, 0, 0},
        {"too few columns", 4, 0, 1, {}, 139, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BLOCK b(c.columns, 2, c.types);
        const uint16_t dt = static_cast<uint16_t>(4 + c.shift);
        const uint16_t sdt = static_cast<uint16_t>(13 + c.shift);
        if (c.code == 0) {
            b.set(dt, 0, -5);
            b.set(dt, 1, 4);
            if (sdt < c.columns) {
                b.set(sdt, 0, 99);
                b.set(sdt, 1, 99);
            }
        }
        EXPECT_EQ(odbc_FixColumnsBlock(&b.rows, c.shift, c.jetfix), c.code);
        if (c.code)
            continue;
        EXPECT_EQ(b.get(dt, 0), c.data_type);
        EXPECT_EQ(b.get(dt, 1), 4);
        if (sdt < c.columns) {
            EXPECT_EQ(b.get(sdt, 0), c.sql_data_type);
            if (c.columns > 12 + c.shift) {
                EXPECT_EQ(b.get(sdt, 1), 4);
            }
        }
    }
}

TEST(OdbcCatalogFixups, SpecialColumnsBlocks)
{
    BLOCK b(8, 1);
    b.set(2, 0, -5);
    EXPECT_EQ(odbc_FixSpecialColumnsBlock(&b.rows, 0), 0);
    EXPECT_EQ(b.get(2, 0), -5);
    EXPECT_EQ(odbc_FixSpecialColumnsBlock(&b.rows, 1), 0);
    EXPECT_EQ(b.get(2, 0), 2);
    BLOCK wrong(8, 1, {{2, CTYPE_LONG}});
    EXPECT_EQ(odbc_FixSpecialColumnsBlock(&wrong.rows, 1), 139);
}

/* The type cache's reading of cells of every text form. */
TEST(OdbcTypeCache, CellToString)
{
    struct CASE {
        const char *name;
        uint32_t type;
        std::vector<uint8_t> cell;
        uint32_t length;
        const char *want;
    };
    auto u16 = [](const char *s, bool prefix4) {
        std::vector<uint8_t> out;
        size_t n = strlen(s);
        if (prefix4)
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        for (size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<uint8_t>(s[i]));
            out.push_back(0);
        }
        return out;
    };
    const std::vector<CASE> cases = {
        {"fixed text", CTYPE_CHAR, {'a', 'b', 'c', 'd'}, 60, "abcd"},
        {"C string, cut", CTYPE_STRING, {'c', 'h', 'a', 'r', 'a', 0}, 4, "char"},
        {"8-bit length", CTYPE_VARCHAR8, {3, 'i', 'n', 't', 'x'}, 60, "int"},
        {"16-bit length", CTYPE_VARCHAR16, {2, 0, '\'', 'x'}, 60, "'"
                                                                  "x"},
        {"32-bit length, cut", CTYPE_VARCHAR32, {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, 6, "abcde"},
        {"wide fixed", CTYPE_WCHAR, u16("text", false), 60, "text"},
        {"wide string, cut", CTYPE_WSTRING, u16("varchar", false), 3, "var"},
        {"wide with length", CTYPE_WVARCHAR32, u16("bigint", true), 60, "bigint"},
        {"no text", CTYPE_LONG, {1, 0, 0, 0}, 60, ""},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        RSCOLUMN column{};
        column.type = c.type;
        column.width = static_cast<uint32_t>(c.cell.size());
        std::vector<uint8_t> data(c.cell);
        data.push_back(0);
        column.data = data.data();
        uint16_t ind[1] = {0};
        column.ind = ind;
        char out[64] = {};
        odbc_CellToString(0, &column, out, c.length);
        EXPECT_STREQ(out, c.want);
        ind[0] = RS_IND_NULL;
        char null_out[64] = {};
        odbc_CellToString(0, &column, null_out, c.length);
        EXPECT_STREQ(null_out, "");
    }
    /* Long text in a cell of its own. */
    char text[] = "timestamp";
    RSCELL cell{5, text};
    RSCOLUMN column{};
    column.type = CTYPE_LONGCHAR;
    column.width = RS_CELL_WIDTH;
    uint8_t slot[RS_CELL_WIDTH + 1] = {};
    memcpy(slot, &cell, sizeof cell);
    column.data = slot;
    char out[64] = {};
    odbc_CellToString(0, &column, out, 60);
    EXPECT_STREQ(out, "times");
}

/* The last row of a DATA_TYPE wins; entries are cut to their sizes. */
TEST(OdbcTypeCache, LastRowOfATypeWins)
{
    HASH_TABLE *cache = hash_create(TYPECACHE_BUCKETS, TYPECACHE_KEY_LENGTH);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(odbc_TypeCachePut(cache, 12, "varchar", "'", "'"), 0);
    EXPECT_EQ(odbc_TypeCachePut(cache, 12, "text", "'", "'"), 0);
    EXPECT_EQ(odbc_TypeCachePut(cache, 4, std::string(70, 'n').c_str(), "1234567890", ""), 0);
    EXPECT_STREQ(drv_TypeCacheName(cache, 12), "text");
    EXPECT_EQ(std::string(drv_TypeCacheName(cache, 4)), std::string(60, 'n'));
    EXPECT_STREQ(drv_TypeCacheLiteral(cache, 4, 0), "123456");
    EXPECT_STREQ(drv_TypeCacheName(cache, 93), "");
    odbc_FreeTypeCache(cache);
}

}  // namespace
