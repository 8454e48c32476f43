/*
 * The java.sql.DatabaseMetaData wrappers of the information group
 * (j-jsql.h): any no-argument getter of a text, boolean or int by name,
 * and the two support questions that take arguments. The names come from
 * the information module's constant tables, never from a client. Failures
 * go to the connection's list.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstring>

#include "util/log.h"

namespace {

int jsql_p_Failed(JDBC_CONN *conn)
{
    return static_cast<int>(CheckException(conn->env, conn->unicode, &conn->head.errors));
}

}  // namespace

int JSQL_DatabaseMetaData_callString(JDBC_CONN *conn, jobject metadata, const char *method,
                                     char *buffer, int32_t size)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s ", method);
    JNIEnv *env = conn->env;
    jobject text = nullptr;
    if (jdbc_CallObjectMethod(env, metadata, nullptr, method, "()Ljava/lang/String;", &text))
        return jsql_p_Failed(conn);
    if (!buffer || size <= 0) {
        if (text)
            env->DeleteLocalRef(text);
        return 0;
    }
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    JSTR_CHARS chars{};
    if (jdbc_GetStringChars(env, static_cast<jstring>(text), &chars, conn->unicode)) {
        env->DeleteLocalRef(text);
        CheckException(env, conn->unicode, &conn->head.errors);
        return 15;
    }
    size_t n = jdbc_CutLength(chars.chars, chars.length, static_cast<size_t>(size) - 1);
    memcpy(buffer, chars.chars, n);
    buffer[n] = '\0';
    jdbc_ReleaseStringChars(env, &chars);
    env->DeleteLocalRef(text);
    return 0;
}

int JSQL_DatabaseMetaData_callBoolean(JDBC_CONN *conn, jobject metadata, const char *method,
                                      uint8_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s", method);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr, method, "()Z", out)
               ? jsql_p_Failed(conn)
               : 0;
}

int JSQL_DatabaseMetaData_callInt(JDBC_CONN *conn, jobject metadata, const char *method,
                                  int32_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s", method);
    return jdbc_CallIntMethod(conn->env, metadata, nullptr, method, "()I", out)
               ? jsql_p_Failed(conn)
               : 0;
}

int JSQL_DatabaseMetaData_supportsConvert(JDBC_CONN *conn, jobject metadata, uint8_t *out,
                                          int32_t from_type, int32_t to_type)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.supportsConvert(%d, %d)",
                    from_type, to_type);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr, "supportsConvert", "(II)Z", out,
                                  static_cast<jint>(from_type), static_cast<jint>(to_type))
               ? jsql_p_Failed(conn)
               : 0;
}

int JSQL_DatabaseMetaData_supportsTransactionIsolationLevel(JDBC_CONN *conn, jobject metadata,
                                                            uint8_t *out, int32_t level)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT,
                    "DatabaseMetaData.supportsTransactionIsolationLevel(%d)", level);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr,
                                  "supportsTransactionIsolationLevel", "(I)Z", out,
                                  static_cast<jint>(level))
               ? jsql_p_Failed(conn)
               : 0;
}
