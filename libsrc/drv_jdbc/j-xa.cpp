/*
 * XA transactions of the JDBC backend (slots 55 to 64): XA open moves a
 * connection from its ordinary java.sql.Connection to one of an XA data
 * source; start, end, prepare, commit, rollback and forget call its
 * XAResource; recover hands out the in-doubt branches page by page from a
 * list kept in the connection; XA close returns to an ordinary connection.
 *
 * The XA worker layer above decides the thread each call runs on and keeps
 * the connection's XA-open mark; every slot makes its own thread's JNIEnv
 * the connection's current one before it calls Java. Identifiers cross
 * between the protocol's XID record and Java Xid objects through
 * jdbc_NewXAXid and jdbc_XidToXID.
 *
 * The XA data source class is the client's word: it is loaded without
 * initialisation and constructed only when it is a javax.sql.XADataSource.
 * XA open keeps the ordinary objects until the XA connection and its
 * metadata are open, so a failed open leaves the connection as it was.
 */
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/jdbc.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "threadpool/threadpool.h"
#include "util/log.h"

namespace {

// Slots answer errors as negative codes because JDBC_XaRecover returns its count of identifiers
// through the same int, so 0 and above must stay free for results.
constexpr int XA_OK = 0;
constexpr int XA_RMERR = -3;
constexpr int XA_INVAL = -5;
// These bits are tested in the caller's flags, so they must keep the X/Open values. None of them
// sets the sign bit, which the slots refuse as a negative flags value.
constexpr int32_t TMONEPHASE = 0x40000000;
constexpr int32_t TMSTARTRSCAN = 0x01000000;
constexpr int32_t TMENDRSCAN = 0x00800000;
// The limit holds for each of the two parts of an identifier, so both together take up to 128
// bytes of data.
constexpr int32_t XID_PART_MAX = 64;

// The code is passed even for a format without a conversion, where it is a surplus argument that
// formatting ignores. That lets one helper serve plain messages and those that print a result.
void jdbc_p_Trace(const char *format, int code = 0)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, format, code);
}

// Takes null for either argument, so cleanup code can pass each reference it may have got without
// testing it. Class, string and array references fit too, since they derive from jobject in C++.
void jdbc_p_Delete(JNIEnv *env, jobject ref)
{
    if (env && ref)
        env->DeleteLocalRef(ref);
}

/* The connection with its thread's JNIEnv made current, or null. */
JDBC_CONN *jdbc_p_XaConn(uint32_t handle)
{
    auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, handle));
    if (!conn)
        return nullptr;
    // A JNIEnv is valid only on its own thread, and the previous call on this connection may have
    // run on another one. Using the stored pointer without this step could call Java through a
    // foreign thread's environment.
    JNIEnv *env = JDBC_AttachThread(conn->env);
    if (!env)
        return nullptr;
    conn->env = env;
    return conn;
}

// May be called with no list, since free accepts null. The count and position go back to 0 with
// the pointer, so no later page can index into freed memory.
void jdbc_p_DropRecoverList(JDBC_CONN *conn)
{
    free(conn->recover_list);
    conn->recover_list = nullptr;
    conn->recover_count = 0;
    conn->recover_pos = 0;
}

/* The common frame of the slots that take an identifier. */
int jdbc_p_XidSlot(uint32_t handle, const XID *xid, int32_t flags,
                   int (*call)(JDBC_CONN *, const XID *, int32_t))
{
    // A null result covers both an unknown handle and a thread that could not be attached. The
    // slot answers XA_INVAL for either, as it does for a missing identifier.
    JDBC_CONN *conn = jdbc_p_XaConn(handle);
    if (!conn || flags < 0 || !xid)
        return XA_INVAL;
    // The frame bounds the local references that the call makes: the pop frees them all, which
    // matters on a long-lived native thread that never returns to Java. When the push fails there
    // is no frame, so that path clears the pending exception and must not pop.
    if (conn->env->PushLocalFrame(64) < 0) {
        conn->env->ExceptionClear();
        return XA_RMERR;
    }
    int rc = call(conn, xid, flags);
    conn->env->PopLocalFrame(nullptr);
    return rc;
}

// This and the next five functions give the JSQL calls one signature, so that jdbc_p_XidSlot can
// run any of them through its function pointer.
int jdbc_p_Start(JDBC_CONN *conn, const XID *xid, int32_t flags)
{
    return JSQL_XAResource_start(conn, xid, flags);
}
int jdbc_p_End(JDBC_CONN *conn, const XID *xid, int32_t flags)
{
    return JSQL_XAResource_end(conn, xid, flags);
}
// The flags are dropped here, as in rollback and forget, because these XAResource methods take
// only an identifier. The frame has still refused negative flags before.
int jdbc_p_Prepare(JDBC_CONN *conn, const XID *xid, int32_t)
{
    return JSQL_XAResource_prepare(conn, xid);
}
int jdbc_p_Commit(JDBC_CONN *conn, const XID *xid, int32_t flags)
{
    // Only the one-phase bit reaches Java, reduced to 0 or 1: flags 0x40000000 give 1, flags 0
    // give 0. Other bits have no effect on the commit.
    return JSQL_XAResource_commit(conn, xid, (flags & TMONEPHASE) ? 1 : 0);
}
int jdbc_p_Rollback(JDBC_CONN *conn, const XID *xid, int32_t)
{
    return JSQL_XAResource_rollback(conn, xid);
}
int jdbc_p_Forget(JDBC_CONN *conn, const XID *xid, int32_t)
{
    return JSQL_XAResource_forget(conn, xid);
}

/* Stores the four objects as global references (local ones deleted). */
bool jdbc_p_Globals(JNIEnv *env, jobject *locals[], jobject *fields[], int count)
{
    // locals and fields are paired by index. The old field values are overwritten without being
    // deleted, so the caller must have released them first, as jdbc_ReleaseConnObjects does.
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // Local references die with the caller's frame, so objects kept on the connection need
        // global ones. A null local simply gives a null field and is no failure.
        jobject global = *locals[i] ? env->NewGlobalRef(*locals[i]) : nullptr;
        if (*locals[i] && !global)
            ok = false;
        *fields[i] = global;
        // The local goes even when its global could not be made; the loop still handles the
        // remaining pairs, so every field ends up set or null.
        jdbc_p_Delete(env, *locals[i]);
        *locals[i] = nullptr;
    }
    return ok;
}

/* The connection's modes on a Java connection that replaces its current
 * one: the read-only mode of the connect and the autocommit mode in force
 * before. 0, or the failing call's code with its record on the connection. */
int jdbc_p_ApplyModes(JDBC_CONN *conn, jobject connection, uint8_t autocommit)
{
    // Read-only is set first because JDBC does not allow changing it inside a transaction, which
    // autocommit off could open. If it fails, autocommit is not tried. A connection made without
    // the read-only mode keeps the driver's own default.
    int rc = 0;
    if (conn->read_only_at_connect)
        rc = JSQL_Connection_setReadOnly(conn, connection, 1);
    if (rc == 0)
        rc = JSQL_Connection_setAutoCommit(conn, connection, autocommit);
    return rc;
}

}  // namespace

/* Identifiers */

jobject jdbc_NewXAXid(JNIEnv *env, jclass cls, const XID *xid)
{
    if (!xid || !env)
        return nullptr;
    // A missing class and a missing constructor end in the same branch. GetMethodID leaves an
    // exception pending when it finds nothing, hence the clear before returning.
    jmethodID ctor = cls ? env->GetMethodID(cls, "<init>", "(I[B[B)V") : nullptr;
    if (!ctor) {
        env->ExceptionClear();
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find <init> in XAXID class");
        return nullptr;
    }
    // The lengths come from the client's record and steer the copies below. The sum is taken in 64
    // bits because two large int32 lengths could overflow and slip under the limit.
    if (xid->gtrid_length < 0 || xid->bqual_length < 0 ||
        static_cast<int64_t>(xid->gtrid_length) + xid->bqual_length >
            static_cast<int64_t>(XID_DATA_SIZE))
        return nullptr;
    jbyteArray gtrid = env->NewByteArray(xid->gtrid_length);
    jbyteArray bqual = gtrid ? env->NewByteArray(xid->bqual_length) : nullptr;
    jobject object = nullptr;
    if (gtrid && bqual && !env->ExceptionCheck()) {
        // The data holds the global part with the branch part directly behind it. With lengths 3
        // and 2, bytes 0 to 2 go into gtrid and bytes 3 and 4 into bqual.
        env->SetByteArrayRegion(gtrid, 0, xid->gtrid_length,
                                reinterpret_cast<const jbyte *>(xid->data));
        env->SetByteArrayRegion(bqual, 0, xid->bqual_length,
                                reinterpret_cast<const jbyte *>(xid->data + xid->gtrid_length));
        object = env->NewObject(cls, ctor, static_cast<jint>(xid->format_id), gtrid, bqual);
        if (env->ExceptionCheck() && object) {
            env->DeleteLocalRef(object);
            object = nullptr;
        }
    }
    jdbc_p_Delete(env, gtrid);
    jdbc_p_Delete(env, bqual);
    return object;
}

// Returns 0 on success and 15 otherwise. The output counts only at 0: it stays untouched if a
// getter fails, but may already hold lengths when the array bytes cannot be reached.
uint32_t jdbc_XidToXID(JNIEnv *env, jobject xid, XID *out)
{
    if (!xid)
        return 15;
    int32_t format = 0;
    jobject gtrid = nullptr, bqual = nullptr;
    uint32_t rc = 15;
    // The getters run in order and stop at the first failure. A null array returned without an
    // exception also leaves rc at 15.
    if (!jdbc_CallIntMethod(env, xid, nullptr, "getFormatId", "()I", &format) &&
        !jdbc_CallObjectMethod(env, xid, nullptr, "getGlobalTransactionId", "()[B", &gtrid) &&
        !jdbc_CallObjectMethod(env, xid, nullptr, "getBranchQualifier", "()[B", &bqual) &&
        gtrid && bqual) {
        auto g = static_cast<jbyteArray>(gtrid);
        auto b = static_cast<jbyteArray>(bqual);
        jsize glen = env->GetArrayLength(g), blen = env->GetArrayLength(b);
        // A longer part is cut, not refused: a global id of 70 bytes is stored as its first 64
        // with length 64. The clamp comes before the copy because it bounds what is written into
        // data.
        if (glen > XID_PART_MAX)
            glen = XID_PART_MAX;
        if (blen > XID_PART_MAX)
            blen = XID_PART_MAX;
        *out = XID{};
        out->format_id = format;
        out->gtrid_length = glen;
        out->bqual_length = blen;
        jbyte *gbytes = env->GetByteArrayElements(g, nullptr);
        jbyte *bbytes = gbytes ? env->GetByteArrayElements(b, nullptr) : nullptr;
        if (gbytes && bbytes) {
            memcpy(out->data, gbytes, static_cast<size_t>(glen));
            // The branch part starts right after the shortened global part, the same layout that
            // jdbc_NewXAXid reads back.
            memcpy(out->data + glen, bbytes, static_cast<size_t>(blen));
            rc = 0;
        }
        // JNI_ABORT releases the buffer without copying it back, which is enough because the bytes
        // were only read.
        if (gbytes)
            env->ReleaseByteArrayElements(g, gbytes, JNI_ABORT);
        if (bbytes)
            env->ReleaseByteArrayElements(b, bbytes, JNI_ABORT);
    }
    jdbc_p_Delete(env, gtrid);
    jdbc_p_Delete(env, bqual);
    return rc;
}

/* Opening and releasing */

void jdbc_ReleaseConnObjects(JDBC_CONN *conn)
{
    // Needs conn->env to belong to the calling thread. The fields are null afterwards, so a second
    // call does nothing. Close results are not looked at, and both callers clear any exception
    // left behind.
    JNIEnv *env = conn->env;
    if (conn->connection)
        JSQL_Connection_close(conn, conn->connection);
    // The connection handed out by the XA connection is closed before the XA connection it came
    // from. The references are deleted only after their close, which still needs them.
    if (conn->xa_connection) {
        JSQL_Connection_close(conn, conn->xa_connection);
        env->DeleteGlobalRef(conn->xa_connection);
        conn->xa_connection = nullptr;
    }
    if (conn->xa_resource)
        env->DeleteGlobalRef(conn->xa_resource);
    if (conn->metadata)
        env->DeleteGlobalRef(conn->metadata);
    if (conn->connection)
        env->DeleteGlobalRef(conn->connection);
    conn->xa_resource = conn->metadata = conn->connection = nullptr;
}

// On success the three results are local references, valid only in the caller's frame; JDBC_XaOpen
// turns them into global ones. On failure all three outputs are null and nothing opened here stays
// open.
int JDBC_GetXAConnection(JDBC_CONN *conn, jobject *connection_out, const char *class_name,
                         const char *url, const char *user, const char *password,
                         jobject *xa_connection_out, jobject *xa_resource_out)
{
    jdbc_p_Trace("DataSource.getXAConnection");
    *connection_out = *xa_connection_out = *xa_resource_out = nullptr;
    JNIEnv *env = conn->env;
    ATTRLIST *list = jdbc_ParseAttributeList(url);
    if (!list) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
        return 16;
    }
    int rc = 0;
    jstring juser = nullptr, jpassword = nullptr;
    jclass cls = nullptr, xa_interface = nullptr;
    jobject source = nullptr, xa_connection = nullptr, connection = nullptr, resource = nullptr;
    // The loop runs once; it exists so that each failing step can break to the shared cleanup with
    // rc set.
    do {
        // A null user or password leaves its Java string null, and getXAConnection is then called
        // with that null.
        if (user) {
            juser = jdbc_NewString(env, user, conn->unicode);
            if (!juser || env->ExceptionCheck()) {
                env->ExceptionClear();
                log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
                rc = 16;
                break;
            }
        }
        if (password) {
            jpassword = jdbc_NewString(env, password, conn->unicode);
            if (!jpassword || env->ExceptionCheck()) {
                env->ExceptionClear();
                log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
                rc = 16;
                break;
            }
        }
        /* Linked, not initialised: no static initialiser runs before the
         * class proved to be an XA data source. */
        cls = jdbc_LoadClientClass(conn, class_name);
        if (cls && !env->ExceptionCheck()) {
            xa_interface = env->FindClass("javax/sql/XADataSource");
            // The exception test comes first because IsAssignableFrom must not be called with one
            // pending. A class that fails the test is dropped, so it takes the same path below as
            // a class that was not found, with code 3.
            if (env->ExceptionCheck() || !xa_interface ||
                !env->IsAssignableFrom(cls, xa_interface)) {
                env->ExceptionClear();
                jdbc_p_Delete(env, cls);
                cls = nullptr;
            }
        }
        if (!cls || env->ExceptionCheck()) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find JDBC DataSource = %s", class_name);
            rc = 3;
            break;
        }
        jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
        if (env->ExceptionCheck() || !ctor) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find <init> class in DataSource");
            rc = 15;
            break;
        }
        source = env->NewObject(cls, ctor);
        if (env->ExceptionCheck() || !source) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't create DataSource class");
            rc = 15;
            break;
        }
        // The properties parsed from the URL have to be on the data source before getXAConnection,
        // which connects with them.
        if ((rc = jdbc_SetDataSourceProperties(conn, cls, source, list)) != 0)
            break;
        if (jdbc_CallObjectMethod(env, source, nullptr, "getXAConnection",
                                  "(Ljava/lang/String;Ljava/lang/String;)Ljavax/sql/XAConnection;",
                                  &xa_connection, juser, jpassword)) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't connect to DBMS...");
            rc = 50;
            break;
        }
        // If the first call fails the second is skipped. Whatever was obtained up to then is still
        // in the locals, where the failure branch finds it and closes it.
        if (jdbc_CallObjectMethod(env, xa_connection, nullptr, "getConnection",
                                  "()Ljava/sql/Connection;", &connection) ||
            jdbc_CallObjectMethod(env, xa_connection, nullptr, "getXAResource",
                                  "()Ljavax/transaction/xa/XAResource;", &resource)) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't get connection ...");
            rc = 50;
            break;
        }
        // A driver may return null without throwing, and either object missing makes the open fail
        // with 50.
        rc = connection && resource ? 0 : 50;
        jdbc_p_Trace("End DriverManager.getConnection [%d]", rc);
    } while (false);
    jdbc_FreeAttributeList(list);
    jdbc_p_Delete(env, xa_interface);
    jdbc_p_Delete(env, cls);
    jdbc_p_Delete(env, source);
    jdbc_p_Delete(env, juser);
    jdbc_p_Delete(env, jpassword);
    if (rc == 0) {
        *connection_out = connection;
        *xa_connection_out = xa_connection;
        *xa_resource_out = resource;
    } else {
        /* What was opened before the failure is closed again. */
        if (connection)
            (void)jdbc_CallVoidMethod(env, connection, nullptr, "close", "()V");
        if (xa_connection)
            (void)jdbc_CallVoidMethod(env, xa_connection, nullptr, "close", "()V");
        // The close calls may throw in turn; clearing here keeps their exceptions from disturbing
        // the caller's next JNI call.
        env->ExceptionClear();
        jdbc_p_Delete(env, connection);
        jdbc_p_Delete(env, resource);
        jdbc_p_Delete(env, xa_connection);
    }
    return rc;
}

/* The slots */

int JDBC_XaOpen(uint32_t handle, uint32_t, const char *, int32_t, int32_t flags)
{
    // An open is refused while the mark is set, so a replacement of one XA connection by another
    // happens only when the mark is clear but the objects are still there.
    JDBC_CONN *conn = jdbc_p_XaConn(handle);
    if (!conn || flags < 0 || !conn->xa_datasource_class || !*conn->xa_datasource_class ||
        TP_IsXAOpen(conn->head.tp_context))
        return XA_INVAL;
    JNIEnv *env = conn->env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        return XA_INVAL;
    }
    /* The autocommit mode in force goes over to the XA connection; an XA
     * connection that replaces another keeps the mode carried so far. */
    uint8_t autocommit = conn->options.noautocommit ? 0 : 1;
    // For example, a client that turned autocommit off on its ordinary connection gets 0 from
    // getAutoCommit, and the XA connection starts with 0 even if the connect options said 1. The
    // option decides only when there is no connection to ask or asking fails.
    if (conn->xa_connection)
        autocommit = conn->autocommit;
    else if (conn->connection && JSQL_Connection_getAutoCommit(conn, conn->connection, &autocommit))
        autocommit = conn->options.noautocommit ? 0 : 1;
    env->ExceptionClear();
    jobject connection = nullptr, xa_connection = nullptr, resource = nullptr, metadata = nullptr;
    int rc = JDBC_GetXAConnection(conn, &connection, conn->xa_datasource_class, conn->url,
                                  conn->user, conn->password, &xa_connection, &resource);
    // The steps that can still fail on the Java side are all done before the old objects are
    // released below. Moving one behind the release would leave nothing to fall back on.
    if (rc == 0 && (JSQL_Connection_getMetaData(conn, connection, &metadata) != 0 ||
                    jdbc_p_ApplyModes(conn, connection, autocommit) != 0)) {
        (void)JSQL_Connection_close(conn, connection);
        (void)jdbc_CallVoidMethod(env, xa_connection, nullptr, "close", "()V");
        env->ExceptionClear();
        rc = 50;
    }
    if (rc != 0) {
        /* What was in force stays, and so does its mark: an XA connection
         * that this open was to replace is still open. */
        if (conn->xa_connection)
            (void)TP_SetXAOpen(conn->head.tp_context, 1);
        env->PopLocalFrame(nullptr);
        return XA_INVAL;
    }
    // Kept on the connection because JDBC_XaClose applies it to the ordinary connection that
    // follows, and a replacing open reads it again.
    conn->autocommit = autocommit;
    // Must come before jdbc_p_Globals, which overwrites these same fields and would otherwise lose
    // the old global references.
    jdbc_ReleaseConnObjects(conn);
    env->ExceptionClear();
    jobject *locals[] = {&xa_connection, &resource, &connection, &metadata};
    jobject *fields[] = {&conn->xa_connection, &conn->xa_resource, &conn->connection,
                         &conn->metadata};
    bool stored = jdbc_p_Globals(env, locals, fields, 4);
    (void)TP_SetXAOpen(conn->head.tp_context, 1);
    // Identifiers still waiting in the list came from the previous resource, so a scan has to be
    // started anew on this one.
    jdbc_p_DropRecoverList(conn);
    env->PopLocalFrame(nullptr);
    return stored ? XA_OK : XA_INVAL;
}

int JDBC_XaClose(uint32_t handle, const char *, int32_t, int32_t flags)
{
    JDBC_CONN *conn = jdbc_p_XaConn(handle);
    if (!conn || flags < 0)
        return XA_INVAL;
    /* XA objects in force are closed whatever the mark says. */
    if (!TP_IsXAOpen(conn->head.tp_context) && !conn->xa_connection)
        return XA_OK;
    JNIEnv *env = conn->env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        return XA_INVAL;
    }
    // Unlike the open, the close lets go of the old objects first. If the new connection then
    // fails, the four fields stay null and the slot answers XA_INVAL.
    jdbc_ReleaseConnObjects(conn);
    env->ExceptionClear();
    jobject connection = nullptr, metadata = nullptr;
    // The order matters: the null test guards the metadata call, and the modes are applied last
    // with the autocommit value carried over from the open.
    if (_getConnection(conn, &connection, conn->driver_class, conn->url, conn->user,
                       conn->password, nullptr) != 0 || !connection ||
        JSQL_Connection_getMetaData(conn, connection, &metadata) != 0 ||
        jdbc_p_ApplyModes(conn, connection, conn->autocommit) != 0) {
        if (connection)
            (void)JSQL_Connection_close(conn, connection);
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        return XA_INVAL;
    }
    // Only two fields are filled; the XA connection and its resource were set to null by the
    // release.
    jobject *locals[] = {&connection, &metadata};
    jobject *fields[] = {&conn->connection, &conn->metadata};
    bool stored = jdbc_p_Globals(env, locals, fields, 2);
    (void)TP_SetXAOpen(conn->head.tp_context, 0);
    env->PopLocalFrame(nullptr);
    return stored ? XA_OK : XA_INVAL;
}

int JDBC_XaStart(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_Start);
}
int JDBC_XaEnd(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_End);
}
int JDBC_XaPrepare(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_Prepare);
}
int JDBC_XaCommit(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_Commit);
}
int JDBC_XaRollback(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_Rollback);
}
int JDBC_XaForget(uint32_t conn, const XID *xid, int32_t, int32_t flags)
{
    return jdbc_p_XidSlot(conn, xid, flags, jdbc_p_Forget);
}

// Refuses every call whatever its arguments; the slots here finish their work before they return,
// so there is no pending operation to wait for.
int JDBC_XaComplete(uint32_t, int32_t *, int32_t *, int32_t, int32_t)
{
    return XA_INVAL;
}

int JDBC_XaRecover(uint32_t handle, XID *xids, uint32_t count_in, int32_t, int32_t flags)
{
    // A count above 2147483647 turns negative in the conversion and is refused, which also keeps
    // the returned number within int. A null array is accepted only with a count of 0.
    auto count = static_cast<int32_t>(count_in);
    if (count < 0 || (!xids && count > 0) || flags < 0)
        return XA_INVAL;
    JDBC_CONN *conn = jdbc_p_XaConn(handle);
    if (!conn)
        return XA_INVAL;
    // Starting a scan drops the old list before asking Java, so a failed start also ends the scan
    // that was running.
    if (flags & TMSTARTRSCAN) {
        jdbc_p_DropRecoverList(conn);
        if (conn->env->PushLocalFrame(64) < 0) {
            conn->env->ExceptionClear();
            return XA_RMERR;
        }
        int rc = JSQL_XAResource_recover(conn, flags);
        conn->env->PopLocalFrame(nullptr);
        if (rc)
            return XA_RMERR;
    }
    // No list means that no scan is open: none was started, or it was ended by TMENDRSCAN or by a
    // new XA open.
    if (!conn->recover_list)
        return XA_INVAL;
    // The position lives on the connection and carries over between calls. With 5 branches and a
    // count of 2, successive calls return 2, 2, 1 and then 0.
    int32_t copied = 0;
    while (copied < count && conn->recover_pos < conn->recover_count)
        xids[copied++] = conn->recover_list[conn->recover_pos++];
    // The end flag is honoured after the copy, so one call with both scan flags returns its page
    // and closes the scan. Entries beyond that page are then gone until a new scan starts.
    if (flags & TMENDRSCAN)
        jdbc_p_DropRecoverList(conn);
    return copied;
}
