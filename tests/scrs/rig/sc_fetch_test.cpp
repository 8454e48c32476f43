/*
 * The scrolling fetch engines on the rig's PostgreSQL and SQLite: seeded
 * walks of keyset-driven, mixed, dynamic and static cursors compared at
 * every move with a model over the query's fully ordered result (read once
 * from the database itself), the engines' own edge cases, concurrent
 * changes seen through ScrollFetch, and the mended faults.
 */
#include "scrs/rig/scsrig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "scrs/ks.h"
#include "scrs/rsops.h"
#include "scrs/sc_fetch.h"
#include "scrs/scsint.h"

namespace {

constexpr uint16_t NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, RELATIVE = 6, ABSOLUTE = 0;
constexpr unsigned SLOT_PREPARE = 12, SLOT_EXECUTE = 13;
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
                      const std::string &sql, const int32_t *param)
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
            EXPECT_EQ(top()->DRV_SetParamInfo(stmt, 1, &desc), 0) << errors_of(stmt);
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
         * from the last rowset read: not walked. */
        if (!absolute_kind && model.where == MODEL::AFTER && type == RELATIVE)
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
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeded, ScrollWalk, ::testing::ValuesIn(walk_cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
