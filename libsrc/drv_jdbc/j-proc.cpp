/*
 * Output parameters of procedure calls in the JDBC backend (j-proc). The
 * fetch of no rows after a call hands the client a copy of its parameter
 * data set in which row 0 of the output parameters holds what the
 * CallableStatement returned; the data set itself is never changed, so
 * the values can be fetched again. This part makes that copy.
 */
#include "drv_jdbc/j-desc.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

bool proc_p_IsCell(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

}  // namespace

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
    for (uint16_t c = 0; c < src->ncols && rows != 0; c++) {
        const RSCOLUMN &from = src->cols[c];
        RSCOLUMN &to = out->cols[c];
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
                const size_t bytes = from.type == CTYPE_LONGWCHAR ? size_t{cell.length} * 2 : cell.length;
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
