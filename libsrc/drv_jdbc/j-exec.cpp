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
#include <cstring>

#include "dbsv/backend.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/j-scan.h"
#include "drv_jdbc/jdbc.h"
#include "util/log.h"

namespace {

/* Text and other values whose size is known travel as NUL-terminated text
 * up to the short width, beyond it as long text. */
void exec_p_TextOrLong(COLDESC *desc, uint32_t size)
{
    // Size 0 means that no width is known and goes the long way together with sizes over the
    // limit. 60000 still gives a text of width 60001, and 60001 is long text with width 0.
    if (size > 0 && size <= JDBC_MAX_SHORT_WIDTH) {
        desc->value_type = CTYPE_STRING;
        desc->width = size + 1;
    } else {
        desc->value_type = CTYPE_LONGCHAR;
        desc->width = 0;
    }
}

// The first half sets precision, display size and a first width for all three types. A BIGINT (-5)
// keeps that width, while NUMERIC and DECIMAL get theirs computed again below. With p = 10 and s =
// 2 the display size is 12, but the width becomes 10 + 0 + 4 = 14.
void exec_p_Numeric(COLDESC *desc, int32_t type, int32_t p, int32_t s, int32_t d,
                    const JDBC_OPTIONS *options)
{
    // With negative_precision_fix a negative precision counts as unknown and the display size
    // decides. Without it, just 0 does, and a negative one is stored as its unsigned bit pattern.
    const bool usable = options->negative_precision_fix ? p > 0 : p != 0;
    if (usable) {
        desc->precision = static_cast<uint32_t>(p);
        desc->display_size = desc->width = static_cast<uint32_t>(p) + 2;
    } else {
        // The precision is worked back from the display size. A decimal's display size includes
        // sign and point, so d = 12 gives precision 10, while a BIGINT takes d as it is.
        desc->precision = static_cast<uint32_t>(type == -5 ? d : d - 2);
        desc->display_size = desc->width = static_cast<uint32_t>(d);
    }
    desc->value_type = CTYPE_STRING;
    // jetfix changes just the type that is reported, to NUMERIC (2); sql_type stays -5. The return
    // keeps a BIGINT out of the decimal width rule.
    if (type == -5) {
        if (options->jetfix)
            desc->reported_type = 2;
        return;
    }
    /* A decimal's text at its longest: sign, leading zero, point, every
     * digit (the zeros of a negative scale among them) and the NUL. A
     * precision the driver cannot tell has no longest form: long text. */
    const uint64_t longest = uint64_t{static_cast<uint32_t>(p)} + (s < 0 ? -int64_t{s} : 0) + 4;
    // The sum is 64 bits wide so that neither a huge precision nor the negation of the smallest
    // scale can wrap. p = 10 with s = -3 gives 10 + 3 + 4 = 17. The test for p = 0 is needed
    // because its sum of 4 would pass as a short width.
    if (p <= 0 || longest > JDBC_MAX_SHORT_WIDTH) {
        desc->value_type = CTYPE_LONGCHAR;
        desc->width = 0;
    } else {
        desc->width = static_cast<uint32_t>(longest);
    }
}

// Chooses one size in characters from precision and display size, then turns it into a width in
// bytes. The caller has already stored p in desc->precision, which stays unless a branch here
// replaces it.
void exec_p_Text(COLDESC *desc, int32_t p, int32_t d, const JDBC_OPTIONS *options)
{
    // The option stands in for a display size of 0. If the option is 0 as well and there is no
    // precision, size stays 0 and the column becomes long text.
    if (d == 0)
        d = static_cast<int32_t>(options->patch_null_size_of_char);
    desc->scale = 0;
    const uint32_t up = static_cast<uint32_t>(p);
    const uint32_t ud = static_cast<uint32_t>(d);
    uint32_t size;
    // The comparison is unsigned, so a negative precision looks huge and enters this branch. With
    // the option on, p = -1 and d = 50 give precision 50 and width 201. With it off, the huge size
    // makes the column long text.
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
        // A negative display size is huge once unsigned, so it ends as long text and not as a
        // small width.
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
        // 15000 characters are the most that fit: 4 * 15000 + 1 = 60001. From 15001 on the column
        // is long text.
        desc->value_type = CTYPE_STRING;
        desc->width = 4 * size + 1;
    }
}

// A byte is shown as two hex digits, so half the display size is a second estimate of the length,
// and the larger of the two wins. With p = 0 and d = 32 the column holds 16 bytes and displays 32
// characters.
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
        // BINARY (-2) gets exactly its bytes as width. VARBINARY (-3) gets four more, so 16 bytes
        // need a width of 20.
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
    // A scale below 1, negative ones included, is stored as 0, because the caller has already put
    // the raw value into desc->scale.
    if (s < 1) {
        desc->precision = base;
        desc->scale = 0;
    } else {
        // The extra 1 is the point: a TIMESTAMP of scale 6 has 19 + 1 + 6 = 26 characters, a TIME
        // of scale 3 has 8 + 1 + 3 = 12.
        desc->precision = static_cast<uint32_t>(s) + base + 1;
    }
    desc->display_size = desc->precision;
}

}  // namespace

// Copies the driver's answers into the descriptor first, then lets the type's case replace what
// does not fit. The helpers depend on that order, since they leave fields such as precision or
// scale alone where the driver's value is good enough.
void jdbc_DescribeColumn(COLDESC *desc, const JDBC_COLMETA *meta, const JDBC_OPTIONS *options)
{
    int32_t type = meta->type;
    // BLOB and CLOB become LONGVARBINARY and LONGVARCHAR before sql_type is stored, so nothing
    // later in the descriptor shows the original codes 2004 and 2005.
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
    // Read-only wins over writable when a driver claims both. 3 stands for neither. The value
    // shares desc->flags with the nullable bits, hence the mask and the shift.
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
        // The display sizes of the integer types are those of their longest values: 4 for -128, 6
        // for -32768 and 11 for -2147483648. The driver's own display size is not used for them.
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
        exec_p_Numeric(desc, type, p, s, d, options);
        break;
    case 1:
    case 12:
        exec_p_Text(desc, p, d, options);
        break;
    case -1:
    case -4:
        // The driver's sizes are ignored for long types, and width 0 goes with the long value
        // types as in the helpers above.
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
        // The date and time types are reported by their older codes 9, 10 and 11, whichever code
        // the driver gave. sql_type keeps the driver's code, so 91 stays visible there.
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
        // The width follows the display size and falls back to the precision. A column with d = 5
        // gets width 6. A negative precision turns huge when unsigned and gives long text, as does
        // 0.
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
    // The count has to fit the 16-bit field of the result: 70000 columns are described as the
    // first 65535. The loop counter is 16 bits too and still ends, since it has to reach 65535 but
    // not pass it.
    const uint16_t columns = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    COLDESC *array = RS_AllocColDescs(columns);
    if (!array)
        return 16;
    for (uint16_t c = 0; c < columns && rc == 0; c++) {
        // JDBC numbers columns from 1, the array from 0.
        const int32_t column = c + 1;
        // Fresh zeros for each column, so that no answer about the previous column can leak into
        // this one.
        JDBC_COLMETA m{};
        if ((rc = JSQL_ResultSetMetaData_getColumnType(stmt, meta, column, &m.type)) ||
            (rc = JSQL_ResultSetMetaData_getColumnDisplaySize(stmt, meta, column, &m.display_size)))
            break;
        /* A driver that cannot tell the scale or precision: 0. */
        if (JSQL_ResultSetMetaData_getScale(stmt, meta, column, &m.scale)) {
            // The error record must go as well, or a describe that succeeds would leave an error
            // on the statement.
            m.scale = 0;
            ERR_Clear(&stmt->head.errors);
        }
        // The label is written straight into the descriptor's name, which is why
        // jdbc_DescribeColumn must leave the name alone.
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
        // One failing column discards the whole array. *descs is still null here, so the caller
        // has nothing to free.
        RS_FreeColDescs(array, columns);
        return rc;
    }
    *descs = array;
    *count = columns;
    return 0;
}

/* ---- Prepare, execute and further results ---- */

namespace {

enum : int { JDBC_DESCRIBE_PREPARE = 0, JDBC_DESCRIBE_EXECUTE = 1 };

JDBC_STMT *exec_p_Find(uint32_t handle)
{
    // Null for an unknown handle, which the entry points below answer with 21.
    return static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
}

JDBC_CONN *exec_p_Conn(JDBC_STMT *stmt)
{
    return reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
}

/* The statement's JNIEnv for this call: 15 when the thread cannot enter. */
int exec_p_Enter(JDBC_STMT *stmt)
{
    JNIEnv *env = JDBC_AttachThread(stmt->env);
    if (!env)
        return 15;
    // A JNIEnv is valid just in its own thread, and the next call on this statement may come from
    // another. The entry points that use Java therefore refresh it before anything reads
    // stmt->env.
    stmt->env = env;
    return 0;
}

void exec_p_FreeColDescs(JDBC_STMT *stmt)
{
    // The array is freed with the count it was allocated for, so pointer and count must change
    // together. Dropping JDBC_STMT_DESCRIBED makes JDBC_Execute describe the next result again.
    if (stmt->col_descs)
        RS_FreeColDescs(stmt->col_descs, stmt->col_count);
    stmt->col_descs = nullptr;
    stmt->col_count = 0;
    stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_DESCRIBED);
}

/* The result set just obtained (a local reference) becomes the
 * statement's; one an earlier row left open is closed first. */
void exec_p_KeepResultSet(JDBC_STMT *stmt, jobject rs)
{
    JNIEnv *env = stmt->env;
    // The close needs the reference, so it comes before the delete. Its result is ignored, because
    // a failure to close the old set must not fail the new one. The column descriptors are left as
    // they are; callers that want them gone free them themselves.
    if (stmt->result_set) {
        (void)JSQL_ResultSet_close(stmt, stmt->result_set);
        env->DeleteGlobalRef(stmt->result_set);
        stmt->result_set = nullptr;
    }
    if (stmt->result_set_metadata) {
        env->DeleteGlobalRef(stmt->result_set_metadata);
        stmt->result_set_metadata = nullptr;
    }
    if (rs) {
        // A local reference ends with the caller's local frame, while the result set must last
        // until later calls fetch from it.
        stmt->result_set = env->NewGlobalRef(rs);
        env->DeleteLocalRef(rs);
    }
}

/* The rows a data set asks for: its rows with parameters, else one. */
uint32_t exec_p_Rows(const JDBC_STMT *stmt)
{
    if (stmt->param_count == 0)
        return 1;
    // With parameters but no data set there are no rows, so there is nothing to run for them.
    return stmt->param_data ? stmt->param_data->nrows : 0;
}

bool exec_p_OutputsWaiting(const JDBC_STMT *stmt)
{
    // Output values can be read when the statement is a call, its outputs are registered and no
    // result set is held. An open result set has to be dealt with first.
    const uint16_t both = JDBC_STMT_PROCEDURE | JDBC_STMT_OUTPUT_REGISTERED;
    return (stmt->head.flags & both) == both && !stmt->result_set;
}

/* The descriptors of the metadata (a local reference) kept as the
 * statement's; the metadata's global reference too. */
int exec_p_DescribeMeta(JDBC_STMT *stmt, jobject meta)
{
    JNIEnv *env = stmt->env;
    if (stmt->result_set_metadata)
        env->DeleteGlobalRef(stmt->result_set_metadata);
    // The global reference is taken before the local one is deleted, so the object stays reachable
    // throughout. The caller must not use its local reference after this.
    stmt->result_set_metadata = env->NewGlobalRef(meta);
    env->DeleteLocalRef(meta);
    // The old descriptors go before the new ones are read, so a failure leaves the statement
    // without descriptors and not with those of another result.
    exec_p_FreeColDescs(stmt);
    COLDESC *descs = nullptr;
    uint16_t count = 0;
    int rc = jdbc_DescribeMetaData(stmt, stmt->result_set_metadata, &exec_p_Conn(stmt)->options,
                                   &descs, &count);
    if (rc)
        return rc;
    stmt->col_descs = descs;
    stmt->col_count = count;
    // A result without columns does not count as described.
    if (count)
        stmt->head.flags |= JDBC_STMT_DESCRIBED;
    return 0;
}

int exec_p_CopyDescs(const COLDESC *from, uint16_t n, uint16_t *count_out, COLDESC **array_out,
                     bool texts)
{
    if (array_out) {
        COLDESC *copy = RS_AllocColDescs(n);
        if (!copy)
            return 16;
        for (uint16_t i = 0; i < n; i++) {
            copy[i] = from[i];
            // The struct assignment also copied the source's pointers. They are cleared before the
            // first strdup, so that when one fails, RS_FreeColDescs gets a copy that holds its own
            // strings and none of the statement's.
            copy[i].qualifier = copy[i].owner = copy[i].table = copy[i].base_column = nullptr;
            if (!texts)
                continue;
            const char *const src[] = {from[i].qualifier, from[i].owner, from[i].table,
                                       from[i].base_column};
            char **dst[] = {&copy[i].qualifier, &copy[i].owner, &copy[i].table, &copy[i].base_column};
            for (int k = 0; k < 4; k++) {
                if (src[k] && !(*dst[k] = strdup(src[k]))) {
                    RS_FreeColDescs(copy, n);
                    return 16;
                }
            }
        }
        *array_out = copy;
    }
    if (count_out)
        *count_out = n;
    return 0;
}

}  // namespace

// In prepare mode a SELECT without markers is really run, and its result set gives the
// description. Other statements are asked for their metadata, and failing at that does not fail
// the prepare. In execute mode the open result set is described. jdbc_ExecuteRow calls back here
// in execute mode, so the recursion ends after one level.
int JDBC_DescribeResult(JDBC_STMT *stmt, int mode)
{
    JDBC_CONN *conn = exec_p_Conn(stmt);
    if (mode == JDBC_DESCRIBE_PREPARE) {
        /* Markers inside escape clauses count too: such a SELECT cannot run
         * before its parameters are bound. */
        if (stmt->head.sqlinfo.kind == 1 && stmt->head.sqlinfo.n_input == 0) {
            stmt->row_count = 0;
            int rc = jdbc_ExecuteRow(stmt, 0);
            // Tells JDBC_Execute that the query has already run, so that it does not run a second
            // time.
            stmt->head.flags |= JDBC_STMT_EXECUTED_AT_PREPARE;
            return rc;
        }
        if (!conn->describe_at_prepare)
            return 0;
        jobject meta = nullptr;
        const int failed = JSQL_PreparedStatement_getMetaData(stmt, stmt->statement, &meta);
        if (failed || !meta) {
            /* A driver that cannot describe before execution is not asked
             * again on this connection. */
            if (failed || stmt->head.sqlinfo.kind == 1) {
                // A missing answer counts against the driver for a SELECT, which must have
                // columns. For other statements a null metadata can simply mean no result, and the
                // connection keeps asking.
                conn->describe_at_prepare = 0;
                ERR_Clear(&stmt->head.errors);
            }
            // Most JNI calls are not allowed while a Java exception is pending, so none may
            // remain.
            stmt->env->ExceptionClear();
            return 0;
        }
        int32_t n = 0;
        // The count itself is not used. The call tests whether the metadata answers at all,
        // because a failure inside exec_p_DescribeMeta would fail the prepare, while here it just
        // turns off describing on this connection.
        if (JSQL_ResultSetMetaData_getColumnCount(stmt, meta, &n)) {
            stmt->env->DeleteLocalRef(meta);
            conn->describe_at_prepare = 0;
            ERR_Clear(&stmt->head.errors);
            return 0;
        }
        return exec_p_DescribeMeta(stmt, meta);
    }
    // An update count has no columns, so there is nothing to describe and that is no error.
    if (!stmt->result_set)
        return 0;
    jobject meta = nullptr;
    int rc = JSQL_ResultSet_getMetaData(stmt, stmt->result_set, &meta);
    if (rc)
        return rc;
    if (!meta)
        return 0;
    return exec_p_DescribeMeta(stmt, meta);
}

// Gives each marker the same placeholder description, a VARCHAR of 255 characters whose
// nullability is unknown (2). It needs the marker count from JDBC_ClassifySQL and the procedure
// flag, so JDBC_Prepare calls it after both are set.
int jdbc_DefaultParamDescs(JDBC_STMT *stmt)
{
    stmt->param_count = stmt->head.sqlinfo.n_input;
    if (stmt->param_count == 0)
        return 0;
    COLDESC *descs = RS_AllocColDescs(stmt->param_count);
    if (!descs) {
        // Count and array must agree, since JDBC_GetParamDescs copies as many entries as the count
        // says.
        stmt->param_count = 0;
        return 16;
    }
    const bool call = (stmt->head.flags & JDBC_STMT_PROCEDURE) != 0;
    for (uint16_t i = 0; i < stmt->param_count; i++) {
        COLDESC &d = descs[i];
        if (call)
            strcpy(d.name, "*B");
        d.sql_type = -9999;
        d.reported_type = 12;
        d.precision = 255;
        d.display_size = 255;
        d.value_type = CTYPE_STRING;
        d.width = 0;
        d.flags = 2;
    }
    stmt->param_descs = descs;
    return 0;
}

// Binds one row of the data set, runs the statement and makes its result set current. On failure
// of the bind or the run, row_count is the index of the row, which equals the number of rows
// before it: a failure in row 3 leaves 3.
int jdbc_ExecuteRow(JDBC_STMT *stmt, uint32_t row)
{
    if (stmt->param_count != 0) {
        int rc = JDBC_BindParams(stmt, row);
        if (rc) {
            stmt->row_count = row;
            return rc;
        }
    }
    uint8_t has_rows = 0;
    jobject rs = nullptr;
    int rc = JSQL_PreparedStatement_execute(stmt, stmt->statement, &has_rows);
    if (!rc)
        rc = JSQL_PreparedStatement_getResultSet(stmt, stmt->statement, &rs);
    if (rc) {
        stmt->row_count = row;
        return rc;
    }
    if (rs) {
        // The result set must be stored before the describe, which reads it from the statement.
        // The descriptors are freed here because the describe returns early when the driver gives
        // no metadata, and old ones would then remain.
        exec_p_KeepResultSet(stmt, rs);
        exec_p_FreeColDescs(stmt);
        rc = JDBC_DescribeResult(stmt, JDBC_DESCRIBE_EXECUTE);
        if (rc)
            return rc;
        stmt->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_RESULT_OPEN;
    } else {
        stmt->head.flags |= JDBC_STMT_EXECUTED;
    }
    // Counted after success alone. JDBC_MoreResults uses the count as the index of the next row:
    // after row 0 it is 1.
    stmt->rows_executed++;
    return 0;
}

int JDBC_Prepare(uint32_t handle, const char *sql)
{
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    if (exec_p_Enter(stmt))
        return 15;
    JDBC_LOCAL_FRAME frame(stmt->env, 256);
    JDBC_CloseResultSet(stmt);
    int rc = JDBC_ClassifySQL(&stmt->head.sqlinfo, sql, &stmt->head.properties);
    if (rc)
        return rc;
    // This check has to come before the driver sees the text, since a SELECT without markers is
    // run during prepare.
    JDBC_CONN *conn = exec_p_Conn(stmt);
    /* Every statement of the text must be a query: a write after a
     * SELECT and a ';' would run as well. */
    if (conn->read_only_at_connect &&
        (stmt->head.sqlinfo.kind != 1 || !jdbc_AllQueries(stmt->head.sqlinfo.text))) {
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Non SELECT in r/o connection");
        return 95;
    }
    const char *text = stmt->head.sqlinfo.text;
    jobject connection = stmt->connection_ref ? *stmt->connection_ref : nullptr;
    if (stmt->head.properties & STMT_PROCEDURE_CALL) {
        rc = JSQL_Connection_prepareCall(stmt, connection, text);
        if (!rc) {
            // Set before the parameter defaults are made, as they depend on it.
            stmt->head.flags |= JDBC_STMT_PROCEDURE;
            rc = JDBC_DescribeResult(stmt, JDBC_DESCRIBE_PREPARE);
        }
    } else if (stmt->head.sqlinfo.kind == 3 && stmt->head.sqlinfo.n_input == 0) {
        // Kind 3 without markers gets a plain Statement, which does not hold the text.
        // JDBC_Execute must make the same choice and pass the text when it runs it.
        rc = JSQL_Connection_createStatement(stmt, connection);
    } else {
        rc = JSQL_Connection_prepareStatement(stmt, connection, text);
        if (!rc)
            rc = JDBC_DescribeResult(stmt, JDBC_DESCRIBE_PREPARE);
    }
    if (rc)
        return rc;
    if (jdbc_DefaultParamDescs(stmt))
        return 16;
    if (stmt->param_count == 0)
        stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_PARAMS_TO_BIND);
    // Set after every step has succeeded; JDBC_Execute answers 22 without it.
    stmt->head.flags |= JDBC_STMT_PREPARED;
    return 0;
}

// Replaces the parameter information with a copy, so the caller keeps its own array. The old one
// is freed first: a count of 0, a null array or a failed allocation leaves the statement with
// none.
int JDBC_SetParamInfo(uint32_t handle, uint16_t count, const PARAMDESC *params)
{
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    if (stmt->param_info_count) {
        free(stmt->param_info);
        stmt->param_info = nullptr;
        stmt->param_info_count = 0;
    }
    if (count && params) {
        auto *copy = static_cast<PARAMDESC *>(malloc(sizeof(PARAMDESC) * count));
        if (!copy)
            return 16;
        memcpy(copy, params, sizeof(PARAMDESC) * count);
        stmt->param_info = copy;
        stmt->param_info_count = count;
    }
    stmt->head.flags |= JDBC_STMT_PARAMS_TO_BIND;
    return 0;
}

int JDBC_Execute(uint32_t handle)
{
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    if (exec_p_Enter(stmt))
        return 15;
    if (!(stmt->head.flags & JDBC_STMT_PREPARED)) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "execute without prior prepare");
        return 22;
    }
    if (stmt->head.flags & JDBC_STMT_EXECUTED_AT_PREPARE) {
        // Cleared on use, so the next execute of the same statement really runs the query again.
        stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_EXECUTED_AT_PREPARE);
        stmt->head.flags |= JDBC_STMT_EXECUTED;
        return 0;
    }
    if (stmt->param_count != 0 && !stmt->param_data) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "execute without prior parameters set");
        return 48;
    }
    JDBC_LOCAL_FRAME frame(stmt->env, 256);
    jdbc_ResetResultState(stmt);
    // A registration from the last run must not make this run report waiting outputs.
    stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_OUTPUT_REGISTERED);
    stmt->rows_executed = 0;
    stmt->row_count = 0;
    const uint32_t rows = exec_p_Rows(stmt);
    if (stmt->head.sqlinfo.kind == 1) {
        /* A SELECT runs its first row now: a data set without rows has no
         * values for its markers. */
        if (rows == 0)
            return 48;
        // The other rows wait for JDBC_MoreResults, because each gives a result set of its own.
        // With three rows, row 0 runs here and rows 1 and 2 run there.
        int rc = jdbc_ExecuteRow(stmt, 0);
        if (rc)
            return rc;
    } else {
        // Repeats the choice JDBC_Prepare made, so that the call fits the kind of statement object
        // that was created.
        const bool plain = stmt->head.sqlinfo.kind == 3 && stmt->head.sqlinfo.n_input == 0 &&
                           !(stmt->head.properties & STMT_PROCEDURE_CALL);
        uint32_t done = 0;
        // All rows run in this one call. row_count adds up the update counts, so rows changing 1,
        // 0 and 4 records give 5. On a failing bind or run it is replaced by the number of rows
        // done, so a failure in the third row leaves 2.
        for (uint32_t i = 0; i < rows; i++, done++) {
            int rc = 0;
            if (stmt->param_count != 0 && (rc = JDBC_BindParams(stmt, i))) {
                stmt->row_count = done;
                return rc;
            }
            uint8_t has_rows = 0;
            rc = plain ? JSQL_Statement_execute(stmt, stmt->statement, stmt->head.sqlinfo.text,
                                                &has_rows)
                       : JSQL_PreparedStatement_execute(stmt, stmt->statement, &has_rows);
            jobject rs = nullptr;
            if (!rc)
                rc = JSQL_PreparedStatement_getResultSet(stmt, stmt->statement, &rs);
            if (rc) {
                stmt->row_count = done;
                return rc;
            }
            if (!rs) {
                int32_t count = 0;
                rc = JSQL_Statement_getUpdateCount(stmt, stmt->statement, &count);
                if (rc)
                    return rc;
                /* -1 says there is no count (no rows were changed by it). */
                if (count > 0)
                    stmt->row_count += static_cast<uint32_t>(count);
                // An update leaves nothing to fetch. The continue still advances both i and done.
                stmt->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_END_OF_DATA;
                continue;
            }
            // Each new result set closes the one before, so after the loop the last one is open.
            // The descriptors survive this, and a later row is not described again.
            exec_p_KeepResultSet(stmt, rs);
            if (!(stmt->head.flags & JDBC_STMT_DESCRIBED)) {
                rc = JDBC_DescribeResult(stmt, JDBC_DESCRIBE_EXECUTE);
                if (rc)
                    return rc;
            }
            stmt->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_RESULT_OPEN;
        }
    }
    return exec_p_OutputsWaiting(stmt) ? 80 : 0;
}

int JDBC_MoreResults(uint32_t handle)
{
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    if (exec_p_Enter(stmt))
        return 15;
    if (!(stmt->head.flags & JDBC_STMT_EXECUTED))
        return 73;
    // This call decides anew whether data remains, so the old answer must not stay.
    stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_END_OF_DATA);
    if (!stmt->statement) {
        stmt->head.flags |= JDBC_STMT_END_OF_DATA;
        return 73;
    }
    const uint32_t rows = exec_p_Rows(stmt);
    JDBC_LOCAL_FRAME frame(stmt->env, 256);
    // A SELECT first works through the remaining rows of its data set. With rows = 3 and one row
    // executed, row 1 runs now. A SELECT without parameters has rows = 1 and goes on to ask the
    // driver.
    if (stmt->head.sqlinfo.kind == 1 && stmt->rows_executed != 0 && stmt->rows_executed < rows) {
        jdbc_ResetResultState(stmt);
        return jdbc_ExecuteRow(stmt, stmt->rows_executed);
    }
    uint8_t more = 0;
    int32_t count = 0;
    int rc = JSQL_Statement_getMoreResults(stmt, stmt->statement, &more);
    if (!rc)
        rc = JSQL_Statement_getUpdateCount(stmt, stmt->statement, &count);
    if (rc)
        return rc;
    // JDBC marks the end by both answers together. No result set with a count of 0 is still a
    // result: an update that changed nothing.
    if (!more && count == -1) {
        if (exec_p_OutputsWaiting(stmt))
            return 80;
        stmt->head.flags |= JDBC_STMT_END_OF_DATA;
        return 73;
    }
    // The driver has moved on, so everything that belongs to the previous result is dropped before
    // the new one is taken.
    exec_p_FreeColDescs(stmt);
    if (stmt->result_set_metadata) {
        stmt->env->DeleteGlobalRef(stmt->result_set_metadata);
        stmt->result_set_metadata = nullptr;
    }
    if (stmt->result_set) {
        (void)JSQL_ResultSet_close(stmt, stmt->result_set);
        stmt->env->DeleteGlobalRef(stmt->result_set);
        stmt->result_set = nullptr;
    }
    if (more) {
        jobject rs = nullptr;
        rc = JSQL_PreparedStatement_getResultSet(stmt, stmt->statement, &rs);
        if (rc) {
            stmt->row_count = 0;
            return rc;
        }
        exec_p_KeepResultSet(stmt, rs);
    } else {
        // The count of this one result replaces row_count, unlike the sum in JDBC_Execute.
        stmt->row_count = static_cast<uint32_t>(count);
    }
    rc = JDBC_DescribeResult(stmt, JDBC_DESCRIBE_EXECUTE);
    if (rc)
        return rc;
    if (stmt->col_count)
        stmt->head.flags |= JDBC_STMT_DESCRIBED;
    return 0;
}

int JDBC_GetColDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out)
{
    // Zeroed before the lookup, so a failing call leaves no old count with the caller. No thread
    // is attached here, because the stored descriptors are copied without touching Java.
    if (count_out)
        *count_out = 0;
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    return exec_p_CopyDescs(stmt->col_descs, stmt->col_count, count_out, array_out, true);
}

int JDBC_GetParamDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out)
{
    if (count_out)
        *count_out = 0;
    JDBC_STMT *stmt = exec_p_Find(handle);
    if (!stmt)
        return 21;
    // Without texts: qualifier, owner, table and base column are null in the copy.
    return exec_p_CopyDescs(stmt->param_descs, stmt->param_count, count_out, array_out, false);
}

/* The composite slots of the shared driver layer call these by name. */
int BACKEND_Prepare(uint32_t stmt, const char *sql)
{
    return JDBC_Prepare(stmt, sql);
}

int BACKEND_SetParamData(uint32_t stmt, ROWSET *rows)
{
    return JDBC_SetParamData(stmt, rows);
}

int BACKEND_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params)
{
    return JDBC_SetParamInfo(stmt, count, params);
}

int BACKEND_Execute(uint32_t stmt)
{
    return JDBC_Execute(stmt);
}

int BACKEND_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out)
{
    return JDBC_GetColDescs(stmt, count_out, array_out);
}

/* Positioned operations are the cursor library's own here. */
int DAEDatasetStartSetPos(uint32_t)
{
    return 0;
}

void jdbc_FillExecSlots(DRV_TABLE *table)
{
    // Fills the slots this part implements and leaves the rest of the table as it was.
    table->DRV_Prepare = JDBC_Prepare;
    table->DRV_SetParamData = JDBC_SetParamData;
    table->DRV_Execute = JDBC_Execute;
    table->DRV_GetColDescs = JDBC_GetColDescs;
    table->DRV_GetParamDescs = JDBC_GetParamDescs;
    table->DRV_SetParamInfo = JDBC_SetParamInfo;
    table->DRV_MoreResults = JDBC_MoreResults;
}
