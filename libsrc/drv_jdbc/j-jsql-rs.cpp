/*
 * The java.sql.ResultSet wrappers (j-jsql.h) that the statement slots
 * need: closing a result and reading its cursor name. Failures go to the
 * statement's list.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>

#include "util/log.h"

int JSQL_ResultSet_close(JDBC_STMT *stmt, jobject result_set)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "ResultSet.close");
    if (jdbc_CallVoidMethod(stmt->env, result_set, nullptr, "close", "()V"))
        return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
    return 0;
}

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
    if (name) {
        text = jdbc_StringDup(env, static_cast<jstring>(name), stmt->unicode);
        env->DeleteLocalRef(name);
        if (!text) {
            CheckException(env, stmt->unicode, &stmt->head.errors);
            return 15;
        }
    }
    int cut = jdbc_CopyOut(text ? text : "", buffer, size, length_out);
    free(text);
    return cut ? 19 : 0;
}
