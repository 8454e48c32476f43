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

/* A fetched cell as text, as JDBC's getString gives it ("NULL" for NULL). */
std::string cell(const tvxc::Column &c, uint32_t r);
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
