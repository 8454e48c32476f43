/*
 * Model walks of scrollable cursors through an agent, for the tests of both
 * agents: a cursor is opened and executed, a list of moves made (FIRST,
 * LAST, NEXT, PRIOR, RELATIVE, absolute rows and bookmarks, seeded or
 * fixed), and every rowset, its statuses, the answer and the row count are
 * held against the ordered result that the test read independently.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"

enum : uint16_t {
    F_NEXT = 1,
    F_FIRST = 2,
    F_LAST = 3,
    F_PRIOR = 4,
    F_ABSOLUTE = 5,  /* an absolute row, sent with ExtendedFetch */
    F_RELATIVE = 6,
};

enum class Kind { keyset, mixed, dynamic, stat };

/* A scrollable cursor to walk: its kind, concurrency, rowset and keyset
 * sizes, its text and the INTEGER value of its one marker, when it has one,
 * with or without the client's description of it. */
struct WalkCursor {
    Kind kind;
    uint32_t concurrency;
    uint32_t r, k;
    std::string sql;
    std::optional<int32_t> param;
    bool describe = true;
    /* After the end a relative move counts from the last rowset read; the
     * seeded walks leave that road alone. */
    bool relative_after_end = false;
};

/* A scrollable cursor of a table of cases: its cursor type, concurrency and
 * keyset size options, and whether the client describes its marker. */
struct CursorKind {
    std::string name;
    int32_t type, concurrency, keyset;
    bool describe = true;
};
/* The kinds, each followed by itself with its marker undescribed. */
std::vector<CursorKind> and_undescribed(const std::vector<CursorKind> &kinds);

/* A fetched cell as text, as JDBC's getString gives it ("NULL" for NULL). */
std::string cell(const tvxc::Column &c, uint32_t r);
/* Rows in cell's form: values separated by 0x1f, rows ended by 0x1e. */
std::string rows_text(const tvxc::RowSet &rows);
/* A data set of one row of one INTEGER (value type 5). */
tvxc::RowSet integer_row(int32_t value);
/* An integer option or information value. */
tvxc::InfoVal number(int32_t n);
/* The rows of a fetched block, each row's status after a slash when it is
 * not 0: values separated by 0x1f, rows ended by 0x1e. */
std::string block_text(const tvxc::FetchBlockResult &got);
const char *move_name(uint16_t type);
const char *kind_name(Kind k);

/* The seeded moves of a walk over n rows; keyset-driven and static cursors
 * (absolute_kind) also move to absolute rows. */
std::vector<std::pair<uint16_t, int32_t>> seeded_moves(unsigned seed, int64_t n,
                                                       bool absolute_kind);

/*
 * Opens the cursor on conn, executes it and makes the moves: every rowset,
 * its statuses, the answer and the row count against the ordered rows (one
 * text per row, in block_text's form). Fails by assertions.
 */
void walk_cursor(tvxc::Client &client, uint32_t conn, const WalkCursor &w,
                 const std::vector<std::string> &ordered,
                 const std::vector<std::pair<uint16_t, int32_t>> &moves);

/*
 * The 300-row table sc (id INTEGER PRIMARY KEY, k INTEGER, txt VARCHAR(40))
 * with NULLs and duplicates in k, and the walks over it (rowset 7, keyset
 * 20, values concurrency): every cursor kind, k ascending and descending,
 * the key first (list 0) or last (list 1) in the select list, without a
 * client parameter and with one (id > 10) described and not; then the
 * shortest walks that once gave rows of another place as valid.
 */
constexpr uint32_t SC_R = 7, SC_K = 20;
struct ScWalk {
    std::string name;
    Kind kind;
    int list;
    bool desc;
    int param;  /* 0 none, 1 described, 2 not described */
    unsigned seed;
    std::vector<std::pair<uint16_t, int32_t>> moves;  /* empty: seeded */
};
/* The statements that make the table t. */
std::vector<std::string> sc_table(const std::string &t);
/* A query of t; marker: id > ? rather than id > 10; by_id: the key after k. */
std::string sc_query(const std::string &t, int list, bool where, bool desc, bool marker,
                     bool by_id);
/* The eight fully ordered queries the walks are held against, in the order
 * sc_rows reads their answers. */
std::vector<std::string> sc_orders(const std::string &t);
/* The rows of one of them, from the answers (one text per query). */
std::vector<std::string> sc_rows(const std::vector<std::string> &orders, int list, bool where,
                                 bool desc);
/* The walks; without descending, only those over k ascending. */
std::vector<ScWalk> sc_walks(bool descending);
void walk_sc(tvxc::Client &client, uint32_t conn, const std::string &t, const ScWalk &w,
             const std::vector<std::string> &ordered);
/* Fetches by bookmark on static cursors over list 1 ordered by k and id,
 * read-only and under values concurrency, right after Execute: the rows of
 * the bookmarks in the client's order (by_key: that order's rows), and
 * refusals with records that say why. */
void fetch_sc_by_bookmarks(tvxc::Client &client, uint32_t conn, const std::string &t,
                           const std::vector<std::string> &by_key);
