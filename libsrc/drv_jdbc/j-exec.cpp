/*
 * Prepare, execute and the description of results of the JDBC backend
 * (j-exec). This part holds the type rules: how one result column that
 * ResultSetMetaData described becomes the agent's COLDESC, which decides
 * the value type and width in which its values travel. The rules read the
 * connection's compatibility options (jetfix, PATCHNULLSIZEOFSQLCHAR,
 * NEGATIVEPRECISIONFIX) and nothing of Java; the reading of a result's
 * ResultSetMetaData into descriptors applies them column by column.
 */
#include "drv_jdbc/j-desc.h"

#include <cstdlib>

#include "drv_jdbc/j-jsql.h"

namespace {

/* Text and other values whose size is known travel as NUL-terminated text
 * up to the short width, beyond it as long text. */
void exec_p_TextOrLong(COLDESC *desc, uint32_t size)
{
    if (size > 0 && size <= JDBC_MAX_SHORT_WIDTH) {
        desc->value_type = CTYPE_STRING;
        desc->width = size + 1;
    } else {
        desc->value_type = CTYPE_LONGCHAR;
        desc->width = 0;
    }
}

void exec_p_Numeric(COLDESC *desc, int32_t type, int32_t p, int32_t d, const JDBC_OPTIONS *options)
{
    const bool usable = options->negative_precision_fix ? p > 0 : p != 0;
    if (usable) {
        desc->precision = static_cast<uint32_t>(p);
        desc->display_size = desc->width = static_cast<uint32_t>(p) + 2;
    } else {
        desc->precision = static_cast<uint32_t>(type == -5 ? d : d - 2);
        desc->display_size = desc->width = static_cast<uint32_t>(d);
    }
    desc->value_type = CTYPE_STRING;
    if (type == -5 && options->jetfix)
        desc->reported_type = 2;
}

void exec_p_Text(COLDESC *desc, int32_t p, int32_t d, const JDBC_OPTIONS *options)
{
    if (d == 0)
        d = static_cast<int32_t>(options->patch_null_size_of_char);
    desc->scale = 0;
    const uint32_t up = static_cast<uint32_t>(p);
    const uint32_t ud = static_cast<uint32_t>(d);
    uint32_t size;
    if (p != 0 && up >= ud) {
        if (options->negative_precision_fix && p < 0) {
            desc->precision = ud;
            desc->display_size = ud;
            size = ud;
        } else {
            desc->display_size = up;
            size = up;
        }
    } else {
        /* No usable precision (0, or below the display size): the display
         * size gives the width, so that the values do not arrive empty. */
        desc->display_size = ud;
        size = ud;
    }
    /* The sizes count characters, the values travel as UTF-8: the width
     * holds the declared characters at 4 bytes each and the NUL, so that
     * no value is cut; wider than a NUL-terminated text may be, the column
     * travels as long text. */
    if (desc->precision > JDBC_MAX_SHORT_WIDTH || size > JDBC_MAX_SHORT_WIDTH / 4 || size == 0) {
        desc->value_type = CTYPE_LONGCHAR;
        desc->width = 0;
    } else {
        desc->value_type = CTYPE_STRING;
        desc->width = 4 * size + 1;
    }
}

void exec_p_Binary(COLDESC *desc, int32_t type, int32_t p, int32_t d)
{
    const int32_t q = p < d / 2 ? d / 2 : p;
    const uint32_t uq = static_cast<uint32_t>(q);
    desc->precision = uq;
    desc->display_size = 2 * uq;
    if (uq > JDBC_MAX_SHORT_WIDTH) {
        desc->value_type = CTYPE_LONGBINARY;
        desc->width = 0;
    } else if (type == -2) {
        desc->value_type = CTYPE_BINARY;
        desc->width = uq;
    } else {
        desc->value_type = CTYPE_VARBIN32;
        desc->width = uq + 4;
    }
}

/* TIME (base 8) and TIMESTAMP (base 19): the scale's digits after a point. */
void exec_p_Clock(COLDESC *desc, int32_t s, uint32_t base)
{
    if (s < 1) {
        desc->precision = base;
        desc->scale = 0;
    } else {
        desc->precision = static_cast<uint32_t>(s) + base + 1;
    }
    desc->display_size = desc->precision;
}

}  // namespace

void jdbc_DescribeColumn(COLDESC *desc, const JDBC_COLMETA *meta, const JDBC_OPTIONS *options)
{
    int32_t type = meta->type;
    if (type == 2004)
        type = -4;
    else if (type == 2005)
        type = -1;
    const int32_t p = meta->precision, s = meta->scale, d = meta->display_size;
    desc->sql_type = static_cast<int16_t>(type);
    desc->reported_type = type;
    desc->precision = static_cast<uint32_t>(p);
    desc->scale = static_cast<uint16_t>(s);
    desc->display_size = static_cast<uint32_t>(d);
    const uint32_t updatable = meta->read_only ? 1 : meta->writable ? 2 : 3;
    desc->flags = (static_cast<uint32_t>(meta->nullable) & COLDESC_NULLABLE_MASK) |
                  (updatable << COLDESC_UPDATABLE_SHIFT);

    switch (type) {
    case -7:
        desc->display_size = 3;
        desc->value_type = CTYPE_BIT;
        desc->width = 1;
        break;
    case -6:
        desc->display_size = 4;
        desc->value_type = CTYPE_TINYINT;
        desc->width = 1;
        break;
    case 5:
        desc->display_size = 6;
        desc->value_type = CTYPE_SHORT;
        desc->width = 2;
        break;
    case 4:
        desc->display_size = 11;
        desc->value_type = CTYPE_LONG;
        desc->width = 4;
        break;
    case 7:
        desc->display_size = 13;
        desc->value_type = CTYPE_FLOAT;
        desc->width = 4;
        break;
    case 6:
    case 8:
        desc->display_size = 22;
        desc->value_type = CTYPE_DOUBLE;
        desc->width = 8;
        break;
    case -5:
    case 2:
    case 3:
        exec_p_Numeric(desc, type, p, d, options);
        break;
    case 1:
    case 12:
        exec_p_Text(desc, p, d, options);
        break;
    case -1:
    case -4:
        desc->precision = desc->display_size = 2147483643;
        desc->value_type = type == -1 ? CTYPE_LONGCHAR : CTYPE_LONGBINARY;
        desc->width = 0;
        break;
    case -2:
    case -3:
        exec_p_Binary(desc, type, p, d);
        break;
    case 9:
    case 91:
        desc->reported_type = 9;
        desc->precision = desc->display_size = 10;
        desc->value_type = CTYPE_DATE;
        desc->width = 6;
        break;
    case 10:
    case 92:
        desc->reported_type = 10;
        exec_p_Clock(desc, s, 8);
        desc->value_type = CTYPE_TIME;
        desc->width = 6;
        break;
    case 11:
    case 93:
        desc->reported_type = 11;
        exec_p_Clock(desc, s, 19);
        desc->value_type = CTYPE_TIMESTAMP;
        desc->width = 16;
        break;
    default:
        /* BOOLEAN, OTHER, ARRAY, ...: their text, as wide as the driver
         * says it shows them. */
        desc->display_size = static_cast<uint32_t>(p);
        exec_p_TextOrLong(desc, d > 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(p));
        break;
    }
}

int jdbc_DescribeMetaData(JDBC_STMT *stmt, jobject meta, const JDBC_OPTIONS *options,
                          COLDESC **descs, uint16_t *count)
{
    *descs = nullptr;
    *count = 0;
    int32_t n = 0;
    int rc = JSQL_ResultSetMetaData_getColumnCount(stmt, meta, &n);
    if (rc)
        return rc;
    if (n <= 0)
        return 0;
    const uint16_t columns = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    COLDESC *array = RS_AllocColDescs(columns);
    if (!array)
        return 16;
    for (uint16_t c = 0; c < columns && rc == 0; c++) {
        const int32_t column = c + 1;
        JDBC_COLMETA m{};
        if ((rc = JSQL_ResultSetMetaData_getColumnType(stmt, meta, column, &m.type)) ||
            (rc = JSQL_ResultSetMetaData_getColumnDisplaySize(stmt, meta, column, &m.display_size)))
            break;
        /* A driver that cannot tell the scale or precision: 0. */
        if (JSQL_ResultSetMetaData_getScale(stmt, meta, column, &m.scale)) {
            m.scale = 0;
            ERR_Clear(&stmt->head.errors);
        }
        if ((rc = JSQL_ResultSetMetaData_isNullable(stmt, meta, column, &m.nullable)) ||
            (rc = JSQL_ResultSetMetaData_getColumnLabel(stmt, meta, column, array[c].name)) ||
            (rc = JSQL_ResultSetMetaData_isReadOnly(stmt, meta, column, &m.read_only)) ||
            (rc = JSQL_ResultSetMetaData_isWritable(stmt, meta, column, &m.writable)))
            break;
        if (JSQL_ResultSetMetaData_getPrecision(stmt, meta, column, &m.precision)) {
            m.precision = 0;
            ERR_Clear(&stmt->head.errors);
        }
        jdbc_DescribeColumn(&array[c], &m, options);
    }
    if (rc) {
        RS_FreeColDescs(array, columns);
        return rc;
    }
    *descs = array;
    *count = columns;
    return 0;
}
