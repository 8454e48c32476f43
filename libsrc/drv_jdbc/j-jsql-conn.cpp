/*
 * The java.sql.Connection wrappers (j-jsql.h): connect, disconnect, commit
 * and rollback, the options and information slots, prepare and native SQL
 * call a driver's Connection only through these sixteen functions.
 *
 * Each logs its trace label when Java calls are traced, calls its method
 * through the call family with the object's own class, and turns a failure
 * into the record's error record. Out values are written by the family:
 * null, false or 0 after a thrown SQLWarning (which counts as success),
 * untouched when the method was never reached. Every local reference made
 * here is deleted before returning; the statement-making wrappers keep a
 * global reference of their result in the statement record.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

void jsql_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

/* The text argument as a Java string (absent: ""); none with 15 when it
 * cannot be made or an exception is pending after it. */
int jsql_p_Text(JNIEnv *env, uint32_t unicode, ERRLIST *errors, const char *text, jstring *out)
{
    *out = nullptr;
    jstring str = jdbc_NewString(env, text ? text : "", unicode);
    // Without a string the answer is 15 whatever CheckException returns, so callers can rely on
    // nonzero meaning that there is no text to pass.
    if (!str) {
        CheckException(env, unicode, errors);
        return 15;
    }
    // A string may exist while an exception is pending, and JNI does not allow a method call in
    // that state. The reference is dropped here because the caller gets only null and could not
    // delete it.
    if (CheckException(env, unicode, errors)) {
        env->DeleteLocalRef(str);
        return 15;
    }
    *out = str;
    return 0;
}

// The code comes from CheckException, not from rc: rc merely decides whether to ask. A thrown
// SQLWarning therefore ends as 0, and other errors land in the connection's list.
int jsql_p_Code(JDBC_CONN *conn, int rc)
{
    return rc ? static_cast<int>(CheckException(conn->env, conn->unicode, &conn->head.errors)) : 0;
}

/* createStatement, prepareStatement, prepareCall on a statement record. */
int jsql_p_MakeStatement(JDBC_STMT *stmt, jobject connection, const char *label, const char *name,
                         const char *sig, const char *sql, bool syntax)
{
    jsql_p_Trace(label);
    JNIEnv *env = stmt->env;
    jstring text = nullptr;
    // The character after the opening parenthesis tells whether the method takes an argument:
    // "()Ljava/sql/Statement;" has ')' there and needs no text, "(Ljava/lang/String;)..." has 'L'
    // and gets one.
    if (sig[1] != ')') {
        int rc = jsql_p_Text(env, stmt->unicode, &stmt->head.errors, sql, &text);
        // Leaves before stmt->statement is touched, and with 15 even for the prepare calls, since
        // the mapping to 68 comes later.
        if (rc)
            return rc;
    }
    // Starts as null because the call family leaves it untouched when the method is never reached.
    jobject result = nullptr;
    // The variable arguments must match the signature, so the text is passed only when one was
    // made.
    int rc = text ? jdbc_CallObjectMethod(env, connection, nullptr, name, sig, &result, text)
                  : jdbc_CallObjectMethod(env, connection, nullptr, name, sig, &result);
    uint32_t code = rc ? CheckException(env, stmt->unicode, &stmt->head.errors) : 0;
    // The local reference is good only for this thread and native frame; the global one lets the
    // statement outlive both. When the call gave no object, the field becomes null.
    stmt->statement = result && env ? env->NewGlobalRef(result) : nullptr;
    if (result)
        env->DeleteLocalRef(result);
    if (text)
        env->DeleteLocalRef(text);
    // For prepareStatement and prepareCall every failure of the call is reported as 68, so a 15
    // from CheckException comes back as 68. The detail stays in the statement's error list.
    if (syntax)
        return code ? 68 : 0;
    return static_cast<int>(code);
}

}  // namespace

// The object arrives in out as a local reference that is not deleted here; releasing it, or making
// it global, is up to the caller.
int JSQL_Connection_getMetaData(JDBC_CONN *conn, jobject connection, jobject *out)
{
    jsql_p_Trace("Connection.getMetaData");
    return jsql_p_Code(conn, jdbc_CallObjectMethod(conn->env, connection, nullptr, "getMetaData",
                                                   "()Ljava/sql/DatabaseMetaData;", out));
}

int JSQL_Connection_getAutoCommit(JDBC_CONN *conn, jobject connection, uint8_t *out)
{
    jsql_p_Trace("Connection.getAutoCommit");
    return jsql_p_Code(conn, jdbc_CallBooleanMethod(conn->env, connection, nullptr,
                                                    "getAutoCommit", "()Z", out));
}

// The level is the number of the java.sql.Connection constant, for example 2 for
// TRANSACTION_READ_COMMITTED, handed on without translation.
int JSQL_Connection_getTransactionIsolation(JDBC_CONN *conn, jobject connection, int32_t *out)
{
    jsql_p_Trace("Connection.getTransactionIsolation");
    return jsql_p_Code(conn, jdbc_CallIntMethod(conn->env, connection, nullptr,
                                                "getTransactionIsolation", "()I", out));
}

int JSQL_Connection_getCatalog(JDBC_CONN *conn, jobject connection, char *buffer, int32_t size)
{
    jsql_p_Trace("Connection.getCatalog");
    JNIEnv *env = conn->env;
    jobject catalog = nullptr;
    // The 15 only stands for "nonzero" here; the code returned is the one CheckException finds.
    // The buffer is not written on this path.
    if (jdbc_CallObjectMethod(env, connection, nullptr, "getCatalog", "()Ljava/lang/String;",
                              &catalog))
        return jsql_p_Code(conn, 15);
    // Emptied before the null test, so a driver without a catalog gives "" and success, and a
    // failed conversion below also leaves a terminated buffer.
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (!catalog)
        return 0;
    JSTR_CHARS chars{};
    if (jdbc_GetStringChars(env, static_cast<jstring>(catalog), &chars, conn->unicode)) {
        CheckException(env, conn->unicode, &conn->head.errors);
        env->DeleteLocalRef(catalog);
        return 15;
    }
    if (buffer && size > 0) {
        /* A name longer than the buffer is cut at a character, never inside
         * one: the text handed on stays valid UTF-8. */
        size_t n = jdbc_CutLength(chars.chars, chars.length, static_cast<size_t>(size) - 1);
        // One byte of size is kept for the terminator: with size 8, a ten-letter ASCII name is cut
        // to 7 bytes and the zero goes to buffer[7].
        memcpy(buffer, chars.chars, n);
        buffer[n] = '\0';
    }
    // The characters are released before the string they were taken from loses its reference.
    jdbc_ReleaseStringChars(env, &chars);
    env->DeleteLocalRef(catalog);
    return 0;
}

// Unlike JSQL_Connection_createStatement, this works on the connection record: errors go to its
// list, and the caller receives a local reference instead of a global one kept in a statement
// record.
int JSQL_Connection_createStatementOnConn(JDBC_CONN *conn, jobject connection, jobject *out)
{
    jsql_p_Trace("Connection.createStatement");
    *out = nullptr;
    return jsql_p_Code(conn, jdbc_CallObjectMethod(conn->env, connection, nullptr,
                                                   "createStatement", "()Ljava/sql/Statement;",
                                                   out));
}

int JSQL_Connection_createStatement(JDBC_STMT *stmt, jobject connection)
{
    return jsql_p_MakeStatement(stmt, connection, "Connection.createStatement", "createStatement",
                                "()Ljava/sql/Statement;", nullptr, false);
}

// A null sql is sent as "", leaving it to the driver to accept or refuse it.
int JSQL_Connection_prepareStatement(JDBC_STMT *stmt, jobject connection, const char *sql)
{
    return jsql_p_MakeStatement(stmt, connection, "Connection.prepareStatement",
                                "prepareStatement",
                                "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", sql, true);
}

int JSQL_Connection_prepareCall(JDBC_STMT *stmt, jobject connection, const char *sql)
{
    return jsql_p_MakeStatement(stmt, connection, "Connection.prepareCall", "prepareCall",
                                "(Ljava/lang/String;)Ljava/sql/CallableStatement;", sql, true);
}

// Closes the Java object only; the caller's reference to it stays valid and still has to be
// released.
int JSQL_Connection_close(JDBC_CONN *conn, jobject connection)
{
    jsql_p_Trace("Connection.close");
    return jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr, "close", "()V"));
}

int JSQL_Connection_commit(JDBC_CONN *conn, jobject connection)
{
    jsql_p_Trace("Connection.commit");
    return jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr, "commit", "()V"));
}

int JSQL_Connection_rollback(JDBC_CONN *conn, jobject connection)
{
    jsql_p_Trace("Connection.rollback");
    return jsql_p_Code(conn,
                       jdbc_CallVoidMethod(conn->env, connection, nullptr, "rollback", "()V"));
}

// Any nonzero value is sent as 1, since a jboolean should hold only 0 or 1.
int JSQL_Connection_setAutoCommit(JDBC_CONN *conn, jobject connection, uint8_t on)
{
    jsql_p_Trace("Connection.setAutoCommit");
    return jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr, "setAutoCommit",
                                                 "(Z)V", static_cast<jboolean>(on ? 1 : 0)));
}

int JSQL_Connection_setReadOnly(JDBC_CONN *conn, jobject connection, uint8_t on)
{
    jsql_p_Trace("Connection.setReadOnly");
    return jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr, "setReadOnly",
                                                 "(Z)V", static_cast<jboolean>(on ? 1 : 0)));
}

int JSQL_Connection_setCatalog(JDBC_CONN *conn, jobject connection, const char *catalog)
{
    jsql_p_Trace("Connection.setCatalog");
    jstring text = nullptr;
    int rc = jsql_p_Text(conn->env, conn->unicode, &conn->head.errors, catalog, &text);
    if (rc)
        return rc;
    // The error is recorded first and the text deleted after it, so the reference is released on
    // success and failure alike.
    rc = jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr, "setCatalog",
                                               "(Ljava/lang/String;)V", text));
    conn->env->DeleteLocalRef(text);
    return rc;
}

// The level is not checked here; a driver that refuses it throws, and that becomes the returned
// error.
int JSQL_Connection_setTransactionIsolation(JDBC_CONN *conn, jobject connection, int32_t level)
{
    jsql_p_Trace("Connection.setTransactionIsolation");
    return jsql_p_Code(conn, jdbc_CallVoidMethod(conn->env, connection, nullptr,
                                                 "setTransactionIsolation", "(I)V",
                                                 static_cast<jint>(level)));
}

// On success *out is a heap string the caller must free, never null; on failure it is null.
int JSQL_Connection_nativeSQL(JDBC_CONN *conn, jobject connection, const char *sql, char **out)
{
    jsql_p_Trace("Connection.nativeSQL");
    *out = nullptr;
    JNIEnv *env = conn->env;
    jstring text = nullptr;
    int rc = jsql_p_Text(env, conn->unicode, &conn->head.errors, sql, &text);
    if (rc)
        return rc;
    jobject result = nullptr;
    rc = jsql_p_Code(conn, jdbc_CallObjectMethod(env, connection, nullptr, "nativeSQL",
                                                 "(Ljava/lang/String;)Ljava/lang/String;",
                                                 &result, text));
    // Deleted before rc is tested, so the failure return does not leave it behind.
    env->DeleteLocalRef(text);
    if (rc)
        return rc;
    // A null result, as after a thrown SQLWarning, becomes an allocated empty string, so the
    // caller can free it like any other.
    if (!result) {
        *out = static_cast<char *>(calloc(1, 1));
    } else {
        *out = jdbc_StringDup(env, static_cast<jstring>(result), conn->unicode);
        // An exception from the copy is dropped, not recorded; failure shows in the null *out
        // tested below.
        env->ExceptionClear();
        env->DeleteLocalRef(result);
    }
    // Catches both branches. The 16 is only logged and adds nothing to the connection's error
    // list.
    if (!*out) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
        return 16;
    }
    return 0;
}
