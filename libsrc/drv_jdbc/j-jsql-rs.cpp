/*
 * The java.sql.ResultSet wrappers (j-jsql.h) that the statement slots
 * need: closing a result and reading its cursor name. Failures go to the
 * statement's list.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>

#include "util/log.h"

// Closes the Java object only. The reference to it is not deleted here and stays with the caller.
int JSQL_ResultSet_close(JDBC_STMT *stmt, jobject result_set)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.close");
    if (jdbc_CallVoidMethod(stmt->env, result_set, nullptr, "close", "()V"))
        return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
    return 0;
}

// Copies the name into the caller's buffer. Returns 0 when it fits, 19 when it was cut, 15 when
// its characters could not be taken, or the recorded code when the Java call threw.
int JSQL_ResultSet_getCursorName(JDBC_STMT *stmt, jobject result_set, char *buffer,
                                 uint16_t size, uint16_t *length_out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.getCursorName");
    JNIEnv *env = stmt->env;
    jobject name = nullptr;
    if (jdbc_CallObjectMethod(env, result_set, nullptr, "getCursorName", "()Ljava/lang/String;",
                              &name))
        return static_cast<int>(CheckException(env, stmt->unicode, &stmt->head.errors));
    char *text = nullptr;
    // A null name is no failure: text stays null and the caller gets an empty string with 0.
    if (name) {
        text = jdbc_StringDup(env, static_cast<jstring>(name), stmt->unicode);
        // The characters now live in a heap copy, so the Java string can go before the copy is
        // checked.
        env->DeleteLocalRef(name);
        if (!text) {
            CheckException(env, stmt->unicode, &stmt->head.errors);
            return 15;
        }
    }
    // The copy function gets no statement, so a cut name leaves no record; the caller learns of it
    // only through the 19 below.
    int cut = jdbc_CopyOut(text ? text : "", buffer, size, length_out);
    // text may still be null here, which free accepts.
    free(text);
    return cut ? 19 : 0;
}

// Running out of rows is no error: the function returns 0 and the answer is in *out. A caller
// therefore has to test both.
int JSQL_ResultSet_next(JDBC_STMT *stmt, jobject result_set, uint8_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.next");
    if (jdbc_CallBooleanMethod(stmt->env, result_set, nullptr, "next", "()Z", out))
        return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
    return 0;
}

// JDBC answers for the column read last, so this has to follow the getter in question before
// another column is read.
int JSQL_ResultSet_wasNull(JDBC_STMT *stmt, jobject result_set, uint8_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.wasNull");
    if (jdbc_CallBooleanMethod(stmt->env, result_set, nullptr, "wasNull", "()Z", out))
        return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
    return 0;
}

/* The typed getters: the bodies CallableStatement shares (j-jsql-get). */

int JSQL_ResultSet_getBoolean(JDBC_STMT *stmt, jobject rs, int32_t column, uint8_t *out)
{
    // The object's kind is told to the shared body only by this label and the reference. The
    // column is the JDBC position, counted from 1.
    return jsql_GetBoolean(stmt, rs, "ResultSet.getBoolean", column, out);
}

int JSQL_ResultSet_getByte(JDBC_STMT *stmt, jobject rs, int32_t column, int8_t *out)
{
    return jsql_GetByte(stmt, rs, "ResultSet.getByte", column, out);
}

int JSQL_ResultSet_getShort(JDBC_STMT *stmt, jobject rs, int32_t column, int16_t *out)
{
    return jsql_GetShort(stmt, rs, "ResultSet.getShort", column, out);
}

int JSQL_ResultSet_getInt(JDBC_STMT *stmt, jobject rs, int32_t column, int32_t *out)
{
    return jsql_GetInt(stmt, rs, "ResultSet.getInt", column, out);
}

int JSQL_ResultSet_getFloat(JDBC_STMT *stmt, jobject rs, int32_t column, float *out)
{
    return jsql_GetFloat(stmt, rs, "ResultSet.getFloat", column, out);
}

int JSQL_ResultSet_getDouble(JDBC_STMT *stmt, jobject rs, int32_t column, double *out)
{
    return jsql_GetDouble(stmt, rs, "ResultSet.getDouble", column, out);
}

// The value goes into a buffer of the given size that the caller provides; the Long form below
// takes a cell in its place.
int JSQL_ResultSet_getString(JDBC_STMT *stmt, jobject rs, int32_t column, char *buffer,
                             uint32_t *length, int32_t size)
{
    return jsql_GetString(stmt, rs, "ResultSet.getString", column, buffer, length, size);
}

// Carries the same label as the buffer form, so the label does not tell the two apart.
int JSQL_ResultSet_getStringLong(JDBC_STMT *stmt, jobject rs, int32_t column, RSCELL *cell)
{
    return jsql_GetStringLong(stmt, rs, "ResultSet.getString", column, cell);
}

int JSQL_ResultSet_getBytes(JDBC_STMT *stmt, jobject rs, int32_t column, uint8_t *buffer,
                            uint32_t *length, int32_t size)
{
    return jsql_GetBytes(stmt, rs, "ResultSet.getBytes", column, buffer, length, size);
}

// The cell counterpart of getBytes, again under the same label.
int JSQL_ResultSet_getBytesLong(JDBC_STMT *stmt, jobject rs, int32_t column, RSCELL *cell)
{
    return jsql_GetBytesLong(stmt, rs, "ResultSet.getBytes", column, cell);
}

int JSQL_ResultSet_getDate(JDBC_STMT *stmt, jobject rs, int32_t column, RS_DATE *out)
{
    // Zeroed first, because *out is filled from it even when the getter fails. If the getter wrote
    // nothing, the date reads 0, 0, 0, so rc has to be looked at before the fields.
    RS_TIMESTAMP v{};
    // The argument after the column picks the kind: 0 for a date here, 1 for a time and 2 for a
    // timestamp in the two getters below.
    int rc = jsql_GetDateTime(stmt, rs, "ResultSet.getDate", column, 0, &v);
    *out = RS_DATE{v.year, v.month, v.day};
    return rc;
}

int JSQL_ResultSet_getTime(JDBC_STMT *stmt, jobject rs, int32_t column, RS_TIME *out)
{
    // Zeroed for the same reason as in getDate. Only hour, minute and second are taken over; a
    // fraction would be dropped.
    RS_TIMESTAMP v{};
    int rc = jsql_GetDateTime(stmt, rs, "ResultSet.getTime", column, 1, &v);
    *out = RS_TIME{v.hour, v.minute, v.second};
    return rc;
}

int JSQL_ResultSet_getTimestamp(JDBC_STMT *stmt, jobject rs, int32_t column, RS_TIMESTAMP *out)
{
    // Writes straight into the caller's record without clearing it first, so after a failure its
    // contents depend on the shared getter.
    return jsql_GetDateTime(stmt, rs, "ResultSet.getTimestamp", column, 2, out);
}
