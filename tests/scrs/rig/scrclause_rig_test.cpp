/*
 * Differential harness of the clause routines: every fixture query of the
 * shared statement corpus runs on the rig's PostgreSQL database and SQLite
 * file through the ODBC backend, as written and in the variants the cursor
 * library builds from it. Each variant must return the original's rows as
 * a multiset and, where the query orders, in the same sequence of sort keys;
 * the reversed order over a total key must be the exact reverse.
 *
 * The variants: the select list put back at its marker; the WHERE marker
 * filled with 1=1; the ORDER BY marker left empty; the ORDER BY marker
 * filled with a key over every result column (a total order); positions
 * replaced by names; and that total order reversed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "drv_odbc/o-stmt.h"
#include "drv_odbc/rig.h"
#include "drv_odbc/rowtext.h"
#include "scrs/sql/clause_variants.h"

namespace {

using Row = std::vector<std::string>;

struct Result {
    bool ok = false;
    std::string error;
    uint16_t ncols = 0;
    std::vector<Row> rows;
};

/* The queries of the corpus's fixture section. */
std::vector<std::string> fixture_queries()
{
    const char *root = getenv("TVX_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/scrs/sql/sql_corpus.txt");
    std::vector<std::string> lines;
    bool section = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("---- Queries over the fixture tables") != std::string::npos)
            section = true;
        else if (section && !line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

/* Small tables with NULLs and duplicates; main.proj is schema-qualified on
 * both databases (SQLite's main, a schema of that name on PostgreSQL). */
const char *const fixture_sql[] = {
    "DROP TABLE IF EXISTS emp",
    "DROP TABLE IF EXISTS dept",
    "DROP TABLE IF EXISTS \"Order Items\"",
    "DROP TABLE IF EXISTS main.proj",
    "CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20), dept INTEGER, salary INTEGER, "
    "boss INTEGER)",
    "INSERT INTO emp VALUES (1, 'Ann', 10, 3000, NULL), (2, 'Bob', 10, 2000, 1), "
    "(3, 'Cid', 20, 2000, 1), (4, 'Dan', 20, NULL, 3), (5, 'Eve', NULL, 1500, 3), "
    "(6, 'Ann', 30, 3000, 2), (7, 'Fay', 10, 2000, 1), (8, 'Gus', NULL, NULL, NULL), "
    "(9, 'Bob', 20, 2500, 3), (10, 'Hal', 40, 1000, 9)",
    "CREATE TABLE dept (id INTEGER, dname VARCHAR(20), city VARCHAR(20))",
    "INSERT INTO dept VALUES (10, 'Sales', 'Oslo'), (20, 'Dev', 'Rome'), (30, 'Ops', 'Oslo'), "
    "(50, 'Law', NULL), (60, 'Ops', NULL), (60, 'Ops', NULL)",
    "CREATE TABLE \"Order Items\" (id INTEGER, \"Qty\" INTEGER, note VARCHAR(20))",
    "INSERT INTO \"Order Items\" VALUES (1, 5, 'a%b'), (2, NULL, 'a_b'), (3, 5, 'ab'), "
    "(4, 7, NULL), (5, 2, 'x!%y'), (6, 7, 'a%b')",
    "CREATE TABLE main.proj (pid INTEGER, emp_id INTEGER, title VARCHAR(20))",
    "INSERT INTO main.proj VALUES (100, 1, 'Alpha'), (101, 2, 'Beta'), (102, 2, 'Gamma'), "
    "(103, NULL, 'Delta'), (104, 9, 'Beta')",
};

/*
 * Queries on which the two databases return different rows as written,
 * and why. The harness fails when one of them agrees after all, or when
 * another query disagrees.
 */
const char no_escapes[] = "the SQLite driver passes the LIKE escape {escape '!'} on untranslated: "
                          "a syntax error there";
const char no_functions[] = "the SQLite driver passes {fn ucase} and {fn lcase} on as ucase and "
                            "lcase, which SQLite does not have";
const std::map<std::string, std::string> known_disagreements = {
    {"SELECT name FROM emp WHERE name LIKE 'a%'",
     "SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's does not"},
    {"SELECT id FROM \"Order Items\" WHERE note LIKE 'a!%b' {escape '!'}", no_escapes},
    {"SELECT id FROM \"Order Items\" WHERE note LIKE 'a!_b' {escape '!'}", no_escapes},
    {"SELECT id, note FROM \"Order Items\" WHERE note LIKE '%!%%' {escape '!'} ORDER BY id",
     no_escapes},
    {"SELECT {fn ucase(name)} FROM emp WHERE id < 4", no_functions},
    {"SELECT name FROM emp WHERE {fn lcase(name)} = 'ann'", no_functions},
    {"SELECT name FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 20 AND salary "
     "IS NOT NULL)",
     "SQLite has no quantified comparison (ALL/ANY): a syntax error there"},
};

class ClauseRig : public OdbcEnv {
protected:
    uint32_t open(bool pg)
    {
        uint32_t conn = 0;
        CONNECT_SPEC spec = pg ? pg_dsn(false) : sqlite_string(false);
        if (!pg) {
            sqlite_file_ = rig().sqlite + ".clauses";
            unlink(sqlite_file_.c_str());
            spec.connect_string = "DRIVER={SQLite3};DATABASE=" + sqlite_file_ + ";";
        }
        EXPECT_EQ(connect(spec, &conn), 0) << errors_of(env_);
        /* The backend's name first, as clients ask it. */
        char backend[16] = {};
        EXPECT_EQ(ODBC_GetInfo(env_, 0x11010000, backend, sizeof backend, nullptr), 0);
        if (pg) {
            EXPECT_EQ(exec(conn, "CREATE SCHEMA IF NOT EXISTS main"), 0u) << errors_of(conn);
        }
        for (const char *sql : fixture_sql)
            EXPECT_EQ(exec(conn, sql), 0u) << sql << ": " << errors_of(conn);
        return conn;
    }
    void TearDown() override
    {
        if (!sqlite_file_.empty())
            unlink(sqlite_file_.c_str());
        OdbcEnv::TearDown();
    }

    Result run(uint32_t conn, const std::string &sql)
    {
        Result out;
        uint32_t stmt = 0;
        if (ODBC_AllocCursor(conn, &stmt) != 0) {
            out.error = errors_of(conn);
            return out;
        }
        if (ODBC_Prepare(stmt, sql.c_str()) != 0 || ODBC_Execute(stmt) != 0) {
            out.error = errors_of(stmt);
            EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
            return out;
        }
        out.ok = true;
        for (;;) {
            ROWS rows;
            if (ODBC_Fetch(stmt, 64, &rows.rs) != 0) {
                out.ok = false;
                out.error = errors_of(stmt);
                break;
            }
            out.ncols = std::max(out.ncols, rows.rs.ncols);
            if (rows.rs.nrows == 0)
                break;
            for (uint32_t r = 0; r < rows.rs.nrows; r++) {
                Row row;
                for (uint16_t c = 0; c < rows.rs.ncols; c++)
                    row.push_back(text_of(rows.rs.cols[c], r));
                out.rows.push_back(row);
            }
        }
        EXPECT_EQ(ODBC_FreeCursor(stmt), 0);
        return out;
    }

    std::string sqlite_file_;
};

std::vector<Row> sorted(std::vector<Row> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<Row> project(const std::vector<Row> &rows, const std::vector<size_t> &keys)
{
    std::vector<Row> out;
    for (const Row &row : rows) {
        Row k;
        for (size_t i : keys)
            k.push_back(i < row.size() ? row[i] : "?");
        out.push_back(k);
    }
    return out;
}

/* The result columns of the query's ORDER BY items (empty when it does not
 * order); false when an item names no column of the select list. */
bool sort_keys(const std::string &sql, std::vector<size_t> *keys)
{
    Analysed a(sql);
    keys->clear();
    if (a.rc != 0 || !(a.info.flags & SCR_HAS_ORDER_BY))
        return a.rc == 0;
    Records<ORDERCOLDESC> cols;
    Records<TABCOLDESC> items;
    if (SCR_OrderByCols(&a.info, cols.array) != 0 || SCR_SelListGet(&a.info, items.array) != 0)
        return false;
    for (uint32_t i = 0; i < cols.size(); i++) {
        const ORDERCOLDESC &col = cols[i];
        if (col.position != 0) {
            keys->push_back(col.position - 1u);
            continue;
        }
        size_t found = SIZE_MAX;
        for (uint32_t j = 0; j < items.size() && found == SIZE_MAX; j++) {
            const TABCOLDESC &item = items[j];
            auto same = [](const char *x, const char *y) { return !*x || !*y || !strcmp(x, y); };
            if (item.kind == SCS_ITEM_COLUMN && strcmp(item.column, col.column) == 0 &&
                same(item.table, col.table) && same(item.owner, col.owner))
                found = j;
        }
        if (found == SIZE_MAX)
            return false;
        keys->push_back(found);
    }
    return true;
}

/* The text of the select list node of the query's own core. */
std::string select_list_text(const SCRINFO &info)
{
    for (PARSENODE *core = info.root->child; core != nullptr; core = core->next)
        if (core->kind == NK_SELECT_CORE)
            for (PARSENODE *c = core->child; c != nullptr; c = c->next)
                if (c->kind == NK_SELECT_LIST)
                    return c->text;
    return "";
}

struct Variant {
    const char *name;
    std::string sql;
    bool keeps_order;  /* compare the sequence of sort keys too */
};

/* The rewritten statements of one query; failures of the routines are
 * test failures. */
std::vector<Variant> variants(const std::string &sql, uint16_t ncols, std::string *total_order)
{
    std::vector<Variant> out;
    {
        Analysed a(sql);
        const std::string list = select_list_text(a.info);
        EXPECT_EQ(SCR_SelListToMarker(&a.info), 0);
        out.push_back({"select list", splice(a.text(), list), true});
    }
    {
        Analysed a(sql);
        EXPECT_EQ(SCR_WhereToMarker(&a.info), 0);
        out.push_back({"where", splice(a.text(), (a.info.flags & SCR_HAS_WHERE) ? "1=1" : "WHERE 1=1"), true});
    }
    {
        Analysed a(sql);
        EXPECT_EQ(SCR_OrderByToMarker(&a.info), 0);
        out.push_back({"order by empty", splice(a.text(), ""), true});
    }
    {
        Analysed a(sql);
        EXPECT_EQ(SCR_OrderByToMarker(&a.info), 0);
        std::string key;
        for (uint16_t c = 1; c <= std::max<uint16_t>(ncols, 1); c++)
            key += (c > 1 ? ", " : "") + std::to_string(c);
        *total_order = splice(a.text(), ((a.info.flags & SCR_HAS_ORDER_BY) ? ", " : "ORDER BY ") + key);
        out.push_back({"order by tie-breaker", *total_order, true});
    }
    {
        Analysed a(sql);
        /* Over a star the names come from the catalog, not the statement. */
        if ((a.info.flags & SCR_HAS_ORDER_BY) && select_list_text(a.info) != "*") {
            EXPECT_EQ(positions_to_names(&a.info), 0);
            if (a.info.flags & SCR_ORDER_BY_POSITION)
                out.push_back({"positions to names", a.text(), true});
        }
    }
    return out;
}

TEST_F(ClauseRig, CorpusVariantsReturnTheOriginalsRows)
{
    const std::vector<std::string> queries = fixture_queries();
    ASSERT_GE(queries.size(), 100u);
    const uint32_t pg = open(true);
    const uint32_t lite = open(false);
    ASSERT_FALSE(HasFailure());

    std::map<std::string, std::string> disagreements;
    size_t ran = 0;
    for (const std::string &sql : queries) {
        SCOPED_TRACE(sql);
        std::vector<size_t> keys;
        EXPECT_TRUE(sort_keys(sql, &keys)) << "an ORDER BY item that is not in the select list";
        Result original[2];
        for (int d = 0; d < 2; d++) {
            const uint32_t conn = d == 0 ? pg : lite;
            SCOPED_TRACE(d == 0 ? "PostgreSQL" : "SQLite");
            Result &orig = original[d];
            orig = run(conn, sql);
            if (!orig.ok)
                continue;
            std::string total;
            for (const Variant &v : variants(sql, orig.ncols, &total)) {
                SCOPED_TRACE(std::string(v.name) + ": " + v.sql);
                const Result got = run(conn, v.sql);
                ASSERT_TRUE(got.ok) << got.error;
                EXPECT_EQ(sorted(got.rows), sorted(orig.rows));
                if (v.keeps_order && !keys.empty()) {
                    EXPECT_EQ(project(got.rows, keys), project(orig.rows, keys));
                }
                ran++;
            }
            /* The total order and its reverse. */
            const Result forward = run(conn, total);
            Analysed reversed(total);
            ASSERT_EQ(SCR_ReverseOrderBy(&reversed.info), 0);
            SCOPED_TRACE("reversed: " + reversed.text());
            const Result backward = run(conn, reversed.text());
            ASSERT_TRUE(forward.ok && backward.ok) << forward.error << backward.error;
            std::vector<Row> expected(forward.rows.rbegin(), forward.rows.rend());
            EXPECT_EQ(backward.rows, expected);
            ran++;
        }
        if (original[0].ok != original[1].ok)
            disagreements[sql] = original[0].ok ? "SQLite: " + original[1].error
                                                : "PostgreSQL: " + original[0].error;
        else if (original[0].ok && sorted(original[0].rows) != sorted(original[1].rows))
            disagreements[sql] = "different rows";
        EXPECT_TRUE(original[0].ok || original[1].ok) << original[0].error << original[1].error;
    }
    for (const auto &[sql, why] : disagreements)
        EXPECT_TRUE(known_disagreements.count(sql)) << "the databases disagree on " << sql << ": "
                                                    << why;
    for (const auto &[sql, why] : known_disagreements)
        EXPECT_TRUE(disagreements.count(sql)) << "the databases now agree on " << sql;
    EXPECT_GT(ran, 10 * queries.size());
    EXPECT_EQ(ODBC_Disconnect(pg), 0);
    EXPECT_EQ(ODBC_Disconnect(lite), 0);
}

}  // namespace
