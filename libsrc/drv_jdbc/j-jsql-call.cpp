/*
 * The java.sql.CallableStatement wrappers (j-jsql.h): the binder registers
 * a procedure call's output parameters through them, and the reader of
 * procedure outputs takes each value back by its parameter's value type,
 * then asks wasNull. The getters are the shared bodies of j-jsql-get with
 * this interface's trace labels.
 */
#include "drv_jdbc/j-jsql.h"

#include "util/log.h"

namespace {

// The label goes out as the argument of a fixed "%s", so a percent sign in it would not be read as
// a format.
void call_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

// Maps a call's rc to the code the wrapper returns. A nonzero rc only says that there is something
// to check: CheckException files the error in the statement's list and its answer replaces rc, so
// a nonzero rc can still end as 0. With rc 0 the exception check is skipped.
int call_p_Code(JDBC_STMT *stmt, int rc)
{
    return rc ? static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors)) : 0;
}

}  // namespace

// JDBC wants each output parameter registered before the call is executed; index counts from 1.
// Both numbers travel as variable arguments, so their types and order must keep matching "(II)V".
int JSQL_CallableStatement_registerOutParameter(JDBC_STMT *stmt, jobject call, int32_t index,
                                                int32_t sql_type)
{
    call_p_Trace("CallableStatement.registerOutParameter()");
    return call_p_Code(stmt, jdbc_CallVoidMethod(stmt->env, call, nullptr, "registerOutParameter",
                                                 "(II)V", index, sql_type));
}

// A primitive getter cannot show SQL NULL: JDBC gives false or 0 for it. The value is settled only
// once JSQL_CallableStatement_wasNull has been asked, before another getter runs.
int JSQL_CallableStatement_getBoolean(JDBC_STMT *stmt, jobject call, int32_t index, uint8_t *out)
{
    return jsql_GetBoolean(stmt, call, "CallableStatement.getBoolean", index, out);
}

int JSQL_CallableStatement_getByte(JDBC_STMT *stmt, jobject call, int32_t index, int8_t *out)
{
    return jsql_GetByte(stmt, call, "CallableStatement.getByte", index, out);
}

int JSQL_CallableStatement_getShort(JDBC_STMT *stmt, jobject call, int32_t index, int16_t *out)
{
    return jsql_GetShort(stmt, call, "CallableStatement.getShort", index, out);
}

int JSQL_CallableStatement_getInt(JDBC_STMT *stmt, jobject call, int32_t index, int32_t *out)
{
    return jsql_GetInt(stmt, call, "CallableStatement.getInt", index, out);
}

int JSQL_CallableStatement_getLong(JDBC_STMT *stmt, jobject call, int32_t index, int64_t *out)
{
    return jsql_GetLong(stmt, call, "CallableStatement.getLong", index, out);
}

int JSQL_CallableStatement_getFloat(JDBC_STMT *stmt, jobject call, int32_t index, float *out)
{
    return jsql_GetFloat(stmt, call, "CallableStatement.getFloat", index, out);
}

int JSQL_CallableStatement_getDouble(JDBC_STMT *stmt, jobject call, int32_t index, double *out)
{
    return jsql_GetDouble(stmt, call, "CallableStatement.getDouble", index, out);
}

int JSQL_CallableStatement_getString(JDBC_STMT *stmt, jobject call, int32_t index, char *buffer,
                                     uint32_t *length, int32_t size)
{
    return jsql_GetString(stmt, call, "CallableStatement.getString", index, buffer, length, size);
}

// Java has no getStringLong; the name exists only in the trace, where it tells this path from
// getString. The result goes into a cell instead of a buffer with a fixed size.
int JSQL_CallableStatement_getStringLong(JDBC_STMT *stmt, jobject call, int32_t index, RSCELL *cell)
{
    return jsql_GetStringLong(stmt, call, "CallableStatement.getStringLong", index, cell);
}

int JSQL_CallableStatement_getBytes(JDBC_STMT *stmt, jobject call, int32_t index, uint8_t *buffer,
                                    uint32_t *length, int32_t size)
{
    return jsql_GetBytes(stmt, call, "CallableStatement.getBytes", index, buffer, length, size);
}

int JSQL_CallableStatement_getBytesLong(JDBC_STMT *stmt, jobject call, int32_t index, RSCELL *cell)
{
    return jsql_GetBytesLong(stmt, call, "CallableStatement.getBytesLong", index, cell);
}

// Reads through the shared date and time body into a full timestamp, then keeps the year, month
// and day.
int JSQL_CallableStatement_getDate(JDBC_STMT *stmt, jobject call, int32_t index, RS_DATE *out)
{
    RS_TIMESTAMP ts;
    // The 0 selects the date form; getTime passes 1 and getTimestamp 2 to the same body, so the
    // number has to agree with the label and with the fields copied afterwards.
    int rc = jsql_GetDateTime(stmt, call, "CallableStatement.getDate", index, 0, &ts);
    *out = RS_DATE{ts.year, ts.month, ts.day};
    return rc;
}

int JSQL_CallableStatement_getTime(JDBC_STMT *stmt, jobject call, int32_t index, RS_TIME *out)
{
    RS_TIMESTAMP ts;
    int rc = jsql_GetDateTime(stmt, call, "CallableStatement.getTime", index, 1, &ts);
    *out = RS_TIME{ts.hour, ts.minute, ts.second};
    return rc;
}

// With form 2 the caller's record is filled directly, as no fields have to be dropped.
int JSQL_CallableStatement_getTimestamp(JDBC_STMT *stmt, jobject call, int32_t index,
                                        RS_TIMESTAMP *out)
{
    return jsql_GetDateTime(stmt, call, "CallableStatement.getTimestamp", index, 2, out);
}

// Answers for the getter that ran last on this call object, so it has to follow that getter
// directly; a second getter in between would change what is being asked about.
int JSQL_CallableStatement_wasNull(JDBC_STMT *stmt, jobject call, uint8_t *out)
{
    call_p_Trace("CallableStatement.wasNull");
    return call_p_Code(stmt, jdbc_CallBooleanMethod(stmt->env, call, nullptr, "wasNull", "()Z", out));
}
