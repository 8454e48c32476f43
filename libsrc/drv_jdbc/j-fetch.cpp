/*
 * Fetch of the JDBC backend (j-fetch): the next rows of a statement's
 * current ResultSet into a column-wise ROWSET laid out from the result's
 * descriptors. A plain result of fixed-size values is read a block at a
 * time by the Java block reader (j-jsql-block), one crossing into the VM
 * per fetch; catalog results (whose rows are redirected, filtered and
 * fixed up one by one), results with whole values (long text and bytes,
 * each in a block of its own) and a VM without the reader's class are read
 * with one next, one getter and one wasNull per value. Both roads store
 * the same bytes. A procedure
 * call asked for no rows hands out its output values instead. The catalog
 * hooks (catalog_kind, redirect_col, source_column_limit, the type filter)
 * decide which source column lands in which row-set column; the catalog
 * functions set them. Called through the driver table, and by name by the
 * backend's type cache and its description by query.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbsv/backend.h"
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-jsql.h"
#include "util/log.h"

namespace {

/* Catalog kinds the fetch treats apart. */
constexpr uint32_t FETCH_KIND_TYPE_INFO = 1;
constexpr uint32_t FETCH_KIND_STATISTICS = 4;

/*
 * One value of source column src into row row of col, by the column's
 * value type; width is the declared width of the column's descriptor.
 */
int fetch_p_ReadCell(JDBC_STMT *stmt, jobject rs, int32_t src, RSCOLUMN *col, uint32_t row,
                     uint32_t width)
{
    uint8_t *cell = col->data + size_t{row} * col->width;
    uint32_t length = 0;
    switch (col->type) {
    case CTYPE_CHAR:
        return JSQL_ResultSet_getString(stmt, rs, src, reinterpret_cast<char *>(cell), &length,
                                        static_cast<int32_t>(col->width));
    case CTYPE_STRING:
        /* The declared width, NUL included: the slot's alignment bytes
         * beyond it are not the value's. */
        return JSQL_ResultSet_getString(stmt, rs, src, reinterpret_cast<char *>(cell), &length,
                                        static_cast<int32_t>(width < col->width ? width : col->width));
    case CTYPE_BIT:
        return JSQL_ResultSet_getBoolean(stmt, rs, src, cell);
    case CTYPE_TINYINT:
        return JSQL_ResultSet_getByte(stmt, rs, src, reinterpret_cast<int8_t *>(cell));
    case CTYPE_SHORT: {
        int16_t v = 0;
        int rc = JSQL_ResultSet_getShort(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_LONG: {
        int32_t v = 0;
        int rc = JSQL_ResultSet_getInt(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_FLOAT: {
        float v = 0;
        int rc = JSQL_ResultSet_getFloat(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_DOUBLE: {
        double v = 0;
        int rc = JSQL_ResultSet_getDouble(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_DATE: {
        RS_DATE v{};
        int rc = JSQL_ResultSet_getDate(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_TIME: {
        RS_TIME v{};
        int rc = JSQL_ResultSet_getTime(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_TIMESTAMP: {
        RS_TIMESTAMP v{};
        int rc = JSQL_ResultSet_getTimestamp(stmt, rs, src, &v);
        memcpy(cell, &v, sizeof v);
        return rc;
    }
    case CTYPE_BINARY:
        return JSQL_ResultSet_getBytes(stmt, rs, src, cell, &length,
                                       static_cast<int32_t>(width < col->width ? width : col->width));
    case CTYPE_LONGCHAR:
        return JSQL_ResultSet_getStringLong(stmt, rs, src, reinterpret_cast<RSCELL *>(cell));
    case CTYPE_LONGBINARY:
        return JSQL_ResultSet_getBytesLong(stmt, rs, src, reinterpret_cast<RSCELL *>(cell));
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32: {
        const int32_t room = col->width > 4 ? static_cast<int32_t>(col->width - 4) : 0;
        int rc = col->type == CTYPE_VARCHAR32
                     ? JSQL_ResultSet_getString(stmt, rs, src, reinterpret_cast<char *>(cell + 4),
                                                &length, room)
                     : JSQL_ResultSet_getBytes(stmt, rs, src, cell + 4, &length, room);
        memcpy(cell, &length, sizeof length);
        return rc;
    }
    default:
        log_message(LOG_LEVEL_ERROR, LOG_AT, "No getter for value type %u", col->type);
        return 15;
    }
}

/* The size the one-value getter of column c is given (fetch_p_ReadCell). */
int32_t fetch_p_Room(const RSCOLUMN *col, uint32_t width)
{
    switch (col->type) {
    case CTYPE_CHAR:
        return static_cast<int32_t>(col->width);
    case CTYPE_STRING:
    case CTYPE_BINARY:
        return static_cast<int32_t>(width < col->width ? width : col->width);
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
        return col->width > 4 ? static_cast<int32_t>(col->width - 4) : 0;
    default:
        return 0;
    }
}

/* The rows of a plain result through the block reader: *served false when
 * it cannot serve them, else the code the read stopped with, the rows
 * completed in row_count and the end of data in the statement's flags. */
int fetch_p_Block(JDBC_STMT *stmt, ROWSET *rows, uint32_t wanted, bool *served)
{
    *served = false;
    std::vector<int32_t> rooms(rows->ncols);
    for (uint16_t c = 0; c < rows->ncols; c++) {
        if (!JSQL_BlockReadsType(rows->cols[c].type))
            return 0;
        rooms[c] = fetch_p_Room(&rows->cols[c], stmt->col_descs[c].width);
    }
    uint32_t done = 0;
    bool ended = false;
    int code = JSQL_ResultSet_readBlock(stmt, stmt->result_set, rows, wanted, rooms.data(), &done,
                                        &ended, served);
    if (!*served)
        return 0;
    stmt->row_count = done;
    if (ended)
        stmt->head.flags |= JDBC_STMT_END_OF_DATA;
    return code;
}

/* The type of the current type-information row (DATA_TYPE, column 2). */
int fetch_p_RowType(JDBC_STMT *stmt, jobject rs, int16_t *type)
{
    return JSQL_ResultSet_getShort(stmt, rs, 2, type);
}

}  // namespace

int JDBC_Fetch(uint32_t handle, uint16_t n, ROWSET *rows)
{
    auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
    if (!stmt || !rows)
        return 21;
    JNIEnv *env = JDBC_AttachThread(stmt->env);
    if (!env)
        return 15;
    stmt->env = env;
    stmt->row_count = 0;
    if (!(stmt->head.flags & JDBC_STMT_EXECUTED))
        return 22;
    JDBC_LOCAL_FRAME frame(env, 256);

    if ((stmt->head.flags & JDBC_STMT_PROCEDURE) && n == 0) {
        int rc = jdbc_ReadProcOutputs(stmt, stmt->statement, stmt->param_data, stmt->param_info,
                                      stmt->param_info_count, rows);
        stmt->head.flags |= JDBC_STMT_END_OF_DATA;
        return rc;
    }

    /* A limit lowered below the rows already read ends the result rather
     * than wrap to a remainder without bound. */
    uint32_t wanted = n;
    if (stmt->max_rows) {
        const uint32_t left =
            stmt->rows_fetched >= stmt->max_rows ? 0 : stmt->max_rows - stmt->rows_fetched;
        if (left < wanted)
            wanted = left;
    }
    if (wanted == 0 || (stmt->head.flags & JDBC_STMT_END_OF_DATA))
        return static_cast<int>(RS_Init(rows, 0));

    for (uint16_t c = 0; c < stmt->col_count; c++) {
        const int16_t t = stmt->col_descs[c].sql_type;
        if (t == -4 || t == -1) {
            wanted = 1;
            break;
        }
    }
    uint32_t rc = RS_FromColDescs(stmt->col_descs, stmt->col_count, wanted, rows);
    if (rc)
        return static_cast<int>(rc);

    /* Which source column each row-set column reads: column c + 1 for c, a
     * limit reading only the first columns, a redirect the first source
     * column alone into one row-set column. */
    const uint16_t ncols = rows->ncols;
    uint16_t first = 0, count = ncols;
    int32_t shift = 1;
    if (stmt->catalog_kind && stmt->redirect_col >= 0) {
        if (stmt->redirect_col >= ncols) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "The redirectCol is more than count of Columns");
            return 15;
        }
        first = static_cast<uint16_t>(stmt->redirect_col);
        count = 1;
        shift = 1 - stmt->redirect_col;
    } else if (stmt->catalog_kind && stmt->source_column_limit >= 0 &&
               stmt->source_column_limit < ncols) {
        count = static_cast<uint16_t>(stmt->source_column_limit);
    }
    const JDBC_CONN *conn = reinterpret_cast<const JDBC_CONN *>(stmt->head.conn);

    int code = 0;
    if (!stmt->catalog_kind && stmt->result_set) {
        bool served = false;
        code = fetch_p_Block(stmt, rows, wanted, &served);
        if (served) {
            rows->nrows = static_cast<uint16_t>(stmt->row_count);
            stmt->rows_fetched += rows->nrows;
            return code;
        }
    }
    uint32_t i = 0;
    while (i < wanted) {
        if (!stmt->result_set ||
            (stmt->catalog_kind == FETCH_KIND_STATISTICS && conn->options.sql_statistics_off)) {
            stmt->head.flags |= JDBC_STMT_END_OF_DATA;
            break;
        }
        uint8_t more = 0;
        if ((code = JSQL_ResultSet_next(stmt, stmt->result_set, &more)))
            break;
        if (!more) {
            stmt->head.flags |= JDBC_STMT_END_OF_DATA;
            break;
        }
        if (stmt->catalog_kind == FETCH_KIND_TYPE_INFO && stmt->type_info_filter) {
            int16_t type = 0;
            if ((code = fetch_p_RowType(stmt, stmt->result_set, &type)))
                break;
            /* A driver's JDBC date-time codes meet the ODBC 2 filter. */
            if (type >= 91 && type <= 93)
                type = static_cast<int16_t>(type - 82);
            if (type != stmt->type_info_filter)
                continue;
        }
        for (uint16_t c = first; c < first + count && !code; c++) {
            RSCOLUMN *col = &rows->cols[c];
            code = fetch_p_ReadCell(stmt, stmt->result_set, static_cast<int32_t>(c) + shift, col,
                                    i, stmt->col_descs[c].width);
            uint8_t was_null = 0;
            if (!code)
                code = JSQL_ResultSet_wasNull(stmt, stmt->result_set, &was_null);
            if (!code)
                col->ind[i] = was_null ? RS_IND_NULL : RS_IND_PRESENT;
        }
        if (code)
            break;
        if (stmt->catalog_kind)
            JDBC_CatalogFixRow(stmt, rows, i);
        stmt->row_count++;
        i++;
    }
    rows->nrows = static_cast<uint16_t>(stmt->row_count);
    stmt->rows_fetched += rows->nrows;
    return code;
}

void jdbc_FillFetchSlots(DRV_TABLE *table)
{
    table->DRV_Fetch = JDBC_Fetch;
}
