/*
 * The javax.transaction.xa.XAResource wrappers: each makes the Java
 * identifier from the protocol's XID record, calls one method on the
 * connection's XA resource and turns a failure into the connection's error
 * record. Their answers are XA codes: 0, the prepare vote, or -3 whatever
 * the XAException's own code was.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>

#include "dbsv/dbsv_code.h"
#include "util/log.h"

namespace {

// Carries the two-phase commit calls of a connection record to conn->xa_resource. Start, end,
// commit, rollback and forget differ only in method name, signature and extra argument, so they
// share jsql_p_XidCall. Prepare has its own body because it returns a value, and recover because
// it takes no identifier and fills the connection's list. The Java identifier lives for one call.
// A Java exception goes to conn->head.errors, so the caller finds the reason there and only -3 in
// the answer.
constexpr int XA_RMERR = -3;

void jsql_p_Trace(const char *label)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "%s", label);
}

/* The identifier of *xid, or null after "XID creation failure" (with the
 * pending exception, if any, recorded). */
jobject jsql_p_Xid(JDBC_CONN *conn, const XID *xid)
{
    jobject object = jdbc_NewXAXid(conn->env, conn->xid_class, xid);
    // Both signs count, since a null object can come back with nothing pending. DeleteLocalRef is
    // one of the JNI calls allowed while an exception is pending.
    if (conn->env->ExceptionCheck() || !object) {
        if (object)
            conn->env->DeleteLocalRef(object);
        CheckException(conn->env, conn->unicode, &conn->head.errors);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "XID creation failure");
        return nullptr;
    }
    return object;
}

/* A failed call's exception as the connection's record; -3. */
int jsql_p_Failed(JDBC_CONN *conn)
{
    CheckException(conn->env, conn->unicode, &conn->head.errors);
    return XA_RMERR;
}

/* The methods that take the identifier and maybe an int or a boolean. */
int jsql_p_XidCall(JDBC_CONN *conn, const char *label, const char *method, const char *sig,
                   const XID *xid, int with, int32_t value)
{
    jsql_p_Trace(label);
    jobject object = jsql_p_Xid(conn, xid);
    if (!object)
        return XA_RMERR;
    // The argument list must agree with sig: with 1 passes value as a jint for "I", 2 as a
    // jboolean for "Z", where any non-zero value becomes JNI_TRUE, and anything else passes the
    // identifier alone and ignores value.
    int rc;
    if (with == 1)
        rc = jdbc_CallVoidMethod(conn->env, conn->xa_resource, nullptr, method, sig, object,
                                 static_cast<jint>(value));
    else if (with == 2)
        rc = jdbc_CallVoidMethod(conn->env, conn->xa_resource, nullptr, method, sig, object,
                                 static_cast<jboolean>(value ? JNI_TRUE : JNI_FALSE));
    else
        rc = jdbc_CallVoidMethod(conn->env, conn->xa_resource, nullptr, method, sig, object);
    int answer = rc ? jsql_p_Failed(conn) : 0;
    conn->env->DeleteLocalRef(object);
    return answer;
}

}  // namespace

int JSQL_XAResource_start(JDBC_CONN *conn, const XID *xid, int32_t flags)
{
    return jsql_p_XidCall(conn, "XAResource.start", "start", "(Ljavax/transaction/xa/Xid;I)V",
                          xid, 1, flags);
}

int JSQL_XAResource_end(JDBC_CONN *conn, const XID *xid, int32_t flags)
{
    return jsql_p_XidCall(conn, "XAResource.end", "end", "(Ljavax/transaction/xa/Xid;I)V", xid,
                          1, flags);
}

int JSQL_XAResource_commit(JDBC_CONN *conn, const XID *xid, uint8_t one_phase)
{
    return jsql_p_XidCall(conn, "XAResource.commit", "commit",
                          "(Ljavax/transaction/xa/Xid;Z)V", xid, 2, one_phase);
}

int JSQL_XAResource_rollback(JDBC_CONN *conn, const XID *xid)
{
    return jsql_p_XidCall(conn, "XAResource.rollback", "rollback",
                          "(Ljavax/transaction/xa/Xid;)V", xid, 0, 0);
}

int JSQL_XAResource_forget(JDBC_CONN *conn, const XID *xid)
{
    return jsql_p_XidCall(conn, "XAResource.forget", "forget", "(Ljavax/transaction/xa/Xid;)V",
                          xid, 0, 0);
}

int JSQL_XAResource_prepare(JDBC_CONN *conn, const XID *xid)
{
    jsql_p_Trace("XAResource.prepare");
    jobject object = jsql_p_Xid(conn, xid);
    if (!object)
        return XA_RMERR;
    int32_t vote = 0;
    int rc = jdbc_CallIntMethod(conn->env, conn->xa_resource, nullptr, "prepare",
                                "(Ljavax/transaction/xa/Xid;)I", &vote, object);
    // The vote counts only when the call returned normally: a resource answering 3 (XA_RDONLY)
    // gives 3, one that throws gives -3.
    int answer = rc ? jsql_p_Failed(conn) : vote;
    conn->env->DeleteLocalRef(object);
    return answer;
}

int JSQL_XAResource_recover(JDBC_CONN *conn, int32_t flags)
{
    jsql_p_Trace("XAResource.recover");
    JNIEnv *env = conn->env;
    jobject answer = nullptr;
    if (jdbc_CallObjectMethod(env, conn->xa_resource, nullptr, "recover",
                              "(I)[Ljavax/transaction/xa/Xid;", &answer,
                              static_cast<jint>(flags)))
        return jsql_p_Failed(conn);
    auto array = static_cast<jobjectArray>(answer);
    // A null array is treated as no branches, not as a failure.
    jsize n = array ? env->GetArrayLength(array) : 0;
    // At least one element is requested because calloc of 0 may return null, which would look like
    // a lack of memory.
    auto *list = static_cast<XID *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(XID)));
    if (!list) {
        if (array)
            env->DeleteLocalRef(array);
        return XA_RMERR;
    }
    for (jsize i = 0; i < n; ++i) {
        jobject element = env->GetObjectArrayElement(array, i);
        // The 15 only has to be non-zero: it takes the failure path below without converting an
        // element that was never fetched.
        uint32_t rc = env->ExceptionCheck() ? 15 : jdbc_XidToXID(env, element, &list[i]);
        // Released on each turn, so a long array holds one element reference at a time.
        if (element)
            env->DeleteLocalRef(element);
        if (rc) {
            CheckException(env, conn->unicode, &conn->head.errors);
            free(list);
            env->DeleteLocalRef(array);
            return XA_RMERR;
        }
    }
    // The earlier list is replaced only once the whole array is converted; the failure returns
    // above leave it, its count and its position untouched.
    free(conn->recover_list);
    conn->recover_list = list;
    conn->recover_count = n;
    conn->recover_pos = 0;
    if (array)
        env->DeleteLocalRef(array);
    return 0;
}
