/*
 * Positioned operations (SetPos) on the rig's PostgreSQL and SQLite through
 * the cursor library's slot: each operation is compared with a snapshot of
 * the whole table read outside the agent (psql, the sqlite3 shell), so that
 * exactly the intended rows and columns change, and with the record of what
 * the library prepared on its first auxiliary statement.
 *
 * The rowset a SetPos works on is made here as the rowset engines leave it:
 * the keyset built by Execute, the cursor standing on a rowset (saved_row),
 * and under values concurrency the values cache read for that rowset.
 */
#include "scrs/rig/scsrig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_odbc/o-exec.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rvc.h"
#include "scrs/sc_conc.h"
#include "scrs/scs.h"
#include "scrs/scscat.h"

namespace {

constexpr uint16_t OP_POSITION = 0, OP_REFRESH = 1, OP_UPDATE = 2, OP_DELETE = 3, OP_ADD = 4;

/* A data set of SetPos: text columns (NUL-terminated, value type 17). */
struct DATA_SET {
    ROWSET *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));

    DATA_SET(uint16_t columns, uint32_t rows, uint32_t width = 40)
    {
        EXPECT_EQ(RS_Init(rs, columns), 0u);
        for (uint16_t c = 0; c < columns; ++c) {
            rs->cols[c].type = CTYPE_STRING;
            rs->cols[c].width = RS_ValueWidth(CTYPE_STRING, width);
        }
        rs->ncols = columns;
        EXPECT_EQ(RS_AllocRows(rs, rows), 0u);
        rs->nrows = rows;
        for (uint16_t c = 0; c < columns; ++c)
            for (uint32_t r = 0; r < rows; ++r)
                rs->cols[c].ind[r] = RS_IND_PRESENT;
    }
    ~DATA_SET()
    {
        if (rs) {
            RS_Free(rs);
            free(rs);
        }
    }
    DATA_SET &set(uint32_t row, uint16_t col, const std::string &text)
    {
        RSCOLUMN &c = rs->cols[col];
        memset(c.data + size_t{row} * c.width, 0, c.width);
        memcpy(c.data + size_t{row} * c.width, text.c_str(), text.size());
        c.ind[row] = RS_IND_PRESENT;
        return *this;
    }
    DATA_SET &mark(uint32_t row, uint16_t col, uint16_t indicator)
    {
        rs->cols[col].ind[row] = indicator;
        return *this;
    }
    /* Handed over: SetPos takes it. */
    ROWSET *take()
    {
        ROWSET *out = rs;
        rs = nullptr;
        return out;
    }
};

uint16_t *list_of(const std::vector<uint16_t> &columns)
{
    if (columns.empty())
        return nullptr;
    auto *out = static_cast<uint16_t *>(malloc(columns.size() * sizeof(uint16_t)));
    memcpy(out, columns.data(), columns.size() * sizeof(uint16_t));
    return out;
}

struct OUTCOME {
    int rc = -1;
    std::vector<uint16_t> statuses;
    bool delivered = false;
};

}  // namespace

class ScsSetPos : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    bool pg() const { return GetParam() != SOURCE::SQLITE; }

    void SetUp() override
    {
        ScsRig::SetUp();
        if (HasFatalFailure())
            return;
        conn_ = open(GetParam());
        ASSERT_NE(conn_, 0u);
    }

    /* Statements of a second session: psql, or a second connection on the
     * SQLite file. */
    void second(const std::vector<std::string> &sql)
    {
        if (pg()) {
            std::string all;
            for (const std::string &s : sql)
                all += s + "; ";
            ASSERT_EQ(psql(all), "");
        } else {
            if (!other_)
                other_ = open(GetParam());
            for (const std::string &s : sql)
                ASSERT_EQ(run(other_, s), 0) << s;
        }
    }

    /* The whole table as the database holds it, read outside the agent:
     * one line per row in key order, values joined by '|', NULL as NULL. */
    std::vector<std::string> snapshot(const std::string &table, const std::string &columns,
                                      std::string order = "")
    {
        if (order.empty())
            order = columns.substr(0, columns.find(','));
        std::string list;
        size_t start = 0;
        while (start <= columns.size()) {
            size_t end = columns.find(',', start);
            if (end == std::string::npos)
                end = columns.size();
            std::string col = columns.substr(start, end - start);
            list += (list.empty() ? "" : " || '|' || ") +
                    std::string("coalesce(CAST(") + col + " AS varchar(40)), 'NULL')";
            start = end + 1;
        }
        const std::string sql = "SELECT " + list + " FROM " + table + " ORDER BY " + order;
        const std::string text = pg() ? psql(sql) : sqlite3_shell(rig().sqlite, sql);
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    /* A scrollable cursor of the given type and concurrency over sql,
     * executed (Execute builds a keyset cursor's keys) and standing on the
     * rowset that starts at 1-based row `at`. */
    uint32_t cursor_on(const std::string &sql, uint32_t rowset, uint32_t concurrency,
                       int32_t at = 1, uint32_t type = 1)
    {
        uint32_t s = statement(conn_, type);
        SCS_CURSOR *c = cursor(s);
        c->cursor_type = type;
        c->concurrency = concurrency;
        c->rowset_size = rowset;
        EXPECT_EQ(top()->DRV_Prepare(s, sql.c_str()), 0) << errors_of(s);
        EXPECT_EQ(top()->DRV_Execute(s), 0) << errors_of(s);
        c->saved_row = at;
        return s;
    }

    /* The values cache of the current rowset, read as the keyset engine
     * reads it: the rowset query by keys, then the values query. */
    void read_values(uint32_t s)
    {
        SCS_CURSOR *c = cursor(s);
        ASSERT_EQ(SCR_AnalyseSQL(&c->scr, c->sql, 0, 1), 0);
        ASSERT_EQ(KS_BuildKeyOrderBy(&c->scr, c), 0);
        std::string ordered = c->scr.text2;
        SCR_InfoFree(&c->scr);
        ASSERT_EQ(SCR_AnalyseSQL(&c->scr, ordered.c_str(), 1, 1), 0);
        ASSERT_EQ(KS_BuildKeyWhere(&c->scr, c->ksd, c->rowset_size), 0);
        uint32_t b = 0, l = 0, r = 0;
        SCS_KeyBatchSizes(c, &b, &l, &r);
        ASSERT_EQ(scs_p_GetOptConcColVals(c, nullptr, static_cast<uint32_t>(c->saved_row - 1), b,
                                          r, l),
                  0)
            << errors_of(s);
    }

    OUTCOME setpos(uint32_t s, int32_t row, uint16_t op, ROWSET *data,
                   const std::vector<uint16_t> &columns)
    {
        OUTCOME out;
        uint16_t *st = nullptr;
        uint32_t n = 77;
        out.rc = top()->DRV_SetPos(s, row, op, 0, &st, &n, data, list_of(columns),
                                   static_cast<uint16_t>(columns.size()));
        out.delivered = st != nullptr;
        if (st)
            out.statuses.assign(st, st + n);
        else
            EXPECT_EQ(n, 0u) << "no statuses, no count";
        free(st);
        return out;
    }

    /* The rows one ScrollFetch of the statement gives (its block freed). */
    uint32_t scroll_rows(uint32_t s, int32_t row, int32_t fetch_type)
    {
        FETCHBLOCK *fb = nullptr;
        uint32_t rows = 0;
        int32_t total = 0;
        EXPECT_EQ(top()->DRV_ScrollFetch(s, &fb, row, &rows, &total, fetch_type), 0)
            << errors_of(s);
        RS_FreeFetchBlock(&fb);
        return rows;
    }

    /* What the library prepared on the cursor's aux1 while recording. */
    std::vector<std::string> prepared_on_aux1(uint32_t s)
    {
        std::vector<std::string> out;
        const uint32_t aux1 = cursor(s)->aux1;
        for (const LAYER_CALL &call : test_layer::calls())
            if (call.slot == 11 && call.handle == aux1)
                out.push_back(call.sql);
        return out;
    }
    int executes_on_aux1(uint32_t s)
    {
        int n = 0;
        for (const LAYER_CALL &call : test_layer::calls())
            n += call.slot == 13 && call.handle == cursor(s)->aux1;
        return n;
    }
    void start_recording()
    {
        test_layer::clear();
        test_layer::record(true);
    }

    /* Table name of this test and its rows id 1..n: (id, a = 'a<id>', b =
     * 'b<id>', note = 'n<id>'). */
    void make_table(const std::string &t, int n)
    {
        second({"DROP TABLE IF EXISTS " + t,
                "CREATE TABLE " + t +
                    " (id integer PRIMARY KEY, a varchar(40), b varchar(40), note varchar(40))"});
        std::string values;
        for (int i = 1; i <= n; ++i) {
            const std::string id = std::to_string(i);
            values += (values.empty() ? "" : ", ") + std::string("(") + id + ", 'a" + id +
                      "', 'b" + id + "', 'n" + id + "')";
        }
        if (n)
            second({"INSERT INTO " + t + " VALUES " + values});
    }
    /* A table as the generated statements name it: the catalog's
     * qualifier, owner and name, each quoted. */
    std::string T(const std::string &table) const
    {
        return pg() ? "\"" + rig().db + "\".\"public\".\"" + table + "\"" : "\"" + table + "\"";
    }
    static std::string row_text(int i)
    {
        const std::string id = std::to_string(i);
        return id + "|a" + id + "|b" + id + "|n" + id;
    }
    static std::vector<std::string> rows_text(int from, int to)
    {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            out.push_back(row_text(i));
        return out;
    }

    uint32_t conn_ = 0, other_ = 0;
};

/* The refusals: nothing is prepared or executed and the table stays. */
TEST_P(ScsSetPos, RefusalsChangeNothing)
{
    make_table("sp_r", 12);
    const std::string sql = "SELECT id, a, b, note FROM sp_r";
    const uint32_t s = cursor_on(sql, 10, 2);
    const uint32_t ro = cursor_on(sql, 10, 1);
    const uint32_t fwd = statement(conn_, 0);
    ASSERT_EQ(top()->DRV_Prepare(fwd, sql.c_str()), 0) << errors_of(fwd);
    ASSERT_EQ(top()->DRV_Execute(fwd), 0) << errors_of(fwd);
    const uint32_t fresh = statement(conn_, 1);
    const uint32_t closed = cursor_on(sql, 10, 2);
    ASSERT_EQ(top()->DRV_CloseCursor(closed), 0);
    start_recording();

    /* Position: the current row moves, no statuses. */
    OUTCOME o = setpos(s, 3, OP_POSITION, nullptr, {});
    EXPECT_EQ(o.rc, 0);
    EXPECT_FALSE(o.delivered);
    EXPECT_EQ(cursor(s)->current_row, 3);
    EXPECT_EQ(setpos(s, 2, OP_REFRESH, DATA_SET(1, 10).take(), {}).rc, 43);
    EXPECT_EQ(cursor(s)->current_row, 2);
    /* A row past the rowset, refused before the current row changes. */
    o = setpos(s, 11, OP_DELETE, DATA_SET(1, 10).take(), {});
    EXPECT_EQ(o.rc, 39);
    EXPECT_FALSE(o.delivered);
    EXPECT_EQ(cursor(s)->current_row, 2);

    /* Read-only concurrency refuses update and delete. */
    o = setpos(ro, 1, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "x").take(), {2});
    EXPECT_EQ(o.rc, 21);
    EXPECT_FALSE(o.delivered);
    EXPECT_EQ(setpos(ro, 1, OP_DELETE, DATA_SET(1, 1).take(), {}).rc, 21);

    /* Forward-only: the library has no rowset to work on. */
    EXPECT_EQ(setpos(fwd, 1, OP_DELETE, DATA_SET(1, 1).take(), {}).rc, 43);

    /* Never executed, and closed since its execution. */
    EXPECT_EQ(setpos(fresh, 1, OP_DELETE, DATA_SET(1, 1).take(), {}).rc, 64);
    EXPECT_EQ(setpos(closed, 1, OP_DELETE, DATA_SET(1, 1).take(), {}).rc, 64);

    test_layer::record(false);
    for (uint32_t h : {s, ro, closed}) {
        EXPECT_EQ(prepared_on_aux1(h), std::vector<std::string>{});
        EXPECT_EQ(executes_on_aux1(h), 0);
    }
    EXPECT_EQ(snapshot("sp_r", "id,a,b,note"), rows_text(1, 12));
}

/* Delete of every row of the last rowset: 6 keys left of a rowset of 10. */
TEST_P(ScsSetPos, DeleteAllRowsOfTheLastRowset)
{
    make_table("sp_d", 16);
    const uint32_t s = cursor_on("SELECT id, a FROM sp_d", 10, 2, 11);
    start_recording();
    const OUTCOME o = setpos(s, -2, OP_DELETE, DATA_SET(1, 10).take(), {});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 92) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{1, 1, 1, 1, 1, 1, 3, 3, 3, 3}));
    EXPECT_EQ(executes_on_aux1(s), 6);
    EXPECT_EQ(prepared_on_aux1(s).size(), 1u) << "one text for all rows";
    EXPECT_EQ(snapshot("sp_d", "id,a,b,note"), rows_text(1, 10));
    int32_t count = 0;
    ASSERT_EQ(top()->DRV_GetInfo(s, 0x32010000, &count, 4, nullptr), 0);
    EXPECT_EQ(count, 6) << "the row count answers the rows the SetPos deleted";
    /* The keyset keeps the statuses for later fetches. */
    for (uint32_t i = 10; i < 16; ++i)
        EXPECT_EQ(cursor(s)->ksd->row_status[i], RS_ROW_DELETED) << i;
}

/* The same past row 5000 of 6000 keys: the keys are in the dataset cache's
 * files and a window of them in memory. */
TEST_P(ScsSetPos, DeleteAllRowsOfTheLastRowsetOfAKeysetInFiles)
{
    second({"DROP TABLE IF EXISTS sp_f", "CREATE TABLE sp_f (id integer PRIMARY KEY, a varchar(20))"});
    if (pg())
        second({"INSERT INTO sp_f SELECT i, 'a' || i FROM generate_series(1, 6000) i"});
    else
        second({"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                "INSERT INTO sp_f SELECT i, 'a' || i FROM n"});
    const uint32_t s = cursor_on("SELECT id, a FROM sp_f", 10, 2, 5995);
    SCS_CURSOR *c = cursor(s);
    ASSERT_EQ(c->ksd->dsc.state, DSC_FILE_BACKED);
    ASSERT_EQ(c->row_count, 6000);
    ASSERT_EQ(DSC_Seek(&c->ksd->dsc, 5990, 10, &c->ksd->first_key, c->ksd->key_rows), 0);
    ASSERT_GT(c->ksd->first_key, 0);
    const OUTCOME o = setpos(s, -2, OP_DELETE, DATA_SET(1, 10).take(), {});
    EXPECT_EQ(o.rc, 92) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{1, 1, 1, 1, 1, 1, 3, 3, 3, 3}));
    const std::vector<std::string> left = snapshot("sp_f", "id");
    ASSERT_EQ(left.size(), 5994u);
    EXPECT_EQ(left.back(), "5994");
}

/* Update of two listed columns of a table with two key columns: exactly
 * those two columns of that row change. */
TEST_P(ScsSetPos, UpdateTwoColumnsByTwoKeys)
{
    second({"DROP TABLE IF EXISTS sp_k",
            "CREATE TABLE sp_k (k1 integer, k2 integer, c1 varchar(10), c2 varchar(10), "
            "c3 varchar(10), PRIMARY KEY (k1, k2))",
            "INSERT INTO sp_k VALUES (1, 1, 'x', 'y', 'z'), (1, 2, 'x', 'y', 'z'), "
            "(2, 1, 'x', 'y', 'z')"});
    const uint32_t s = cursor_on("SELECT k1, k2, c1, c2, c3 FROM sp_k ORDER BY k1, k2", 3, 2);
    start_recording();
    const OUTCOME o =
        setpos(s, 2, OP_UPDATE, DATA_SET(2, 1).set(0, 0, "new1").set(0, 1, "new2").take(), {3, 4});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{2});
    if (pg()) {
        EXPECT_EQ(prepared_on_aux1(s),
                  std::vector<std::string>{
                      "UPDATE " + T("sp_k") + " SET \"c1\" = ?, \"c2\" = ? WHERE \"k1\" = ? AND \"k2\" = ?"});
    }
    EXPECT_EQ(snapshot("sp_k", "k1,k2,c1,c2,c3", "k1, k2"),
              (std::vector<std::string>{"1|1|x|y|z", "1|2|new1|new2|z", "2|1|x|y|z"}));
}

/* Column lists that do not name the data set's columns in rising order
 * within the result: 21, nothing prepared, nothing changed. */
TEST_P(ScsSetPos, ColumnListsThatDoNotFitAreRefused)
{
    make_table("sp_l", 3);
    const uint32_t s = cursor_on("SELECT id, a, b FROM sp_l ORDER BY id", 3, 2);
    const std::vector<std::vector<uint16_t>> lists = {{3, 1}, {1}, {1, 2, 3}, {0, 1}, {1, 99},
                                                      {2, 2}, {}};
    for (const auto &list : lists) {
        std::string name;
        for (uint16_t v : list)
            name += std::to_string(v) + " ";
        SCOPED_TRACE("list [" + name + "]");
        for (uint16_t op : {OP_UPDATE, OP_ADD}) {
            start_recording();
            const OUTCOME o =
                setpos(s, 1, op, DATA_SET(2, 1).set(0, 0, "9").set(0, 1, "zz").take(), list);
            test_layer::record(false);
            EXPECT_EQ(o.rc, 21) << op;
            EXPECT_FALSE(o.delivered);
            EXPECT_TRUE(test_layer::calls().empty()) << "nothing reaches the backend";
        }
    }
    EXPECT_EQ(snapshot("sp_l", "id,a,b,note"), rows_text(1, 3));
    /* The list that fits works. */
    const OUTCOME o = setpos(s, 1, OP_UPDATE, DATA_SET(2, 1).set(0, 0, "A").set(0, 1, "B").take(),
                             {2, 3});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(snapshot("sp_l", "id,a,b,note"),
              (std::vector<std::string>{"1|A|B|n1", row_text(2), row_text(3)}));
}

/* Add of five rows, the third left alone: it reads 3 (no row), the others
 * are added; read-only concurrency does not restrict add. */
TEST_P(ScsSetPos, AddLeavesTheMarkedRowAlone)
{
    make_table("sp_a", 2);
    const uint32_t s = cursor_on("SELECT id, a, b FROM sp_a", 5, 1);
    DATA_SET d(2, 5);
    for (uint32_t r = 0; r < 5; ++r)
        d.set(r, 0, std::to_string(11 + r)).set(r, 1, "new" + std::to_string(r));
    d.mark(2, 0, RS_IND_LEAVE_ALONE);
    start_recording();
    const OUTCOME o = setpos(s, -2, OP_ADD, d.take(), {1, 2});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 81) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{4, 4, 3, 4, 4}));
    EXPECT_EQ(executes_on_aux1(s), 4);
    const std::string q(cursor(s)->quote_char ? 1 : 0, cursor(s)->quote_char);
    EXPECT_EQ(prepared_on_aux1(s), std::vector<std::string>{"INSERT INTO " + T("sp_a") + " ( " + q + "id" + q +
                                                            ", " + q + "a" + q +
                                                            " ) VALUES ( ?, ? )"});
    std::vector<std::string> expected = rows_text(1, 2);
    for (int r : {0, 1, 3, 4})
        expected.push_back(std::to_string(11 + r) + "|new" + std::to_string(r) + "|NULL|NULL");
    EXPECT_EQ(snapshot("sp_a", "id,a,b,note"), expected);
    int32_t count = 0;
    ASSERT_EQ(top()->DRV_GetInfo(s, 0x32010000, &count, 4, nullptr), 0);
    EXPECT_EQ(count, 4);
}

/* Values concurrency: a NULL compared value is compared with IS NULL and
 * binds nothing; the next row without NULLs gets its text prepared anew,
 * and the one after it reuses that text. */
TEST_P(ScsSetPos, ValuesConcurrencyComparesNullsByIsNull)
{
    make_table("sp_v", 3);
    second({"UPDATE sp_v SET note = NULL WHERE id = 1"});
    const uint32_t s = cursor_on("SELECT id, a FROM sp_v", 3, 4);
    read_values(s);
    if (HasFatalFailure())
        return;
    SCS_CURSOR *c = cursor(s);
    ASSERT_EQ(c->values_cache->nrows, 3u);
    std::string compared;
    for (uint32_t j = 0; j < c->table_cols->count; ++j)
        compared += std::string(" AND ") + ARR_Get<TABCOLDESC>(c->table_cols, j)->column;
    start_recording();
    DATA_SET d(1, 3);
    d.set(0, 0, "u1").set(1, 0, "u2").set(2, 0, "u3");
    const OUTCOME o = setpos(s, -2, OP_UPDATE, d.take(), {2});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{2, 2, 2}));
    const std::vector<std::string> texts = prepared_on_aux1(s);
    ASSERT_EQ(texts.size(), 2u) << "prepared for the NULL row and the first row after it";
    const std::string key = ARR_Get<TABCOLDESC>(c->ksd->key_cols, 0)->column;
    const std::string q(c->quote_char ? 1 : 0, c->quote_char);
    const std::string head = "UPDATE " + T("sp_v") + " SET " + q + "a" + q + " = ? WHERE " + key + " = ?";
    std::string with_null = head, without = head;
    for (uint32_t j = 0; j < c->table_cols->count; ++j) {
        const std::string name = ARR_Get<TABCOLDESC>(c->table_cols, j)->column;
        const bool is_note = name.find("note") != std::string::npos;
        with_null += " AND " + name + (is_note ? " IS NULL" : " = ?");
        without += " AND " + name + " = ?";
    }
    EXPECT_EQ(texts[0], with_null);
    EXPECT_EQ(texts[1], without);
    EXPECT_EQ(snapshot("sp_v", "id,a,b,note"),
              (std::vector<std::string>{"1|u1|b1|NULL", "2|u2|b2|n2", "3|u3|b3|n3"}));
}

/* Values concurrency: another user changed a compared column after the
 * rowset was read: that row is not updated (status 5) and the call answers
 * 91; the table keeps the other user's value. */
TEST_P(ScsSetPos, ValuesConcurrencyRefusesAChangedRow)
{
    make_table("sp_c", 3);
    const uint32_t s = cursor_on("SELECT id, a FROM sp_c", 3, 4);
    read_values(s);
    if (HasFatalFailure())
        return;
    second({"UPDATE sp_c SET note = 'theirs' WHERE id = 2"});
    const OUTCOME o = setpos(s, 2, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "mine").take(), {2});
    EXPECT_EQ(o.rc, 91) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{5});
    EXPECT_EQ(cursor(s)->ksd->row_status[1], RS_ROW_ERROR);
    EXPECT_EQ(snapshot("sp_c", "id,a,b,note"),
              (std::vector<std::string>{row_text(1), "2|a2|b2|theirs", row_text(3)}));
    /* Row 3 was not changed by anyone: it is updated. */
    const OUTCOME o3 = setpos(s, 3, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "mine").take(), {2});
    EXPECT_EQ(o3.rc, 0) << errors_of(s);
    EXPECT_EQ(snapshot("sp_c", "id,a,b,note").back(), "3|mine|b3|n3");
}

/* A delete row whose data row carries the mark is left alone, and keeps
 * the status it had; a key that finds no row any more gets 5. */
TEST_P(ScsSetPos, DeleteLeavesMarkedRowsAndReportsVanishedOnes)
{
    make_table("sp_m", 4);
    const uint32_t s = cursor_on("SELECT id, a FROM sp_m", 4, 2);
    second({"DELETE FROM sp_m WHERE id = 4"});
    cursor(s)->ksd->row_status[1] = RS_ROW_UPDATED;
    DATA_SET d(1, 4);
    d.mark(1, 0, RS_IND_LEAVE_ALONE);
    const OUTCOME o = setpos(s, -2, OP_DELETE, d.take(), {});
    EXPECT_EQ(o.rc, 92) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{1, 2, 1, 5}));
    EXPECT_EQ(snapshot("sp_m", "id,a,b,note"), std::vector<std::string>{row_text(2)});
    /* One row: the mark is read at its place in the rowset. */
    const uint32_t t = cursor_on("SELECT id, a FROM sp_m", 4, 2);
    DATA_SET one(1, 1);
    one.mark(0, 0, RS_IND_LEAVE_ALONE);
    EXPECT_EQ(setpos(t, 1, OP_DELETE, one.take(), {}).rc, 91);
    EXPECT_EQ(snapshot("sp_m", "id,a,b,note"), std::vector<std::string>{row_text(2)});
}


/* Values sent at execution: an update whose data set holds a cell marked
 * 0xFFFE answers 102 with no statuses; ParamData names the cell, PutData
 * sends it in pieces, and the ParamData after it answers the update's own
 * result and statuses. Nothing is left to run again. */
TEST_P(ScsSetPos, UpdateValuesSentAtExecution)
{
    make_table("sp_e", 3);
    const uint32_t s = cursor_on("SELECT id, a, b FROM sp_e", 3, 2);
    DATA_SET d(2, 1);
    d.mark(0, 0, RS_IND_DATA_AT_EXEC).set(0, 1, "bee");
    OUTCOME o = setpos(s, 2, OP_UPDATE, d.take(), {2, 3});
    EXPECT_EQ(o.rc, 102) << errors_of(s);
    EXPECT_FALSE(o.delivered);
    EXPECT_EQ(snapshot("sp_e", "id,a,b,note"), rows_text(1, 3)) << "nothing ran yet";

    int32_t param = 9, row = 9;
    uint16_t *st = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(top()->DRV_ParamData(s, &param, &row, &st, &n), 102);
    EXPECT_EQ(param, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(st, nullptr);
    for (const char *piece : {"a value ", "", "in three pieces"})
        ASSERT_EQ(top()->DRV_PutData(s, CTYPE_STRING, 0, piece, static_cast<uint32_t>(strlen(piece))),
                  0);
    ASSERT_EQ(top()->DRV_ParamData(s, &param, &row, &st, &n), 0) << errors_of(s);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(st, st + n), std::vector<uint16_t>{2});
    free(st);
    st = nullptr;
    EXPECT_EQ(param, -2);
    EXPECT_EQ(row, -2);
    EXPECT_EQ(snapshot("sp_e", "id,a,b,note"),
              (std::vector<std::string>{row_text(1), "2|a value in three pieces|bee|n2",
                                        row_text(3)}));
    EXPECT_EQ(cursor(s)->setpos_data, nullptr) << "the operation consumed the data set";
    EXPECT_EQ(cursor(s)->setpos_ops, nullptr);

    /* Nothing pending: a further ParamData or PutData is out of sequence. */
    EXPECT_EQ(static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, s))->dae_state, 0u);
    EXPECT_EQ(top()->DRV_ParamData(s, &param, &row, &st, &n), 22);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(top()->DRV_PutData(s, CTYPE_STRING, 0, "x", 1), 22);
    EXPECT_EQ(snapshot("sp_e", "id,a,b,note")[1], "2|a value in three pieces|bee|n2");
}

/* A new SetPos while values are pending replaces the pending one (its data
 * set freed, its collection ended); a pending one is freed with the
 * statement too. A delete never collects, whatever its data set holds. */
TEST_P(ScsSetPos, PendingValuesAreReplacedOrFreed)
{
    make_table("sp_p", 3);
    const uint32_t s = cursor_on("SELECT id, a FROM sp_p", 3, 2);
    DATA_SET held(1, 1);
    held.mark(0, 0, RS_IND_DATA_AT_EXEC);
    ASSERT_EQ(setpos(s, 1, OP_UPDATE, held.take(), {2}).rc, 102);
    int32_t param = 0, row = 0;
    ASSERT_EQ(top()->DRV_ParamData(s, &param, &row, nullptr, nullptr), 102);
    ASSERT_EQ(top()->DRV_PutData(s, CTYPE_STRING, 0, "never", 5), 0);
    /* Replaced by an update that runs at once. */
    OUTCOME o = setpos(s, 3, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "now").take(), {2});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{2});
    EXPECT_EQ(top()->DRV_ParamData(s, &param, &row, nullptr, nullptr), 22);
    EXPECT_EQ(snapshot("sp_p", "id,a"), (std::vector<std::string>{"1|a1", "2|a2", "3|now"}));

    DATA_SET marked(1, 1);
    marked.mark(0, 0, RS_IND_DATA_AT_EXEC);
    o = setpos(s, 1, OP_DELETE, marked.take(), {});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{1});
    EXPECT_EQ(top()->DRV_ParamData(s, &param, &row, nullptr, nullptr), 22);

    /* Left pending: the statement's release frees it. */
    DATA_SET add(2, 1);
    add.set(0, 0, "9").mark(0, 1, RS_IND_DATA_AT_EXEC);
    ASSERT_EQ(setpos(s, 1, OP_ADD, add.take(), {1, 2}).rc, 102);
    ASSERT_EQ(top()->DRV_ParamData(s, &param, &row, nullptr, nullptr), 102);
    EXPECT_EQ(param, 1);
    EXPECT_EQ(snapshot("sp_p", "id,a"), (std::vector<std::string>{"2|a2", "3|now"}));
}

/* A dynamic cursor whose rowset takes more than one batch of keys (at
 * most two parameters a statement here): the updated row is read again in
 * its batch, the update reported as applied, the cache holding its value. */
TEST_P(ScsSetPos, DynamicUpdateRereadsInBatches)
{
    make_table("sp_d", 5);
    const uint32_t s = statement(conn_, 2);
    SCS_CURSOR *c = cursor(s);
    /* psqlODBC grants keyset for a dynamic request; the library serves
     * dynamic cursors itself. */
    c->cursor_type = 2;
    c->concurrency = 2;
    c->rowset_size = 5;
    ASSERT_EQ(top()->DRV_Prepare(s, "SELECT id, a FROM sp_d"), 0) << errors_of(s);
    c->max_params = 2;
    ASSERT_EQ(top()->DRV_Execute(s), 0) << errors_of(s);
    ASSERT_EQ(scroll_rows(s, 0, 2), 5u);
    const OUTCOME o = setpos(s, 4, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "mine").take(), {2});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{2});
    ASSERT_NE(c->values_cache, nullptr);
    std::vector<std::string> a;
    for (uint32_t r = 0; r < c->values_cache->nrows; ++r)
        a.push_back(cell_text(*c->values_cache, r, 1));
    EXPECT_EQ(a, (std::vector<std::string>{"a1", "a2", "a3", "mine", "a5"}));
    EXPECT_EQ(snapshot("sp_d", "id,a"),
              (std::vector<std::string>{"1|a1", "2|a2", "3|a3", "4|mine", "5|a5"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsSetPos, ::testing::Values(SOURCE::PG, SOURCE::SQLITE),
                         [](const auto &info) { return std::string(source_name(info.param)); });

/* On the rowset the keyset engine fetched, with the values it read: the
 * last rowset of 6 rows of 10, one of them changed by another user since. */
TEST_P(ScsSetPos, UpdateTheRowsetTheKeysetEngineFetched)
{
    make_table("sp_g", 16);
    uint32_t s = statement(conn_, 1);
    SCS_CURSOR *c = cursor(s);
    c->concurrency = 4;
    c->rowset_size = 10;
    ASSERT_EQ(top()->DRV_Prepare(s, "SELECT id, a FROM sp_g ORDER BY id"), 0) << errors_of(s);
    ASSERT_EQ(top()->DRV_Execute(s), 0) << errors_of(s);
    FETCHBLOCK *fb = nullptr;
    uint32_t rows = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_ScrollFetch(s, &fb, 11, &rows, &total, 0), 0) << errors_of(s);
    RS_FreeFetchBlock(&fb);
    ASSERT_EQ(rows, 6u);
    ASSERT_EQ(c->saved_row, 11);
    second({"UPDATE sp_g SET note = 'theirs' WHERE id = 12"});
    DATA_SET d(1, 6);
    for (uint32_t r = 0; r < 6; ++r)
        d.set(r, 0, "u" + std::to_string(11 + r));
    const OUTCOME o = setpos(s, -2, OP_UPDATE, d.take(), {2});
    EXPECT_EQ(o.rc, 92) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{2, 5, 2, 2, 2, 2, 3, 3, 3, 3}));
    std::vector<std::string> expected = rows_text(1, 10);
    for (int i = 11; i <= 16; ++i) {
        const std::string id = std::to_string(i);
        expected.push_back(i == 12 ? "12|a12|b12|theirs" : id + "|u" + id + "|b" + id + "|n" + id);
    }
    EXPECT_EQ(snapshot("sp_g", "id,a,b,note"), expected);
    /* The next fetch of the rowset reports the updated rows; a failed row's
     * status is for the SetPos alone. */
    ASSERT_EQ(top()->DRV_ScrollFetch(s, &fb, 11, &rows, &total, 0), 0) << errors_of(s);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(fb->status, fb->status + 3), (std::vector<uint16_t>{2, 0, 2}));
    RS_FreeFetchBlock(&fb);
}

/* A source that takes parameter descriptions with generated statements:
 * each execution is described in parameter order, the listed columns', the
 * keys', then the compared columns' that are not NULL in that row. */
TEST_P(ScsSetPos, ParameterDescriptionsFollowEachText)
{
    make_table("sp_h", 3);
    second({"UPDATE sp_h SET note = NULL WHERE id = 1"});
    test_layer::info_value(0x22010002, 1);
    const uint32_t s = cursor_on("SELECT id, a FROM sp_h", 3, 4);
    ASSERT_EQ(cursor(s)->param_desc_flag, 1u);
    read_values(s);
    if (HasFatalFailure())
        return;
    const uint32_t compared = cursor(s)->table_cols->count;
    start_recording();
    DATA_SET d(1, 3);
    d.set(0, 0, "h1").set(1, 0, "h2").set(2, 0, "h3");
    OUTCOME o = setpos(s, -2, OP_UPDATE, d.take(), {2});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, (std::vector<uint16_t>{2, 2, 2}));
    std::vector<long> described;
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == 18 && call.handle == cursor(s)->aux1)
            described.push_back(call.number);
    EXPECT_EQ(described, (std::vector<long>{1 + 1 + compared - 1, 1 + 1 + compared,
                                             1 + 1 + compared}));
    /* Add: one description per listed column. */
    test_layer::clear();
    DATA_SET add(2, 1);
    add.set(0, 0, "7").set(0, 1, "added");
    o = setpos(s, 1, OP_ADD, add.take(), {1, 2});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    described.clear();
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == 18 && call.handle == cursor(s)->aux1)
            described.push_back(call.number);
    EXPECT_EQ(described, std::vector<long>{2});
    EXPECT_EQ(snapshot("sp_h", "id,a,b,note"),
              (std::vector<std::string>{"1|h1|b1|NULL", "2|h2|b2|n2", "3|h3|b3|n3",
                                        "7|added|NULL|NULL"}));
}

/* A static cursor that may change its rows: the static engine's rowset,
 * its keys and its values cache (every row of the result) are what an
 * update and a delete of its second rowset work on. */
TEST_P(ScsSetPos, StaticCursorUpdatesAndDeletesItsRowset)
{
    make_table("sp_s", 6);
    uint32_t s = statement(conn_, 3);
    SCS_CURSOR *c = cursor(s);
    c->cursor_type = 3;
    c->concurrency = 4;
    c->rowset_size = 3;
    ASSERT_EQ(top()->DRV_Prepare(s, "SELECT id, a FROM sp_s ORDER BY id"), 0) << errors_of(s);
    ASSERT_EQ(top()->DRV_Execute(s), 0) << errors_of(s);
    FETCHBLOCK *fb = nullptr;
    uint32_t rows = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_ScrollFetch(s, &fb, 4, &rows, &total, 0), 0) << errors_of(s);
    RS_FreeFetchBlock(&fb);
    ASSERT_EQ(rows, 3u);
    ASSERT_EQ(c->saved_row, 4);
    second({"UPDATE sp_s SET b = 'theirs' WHERE id = 6"});
    OUTCOME o = setpos(s, 1, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "s4").take(), {2});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{2});
    o = setpos(s, 3, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "s6").take(), {2});
    EXPECT_EQ(o.rc, 91) << "row 6 was changed by another user";
    o = setpos(s, 2, OP_DELETE, DATA_SET(1, 2).take(), {});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{1});
    std::vector<std::string> expected = rows_text(1, 3);
    expected.push_back("4|s4|b4|n4");
    expected.push_back("6|a6|theirs|n6");
    EXPECT_EQ(snapshot("sp_s", "id,a,b,note"), expected);
}

/* PostgreSQL only: a catalog-qualified table, and a dynamic cursor's row
 * versions in TVXRVC. */
class ScsSetPosPg : public ScsSetPos {};

/* A statement that names its table with catalog and owner: the generated
 * statement names all three, and the row the cursor stands on changes. */
TEST_P(ScsSetPosPg, TableNamedWithItsCatalog)
{
    make_table("sp_q", 3);
    const uint32_t s =
        cursor_on("SELECT id, a FROM " + rig().db + ".public.sp_q ORDER BY id", 3, 2);
    start_recording();
    const OUTCOME o = setpos(s, 3, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "there").take(), {2});
    test_layer::record(false);
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    const std::vector<std::string> texts = prepared_on_aux1(s);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, texts[0].find(" SET ")),
              "UPDATE \"" + rig().db + "\".\"public\".\"sp_q\"");
    EXPECT_EQ(snapshot("sp_q", "id,a,b,note"),
              (std::vector<std::string>{row_text(1), row_text(2), "3|there|b3|n3"}));
}

/* A dynamic cursor's update reads only the updated row again (another
 * user's change of a third row stays unseen), and records that row's new
 * version. */
TEST_P(ScsSetPosPg, DynamicUpdateRereadsTheRowAndRecordsItsVersion)
{
    second({"DROP TABLE IF EXISTS TVXRVC",
            "CREATE TABLE TVXRVC (HCONN varchar(8), HCURS varchar(8), KEYVER varchar(32), "
            "ROWVER varchar(32))"});
    make_table("sp_y", 4);
    test_layer::info_value(0x2201000B, 1);
    const uint32_t s = statement(conn_, 2);
    SCS_CURSOR *c = cursor(s);
    ASSERT_EQ(c->row_versions, 1u);
    /* psqlODBC grants keyset for a dynamic request; the library serves
     * dynamic cursors itself. */
    c->cursor_type = 2;
    c->concurrency = 3;
    c->rowset_size = 4;
    ASSERT_EQ(top()->DRV_Prepare(s, "SELECT id, a FROM sp_y"), 0) << errors_of(s);
    ASSERT_EQ(top()->DRV_Execute(s), 0) << errors_of(s);
    FETCHBLOCK *fb = nullptr;
    uint32_t rows = 0;
    int32_t total = 0;
    ASSERT_EQ(top()->DRV_ScrollFetch(s, &fb, 0, &rows, &total, 2), 0) << errors_of(s);
    RS_FreeFetchBlock(&fb);
    ASSERT_EQ(rows, 4u);
    ASSERT_NE(c->values_cache, nullptr);
    ASSERT_EQ(c->values_cache->nrows, 4u);
    EXPECT_EQ(psql("SELECT count(*) FROM tvxrvc"), "4") << "the fetch recorded the versions";

    second({"UPDATE sp_y SET a = 'theirs' WHERE id = 3"});
    const OUTCOME o = setpos(s, 2, OP_UPDATE, DATA_SET(1, 1).set(0, 0, "mine").take(), {2});
    EXPECT_EQ(o.rc, 0) << errors_of(s);
    EXPECT_EQ(o.statuses, std::vector<uint16_t>{2});
    std::vector<std::string> a;
    for (uint32_t r = 0; r < c->values_cache->nrows; ++r)
        a.push_back(cell_text(*c->values_cache, r, 1));
    EXPECT_EQ(a, (std::vector<std::string>{"a1", "mine", "a3", "a4"}));
    EXPECT_EQ(snapshot("sp_y", "id,a,b,note"),
              (std::vector<std::string>{row_text(1), "2|mine|b2|n2", "3|theirs|b3|n3",
                                        row_text(4)}));
    uint8_t key[16], version[16];
    ASSERT_EQ(RVC_RowDigest(c->ksd->key_rows, 1, key), 0);
    ASSERT_EQ(RVC_RowDigest(c->values_cache, 1, version), 0);
    char key_text[33], version_text[33];
    RVC_HexDigest(key, 16, key_text, sizeof key_text, nullptr);
    RVC_HexDigest(version, 16, version_text, sizeof version_text, nullptr);
    char hcurs[9];
    RVC_HandleText(s, hcurs);
    EXPECT_EQ(psql("SELECT rowver FROM tvxrvc WHERE hcurs = '" + std::string(hcurs) +
                   "' AND keyver = '" + key_text + "'"),
              version_text);
    EXPECT_EQ(top()->DRV_FreeCursor(s), 0);
    stmts_.erase(std::remove(stmts_.begin(), stmts_.end(), s), stmts_.end());
    second({"DROP TABLE TVXRVC"});
}

INSTANTIATE_TEST_SUITE_P(Sources, ScsSetPosPg, ::testing::Values(SOURCE::PG),
                         [](const auto &info) { return std::string(source_name(info.param)); });
