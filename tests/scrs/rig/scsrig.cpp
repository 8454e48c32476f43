/*
 * The fixture of the cursor library's rig tests (scsrig.h).
 */
#include "scrs/rig/scsrig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "rowset/rsops.h"
#include "scrs/scscursor.h"

// Drives the stack of library, test layer and backend for the tests and turns results into text.
// SetUp puts the test layer in place and opens an environment; open() and statement() go through
// the library's table and note their handles, which TearDown releases in the order statements,
// connections, environment. run() and query() use the backend's table instead, so their private
// statements bypass the library and are freed at once. fetch_all() reads either table and passes
// each cell to cell_text().
std::string cell_text(const ROWSET &rows, uint32_t r, uint16_t c)
{
    const RSCOLUMN &col = rows.cols[c];
    if (col.ind[r] == RS_IND_NULL)
        return "(null)";
    // Values lie one after another at a fixed width, so row 3 of a column 40 bytes wide starts at
    // byte 120. The size_t factor keeps the product out of 32-bit arithmetic.
    const uint8_t *p = col.data + size_t{r} * col.width;
    // The argument just carries the type; its value is overwritten. memcpy is used because the
    // cell need not be aligned for that type.
    auto number = [&](auto v) {
        memcpy(&v, p, sizeof v);
        return std::to_string(v);
    };
    switch (col.type) {
    case CTYPE_TINYINT: return number(int8_t{});
    case CTYPE_UTINYINT: case CTYPE_BIT: return number(uint8_t{});
    case CTYPE_SHORT: return number(int16_t{});
    case CTYPE_USHORT: return number(uint16_t{});
    case CTYPE_LONG: return number(int32_t{});
    case CTYPE_ULONG: return number(uint32_t{});
    // std::to_string prints six decimals, so 1.5 reads 1.500000 in expected values.
    case CTYPE_DOUBLE: return number(double{});
    default: {
        char value[1024] = {};
        // Passes in the room available and comes back as the length of the text, which is why the
        // string is built from the length and not up to a NUL.
        uint32_t length = sizeof value - 1;
        if (RS_GetValue(&rows, static_cast<int32_t>(r), c, value, &length) != 0)
            return "(?)";
        return std::string(value, length);
    }
    }
}

CONNECT_SPEC source_spec(SOURCE source)
{
    switch (source) {
    case SOURCE::PG:
        return pg_dsn(false);
    case SOURCE::PG_WIDE:
        return pg_dsn(true);
    default:
        return sqlite_dsn(false);
    }
}

const char *source_name(SOURCE source)
{
    switch (source) {
    case SOURCE::PG:
        return "pg";
    case SOURCE::PG_WIDE:
        return "pg_wide";
    default:
        return "sqlite";
    }
}

TABLE_LIST::TABLE_LIST(std::initializer_list<std::vector<std::string>> refs)
{
    for (const auto &r : refs)
        add(r);
}

TABLE_LIST::~TABLE_LIST()
{
    ARR_Free(&array_, SCR_FreeTableRef);
}

void TABLE_LIST::add(const std::vector<std::string> &parts)
{
    // Each part is a heap copy, and a missing one is an empty string, not null. {"", "", "t"} thus
    // gets the alias "". The array takes over the copies, and the destructor frees them through
    // SCR_FreeTableRef.
    auto part = [&](size_t i) { return strdup(i < parts.size() ? parts[i].c_str() : ""); };
    TABLEREF ref{part(0), part(1), part(2), part(3)};
    ARR_Append(array_, &ref);
}

void ScsRig::SetUp()
{
    ASSERT_TRUE(rig().loaded) << "no ODBC rig: run through ctest, or tests/pg/start DIR and "
                                 "set TVX_ODBC_RIG=DIR";
    // The layer's rules and recorded calls are shared by all tests in the process, so they are
    // cleared before the first call of this one.
    test_layer::install();
    test_layer::reset_rules();
    test_layer::record(false);
    test_layer::clear();
    ENVINIT_ARGS args{};
    ASSERT_EQ(top()->DRV_EnvInit(&args, &env_), 0);
    char word[16] = {};
    ASSERT_EQ(top()->DRV_GetInfo(env_, 0x11010000, word, sizeof word, nullptr), 0);
}

void ScsRig::TearDown()
{
    test_layer::record(false);
    // Rules go first, so that an answer a test set up cannot disturb the release calls below.
    test_layer::reset_rules();
    /* The SQLite driver refuses to disconnect from under open statements. */
    for (uint32_t stmt : stmts_)
        if (handle_lookup(&stmt_handles, stmt))
            top()->DRV_FreeCursor(stmt);
    stmts_.clear();
    for (uint32_t conn : conns_)
        top()->DRV_Disconnect(conn);
    conns_.clear();
    if (env_) {
        EXPECT_EQ(top()->DRV_EnvDone(env_), 0);
    }
}

uint32_t ScsRig::open(SOURCE source)
{
    return open(source_spec(source));
}

uint32_t ScsRig::open(const CONNECT_SPEC &spec)
{
    CONNPARAMS p = spec.params();
    uint32_t conn = 0;
    int rc = top()->DRV_Connect(env_, &p, &conn);
    EXPECT_EQ(rc, 0) << errors_of(env_);
    // The handle is noted even when the call reported an error, so that TearDown still disconnects
    // it.
    if (conn)
        conns_.push_back(conn);
    return conn;
}

void ScsRig::disconnect(uint32_t conn)
{
    EXPECT_EQ(top()->DRV_Disconnect(conn), 0);
    // Taken off the list so that TearDown does not disconnect it a second time.
    conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
}

uint32_t ScsRig::statement(uint32_t conn, uint32_t cursor_type)
{
    uint32_t stmt = 0;
    EXPECT_EQ(top()->DRV_AllocCursor(conn, &stmt), 0) << errors_of(conn);
    if (stmt)
        stmts_.push_back(stmt);
    if (stmt && cursor_type) {
        // Both 0 and 75 count as success, so the type in force may differ from the one asked for;
        // a test that depends on it sets cursor_type on the cursor itself.
        int rc = top()->DRV_SetOption(stmt, 0x32030006, &cursor_type);
        EXPECT_TRUE(rc == 0 || rc == 75) << rc << " " << errors_of(stmt);
    }
    return stmt;
}

int ScsRig::run(uint32_t conn, const std::string &sql)
{
    DRV_TABLE *b = test_layer::backend();
    uint32_t stmt = 0;
    int rc = b->DRV_AllocCursor(conn, &stmt);
    if (rc)
        return rc;
    rc = b->DRV_Prepare(stmt, sql.c_str());
    if (!rc)
        rc = b->DRV_Execute(stmt);
    // The error texts must be read before the statement is freed. The failure is recorded without
    // ending the test, and the caller also gets the code.
    if (rc)
        ADD_FAILURE() << sql << ": " << errors_of(stmt);
    b->DRV_FreeCursor(stmt);
    return rc;
}

SCS_CURSOR *ScsRig::cursor(uint32_t stmt)
{
    auto *record = static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, stmt));
    return record ? &record->cursor : nullptr;
}

std::vector<std::vector<std::string>> ScsRig::query(uint32_t conn, const std::string &sql)
{
    DRV_TABLE *b = test_layer::backend();
    uint32_t stmt = 0;
    std::vector<std::vector<std::string>> out;
    // The result is empty here as for a query without rows, and no failure is recorded.
    if (b->DRV_AllocCursor(conn, &stmt))
        return out;
    if (b->DRV_Prepare(stmt, sql.c_str()) == 0 && b->DRV_Execute(stmt) == 0)
        out = fetch_all(stmt, b);
    else
        ADD_FAILURE() << sql << ": " << errors_of(stmt);
    b->DRV_FreeCursor(stmt);
    return out;
}

std::vector<std::vector<std::string>> ScsRig::fetch_all(uint32_t stmt, DRV_TABLE *table)
{
    if (!table)
        table = top();
    std::vector<std::vector<std::string>> out;
    // Reads 50 rows at a time until a fetch brings none. 120 rows take four fetches: 50, 50, 20
    // and 0.
    for (;;) {
        ROWSET rows{};
        int rc = table->DRV_Fetch(stmt, 50, &rows);
        EXPECT_EQ(rc, 0) << errors_of(stmt);
        for (uint32_t r = 0; rc == 0 && r < rows.nrows; ++r) {
            std::vector<std::string> row;
            for (uint16_t c = 0; c < rows.ncols; ++c) {
                row.push_back(cell_text(rows, r, c));
            }
            out.push_back(row);
        }
        // The count is saved because RS_Free releases the row set before the loop condition needs
        // it.
        const uint32_t n = rows.nrows;
        RS_Free(&rows);
        if (rc || n == 0)
            break;
    }
    return out;
}

std::string ScsRig::errors_of(uint32_t handle)
{
    STRLIST list{};
    // The list and its texts pass to the caller, so each text is freed once copied, and the array
    // after the loop.
    top()->DRV_GetErrors(handle, &list);
    std::string out;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (i)
            out += '\n';
        out += list.texts[i] ? list.texts[i] : "(none)";
        free(list.texts[i]);
    }
    free(list.texts);
    return out;
}
