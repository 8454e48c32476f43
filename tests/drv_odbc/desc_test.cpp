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
#include "rowset/rowset.h"

namespace {

// The option value goes by address. It points at this function's own parameter, so it is valid
// only for the duration of the call.
int set_int(uint32_t handle, uint32_t code, int32_t value)
{
    return ODBC_SetOption(handle, code, &value);
}

// Asks the backend for the statement's parameter descriptions and returns them by value. On
// failure the count stays 0 and the result is empty.
std::vector<COLDESC> param_descs(uint32_t stmt)
{
    uint16_t n = 0;
    COLDESC *d = nullptr;
    EXPECT_EQ(ODBC_GetParamDescs(stmt, &n, &d), 0);
    // This copies the structs but not the texts they point to. The name pointers are cleared in
    // the copies because RS_FreeColDescs releases the originals, so callers may use the numeric
    // members only.
    std::vector<COLDESC> out(d, d + n);
    for (auto &c : out)
        c.qualifier = c.owner = c.table = c.base_column = nullptr;
    RS_FreeColDescs(d, n);
    return out;
}

// Joins the SQL types with commas, which lets a whole parameter list be compared and printed as
// one text: a varchar and an integer marker give "12,4", no markers give "".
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
    // Splits at the first bar, so "b|character varying" becomes b -> "character varying". The
    // table name is matched as a literal, and PostgreSQL stores unquoted names in lower case, so
    // it must be passed in lower case.
    for (std::string line; std::getline(rows, line);)
        out[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    return out;
}

// Gives the same kind of map as pg_columns, read by the sqlite3 shell and not through the backend
// under test. The types come back as they were declared, length included.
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
        // Name and type are fields 1 and 2, so a bar inside a later default value does no harm.
        // Lines with fewer than three fields are skipped.
        if (f.size() > 2)
            out[f[1]] = f[2];
    }
    return out;
}

/* The ODBC SQL type of a declared type, as each driver maps it (the SQLite
 * driver reads NUMERIC as a double). */
int16_t odbc_type(const std::string &declared, bool wide, bool sqlite)
{
    // Drops a length or precision and the letter case, so "varchar(20)" becomes "varchar". Without
    // a parenthesis find() returns npos and the whole text is kept. The cast to unsigned char is
    // needed because tolower is undefined for negative values.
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
    // A type not listed above gives 0, so a new column type in a test table needs its own branch
    // here.
    return 0;
}

class OdbcDescribe : public OdbcStmtEnv {
protected:
    // The handle is returned even if the prepare failed, since EXPECT only records the failure.
    // The caller ends the statement with ODBC_FreeCursor.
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
void PrintTo(const TARGET &c, std::ostream *os) { *os << c.label; }

// The order matters: the column attribute tests further down pick entries 0 and 1 by index and
// rely on both being PostgreSQL.
const TARGET targets[] = {{"pg ansi", false, true}, {"pg wide", true, true}, {"sqlite", false, false}};

class OdbcDescribeByQuery : public OdbcDescribe, public ::testing::WithParamInterface<TARGET> {
protected:
    // Connects to the target, creates the table through the backend and then reads its column
    // types from the database's own catalog. That map is what the tests compare the described
    // markers with.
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
        // Lower case matches the way PostgreSQL folds the unquoted name, which pg_columns needs.
        // The name is built from the target and the first four letters of the test, such as
        // "dq_ansi_mark", so a new test in this fixture must differ from the others in those
        // letters.
        for (auto &ch : table_)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        exec(conn_, "DROP TABLE IF EXISTS " + table_);
        ASSERT_EQ(exec(conn_, "CREATE TABLE " + table_ + " (a integer, b varchar(20), qty numeric(10,2))"),
                  0u)
            << errors_of(conn_);
        columns_ = t.pg ? pg_columns(table_) : sqlite_columns(file_, table_);
        // Catches a catalog query that found nothing before oracle() looks up a column by name.
        ASSERT_EQ(columns_.size(), 3u);
    }
    // Runs in the reverse order of SetUp: the table needs the connection, and the connection the
    // environment that the base class ends.
    void TearDown() override
    {
        exec(conn_, "DROP TABLE " + table_);
        ODBC_Disconnect(conn_);
        OdbcDescribe::TearDown();
    }
    /* The types the catalog gives the named columns. */
    std::string oracle(const std::vector<std::string> &names)
    {
        // Builds the same comma list as types_of. For b and qty it gives "12,2" on the ANSI
        // driver, "-9,2" on the wide one and "12,8" on SQLite. A name the catalog did not report
        // makes at() throw.
        std::string out;
        for (const auto &n : names)
            out += (out.empty() ? "" : ",") +
                   std::to_string(odbc_type(columns_.at(n), GetParam().wide, !GetParam().pg));
        return out;
    }

    /* The table name in a statement text. */
    std::string sql(const char *text) const
    {
        // Only a "dq" with a space on both sides is replaced, so "qty" stays intact and a
        // statement must not end in the bare name. Three characters are replaced and the space
        // behind them is kept; the search resumes on that space, since it may begin the next
        // match.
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
    // `columns` lists the expected column for each marker in marker order, which is not always the
    // table's order: the UPDATE case expects qty, a, b.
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
        // The types the driver gave at prepare time are kept for the failure message only; the
        // expectation comes from the catalog.
        const std::string own = types_of(param_descs(stmt));
        // Setting the option to 1 on a prepared statement does the describing at once, so the
        // parameter descriptions can be read again right after it.
        EXPECT_EQ(set_int(stmt, 0x3203000F, 1), 0) << c.sql << errors_of(stmt);
        EXPECT_EQ(types_of(param_descs(stmt)), oracle(c.columns)) << c.sql << " (prepare: " << own << ")";
        // The statement also has to remember that its parameters have been described.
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
    // Being unable to describe is not an error here: the option answers 0, the types stay those of
    // the prepare, and the statement still counts as described.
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
    // The flag is set by hand, so the statement counts as executed although its marker never got a
    // value.
    statement(executed)->head.flags |= ODBC_STMT_EXECUTED;
    {
        // The capture has a block of its own and so covers this one call. Coming too late is only
        // logged: the answer is 0 and the description stays.
        LOG_CAPTURE log;
        EXPECT_EQ(set_int(executed, 0x3203000F, 1), 0);
        EXPECT_TRUE(log.contains("Describe params work only before Execute")) << log.text();
    }
    EXPECT_EQ(types_of(param_descs(executed)), own);
    EXPECT_EQ(ODBC_FreeCursor(executed), 0);

    // Without a prepared text there is nothing to describe. Switching the option on answers 22,
    // while switching it off succeeds because it does no work.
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
                             // googletest accepts only letters, digits and underscores in a test
                             // name, so "pg ansi" becomes "pg_ansi".
                             std::string n = info.param.label;
                             for (auto &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

namespace {

// ODBC declares its input texts as non-const, hence the cast. The pointer belongs to `s` and is
// valid only as long as that string lives and stays unchanged.
SQLCHAR *sql_text(const std::string &s)
{
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str()));
}

/* A direct unixODBC connection of the test: the oracle. */
class DIRECT {
public:
    // The ODBC version has to be set on the environment before a connection can be allocated from
    // it. A failed connect is only noted in `ok_`, so callers must check ok() before they use the
    // other methods.
    explicit DIRECT(const std::string &connect_string)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        ok_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, sql_text(connect_string), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    }
    // ODBC requires this order: a connection is closed before its handle is freed, and the
    // environment goes last. As the object owns raw handles, a copy would free them twice.
    ~DIRECT()
    {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool ok() const { return ok_; }
    /* The numeric column attributes of a prepared query, per column. */
    std::vector<std::map<int, SQLLEN>> attributes(const std::string &sql, const std::vector<int> &fields)
    {
        std::vector<std::map<int, SQLLEN>> out;
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h);
        SQLSMALLINT n = 0;
        // The statement is prepared but not executed, as the backend's own list is also asked of a
        // prepared statement. If either call fails the result stays empty, which the caller
        // notices by its size.
        if (SQL_SUCCEEDED(SQLPrepare(h, sql_text(sql), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLNumResultCols(h, &n))) {
            for (SQLSMALLINT c = 1; c <= n; ++c) {
                std::map<int, SQLLEN> m;
                for (int f : fields) {
                    // A field the driver does not answer keeps -99 and so stands out in the
                    // comparison.
                    SQLLEN v = -99;
                    SQLColAttribute(h, static_cast<SQLUSMALLINT>(c), static_cast<SQLUSMALLINT>(f),
                                    nullptr, 0, nullptr, &v);
                    m[f] = v;
                }
                SQLLEN type = 0;
                SQLColAttribute(h, static_cast<SQLUSMALLINT>(c), SQL_DESC_CONCISE_TYPE, nullptr, 0,
                                nullptr, &type);
                // The concise type is stored under -1, next to the requested fields, and later
                // serves as the key into type_info(). A caller must not ask for a field numbered
                // -1.
                m[-1] = type;
                out.push_back(m);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }
    /* TYPE_NAME, LITERAL_PREFIX and LITERAL_SUFFIX of every type; the last
     * row of a type wins, as in the backend's cache. */
    std::map<int, std::vector<std::string>> type_info()
    {
        std::map<int, std::vector<std::string>> out;
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h);
        if (SQL_SUCCEEDED(SQLGetTypeInfo(h, SQL_ALL_TYPES))) {
            // SQLFetch answers SQL_NO_DATA after the last row, which does not count as success and
            // ends the loop.
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                SQLSMALLINT type = 0;
                SQLLEN ind = 0;
                // Column 2 of the type information is the SQL type, used as the key. It is read
                // before column 1, so the driver must allow SQLGetData in any column order.
                SQLGetData(h, 2, SQL_C_SSHORT, &type, 0, &ind);
                std::vector<std::string> texts;
                for (SQLUSMALLINT col : {1, 4, 5}) {
                    char buf[256] = {};
                    SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
                    // NULL becomes an empty string, since many types have no literal prefix or
                    // suffix. The indicator has to be looked at because the buffer alone cannot
                    // tell the two apart.
                    texts.emplace_back(ind == SQL_NULL_DATA ? "" : buf);
                }
                out[type] = texts;
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return out;
    }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool ok_ = false;
};

/* The compacted list as (column, code) -> entry. */
struct ATTRS {
    // Real columns count from 1; entries under column 0 are the defaults that hold for every
    // column without an entry of its own.
    std::map<std::pair<int, int>, ATTR> entries;
    uint16_t count = 0;
    const ATTR *find(int column, int code) const
    {
        auto it = entries.find({column, code});
        return it == entries.end() ? nullptr : &it->second;
    }
    /* A column's value: its own entry, else the attribute's default. */
    const ATTR *value(int column, int code) const
    {
        const ATTR *own = find(column, code);
        return own ? own : find(0, code);
    }
};

class OdbcColAttributes : public OdbcDescribe, public ::testing::WithParamInterface<TARGET> {
protected:
    /* The backend's list for a prepared statement, the descriptors freed. */
    int list(uint32_t stmt, ATTRS *out, std::vector<std::string> *base_columns = nullptr)
    {
        uint16_t columns = 0, attributes = 0;
        COLDESC *descs = nullptr;
        ATTR *entries = nullptr;
        const int rc = drv_ColAttributes(stmt, &columns, &attributes, &descs, &entries);
        // Texts are copied into `text_` before attr_free_value releases them, and the copy kept in
        // `out` has its text pointer cleared so that it cannot dangle. The index notes where a
        // text went, or SIZE_MAX for a value that is not text.
        for (uint16_t i = 0; i < attributes; ++i) {
            ATTR e = entries[i];
            if (e.value.kind == ATTRVAL_TEXT) {
                text_.emplace_back(e.value.text ? e.value.text : "<none>");
                e.value.text = nullptr;
            }
            text_index_[{e.column, e.attribute}] = e.value.kind == ATTRVAL_TEXT ? text_.size() - 1 : SIZE_MAX;
            out->entries[{e.column, e.attribute}] = e;
            attr_free_value(&entries[i].value);
        }
        out->count = attributes;
        // The values were released one by one in the loop, so only the array itself is left to
        // free.
        free(entries);
        for (uint16_t i = 0; base_columns && descs && i < columns; ++i)
            base_columns->emplace_back(descs[i].base_column ? descs[i].base_column : "");
        if (descs)
            RS_FreeColDescs(descs, columns);
        return rc;
    }
    // Looks up a text as ATTRS::value does a number: the column's own entry first, then column 0.
    // An attribute that is missing or not a text gives "<absent>", which no real type name would
    // match.
    std::string text_of(int column, int code) const
    {
        auto it = text_index_.find({column, code});
        if (it == text_index_.end())
            it = text_index_.find({0, code});
        return it == text_index_.end() || it->second == SIZE_MAX ? "<absent>" : text_[it->second];
    }

    // Both members grow over all list() calls of a test, and a later list replaces the index of
    // equal keys. text_of() should therefore be asked before the next statement is listed.
    std::vector<std::string> text_;
    std::map<std::pair<int, int>, size_t> text_index_;
};

}  // namespace

/* Against the driver itself and its type information: the driver's three
 * numbers, the type cache's three texts, and only what differs from the
 * defaults listed. */
TEST_P(OdbcColAttributes, ColumnsAgainstTheDriver)
{
    const TARGET &t = GetParam();
    const std::string table = std::string("ca_") + (t.wide ? "wide" : "ansi");
    const uint32_t conn = open(pg_dsn(t.wide));
    exec(conn, "DROP TABLE IF EXISTS " + table);
    ASSERT_EQ(exec(conn, "CREATE TABLE " + table +
                             " (id serial primary key, t text, i integer, n numeric(8,2))"),
              0u)
        << errors_of(conn);
    const std::string query = "SELECT id, t, i, n, i + 1 FROM " + table;
    // The second connection uses the same driver as the backend, ANSI or Unicode, because the two
    // report different types for text columns.
    DIRECT direct(pg_connect_string(t.wide ? "Unicode" : "ANSI", rig().password));
    ASSERT_TRUE(direct.ok());
    const auto want = direct.attributes(query, {SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,
                                                SQL_DESC_UPDATABLE});
    const auto types = direct.type_info();
    // Guards the indexing by column below: a failed prepare on the direct connection would leave
    // `want` empty.
    ASSERT_EQ(want.size(), 5u);

    const uint32_t stmt = prepared(conn, query.c_str());
    ATTRS got;
    ASSERT_EQ(list(stmt, &got), 0) << errors_of(stmt);
    EXPECT_EQ(got.find(0, 13), nullptr);
    EXPECT_EQ(got.find(0, -13), nullptr) << "searchable is never sent";
    // Code 10 is SQL_DESC_UPDATABLE. Its default of 2 is what decides below whether a column needs
    // an entry of its own.
    EXPECT_EQ(got.find(0, 10)->value.lvalue, 2);
    for (int c = 1; c <= 5; ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        for (int code : {SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE, SQL_DESC_UPDATABLE}) {
            const SQLLEN v = want[c - 1].at(code);
            // The effective value, own entry or default, must equal the driver's. The next check
            // then asks for an own entry exactly when the value differs: an updatable value of 2
            // must not be listed, while the 0 of the expression column must be.
            EXPECT_EQ(got.value(c, code)->value.lvalue, v) << "attribute " << code;
            /* Only a value other than the default travels. */
            EXPECT_EQ(got.find(c, code) != nullptr, v != got.find(0, code)->value.lvalue)
                << "attribute " << code;
        }
        // The driver's concise type for the column selects the row of the type information. Its
        // three texts are in the order type_info() read them: type name, prefix, suffix.
        const auto &texts = types.at(static_cast<int>(want[c - 1].at(-1)));
        EXPECT_EQ(text_of(c, 14), texts[0]);
        EXPECT_EQ(text_of(c, 27), texts[1]);
        EXPECT_EQ(text_of(c, 28), texts[2]);
        for (int code : {1053, 1055, 35})
            EXPECT_EQ(got.find(c, code), nullptr) << code;
    }
    // These four expectations do not depend on `want`, so they still hold the result to known
    // answers if the direct connection and the backend should agree on something wrong.
    EXPECT_EQ(got.value(1, SQL_DESC_AUTO_UNIQUE_VALUE)->value.lvalue, 1) << "serial";
    EXPECT_EQ(got.value(2, SQL_DESC_CASE_SENSITIVE)->value.lvalue, 1) << "text";
    EXPECT_NE(got.find(1, SQL_DESC_UPDATABLE), nullptr) << "a writable column differs from 2";
    EXPECT_EQ(got.value(5, SQL_DESC_UPDATABLE)->value.lvalue, 0) << "an expression";
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);

    /* No result columns: the nine defaults. */
    const uint32_t insert = prepared(conn, ("INSERT INTO " + table + " (i) VALUES (?)").c_str());
    ATTRS defaults;
    ASSERT_EQ(list(insert, &defaults), 0);
    EXPECT_EQ(defaults.count, 9);
    // A statement without result columns has nothing that could differ from a default, so every
    // entry must sit under column 0.
    for (const auto &[key, e] : defaults.entries)
        EXPECT_EQ(key.first, 0);
    EXPECT_EQ(ODBC_FreeCursor(insert), 0);
    exec(conn, "DROP TABLE " + table);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

/* PostgreSQL's driver answers all three numbers (the SQLite driver has no
 * case sensitivity for a result column). */
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcColAttributes,
                         ::testing::Values(targets[0], targets[1]),
                         [](const auto &info) {
                             std::string n = info.param.label;
                             for (auto &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

/* A driver that fails one attribute fails the call: no list, its
 * diagnostic on the statement. */
TEST_F(OdbcColAttributes, FailingAttributeFailsTheCall)
{
    // This is a plain TEST_F on a parameterised fixture, so GetParam() must not be used in it. The
    // connection goes through the shim, which can make a chosen ODBC call fail.
    const uint32_t conn = open(shim_dsn(true));
    const uint32_t stmt = prepared(conn, "SELECT 1 AS a");
    // Set only after the prepare and removed right after the one call, so nothing else in the test
    // meets the injected failure.
    setenv("TVX_SHIM_FAIL", "SQLColAttribute.13=HY000", 1);
    // The count starts at 7 to show that the failing call resets it to 0 and does not merely leave
    // it alone.
    uint16_t columns = 0, attributes = 7;
    COLDESC *descs = nullptr;
    ATTR *entries = nullptr;
    const int rc = drv_ColAttributes(stmt, &columns, &attributes, &descs, &entries);
    unsetenv("TVX_SHIM_FAIL");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(attributes, 0);
    EXPECT_EQ(entries, nullptr);
    // The descriptors are released here because drv_ColAttributes hands them to its caller, also
    // when it fails.
    RS_FreeColDescs(descs, columns);
    EXPECT_NE(errors_of(stmt).find("injected SQLColAttribute.13"), std::string::npos)
        << errors_of(stmt);
    // The same statement has to give its list once the failure is gone, so the error must not have
    // left it unusable.
    ATTRS again;
    EXPECT_EQ(list(stmt, &again), 0) << "only the failing call fails";
    EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}
