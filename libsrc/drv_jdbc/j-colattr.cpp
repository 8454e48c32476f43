/*
 * Column attributes of the JDBC backend (j-colattr): ten attributes per
 * result column for the shared ColAttributes routine, which copies the
 * descriptors out first and then asks this matrix. The matrix is
 * attribute-major (each attribute's default row, then one entry per
 * column); ATTR_CompactList turns it into the reply's list, leaving out
 * the entries equal to their default and those whose code is negative.
 * Catalog results are answered from their descriptors, without a driver
 * call; other results ask the ResultSetMetaData.
 */
#include <cstdlib>
#include <cstring>

#include "dbsv/attr.h"
#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "scrs/scscat.h"
#include "scrs/scscursor.h"

int JDBC_ColAttribute(JDBC_STMT *stmt, ATTR *entry)
{
    const uint16_t c = entry->column;
    if (c == 0 || c > stmt->col_count)
        return 0;
    const int32_t t = stmt->col_descs[c - 1].reported_type;
    jobject meta = stmt->result_set_metadata;
    const bool catalog = meta && stmt->catalog_kind != 0;
    auto *conn = reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
    const int16_t code = entry->attribute < 0 ? static_cast<int16_t>(-entry->attribute)
                                              : entry->attribute;
    uint8_t flag = 0, other = 0;
    int rc = 0;
    switch (code) {
    case 10:
        if (!meta) {
            entry->value.lvalue = 2;
        } else if (catalog) {
            entry->value.lvalue = 0;
        } else {
            if ((rc = JSQL_ResultSetMetaData_isWritable(stmt, meta, c, &flag)))
                return rc;
            if ((rc = JSQL_ResultSetMetaData_isReadOnly(stmt, meta, c, &other)))
                return rc;
            entry->value.lvalue = !flag && !other ? 2 : flag ? 1 : 0;
        }
        break;
    case 11:
        if (meta && !catalog) {
            if ((rc = JSQL_ResultSetMetaData_isAutoIncrement(stmt, meta, c, &flag)))
                return rc;
        }
        entry->value.lvalue = flag ? 1 : 0;
        break;
    case 12:
        if (catalog)
            flag = t == -10 || t == -9 || t == -8 || t == -1 || t == 1 || t == 12;
        else if (meta && (rc = JSQL_ResultSetMetaData_isCaseSensitive(stmt, meta, c, &flag)))
            return rc;
        entry->value.lvalue = flag ? 1 : 0;
        break;
    case 13:
        if (catalog)
            flag = !(t == -2 || t == -3 || t == -4);
        else if (meta && (rc = JSQL_ResultSetMetaData_isSearchable(stmt, meta, c, &flag)))
            return rc;
        entry->value.lvalue = !flag ? 0 : (t == -1 || t == -10 || t == -4) ? 1 : 3;
        break;
    case 14:
        return drv_TextAttr(entry, drv_TypeCacheName(conn->type_cache, static_cast<uint32_t>(t)));
    case 27:
    case 28:
        return drv_TextAttr(entry, drv_TypeCacheLiteral(conn->type_cache,
                                                          static_cast<uint32_t>(t), code == 28));
    case 35:
        entry->value.lvalue = 0;
        break;
    case 1053:
    case 1055:
        entry->attribute = static_cast<int16_t>(-code);
        break;
    default:
        break;
    }
    return 0;
}

int JDBC_ColAttributesMatrix(JDBC_STMT *stmt, uint16_t *count_out, ATTR **list_out,
                             COLDESC *descs)
{
    *count_out = 0;
    *list_out = nullptr;
    const uint32_t row = uint32_t{stmt->col_count} + 1;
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
            if (c == 0) {
                /* The key and expression attributes are the cursor
                 * library's: without its answer not even their default
                 * row is sent. */
                if (entry->attribute == 1053 || entry->attribute == 1055)
                    entry->attribute = static_cast<int16_t>(-entry->attribute);
                continue;
            }
            entry->column = static_cast<uint16_t>(c);
            if (int rc = JDBC_ColAttribute(stmt, entry)) {
                drv_FreeAttrMatrix(matrix, entries);
                return rc;
            }
        }
    }
    if ((stmt->head.cursor.flags & SCS_SELECT_REWRITTEN) && descs) {
        /* The library knows the base names of an expanded select list and
         * which of its columns are keys or expressions; the driver does not. */
        for (uint32_t c = 1; c <= stmt->col_count; c++) {
            int rc = SCS_CompleteColAttrs(&stmt->head.cursor, c, &descs[c - 1], 15,
                                          static_cast<uint16_t>(row), DRV_COLATTR_COUNT, matrix);
            if (rc) {
                drv_FreeAttrMatrix(matrix, entries);
                return rc;
            }
        }
    }
    /* The list gets its own copies of the texts; the matrix frees all of its own. */
    int rc = ATTR_CompactList(static_cast<uint16_t>(entries), matrix, count_out, list_out,
                              ATTR_COPY_TEXTS);
    drv_FreeAttrMatrix(matrix, entries);
    return rc;
}
