/*
 * Procedure calls with output and input/output parameters.
 *
 * Before every execution the kinds of the client's parameter descriptions
 * are counted. A statement with parameters that return values runs once,
 * with row 0 of its parameter rows, and those parameters are bound to the
 * cells of a one-row output row set (one column per returning parameter,
 * in parameter order) that the statement keeps. Input and output columns
 * are numbered apart: every input and input/output parameter takes the
 * next column of the parameter rows, every input/output and output
 * parameter the next column of the output row. When the last result is
 * done, MoreResults completes the output row's lengths and answers 80; a
 * Fetch of 0 rows then takes the row.
 *
 * Every buffer length given to the driver, and every copy into an output
 * cell, is bounded by the room of the cell it lands in, whatever precision
 * the client declares; output cells are sized from that precision within
 * the statement's long-data limit.
 */
#include "drv_odbc/o-exec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

bool odbc_p_ReturnsValue(int16_t kind)
{
    return kind == SQL_PARAM_INPUT_OUTPUT || kind == SQL_PARAM_OUTPUT;
}

bool odbc_p_TakesInput(int16_t kind)
{
    return kind == SQL_PARAM_INPUT || kind == SQL_PARAM_INPUT_OUTPUT;
}

bool odbc_p_IsCellType(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

RSCELL *odbc_p_CellOf(const RSCOLUMN *col)
{
    return col->width >= sizeof(RSCELL) ? reinterpret_cast<RSCELL *>(col->data) : nullptr;
}

/* Bytes a value of the cell's type may occupy at odbc_ValueData's position,
 * terminator excluded for the NUL-terminated types. */
uint32_t odbc_p_ValueRoom(const RSCOLUMN *col)
{
    if (odbc_p_IsCellType(col->type)) {
        const RSCELL *cell = odbc_p_CellOf(col);
        if (!cell || !cell->buffer)
            return 0;
        return col->type == CTYPE_LONGWCHAR
                   ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cell->length} * 2,
                                                              UINT32_MAX))
                   : cell->length;
    }
    const uint32_t prefix = odbc_LengthFieldBytes(col->type);
    uint32_t room = col->width > prefix ? col->width - prefix : 0;
    if (col->type == CTYPE_STRING)
        room = room ? room - 1 : 0;
    else if (col->type == CTYPE_WSTRING)
        room = room >= 2 ? room - 2 : 0;
    if (col->type == CTYPE_WCHAR || col->type == CTYPE_WSTRING || col->type == CTYPE_WVARCHAR32)
        room &= ~1u;
    return room;
}

/* What SQLBindParameter gets for one parameter. */
struct ODBC_P_PROCBIND {
    SQLSMALLINT c_type;
    SQLPOINTER buffer;
    SQLLEN buffer_length;
    SQLLEN present_length;  /* the length cell when the value is present */
};

/* The buffer length the binding asks for, never more than the buffer's room. */
SQLLEN odbc_p_Bounded(uint64_t wanted, uint64_t room)
{
    return static_cast<SQLLEN>(std::min(wanted, room));
}

/*
 * The binding of one parameter by the value type of its column (row 0).
 * Byte values travel as 16-bit values: an output column gets a 2-byte block
 * in place of its storage, an input value a 16-bit copy in `scratch`.
 * 43 for a type outside 1 to 27, 16 when memory runs out.
 */
int odbc_p_ProcBinding(RSCOLUMN *col, uint32_t precision, bool output, int64_t *scratch,
                       ODBC_P_PROCBIND *b)
{
    const uint64_t p = precision;
    const uint32_t width = col->width;
    uint8_t *data = col->data;
    *b = {SQL_C_CHAR, data, 0, 0};
    switch (col->type) {
    case CTYPE_CHAR:
        b->buffer_length = odbc_p_Bounded(p + 1, width);
        b->present_length = odbc_TextLength(data, width);
        return 0;
    case CTYPE_BIT:
    case CTYPE_TINYINT:
    case CTYPE_UTINYINT: {
        const uint16_t wide = data[0];
        if (output) {
            auto *block = static_cast<uint8_t *>(calloc(1, sizeof wide + 1));
            if (!block)
                return 16;
            memcpy(block, &wide, sizeof wide);
            free(col->data);
            col->data = block;
            b->buffer = block;
        } else {
            memcpy(scratch, &wide, sizeof wide);
            b->buffer = scratch;
        }
        b->c_type = SQL_C_SHORT;
        b->buffer_length = sizeof wide;
        b->present_length = sizeof wide;
        return 0;
    }
    case CTYPE_SHORT: b->c_type = SQL_C_SHORT; break;
    case CTYPE_LONG: b->c_type = SQL_C_LONG; break;
    case CTYPE_USHORT: b->c_type = SQL_C_USHORT; break;
    case CTYPE_ULONG: b->c_type = SQL_C_ULONG; break;
    case CTYPE_FLOAT: b->c_type = SQL_C_FLOAT; break;
    case CTYPE_DOUBLE: b->c_type = SQL_C_DOUBLE; break;
    case CTYPE_DATE: b->c_type = SQL_C_DATE; break;
    case CTYPE_TIME: b->c_type = SQL_C_TIME; break;
    case CTYPE_TIMESTAMP: b->c_type = SQL_C_TIMESTAMP; break;
    case CTYPE_BINARY:
        b->c_type = SQL_C_BINARY;
        b->buffer_length = odbc_p_Bounded(p, width);
        b->present_length = width;
        return 0;
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR: {
        const RSCELL *cell = odbc_p_CellOf(col);
        const uint32_t room = odbc_p_ValueRoom(col);
        b->buffer = cell ? cell->buffer : nullptr;
        if (col->type == CTYPE_LONGCHAR) {
            b->buffer_length = odbc_p_Bounded(p + 1, room);
        } else if (col->type == CTYPE_LONGBINARY) {
            b->c_type = SQL_C_BINARY;
            b->buffer_length = odbc_p_Bounded(p, room);
        } else {
            b->c_type = SQL_C_WCHAR;
            b->buffer_length = odbc_p_Bounded(2 * p + 2, room);
        }
        b->present_length = room;
        return 0;
    }
    case CTYPE_STRING:
        b->buffer_length = odbc_p_Bounded(p + 1, width);
        b->present_length = SQL_NTS;
        return 0;
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
    case CTYPE_WVARCHAR32: {
        uint32_t length = 0;
        int has_length = 0;
        b->buffer = odbc_ValueData(col, col->type, &length, &has_length);
        const uint64_t room = odbc_p_ValueRoom(col);
        if (col->type == CTYPE_WVARCHAR32) {
            b->c_type = SQL_C_WCHAR;
            b->buffer_length = odbc_p_Bounded(2 * p + 2, room);
        } else if (col->type >= CTYPE_VARBIN8) {
            b->c_type = SQL_C_BINARY;
            b->buffer_length = odbc_p_Bounded(p, room);
        } else {
            b->buffer_length = odbc_p_Bounded(p + 1, room);
        }
        b->present_length = length;
        return 0;
    }
    case CTYPE_WCHAR:
    case CTYPE_WSTRING: {
        b->c_type = SQL_C_WCHAR;
        b->buffer_length = odbc_p_Bounded(2 * p + 2, width);
        uint16_t last = 0;
        if (col->type == CTYPE_WCHAR && width >= sizeof last)
            memcpy(&last, data + width - sizeof last, sizeof last);
        b->present_length = last ? width : SQL_NTS;
        return 0;
    }
    default:
        return 43;
    }
    /* The fixed-size numbers, dates and times: the driver writes their size. */
    b->buffer_length = width;
    b->present_length = width;
    return 0;
}

/* Date, time and timestamp in the numbering of ODBC 2, which every driver takes. */
SQLSMALLINT odbc_p_BindSqlType(int32_t sql_type)
{
    switch (sql_type) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return static_cast<SQLSMALLINT>(sql_type);
    }
}

/* The column count of the parameter rows when they hold row 0. */
uint32_t odbc_p_InputColumns(const ODBC_STMT *stmt)
{
    const ROWSET *rows = stmt->param_rows;
    return rows && rows->cols && rows->nrows > 0 ? rows->ncols : 0;
}

}  // namespace

int odbc_CountParamKinds(ODBC_STMT *stmt)
{
    SQLINFO &info = stmt->head.sqlinfo;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_OUTPUT_PARAMS);
    info.n_output = 0;
    info.n_inout = 0;
    if (odbc_TakesNoParams(stmt)) {
        free(stmt->param_infos);
        stmt->param_infos = nullptr;
        stmt->n_param_infos = 0;
    }
    if (!stmt->n_param_infos || !stmt->param_infos)
        return 0;
    if (stmt->n_params && stmt->n_param_infos != stmt->n_params) {
        ERR_Post(&stmt->head.errors, 48);
        return 48;
    }
    uint16_t input = 0, inout = 0, output = 0;
    for (uint16_t i = 0; i < stmt->n_param_infos; ++i) {
        switch (stmt->param_infos[i].kind) {
        case SQL_PARAM_INPUT: ++input; break;
        case SQL_PARAM_INPUT_OUTPUT: ++inout; break;
        case SQL_PARAM_OUTPUT: ++output; break;
        default:
            log_message(LOG_LEVEL_ERROR, LOG_AT,
                        "invalid parameter type SQL_PARAM_xxx encountered");
            return 15;
        }
    }
    info.n_input = input;
    info.n_inout = inout;
    info.n_output = output;
    if (inout || output)
        stmt->head.flags |= ODBC_STMT_OUTPUT_PARAMS;
    return 0;
}

int odbc_IsFixedLengthCType(uint32_t value_type)
{
    if (value_type >= CTYPE_BIT && value_type <= CTYPE_TIMESTAMP)
        return 1;
    switch (value_type) {
    case CTYPE_LONGCHAR: case CTYPE_LONGBINARY: case CTYPE_STRING: case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16: case CTYPE_VARBIN8: case CTYPE_VARBIN16: case CTYPE_WSTRING:
    case CTYPE_LONGWCHAR:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Unexpected variable length CTYPE_xxx type: %d",
                    static_cast<int>(value_type));
        break;
    default:
        break;
    }
    return 0;
}

uint8_t *odbc_ValueData(const RSCOLUMN *col, uint32_t value_type, uint32_t *length,
                        int *has_length)
{
    *length = 0;
    *has_length = 0;
    if (!col->data)
        return nullptr;
    if (odbc_p_IsCellType(value_type)) {
        const RSCELL *cell = odbc_p_CellOf(col);
        if (!cell)
            return nullptr;
        *has_length = 1;
        *length = value_type == CTYPE_LONGWCHAR
                      ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cell->length} * 2,
                                                                 UINT32_MAX))
                      : cell->length;
        return static_cast<uint8_t *>(cell->buffer);
    }
    const uint32_t prefix = odbc_LengthFieldBytes(value_type);
    if (!prefix)
        return col->data;
    if (col->width < prefix)
        return nullptr;
    /* A length that claims more than the slot holds is cut to the slot. */
    const uint32_t room = odbc_p_ValueRoom(col);
    uint64_t bytes = odbc_LoadLengthField(col->data, prefix);
    if (value_type == CTYPE_WVARCHAR32)
        bytes *= 2;
    *has_length = 1;
    *length = static_cast<uint32_t>(std::min<uint64_t>(bytes, room));
    return col->data + prefix;
}

void odbc_SetValueLength(RSCOLUMN *col, uint32_t value_type, uint32_t bytes)
{
    if (!col->data)
        return;
    if (odbc_p_IsCellType(value_type)) {
        if (RSCELL *cell = odbc_p_CellOf(col))
            cell->length = value_type == CTYPE_LONGWCHAR ? bytes / 2 : bytes;
        return;
    }
    const uint32_t prefix = odbc_LengthFieldBytes(value_type);
    if (prefix && col->width >= prefix)
        odbc_StoreLengthField(col->data, prefix,
                           value_type == CTYPE_WVARCHAR32 ? bytes / 2 : bytes);
}

void odbc_CopyInOutValue(const RSCOLUMN *input, RSCOLUMN *output)
{
    output->ind[0] = input->ind[0] == RS_IND_PRESENT ? RS_IND_PRESENT : RS_IND_NULL;
    if (output->ind[0] != RS_IND_PRESENT)
        return;
    if (odbc_IsFixedLengthCType(input->type)) {
        memcpy(output->data, input->data, std::min(input->width, output->width));
        return;
    }
    uint32_t length = 0;
    int has_length = 0;
    const uint8_t *from = odbc_ValueData(input, input->type, &length, &has_length);
    if (!has_length && from) {
        /* Texts without a length end at their terminator, or fill the slot. */
        switch (input->type) {
        case CTYPE_CHAR: case CTYPE_STRING:
            length = odbc_TextLength(from, input->width);
            break;
        case CTYPE_WCHAR: case CTYPE_WSTRING:
            length = 2 * odbc_WideUnits(from, input->width / 2);
            break;
        default:
            length = input->width;
            break;
        }
    }
    uint32_t unused = 0;
    int out_has_length = 0;
    uint8_t *to = odbc_ValueData(output, output->type, &unused, &out_has_length);
    if (!to || (!from && length)) {
        output->ind[0] = RS_IND_NULL;
        return;
    }
    /* A value longer than the output cell is cut to it; the rest of the
     * cell, zeroed when the row was made, terminates the text types. */
    length = std::min(length, odbc_p_ValueRoom(output));
    if (length)
        memcpy(to, from, length);
    if (out_has_length)
        odbc_SetValueLength(output, output->type, length);
}

int odbc_BindProcParams(ODBC_STMT *stmt)
{
    uint32_t code = odbc_ResetParamBindings(stmt);
    if (code)
        return static_cast<int>(code);
    const uint16_t n = stmt->n_param_infos;
    if (!n || !stmt->param_infos)
        return 0;
    /* One length cell per parameter, then one scratch cell each. */
    int rc = odbc_SizeLengthCells(stmt, 1, n);
    if (rc)
        return rc;
    uint16_t in_col = 0, out_col = 0;
    for (uint16_t j = 0; j < n; ++j) {
        const PARAMDESC &info = stmt->param_infos[j];
        RSCOLUMN *col;
        if (info.kind == SQL_PARAM_INPUT) {
            col = &stmt->param_rows->cols[in_col++];
        } else {
            col = &stmt->output_rows->cols[out_col++];
            if (info.kind == SQL_PARAM_INPUT_OUTPUT)
                ++in_col;
        }
        int64_t *cell = &stmt->lengths[j];
        *cell = SQL_NULL_DATA;
        ODBC_P_PROCBIND b;
        if ((rc = odbc_p_ProcBinding(col, info.precision, info.kind != SQL_PARAM_INPUT,
                                     &stmt->lengths[n + j], &b)) != 0)
            return rc;
        if (col->ind[0] == RS_IND_PRESENT)
            *cell = b.present_length;
        code = odbc_CheckStmtRC(
            stmt, SQLBindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(j + 1), info.kind,
                                   b.c_type, odbc_p_BindSqlType(info.sql_type), info.precision,
                                   static_cast<SQLSMALLINT>(info.scale), b.buffer,
                                   b.buffer_length, reinterpret_cast<SQLLEN *>(cell)));
        if (code)
            return static_cast<int>(code);
    }
    return 0;
}

int odbc_PrepareProcOutputs(ODBC_STMT *stmt)
{
    RS_FreeColDescs(stmt->result_descs, stmt->n_result_cols);
    stmt->result_descs = nullptr;
    stmt->n_result_cols = 0;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_DESCRIBED);

    const SQLINFO &info = stmt->head.sqlinfo;
    const auto n_out = static_cast<uint16_t>(info.n_inout + info.n_output);
    COLDESC *descs = RS_AllocColDescs(n_out);
    if (!descs)
        return 16;
    stmt->result_descs = descs;
    stmt->n_result_cols = n_out;

    uint16_t in_col = 0, k = 0;
    for (uint16_t j = 0; j < stmt->n_param_infos; ++j) {
        const PARAMDESC &param = stmt->param_infos[j];
        const RSCOLUMN *input = nullptr;
        if (odbc_p_TakesInput(param.kind))
            input = &stmt->param_rows->cols[in_col++];
        if (!odbc_p_ReturnsValue(param.kind))
            continue;
        COLDESC &d = descs[k++];
        if (input && odbc_IsFixedLengthCType(input->type)) {
            d.value_type = input->type;
            d.width = input->width;
        } else {
            d.value_type = odbc_SqlTypeToCType(static_cast<int16_t>(param.sql_type),
                                               odbc_LongDataLimit(stmt, param.precision),
                                               &d.width, nullptr);
        }
    }

    odbc_DropOutputRows(stmt);
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    if (!rows)
        return 16;
    if (uint32_t made = RS_FromColDescs(descs, n_out, 1, rows)) {
        RS_Free(rows);
        free(rows);
        return static_cast<int>(made);
    }
    stmt->output_rows = rows;

    in_col = 0;
    k = 0;
    for (uint16_t j = 0; j < stmt->n_param_infos; ++j) {
        const int16_t kind = stmt->param_infos[j].kind;
        if (kind == SQL_PARAM_OUTPUT)
            rows->cols[k++].ind[0] = RS_IND_PRESENT;
        else if (kind == SQL_PARAM_INPUT_OUTPUT)
            odbc_CopyInOutValue(&stmt->param_rows->cols[in_col++], &rows->cols[k++]);
        else
            ++in_col;
    }
    return odbc_BindProcParams(stmt);
}

int odbc_ExecuteProc(ODBC_STMT *stmt)
{
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_OUTPUT_VALUES_RETURNED);
    const SQLINFO &info = stmt->head.sqlinfo;
    const uint32_t wanted = uint32_t{info.n_input} + info.n_inout;
    const uint32_t sent = odbc_p_InputColumns(stmt);
    if (sent < wanted) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "%u input parameters described, %u sent",
                    static_cast<unsigned>(wanted), static_cast<unsigned>(sent));
        ERR_Post(&stmt->head.errors, 48);
        return 48;
    }
    /* One parameter set: an earlier array execution may have asked for more,
     * and the driver would read them past the single cells bound here. */
    if (ODBC_GetCap(odbc_StmtConn(stmt), ODBC_CAP_PARAMOPTIONS)) {
        uint32_t code = odbc_CheckStmtRC(
            stmt, SQLParamOptions(stmt->hstmt, 1,
                                  reinterpret_cast<SQLULEN *>(&stmt->rows_processed)));
        if (code)
            return static_cast<int>(code);
    }
    /* Every execution rebuilds the output row: the last one may have been
     * handed over, and input/output values start from this row's inputs. */
    int rc = odbc_PrepareProcOutputs(stmt);
    if (rc)
        return rc;
    uint32_t code = odbc_CheckStmtRC(stmt, SQLExecute(stmt->hstmt));
    if (code)
        return code == 15 ? 68 : static_cast<int>(code);
    if ((rc = ODBC_DescribeResult(stmt)) != 0)
        return rc;
    stmt->head.flags |= ODBC_STMT_EXECUTED | ODBC_STMT_CURSOR_OPEN;
    return 0;
}

int odbc_SetOutputLengths(ODBC_STMT *stmt)
{
    ROWSET *rows = stmt->output_rows;
    if (!rows)
        return 15;
    uint16_t k = 0;
    for (uint16_t j = 0; j < stmt->n_param_infos && k < rows->ncols; ++j) {
        const PARAMDESC &param = stmt->param_infos[j];
        if (!odbc_p_ReturnsValue(param.kind))
            continue;
        RSCOLUMN *col = &rows->cols[k++];
        const int64_t returned = stmt->lengths[j];
        /* NULL from the driver is NULL to the client, also for an output
         * parameter, whose cell was marked present for the driver to fill. */
        if (returned == SQL_NULL_DATA) {
            col->ind[0] = RS_IND_NULL;
            continue;
        }
        uint64_t length = returned < 0 ? 0 : static_cast<uint64_t>(returned);
        length = std::min<uint64_t>(length, param.precision);
        length = std::min<uint64_t>(length, odbc_p_ValueRoom(col));
        const uint32_t prefix = odbc_LengthFieldBytes(col->type);
        uint8_t *value = col->data + prefix;
        switch (col->type) {
        case CTYPE_BIT:
        case CTYPE_TINYINT:
        case CTYPE_UTINYINT: {
            uint16_t wide;
            memcpy(&wide, col->data, sizeof wide);
            col->data[0] = static_cast<uint8_t>(wide);
            break;
        }
        case CTYPE_VARCHAR8:
        case CTYPE_VARCHAR16:
        case CTYPE_VARCHAR32:
            odbc_StoreLengthField(col->data, prefix, odbc_TextLength(value, odbc_p_ValueRoom(col)));
            break;
        case CTYPE_VARBIN8:
        case CTYPE_VARBIN16:
        case CTYPE_VARBIN32:
            odbc_StoreLengthField(col->data, prefix, static_cast<uint32_t>(length));
            break;
        case CTYPE_WVARCHAR32:
            odbc_StoreLengthField(col->data, prefix,
                               odbc_WideUnits(value, odbc_p_ValueRoom(col) / 2));
            break;
        default:
            break;
        }
        col->ind[0] = RS_IND_PRESENT;
    }
    rows->nrows = 1;
    stmt->head.flags |= ODBC_STMT_OUTPUT_VALUES_RETURNED;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_END_OF_DATA);
    return 0;
}

ROWSET *odbc_TakeOutputRows(ODBC_STMT *stmt)
{
    ROWSET *rows = stmt->output_rows;
    if (!rows || !(stmt->head.flags & ODBC_STMT_OUTPUT_VALUES_RETURNED))
        return nullptr;
    /* The driver must not keep pointers into cells that leave the statement. */
    odbc_ResetParamBindings(stmt);
    stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
    stmt->output_rows = nullptr;
    return rows;
}

void odbc_DropOutputRows(ODBC_STMT *stmt)
{
    if (!stmt->output_rows)
        return;
    /* Also called from slots that make no other driver call; the lock is
     * re-entrant for those that hold it already. */
    ODBC_CONN_CALL call(odbc_StmtConn(stmt));
    if (!odbc_StmtConn(stmt)->ended)
        odbc_ResetParamBindings(stmt);
    stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
    RS_Free(stmt->output_rows);
    free(stmt->output_rows);
    stmt->output_rows = nullptr;
}
