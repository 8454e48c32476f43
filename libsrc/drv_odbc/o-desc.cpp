/*
 * Column attributes and parameter description by query of the ODBC backend
 * (o-desc).
 *
 * The shared ColAttributes routine copies a statement's result descriptors
 * out and then asks ODBC_ColAttributesMatrix for ten attributes of every
 * column: four from the driver, three from the connection's type cache, and
 * three fixed ones, of which the cursor library completes the key-column and
 * expression marks of a select list it rewrote. The matrix is attribute-major
 * (each attribute's default entry, then one per column) and is compacted
 * into the reply's list, which leaves out what equals its default.
 *
 * ODBC_DescribeParamsByQuery, asked through a statement option, replaces the
 * parameter descriptions prepare made by those of the result columns of the
 * cursor library's describe queries, prepared on a private statement of the
 * same connection.
 */
#include <cstdlib>
#include <cstring>

#include "dbsv/attr.h"
#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "dbsv/err.h"
#include "drv_odbc/o-stmt.h"
#include "drv_odbc/odbc.h"
#include "scrs/sql/scr_params.h"
#include "scrs/scscat.h"
#include "util/log.h"

namespace {

/* The parameter descriptor takes what a result column says of its type. */
void odbc_p_DescribeParam(COLDESC *param, const COLDESC *column)
{
    param->sql_type = column->sql_type;
    param->reported_type = column->reported_type;
    param->precision = column->precision;
    param->scale = column->scale;
    param->display_size = column->display_size;
    param->value_type = column->value_type;
    param->width = column->width;
    param->flags = column->flags & COLDESC_NULLABLE_MASK;
}

/* Runs the describe queries on the private statement and copies their
 * columns onto the parameters; 0 or the first failure. */
int odbc_p_RunDescribeQueries(ODBC_STMT *stmt, uint32_t aux, const PARAMQUERIES &pq)
{
    uint32_t p = 0;
    uint32_t value = 0;  /* position in the marker map over all queries */
    for (uint32_t q = 0; q < pq.query_count && pq.queries[q]; ++q) {
        int rc = ODBC_Prepare(aux, pq.queries[q]);
        uint16_t n = 0;
        COLDESC *cols = nullptr;
        if (!rc)
            rc = ODBC_GetColDescs(aux, &n, &cols);
        if (rc) {
            if (ODBC_STMT *a = odbc_FindStmt(aux))
                ERR_Move(&stmt->head.errors, &a->head.errors);
            return rc;
        }
        for (uint16_t j = 0; j < n; ++j, ++value) {
            /* A column past the map's end (a star that reads more columns
             * than the VALUES list has values) stands for no marker. */
            if (pq.marker_map && (value >= strlen(pq.marker_map) || pq.marker_map[value] != '?'))
                continue;
            if (p >= stmt->n_params)
                break;
            odbc_p_DescribeParam(&stmt->param_descs[p++], &cols[j]);
        }
        RS_FreeColDescs(cols, n);
    }
    return 0;
}

}  // namespace

int ODBC_ColAttribute(ODBC_STMT *stmt, ATTR *entry, int32_t sql_type)
{
    const int16_t code = entry->attribute < 0 ? static_cast<int16_t>(-entry->attribute)
                                              : entry->attribute;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    switch (code) {
    case 10:
    case 11:
    case 12:
    case 13: {
        SQLLEN value = 0;
        const SQLRETURN rc =
            conn->wide ? SQLColAttributesW(stmt->hstmt, entry->column,
                                           static_cast<SQLUSMALLINT>(code), nullptr, 0, nullptr,
                                           &value)
                       : SQLColAttributes(stmt->hstmt, entry->column,
                                          static_cast<SQLUSMALLINT>(code), nullptr, 0, nullptr,
                                          &value);
        if (uint32_t check = odbc_CheckStmtRC(stmt, rc))
            return static_cast<int>(check);
        entry->value.kind = ATTRVAL_LONG;
        entry->value.lvalue = static_cast<int32_t>(value);
        return 0;
    }
    case 14:
        return drv_TextAttr(entry,
                               drv_TypeCacheName(conn->type_cache, static_cast<uint32_t>(sql_type)));
    case 27:
    case 28:
        return drv_TextAttr(entry, drv_TypeCacheLiteral(conn->type_cache,
                                                           static_cast<uint32_t>(sql_type),
                                                           code == 28 ? 1 : 0));
    case 35:
        entry->value.kind = ATTRVAL_LONG;
        entry->value.lvalue = 0;
        return 0;
    case 1053:
    case 1055:
        entry->attribute = static_cast<int16_t>(-code);
        return 0;
    default:
        return 0;
    }
}

int ODBC_ColAttributesMatrix(ODBC_STMT *stmt, uint16_t *count_out, ATTR **list_out,
                             COLDESC *descs)
{
    *count_out = 0;
    *list_out = nullptr;
    const uint16_t n = stmt->n_result_cols;
    const uint32_t row = uint32_t{n} + 1;
    const uint32_t entries = row * DRV_COLATTR_COUNT;
    if (entries > UINT16_MAX)
        return 16;
    auto *matrix = static_cast<ATTR *>(calloc(entries, sizeof(ATTR)));
    if (!matrix)
        return 16;
    for (uint32_t a = 0; a < DRV_COLATTR_COUNT; a++) {
        for (uint32_t c = 0; c < row; c++) {
            ATTR *entry = &matrix[a * row + c];
            *entry = DRV_COLATTR_TEMPLATE[a];
            if (c == 0)
                continue;
            entry->column = static_cast<uint16_t>(c);
            const COLDESC *d = descs                ? &descs[c - 1]
                               : stmt->result_descs ? &stmt->result_descs[c - 1]
                                                    : nullptr;
            if (int rc = ODBC_ColAttribute(stmt, entry, d ? d->reported_type : 0)) {
                drv_FreeAttrMatrix(matrix, entries);
                return rc;
            }
        }
    }
    SCS_CURSOR *cursor = &stmt->head.cursor;
    if ((cursor->flags & SCS_SELECT_REWRITTEN) && descs) {
        for (uint16_t c = 1; c <= n; ++c) {
            if (int rc = SCS_CompleteColAttrs(cursor, c, &descs[c - 1], 15,
                                              static_cast<uint16_t>(row), DRV_COLATTR_COUNT,
                                              matrix)) {
                drv_FreeAttrMatrix(matrix, entries);
                return rc;
            }
        }
    }
    const int rc = ATTR_CompactList(static_cast<uint16_t>(entries), matrix, count_out, list_out,
                                    ATTR_MOVE_TEXTS);
    if (rc) {
        drv_FreeAttrMatrix(matrix, entries);
        return rc;
    }
    /* Every text of a column entry is a copy of its own, never equal to the
     * default's none: the list has taken them all, and only the matrix
     * itself is left to free. */
    free(matrix);
    return 0;
}

int ODBC_DescribeParamsByQuery(ODBC_STMT *stmt)
{
    if (!(stmt->head.flags & ODBC_STMT_PREPARED)) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "execute without prior prepare");
        return 22;
    }
    if (stmt->head.flags & ODBC_STMT_EXECUTED) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "Describe params work only before Execute");
        return 0;
    }
    if (!(stmt->head.properties & STMT_HAS_MARKERS))
        return 0;
    PARAMQUERIES pq;
    SCR_ParamQueriesInit(&pq, "cast (NULL as CHAR)");
    int rc = 0;
    uint32_t aux = 0;
    if (SCR_AnalyseParams(&pq, stmt->head.sqlinfo.text) == 0 &&
        (pq.marker_map || pq.select_items == stmt->head.sqlinfo.n_input) && pq.query_count) {
        rc = ODBC_AllocCursor(odbc_StmtConn(stmt)->handle, &aux);
        if (!rc)
            rc = odbc_p_RunDescribeQueries(stmt, aux, pq);
    }
    if (aux)
        ODBC_FreeCursor(aux);
    SCR_ParamQueriesFree(&pq);
    if (rc == 0)
        stmt->params_described = 1;
    return rc;
}
