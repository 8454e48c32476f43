/*
 * The scrolling fetch engines on the rig's PostgreSQL and SQLite: seeded
 * walks of keyset-driven, mixed, dynamic and static cursors compared at
 * every move with a model over the query's fully ordered result (read once
 * from the database itself), the engines' own edge cases, concurrent
 * changes seen through ScrollFetch, and the mended faults.
 */
#include "scrs/rig/scsrig.h"

#include "dbsv/agentopt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sc_fetch.h"
#include "scrs/scsint.h"

namespace {

constexpr uint16_t NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, RELATIVE = 6, ABSOLUTE = 0;
constexpr unsigned SLOT_PREPARE = 11, SLOT_EXECUTE = 13, SLOT_FETCH = 19;
constexpr uint32_t OPT_CURSOR_TYPE = 0x32030006, OPT_CONCURRENCY = 0x32030007,
                   OPT_KEYSET_SIZE = 0x32030008, OPT_ROWSET_SIZE = 0x32030009,
                   OPT_RETRIEVE_DATA = 0x3203000B;

/* One row of one 32-bit parameter. */
ROWSET *int_param(int32_t value)
{
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rows, 1);
    rows->ncols = 1;
    rows->cols[0].type = CTYPE_LONG;
    rows->cols[0].width = 4;
    RS_AllocRows(rows, 1);
    memcpy(rows->cols[0].data, &value, 4);
    rows->cols[0].ind[0] = RS_IND_PRESENT;
    rows->nrows = 1;
    return rows;
}

/* A SetPos data set of one text column, every row holding text. */
ROWSET *text_rows(uint32_t n, const char *text)
{
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rows, 1);
    rows->ncols = 1;
    rows->cols[0].type = CTYPE_STRING;
    rows->cols[0].width = 16;
    RS_AllocRows(rows, n);
    for (uint32_t r = 0; r < n; ++r) {
        memset(rows->cols[0].data + r * 16, 0, 16);
        strncpy(reinterpret_cast<char *>(rows->cols[0].data) + r * 16, text, 15);
        rows->cols[0].ind[r] = RS_IND_PRESENT;
    }
    rows->nrows = n;
    return rows;
}

using Rows = std::vector<std::vector<std::string>>;

/* A fetched rowset: answer, rows as text, statuses, counts. */
struct GOT {
    int rc = -1;
    Rows rows;
    std::vector<uint16_t> status;
    uint32_t nrows = 0;
    int32_t total = 0;
};

std::string text_of(const Rows &rows)
{
    std::string out;
    for (const auto &row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + row[i];
        out += "\n";
    }
    return out;
}

const char *move_name(uint16_t type)
{
    switch (type) {
    case NEXT: return "NEXT";
    case FIRST: return "FIRST";
    case LAST: return "LAST";
    case PRIOR: return "PRIOR";
    case RELATIVE: return "RELATIVE";
    default: return "ABSOLUTE";
    }
}

enum class KIND { KEYSET, MIXED, DYNAMIC, STATIC };

const char *kind_name(KIND k)
{
    switch (k) {
    case KIND::KEYSET: return "keyset";
    case KIND::MIXED: return "mixed";
    case KIND::DYNAMIC: return "dynamic";
    default: return "static";
    }
}

/* The rig's helpers for scrolling cursors. */
class FetchRig : public ScsRig {
protected:
    /* The cursor library may offer mixed and dynamic cursors only once the
     * client asked for its capabilities. */
    void ask_capabilities(uint32_t conn)
    {
        uint32_t v = 0;
        ASSERT_EQ(top()->DRV_GetInfo(conn, 0x22010008, &v, 4, nullptr), 0);
    }

    void option(uint32_t stmt, uint32_t code, uint32_t value)
    {
        const int rc = top()->DRV_SetOption(stmt, code, &value);
        ASSERT_TRUE(rc == 0 || rc == 75) << rc << " " << errors_of(stmt);
    }

    /* A statement of the kind with rowset size R (and keyset size K for a
     * mixed cursor), prepared, its parameter sent, executed. */
    uint32_t scroller(uint32_t conn, KIND kind, uint32_t concurrency, uint32_t R, uint32_t K,
                      const std::string &sql, const int32_t *param, bool param_info = true)
    {
        const uint32_t type = kind == KIND::DYNAMIC ? 2 : kind == KIND::STATIC ? 3 : 1;
        uint32_t stmt = statement(conn, type);
        if (!stmt)
            return 0;
        option(stmt, OPT_CONCURRENCY, concurrency);
        option(stmt, OPT_ROWSET_SIZE, R);
        if (kind == KIND::MIXED)
            option(stmt, OPT_KEYSET_SIZE, K);
        EXPECT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0) << sql << ": " << errors_of(stmt);
        SCS_CURSOR *c = cursor(stmt);
        EXPECT_EQ(c->cursor_type, type) << "served as asked";
        EXPECT_EQ(c->concurrency, concurrency) << "served as asked";
        if (param) {
            PARAMDESC desc{4, 4, 10, 0, 1};
            if (param_info) {
                EXPECT_EQ(top()->DRV_SetParamInfo(stmt, 1, &desc), 0) << errors_of(stmt);
            }
            EXPECT_EQ(top()->DRV_SetParamData(stmt, int_param(*param)), 0) << errors_of(stmt);
        }
        EXPECT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        return stmt;
    }

    GOT fetch(uint32_t stmt, uint16_t type, int32_t row)
    {
        GOT g;
        FETCHBLOCK *fb = nullptr;
        g.rc = type == ABSOLUTE
                   ? top()->DRV_ExtendedFetch(stmt, &fb, row, &g.nrows, &g.total)
                   : top()->DRV_ScrollFetch(stmt, &fb, row, &g.nrows, &g.total, type);
        if (fb) {
            for (uint32_t r = 0; fb->rows && r < fb->rows->nrows; ++r) {
                std::vector<std::string> cells;
                for (uint16_t col = 0; col < fb->rows->ncols; ++col)
                    cells.push_back(cell_text(*fb->rows, r, col));
                g.rows.push_back(cells);
            }
            g.status.assign(fb->status, fb->status + fb->nstatus);
            RS_FreeFetchBlock(&fb);
        }
        return g;
    }

    /* The table of the walks: ids 1 .. 47, v with duplicates and NULLs. */
    void fill_walk_table(uint32_t conn)
    {
        run(conn, "DROP TABLE IF EXISTS fw_t");
        ASSERT_EQ(run(conn, "CREATE TABLE fw_t (id int primary key, v int, note varchar(12))"), 0);
        std::string insert = "INSERT INTO fw_t VALUES ";
        for (int i = 1; i <= 47; ++i) {
            const std::string v = i % 7 == 0 ? "NULL" : std::to_string((i * 37) % 11);
            insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + v + ", 'n" +
                      std::to_string(i) + "')";
        }
        ASSERT_EQ(run(conn, insert), 0);
    }

    /* The ids of the values cache's rows (its first column is the key). */
    std::vector<std::string> cached_ids(uint32_t stmt)
    {
        std::vector<std::string> out;
        const ROWSET *v = cursor(stmt)->values_cache;
        for (uint32_t r = 0; v && r < v->nrows; ++r)
            out.push_back(cell_text(*v, r, 0));
        return out;
    }
};

/*
 * The model: a position (before the start, at a rowset start s, after the
 * end) over the N rows of the oracle, and what each move gives. Mixed and
 * dynamic cursors move by fetch type; keyset-driven and static ones by the
 * absolute row a client computes for the move.
 */
struct MODEL {
    enum { BEFORE, AT, AFTER } where = BEFORE;
    int64_t s = 0;
    int64_t N, R, K;
    KIND kind;

    struct WANT {
        int rc;
        int64_t from, to;  /* rows [from, to) */
    };

    WANT nodata(bool forward)
    {
        where = forward ? AFTER : BEFORE;
        if (kind == KIND::MIXED)
            return {82, 0, 0};
        return {forward ? 86 : 85, 0, 0};
    }
    WANT at(int64_t start)
    {
        where = AT;
        s = start;
        return {0, start, std::min(N, start + R)};
    }

    /* ExtendedFetch's absolute row. */
    WANT absolute(int64_t row)
    {
        int64_t r0 = row >= 1 ? row - 1 : row == 0 ? std::max<int64_t>(0, N - R) : N + row;
        if (r0 < 0)
            return nodata(false);
        if (r0 > N - 1)
            return nodata(true);
        return at(r0);
    }

    WANT move(uint16_t type, int64_t o)
    {
        switch (type) {
        case FIRST: return at(0);
        case LAST: return at(std::max<int64_t>(0, N - R));
        case NEXT:
            if (where == BEFORE)
                return at(0);
            if (where == AFTER || s + R >= N)
                return nodata(true);
            return at(s + R);
        case PRIOR:
            if (where == AFTER)
                return at(std::max<int64_t>(0, N - R));
            if (where == BEFORE) {
                where = BEFORE;
                return {85, 0, 0};
            }
            if (s == 0)
                return nodata(false);
            return at(std::max<int64_t>(0, s - R));
        default: { /* RELATIVE */
            if (where == BEFORE) {
                if (o <= 0)
                    return {85, 0, 0};
                return o - 1 >= N ? nodata(true) : at(o - 1);
            }
            const int64_t t = s + o;
            if (t >= N)
                return nodata(true);
            if (t < 0) {
                /* A backward move that leaves the start keeps the first
                 * rowset while its seek still reaches a row. */
                const int64_t reach = kind == KIND::MIXED ? K : R;
                return t + reach > 0 ? at(0) : nodata(false);
            }
            return at(t);
        }
        }
    }
};

struct WALK_CASE {
    std::string name;
    SOURCE source;
    KIND kind;
    uint32_t concurrency;  /* 1 read-only, 4 values */
    bool desc;
    bool where;            /* WHERE v <> ? with the parameter 3 */
    unsigned seed;
    std::vector<std::pair<uint16_t, int32_t>> moves;  /* fixed; empty: seeded */
};

std::ostream &operator<<(std::ostream &o, const WALK_CASE &c)
{
    return o << c.name;
}

class ScrollWalk : public FetchRig, public ::testing::WithParamInterface<WALK_CASE> {};

TEST_P(ScrollWalk, EveryRowsetIsTheModels)
{
    const WALK_CASE &w = GetParam();
    const uint32_t R = 5, K = 20;
    uint32_t conn = open(w.source);
    ASSERT_NE(conn, 0u);
    ask_capabilities(conn);
    fill_walk_table(conn);
    ASSERT_FALSE(HasFatalFailure());
    const std::string dir = w.desc ? " DESC" : "";
    const std::string filter = w.where ? " WHERE v <> ?" : "";
    /* A static cursor runs the client's own text: its ties are ordered by
     * the key the others add themselves. */
    const std::string sql = "SELECT id, v, note FROM fw_t" + filter + " ORDER BY v" + dir +
                            (w.kind == KIND::STATIC ? ", id" : "");
    const std::string oracle_sql = "SELECT id, v, note FROM fw_t" +
                                   std::string(w.where ? " WHERE v <> 3" : "") + " ORDER BY v" +
                                   dir + ", id";
    Rows oracle;
    for (auto &row : query(conn, oracle_sql))
        oracle.push_back(row);
    const int32_t three = 3;
    uint32_t stmt = scroller(conn, w.kind, w.concurrency, R, K, sql, w.where ? &three : nullptr);
    ASSERT_NE(stmt, 0u);
    ASSERT_FALSE(HasFatalFailure());
    const auto N = static_cast<int64_t>(oracle.size());
    MODEL model{MODEL::BEFORE, 0, N, R, K, w.kind};
    const bool absolute_kind = w.kind == KIND::KEYSET || w.kind == KIND::STATIC;

    std::vector<std::pair<uint16_t, int32_t>> moves = w.moves;
    if (moves.empty()) {
        std::mt19937 rng(w.seed);
        const int32_t offsets[] = {0, 1, -1, 4, -4, 5, -5, 6, -6, 19, -19, 20, -20, 21, -21, 45, -45};
        for (int i = 0; i < 60; ++i) {
            const uint16_t types[] = {FIRST, LAST, NEXT, NEXT, PRIOR, PRIOR, RELATIVE, RELATIVE,
                                      ABSOLUTE};
            uint16_t t = types[rng() % 9];
            int32_t o = 0;
            if (t == RELATIVE)
                o = offsets[rng() % 17];
            if (t == ABSOLUTE) {
                const int32_t rows[] = {1, 0, -1, int32_t(N), int32_t(N) + 1, -int32_t(N),
                                        -int32_t(N) - 1, int32_t(rng() % N) + 1,
                                        -int32_t(rng() % N) - 1};
                o = rows[rng() % 9];
            }
            if (t == ABSOLUTE && !absolute_kind)
                t = FIRST;
            moves.push_back({t, o});
        }
    }
    std::string trail;
    std::vector<int64_t> bookmarks;  /* rows seen, by absolute number */
    for (auto [type, o] : moves) {
        /* After the end a relative move of a mixed or dynamic cursor counts
         * from the last rowset read: walked by the fixed walks only. */
        if (!absolute_kind && model.where == MODEL::AFTER && type == RELATIVE && w.moves.empty())
            type = PRIOR;
        uint16_t sent = type;
        int32_t row = o;
        MODEL::WANT want{};
        if (absolute_kind) {
            /* The move as a client's absolute row; a bookmark now and
             * then: the absolute number of a row seen before. */
            int64_t a = o;
            switch (type) {
            case FIRST: a = 1; break;
            case LAST: a = 0; break;
            case NEXT:
                a = model.where == MODEL::BEFORE ? 1 : model.where == MODEL::AFTER ? N + 1
                                                                                  : model.s + R + 1;
                break;
            case PRIOR:
                a = model.where == MODEL::AT ? model.s - R + 1 : model.where == MODEL::AFTER ? 0 : -N - 1;
                if (model.where == MODEL::AT && a < 1)
                    a = model.s == 0 ? -N - 1 : 1;
                break;
            case RELATIVE:
                a = model.where == MODEL::AT ? model.s + o + 1 : o;
                if (a < 1 && !bookmarks.empty())
                    a = bookmarks[(bookmarks.size() * 7 + uint32_t(o)) % bookmarks.size()];
                break;
            default: break;
            }
            row = static_cast<int32_t>(a);
            sent = (type == ABSOLUTE || type == RELATIVE) ? ABSOLUTE : NEXT;
            want = model.absolute(a);
        } else {
            want = model.move(type, o);
        }
        trail += std::string(" ") + move_name(type) +
                 (type == RELATIVE || type == ABSOLUTE || absolute_kind ? ":" + std::to_string(row) : "");
        GOT got = fetch(stmt, sent, row);
        ASSERT_EQ(got.rc, want.rc) << trail << "\n" << errors_of(stmt);
        if (want.rc != 0)
            continue;
        const Rows expect(oracle.begin() + want.from, oracle.begin() + want.to);
        ASSERT_EQ(text_of(got.rows), text_of(expect)) << trail;
        EXPECT_EQ(got.nrows, uint32_t(want.to - want.from)) << trail;
        for (uint32_t i = 0; i < got.status.size(); ++i)
            EXPECT_EQ(got.status[i], i < got.nrows ? 0 : 3) << trail << " slot " << i;
        if (absolute_kind)
            EXPECT_EQ(got.total, N) << trail;
        else
            EXPECT_TRUE(got.total == -1 || got.total == N) << trail << " total " << got.total;
        if (w.concurrency == 4 && w.kind != KIND::STATIC) {
            std::vector<std::string> ids;
            for (const auto &r : got.rows)
                ids.push_back(r[0]);
            EXPECT_EQ(cached_ids(stmt), ids) << trail << ": the values cache holds the rowset";
        }
        for (int64_t i = want.from; i < want.to; ++i)
            if (std::find(bookmarks.begin(), bookmarks.end(), i + 1) == bookmarks.end())
                bookmarks.push_back(i + 1);
    }
}

std::vector<WALK_CASE> walk_cases()
{
    std::vector<WALK_CASE> out;
    unsigned seed = 11;
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        for (KIND kind : {KIND::KEYSET, KIND::MIXED, KIND::DYNAMIC, KIND::STATIC}) {
            for (uint32_t concurrency : {1u, 4u}) {
                for (bool desc : {false, true}) {
                    /* SQLite's seeks are ascending only. */
                    if (desc && source == SOURCE::SQLITE)
                        continue;
                    for (bool where : {false, true}) {
                        out.push_back({std::string(source_name(source)) + "_" + kind_name(kind) +
                                           (concurrency == 4 ? "_values" : "_readonly") +
                                           (desc ? "_desc" : "_asc") + (where ? "_where" : ""),
                                       source, kind, concurrency, desc, where, seed++, {}});
                    }
                }
            }
        }
    }
    /* Walks that once failed, shrunk. */
    out.push_back({"pg_mixed_forward_from_a_short_window", SOURCE::PG, KIND::MIXED, 1, false, false,
                   0, {{FIRST, 0}, {NEXT, 0}, {RELATIVE, -6}, {NEXT, 0}, {RELATIVE, 19}}});
    out.push_back({"sqlite_mixed_next_after_the_end", SOURCE::SQLITE, KIND::MIXED, 1, false, false,
                   0, {{FIRST, 0}, {RELATIVE, 27}, {RELATIVE, 45}, {NEXT, 0}, {PRIOR, 0}}});
    out.push_back({"pg_dynamic_back_from_the_partial_end", SOURCE::PG, KIND::DYNAMIC, 1, false,
                   false, 0, {{FIRST, 0}, {RELATIVE, 40}, {NEXT, 0}, {RELATIVE, -1}, {RELATIVE, -2}}});
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        const std::string name = source_name(source);
        out.push_back({name + "_dynamic_next_after_a_move_past_the_end", source, KIND::DYNAMIC, 4,
                       false, false, 0, {{FIRST, 0}, {RELATIVE, 60}, {NEXT, 0}}});
        out.push_back({name + "_mixed_back_from_past_the_end", source, KIND::MIXED, 4, false, false,
                       0, {{LAST, 0}, {NEXT, 0}, {RELATIVE, -8}, {PRIOR, 0}}});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeded, ScrollWalk, ::testing::ValuesIn(walk_cases()),
                         [](const auto &info) { return info.param.name; });

/* The engines' own cases, each on a table of its own. */
class FetchCases : public FetchRig {
protected:
    /* ids 1 .. n, v = id * 10, note 'n<id>'. */
    uint32_t table(const std::string &name, int n, SOURCE source = SOURCE::PG)
    {
        uint32_t conn = open(source);
        if (!conn)
            return 0;
        ask_capabilities(conn);
        run(conn, "DROP TABLE IF EXISTS " + name);
        EXPECT_EQ(run(conn, "CREATE TABLE " + name + " (id int primary key, v int, note varchar(20))"), 0);
        if (n > 0) {
            std::string insert = "INSERT INTO " + name + " VALUES ";
            for (int i = 1; i <= n; ++i)
                insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i * 10) +
                          ", 'n" + std::to_string(i) + "')";
            EXPECT_EQ(run(conn, insert), 0);
        }
        return conn;
    }

    /* The ids of a fetched rowset ("(null)" for an emptied row), with the
     * status after a slash when it is not 0. */
    static std::string ids(const GOT &g)
    {
        std::string out;
        for (size_t r = 0; r < g.rows.size(); ++r) {
            out += (r ? " " : "") + g.rows[r][0];
            if (r < g.status.size() && g.status[r] != 0)
                out += "/" + std::to_string(g.status[r]);
        }
        return out;
    }

    /* The key queries (Prepare on aux1) since the last clear. */
    int key_queries(uint32_t stmt)
    {
        int n = 0;
        for (const LAYER_CALL &call : test_layer::calls())
            n += call.slot == SLOT_PREPARE && call.handle == cursor(stmt)->aux1;
        return n;
    }
};

/* Keyset-driven, R = 10 over 30 rows: the absolute rows and the position
 * the ends leave. */
TEST_F(FetchCases, KeysetAbsoluteRowsAndTheEnds)
{
    uint32_t conn = table("fc_k", 30);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::KEYSET, 1, 10, 0, "SELECT id, v FROM fc_k ORDER BY id", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    SCS_CURSOR *c = cursor(stmt);
    GOT g = fetch(stmt, ABSOLUTE, 0);
    ASSERT_EQ(g.rc, 0) << errors_of(stmt);
    EXPECT_EQ(ids(g), "21 22 23 24 25 26 27 28 29 30");
    EXPECT_EQ(c->saved_row, 21);
    EXPECT_EQ(c->current_row, 1);
    g = fetch(stmt, ABSOLUTE, -1);
    EXPECT_EQ(ids(g), "30");
    EXPECT_EQ(g.status, (std::vector<uint16_t>{0, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(fetch(stmt, ABSOLUTE, 31).rc, 86);
    EXPECT_EQ(c->current_row, -3) << "after the end";
    EXPECT_EQ(fetch(stmt, ABSOLUTE, -40).rc, 85);
    EXPECT_EQ(c->current_row, 0) << "before the start";
    /* The fetch type is not looked at, and the query stays prepared. */
    test_layer::clear();
    test_layer::record(true);
    g = fetch(stmt, PRIOR, 5);
    test_layer::record(false);
    EXPECT_EQ(ids(g), "5 6 7 8 9 10 11 12 13 14");
    for (const LAYER_CALL &call : test_layer::calls())
        EXPECT_NE(call.slot, SLOT_PREPARE) << call.sql;
}

/* Mixed, K = 20 and R = 5: NEXTs inside the window read no keys; the
 * fourth leaves it; a PRIOR from the first rowset of that window moves it
 * back. */
TEST_F(FetchCases, MixedWindowMovesOnlyWhenTheRowsetLeavesIt)
{
    uint32_t conn = table("fc_m", 60);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::MIXED, 1, 5, 20, "SELECT id, v FROM fc_m ORDER BY id", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    test_layer::clear();
    test_layer::record(true);
    GOT g = fetch(stmt, FIRST, 0);
    EXPECT_EQ(ids(g), "1 2 3 4 5");
    EXPECT_EQ(key_queries(stmt), 1);
    const char *inside[] = {"6 7 8 9 10", "11 12 13 14 15", "16 17 18 19 20"};
    for (const char *want : inside) {
        test_layer::clear();
        g = fetch(stmt, NEXT, 0);
        EXPECT_EQ(ids(g), want);
        EXPECT_EQ(key_queries(stmt), 0) << want;
    }
    test_layer::clear();
    g = fetch(stmt, NEXT, 0);
    EXPECT_EQ(ids(g), "21 22 23 24 25");
    EXPECT_EQ(key_queries(stmt), 1) << "the fourth NEXT moves the window";
    test_layer::clear();
    g = fetch(stmt, PRIOR, 0);
    EXPECT_EQ(ids(g), "16 17 18 19 20");
    EXPECT_EQ(key_queries(stmt), 1) << "PRIOR moves it back";
    test_layer::record(false);
    EXPECT_EQ(g.total, -1) << "the size is not known yet";
    /* A short rowset at the end of a later window does not tell the size. */
    g = fetch(stmt, RELATIVE, 42);
    EXPECT_EQ(ids(g), "58 59 60");
    EXPECT_EQ(g.total, -1);
}

/* Dynamic, R = 5: the partial end and then 86; a PRIOR that finds fewer
 * than R rows gives the first rowset. */
TEST_F(FetchCases, DynamicPartialEndAndShortPrior)
{
    uint32_t conn = table("fc_d", 12);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::DYNAMIC, 1, 5, 0, "SELECT id, v FROM fc_d ORDER BY id", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    SCS_CURSOR *c = cursor(stmt);
    EXPECT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4 5");
    EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "6 7 8 9 10");
    EXPECT_EQ(c->saved_row, SCS_DYN_FULL);
    GOT g = fetch(stmt, NEXT, 0);
    EXPECT_EQ(ids(g), "11 12");
    EXPECT_EQ(g.status, (std::vector<uint16_t>{0, 0, 3, 3, 3}));
    EXPECT_EQ(c->saved_row, SCS_DYN_PARTIAL_END);
    EXPECT_EQ(fetch(stmt, NEXT, 0).rc, 86);
    EXPECT_EQ(c->current_row, -3);
    EXPECT_EQ(fetch(stmt, FIRST, 0).rc, 0);
    ASSERT_EQ(ids(fetch(stmt, RELATIVE, 3)), "4 5 6 7 8");
    EXPECT_EQ(ids(fetch(stmt, PRIOR, 0)), "1 2 3 4 5") << "a short PRIOR gives FIRST";
    EXPECT_EQ(c->saved_row, SCS_DYN_FULL);
    EXPECT_EQ(fetch(stmt, PRIOR, 0).rc, 85);
    EXPECT_EQ(c->current_row, 0);
}

/* Rows deleted between the key read and the row read: once, the second
 * try gives the rows as they are now; every time, 101 after three. */
TEST_F(FetchCases, DynamicRowsVanishingUnderTheKeyRead)
{
    uint32_t conn = table("fc_v", 20);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::DYNAMIC, 1, 5, 0, "SELECT id, v FROM fc_v ORDER BY id", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4 5");
    /* The rowset query's Execute follows the key read of each try. */
    test_layer::at_call(SLOT_EXECUTE, 2, [] { psql("DELETE FROM fc_v WHERE id = 8"); });
    GOT g = fetch(stmt, NEXT, 0);
    ASSERT_EQ(g.rc, 0) << errors_of(stmt);
    std::string oracle;
    for (auto &row : query(conn, "SELECT id FROM fc_v WHERE id > 5 ORDER BY id LIMIT 5"))
        oracle += (oracle.empty() ? "" : " ") + row[0];
    EXPECT_EQ(ids(g), oracle);
    EXPECT_EQ(oracle, "6 7 9 10 11");

    std::function<void()> every;
    int deleted = 0;
    every = [&] {
        /* The first key of the window just read. */
        psql("DELETE FROM fc_v WHERE id = (SELECT min(id) FROM fc_v WHERE id > 11)");
        if (++deleted < 3)
            test_layer::at_call(SLOT_EXECUTE, 2, every);
    };
    test_layer::at_call(SLOT_EXECUTE, 2, every);
    EXPECT_EQ(fetch(stmt, NEXT, 0).rc, 101);
    EXPECT_EQ(deleted, 3);
    EXPECT_NE(errors_of(stmt).find("IM920"), std::string::npos) << errors_of(stmt);
    test_layer::reset_rules();
}

/* Dynamic, R = 5 over ORDER BY v: a sort value changed between the key
 * read and the row read reorders the re-selected rows; each still takes
 * the slot of its key, with the values the cursor compares. */
TEST_F(FetchCases, DynamicRowsStayAtTheirKeysUnderTheKeyRead)
{
    uint32_t conn = table("fc_dv", 20);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::DYNAMIC, 4, 5, 0, "SELECT id, v FROM fc_dv ORDER BY v", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4 5");
    test_layer::at_call(SLOT_EXECUTE, 2, [] { psql("UPDATE fc_dv SET v = 1000 WHERE id = 7"); });
    GOT g = fetch(stmt, NEXT, 0);
    test_layer::reset_rules();
    ASSERT_EQ(g.rc, 0) << errors_of(stmt);
    EXPECT_EQ(text_of(g.rows), "6|60\n7|1000\n8|80\n9|90\n10|100\n");
    EXPECT_EQ(cached_ids(stmt), (std::vector<std::string>{"6", "7", "8", "9", "10"}));
}

/* Dynamic, R = 5: the rowset query is prepared by the first fetch of an
 * execution and run again by the later ones, retries included; a new
 * rowset size or a new execution prepares it afresh. */
TEST_F(FetchCases, DynamicRowsetQueryPreparedOncePerExecution)
{
    uint32_t conn = table("fc_p", 30);
    ASSERT_NE(conn, 0u);
    for (uint32_t concurrency : {1u, 4u}) {
        SCOPED_TRACE("concurrency " + std::to_string(concurrency));
        uint32_t stmt = scroller(conn, KIND::DYNAMIC, concurrency, 5, 0,
                                 "SELECT id, v FROM fc_p ORDER BY id", nullptr);
        ASSERT_FALSE(HasFatalFailure());
        auto rowset_prepares = [&] {
            int n = 0;
            for (const LAYER_CALL &call : test_layer::calls())
                n += call.slot == SLOT_PREPARE && call.handle == stmt;
            return n;
        };
        test_layer::clear();
        test_layer::record(true);
        EXPECT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4 5");
        EXPECT_EQ(rowset_prepares(), 1) << "the first fetch prepares it";
        test_layer::clear();
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "6 7 8 9 10");
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "11 12 13 14 15");
        EXPECT_EQ(ids(fetch(stmt, PRIOR, 0)), "6 7 8 9 10");
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "11 12 13 14 15");
        EXPECT_EQ(rowset_prepares(), 0);
        /* A row gone between the key read and the row read: the retry
         * runs the same query. */
        test_layer::at_call(SLOT_EXECUTE, 2, [concurrency] {
            psql("DELETE FROM fc_p WHERE id = " + std::to_string(concurrency == 1 ? 17 : 18));
        });
        GOT g = fetch(stmt, NEXT, 0);
        ASSERT_EQ(g.rc, 0) << errors_of(stmt);
        EXPECT_EQ(ids(g), concurrency == 1 ? "16 18 19 20 21" : "16 19 20 21 22");
        EXPECT_EQ(rowset_prepares(), 0) << "the retry";
        option(stmt, OPT_ROWSET_SIZE, 3);
        test_layer::clear();
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), concurrency == 1 ? "22 23 24" : "23 24 25");
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), concurrency == 1 ? "25 26 27" : "26 27 28");
        EXPECT_EQ(rowset_prepares(), 1) << "a new rowset size";
        ASSERT_EQ(top()->DRV_CloseCursor(stmt), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        test_layer::clear();
        EXPECT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3");
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "4 5 6");
        EXPECT_EQ(rowset_prepares(), 1) << "a new execution";
        test_layer::record(false);
        test_layer::reset_rules();
        top()->DRV_FreeCursor(stmt);
    }
}

/* The slot's refusals, and the rows the retrieve-data option leaves out. */
TEST_F(FetchCases, RefusalsAndRetrieveDataOff)
{
    uint32_t conn = table("fc_r", 8);
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT id, v FROM fc_r ORDER BY id";
    for (KIND kind : {KIND::MIXED, KIND::DYNAMIC}) {
        uint32_t stmt = scroller(conn, kind, 1, 3, 5, sql, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(fetch(stmt, ABSOLUTE, 1).rc, 43) << kind_name(kind) << ": ExtendedFetch";
        EXPECT_EQ(fetch(stmt, 5, 1).rc, 38) << kind_name(kind) << ": fetch type 5";
        /* 65537 is NEXT in 16 bits. */
        FETCHBLOCK *fb = nullptr;
        uint32_t n = 0;
        int32_t total = 0;
        EXPECT_EQ(top()->DRV_ScrollFetch(stmt, &fb, 0, &n, &total, 65537), 38) << kind_name(kind);
        EXPECT_EQ(fb, nullptr);
        EXPECT_EQ(ids(fetch(stmt, NEXT, 0)), "1 2 3") << kind_name(kind);
    }
    /* Not executed: prepared and closed, or never prepared. */
    uint32_t stmt = scroller(conn, KIND::KEYSET, 1, 3, 0, sql, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(top()->DRV_CloseCursor(stmt), 0);
    EXPECT_EQ(fetch(stmt, ABSOLUTE, 1).rc, 64);
    EXPECT_NE(errors_of(stmt).find("24000"), std::string::npos);
    uint32_t fresh = statement(conn, 1);
    EXPECT_EQ(fetch(fresh, ABSOLUTE, 1).rc, 64);
    /* Retrieve-data off: statuses and counts, no rows. */
    for (KIND kind : {KIND::KEYSET, KIND::STATIC, KIND::DYNAMIC}) {
        uint32_t off = scroller(conn, kind, 1, 3, 0, sql, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        option(off, OPT_RETRIEVE_DATA, 0);
        GOT g = kind == KIND::DYNAMIC ? fetch(off, LAST, 0) : fetch(off, ABSOLUTE, -2);
        EXPECT_EQ(g.rc, 0) << kind_name(kind) << ": " << errors_of(off);
        EXPECT_EQ(g.nrows, kind == KIND::DYNAMIC ? 3u : 2u) << kind_name(kind);
        EXPECT_TRUE(g.rows.empty()) << kind_name(kind);
        EXPECT_EQ(g.status, kind == KIND::DYNAMIC ? (std::vector<uint16_t>{0, 0, 0})
                                                  : (std::vector<uint16_t>{0, 0, 3}))
            << kind_name(kind);
    }
}

/* A fresh mixed or dynamic cursor has no rowset to move from: NEXT is
 * FIRST, RELATIVE o the rowset from row o, PRIOR and RELATIVE 0 before the
 * start. Likewise once a move has left the start or the end. */
TEST_F(FetchCases, FreshCursorsAndMovesAfterTheEnds)
{
    uint32_t conn = table("fc_f", 30);
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT id, v FROM fc_f ORDER BY id";
    for (KIND kind : {KIND::MIXED, KIND::DYNAMIC}) {
        SCOPED_TRACE(kind_name(kind));
        auto fresh = [&] {
            uint32_t stmt = scroller(conn, kind, 1, 5, 10, sql, nullptr);
            EXPECT_EQ(cursor(stmt)->boundary_keys, nullptr);
            return stmt;
        };
        uint32_t a = fresh();
        EXPECT_EQ(ids(fetch(a, NEXT, 0)), "1 2 3 4 5");
        uint32_t b = fresh();
        EXPECT_EQ(ids(fetch(b, RELATIVE, 7)), "7 8 9 10 11");
        uint32_t p = fresh();
        EXPECT_EQ(fetch(p, PRIOR, 0).rc, 85);
        EXPECT_EQ(cursor(p)->current_row, 0);
        EXPECT_EQ(fetch(p, RELATIVE, 0).rc, 85);
        EXPECT_EQ(ids(fetch(p, NEXT, 0)), "1 2 3 4 5");

        /* Off the start and back. */
        const int before = fetch(p, PRIOR, 0).rc;
        EXPECT_EQ(before, kind == KIND::MIXED ? 82 : 85);
        EXPECT_EQ(ids(fetch(p, NEXT, 0)), "1 2 3 4 5") << "NEXT after the start is FIRST";
        /* Off the end and back. */
        EXPECT_EQ(ids(fetch(p, LAST, 0)), "26 27 28 29 30");
        EXPECT_EQ(fetch(p, NEXT, 0).rc, kind == KIND::MIXED ? 82 : 86);
        EXPECT_EQ(ids(fetch(p, PRIOR, 0)), "26 27 28 29 30") << "PRIOR after the end is LAST";

        /* A new execution starts before the first row again. */
        EXPECT_EQ(ids(fetch(p, RELATIVE, -10)), "16 17 18 19 20");
        ASSERT_EQ(top()->DRV_CloseCursor(p), 0);
        ASSERT_EQ(top()->DRV_Execute(p), 0) << errors_of(p);
        EXPECT_EQ(ids(fetch(p, NEXT, 0)), "1 2 3 4 5");
    }
}

/* Rowset size 70,000 with the rowset limit off: every row, in chunks of
 * the backend's 16-bit fetch. */
TEST_F(FetchCases, RowsetOf70000Rows)
{
    psql("DROP TABLE IF EXISTS fc_big; CREATE TABLE fc_big (id int primary key, v int); "
         "INSERT INTO fc_big SELECT g, g % 97 FROM generate_series(1, 70010) g");
    opt_norowsetlimit = 1;
    uint32_t conn = open(SOURCE::PG);
    opt_norowsetlimit = 0;
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT id, v FROM fc_big ORDER BY id";
    for (uint32_t type : {0u, 1u, 3u}) {
        SCOPED_TRACE(type);
        uint32_t stmt = statement(conn, type);
        option(stmt, OPT_ROWSET_SIZE, 70000);
        ASSERT_EQ(cursor(stmt)->rowset_size, 70000u);
        ASSERT_EQ(top()->DRV_Prepare(stmt, sql.c_str()), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        GOT g = type == 0 ? fetch(stmt, NEXT, 0) : fetch(stmt, ABSOLUTE, 3);
        ASSERT_EQ(g.rc, 0) << errors_of(stmt);
        ASSERT_EQ(g.nrows, 70000u);
        ASSERT_EQ(g.rows.size(), 70000u);
        const int first = type == 0 ? 1 : 3;
        bool in_order = true;
        for (uint32_t i = 0; i < g.rows.size() && in_order; ++i)
            in_order = g.rows[i][0] == std::to_string(first + int(i)) &&
                       g.rows[i][1] == std::to_string((first + int(i)) % 97) && g.status[i] == 0;
        EXPECT_TRUE(in_order);
    }
}

/* Another session's changes, seen through ScrollFetch. */
TEST_F(FetchCases, ConcurrentChangesThroughScrollFetch)
{
    uint32_t conn = table("fc_c", 10);
    ASSERT_NE(conn, 0u);
    const std::string sql = "SELECT id, v, note FROM fc_c ORDER BY id";
    /* A deleted row: all NULL, status 1, in its place. */
    uint32_t k = scroller(conn, KIND::KEYSET, 1, 5, 0, sql, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ids(fetch(k, ABSOLUTE, 1)), "1 2 3 4 5");
    psql("DELETE FROM fc_c WHERE id = 3");
    GOT g = fetch(k, ABSOLUTE, 1);
    ASSERT_EQ(g.rc, 0) << errors_of(k);
    EXPECT_EQ(ids(g), "1 2 (null)/1 4 5");
    EXPECT_EQ(g.rows[2], (std::vector<std::string>{"(null)", "(null)", "(null)"}));
    EXPECT_EQ(g.rows[3], (std::vector<std::string>{"4", "40", "n4"}));
    EXPECT_EQ(ids(fetch(k, ABSOLUTE, 2)), "2 (null)/1 4 5 6");

    /* Values concurrency: the values cache is the rowset's rows as the
     * database holds them. */
    uint32_t v = scroller(conn, KIND::KEYSET, 4, 3, 0, sql, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    psql("UPDATE fc_c SET v = 99 WHERE id = 5");
    g = fetch(v, ABSOLUTE, 4);
    ASSERT_EQ(g.rc, 0) << errors_of(v);
    EXPECT_EQ(ids(g), "5 6 7");
    const ROWSET *cache = cursor(v)->values_cache;
    ASSERT_NE(cache, nullptr);
    Rows cached;
    for (uint32_t r = 0; r < cache->nrows; ++r)
        cached.push_back({cell_text(*cache, r, 0), cell_text(*cache, r, 1), cell_text(*cache, r, 2)});
    EXPECT_EQ(text_of(cached), text_of(g.rows));
    EXPECT_EQ(g.rows[0][1], "99");
}

/* A dynamic cursor of a source that keeps row versions: a row another
 * session changed comes back with status 2, once. */
TEST_F(FetchCases, RowVersionsMarkAChangedRow)
{
    psql("DROP TABLE IF EXISTS TVXRVC; CREATE TABLE TVXRVC (HCONN varchar(8), HCURS varchar(8), "
         "KEYVER varchar(32), ROWVER varchar(32))");
    test_layer::info_value(0x2201000B, 1);
    uint32_t conn = table("fc_rv", 6);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = scroller(conn, KIND::DYNAMIC, 1, 4, 0, "SELECT id, note FROM fc_rv ORDER BY id",
                             nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(cursor(stmt)->rvc_ctx.block, nullptr) << errors_of(stmt);
    EXPECT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4");
    psql("UPDATE fc_rv SET note = 'changed' WHERE id = 2");
    GOT g = fetch(stmt, FIRST, 0);
    EXPECT_EQ(ids(g), "1 2/2 3 4");
    EXPECT_EQ(g.rows[1][1], "changed");
    EXPECT_EQ(ids(fetch(stmt, FIRST, 0)), "1 2 3 4") << "the new version is recorded";
    top()->DRV_FreeCursor(stmt);
    stmts_.erase(std::remove(stmts_.begin(), stmts_.end(), stmt), stmts_.end());
    test_layer::reset_rules();
    psql("DROP TABLE TVXRVC");
}

/*
 * A dynamic cursor under lock on a source that locks with FOR UPDATE: the
 * suffix is cut from the end of the rowset query again, never out of the
 * client's literal, so that the values query finds the rowset's rows; the
 * rows stay locked while the client's transaction lasts.
 */
TEST_F(FetchCases, ForUpdateIsCutWhereItWasAppended)
{
    test_layer::info_value(0x22010007, 0);
    uint32_t conn = table("fc_u", 0);
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(run(conn, "INSERT INTO fc_u VALUES (1, 10, 'x'), (2, 20, 'a b'), "
                        "(3, 30, 'a FOR UPDATE b'), (4, 40, 'y')"),
              0);
    uint32_t off = 0, on = 1;
    ASSERT_EQ(test_layer::backend()->DRV_SetOption(conn, 0x22030000, &off), 0);
    uint32_t stmt = scroller(conn, KIND::DYNAMIC, 2, 5, 0,
                             "SELECT id, note FROM fc_u WHERE note <> 'a FOR UPDATE b' ORDER BY id",
                             nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cursor(stmt)->lock_by_update, 0u);
    GOT g = fetch(stmt, FIRST, 0);
    ASSERT_EQ(g.rc, 0) << errors_of(stmt);
    EXPECT_EQ(ids(g), "1 2 4");
    const std::string text = cursor(stmt)->scr.text2;
    EXPECT_NE(text.find("'a FOR UPDATE b'"), std::string::npos) << text;
    EXPECT_EQ(text.find(" FOR UPDATE", text.size() - 11), std::string::npos) << text;
    const std::string busy = psql(
        "DO 'BEGIN PERFORM 1 FROM fc_u WHERE id = 2 FOR UPDATE NOWAIT; RAISE WARNING ''free''; "
        "EXCEPTION WHEN lock_not_available THEN RAISE WARNING ''%'', SQLSTATE; END'");
    EXPECT_NE(busy.find("55P03"), std::string::npos) << busy;
    EXPECT_EQ(test_layer::backend()->DRV_Rollback(conn), 0);
    EXPECT_EQ(test_layer::backend()->DRV_SetOption(conn, 0x22030000, &on), 0);
    test_layer::reset_rules();
}

/* Text keys holding quotes, read back by key over a short last rowset (its
 * key list repeats the last key) and with a row deleted from it, on both
 * drivers and with values concurrency: the rows are the database's own. */
TEST_F(FetchCases, QuotedTextKeysAndAShortLastRowset)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        for (uint32_t concurrency : {1u, 4u}) {
            SCOPED_TRACE(std::string(source == SOURCE::PG ? "pg" : "sqlite") + " concurrency " +
                         std::to_string(concurrency));
            const std::string t = "fc_q" + std::to_string(concurrency);
            uint32_t conn = open(source);
            ASSERT_NE(conn, 0u);
            ask_capabilities(conn);
            run(conn, "DROP TABLE IF EXISTS " + t);
            ASSERT_EQ(run(conn, "CREATE TABLE " + t + " (name varchar(20) primary key, v int)"), 0);
            ASSERT_EQ(run(conn, "INSERT INTO " + t + " VALUES ('a''b', 1), ('O''Neil', 2), ('it''s', 3), "
                                "('plain', 4), ('q''''q', 5), ('z)', 6)"),
                      0);
            const std::string sql = "SELECT name, v FROM " + t + " ORDER BY name";
            const Rows oracle = query(conn, sql);
            ASSERT_EQ(oracle.size(), 6u);
            uint32_t stmt = scroller(conn, KIND::KEYSET, concurrency, 4, 0, sql, nullptr);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NE(cursor(stmt)->ksd, nullptr);
            ASSERT_EQ(cursor(stmt)->ksd->key_cols->count, 1u) << "one key column";
            GOT g = fetch(stmt, ABSOLUTE, 1);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            EXPECT_EQ(text_of(g.rows), text_of(Rows(oracle.begin(), oracle.begin() + 4)));
            g = fetch(stmt, ABSOLUTE, 5);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            EXPECT_EQ(text_of(g.rows), text_of(Rows(oracle.begin() + 4, oracle.end())));
            EXPECT_EQ(g.status, (std::vector<uint16_t>{0, 0, 3, 3}));
            const char *rowset_query = cursor(stmt)->scr.text2;
            EXPECT_NE(std::string(rowset_query ? rowset_query : "").find(" IN ( ?, ?, ?, ? )"),
                      std::string::npos)
                << "the keys as a list";
            ASSERT_EQ(oracle[4][0], "q''q");
            ASSERT_EQ(run(conn, "DELETE FROM " + t + " WHERE name = 'q''''q'"), 0);
            g = fetch(stmt, ABSOLUTE, 4);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            EXPECT_EQ(ids(g), oracle[3][0] + " (null)/1 z)");
            ASSERT_EQ(g.rows.size(), 3u);
            EXPECT_EQ(g.rows[2], (std::vector<std::string>{"z)", oracle[5][1]}));
            if (concurrency == 4) {
                EXPECT_EQ(cached_ids(stmt), (std::vector<std::string>{oracle[3][0], "(null)", "z)"}))
                    << "the deleted row in its place";
            }
        }
    }
}

/* A changed sort value reorders the re-selected rows: each row stays in the
 * slot of its own key, and a positioned delete removes the row its slot
 * shows. The change comes from another statement and from the cursor's
 * own SetPos update. */
TEST_F(FetchCases, RowsStayAtTheirKeysWhenTheSortValueChanges)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        for (KIND kind : {KIND::KEYSET, KIND::MIXED}) {
            for (uint32_t concurrency : {1u, 2u, 4u}) {
                /* SQLite locks by nothing a second session would wait for. */
                if (concurrency == 2 && source == SOURCE::SQLITE)
                    continue;
                SCOPED_TRACE(std::string(source_name(source)) + " " + kind_name(kind) +
                             " concurrency " + std::to_string(concurrency));
                uint32_t conn = open(source);
                ASSERT_NE(conn, 0u);
                ask_capabilities(conn);
                run(conn, "DROP TABLE IF EXISTS fc_srt");
                ASSERT_EQ(run(conn, "CREATE TABLE fc_srt (id int primary key, name varchar(10))"), 0);
                ASSERT_EQ(run(conn, "INSERT INTO fc_srt VALUES (1, 'a'), (2, 'b'), (3, 'c'), "
                                    "(4, 'd'), (5, 'e'), (6, 'f')"),
                          0);
                const std::string sql = "SELECT id, name FROM fc_srt ORDER BY name";
                uint32_t stmt = scroller(conn, kind, concurrency, 3, 6, sql, nullptr);
                ASSERT_FALSE(HasFatalFailure());
                auto first = [&] { return kind == KIND::MIXED ? fetch(stmt, FIRST, 0) : fetch(stmt, ABSOLUTE, 1); };
                GOT g = first();
                ASSERT_EQ(g.rc, 0) << errors_of(stmt);
                EXPECT_EQ(text_of(g.rows), "1|a\n2|b\n3|c\n");
                ASSERT_EQ(run(conn, "UPDATE fc_srt SET name = 'z' WHERE id = 1"), 0);
                g = first();
                ASSERT_EQ(g.rc, 0) << errors_of(stmt);
                EXPECT_EQ(text_of(g.rows), "1|z\n2|b\n3|c\n") << "each row at its key";
                {
                    /* The statement describes the client's columns only. */
                    uint16_t count = 0;
                    COLDESC *descs = nullptr;
                    EXPECT_EQ(top()->DRV_GetColDescs(stmt, &count, &descs), 0) << errors_of(stmt);
                    EXPECT_EQ(count, 2u);
                    RS_FreeColDescs(descs, count);
                    ROWSET shape{};
                    /* A closed cursor has no result to describe. */
                    if (top()->DRV_DescribeCols(stmt, &count, &descs, &shape) == 0) {
                        EXPECT_EQ(count, 2u);
                    }
                    RS_FreeColDescs(descs, count);
                    RS_Free(&shape);
                }
                if (concurrency == 4) {
                    EXPECT_EQ(cached_ids(stmt), (std::vector<std::string>{"1", "2", "3"}));
                }
                ASSERT_EQ(run(conn, "UPDATE fc_srt SET name = 'y' WHERE id = 2"), 0);
                ASSERT_EQ(run(conn, "DELETE FROM fc_srt WHERE id = 3"), 0);
                g = first();
                ASSERT_EQ(g.rc, 0) << errors_of(stmt);
                EXPECT_EQ(ids(g), "1 2 (null)/1");
                EXPECT_EQ(text_of(Rows(g.rows.begin(), g.rows.begin() + 2)), "1|z\n2|y\n");
                if (kind == KIND::KEYSET && concurrency == 4) {
                    /* By bookmark too (rows of the rowset whose values the
                     * cursor holds): each row at its bookmark's place. */
                    FETCHBLOCK *fb = nullptr;
                    uint16_t processed = 0, *statuses = nullptr;
                    const uint32_t marks[] = {2, 1};
                    EXPECT_EQ(top()->DRV_BulkOperations(stmt, 7, marks, 2, nullptr, nullptr, 0,
                                                        &statuses, &processed, &fb),
                              0)
                        << errors_of(stmt);
                    free(statuses);
                    ASSERT_NE(fb, nullptr);
                    Rows rows;
                    for (uint32_t r = 0; r < fb->rows->nrows; ++r)
                        rows.push_back({cell_text(*fb->rows, r, 0), cell_text(*fb->rows, r, 1)});
                    RS_FreeFetchBlock(&fb);
                    EXPECT_EQ(text_of(rows), "2|y\n1|z\n");
                    ASSERT_FALSE(HasFatalFailure());
                }
                if (concurrency == 4) {
                    EXPECT_EQ(cached_ids(stmt), (std::vector<std::string>{"1", "2", "(null)"}));
                }
                if (concurrency != 1) {
                    uint16_t *st = nullptr;
                    uint32_t n = 0;
                    ASSERT_EQ(top()->DRV_SetPos(stmt, 2, 3, 0, &st, &n, text_rows(3, ""), nullptr, 0), 0)
                        << errors_of(stmt);
                    free(st);
                    EXPECT_EQ(query(conn, "SELECT id, name FROM fc_srt ORDER BY id"),
                              (Rows{{"1", "z"}, {"4", "d"}, {"5", "e"}, {"6", "f"}}))
                        << "the row slot 2 showed is the one deleted";
                }
                EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
            }
        }
    }
}

/* The rowset size grown and shrunk between fetches: every fetch is the
 * model's rowset of the new size and the values the cursor compares with
 * are those of its rows, also after a row vanished around the change. */
TEST_F(FetchCases, RowsetSizeChangedBetweenFetches)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        for (KIND kind : {KIND::KEYSET, KIND::MIXED}) {
            for (uint32_t concurrency : {1u, 4u}) {
                SCOPED_TRACE(std::string(source_name(source)) + " " + kind_name(kind) +
                             " concurrency " + std::to_string(concurrency));
                uint32_t conn = table("fc_rsz", 20, source);
                ASSERT_NE(conn, 0u);
                uint32_t stmt = scroller(conn, kind, concurrency, 3, 10,
                                         "SELECT id, v, note FROM fc_rsz ORDER BY id", nullptr);
                ASSERT_FALSE(HasFatalFailure());
                auto at = [&](int32_t row) {
                    return kind == KIND::MIXED ? fetch(stmt, row == 1 ? FIRST : NEXT, 0)
                                               : fetch(stmt, ABSOLUTE, row);
                };
                auto check = [&](const GOT &g, const std::string &want) {
                    ASSERT_EQ(g.rc, 0) << errors_of(stmt);
                    EXPECT_EQ(ids(g), want);
                    if (concurrency != 4)
                        return;
                    std::vector<std::string> seen;
                    for (const auto &r : g.rows)
                        seen.push_back(r[0]);
                    EXPECT_EQ(cached_ids(stmt), seen) << "the values of the rowset's rows";
                };
                check(at(1), "1 2 3");
                option(stmt, OPT_ROWSET_SIZE, 5);
                check(at(1), "1 2 3 4 5");
                check(at(6), "6 7 8 9 10");
                ASSERT_EQ(run(conn, "DELETE FROM fc_rsz WHERE id = 2"), 0);
                option(stmt, OPT_ROWSET_SIZE, 2);
                check(at(1), "1 (null)/1");
                option(stmt, OPT_ROWSET_SIZE, 4);
                check(at(1), "1 (null)/1 3 4");
                if (concurrency == 4) {
                    auto *columns = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
                    columns[0] = 3;
                    uint16_t *st = nullptr;
                    uint32_t n = 0;
                    EXPECT_EQ(top()->DRV_SetPos(stmt, 4, 2, 0, &st, &n, text_rows(1, "moved"), columns, 1), 0)
                        << errors_of(stmt);
                    free(st);
                    EXPECT_EQ(query(conn, "SELECT note FROM fc_rsz WHERE id = 4"), (Rows{{"moved"}}));
                }
                EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
            }
        }
    }
}

/* A mixed cursor near the end of its result: from every rowset start of
 * the last windows, NEXT and PRIOR to the ends give the model's rowsets,
 * and NEXT runs out only after the last row. */
TEST_F(FetchCases, MixedCursorReachesTheLastRowFromEveryStart)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        SCOPED_TRACE(source_name(source));
        const int N = 300, R = 7, K = 20;
        uint32_t conn = table("fc_end", N, source);
        ASSERT_NE(conn, 0u);
        uint32_t stmt = scroller(conn, KIND::MIXED, 1, R, K, "SELECT id, v FROM fc_end ORDER BY id",
                                 nullptr);
        ASSERT_FALSE(HasFatalFailure());
        auto want = [&](int64_t from) {
            std::string out;
            for (int64_t i = from; i < std::min<int64_t>(N, from + R); ++i)
                out += (i > from ? " " : "") + std::to_string(i + 1);
            return out;
        };
        for (int start = N - 3 * K; start < N; ++start) {
            SCOPED_TRACE("from row " + std::to_string(start + 1));
            MODEL model{MODEL::BEFORE, 0, N, R, K, KIND::MIXED};
            std::string trail = "FIRST";
            GOT g = fetch(stmt, FIRST, 0);
            model.move(FIRST, 0);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            g = fetch(stmt, RELATIVE, start);
            MODEL::WANT w = model.move(RELATIVE, start);
            trail += " RELATIVE:" + std::to_string(start);
            ASSERT_EQ(g.rc, w.rc) << trail;
            ASSERT_EQ(ids(g), want(w.from)) << trail;
            for (int step = 0; step < 2 * K / R + 2; ++step) {
                const uint16_t type = step % 5 == 3 ? PRIOR : NEXT;
                trail += std::string(" ") + move_name(type);
                g = fetch(stmt, type, 0);
                w = model.move(type, 0);
                ASSERT_EQ(g.rc, w.rc) << trail << "\n" << errors_of(stmt);
                if (w.rc == 0)
                    ASSERT_EQ(ids(g), want(w.from)) << trail;
                else
                    break;
            }
        }
        /* Past the end and back inside the window by RELATIVE, which
         * counts from the last rowset read: NEXT goes on from there. */
        for (int back = 1; back < K; ++back) {
            SCOPED_TRACE("LAST RELATIVE:10 RELATIVE:-" + std::to_string(back) + " NEXT");
            ASSERT_EQ(fetch(stmt, LAST, 0).rc, 0) << errors_of(stmt);
            ASSERT_EQ(fetch(stmt, RELATIVE, 10).rc, 82);
            GOT g = fetch(stmt, RELATIVE, -back);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            const int64_t at = N - R - back;
            ASSERT_EQ(ids(g), want(at));
            g = fetch(stmt, NEXT, 0);
            if (at + R >= N) {
                EXPECT_EQ(g.rc, 82);
                continue;
            }
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            EXPECT_EQ(ids(g), want(at + R));
        }
        /* Seeded walks near the end. */
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::mt19937 rng(seed);
            MODEL model{MODEL::BEFORE, 0, N, R, K, KIND::MIXED};
            std::string trail = "LAST";
            GOT g = fetch(stmt, LAST, 0);
            model.move(LAST, 0);
            for (int step = 0; step < 80; ++step) {
                uint16_t type = NEXT;
                int32_t o = 0;
                switch (rng() % 4) {
                case 0: type = NEXT; break;
                case 1: type = PRIOR; break;
                default: type = RELATIVE; o = int32_t(rng() % 61) - 30; break;
                }
                if (model.where != MODEL::AT && type == RELATIVE)
                    type = model.where == MODEL::AFTER ? PRIOR : NEXT;
                if (model.where == MODEL::AT && model.s < 200) {
                    type = RELATIVE;
                    o = 250 - int32_t(model.s);
                }
                trail += std::string(" ") + move_name(type) + (type == RELATIVE ? ":" + std::to_string(o) : "");
                g = fetch(stmt, type, o);
                MODEL::WANT w = model.move(type, o);
                ASSERT_EQ(g.rc, w.rc) << trail << "\n" << errors_of(stmt);
                if (w.rc == 0) {
                    ASSERT_EQ(ids(g), want(w.from)) << trail;
                }
            }
        }
        /* Back from the end by PRIOR, then forward again. */
        for (int back = 1; back <= 3 * K / R + 1; ++back) {
            MODEL model{MODEL::BEFORE, 0, N, R, K, KIND::MIXED};
            std::string trail = "LAST";
            GOT g = fetch(stmt, LAST, 0);
            model.move(LAST, 0);
            ASSERT_EQ(g.rc, 0) << errors_of(stmt);
            for (int step = 0; step < back + 3 * K / R + 2; ++step) {
                const uint16_t type = step < back ? PRIOR : NEXT;
                trail += std::string(" ") + move_name(type);
                g = fetch(stmt, type, 0);
                MODEL::WANT w = model.move(type, 0);
                ASSERT_EQ(g.rc, w.rc) << trail << "\n" << errors_of(stmt);
                if (w.rc == 0)
                    ASSERT_EQ(ids(g), want(w.from)) << trail;
                else
                    break;
            }
        }
        EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
    }
}

/* SetParamInfo is optional: a client parameter sent by SetParamData alone
 * serves every road that carries it (key query, rowset and values queries,
 * seeks, bookmark fetches), with the type of its own row set. */
TEST_F(FetchCases, ClientParametersWithoutDescriptions)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        uint32_t conn = table("fc_np", 30, source);
        ASSERT_NE(conn, 0u);
        const Rows oracle = query(conn, "SELECT id, v, note FROM fc_np WHERE id > 4 ORDER BY v DESC, id");
        for (KIND kind : {KIND::KEYSET, KIND::MIXED, KIND::DYNAMIC, KIND::STATIC}) {
            for (uint32_t concurrency : {1u, 4u}) {
                SCOPED_TRACE(std::string(source_name(source)) + " " + kind_name(kind) +
                             " concurrency " + std::to_string(concurrency));
                const int32_t four = 4;
                const std::string sql = "SELECT id, v, note FROM fc_np WHERE id > ? ORDER BY v DESC" +
                                        std::string(kind == KIND::STATIC ? ", id" : "");
                uint32_t stmt = scroller(conn, kind, concurrency, 5, 10, sql, &four, false);
                ASSERT_FALSE(HasFatalFailure());
                const bool absolute = kind == KIND::KEYSET || kind == KIND::STATIC;
                for (int64_t at = 0; at < int64_t(oracle.size()); at += 5) {
                    GOT g = absolute ? fetch(stmt, ABSOLUTE, int32_t(at + 1))
                                     : fetch(stmt, at == 0 ? FIRST : NEXT, 0);
                    ASSERT_EQ(g.rc, 0) << "row " << at + 1 << ": " << errors_of(stmt);
                    const Rows want(oracle.begin() + at,
                                    oracle.begin() + std::min<int64_t>(oracle.size(), at + 5));
                    EXPECT_EQ(text_of(g.rows), text_of(want)) << "row " << at + 1;
                }
                GOT g = fetch(stmt, kind == KIND::MIXED || kind == KIND::DYNAMIC ? PRIOR : ABSOLUTE, 1);
                ASSERT_EQ(g.rc, 0) << errors_of(stmt);
                if (absolute && concurrency == 4) {
                    /* Rows by bookmark: the absolute numbers 3 and 1. */
                    FETCHBLOCK *fb = nullptr;
                    uint16_t processed = 0, *statuses = nullptr;
                    const uint32_t marks[] = {3, 1};
                    const int rc = top()->DRV_BulkOperations(stmt, 7, marks, 2, nullptr, nullptr, 0,
                                                             &statuses, &processed, &fb);
                    free(statuses);
                    EXPECT_EQ(rc, 0) << errors_of(stmt);
                    if (fb) {
                        EXPECT_EQ(cell_text(*fb->rows, 0, 0), oracle[2][0]);
                        EXPECT_EQ(cell_text(*fb->rows, 1, 0), oracle[0][0]);
                        RS_FreeFetchBlock(&fb);
                    }
                }
                EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
            }
        }
    }
}

/* Long-text select items (a TEXT column; on PostgreSQL also upper() of it
 * and a literal) come whole on every cursor kind, as the database has
 * them. */
TEST_F(FetchCases, LongTextSelectItems)
{
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        uint32_t conn = open(source);
        ASSERT_NE(conn, 0u);
        ask_capabilities(conn);
        run(conn, "DROP TABLE IF EXISTS fc_txt");
        ASSERT_EQ(run(conn, "CREATE TABLE fc_txt (id int primary key, t text)"), 0);
        std::string insert = "INSERT INTO fc_txt VALUES ";
        for (int i = 1; i <= 12; ++i)
            insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'text " +
                      std::string(size_t(i) * 37, char('a' + i)) + "')";
        ASSERT_EQ(run(conn, insert), 0);
        std::vector<std::string> lists = {"id, t"};
        if (source == SOURCE::PG)
            lists.push_back("id, upper(t), 'lit'");
        for (const std::string &list : lists) {
            const std::string sql = "SELECT " + list + " FROM fc_txt ORDER BY id";
            const Rows oracle = query(conn, sql);
            ASSERT_EQ(oracle.size(), 12u);
            for (KIND kind : {KIND::KEYSET, KIND::MIXED, KIND::DYNAMIC, KIND::STATIC}) {
                SCOPED_TRACE(std::string(source_name(source)) + " " + kind_name(kind) + " " + list);
                uint32_t stmt = scroller(conn, kind, 1, 5, 10, sql, nullptr);
                ASSERT_FALSE(HasFatalFailure());
                const bool absolute = kind == KIND::KEYSET || kind == KIND::STATIC;
                for (int64_t at = 0; at < 12; at += 5) {
                    GOT g = absolute ? fetch(stmt, ABSOLUTE, int32_t(at + 1))
                                     : fetch(stmt, at == 0 ? FIRST : NEXT, 0);
                    ASSERT_EQ(g.rc, 0) << "row " << at + 1 << ": " << errors_of(stmt);
                    const Rows want(oracle.begin() + at, oracle.begin() + std::min<int64_t>(12, at + 5));
                    EXPECT_EQ(text_of(g.rows), text_of(want)) << "row " << at + 1;
                }
                EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
            }
        }
    }
}

/* Client markers ahead of the key conditions (a derived table, the select
 * list) cannot follow the key values: such a statement is served static
 * read-only (Prepare answers 75) with the database's own rows; markers in
 * the WHERE clause keep the cursor asked for. */
TEST_F(FetchCases, MarkersAheadOfTheKeyConditions)
{
    struct CASE {
        const char *name, *sql, *oracle;
        bool served_static;
    };
    const CASE cases[] = {
        {"derived table", "SELECT id, a FROM (SELECT id, a, z FROM fc_mk WHERE z = ?) x ORDER BY id",
         "SELECT id, a FROM fc_mk WHERE z = 2 ORDER BY id", true},
        {"select list", "SELECT id, CASE WHEN id > ? THEN 'big' ELSE 'small' END FROM fc_mk ORDER BY id",
         "SELECT id, CASE WHEN id > 2 THEN 'big' ELSE 'small' END FROM fc_mk ORDER BY id", true},
        {"where clause", "SELECT id, a FROM fc_mk WHERE z <> ? ORDER BY id",
         "SELECT id, a FROM fc_mk WHERE z <> 2 ORDER BY id", false},
    };
    for (SOURCE source : {SOURCE::PG, SOURCE::SQLITE}) {
        uint32_t conn = open(source);
        ASSERT_NE(conn, 0u);
        ask_capabilities(conn);
        run(conn, "DROP TABLE IF EXISTS fc_mk");
        ASSERT_EQ(run(conn, "CREATE TABLE fc_mk (id int primary key, a varchar(10), z int)"), 0);
        ASSERT_EQ(run(conn, "INSERT INTO fc_mk VALUES (1, 'a', 2), (2, 'b', 1), (3, 'c', 2), "
                            "(4, 'd', 2), (5, 'e', 1)"),
                  0);
        for (const CASE &k : cases) {
            const Rows oracle = query(conn, k.oracle);
            for (KIND kind : {KIND::KEYSET, KIND::MIXED, KIND::DYNAMIC}) {
                for (uint32_t concurrency : {1u, 4u}) {
                    SCOPED_TRACE(std::string(source_name(source)) + " " + k.name + " " +
                                 kind_name(kind) + " concurrency " + std::to_string(concurrency));
                    const uint32_t type = kind == KIND::DYNAMIC ? 2 : 1;
                    uint32_t stmt = statement(conn, type);
                    ASSERT_NE(stmt, 0u);
                    option(stmt, OPT_CONCURRENCY, concurrency);
                    option(stmt, OPT_ROWSET_SIZE, 2);
                    if (kind == KIND::MIXED)
                        option(stmt, OPT_KEYSET_SIZE, 4);
                    EXPECT_EQ(top()->DRV_Prepare(stmt, k.sql), k.served_static ? 75 : 0)
                        << errors_of(stmt);
                    SCS_CURSOR *c = cursor(stmt);
                    EXPECT_EQ(c->cursor_type, k.served_static ? 3u : type);
                    const int32_t two = 2;
                    EXPECT_EQ(top()->DRV_SetParamData(stmt, int_param(two)), 0) << errors_of(stmt);
                    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
                    const bool absolute = c->cursor_type == 3 || kind == KIND::KEYSET;
                    Rows got;
                    for (int i = 0; i < 5; ++i) {
                        GOT g = absolute ? fetch(stmt, ABSOLUTE, 1 + 2 * i)
                                         : fetch(stmt, i == 0 ? FIRST : NEXT, 0);
                        if (g.rc != 0) {
                            EXPECT_TRUE(g.rc == 82 || g.rc == 86) << g.rc << " " << errors_of(stmt);
                            break;
                        }
                        for (size_t r = 0; r < g.rows.size(); ++r) {
                            EXPECT_EQ(g.status[r], 0) << "row " << got.size() + 1;
                            got.push_back(g.rows[r]);
                        }
                    }
                    EXPECT_EQ(text_of(got), text_of(oracle));
                    EXPECT_EQ(top()->DRV_FreeCursor(stmt), 0);
                }
            }
        }
    }
}

}  // namespace
