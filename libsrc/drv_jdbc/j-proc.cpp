/*
 * Output parameters of procedure calls in the JDBC backend (j-proc). The
 * fetch of no rows after a call hands the client a copy of its parameter
 * data set in which row 0 of the output parameters holds what the
 * CallableStatement returned; the data set itself is never changed, so
 * the values can be fetched again. This part makes that copy and reads
 * the outputs into it, each by its column's value type and never beyond
 * the column's slot; a copy without rows receives nothing.
 */
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

// True for the types whose slot holds an RSCELL, a length and a pointer, instead of the value's
// own bytes. jdbc_AllocProcOutputs relies on this to give the copy its own buffers; a plain copy
// of such a slot would leave both data sets pointing at the same memory.
bool proc_p_IsCell(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

/* A value of size bytes into a slot of width bytes, cut to the slot. */
void proc_p_Put(uint8_t *cell, uint32_t width, const void *value, size_t size)
{
    memcpy(cell, value, size < width ? size : width);
}

/* The length field of k bytes at the slot's start. */
void proc_p_PutLength(uint8_t *cell, uint32_t k, uint32_t length)
{
    // The caller must have checked that the slot holds k bytes, as nothing is checked here. Any k
    // other than 1 or 2 writes four bytes, and memcpy is used because the slot need not be aligned
    // for the integer.
    if (k == 1) {
        cell[0] = static_cast<uint8_t>(length);
    } else if (k == 2) {
        uint16_t v = static_cast<uint16_t>(length);
        memcpy(cell, &v, 2);
    } else {
        memcpy(cell, &length, 4);
    }
}

// Reads parameter index into the first slot of col, which is row 0. Fixed-size values go through a
// zeroed local, so the getter never writes to the slot directly and proc_p_Put can cut the value
// to the width. Returns the getter's code, or 15 for a type without a case or a slot too narrow
// for its cell.
int proc_p_ReadOne(JDBC_STMT *stmt, jobject call, int32_t index, RSCOLUMN *col)
{
    uint8_t *cell = col->data;
    const uint32_t width = col->width;
    // The getters take the room as a signed number, so a width above INT32_MAX is capped here to
    // keep it from turning negative.
    const int32_t room = width > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width);
    uint32_t length = 0;
    switch (col->type) {
    case CTYPE_CHAR:
    case CTYPE_STRING:
        return JSQL_CallableStatement_getString(stmt, call, index, reinterpret_cast<char *>(cell),
                                                &length, room);
    case CTYPE_BIT: {
        uint8_t v = 0;
        int rc = JSQL_CallableStatement_getBoolean(stmt, call, index, &v);
        // Any nonzero byte is stored as exactly 1.
        v = v ? 1 : 0;
        proc_p_Put(cell, width, &v, 1);
        return rc;
    }
    case CTYPE_TINYINT: {
        int8_t v = 0;
        int rc = JSQL_CallableStatement_getByte(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, 1);
        return rc;
    }
    case CTYPE_SHORT: {
        int16_t v = 0;
        int rc = JSQL_CallableStatement_getShort(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, 2);
        return rc;
    }
    case CTYPE_LONG: {
        int32_t v = 0;
        int rc = JSQL_CallableStatement_getInt(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, 4);
        return rc;
    }
    // Java's byte is signed and ends at 127, so the unsigned types are read through the next wider
    // getter and cut to their low bits. A value of 200 arrives whole as a short and is stored as
    // the byte 200; CTYPE_USHORT and CTYPE_ULONG do the same through int and long.
    case CTYPE_UTINYINT: {
        int16_t v = 0;
        int rc = JSQL_CallableStatement_getShort(stmt, call, index, &v);
        uint8_t low = static_cast<uint8_t>(v & 0xFF);
        proc_p_Put(cell, width, &low, 1);
        return rc;
    }
    case CTYPE_USHORT: {
        int32_t v = 0;
        int rc = JSQL_CallableStatement_getInt(stmt, call, index, &v);
        uint16_t low = static_cast<uint16_t>(v & 0xFFFF);
        proc_p_Put(cell, width, &low, 2);
        return rc;
    }
    case CTYPE_ULONG: {
        int64_t v = 0;
        int rc = JSQL_CallableStatement_getLong(stmt, call, index, &v);
        uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFF);
        proc_p_Put(cell, width, &low, 4);
        return rc;
    }
    case CTYPE_FLOAT: {
        float v = 0;
        int rc = JSQL_CallableStatement_getFloat(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, 4);
        return rc;
    }
    case CTYPE_DOUBLE: {
        double v = 0;
        int rc = JSQL_CallableStatement_getDouble(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, 8);
        return rc;
    }
    case CTYPE_DATE: {
        RS_DATE v{};
        int rc = JSQL_CallableStatement_getDate(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, sizeof v);
        return rc;
    }
    case CTYPE_TIME: {
        RS_TIME v{};
        int rc = JSQL_CallableStatement_getTime(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, sizeof v);
        return rc;
    }
    case CTYPE_TIMESTAMP: {
        RS_TIMESTAMP v{};
        int rc = JSQL_CallableStatement_getTimestamp(stmt, call, index, &v);
        proc_p_Put(cell, width, &v, sizeof v);
        return rc;
    }
    case CTYPE_BINARY:
        return JSQL_CallableStatement_getBytes(stmt, call, index, cell, &length, room);
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY: {
        if (width < sizeof(RSCELL))
            return 15;
        RSCELL c;
        // The cell starts out as the one copied from the client's row, and is written back
        // whatever the getter returned, so a change of its buffer or length is not lost on an
        // error.
        memcpy(&c, cell, sizeof c);
        int rc = col->type == CTYPE_LONGCHAR
                     ? JSQL_CallableStatement_getStringLong(stmt, call, index, &c)
                     : JSQL_CallableStatement_getBytesLong(stmt, call, index, &c);
        memcpy(cell, &c, sizeof c);
        return rc;
    }
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32: {
        // Relies on the order of the type constants: within this group the VARCHAR types must lie
        // below the VARBIN ones, and each trio must run 8, 16, 32 without gaps.
        const bool text = col->type <= CTYPE_VARCHAR32;
        const uint32_t t = text ? col->type - CTYPE_VARCHAR8 : col->type - CTYPE_VARBIN8;
        const uint32_t k = t == 0 ? 1 : t == 1 ? 2 : 4;
        // The room left for the value behind its length field. For CTYPE_VARBIN16 t is 1 and k is
        // 2, so a slot of 258 bytes leaves 256; a slot no wider than the length field leaves 0.
        const int32_t size = room > static_cast<int32_t>(k) ? room - static_cast<int32_t>(k) : 0;
        // In a slot narrower than its length field this stops at the slot's end, and the length is
        // then not written at all.
        uint8_t *after = cell + (width < k ? width : k);
        int rc = text ? JSQL_CallableStatement_getString(stmt, call, index,
                                                          reinterpret_cast<char *>(after), &length, size)
                      : JSQL_CallableStatement_getBytes(stmt, call, index, after, &length, size);
        if (width >= k)
            proc_p_PutLength(cell, k, length);
        return rc;
    }
    default:
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Unknown type = %u in fetchCallProc", col->type);
        return 15;
    }
}

}  // namespace

// Without data the result is an empty ROWSET and 0. The first failing column ends the loop with
// its code, and out then still holds the copy with the columns read so far.
int jdbc_ReadProcOutputs(JDBC_STMT *stmt, jobject call, const ROWSET *data, const PARAMDESC *info,
                         uint16_t info_count, ROWSET *out)
{
    *out = ROWSET{};
    if (!data)
        return 0;
    int rc = jdbc_AllocProcOutputs(out, data);
    if (rc)
        return rc;
    /* Row 0 is where the outputs go: a copy without rows has none. */
    if (out->nrows == 0)
        return 0;
    for (uint16_t c = 0; c < out->ncols; c++) {
        // Input parameters, and columns without a description, keep the values copied from the
        // client's data.
        if (c >= info_count || info[c].kind == 1)
            continue;
        RSCOLUMN *col = &out->cols[c];
        rc = proc_p_ReadOne(stmt, call, c + 1, col);
        if (rc)
            return rc;
        // JDBC's wasNull speaks of the getter called last, so it must be asked before the next
        // column is read.
        uint8_t was_null = 0;
        rc = JSQL_CallableStatement_wasNull(stmt, call, &was_null);
        if (rc)
            return rc;
        col->ind[0] = was_null ? RS_IND_NULL : RS_IND_PRESENT;
    }
    return 0;
}

// Makes a deep copy of src: column layout, indicators, data and the buffers behind long cells.
// Returns 16 when memory runs out.
int jdbc_AllocProcOutputs(ROWSET *out, const ROWSET *src)
{
    *out = ROWSET{};
    if (RS_Init(out, src->ncols))
        return 16;
    for (uint16_t c = 0; c < src->ncols; c++) {
        out->cols[c].type = src->cols[c].type;
        out->cols[c].width = src->cols[c].width;
    }
    out->ncols = src->ncols;
    const uint32_t rows = src->nrows;
    if (RS_AllocRows(out, rows)) {
        RS_Free(out);
        return 16;
    }
    // With no rows the loop is skipped, so the data pointers of an empty set are never touched.
    for (uint16_t c = 0; c < src->ncols && rows != 0; c++) {
        const RSCOLUMN &from = src->cols[c];
        RSCOLUMN &to = out->cols[c];
        // Widened to size_t before multiplying: 70000 rows of 70000 bytes would overflow 32 bits.
        memcpy(to.ind, from.ind, size_t{rows} * sizeof *to.ind);
        if (!proc_p_IsCell(from.type)) {
            memcpy(to.data, from.data, size_t{rows} * from.width);
            continue;
        }
        if (from.width < sizeof(RSCELL))
            continue;
        for (uint32_t r = 0; r < rows; r++) {
            RSCELL cell;
            memcpy(&cell, from.data + size_t{r} * from.width, sizeof cell);
            RSCELL copy{0, nullptr};
            if (cell.buffer) {
                // The length of a CTYPE_LONGWCHAR cell counts two-byte units, so a length of 5
                // means 10 bytes to copy.
                const size_t bytes = from.type == CTYPE_LONGWCHAR ? size_t{cell.length} * 2 : cell.length;
                // malloc(0) may return null, which would look like a failure below; asking for one
                // byte also keeps an empty value distinct from a cell without a buffer.
                copy.buffer = malloc(bytes ? bytes : 1);
                if (!copy.buffer) {
                    RS_Free(out);
                    log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
                    return 16;
                }
                memcpy(copy.buffer, cell.buffer, bytes);
                copy.length = cell.length;
            }
            memcpy(to.data + size_t{r} * to.width, &copy, sizeof copy);
        }
    }
    out->nrows = rows;
    return 0;
}

// Each call builds a fresh copy from the statement's stored parameters, so out must not own
// anything on entry: it is overwritten without being freed.
int fetchCallProc(JDBC_STMT *stmt, ROWSET *out)
{
    return jdbc_ReadProcOutputs(stmt, stmt->statement, stmt->param_data, stmt->param_info,
                                stmt->param_info_count, out);
}
