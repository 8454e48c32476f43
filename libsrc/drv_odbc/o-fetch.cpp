/*
 * Fetch and GetData of the ODBC backend.
 *
 * Fetch moves the next rows of a statement's result into a column-wise
 * ROWSET laid out from the result descriptions: a block of rows with one
 * SQLExtendedFetch where the driver and the settings allow it, else one
 * SQLFetch per row. The column buffers of the row set are bound directly,
 * so rows are never copied. Long columns may be left out of the rows and
 * read afterwards in pieces with GetData, which also keeps the statement's
 * maximum length. Called through the driver table, and by name by the
 * backend's type cache and its description by query.
 */
#include "drv_odbc/o-exec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "util/log.h"

namespace {

/* 01004 "Data was truncated". */
constexpr uint32_t ODBC_ERR_TRUNCATED = 19;

/* The cell of a long column left out of the row, to be read with GetData. */
constexpr SQLLEN ODBC_CELL_LEFT_OUT = -3;

/*
 * The length of the longest part of n bytes of UTF-8 text that does not
 * end inside a character: a value cut by a buffer loses the bytes of its
 * last, incomplete character rather than carry them as invalid text.
 */
uint32_t odbc_p_WholeUtf8(const uint8_t *text, uint32_t n)
{
    uint32_t start = n;
    uint32_t continuation = 0;
    while (start > 0 && continuation < 3 && (text[start - 1] & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0)
        return n;
    const uint8_t lead = text[start - 1];
    const uint32_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4 : 1;
    return continuation + 1 < need ? start - 1 : n;
}

/* Units of a cut UCS-2 text that end on a whole character: a high
 * surrogate whose pair was cut off goes too. */
uint32_t odbc_p_WholeUnits(const uint8_t *text, uint32_t units)
{
    if (units == 0)
        return 0;
    uint16_t last;
    memcpy(&last, text + 2 * size_t{units - 1}, sizeof last);
    return last >= 0xD800 && last <= 0xDBFF ? units - 1 : units;
}

bool odbc_p_Prefixed(uint32_t type)
{
    return type == CTYPE_VARCHAR32 || type == CTYPE_VARBIN32 || type == CTYPE_WVARCHAR32;
}

/*
 * The C type a result column is bound with: the one its value type lays
 * out. A driver's default C type may follow the value stored rather than
 * the column described (an integer in a column described as text), which
 * would write a value of another layout into the slot.
 */
SQLSMALLINT odbc_p_BindCType(uint32_t value_type, int16_t sql_type)
{
    switch (value_type) {
    case CTYPE_CHAR:
    case CTYPE_STRING:
    case CTYPE_VARCHAR32: return SQL_C_CHAR;
    case CTYPE_BINARY:
    case CTYPE_VARBIN32: return SQL_C_BINARY;
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
    case CTYPE_WVARCHAR32: return SQL_C_WCHAR;
    case CTYPE_BIT: return SQL_C_BIT;
    case CTYPE_TINYINT: return sql_type == SQL_BIT ? SQL_C_BIT : SQL_C_STINYINT;
    case CTYPE_UTINYINT: return SQL_C_UTINYINT;
    case CTYPE_SHORT: return SQL_C_SSHORT;
    case CTYPE_USHORT: return SQL_C_USHORT;
    case CTYPE_LONG: return SQL_C_SLONG;
    case CTYPE_ULONG: return SQL_C_ULONG;
    case CTYPE_FLOAT: return SQL_C_FLOAT;
    case CTYPE_DOUBLE: return SQL_C_DOUBLE;
    case CTYPE_DATE: return SQL_C_DATE;
    case CTYPE_TIME: return SQL_C_TIME;
    case CTYPE_TIMESTAMP: return SQL_C_TIMESTAMP;
    default: return SQL_C_DEFAULT;
    }
}

/*
 * A binary piece that the driver ends (SQL_SUCCESS) without telling its
 * length: the buffer is laid with a pattern that varies byte by byte
 * before the call, and the piece ends after the last byte that differs
 * from it, so that no byte the driver did not write is sent. (A value
 * whose last bytes happen to match the pattern at their place loses them:
 * a driver that gives no length leaves nothing better to go by.)
 */
uint8_t odbc_p_PatternByte(size_t i)
{
    return static_cast<uint8_t>((i * 167u + 91u) ^ (i >> 8));
}

void odbc_p_LayPattern(uint8_t *buffer, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        buffer[i] = odbc_p_PatternByte(i);
}

uint64_t odbc_p_WrittenBytes(const uint8_t *buffer, size_t size)
{
    size_t end = size;
    while (end > 0 && buffer[end - 1] == odbc_p_PatternByte(end - 1))
        --end;
    return end;
}

/* What the fetch does with one column. */
enum class ODBC_P_COLUMN { bound, left_out, unbound };

ODBC_P_COLUMN odbc_p_ColumnUse(const COLDESC &desc, bool leave_long)
{
    if (leave_long && odbc_IsLongColumn(desc))
        return ODBC_P_COLUMN::left_out;
    if (desc.width == 0)
        return ODBC_P_COLUMN::unbound;
    return ODBC_P_COLUMN::bound;
}

/*
 * The bytes that a length-prefixed value really holds after the driver
 * wrote it into a buffer of `capacity` bytes with length/indicator `cell`:
 * a cell beyond the buffer (a value cut by the driver) or SQL_NO_TOTAL
 * counts what the buffer holds, never what the driver says might follow.
 * At most width - 4, since the next row's length overwrites the rest.
 */
uint32_t odbc_p_HeldBytes(const RSCOLUMN &col, const uint8_t *value, uint32_t capacity,
                          SQLLEN cell, uint32_t limit)
{
    uint64_t held;
    switch (col.type) {
    case CTYPE_VARCHAR32: {
        uint32_t room = capacity ? capacity - 1 : 0;
        if (cell >= 0 && static_cast<uint64_t>(cell) <= room)
            held = static_cast<uint64_t>(cell);
        else {
            const void *nul = memchr(value, 0, room);
            held = nul ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - value) : room;
        }
        break;
    }
    case CTYPE_WVARCHAR32: {
        uint32_t room = capacity >= 2 ? (capacity - 2) & ~1u : 0;
        if (cell >= 0 && static_cast<uint64_t>(cell) <= room)
            held = static_cast<uint64_t>(cell) & ~uint64_t{1};
        else
            held = 2 * uint64_t{odbc_WideUnits(value, room / 2)};
        break;
    }
    default:
        held = cell >= 0 && static_cast<uint64_t>(cell) <= capacity
                   ? static_cast<uint64_t>(cell)
                   : capacity;
        break;
    }
    uint32_t most = col.width > 4 ? col.width - 4 : 0;
    if (most > limit)
        most = limit;
    if (col.type == CTYPE_WVARCHAR32)
        most &= ~1u;
    auto kept = held < most ? static_cast<uint32_t>(held) : most;
    /* A value the buffer or the slot cut ends on a whole character. */
    if (cell >= 0 && static_cast<uint64_t>(cell) <= kept)
        return kept;
    if (col.type == CTYPE_VARCHAR32)
        return odbc_p_WholeUtf8(value, kept);
    if (col.type == CTYPE_WVARCHAR32)
        return 2 * odbc_p_WholeUnits(value, kept / 2);
    return kept;
}

/* A terminated text that the driver cut at its buffer of `capacity` bytes
 * ends on a whole character. */
void odbc_p_EndCutText(RSCOLUMN &col, uint32_t r, uint32_t capacity, SQLLEN cell)
{
    uint8_t *value = col.data + size_t{r} * col.width;
    if (col.type == CTYPE_STRING) {
        const uint32_t room = capacity ? capacity - 1 : 0;
        if (cell >= 0 && static_cast<uint64_t>(cell) <= room)
            return;
        const uint32_t n = odbc_TextLength(value, room);
        value[odbc_p_WholeUtf8(value, n)] = 0;
    } else if (col.type == CTYPE_WSTRING) {
        const uint32_t room = capacity >= 2 ? (capacity - 2) & ~1u : 0;
        if (cell >= 0 && static_cast<uint64_t>(cell) <= room)
            return;
        const uint32_t units = odbc_WideUnits(value, room / 2);
        const uint32_t whole = odbc_p_WholeUnits(value, units);
        if (whole < units)
            memset(value + 2 * size_t{whole}, 0, 2);
    }
}

/* Whether the driver cut a number's text to its slot: a text cut is a
 * shorter text, a number cut is another number. */
bool odbc_p_NumberCut(const COLDESC &desc, const RSCOLUMN &col, uint32_t capacity, SQLLEN cell)
{
    return col.type == CTYPE_STRING &&
           (desc.reported_type == SQL_NUMERIC || desc.reported_type == SQL_DECIMAL) &&
           (cell == SQL_NO_TOTAL || (cell >= 0 && static_cast<uint64_t>(cell) >= capacity));
}

/* Widens a NUL-terminated text column of n rows to `width` bytes a row. */
bool odbc_p_WidenText(RSCOLUMN &col, uint32_t n, uint32_t width)
{
    if (width <= col.width)
        return true;
    auto *grown = static_cast<uint8_t *>(calloc(size_t{n} * width + 1, 1));
    if (!grown)
        return false;
    for (uint32_t r = 0; r < n; ++r)
        memcpy(grown + size_t{r} * width, col.data + size_t{r} * col.width, col.width);
    free(col.data);
    col.data = grown;
    col.width = width;
    return true;
}

/*
 * Reads a number that the driver cut to its slot again, whole, into a
 * column widened for it: a driver may describe a NUMERIC of no declared
 * precision (PostgreSQL's) with a default precision that bounds nothing.
 * The row must be the driver's current one (a block positioned on it
 * first). false when the driver cannot give it again.
 */
bool odbc_p_RereadNumber(ODBC_STMT *stmt, RSCOLUMN &col, uint32_t nrows, uint16_t column,
                         uint32_t row, SQLLEN cell)
{
    if (cell < 0 || static_cast<uint64_t>(cell) >= INT32_MAX - 2)
        return false;
    const auto length = static_cast<uint32_t>(cell);
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t{length} + 1]);
    if (!text)
        return false;
    SQLLEN again = 0;
    SQLRETURN rc = SQLGetData(stmt->hstmt, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR,
                              text.get(), static_cast<SQLLEN>(length) + 1, &again);
    if (rc != SQL_SUCCESS || again != cell)
        return false;
    if (!odbc_p_WidenText(col, nrows, length + 1))
        return false;
    memcpy(col.data + size_t{row} * col.width, text.get(), size_t{length} + 1);
    return true;
}

/* The answer of a fetch that holds a cut number: the rows are there, and
 * the client learns that a value is not whole. */
uint32_t odbc_p_RefuseCutNumber(ODBC_STMT *stmt, uint16_t column)
{
    log_message(LOG_LEVEL_ERROR, LOG_AT,
                "column %u: a number longer than the driver described was cut",
                static_cast<unsigned>(column + 1));
    ERR_Post(&stmt->head.errors, ODBC_ERR_TRUNCATED);
    return ODBC_ERR_TRUNCATED;
}

bool odbc_p_Terminated(uint32_t type)
{
    return type == CTYPE_STRING || type == CTYPE_WSTRING;
}

/*
 * The bytes a length-prefixed value of the column may keep: what its
 * description declares (the long-data limit for a long column), not the
 * slack that the slot's rounding adds, so that a value is cut at the limit.
 */
uint32_t odbc_p_ValueLimit(const COLDESC &desc)
{
    switch (desc.value_type) {
    case CTYPE_VARCHAR32: return desc.width > 5 ? desc.width - 5 : 0;
    case CTYPE_VARBIN32: return desc.width > 4 ? desc.width - 4 : 0;
    case CTYPE_WVARCHAR32: return desc.width > 5 ? 2 * (desc.width - 5) : 0;
    default: return UINT32_MAX;
    }
}

/* Writes the 4-byte length before the value of row r (characters for 27). */
void odbc_p_SetPrefix(RSCOLUMN &col, uint32_t r, uint32_t capacity, SQLLEN cell, uint32_t limit)
{
    uint8_t *slot = col.data + size_t{r} * col.width;
    uint32_t held = odbc_p_HeldBytes(col, slot + 4, capacity, cell, limit);
    uint32_t length = col.type == CTYPE_WVARCHAR32 ? held / 2 : held;
    memcpy(slot, &length, sizeof length);
}

void odbc_p_SetIndicator(RSCOLUMN &col, uint32_t r, SQLLEN cell)
{
    if (cell == ODBC_CELL_LEFT_OUT)
        col.ind[r] = RS_IND_SPLIT_OFF;
    else if (cell != SQL_NULL_DATA)
        col.ind[r] = RS_IND_PRESENT;
}

/* Counts the fetched rows into the statement and hands them to the fix-up,
 * whose answer (a catalog block it cannot repair: 139) is the fetch's. */
int odbc_p_EndFetch(ODBC_STMT *stmt, ROWSET *rows, uint32_t nrows)
{
    rows->nrows = nrows;
    stmt->rows_total += stmt->rows_fetched;
    return stmt->fetch_fixup ? stmt->fetch_fixup(stmt, rows) : 0;
}

}  // namespace

int odbc_HasLongColumn(const COLDESC *descs, uint16_t n, uint16_t *long_count)
{
    uint16_t count = 0;
    for (uint16_t i = 0; descs && i < n; ++i)
        if (odbc_IsLongColumn(descs[i]))
            ++count;
    if (long_count)
        *long_count = count;
    return count ? 1 : 0;
}

int odbc_FetchRowWise(ODBC_STMT *stmt, ROWSET *rows, int has_long)
{
    const uint32_t n = rows->maxrows;
    const uint16_t ncols = rows->ncols;
    std::unique_ptr<SQLLEN[]> cells(new (std::nothrow) SQLLEN[ncols ? ncols : 1]());
    if (!cells)
        return 16;
    uint32_t code = odbc_CheckStmtRC(stmt, SQLFreeStmt(stmt->hstmt, SQL_UNBIND));
    if (code)
        return static_cast<int>(code);
    /* A block fetch leaves its rowset size on the statement: the driver
     * would fetch that many rows into one row's buffers, and GetData would
     * find no row to read from. */
    if (stmt->driver_rowset > 1) {
        code = odbc_CheckStmtRC(stmt, SQLSetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, 1));
        if (code)
            return static_cast<int>(code);
        stmt->driver_rowset = 1;
    }
    const bool leave_long = stmt->head.cursor.long_data && has_long;
    int cut_number = -1;

    for (uint32_t i = 0; i < n && !code; ++i) {
        for (uint16_t c = 0; c < ncols && !code; ++c) {
            const COLDESC &desc = stmt->result_descs[c];
            RSCOLUMN &col = rows->cols[c];
            switch (odbc_p_ColumnUse(desc, leave_long)) {
            case ODBC_P_COLUMN::left_out:
                cells[c] = ODBC_CELL_LEFT_OUT;
                continue;
            case ODBC_P_COLUMN::unbound:
                cells[c] = SQL_NULL_DATA;
                continue;
            case ODBC_P_COLUMN::bound:
                break;
            }
            uint8_t *value = col.data + size_t{i} * col.width;
            SQLLEN capacity = col.width;
            if (odbc_p_Prefixed(col.type)) {
                value += 4;
                capacity -= 4;
            }
            code = odbc_CheckStmtRC(
                stmt, SQLBindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1),
                                 odbc_p_BindCType(col.type, desc.sql_type), value, capacity, &cells[c]));
        }
        if (code)
            break;
        SQLRETURN rc = SQLFetch(stmt->hstmt);
        if (rc == SQL_NO_DATA_FOUND) {
            stmt->head.flags |= ODBC_STMT_END_OF_DATA;
            break;
        }
        if ((code = odbc_CheckStmtRC(stmt, rc)) != 0)
            break;
        ++stmt->rows_fetched;
        for (uint16_t c = 0; c < ncols; ++c) {
            RSCOLUMN &col = rows->cols[c];
            odbc_p_SetIndicator(col, i, cells[c]);
            if (cells[c] == SQL_NULL_DATA || cells[c] == ODBC_CELL_LEFT_OUT ||
                odbc_p_ColumnUse(stmt->result_descs[c], leave_long) != ODBC_P_COLUMN::bound)
                continue;
            if (odbc_p_Prefixed(col.type))
                odbc_p_SetPrefix(col, i, col.width - 4, cells[c],
                                 odbc_p_ValueLimit(stmt->result_descs[c]));
            else if (odbc_p_Terminated(col.type))
                odbc_p_EndCutText(col, i, col.width, cells[c]);
            if (cut_number < 0 &&
                odbc_p_NumberCut(stmt->result_descs[c], col, col.width, cells[c]) &&
                !odbc_p_RereadNumber(stmt, col, n, c, i, cells[c]))
                cut_number = c;
        }
    }
    SQLFreeStmt(stmt->hstmt, SQL_UNBIND);
    int fixed = odbc_p_EndFetch(stmt, rows, stmt->rows_fetched);
    if (!code && cut_number >= 0)
        code = odbc_p_RefuseCutNumber(stmt, static_cast<uint16_t>(cut_number));
    return code ? static_cast<int>(code) : fixed;
}

int odbc_FetchBlock(ODBC_STMT *stmt, ROWSET *rows, int has_long)
{
    const uint32_t n = rows->maxrows;
    const uint16_t ncols = rows->ncols;
    const size_t ncells = size_t{n} * (ncols ? ncols : 1);
    std::unique_ptr<SQLLEN[]> cells(new (std::nothrow) SQLLEN[ncells]());
    std::unique_ptr<SQLUSMALLINT[]> status(new (std::nothrow) SQLUSMALLINT[n ? n : 1]());
    if (!cells || !status)
        return 16;
    /* Binding by column is every driver's default: one that does not know
     * the option (IM001) binds so all the same. */
    uint32_t code = odbc_CheckStmtRC(
        stmt, SQLSetStmtOption(stmt->hstmt, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN));
    if (code == 1) {
        ERR_Clear(&stmt->head.errors);
        code = 0;
    }
    if (!code)
        code = odbc_CheckStmtRC(stmt, SQLSetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, n));
    if (!code)
        stmt->driver_rowset = n;
    if (!code)
        code = odbc_CheckStmtRC(stmt, SQLFreeStmt(stmt->hstmt, SQL_UNBIND));
    if (code)
        return static_cast<int>(code);
    const bool leave_long = stmt->head.cursor.long_data && has_long;

    /* With several rows a prefixed value is bound a whole width long, so
     * the last row's value may run 4 bytes past its slot: room for it. */
    for (uint16_t c = 0; c < ncols && n > 1; ++c) {
        RSCOLUMN &col = rows->cols[c];
        if (!odbc_p_Prefixed(col.type) ||
            odbc_p_ColumnUse(stmt->result_descs[c], leave_long) != ODBC_P_COLUMN::bound)
            continue;
        size_t old_bytes = size_t{n} * col.width + 1;
        size_t bytes = size_t{n} * col.width + 5;
        auto *grown = static_cast<uint8_t *>(realloc(col.data, bytes));
        if (!grown)
            return 16;
        memset(grown + old_bytes, 0, bytes - old_bytes);
        col.data = grown;
    }

    const SQLLEN bound_length_less = n > 1 ? 0 : 4;
    for (uint16_t c = 0; c < ncols && !code; ++c) {
        const COLDESC &desc = stmt->result_descs[c];
        RSCOLUMN &col = rows->cols[c];
        SQLLEN *column_cells = &cells[size_t{c} * n];
        switch (odbc_p_ColumnUse(desc, leave_long)) {
        case ODBC_P_COLUMN::left_out:
            for (uint32_t k = 0; k < n; ++k)
                column_cells[k] = ODBC_CELL_LEFT_OUT;
            continue;
        case ODBC_P_COLUMN::unbound:
            for (uint32_t k = 0; k < n; ++k)
                column_cells[k] = SQL_NULL_DATA;
            continue;
        case ODBC_P_COLUMN::bound:
            break;
        }
        uint8_t *value = col.data;
        SQLLEN length = col.width;
        if (odbc_p_Prefixed(col.type)) {
            value += 4;
            length -= bound_length_less;
        }
        code = odbc_CheckStmtRC(stmt, SQLBindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1),
                                                 odbc_p_BindCType(col.type, desc.sql_type), value, length,
                                                 column_cells));
    }
    if (code) {
        SQLFreeStmt(stmt->hstmt, SQL_UNBIND);
        odbc_p_EndFetch(stmt, rows, 0);
        return static_cast<int>(code);
    }

    SQLULEN fetched = 0;
    SQLRETURN rc = SQLExtendedFetch(stmt->hstmt, SQL_FETCH_NEXT, 0, &fetched, status.get());
    uint32_t last = 0;
    if (rc == SQL_NO_DATA_FOUND) {
        stmt->head.flags |= ODBC_STMT_END_OF_DATA;
        fetched = 0;
    } else if ((code = odbc_CheckStmtRC(stmt, rc)) != 0) {
        fetched = 0;
    }
    /* Rows of another status (updated, deleted, added, error) are not
     * counted and stay NULL in their place, so the rows keep their
     * positions in the block. */
    for (uint32_t k = 0; k < n && !code; ++k) {
        if (k >= fetched || status[k] == SQL_ROW_NOROW) {
            stmt->head.flags |= ODBC_STMT_END_OF_DATA;
            break;
        }
        if (status[k] != SQL_ROW_SUCCESS && status[k] != SQL_ROW_SUCCESS_WITH_INFO)
            continue;
        ++stmt->rows_fetched;
        last = k + 1;
        for (uint16_t c = 0; c < ncols; ++c)
            odbc_p_SetIndicator(rows->cols[c], k, cells[size_t{c} * n + k]);
    }
    /* The driver lets go of the buffers first: a number read again whole
     * moves its column to a wider block. */
    SQLFreeStmt(stmt->hstmt, SQL_UNBIND);
    /* Lengths in row order: each overwrites the spill of the row before. */
    int cut_number = -1;
    for (uint16_t c = 0; c < ncols; ++c) {
        RSCOLUMN &col = rows->cols[c];
        const bool prefixed = odbc_p_Prefixed(col.type);
        if ((!prefixed && !odbc_p_Terminated(col.type)) ||
            odbc_p_ColumnUse(stmt->result_descs[c], leave_long) != ODBC_P_COLUMN::bound)
            continue;
        const uint32_t capacity =
            prefixed ? col.width - static_cast<uint32_t>(bound_length_less) : col.width;
        for (uint32_t k = 0; k < last; ++k) {
            SQLLEN cell = cells[size_t{c} * n + k];
            if (col.ind[k] != RS_IND_PRESENT || cell == SQL_NULL_DATA)
                continue;
            if (cut_number < 0 && odbc_p_NumberCut(stmt->result_descs[c], col, capacity, cell)) {
                /* The driver reads a value of the block's row it is put on. */
                SQLRETURN rc = SQLSetPos(stmt->hstmt, static_cast<SQLUSMALLINT>(k + 1),
                                         SQL_POSITION, SQL_LOCK_NO_CHANGE);
                if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) &&
                    odbc_p_RereadNumber(stmt, col, n, c, k, cell))
                    continue;
                cut_number = c;
            }
            if (prefixed)
                odbc_p_SetPrefix(col, k, capacity, cell, odbc_p_ValueLimit(stmt->result_descs[c]));
            else
                odbc_p_EndCutText(col, k, capacity, cell);
        }
    }
    int fixed = odbc_p_EndFetch(stmt, rows, last);
    if (!code && cut_number >= 0)
        code = odbc_p_RefuseCutNumber(stmt, static_cast<uint16_t>(cut_number));
    return code ? static_cast<int>(code) : fixed;
}

int ODBC_Fetch(uint32_t handle, uint16_t rows_wanted, ROWSET *rows)
{
    if (!rows)
        return 21;
    *rows = ROWSET{};
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    ODBC_CONN_CALL call(conn);
    if (conn->ended)
        return 15;
    stmt->rows_fetched = 0;
    stmt->getdata_row = UINT32_MAX;
    stmt->getdata_col = UINT32_MAX;
    if (!(stmt->head.flags & ODBC_STMT_EXECUTED))
        return 22;

    /* Zero rows asked for once MoreResults has announced output values:
     * the output row, once. */
    if (rows_wanted == 0) {
        if (ROWSET *output = odbc_TakeOutputRows(stmt)) {
            *rows = *output;
            free(output);
            return 0;
        }
    }
    uint32_t n = rows_wanted;
    /* The limit may have been lowered below what was already fetched. */
    if (stmt->max_rows)
        n = stmt->rows_total >= stmt->max_rows ? 0
            : n < stmt->max_rows - stmt->rows_total ? n
                                                   : stmt->max_rows - stmt->rows_total;
    if (n == 0 || (stmt->head.flags & ODBC_STMT_END_OF_DATA))
        return static_cast<int>(RS_Init(rows, 0));

    const int has_long = odbc_HasLongColumn(stmt->result_descs, stmt->n_result_cols, nullptr);
    if (has_long)
        n = 1;
    uint32_t rc = RS_FromColDescs(stmt->result_descs, stmt->n_result_cols, n, rows);
    if (rc) {
        RS_Free(rows);
        return static_cast<int>(rc);
    }
    const bool block = !(stmt->head.flags & (ODBC_STMT_CATALOG_RESULT | ODBC_STMT_OUTPUT_PARAMS)) &&
                       !has_long && conn->use_extended_fetch &&
                       ODBC_GetCap(conn, ODBC_CAP_EXTENDEDFETCH);
    return block ? odbc_FetchBlock(stmt, rows, has_long) : odbc_FetchRowWise(stmt, rows, has_long);
}

int ODBC_GetData(uint32_t handle, uint32_t column, uint32_t row, uint32_t piece,
                 void **data_out, uint32_t *length_out, uint32_t *value_type_out,
                 int32_t *indicator_out)
{
    if (!data_out || !length_out || !value_type_out || !indicator_out)
        return 21;
    *data_out = nullptr;
    *length_out = 0;
    *value_type_out = 0;
    *indicator_out = 0;
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    ODBC_CONN_CALL call(conn);
    if (conn->ended)
        return 15;
    if (column == 0 || column > stmt->n_result_cols || !stmt->result_descs)
        return 21;
    const COLDESC &desc = stmt->result_descs[column - 1];
    if (!odbc_IsLongColumn(desc))
        return 15;

    const bool wide = desc.reported_type == SQL_WLONGVARCHAR && conn->wide;
    const uint32_t max_length = stmt->head.max_length;
    if (row != stmt->getdata_row || column != stmt->getdata_col) {
        stmt->getdata_row = row;
        stmt->getdata_col = column;
        stmt->getdata_calls = 0;
        uint64_t limit = wide ? 2 * uint64_t{max_length} : max_length;
        stmt->getdata_remaining = limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit);
    }
    const bool first_call = stmt->getdata_calls++ == 0;
    if (max_length && stmt->getdata_remaining <= 0)
        return 0;

    SQLSMALLINT c_type;
    uint64_t bytes;
    uint32_t terminator;
    if (desc.reported_type == SQL_LONGVARBINARY) {
        c_type = SQL_C_BINARY;
        bytes = piece;
        terminator = 0;
    } else if (wide) {
        c_type = SQL_C_WCHAR;
        bytes = 2 * uint64_t{piece};
        terminator = 2;
    } else {
        c_type = SQL_C_CHAR;
        bytes = piece;
        terminator = 1;
    }
    if (max_length && bytes > static_cast<uint64_t>(stmt->getdata_remaining))
        bytes = static_cast<uint64_t>(stmt->getdata_remaining) & (wide ? ~uint64_t{1} : ~uint64_t{0});
    if (bytes + terminator > INT32_MAX)
        bytes = (INT32_MAX - terminator) & ~uint64_t{1};
    const size_t size = static_cast<size_t>(bytes + terminator);
    auto *buffer = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!buffer)
        return 16;
    if (c_type == SQL_C_BINARY)
        odbc_p_LayPattern(buffer, size);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt->hstmt, static_cast<SQLUSMALLINT>(column), c_type, buffer,
                              static_cast<SQLLEN>(size), &indicator);
    if (rc == SQL_NO_DATA_FOUND) {
        free(buffer);
        /* A value the fetch left out is in the row: a driver with nothing
         * to give for it has lost it, which no empty value may hide. */
        if (first_call && stmt->head.cursor.long_data && row < stmt->rows_fetched) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "SQLGetData found no data for column %u",
                        static_cast<unsigned>(column));
            ERR_Post(&stmt->head.errors, 15);
            return 15;
        }
        return 0;
    }
    uint32_t code = odbc_CheckStmtRC(stmt, rc);
    if (code) {
        free(buffer);
        return static_cast<int>(code);
    }

    uint64_t length;
    int64_t total;
    if (indicator == SQL_NULL_DATA) {
        length = 0;
        total = -1;
    } else if (indicator == SQL_NO_TOTAL) {
        total = SQL_NO_TOTAL;
        if (rc == SQL_SUCCESS && c_type == SQL_C_CHAR) {
            const void *nul = memchr(buffer, 0, static_cast<size_t>(bytes));
            length = nul ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - buffer) : bytes;
        } else if (rc == SQL_SUCCESS && c_type == SQL_C_WCHAR) {
            length = 2 * uint64_t{odbc_WideUnits(buffer, static_cast<uint32_t>(bytes / 2))};
        } else if (rc == SQL_SUCCESS) {
            length = odbc_p_WrittenBytes(buffer, size);
        } else {
            length = bytes;
        }
    } else {
        total = indicator;
        length = static_cast<uint64_t>(indicator) < bytes ? static_cast<uint64_t>(indicator)
                                                          : bytes;
    }
    if (max_length) {
        /* The piece that reaches the limit ends on a whole character when
         * the value goes on. */
        const bool at_limit =
            length >= static_cast<uint64_t>(stmt->getdata_remaining) && total != -1 &&
            (total == SQL_NO_TOTAL || static_cast<uint64_t>(total) > length);
        if (at_limit && c_type == SQL_C_CHAR)
            length = odbc_p_WholeUtf8(buffer, static_cast<uint32_t>(length));
        else if (at_limit && c_type == SQL_C_WCHAR)
            length = 2 * uint64_t{odbc_p_WholeUnits(buffer, static_cast<uint32_t>(length / 2))};
        if (total > stmt->getdata_remaining)
            total = stmt->getdata_remaining;
        stmt->getdata_remaining =
            at_limit ? 0 : stmt->getdata_remaining - static_cast<int32_t>(length);
    }
    *indicator_out = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    if (length == 0) {
        free(buffer);
    } else {
        if (length < size) {
            auto *shrunk = static_cast<uint8_t *>(realloc(buffer, static_cast<size_t>(length)));
            if (!shrunk) {
                free(buffer);
                *indicator_out = 0;
                return 16;
            }
            buffer = shrunk;
        }
        *data_out = buffer;
        *length_out = static_cast<uint32_t>(length);
    }
    *value_type_out = c_type == SQL_C_WCHAR ? CTYPE_WCHAR : c_type == SQL_C_CHAR ? CTYPE_CHAR
                                                                                 : CTYPE_BINARY;
    return 0;
}
