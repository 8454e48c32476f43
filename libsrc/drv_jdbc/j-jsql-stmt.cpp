/*
 * The java.sql.Statement wrappers (j-jsql.h). For now the two the initial
 * SQL file runs its statements with, on a Statement the connection record
 * owns for the length of the file: failures go to the connection's list.
 */
#include "drv_jdbc/j-jsql.h"

#include "util/log.h"

int JSQL_Statement_executeOnConn(JDBC_CONN *conn, jobject statement, const char *sql)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Statement.execute");
    JNIEnv *env = conn->env;
    jstring text = jdbc_NewString(env, sql ? sql : "", conn->unicode);
    if (!text) {
        CheckException(env, conn->unicode, &conn->head.errors);
        return 15;
    }
    if (CheckException(env, conn->unicode, &conn->head.errors)) {
        env->DeleteLocalRef(text);
        return 15;
    }
    int rc = jdbc_CallBooleanMethod(env, statement, nullptr, "execute", "(Ljava/lang/String;)Z",
                                    nullptr, text);
    uint32_t code = rc ? CheckException(env, conn->unicode, &conn->head.errors) : 0;
    env->DeleteLocalRef(text);
    return code ? 68 : 0;
}

int JSQL_Statement_closeOnConn(JDBC_CONN *conn, jobject statement)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Statement.close");
    if (jdbc_CallVoidMethod(conn->env, statement, nullptr, "close", "()V"))
        return static_cast<int>(CheckException(conn->env, conn->unicode, &conn->head.errors));
    return 0;
}
