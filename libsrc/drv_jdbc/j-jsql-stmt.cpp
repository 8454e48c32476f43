/*
 * The java.sql.Statement wrappers (j-jsql.h). For now the two the initial
 * SQL file runs its statements with, on a Statement the connection record
 * owns for the length of the file: failures go to the connection's list.
 */
#include "drv_jdbc/j-jsql.h"

#include "util/log.h"

// Runs one text on a Statement and posts failures to the connection. A null sql is run as an empty
// text. Returns 15 when the Java string cannot be made and 68 when the execution threw.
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
    // A string can come back with an exception still pending. Executing in that state is not
    // allowed in JNI, so the string is dropped and the call ends.
    if (CheckException(env, conn->unicode, &conn->head.errors)) {
        env->DeleteLocalRef(text);
        return 15;
    }
    // The null result pointer means that the answer of execute, whether a result set came back, is
    // not asked for.
    int rc = jdbc_CallBooleanMethod(env, statement, nullptr, "execute", "(Ljava/lang/String;)Z",
                                    nullptr, text);
    // The exception is recorded before the string is released. Its own code is only tested, and
    // the caller sees 68 in its place.
    uint32_t code = rc ? CheckException(env, conn->unicode, &conn->head.errors) : 0;
    env->DeleteLocalRef(text);
    return code ? 68 : 0;
}

// Passes on the recorded code itself, where executeOnConn turns it into 68. The reference to the
// statement is not deleted.
int JSQL_Statement_closeOnConn(JDBC_CONN *conn, jobject statement)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "Statement.close");
    if (jdbc_CallVoidMethod(conn->env, statement, nullptr, "close", "()V"))
        return static_cast<int>(CheckException(conn->env, conn->unicode, &conn->head.errors));
    return 0;
}

/* On a statement record: failures go to the statement's list. */

namespace {

/* A text argument as a Java string: 15 (the exception recorded) when none
 * can be made. */
int jsql_p_Text(JDBC_STMT *stmt, const char *text, jstring *out)
{
    // The text must be zero-terminated, as no length is passed; null counts as empty. After 0 the
    // caller owns the local reference, after 15 there is nothing to release.
    JNIEnv *env = stmt->env;
    *out = jdbc_NewString(env, text ? text : "", stmt->unicode);
    if (!*out) {
        CheckException(env, stmt->unicode, &stmt->head.errors);
        return 15;
    }
    if (CheckException(env, stmt->unicode, &stmt->head.errors)) {
        env->DeleteLocalRef(*out);
        *out = nullptr;
        return 15;
    }
    return 0;
}

int jsql_p_Failed(JDBC_STMT *stmt)
{
    return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
}

void jsql_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

}  // namespace

// Like executeOnConn, but on a statement record and with the answer kept: JDBC sets it true when
// the first result is a result set, false for an update count or no result.
int JSQL_Statement_execute(JDBC_STMT *stmt, jobject statement, const char *sql, uint8_t *out)
{
    jsql_p_Trace("Statement.execute");
    jstring text = nullptr;
    if (jsql_p_Text(stmt, sql, &text))
        return 15;
    int rc = jdbc_CallBooleanMethod(stmt->env, statement, nullptr, "execute",
                                    "(Ljava/lang/String;)Z", out, text);
    // Recording comes first and the release second; the particular code of the exception stays in
    // the record while the caller gets 68.
    uint32_t code = rc ? CheckException(stmt->env, stmt->unicode, &stmt->head.errors) : 0;
    stmt->env->DeleteLocalRef(text);
    return code ? 68 : 0;
}

int JSQL_Statement_close(JDBC_STMT *stmt, jobject statement)
{
    jsql_p_Trace("Statement.close");
    return jdbc_CallVoidMethod(stmt->env, statement, nullptr, "close", "()V") ? jsql_p_Failed(stmt)
                                                                              : 0;
}

// False in *out does not yet mean the end: the next result may be an update count. By JDBC the
// results are used up when this is false and getUpdateCount gives -1. Moving on also closes the
// current result set.
int JSQL_Statement_getMoreResults(JDBC_STMT *stmt, jobject statement, uint8_t *out)
{
    jsql_p_Trace("Statement.getMoreResults");
    return jdbc_CallBooleanMethod(stmt->env, statement, nullptr, "getMoreResults", "()Z", out)
               ? jsql_p_Failed(stmt)
               : 0;
}

// JDBC gives -1 when the current result is a result set or when there is none left, so -1 is an
// answer and not a failure.
int JSQL_Statement_getUpdateCount(JDBC_STMT *stmt, jobject statement, int32_t *out)
{
    jsql_p_Trace("Statement.getUpdateCount");
    return jdbc_CallIntMethod(stmt->env, statement, nullptr, "getUpdateCount", "()I", out)
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_Statement_setCursorName(JDBC_STMT *stmt, jobject statement, const char *name)
{
    jsql_p_Trace("Statement.setCursorName");
    jstring text = nullptr;
    if (jsql_p_Text(stmt, name, &text))
        return 15;
    // The exception is recorded within this expression, so the string can be released afterwards
    // on both paths.
    int rc = jdbc_CallVoidMethod(stmt->env, statement, nullptr, "setCursorName",
                                 "(Ljava/lang/String;)V", text)
                 ? jsql_p_Failed(stmt)
                 : 0;
    stmt->env->DeleteLocalRef(text);
    return rc;
}

// In seconds, with 0 meaning no limit, as JDBC defines it; the same holds for the setter below.
int JSQL_Statement_getQueryTimeout(JDBC_STMT *stmt, jobject statement, int32_t *out)
{
    jsql_p_Trace("Statement.getQueryTimeout");
    return jdbc_CallIntMethod(stmt->env, statement, nullptr, "getQueryTimeout", "()I", out)
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_Statement_setQueryTimeout(JDBC_STMT *stmt, jobject statement, int32_t seconds)
{
    jsql_p_Trace("Statement.setQueryTimeout");
    return jdbc_CallVoidMethod(stmt->env, statement, nullptr, "setQueryTimeout", "(I)V",
                               static_cast<jint>(seconds))
               ? jsql_p_Failed(stmt)
               : 0;
}

// Calls a method of the driver's own interface that java.sql.Statement does not have, which is why
// the class is loaded by name first.
int JSQL_IfmxStatement_getSerial(JDBC_STMT *stmt, jobject statement, int32_t *out)
{
    jsql_p_Trace("Statement.getSerial()");
    JNIEnv *env = stmt->env;
    auto *conn = reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
    JNIEnv *conn_env = conn->env;
    // jdbc_LoadClass takes its JNI environment from the connection, and a JNIEnv is valid only on
    // its own thread. The statement's environment is lent for this one call, and the old one is
    // put back before the result is even tested.
    conn->env = env;
    jclass cls = jdbc_LoadClass(conn, "com/informix/jdbc/IfmxStatement");
    conn->env = conn_env;
    // A driver without this class gives 15 with no record, since the exception is cleared and not
    // posted.
    if (!cls) {
        env->ExceptionClear();
        return 15;
    }
    // Here the class is given, so that getSerial is looked up in the interface; the other wrappers
    // pass null and use the object's own class.
    int rc = jdbc_CallIntMethod(env, statement, cls, "getSerial", "()I", out);
    int code = 0;
    if (rc)
        code = CheckException(env, stmt->unicode, &stmt->head.errors) ? 68 : 0;
    env->DeleteLocalRef(cls);
    return code;
}

// Failing to clear does not count: the exception is dropped without a record and the result is 0
// in every case. Clearing it is still needed, or the next JNI call would start with it pending.
int JSQL_PreparedStatement_clearParameters(JDBC_STMT *stmt, jobject statement)
{
    jsql_p_Trace("PreparedStatement.clearParameters");
    if (jdbc_CallVoidMethod(stmt->env, statement, nullptr, "clearParameters", "()V"))
        stmt->env->ExceptionClear();
    return 0;
}

// No text is passed, as the statement was prepared with it. A failure returns the recorded code,
// not the 68 of Statement.execute.
int JSQL_PreparedStatement_execute(JDBC_STMT *stmt, jobject statement, uint8_t *out)
{
    jsql_p_Trace("PreparedStatement.execute");
    return jdbc_CallBooleanMethod(stmt->env, statement, nullptr, "execute", "()Z", out)
               ? jsql_p_Failed(stmt)
               : 0;
}

// A failure is returned but not recorded, so the caller decides whether a missing description
// matters. JDBC may also give null without an exception, so *out needs its own check after a
// return of 0.
int JSQL_PreparedStatement_getMetaData(JDBC_STMT *stmt, jobject statement, jobject *out)
{
    jsql_p_Trace("PreparedStatement.getMetaData");
    int rc = jdbc_CallObjectMethod(stmt->env, statement, nullptr, "getMetaData",
                                   "()Ljava/sql/ResultSetMetaData;", out);
    if (rc)
        stmt->env->ExceptionClear();
    return rc;
}

// JDBC gives null when the current result is an update count or there is none, so 0 alone does not
// promise a result set. A reference that does come back is the caller's to release.
int JSQL_PreparedStatement_getResultSet(JDBC_STMT *stmt, jobject statement, jobject *out)
{
    jsql_p_Trace("PreparedStatement.getResultSet");
    return jdbc_CallObjectMethod(stmt->env, statement, nullptr, "getResultSet",
                                 "()Ljava/sql/ResultSet;", out)
               ? jsql_p_Failed(stmt)
               : 0;
}
