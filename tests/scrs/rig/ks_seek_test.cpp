/*
 * Key-range seek and the cursor-kind decision on the rig: the seek texts
 * and parameters built from chosen boundary rows, walks of the window
 * refill against the database's own order, a RELATIVE move past 65535
 * rows, and a downgrade that the next Prepare undoes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "drv_odbc/rig.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rig/scsrig.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/scsint.h"

namespace {

constexpr uint16_t NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, RELATIVE = 6;

/* A two-row boundary set: column 0 the int key id, column 1 the text name
 * (nullptr for NULL). */
ROWSET *boundary(int32_t id, const char *name)
{
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rows, 2);
    rows->ncols = 2;
    rows->cols[0].type = CTYPE_LONG;
    rows->cols[0].width = 4;
    rows->cols[1].type = CTYPE_CHAR;
    rows->cols[1].width = 3;
    RS_AllocRows(rows, 2);
    for (uint32_t r = 0; r < 2; ++r) {
        memcpy(rows->cols[0].data + r * 4, &id, 4);
        rows->cols[0].ind[r] = RS_IND_PRESENT;
        if (name) {
            memcpy(rows->cols[1].data + r * 3, name, 3);
            rows->cols[1].ind[r] = static_cast<uint16_t>(strlen(name));
        } else {
            rows->cols[1].ind[r] = 0xFFFF;
        }
    }
    rows->nrows = 2;
    return rows;
}

struct SEEK_CASE {
    const char *name;
    uint16_t collation;
    bool desc;
    bool null_value;
    uint16_t type;
    uint16_t mode;
    const char *where;   /* the expected statement */
    const char *params;  /* the parameters as text, "|" between them */
};

std::ostream &operator<<(std::ostream &o, const SEEK_CASE &c)
{
    return o << c.name;
}

/* Seek texts over key id and ORDER BY name, built without a database. */
class SeekText : public ::testing::TestWithParam<SEEK_CASE> {};

/* The text with each run of blanks made one, none at either end. */
std::string collapsed(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p)
        if (*p != ' ' || (!out.empty() && out.back() != ' '))
            out += *p;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string params_text(const ROWSET *p)
{
    std::string out;
    for (uint16_t i = 0; p && i < p->ncols; ++i)
        out += (i ? "|" : "") + cell_text(*p, 0, i);
    return out;
}

TEST_P(SeekText, TextAndParameters)
{
    const SEEK_CASE &t = GetParam();
    SCS_CURSOR c{};
    ASSERT_EQ(KS_Create(&c.ksd), 0);
    c.ksd->key_cols = ARR_Create(sizeof(TABCOLDESC));
    c.ksd->table_count = 1;
    TABCOLDESC id{};
    strcpy(id.column, "id");
    id.kind = SCS_ITEM_COLUMN;
    id.sql_type = 4;
    ARR_Append(c.ksd->key_cols, &id);
    c.order_cols = ARR_Create(sizeof(ORDERCOLDESC));
    ORDERCOLDESC name{};
    strcpy(name.text, "name");
    strcpy(name.column, "name");
    name.descending = t.desc;
    ARR_Append(c.order_cols, &name);
    c.features = 0x4;
    c.pos_columns = 2;
    c.null_collation = t.collation;
    c.boundary_keys = boundary(7, t.null_value ? nullptr : "Lee");
    SCRINFO info;
    SCR_InfoInit(&info);
    std::string sql = std::string("SELECT id, name FROM t ORDER BY name") + (t.desc ? " DESC" : "") +
                      ", id";
    ASSERT_EQ(SCR_AnalyseSQL(&info, sql.c_str(), 0, 1), 0);
    ROWSET *params = nullptr;
    ASSERT_EQ(KS_BuildSeekSelect(&c, &info, t.type, t.mode, &params), 0);
    EXPECT_EQ(collapsed(info.text2), t.where);
    EXPECT_EQ(params_text(params), t.params);
    if (params) {
        RS_Free(params);
        free(params);
    }
    SCR_InfoFree(&info);
    RS_Free(c.boundary_keys);
    free(c.boundary_keys);
    ARR_Free(&c.order_cols, nullptr);
    KS_Free(&c.ksd);
}

const SEEK_CASE seek_cases[] = {
    {"LeeExampleNullsHigh", 0, false, false, NEXT, 0,
     "SELECT id, name FROM t WHERE ( (name > ? OR name IS NULL) OR name = ? AND id > ? ) ORDER BY name , id",
     "Lee|Lee|7"},
    {"NullBoundaryHighAscDropsTheClause", 0, false, true, NEXT, 0,
     "SELECT id, name FROM t WHERE ( name IS NULL AND id > ? ) ORDER BY name , id", "7"},
    {"NullBoundaryHighDescIsNotNull", 0, true, true, NEXT, 0,
     "SELECT id, name FROM t WHERE ( name IS NOT NULL OR name IS NULL AND id > ? ) ORDER BY name DESC, id",
     "7"},
    {"NullsLowAscNoNullsBeyond", 1, false, false, NEXT, 0,
     "SELECT id, name FROM t WHERE ( name > ? OR name = ? AND id > ? ) ORDER BY name , id", "Lee|Lee|7"},
    {"NullsAtStartPriorAdmitsNulls", 2, false, false, PRIOR, 0,
     "SELECT id, name FROM t WHERE ( (name < ? OR name IS NULL) OR name = ? AND id < ? ) ORDER BY name , id",
     "Lee|Lee|7"},
    {"NullsAtEndDescNext", 4, true, false, NEXT, 0,
     "SELECT id, name FROM t WHERE ( (name < ? OR name IS NULL) OR name = ? AND id > ? ) ORDER BY name DESC, id",
     "Lee|Lee|7"},
    {"InclusiveMode3", 1, false, false, NEXT, 3,
     "SELECT id, name FROM t WHERE ( name > ? OR name = ? AND id >= ? ) ORDER BY name , id", "Lee|Lee|7"},
    {"NullBoundaryNullsAtStartPriorDropped", 2, false, true, PRIOR, 0,
     "SELECT id, name FROM t WHERE ( name IS NULL AND id < ? ) ORDER BY name , id", "7"},
};

INSTANTIATE_TEST_SUITE_P(Seeks, SeekText, ::testing::ValuesIn(seek_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Every collation x direction x boundary x move x mode: the seek's WHERE,
 * run on PostgreSQL with its own parameters, admits exactly the rows that
 * lie beyond the chosen boundary row in the order that the collation,
 * direction and key define. The order is the model's; the database only
 * evaluates the WHERE, so its own NULL order plays no part. */
struct SEEK_GRID {
    uint16_t collation;
    bool desc;
    bool null_boundary;
    uint16_t type;
    uint16_t mode;
};

std::string grid_name(const SEEK_GRID &g)
{
    return "Collation" + std::to_string(g.collation) + (g.desc ? "Desc" : "Asc") +
           (g.null_boundary ? "NullBoundary" : "ValueBoundary") + (g.type == NEXT ? "Next" : "Prior") +
           "Mode" + std::to_string(g.mode);
}

std::ostream &operator<<(std::ostream &o, const SEEK_GRID &g)
{
    return o << grid_name(g);
}

struct GRID_ROW {
    int id;
    const char *name;  /* nullptr: NULL */
};

/* The table's rows: NULLs and duplicates of the sort column. */
const GRID_ROW grid_rows[] = {{1, "Ann"}, {2, nullptr}, {3, "Kim"}, {4, "Lee"}, {5, nullptr},
                              {6, "Max"}, {7, "Lee"},   {8, "Kim"}, {9, nullptr}, {10, "Lee"}};

/* The window's first and last rows (the boundary rows). */
ROWSET *grid_boundary(const GRID_ROW &first, const GRID_ROW &last)
{
    ROWSET *rows = boundary(0, "xxx");
    int r = 0;
    for (const GRID_ROW *g : {&first, &last}) {
        memcpy(rows->cols[0].data + r * 4, &g->id, 4);
        if (g->name) {
            memcpy(rows->cols[1].data + r * 3, g->name, 3);
            rows->cols[1].ind[r] = RS_IND_PRESENT;
        } else {
            rows->cols[1].ind[r] = 0xFFFF;
        }
        ++r;
    }
    return rows;
}

/* The model's order: name in its direction with NULLs where the collation
 * puts them (0 high, 1 low, 2 at the start, others at the end), then id. */
int grid_compare(const SEEK_GRID &g, const GRID_ROW &a, const GRID_ROW &b)
{
    if (!a.name != !b.name) {
        const bool nulls_first = g.collation == 0   ? g.desc
                                 : g.collation == 1 ? !g.desc
                                                    : g.collation == 2;
        return (!a.name) == nulls_first ? -1 : 1;
    }
    if (a.name) {
        const int c = strcmp(a.name, b.name);
        if (c)
            return g.desc ? -c : c;
    }
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

class SeekGrid : public ScsRig, public ::testing::WithParamInterface<SEEK_GRID> {};

TEST_P(SeekGrid, WhereAdmitsTheRowsBeyondTheBoundary)
{
    const SEEK_GRID &g = GetParam();
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS sg_t");
    ASSERT_EQ(run(conn, "CREATE TABLE sg_t (id int PRIMARY KEY, name varchar(3))"), 0);
    std::string insert = "INSERT INTO sg_t VALUES ";
    for (const GRID_ROW &r : grid_rows)
        insert += std::string(r.id > 1 ? ", (" : "(") + std::to_string(r.id) + ", " +
                  (r.name ? "'" + std::string(r.name) + "'" : "NULL") + ")";
    ASSERT_EQ(run(conn, insert), 0);

    SCS_CURSOR c{};
    ASSERT_EQ(KS_Create(&c.ksd), 0);
    c.ksd->key_cols = ARR_Create(sizeof(TABCOLDESC));
    c.ksd->table_count = 1;
    TABCOLDESC id{};
    strcpy(id.column, "id");
    id.kind = SCS_ITEM_COLUMN;
    id.sql_type = 4;
    ARR_Append(c.ksd->key_cols, &id);
    c.order_cols = ARR_Create(sizeof(ORDERCOLDESC));
    ORDERCOLDESC name{};
    strcpy(name.text, "name");
    strcpy(name.column, "name");
    name.descending = g.desc;
    ARR_Append(c.order_cols, &name);
    c.features = 0x4;
    c.pos_columns = 2;
    c.null_collation = g.collation;
    const GRID_ROW first = g.null_boundary ? GRID_ROW{2, nullptr} : GRID_ROW{3, "Kim"};
    const GRID_ROW last = g.null_boundary ? GRID_ROW{9, nullptr} : GRID_ROW{7, "Lee"};
    c.boundary_keys = grid_boundary(first, last);
    SCRINFO info;
    SCR_InfoInit(&info);
    const std::string sql =
        std::string("SELECT id, name FROM sg_t ORDER BY name") + (g.desc ? " DESC" : "");
    ASSERT_EQ(SCR_AnalyseSQL(&info, sql.c_str(), 0, 1), 0);
    ROWSET *params = nullptr;
    ASSERT_EQ(KS_BuildSeekSelect(&c, &info, g.type, g.mode, &params), 0);
    const std::string seek = info.text2;
    SCR_InfoFree(&info);
    RS_Free(c.boundary_keys);
    free(c.boundary_keys);
    ARR_Free(&c.order_cols, nullptr);
    KS_Free(&c.ksd);

    /* Which boundary row, and whether it is admitted itself. */
    const bool swapped = g.mode == 1 || g.mode == 3;
    const GRID_ROW &from = (g.type == NEXT) != swapped ? last : first;
    const bool inclusive = g.mode >= 2;
    std::vector<std::string> expected;
    for (const GRID_ROW &r : grid_rows) {
        const int cmp = grid_compare(g, r, from) * (g.type == NEXT ? 1 : -1);
        if (cmp > 0 || (inclusive && cmp == 0))
            expected.push_back(std::to_string(r.id));
    }

    DRV_TABLE *b = test_layer::backend();
    uint32_t stmt = 0;
    ASSERT_EQ(b->DRV_AllocCursor(conn, &stmt), 0);
    ASSERT_EQ(b->DRV_Prepare(stmt, seek.c_str()), 0) << seek << " " << errors_of(stmt);
    if (params) {
        ASSERT_EQ(b->DRV_SetParamData(stmt, params), 0) << errors_of(stmt);
    }
    ASSERT_EQ(b->DRV_Execute(stmt), 0) << seek << " " << errors_of(stmt);
    std::vector<std::string> got;
    for (const auto &row : fetch_all(stmt, b))
        got.push_back(row[0]);
    b->DRV_FreeCursor(stmt);
    auto by_number = [](const std::string &x, const std::string &y) { return std::stoi(x) < std::stoi(y); };
    std::sort(got.begin(), got.end(), by_number);
    EXPECT_EQ(got, expected) << seek;
}

std::vector<SEEK_GRID> seek_grid()
{
    std::vector<SEEK_GRID> out;
    for (uint16_t collation : {0, 1, 2, 3})
        for (bool desc : {false, true})
            for (bool null_boundary : {false, true})
                for (uint16_t type : {NEXT, PRIOR})
                    for (uint16_t mode : {0, 1, 2, 3})
                        out.push_back({collation, desc, null_boundary, type, mode});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Grid, SeekGrid, ::testing::ValuesIn(seek_grid()),
                         [](const auto &info) { return grid_name(info.param); });

/* The window of a mixed or dynamic cursor walked by seeded moves; after
 * every move it holds the database's keys of the model's range. */
struct WALK {
    const char *name;
    SOURCE source;
    uint32_t cursor_type;  /* 1 mixed (keyset size K), 2 dynamic (rowset size K) */
    bool desc;
    unsigned seed;
    std::vector<std::pair<uint16_t, int32_t>> moves;  /* fixed moves; empty: seeded */
    bool describe = false;  /* the seek parameters go with their descriptions */
};

std::ostream &operator<<(std::ostream &o, const WALK &w)
{
    return o << w.name;
}

class WindowWalk : public ScsRig, public ::testing::WithParamInterface<WALK> {};

std::vector<int> window_ids(SCS_CURSOR *c)
{
    std::vector<int> out;
    ROWSET *k = c->ksd->key_rows;
    for (uint32_t r = 0; k && r < k->nrows; ++r)
        out.push_back(std::stoi(cell_text(*k, r, 0)));
    return out;
}

TEST_P(WindowWalk, WindowFollowsTheDatabasesOrder)
{
    const WALK &w = GetParam();
    const uint32_t K = 20;
    /* A source taking two ORDER BY items still gets the key appended to
     * ORDER BY v, so the window's order is total. */
    test_layer::info_value(0x22040063, 2);
    uint32_t conn = open(w.source);
    ASSERT_NE(conn, 0u);
    run(conn, "DROP TABLE IF EXISTS ww_t");
    ASSERT_EQ(run(conn, "CREATE TABLE ww_t (id int primary key, v int)"), 0);
    /* NULLs and duplicates in the ORDER BY column. */
    std::string insert = "INSERT INTO ww_t VALUES ";
    for (int i = 1; i <= 70; ++i) {
        std::string v = i % 7 == 0 ? "NULL" : std::to_string((i * 37) % 11);
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + v + ")";
    }
    ASSERT_EQ(run(conn, insert), 0);
    const std::string dir = w.desc ? " DESC" : "";
    std::vector<int> oracle;
    for (auto &row : query(conn, "SELECT id FROM ww_t ORDER BY v" + dir + ", id"))
        oracle.push_back(std::stoi(row[0]));
    ASSERT_EQ(oracle.size(), 70u);
    const int N = static_cast<int>(oracle.size());

    uint32_t stmt = statement(conn, w.cursor_type);
    ASSERT_NE(stmt, 0u);
    SCS_CURSOR *c = cursor(stmt);
    /* The library's window alone is walked: its kind is set in its own
     * fields, whatever the driver's cursors offer. */
    c->cursor_type = w.cursor_type;
    if (w.cursor_type == 1) {
        c->keyset_size = K;
    } else {
        c->rowset_size = K;
    }
    const std::string sql = "SELECT id, v FROM ww_t ORDER BY v" + dir;
    ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0) << errors_of(stmt);
    ASSERT_EQ(c->cursor_type, w.cursor_type);
    ASSERT_EQ(c->max_order_cols, 2u);
    c->param_desc_flag = w.describe;
    test_layer::clear();
    test_layer::record(w.describe);

    std::vector<std::pair<uint16_t, int32_t>> moves = w.moves;
    if (moves.empty()) {
        std::mt19937 rng(w.seed);
        const int32_t offsets[] = {0, 1, -1, int32_t(K) - 1, -int32_t(K) + 1, int32_t(K),
                                   -int32_t(K), int32_t(K) + 3, -int32_t(K) - 3, 45, -45};
        moves.push_back({FIRST, 0});
        for (int i = 0; i < 30; ++i) {
            const uint16_t types[] = {FIRST, LAST, NEXT, PRIOR, RELATIVE, RELATIVE, RELATIVE};
            const uint16_t t = types[rng() % 7];
            moves.push_back({t, t == RELATIVE ? offsets[rng() % 11] : 0});
        }
    }
    int s = -1, e = -1;  /* the model's window [s, e) of the oracle */
    std::string trail;
    for (auto [type, o] : moves) {
        trail += " " + std::to_string(type) + (type == RELATIVE ? ":" + std::to_string(o) : "");
        int ns, ne;
        const int n = e - s;
        switch (type) {
        case FIRST: ns = 0, ne = std::min(N, int(K)); break;
        case LAST: ns = std::max(0, N - int(K)), ne = N; break;
        case NEXT: ns = e, ne = std::min(N, e + int(K)); break;
        case PRIOR: ns = std::max(0, s - int(K)), ne = s; break;
        default:
            if (o >= int(K)) {
                /* from the window's first row, however many keys it holds */
                ns = std::min(N, s + o), ne = std::min(N, ns + int(K));
            } else if (o < 0 && -o < int(K) && n < int(K)) {
                /* a short window stays in view, up to its own end */
                ns = std::max(0, s + o), ne = std::min(e, s + o + int(K));
            } else {
                ns = std::max(0, s + o), ne = std::min(N, std::max(0, s + o + int(K)));
            }
        }
        const int rc = KS_FetchKeySet(c, type, o);
        if (ns >= ne) {
            EXPECT_EQ(rc, 82) << trail;
        } else {
            ASSERT_EQ(rc, 0) << trail << " " << errors_of(stmt);
            s = ns, e = ne;
        }
        EXPECT_EQ(w.cursor_type == 1 ? c->keyset_size : c->rowset_size, K) << trail;
        if (s >= 0) {
            ASSERT_EQ(window_ids(c), std::vector<int>(oracle.begin() + s, oracle.begin() + e))
                << trail;
        }
    }
    test_layer::record(false);
    if (w.describe) {
        /* Each seek's parameters were described one to one. */
        std::vector<long> data, descs;
        for (const LAYER_CALL &call : test_layer::calls()) {
            if (call.handle != c->aux1)
                continue;
            if (call.slot == 18)
                descs.push_back(call.number);
            if (call.slot == 12)
                data.push_back(0);
        }
        EXPECT_FALSE(descs.empty());
        EXPECT_EQ(descs.size(), data.size());
        for (long n : descs)
            EXPECT_GT(n, 0);
    }
}

const WALK walks[] = {
    {"PgMixedAsc", SOURCE::PG, 1, false, 1, {}},
    {"PgMixedDesc", SOURCE::PG, 1, true, 2, {}},
    {"PgDynamicAsc", SOURCE::PG, 2, false, 3, {}},
    {"PgDynamicDesc", SOURCE::PG, 2, true, 4, {}},
    {"SqliteMixedAsc", SOURCE::SQLITE, 1, false, 5, {}},
    {"SqliteDynamicAsc", SOURCE::SQLITE, 2, false, 6, {}},
    {"PgMixedDescDescribed", SOURCE::PG, 1, true, 7, {}, true},
    {"SqliteDynamicAscDescribed", SOURCE::SQLITE, 2, false, 8, {}, true},
    /* The edge cases: a step back from a full window, the short last window. */
    {"PgBackOneFromFullWindow", SOURCE::PG, 1, false, 0, {{FIRST, 0}, {NEXT, 0}, {RELATIVE, -1}}},
    {"SqliteShortLastWindowBackOne", SOURCE::SQLITE, 1, false, 0,
     {{LAST, 0}, {NEXT, 0}, {RELATIVE, 0}, {PRIOR, 0}, {NEXT, 0}, {NEXT, 0}, {RELATIVE, -1}}},
    /* A window that met the start holds fewer than K keys: a move of K or
     * more still counts from its first row. */
    {"PgForwardFromAWindowThatMetTheStart", SOURCE::PG, 1, false, 0,
     {{FIRST, 0}, {NEXT, 0}, {RELATIVE, -25}, {RELATIVE, 25}}},
    {"SqliteNextAcrossTheNulls", SOURCE::SQLITE, 2, false, 0,
     {{FIRST, 0}, {NEXT, 0}, {NEXT, 0}, {NEXT, 0}, {PRIOR, 0}, {PRIOR, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Walks, WindowWalk, ::testing::ValuesIn(walks),
                         [](const auto &info) { return std::string(info.param.name); });

class SeekRig : public ScsRig {};

/* RELATIVE beyond a u16 count of rows lands where it says. */
TEST_F(SeekRig, RelativeBeyond65535Rows)
{
    psql("DROP TABLE IF EXISTS big_t; CREATE TABLE big_t (id int primary key); "
         "INSERT INTO big_t SELECT g FROM generate_series(1, 100000) g");
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 1);
    SCS_CURSOR *c = cursor(stmt);
    c->keyset_size = 20;
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id FROM big_t"), 0) << errors_of(stmt);
    ASSERT_EQ(KS_FetchKeySet(c, FIRST, 0), 0) << errors_of(stmt);
    ASSERT_EQ(KS_FetchKeySet(c, RELATIVE, 70000), 0) << errors_of(stmt);
    std::vector<int> expected;
    for (int i = 70001; i <= 70020; ++i)
        expected.push_back(i);
    EXPECT_EQ(window_ids(c), expected);
    EXPECT_EQ(c->keyset_size, 20u);
}

/* The drivers' own answers for where NULLs sort (type 85) and how many
 * ORDER BY items they take (type 99, 0 for no limit) reach the cursor. */
TEST_F(SeekRig, NullCollationAndOrderByLimitAreTheDriversAnswers)
{
    const struct {
        SOURCE source;
        uint32_t collation, max_order;
    } drivers[] = {{SOURCE::PG, 0, 0}, {SOURCE::SQLITE, 2, 0}};
    for (const auto &d : drivers) {
        uint32_t conn = open(d.source);
        ASSERT_NE(conn, 0u);
        uint32_t stmt = statement(conn, 1);
        EXPECT_EQ(cursor(stmt)->null_collation, d.collation) << source_name(d.source);
        EXPECT_EQ(cursor(stmt)->max_order_cols, d.max_order) << source_name(d.source);
        uint32_t v = 12345;
        EXPECT_EQ(test_layer::backend()->DRV_GetInfo(conn, 0x22040063, &v, 4, nullptr), 0);
        EXPECT_EQ(v, d.max_order) << source_name(d.source);
    }
}

/* A downgraded statement's next Prepare finds the type and concurrency the
 * client set. */
TEST_F(SeekRig, DowngradeIsUndoneByTheNextPrepare)
{
    psql("DROP TABLE IF EXISTS dg_nokey; CREATE TABLE dg_nokey (a int); "
         "DROP TABLE IF EXISTS dg_key; CREATE TABLE dg_key (id int primary key, a int)");
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 1);
    uint32_t lock = 2;
    ASSERT_EQ(top()->DRV_SetOption(stmt, 0x32030007, &lock), 0) << errors_of(stmt);
    auto option = [&](uint32_t code) {
        uint32_t v = 0;
        EXPECT_EQ(top()->DRV_GetInfo(stmt, code, &v, 4, nullptr), 0);
        return v;
    };
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT a FROM dg_nokey"), 0) << errors_of(stmt);
    EXPECT_EQ(option(0x32030006), 3u) << "a table without keys is served static";
    EXPECT_EQ(option(0x32030007), 1u);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT id, a FROM dg_key"), 0) << errors_of(stmt);
    EXPECT_EQ(option(0x32030006), 1u);
    EXPECT_EQ(option(0x32030007), 2u);
    EXPECT_EQ(cursor(stmt)->cursor_type, 1u);
}

}  // namespace
