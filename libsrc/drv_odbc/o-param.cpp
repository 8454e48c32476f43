/*
 * Data at execution of the ODBC backend: an Execute whose parameter rows
 * hold cells marked "sent later" (indicator 0xFFFE) does not run; ParamData
 * then names those cells one after another, PutData collects each cell's
 * value in pieces, and the ParamData after the last cell merges the values
 * into the parameter rows and runs the execution core.
 *
 * A positioned update or add of the cursor library collects the same way
 * over the data set that the library stored in the statement's cursor
 * block: its SetPos asks DAEDatasetStartSetPos, and the ParamData after the
 * last cell merges into that data set and has the library perform the
 * operation, whose result and row statuses it answers.
 *
 * The collections (one DAEBUF per column) belong to the statement record of
 * o-stmt, which frees them with the statement. ODBC_Execute (o-exec) calls
 * DAEDatasetStartExec; the two slots are put in the table by o-exec.
 */
#include <cstdlib>
#include <cstring>

#include "dbsv/backend.h"
#include "drv_odbc/o-exec.h"
#include "scrs/scs.h"
#include "util/log.h"

namespace {

bool dae_p_is_variable(uint32_t type)
{
    return type == CTYPE_CHAR || (type >= CTYPE_BINARY && type <= CTYPE_MAX);
}

uint8_t *dae_p_cell(RSCOLUMN &col, uint32_t row)
{
    return col.data + size_t{row} * col.width;
}

size_t dae_p_wlen(const uint8_t *cell, size_t max_units)
{
    size_t n = 0;
    while (n < max_units && (cell[2 * n] || cell[2 * n + 1]))
        ++n;
    return n;
}

/* The declared width (RS_ValueWidth's w) that row `row` needs. */
uint64_t dae_p_value_len(RSCOLUMN &col, const DAEBUF &buf, uint32_t row)
{
    if (col.ind[row] == RS_IND_NULL)
        return 0;
    if (col.ind[row] == RS_IND_DATA_AT_EXEC) {
        uint64_t n = buf.lengths[row];
        /* Wide types declare their width in units. */
        if (col.type == CTYPE_WCHAR || col.type == CTYPE_WSTRING || col.type == CTYPE_WVARCHAR32)
            n = (n + 1) / 2;
        return n;
    }
    const uint8_t *cell = dae_p_cell(col, row);
    switch (col.type) {
    case CTYPE_CHAR:
    case CTYPE_STRING: return strnlen(reinterpret_cast<const char *>(cell), col.width);
    case CTYPE_BINARY: return col.width;
    case CTYPE_WCHAR:
    case CTYPE_WSTRING: return dae_p_wlen(cell, col.width / 2);
    default: break;
    }
    if (uint32_t prefix = odbc_LengthFieldBytes(col.type))
        return odbc_LoadLengthField(cell, prefix);
    return 0;
}

/* Largest length a prefixed value can carry. */
uint64_t dae_p_prefix_max(uint32_t type)
{
    switch (odbc_LengthFieldBytes(type)) {
    case 1: return 0xFF;
    case 2: return 0xFFFF;
    default: return UINT32_MAX;
    }
}

/* Rebuilds a variable-length column with room for its longest value and
 * moves the collected values in; the old column stays when this fails. */
int dae_p_col_replace(RSCOLUMN &col, DAEBUF &buf, uint32_t nrows)
{
    const uint32_t type = col.type;
    const bool cell_type = type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY ||
                           type == CTYPE_LONGWCHAR;
    uint64_t max_len = 0;
    for (uint32_t r = 0; r < nrows; ++r) {
        const uint64_t n = dae_p_value_len(col, buf, r);
        if (n > max_len)
            max_len = n;
        if (col.ind[r] == RS_IND_DATA_AT_EXEC && buf.indicators[r] == 0 && !cell_type) {
            const uint32_t prefix = odbc_LengthFieldBytes(type);
            const uint64_t units = type == CTYPE_WVARCHAR32 ? buf.lengths[r] / 2 : buf.lengths[r];
            if (prefix && units > dae_p_prefix_max(type))
                return 21;
        }
    }
    if (max_len >= UINT32_MAX)
        return 16;
    /* A long text cell carries a terminator after its bytes, as the wire's
     * cells do: room for it before anything moves. */
    for (uint32_t r = 0; type == CTYPE_LONGCHAR && r < nrows; ++r) {
        if (col.ind[r] != RS_IND_DATA_AT_EXEC || buf.indicators[r] != 0 || !buf.values[r])
            continue;
        auto *ended = static_cast<uint8_t *>(realloc(buf.values[r], size_t{buf.lengths[r]} + 1));
        if (!ended)
            return 16;
        ended[buf.lengths[r]] = 0;
        buf.values[r] = ended;
    }
    RSCOLUMN fresh{};
    fresh.type = type;
    fresh.width = RS_ValueWidth(type, static_cast<uint32_t>(max_len));
    if (fresh.width == UINT32_MAX)
        return 16;
    if (nrows && RS_AllocColumn(&fresh, nrows) != 0)
        return 16;
    const uint32_t prefix = odbc_LengthFieldBytes(type);
    for (uint32_t r = 0; r < nrows; ++r) {
        uint8_t *to = dae_p_cell(fresh, r);
        if (col.ind[r] != RS_IND_DATA_AT_EXEC) {
            fresh.ind[r] = col.ind[r];
            if (col.ind[r] == RS_IND_PRESENT) {
                uint8_t *from = dae_p_cell(col, r);
                memcpy(to, from, col.width < fresh.width ? col.width : fresh.width);
                if (cell_type) {
                    auto *old_cell = reinterpret_cast<RSCELL *>(from);
                    old_cell->length = 0;
                    old_cell->buffer = nullptr;
                }
            }
            continue;
        }
        fresh.ind[r] = static_cast<uint16_t>(buf.indicators[r]);
        if (buf.indicators[r] != 0)
            continue;
        const uint32_t n = buf.lengths[r];
        if (cell_type) {
            /* The collected block becomes the cell's value as it is. */
            auto *cell = reinterpret_cast<RSCELL *>(to);
            cell->length = type == CTYPE_LONGWCHAR ? n / 2 : n;
            cell->buffer = buf.values[r];
            buf.values[r] = nullptr;
            buf.lengths[r] = 0;
        } else if (prefix) {
            odbc_StoreLengthField(to, prefix, type == CTYPE_WVARCHAR32 ? n / 2 : n);
            if (n)
                memcpy(to + prefix, buf.values[r], n);
        } else if (n) {
            memcpy(to, buf.values[r], n);
        }
    }
    RS_FreeColumn(&col, nrows);
    col = fresh;
    return 0;
}

/* A narrow text parameter travels as long text (15) whatever its value
 * type at the client, whose pieces come as C strings (17) or long text. */
bool dae_p_narrow_text_for(uint32_t col_type, int32_t piece_type)
{
    return col_type == CTYPE_LONGCHAR && piece_type == CTYPE_STRING;
}

bool dae_p_has_pending(const RSCOLUMN &col, uint32_t nrows)
{
    for (uint32_t r = 0; r < nrows; ++r)
        if (col.ind[r] == RS_IND_DATA_AT_EXEC)
            return true;
    return false;
}

void dae_p_free_values(uint8_t **values, uint32_t nrows, uint32_t *lengths, int16_t *indicators)
{
    if (values)
        for (uint32_t r = 0; r < nrows; ++r)
            free(values[r]);
    free(values);
    free(lengths);
    free(indicators);
}

}  // namespace

int DAEBuffersAlloc(uint32_t ncols, uint32_t nrows, DAEBUF **out)
{
    *out = nullptr;
    auto *bufs = static_cast<DAEBUF *>(calloc(ncols ? ncols : 1, sizeof(DAEBUF)));
    if (!bufs)
        return 16;
    for (uint32_t c = 0; c < ncols; ++c) {
        DAEBUF &b = bufs[c];
        b.nrows = static_cast<int32_t>(nrows);
        b.values = static_cast<uint8_t **>(calloc(nrows ? nrows : 1, sizeof(uint8_t *)));
        b.lengths = static_cast<uint32_t *>(calloc(nrows ? nrows : 1, sizeof(uint32_t)));
        b.indicators = static_cast<int16_t *>(calloc(nrows ? nrows : 1, sizeof(int16_t)));
        if (!b.values || !b.lengths || !b.indicators) {
            DAEBuffersFree(bufs, c + 1);
            return 16;
        }
    }
    *out = bufs;
    return 0;
}

void DAEBuffersFree(DAEBUF *bufs, uint32_t ncols)
{
    if (!bufs)
        return;
    for (uint32_t c = 0; c < ncols; ++c)
        dae_p_free_values(bufs[c].values, static_cast<uint32_t>(bufs[c].nrows), bufs[c].lengths,
                          bufs[c].indicators);
    free(bufs);
}

int DAEBufferAppend(DAEBUF *buf, int32_t row, uint32_t value_type, int16_t indicator,
                    const void *data, uint32_t length)
{
    if (row < 0 || row >= buf->nrows)
        return 22;
    uint8_t *&value = buf->values[row];
    if (indicator == -1) {
        free(value);
        value = nullptr;
        buf->lengths[row] = 0;
        buf->indicators[row] = -1;
        return 0;
    }
    if (!value) {
        buf->ctype = static_cast<int32_t>(value_type);
        buf->lengths[row] = length;
        buf->indicators[row] = indicator;
        if (length > 0) {
            if (!data)
                return 22;
            value = static_cast<uint8_t *>(malloc(length));
            if (!value) {
                buf->lengths[row] = 0;
                return 16;
            }
            memcpy(value, data, length);
        }
        return 0;
    }
    if (static_cast<int32_t>(value_type) != buf->ctype)
        return 15;
    if (length == 0)
        return 0;
    if (!data)
        return 22;
    const uint64_t total = uint64_t{buf->lengths[row]} + length;
    if (total >= UINT32_MAX)
        return 16;
    auto *grown = static_cast<uint8_t *>(realloc(value, static_cast<size_t>(total)));
    if (!grown)
        return 16;
    memcpy(grown + buf->lengths[row], data, length);
    value = grown;
    buf->lengths[row] = static_cast<uint32_t>(total);
    return 0;
}

int DAEDatasetFindNext(const ROWSET *rows, int32_t row, int32_t col, int32_t *next_row,
                       int32_t *next_col)
{
    uint32_t r = row < 0 ? 0 : static_cast<uint32_t>(row);
    uint32_t c = col < 0 ? 0 : static_cast<uint32_t>(col) + 1;
    for (; r < rows->nrows; ++r, c = 0) {
        for (; c < rows->ncols; ++c) {
            if (rows->cols[c].ind[r] == RS_IND_DATA_AT_EXEC) {
                *next_row = static_cast<int32_t>(r);
                *next_col = static_cast<int32_t>(c);
                return 1;
            }
        }
    }
    *next_row = -2;
    *next_col = -2;
    return 0;
}

int DAEDatasetMerge(ODBC_STMT *, ROWSET *rows, DAEBUF *bufs)
{
    for (uint16_t c = 0; c < rows->ncols; ++c) {
        RSCOLUMN &col = rows->cols[c];
        DAEBUF &buf = bufs[c];
        if (!dae_p_has_pending(col, rows->nrows))
            continue;
        if (buf.ctype != static_cast<int32_t>(col.type) && buf.ctype != CTYPE_BINARY &&
            !dae_p_narrow_text_for(col.type, buf.ctype)) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "DAEDatasetMerge: Type mismatch.");
            return 15;
        }
        if (dae_p_is_variable(col.type)) {
            int rc = dae_p_col_replace(col, buf, rows->nrows);
            if (rc)
                return rc;
            continue;
        }
        /* A fixed-length cell takes no more than its width: check every
         * row first so that a refusal leaves the data set as it was. */
        for (uint32_t r = 0; r < rows->nrows; ++r)
            if (col.ind[r] == RS_IND_DATA_AT_EXEC && buf.indicators[r] == 0 &&
                buf.lengths[r] > col.width)
                return 21;
        for (uint32_t r = 0; r < rows->nrows; ++r) {
            if (col.ind[r] != RS_IND_DATA_AT_EXEC)
                continue;
            col.ind[r] = static_cast<uint16_t>(buf.indicators[r]);
            if (buf.indicators[r] == 0 && buf.lengths[r])
                memcpy(dae_p_cell(col, r), buf.values[r], buf.lengths[r]);
        }
    }
    return 0;
}

int DAEDatasetStartExec(ODBC_STMT *stmt)
{
    DAEBuffersFree(stmt->dae_exec_bufs, stmt->dae_exec_count);
    stmt->dae_exec_bufs = nullptr;
    stmt->dae_exec_count = 0;
    ROWSET *rows = stmt->param_rows;
    if (!rows)
        return 0;
    stmt->dae_row = -1;
    stmt->dae_col = -1;
    if (!DAEDatasetFindNext(rows, -1, -1, &stmt->dae_next_row, &stmt->dae_next_col))
        return 0;
    if (DAEBuffersAlloc(rows->ncols, rows->nrows, &stmt->dae_exec_bufs) != 0)
        return 16;
    stmt->dae_exec_count = rows->ncols;
    stmt->head.dae_state = DAE_EXEC_COLLECT;
    return 102;
}

int DAEDatasetStartSetPos(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    DAEBuffersFree(stmt->dae_setpos_bufs, stmt->dae_setpos_count);
    stmt->dae_setpos_bufs = nullptr;
    stmt->dae_setpos_count = 0;
    const SCS_CURSOR &c = stmt->head.cursor;
    if (c.setpos_op != 2 && c.setpos_op != 4)
        return 0;
    ROWSET *rows = c.setpos_data;
    if (!rows)
        return 0;
    stmt->dae_row = -1;
    stmt->dae_col = -1;
    if (!DAEDatasetFindNext(rows, -1, -1, &stmt->dae_next_row, &stmt->dae_next_col))
        return 0;
    if (DAEBuffersAlloc(rows->ncols, rows->nrows, &stmt->dae_setpos_bufs) != 0)
        return 16;
    stmt->dae_setpos_count = rows->ncols;
    stmt->head.dae_state = DAE_SETPOS_COLLECT;
    return 102;
}

namespace {

/* Whether the rows still have the shape the collection was made for. */
bool dae_p_fits(const ROWSET *rows, const DAEBUF *bufs, uint32_t count)
{
    return rows && bufs && rows->ncols == count &&
           (rows->ncols == 0 || rows->nrows == static_cast<uint32_t>(bufs[0].nrows));
}

}  // namespace

int ODBC_ParamData(uint32_t handle, int32_t *param_out, int32_t *row_out,
                   uint16_t **row_status_out, uint32_t *row_status_count_out)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    if (row_status_out)
        *row_status_out = nullptr;
    stmt->dae_col = stmt->dae_next_col;
    stmt->dae_row = stmt->dae_next_row;
    stmt->dae_put_count = 0;
    /* New parameter rows set while values were being collected do not
     * match the collection's shape: refuse rather than merge past it. */
    const uint32_t state = stmt->head.dae_state;
    if ((state == DAE_EXEC_COLLECT || state == DAE_EXEC_READY) &&
        !dae_p_fits(stmt->param_rows, stmt->dae_exec_bufs, stmt->dae_exec_count))
        return 22;
    ROWSET *setpos_rows = stmt->head.cursor.setpos_data;
    if ((state == DAE_SETPOS_COLLECT || state == DAE_SETPOS_READY) &&
        !dae_p_fits(setpos_rows, stmt->dae_setpos_bufs, stmt->dae_setpos_count))
        return 22;
    int rc = 0;
    switch (state) {
    case DAE_EXEC_COLLECT:
    case DAE_SETPOS_COLLECT: {
        ROWSET *rows = state == DAE_EXEC_COLLECT ? stmt->param_rows : setpos_rows;
        if (!DAEDatasetFindNext(rows, stmt->dae_row, stmt->dae_col, &stmt->dae_next_row,
                                &stmt->dae_next_col))
            stmt->head.dae_state = state == DAE_EXEC_COLLECT ? DAE_EXEC_READY : DAE_SETPOS_READY;
        rc = 102;
        break;
    }
    case DAE_EXEC_READY: {
        ODBC_CONN_CALL call(odbc_StmtConn(stmt));
        if (odbc_StmtConn(stmt)->ended)
            return 15;
        rc = DAEDatasetMerge(stmt, stmt->param_rows, stmt->dae_exec_bufs);
        if (rc == 0) {
            /* The collection is spent once the statement has run: a further
             * ParamData must not run it (and insert its rows) once more. */
            stmt->head.dae_state = DAE_NONE;
            /* A scrollable query's execution goes on in the cursor library,
             * which builds its keyset with the values and runs the
             * statement. */
            if (stmt->head.cursor.values_pending)
                rc = SCS_ValuesArrived(handle, stmt->param_rows);
            else
                rc = odbc_ExecutePrepared(stmt);
        }
        break;
    }
    case DAE_SETPOS_READY: {
        ODBC_CONN_CALL call(odbc_StmtConn(stmt));
        if (odbc_StmtConn(stmt)->ended)
            return 15;
        rc = DAEDatasetMerge(stmt, setpos_rows, stmt->dae_setpos_bufs);
        if (rc == 0) {
            /* The operation consumes the stored data set and column list:
             * nothing is left to run again, so nothing is pending. */
            stmt->head.dae_state = DAE_NONE;
            rc = SCS_PerformSetPos(&stmt->head.cursor, row_status_out, row_status_count_out);
        }
        break;
    }
    default:
        return 22;
    }
    if (param_out)
        *param_out = stmt->dae_col;
    if (row_out)
        *row_out = stmt->dae_row;
    return rc;
}

int ODBC_PutData(uint32_t handle, uint32_t value_type, int16_t indicator, const void *data,
                 uint32_t length)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    if (++stmt->dae_put_count > 1 && !dae_p_is_variable(value_type)) {
        log_message(LOG_LEVEL_ERROR, LOG_AT,
                    "ODBC_PutData: Called more than once for a fixed length type.");
        return 22;
    }
    DAEBUF *bufs;
    uint32_t count;
    switch (stmt->head.dae_state) {
    case DAE_EXEC_COLLECT:
    case DAE_EXEC_READY:
        bufs = stmt->dae_exec_bufs;
        count = stmt->dae_exec_count;
        break;
    case DAE_SETPOS_COLLECT:
    case DAE_SETPOS_READY:
        bufs = stmt->dae_setpos_bufs;
        count = stmt->dae_setpos_count;
        break;
    default: return 22;
    }
    if (stmt->dae_col < 0 || stmt->dae_row < 0 || !bufs ||
        static_cast<uint32_t>(stmt->dae_col) >= count)
        return 22;
    return DAEBufferAppend(&bufs[stmt->dae_col], stmt->dae_row, value_type, indicator, data,
                           length);
}
