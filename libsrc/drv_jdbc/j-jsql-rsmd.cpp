/*
 * The java.sql.ResultSetMetaData wrappers and ResultSet.getMetaData
 * (j-jsql.h): the result description reads each column's type, sizes,
 * nullability, label and updatability through them, the column attributes
 * the flags. Each calls one method with the object's own class and turns
 * an exception into one record of the statement.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

// The label is printed through "%s" as plain text, so it needs no placeholder and the column
// number does not show in the trace.
void rsmd_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

// Takes the result of a call that has already run, since arguments are evaluated before the
// function is entered. With rc 0 the exception state is not looked at; otherwise the recorded code
// replaces rc.
int rsmd_p_Code(JDBC_STMT *stmt, int rc)
{
    return rc ? static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors)) : 0;
}

int rsmd_p_Int(JDBC_STMT *stmt, jobject meta, const char *label, const char *name, int32_t column,
               int32_t *out)
{
    rsmd_p_Trace(label);
    return rsmd_p_Code(stmt, jdbc_CallIntMethod(stmt->env, meta, nullptr, name, "(I)I", out, column));
}

// The same for methods that give a boolean: Z in the signature and a one-byte result. Passing such
// a name to rsmd_p_Int would fail the lookup, as JNI matches the return type too.
int rsmd_p_Flag(JDBC_STMT *stmt, jobject meta, const char *label, const char *name, int32_t column,
                uint8_t *out)
{
    rsmd_p_Trace(label);
    return rsmd_p_Code(stmt,
                       jdbc_CallBooleanMethod(stmt->env, meta, nullptr, name, "(I)Z", out, column));
}

}  // namespace

// On success *out holds a reference to the description object, which the caller has to release.
int JSQL_ResultSet_getMetaData(JDBC_STMT *stmt, jobject result_set, jobject *out)
{
    rsmd_p_Trace("ResultSet.getMetaData");
    return rsmd_p_Code(stmt, jdbc_CallObjectMethod(stmt->env, result_set, nullptr, "getMetaData",
                                                   "()Ljava/sql/ResultSetMetaData;", out));
}

// Takes no column, so the signature is "()I" and rsmd_p_Int, with its fixed "(I)I", cannot serve.
int JSQL_ResultSetMetaData_getColumnCount(JDBC_STMT *stmt, jobject meta, int32_t *out)
{
    rsmd_p_Trace("ResultSetMetaData.getColumnCount");
    return rsmd_p_Code(stmt, jdbc_CallIntMethod(stmt->env, meta, nullptr, "getColumnCount", "()I", out));
}

// JDBC gives the column's normal maximum width in characters, not in bytes.
int JSQL_ResultSetMetaData_getColumnDisplaySize(JDBC_STMT *stmt, jobject meta, int32_t column,
                                                int32_t *out)
{
    return rsmd_p_Int(stmt, meta, "ResultSetMetaData.getColumnDisplaySize", "getColumnDisplaySize",
                      column, out);
}

// The result is a java.sql.Types code, passed on without any mapping.
int JSQL_ResultSetMetaData_getColumnType(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out)
{
    return rsmd_p_Int(stmt, meta, "ResultSetMetaData.getColumnType", "getColumnType", column, out);
}

int JSQL_ResultSetMetaData_getPrecision(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out)
{
    return rsmd_p_Int(stmt, meta, "ResultSetMetaData.getPrecision", "getPrecision", column, out);
}

int JSQL_ResultSetMetaData_getScale(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out)
{
    return rsmd_p_Int(stmt, meta, "ResultSetMetaData.getScale", "getScale", column, out);
}

// An int and not a flag, because JDBC has three answers: 0 for no nulls, 1 for nullable, 2 for
// unknown.
int JSQL_ResultSetMetaData_isNullable(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out)
{
    return rsmd_p_Int(stmt, meta, "ResultSetMetaData.isNullable", "isNullable", column, out);
}

int JSQL_ResultSetMetaData_isCaseSensitive(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out)
{
    return rsmd_p_Flag(stmt, meta, "ResultSetMetaData.isCaseSensitive", "isCaseSensitive", column, out);
}

int JSQL_ResultSetMetaData_isAutoIncrement(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out)
{
    return rsmd_p_Flag(stmt, meta, "ResultSetMetaData.isAutoIncrement", "isAutoIncrement", column, out);
}

int JSQL_ResultSetMetaData_isSearchable(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out)
{
    return rsmd_p_Flag(stmt, meta, "ResultSetMetaData.isSearchable", "isSearchable", column, out);
}

// Not simply the opposite of isWritable: JDBC defines this one as definitely not writable and the
// other as possibly writable.
int JSQL_ResultSetMetaData_isReadOnly(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out)
{
    return rsmd_p_Flag(stmt, meta, "ResultSetMetaData.isReadOnly", "isReadOnly", column, out);
}

int JSQL_ResultSetMetaData_isWritable(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out)
{
    return rsmd_p_Flag(stmt, meta, "ResultSetMetaData.isWritable", "isWritable", column, out);
}

// name must have room for COLDESC_NAME_MAX + 1 bytes, as all of them are cleared whatever the
// label's length.
int JSQL_ResultSetMetaData_getColumnLabel(JDBC_STMT *stmt, jobject meta, int32_t column, char *name)
{
    rsmd_p_Trace("ResultSetMetaData.getColumnLabel");
    JNIEnv *env = stmt->env;
    jobject label = nullptr;
    int rc = jdbc_CallObjectMethod(env, meta, nullptr, "getColumnLabel", "(I)Ljava/lang/String;",
                                   &label, column);
    // A failed call returns before name is touched, so the buffer keeps what it held.
    if (rc)
        return rsmd_p_Code(stmt, rc);
    // This clearing also supplies the terminator, since the copy below brings none. With a null
    // label the name is simply empty and the result is 0.
    memset(name, 0, COLDESC_NAME_MAX + 1);
    if (!label)
        return 0;
    char *text = jdbc_StringDup(env, static_cast<jstring>(label), stmt->unicode);
    env->DeleteLocalRef(label);
    if (!text) {
        /* The characters could not be taken: the exception, if any, is the
         * record; without one memory ran short. */
        uint32_t code = CheckException(env, stmt->unicode, &stmt->head.errors);
        return code ? static_cast<int>(code) : 16;
    }
    // A longer label is cut to at most COLDESC_NAME_MAX bytes without any error, which leaves the
    // last byte zero. For "total" n is 5 and the sixth byte ends the name.
    size_t n = jdbc_CutLength(text, strlen(text), COLDESC_NAME_MAX);
    memcpy(name, text, n);
    free(text);
    return 0;
}
