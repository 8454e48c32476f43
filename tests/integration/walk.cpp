/*
 * Model walks of scrollable cursors through an agent (walk.h).
 */
#include "integration/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

/* A fetched cell as text, as JDBC's getString gives it. */
std::string cell(const tvxc::Column &c, uint32_t r)
{
    // The NULL test comes before the bytes are looked at. A character value that really holds the
    // text NULL gives the same cell, so the two cannot be told apart here.
    if (c.indicators[r] == 0xFFFF)
        return "NULL";
    const std::string &v = c.values[r];
    // The type of the argument sets the width and sign. At most sizeof n bytes are copied, so a
    // longer value cannot write past n, and a shorter one leaves the remaining bytes 0. An int8_t
    // is promoted, so it prints as a number and not as a character.
    auto number = [&](auto zero) {
        decltype(zero) n = 0;
        memcpy(&n, v.data(), v.size() < sizeof n ? v.size() : sizeof n);
        return std::to_string(n);
    };
    switch (c.type) {
    case 3: return number(int8_t{});
    case 4: return number(int16_t{});
    case 5: return number(int32_t{});
    case 7: return number(uint16_t{});
    case 8: return number(uint32_t{});
    // Any other type is read as characters up to its first NUL byte; whatever follows that byte is
    // dropped.
    default: return std::string(v.c_str());
    }
}

std::string rows_text(const tvxc::RowSet &rows)
{
    std::string out;
    for (uint32_t r = 0; r < rows.rows; ++r) {
        // The separator goes before every column but the first, while 0x1e ends every row, the
        // last one too. No rows therefore give an empty text, and texts of single rows can be
        // joined to form the text of a block.
        for (size_t c = 0; c < rows.columns.size(); ++c)
            out += (c ? "\x1f" : "") + cell(rows.columns[c], r);
        out += "\x1e";
    }
    return out;
}

tvxc::RowSet integer_row(int32_t value)
{
    tvxc::RowSet set;
    set.rows = 1;
    set.columns.resize(1);
    set.columns[0].type = 5;
    set.columns[0].width = 4;
    // The value travels as its four raw bytes in the host's byte order, which is how cell() reads
    // a type 5 value back.
    set.columns[0].push(std::string(reinterpret_cast<const char *>(&value), 4));
    return set;
}

tvxc::InfoVal number(int32_t n)
{
    tvxc::InfoVal v;
    v.kind = 2;
    v.number = n;
    return v;
}

/* The rows of a fetched block in the reader's form, each row's status
 * after a slash when it is not 0. */
std::string block_text(const tvxc::FetchBlockResult &got)
{
    // A missing block gets a text of its own, since a block of no rows gives the empty one.
    if (!got.block)
        return "(no block)";
    std::string out;
    const tvxc::RowSet &rows = got.block->rows;
    // Both counts bound the loop: nrows is what the answer claims, rows.rows what the block holds.
    for (uint32_t r = 0; r < got.nrows && r < rows.rows; ++r) {
        for (size_t c = 0; c < rows.columns.size(); ++c)
            out += (c ? "\x1f" : "") + cell(rows.columns[c], r);
        // A row without a status entry counts as status 0. The expected texts of a walk have no
        // slash, so any other status on a returned row makes the comparison fail.
        if (r < got.block->statuses.size() && got.block->statuses[r] != 0)
            out += "/" + std::to_string(got.block->statuses[r]);
        out += "\x1e";
    }
    return out;
}


const char *move_name(uint16_t type)
{
    switch (type) {
    case F_NEXT: return "NEXT";
    case F_FIRST: return "FIRST";
    case F_LAST: return "LAST";
    case F_PRIOR: return "PRIOR";
    case F_RELATIVE: return "RELATIVE";
    default: return "ABSOLUTE";
    }
}


const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::keyset: return "keyset";
    case Kind::mixed: return "mixed";
    case Kind::dynamic: return "dynamic";
    default: return "static";
    }
}

namespace {

/*
 * The model of a walk: a position (before the start, at a rowset start s,
 * after the end) over the n rows of the ordered result, and what each move
 * gives. Mixed and dynamic cursors move by fetch type; keyset-driven and
 * static ones by the absolute row a client computes for the move (1 or more
 * from the start, 0 the last rowset, negative from the end). A mixed
 * cursor's window answers 82 for no data at either end.
 */
struct WalkModel {
    // walk_cursor fills these members by position (where, s, n, r, k, kind), so their order must
    // not change without that initializer.
    enum { BEFORE, AT, AFTER } where = BEFORE;
    // Start of the last rowset given, counted from 0. nodata leaves it alone, so it outlives a
    // move past either end, and a relative move after the end still counts from it.
    int64_t s = 0;
    int64_t n, r, k;
    Kind kind;

    struct Want {
        uint32_t rc;
        int64_t from, to;  /* rows [from, to) */
    };

    // Running off an end gives no rows but still moves the position: after a NEXT past the end,
    // PRIOR gives the last rowset and not the one before it.
    Want nodata(bool forward)
    {
        where = forward ? AFTER : BEFORE;
        if (kind == Kind::mixed)
            return {82, 0, 0};
        return {forward ? 86u : 85u, 0, 0};
    }
    Want at(int64_t start)
    {
        where = AT;
        s = start;
        // The end is cut to n, so a rowset near the end is short: with n 300 and r 7, start 299
        // gives the single row [299, 300).
        return {0, start, std::min(n, start + r)};
    }
    Want absolute(int64_t row)
    {
        // Turns the client's row into a start counted from 0. With n 300 and r 7: row 1 gives 0,
        // row 0 gives 293, row -1 gives 299 and row -300 gives 0. Row -301 gives -1, before the
        // start, and row 301 gives 300, after the end.
        const int64_t r0 = row >= 1 ? row - 1 : row == 0 ? std::max<int64_t>(0, n - r) : n + row;
        if (r0 < 0)
            return nodata(false);
        if (r0 > n - 1)
            return nodata(true);
        return at(r0);
    }
    Want move(uint16_t type, int64_t o)
    {
        switch (type) {
        case F_FIRST: return at(0);
        case F_LAST: return at(std::max<int64_t>(0, n - r));
        case F_NEXT:
            if (where == BEFORE)
                return at(0);
            // With n 300 and r 7, a rowset at 293 ends exactly at the last row, so NEXT is past
            // the end; from 292 it still gives the one row at 299.
            if (where == AFTER || s + r >= n)
                return nodata(true);
            return at(s + r);
        case F_PRIOR:
            if (where == AFTER)
                return at(std::max<int64_t>(0, n - r));
            // Already before the start: the answer is 85 for a mixed cursor too, not the 82 of
            // nodata, and the position stays. The relative move below does the same for an offset
            // of 0 or less.
            if (where == BEFORE)
                return {85, 0, 0};
            if (s == 0)
                return nodata(false);
            // A step that would pass the start is cut to it, so from s 3 with r 7 the new rowset
            // begins at 0 and overlaps the old one.
            return at(std::max<int64_t>(0, s - r));
        default: {
            if (where == BEFORE) {
                if (o <= 0)
                    return {85, 0, 0};
                // From before the start, offset o means row o counted from 1: offset 222 gives
                // start 221.
                return o - 1 >= n ? nodata(true) : at(o - 1);
            }
            const int64_t t = s + o;
            if (t >= n)
                return nodata(true);
            if (t < 0) {
                /* A move back past the start keeps the first rowset while
                 * its seek still reaches a row. */
                const int64_t reach = kind == Kind::mixed ? k : r;
                // Example with r 7 and k 20: from s 5, offset -20 gives t -15. A mixed cursor
                // reaches 5 rows past the start and gets the first rowset; a dynamic one ends at
                // -8 and is before the start.
                return t + reach > 0 ? at(0) : nodata(false);
            }
            return at(t);
        }
        }
    }
};

}  // namespace

/* The seeded moves of a walk over n rows; keyset-driven and static cursors
 * (absolute_kind) also move to absolute rows. */
std::vector<std::pair<uint16_t, int32_t>> seeded_moves(unsigned seed, int64_t n, bool absolute_kind)
{
    // The standard fixes the output of mt19937, and plain remainders are used instead of library
    // distributions, so a seed names the same moves on every platform and a failing walk can be
    // repeated.
    std::mt19937 rng(seed);
    const int32_t offsets[] = {0, 1, -1, 4, -4, 5, -5, 6, -6, 19, -19, 20, -20, 21, -21, 45, -45};
    std::vector<std::pair<uint16_t, int32_t>> moves;
    for (int i = 0; i < 60; ++i) {
        const uint16_t types[] = {F_FIRST, F_LAST,     F_NEXT,     F_NEXT,    F_PRIOR,
                                  F_PRIOR, F_RELATIVE, F_RELATIVE, F_ABSOLUTE};
        // NEXT, PRIOR and RELATIVE stand twice in the nine entries, so they come about twice as
        // often as the others.
        uint16_t m = types[rng() % 9];
        int32_t o = 0;
        if (m == F_RELATIVE)
            o = offsets[rng() % 17];
        if (m == F_ABSOLUTE) {
            // The first and last rows, one step past each end and the last rowset, then a random
            // row counted from either end. n must be at least 1, because it is the divisor here.
            const int32_t rows[] = {1,
                                    0,
                                    -1,
                                    static_cast<int32_t>(n),
                                    static_cast<int32_t>(n) + 1,
                                    -static_cast<int32_t>(n),
                                    -static_cast<int32_t>(n) - 1,
                                    static_cast<int32_t>(rng() % n) + 1,
                                    -static_cast<int32_t>(rng() % n) - 1};
            o = rows[rng() % 9];
        }
        // Replaced only after the row was drawn, so both sorts of cursor use up the same random
        // numbers and otherwise make the same moves for a seed and n.
        if (m == F_ABSOLUTE && !absolute_kind)
            m = F_FIRST;
        moves.push_back({m, o});
    }
    return moves;
}


/*
 * Opens the cursor, executes it and makes the moves: every rowset, its
 * statuses, the answer and the row count against the n rows of the ordered
 * result (one text per row, in the reader's form).
 */
void walk_cursor(tvxc::Client &client, uint32_t conn, const WalkCursor &w,
                 const std::vector<std::string> &ordered,
                 const std::vector<std::pair<uint16_t, int32_t>> &moves)
{
    auto errors = [&](uint32_t handle) { return client.ErrorTexts(handle); };
    auto info = [&](uint32_t handle, uint32_t code) {
        tvxc::InfoVal v;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this lambda
        // cannot do.
        EXPECT_EQ(client.GetInfo(handle, code, &v), 0u) << errors(handle);
        return static_cast<uint32_t>(v.number);
    };
    const auto N = static_cast<int64_t>(ordered.size());
    const uint32_t R = w.r, K = w.k;
    // Keyset and mixed cursors are both asked for as type 1. What makes one mixed is the keyset
    // size set below, which is left unset for the others.
    const uint32_t type = w.kind == Kind::dynamic ? 2 : w.kind == Kind::stat ? 3 : 1;
    uint32_t stmt = 0;
    ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u) << errors(conn);
    ASSERT_EQ(client.SetOption(stmt, 0x32030006, number(static_cast<int32_t>(type))), 0u)
        << errors(stmt);
    ASSERT_EQ(client.SetOption(stmt, 0x32030007, number(static_cast<int32_t>(w.concurrency))), 0u)
        << errors(stmt);
    ASSERT_EQ(client.SetOption(stmt, 0x32030009, number(static_cast<int32_t>(R))), 0u)
        << errors(stmt);
    if (w.kind == Kind::mixed) {
        ASSERT_EQ(client.SetOption(stmt, 0x32030008, number(static_cast<int32_t>(K))), 0u)
            << errors(stmt);
    }
    ASSERT_EQ(client.Prepare(stmt, w.sql), 0u) << errors(stmt);
    // A cursor served with another type or concurrency would follow other rules than the model, so
    // this is settled before any move is made.
    ASSERT_EQ(info(stmt, 0x32030006), type) << "served as asked";
    ASSERT_EQ(info(stmt, 0x32030007), w.concurrency) << "served as asked";
    if (w.param) {
        if (w.describe) {
            tvxc::ParamDesc desc;
            desc.sql_type = 4;
            desc.c_type = 4;
            desc.precision = 10;
            desc.kind = 1;
            ASSERT_EQ(client.SetParamInfo(stmt, {desc}), 0u) << errors(stmt);
        }
        tvxc::RowSet key = integer_row(*w.param);
        ASSERT_EQ(client.SetParamData(stmt, &key), 0u) << errors(stmt);
    }
    ASSERT_EQ(client.Execute(stmt), 0u) << errors(stmt);

    WalkModel model{WalkModel::BEFORE, 0, N, R, K, w.kind};
    const bool absolute_kind = w.kind == Kind::keyset || w.kind == Kind::stat;
    std::string trail;
    std::vector<int64_t> bookmarks;  /* rows seen, by absolute number */
    for (auto [move, o] : moves) {
        /* After the end a relative move of a mixed or dynamic cursor
         * counts from the last rowset read: not walked. */
        if (!absolute_kind && model.where == WalkModel::AFTER && move == F_RELATIVE &&
            !w.relative_after_end)
            move = F_PRIOR;
        uint16_t sent = move;
        int32_t row = o;
        WalkModel::Want want{};
        if (absolute_kind) {
            /* The move as a client's absolute row; now and then a
             * bookmark: the absolute number of a row seen before. */
            int64_t a = o;
            switch (move) {
            case F_FIRST: a = 1; break;
            case F_LAST: a = 0; break;
            case F_NEXT:
                // With N 300 and R 7, NEXT from s 293 asks for row 301, which the model answers as
                // past the end, just like N + 1.
                a = model.where == WalkModel::BEFORE  ? 1
                    : model.where == WalkModel::AFTER ? N + 1
                                                      : model.s + R + 1;
                break;
            case F_PRIOR:
                a = model.where == WalkModel::AT      ? model.s - R + 1
                    : model.where == WalkModel::AFTER ? 0
                                                      : -N - 1;
                // A row below 1 would be read as counted from the end, or as the last rowset: from
                // s 3 with R 7 the sum is -3. It becomes row 1, or from the very first rowset a
                // row before the start.
                if (model.where == WalkModel::AT && a < 1)
                    a = model.s == 0 ? -N - 1 : 1;
                break;
            case F_RELATIVE:
                a = model.where == WalkModel::AT ? model.s + o + 1 : o;
                // The cast makes a negative offset a large unsigned number, but the remainder
                // keeps the index inside the list. While no row has been seen, the value below 1
                // is sent as it is.
                if (a < 1 && !bookmarks.empty())
                    a = bookmarks[(bookmarks.size() * 7 + static_cast<uint32_t>(o)) %
                                  bookmarks.size()];
                break;
            default: break;
            }
            row = static_cast<int32_t>(a);
            // FIRST, LAST, NEXT and PRIOR go out through ScrollFetch as F_NEXT with the computed
            // row; the other two go through ExtendedFetch. The model judges both by the absolute
            // row alone.
            sent = (move == F_ABSOLUTE || move == F_RELATIVE) ? F_ABSOLUTE : F_NEXT;
            want = model.absolute(a);
        } else {
            want = model.move(move, o);
        }
        trail += std::string(" ") + move_name(move) +
                 (move == F_RELATIVE || move == F_ABSOLUTE || absolute_kind
                      ? ":" + std::to_string(row)
                      : "");
        tvxc::FetchBlockResult got;
        const uint32_t rc = sent == F_ABSOLUTE ? client.ExtendedFetch(stmt, row, &got)
                                               : client.ScrollFetch(stmt, row, sent, &got);
        ASSERT_EQ(rc, want.rc) << trail << "\n" << errors(stmt);
        // No rows to compare, but the model has already moved, so the next move starts from the
        // new position.
        if (want.rc != 0)
            continue;
        std::string expected;
        for (int64_t i = want.from; i < want.to; ++i)
            expected += ordered[static_cast<size_t>(i)];
        ASSERT_EQ(block_text(got), expected) << trail;
        ASSERT_TRUE(got.block.has_value());
        // Slots past the returned rows must hold 3: if one row comes back in seven slots, the
        // first is 0 and the other six are 3.
        for (uint32_t i = 0; i < got.block->statuses.size(); ++i)
            EXPECT_EQ(got.block->statuses[i], i < got.nrows ? 0 : 3) << trail << " slot " << i;
        // Keyset and static cursors must report the row count on every successful fetch; the
        // others may answer -1 instead.
        if (absolute_kind)
            EXPECT_EQ(got.total_rows, N) << trail;
        else
            EXPECT_TRUE(got.total_rows == -1 || got.total_rows == N)
                << trail << " total " << got.total_rows;
        for (int64_t i = want.from; i < want.to; ++i)
            if (std::find(bookmarks.begin(), bookmarks.end(), i + 1) == bookmarks.end())
                bookmarks.push_back(i + 1);
    }
    EXPECT_EQ(client.FreeCursor(stmt), 0u);
}

/* ---- The 300-row table ---- */

std::vector<std::string> sc_table(const std::string &t)
{
    std::string insert = "INSERT INTO " + t + " VALUES ";
    for (int i = 1; i <= 300; ++i) {
        // Every ninth row from id 4 has a NULL k. The rest repeat with a period of 23: ids 1 and
        // 24 both get 14.
        const std::string k = i % 9 == 4 ? "NULL" : std::to_string((i * 37) % 23);
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + k + ", 't" +
                  std::to_string(i) + "')";
    }
    return {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, k INTEGER, txt VARCHAR(40))", insert};
}

std::vector<CursorKind> and_undescribed(const std::vector<CursorKind> &kinds)
{
    std::vector<CursorKind> out;
    for (const CursorKind &k : kinds) {
        out.push_back(k);
        out.push_back({k.name + ", marker undescribed", k.type, k.concurrency, k.keyset, false});
    }
    return out;
}

std::string sc_query(const std::string &t, int list, bool where, bool desc, bool marker,
                     bool by_id)
{
    const char *lists[] = {"id, k, txt", "txt, k, id"};
    // Without where, marker has no effect. DESC applies to k alone, so rows with equal k stay in
    // ascending id order when by_id is set.
    return std::string("SELECT ") + lists[list] + " FROM " + t +
           (where ? marker ? " WHERE id > ?" : " WHERE id > 10" : "") + " ORDER BY k" +
           (desc ? " DESC" : "") + (by_id ? ", id" : "");
}

std::vector<std::string> sc_orders(const std::string &t)
{
    std::vector<std::string> queries;
    // The nesting fixes each query's place as list * 4 + where * 2 + desc, which sc_rows computes
    // again; change both together. List 1 with where and ascending is number 6.
    for (int list = 0; list < 2; ++list)
        for (bool where : {false, true})
            for (bool desc : {false, true})
                queries.push_back(sc_query(t, list, where, desc, false, true));
    return queries;
}

std::vector<std::string> sc_rows(const std::vector<std::string> &orders, int list, bool where,
                                 bool desc)
{
    const std::string &all =
        orders.at(static_cast<size_t>(list * 4 + (where ? 2 : 0) + (desc ? 1 : 0)));
    std::vector<std::string> out;
    size_t at = 0;
    // Each row keeps its closing 0x1e, so joined rows compare directly with block_text.
    for (size_t end; (end = all.find('\x1e', at)) != std::string::npos; at = end + 1)
        out.push_back(all.substr(at, end - at + 1));
    return out;
}

std::vector<ScWalk> sc_walks(bool descending)
{
    std::vector<ScWalk> longer;
    unsigned seed = 101;
    for (Kind kind : {Kind::keyset, Kind::mixed, Kind::dynamic, Kind::stat})
        for (int list = 0; list < 2; ++list)
            for (bool desc : {false, true})
                for (int param = 0; param < 3; ++param) {
                    const std::string name = std::string(kind_name(kind)) +
                                             (list ? "_key_last" : "_key_first") +
                                             (desc ? "_desc" : "_asc") +
                                             (param == 0   ? ""
                                              : param == 1 ? "_param"
                                                           : "_param_undescribed");
                    longer.push_back({name, kind, list, desc, param, seed++, {}});
                }
    /* Walks that once gave rows of another place as valid, shrunk. */
    longer.push_back({"dynamic_next_after_a_move_past_the_end", Kind::dynamic, 0, false, 0, 0,
                      {{F_FIRST, 0}, {F_RELATIVE, 303}, {F_NEXT, 0}}});
    longer.push_back({"mixed_desc_param_relative_to_the_end", Kind::mixed, 0, true, 1, 0,
                      {{F_FIRST, 0}, {F_RELATIVE, 222}, {F_RELATIVE, 6}}});
    longer.push_back({"mixed_desc_param_from_the_start", Kind::mixed, 0, true, 1, 0,
                      {{F_RELATIVE, 222}, {F_RELATIVE, 6}}});
    longer.push_back({"mixed_key_last_back_from_past_the_end", Kind::mixed, 1, false, 0, 0,
                      {{F_LAST, 0}, {F_NEXT, 0}, {F_RELATIVE, -8}, {F_PRIOR, 0}}});
    // The seeds are given out before this filter, so an ascending walk keeps its seed, and thus
    // its moves, whether or not the descending ones are wanted.
    if (!descending)
        std::erase_if(longer, [](const ScWalk &w) { return w.desc; });
    return longer;
}

void walk_sc(tvxc::Client &client, uint32_t conn, const std::string &t, const ScWalk &w,
             const std::vector<std::string> &ordered)
{
    const std::vector<std::string> &rows = ordered;
    // Only the static cursor asks for id as a second key. The others order by k alone and are
    // still held against the order by k and id, so rows with equal k must come back by id.
    WalkCursor cursor{w.kind, 4, SC_R, SC_K,
                      sc_query(t, w.list, w.param != 0, w.desc, true, w.kind == Kind::stat)};
    if (w.param) {
        // Must equal the 10 written into sc_query's text without a marker, since the expected rows
        // come from that query.
        cursor.param = 10;
        cursor.describe = w.param == 1;
    }
    cursor.relative_after_end = !w.moves.empty();
    walk_cursor(client, conn, cursor, rows,
                w.moves.empty() ? seeded_moves(w.seed, static_cast<int64_t>(rows.size()),
                                               w.kind == Kind::keyset || w.kind == Kind::stat)
                                : w.moves);
}

void fetch_sc_by_bookmarks(tvxc::Client &client, uint32_t conn, const std::string &t,
                           const std::vector<std::string> &by_key)
{
    auto errors = [&](uint32_t handle) { return client.ErrorTexts(handle); };
    for (uint32_t concurrency : {1u, 4u}) {
        SCOPED_TRACE(concurrency == 4 ? "values" : "read-only");
        uint32_t stmt = 0;
        ASSERT_EQ(client.AllocCursor(conn, &stmt), 0u) << errors(conn);
        ASSERT_EQ(client.SetOption(stmt, 0x32030006, number(3)), 0u) << errors(stmt);
        ASSERT_EQ(client.SetOption(stmt, 0x32030007, number(static_cast<int32_t>(concurrency))),
                  0u)
            << errors(stmt);
        ASSERT_EQ(client.SetOption(stmt, 0x32030009, number(SC_R)), 0u) << errors(stmt);
        ASSERT_EQ(client.Prepare(stmt, sc_query(t, 1, false, false, false, true)), 0u)
            << errors(stmt);
        ASSERT_EQ(client.Execute(stmt), 0u) << errors(stmt);
        for (const std::vector<uint32_t> &marks :
             {std::vector<uint32_t>{5}, {1, 2}, {290, 246, 53, 143, 110}}) {
            std::string trail;
            std::string expected;
            for (uint32_t b : marks) {
                trail += " " + std::to_string(b);
                // Bookmarks count from 1 in the cursor's order, so bookmark b is by_key[b - 1].
                expected += by_key[b - 1];
            }
            SCOPED_TRACE("bookmarks" + trail);
            tvxc::BulkResult bulk;
            ASSERT_EQ(client.BulkOperations(stmt, 7, marks, static_cast<uint16_t>(marks.size()),
                                            nullptr, {}, 0, &bulk),
                      0u)
                << errors(stmt);
            ASSERT_TRUE(bulk.block.has_value());
            EXPECT_EQ(bulk.rows_processed, marks.size());
            tvxc::FetchBlockResult fetched;
            // Wrapped as a fetched block so that block_text can show it, with any status other
            // than 0.
            fetched.block = bulk.block;
            fetched.nrows = bulk.block->rows.rows;
            EXPECT_EQ(block_text(fetched), expected);
        }
        /* A refusal says why. */
        const std::vector<std::pair<std::vector<uint32_t>, std::string>> refused = {
            {{3, 301}, "Bookmark 301"}, {{1, 2, 3, 4, 5, 6, 7, 8}, "rowset size"}};
        // Bookmark 301 is one past the 300 rows, and its valid neighbour 3 does not save the
        // request; eight bookmarks are one more than the rowset of 7.
        for (const auto &[marks, why] : refused) {
            tvxc::BulkResult bulk;
            EXPECT_EQ(client.BulkOperations(stmt, 7, marks, static_cast<uint16_t>(marks.size()),
                                            nullptr, {}, 0, &bulk),
                      15u);
            EXPECT_NE(errors(stmt).find(why), std::string::npos) << why;
        }
        EXPECT_EQ(client.FreeCursor(stmt), 0u);
    }
}
