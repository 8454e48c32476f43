/*
 * Threads of the JDBC backend and the VM: every driver operation first takes
 * the calling thread's JNIEnv through JDBC_AttachThread, which attaches a
 * new thread; the end-of-connection hook JDBC_DetachThread detaches it again.
 *
 * jdbc_ThreadEnvs maps the JNIEnv of every thread this backend attached (or
 * on which it created the VM) to its mark; a thread that is not in it (a
 * host's thread that was attached before us) is never detached here. The
 * map is made once and lives as long as the process: the hooks of
 * connection threads read it after the environment may have ended. Its lock
 * is held for single puts, gets and removes, never across a call into the VM.
 *
 * The connections: Connect builds the record from the client's connect block
 * and the agent's options, opens the Java connection (j-open), applies
 * read-only and autocommit, runs the initial SQL file and only then
 * registers the handle; a failed connect closes what it opened and hands
 * its records to the Connect routine's receiver (or the environment).
 * Disconnect, Commit and Rollback work on whatever Java connection the
 * record holds.
 *
 * The backend's statement functions under their shared names (dbsv/backend.h)
 * are here too until prepare and execute exist: they answer 21 for every
 * handle.
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/j-jdbc.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "dbsv/agentopt.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/drvlayer.h"
#include "drv_jdbc/j-jsql.h"
#include "rpc/svctcp.h"
#include "threadpool/threadpool.h"
#include "util/log.h"
#include "util/strutil.h"
#include "util/utalloc.h"

namespace {

std::mutex jdbc_thread_envs_lock;
HASH_TABLE *jdbc_ThreadEnvs;

constexpr int JDBC_THREAD_BUCKETS = 1024;

}  // namespace

uint32_t jdbc_ThreadEnvsInit()
{
    std::lock_guard<std::mutex> guard(jdbc_thread_envs_lock);
    if (!jdbc_ThreadEnvs)
        jdbc_ThreadEnvs = hash_create(JDBC_THREAD_BUCKETS, sizeof(JNIEnv *));
    return jdbc_ThreadEnvs ? 0 : 16;
}

void jdbc_ThreadEnvsPut(JNIEnv *env, uint32_t mark)
{
    std::lock_guard<std::mutex> guard(jdbc_thread_envs_lock);
    if (jdbc_ThreadEnvs &&
        !hash_put(jdbc_ThreadEnvs, &env, reinterpret_cast<void *>(static_cast<uintptr_t>(mark))))
        log_message(LOG_LEVEL_ERROR, LOG_AT, "no memory to record an attached thread");
}

uint32_t jdbc_ThreadEnvsGet(JNIEnv *env)
{
    std::lock_guard<std::mutex> guard(jdbc_thread_envs_lock);
    if (!jdbc_ThreadEnvs)
        return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hash_get(jdbc_ThreadEnvs, &env)));
}

void jdbc_ThreadEnvsRemove(JNIEnv *env)
{
    std::lock_guard<std::mutex> guard(jdbc_thread_envs_lock);
    if (jdbc_ThreadEnvs)
        hash_remove(jdbc_ThreadEnvs, &env);
}

void jdbc_DetachIfAttached(JNIEnv *env)
{
    if (!env || !jdbc_vm || !jdbc_ThreadEnvsGet(env))
        return;
    if (jdbc_vm->DetachCurrentThread() < 0) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't detach JVM from current thread");
        return;
    }
    jdbc_ThreadEnvsRemove(env);
}

JNIEnv *JDBC_AttachThread(JNIEnv *)
{
    if (!jdbc_vm)
        return nullptr;
    JNIEnv *env = nullptr;
    jint rc = jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION);
    if (rc == JNI_OK && env)
        return env;
    if (rc == JNI_EVERSION)
        return nullptr;
    JavaVMAttachArgs args = {JDBC_JNI_VERSION, nullptr, nullptr};
    env = nullptr;
    if (jdbc_vm->AttachCurrentThread(reinterpret_cast<void **>(&env), &args) < 0 || !env) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't attach JVM to current thread");
        return nullptr;
    }
    jdbc_ThreadEnvsPut(env, JDBC_THREAD_ATTACHED);
    return env;
}

void JDBC_DetachThread(tvxrpc::SVCXPRT *xprt)
{
    /* A client gone without Disconnect would leave its workers running for
     * ever; the backend's own calls (no transport) are no client's end. */
    if (xprt)
        TP_ClientThreadEnded();
    if (!jdbc_vm)
        return;
    JNIEnv *env = nullptr;
    if (jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION) != JNI_OK || !env)
        return;
    jdbc_DetachIfAttached(env);
}

/* Connections */

namespace {

constexpr int JDBC_FUNCTION_BUCKETS = 65;

int jdbc_p_FreeTypeCacheEntry(void *value, const void *, void *)
{
    free(value);
    return 0;
}

/* name -> row from 1; a name that comes twice keeps its later row. */
HASH_TABLE *jdbc_p_FunctionNames()
{
    HASH_TABLE *names = hash_create(JDBC_FUNCTION_BUCKETS, 0);
    if (!names)
        return nullptr;
    for (uintptr_t row = 1; SCALAR_FUNCTIONS[row - 1].name; ++row) {
        if (!hash_put(names, SCALAR_FUNCTIONS[row - 1].name, reinterpret_cast<void *>(row))) {
            hash_destroy(names);
            return nullptr;
        }
    }
    return names;
}

/* A failed connect's records for the client: through the Connect routine's
 * receiver when it set one, else to the environment's list, which then
 * holds the last failed connect's records only. */
void jdbc_p_MoveToEnv(JDBC_ENV *environment, ERRLIST *records)
{
    PF_GUARD guard(jdbc_env_mutex);
    {
        PF_GUARD errors_guard(environment->errors_lock);
        ERR_Clear(&environment->errors);
    }
    ERR_MoveFailedConnect(&environment->errors, &environment->errors_lock, records);
}

/* A failure before anything of Java was made: a record of the code. */
int jdbc_p_EarlyFailure(JDBC_ENV *environment, JDBC_CONN *conn, uint32_t code)
{
    ERRLIST records{};
    ERR_PostText(&records, "Memory allocation failure", code);
    jdbc_p_MoveToEnv(environment, &records);
    if (conn) {
        if (conn->function_names)
            hash_destroy(conn->function_names);
        conn->function_names = nullptr;
        JDBC_FreeConnection(conn);
    }
    return static_cast<int>(code);
}

char *jdbc_p_Copy(const char *text)
{
    return s_strdup(text ? text : "");
}

}  // namespace

char *jdbc_DriverClassName(const char *text)
{
    char *copy = s_strdup(text ? text : "");
    /* A class name holds no blanks: those inside the braces go as well. */
    char *stripped = const_cast<char *>(str_skip_space(JDBC_StripBraces(copy)));
    str_rtrim(stripped);
    char *name = s_strdup(stripped);
    free(copy);
    for (char *p = name; *p; ++p)
        if (*p == '.' && p != name)
            *p = '/';
    return name;
}

void JDBC_FreeConnection(JDBC_CONN *conn)
{
    if (!conn)
        return;
    free(conn->options.initsql);
    free(conn->options.dbms_name);
    free(conn->xa_datasource_class);
    free(conn->driver_class);
    free(conn->url);
    free(conn->user);
    if (conn->password) {
        /* The one secret of the record: not left in freed memory. */
        volatile char *p = conn->password;
        while (*p)
            *p++ = '\0';
        free(conn->password);
    }
    if (conn->type_cache) {
        hash_foreach(conn->type_cache, jdbc_p_FreeTypeCacheEntry, nullptr);
        hash_destroy(conn->type_cache);
    }
    free(conn->recover_list);
    ERR_Clear(&conn->head.errors);
    delete conn;
}

int JDBC_Connect(uint32_t env_handle, CONNPARAMS *params, uint32_t *conn_out)
{
    auto *environment = static_cast<JDBC_ENV *>(handle_lookup(&env_handles, env_handle));
    if (!environment || !params)
        return 21;
    *conn_out = 0;
    auto *conn = new (std::nothrow) JDBC_CONN();
    if (!conn)
        return jdbc_p_EarlyFailure(environment, nullptr, 16);
    conn->options = jdbc_options_template;
    conn->options.initsql = nullptr;
    conn->options.dbms_name = nullptr;
    conn->options.jetfix = opt_jetfix ? 1 : 0;
    conn->options.noautocommit = opt_noautocommit ? 1 : 0;
    conn->options.maxrows = static_cast<uint32_t>(opt_maxrows);
    conn->options.norowsetlimit = opt_norowsetlimit ? 1 : 0;
    if (opt_initsql && *opt_initsql)
        conn->options.initsql = s_strdup(opt_initsql);
    if (jdbc_dbms_name && *jdbc_dbms_name)
        conn->options.dbms_name = s_strdup(jdbc_dbms_name);
    conn->environment = environment;
    conn->read_only_at_connect = params->read_only ? 1 : 0;
    conn->read_only = conn->read_only_at_connect;
    conn->function_names = jdbc_p_FunctionNames();
    if (!conn->function_names)
        return jdbc_p_EarlyFailure(environment, conn, 16);
    conn->env = JDBC_AttachThread(nullptr);
    if (!conn->env) {
        /* Nothing to tell but the code; the record and its hash go. */
        hash_destroy(conn->function_names);
        conn->function_names = nullptr;
        JDBC_FreeConnection(conn);
        return 15;
    }
    JNIEnv *env = conn->env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        return jdbc_p_EarlyFailure(environment, conn, 16);
    }
    /* The connection thread leaves the VM when its client connection ends. */
    __atomic_store_n(&tvxrpc::svc_thread_exit_hook, &JDBC_DetachThread, __ATOMIC_RELEASE);
    conn->xid_class = environment->xid_class;

    jobject connection = nullptr;
    jobject metadata = nullptr;
    bool opened = false;
    int rc = 0;
    do {
        if (params->connect_string) {
            char *copy = s_strdup(params->connect_string);
            conn->url = s_strdup(JDBC_StripBraces(copy));
            free(copy);
        }
        if (!params->dsn) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find DBMS Driver = [%s]", "");
            ERR_Post(&conn->head.errors, 3);
            rc = 3;
            break;
        }
        conn->driver_class = jdbc_DriverClassName(params->dsn);
        conn->user = jdbc_p_Copy(params->user);
        conn->password = jdbc_p_Copy(params->password);
        rc = _getConnection(conn, &connection, conn->driver_class, conn->url, conn->user,
                            conn->password, &conn->xa_datasource_class);
        if (rc)
            break;
        opened = connection != nullptr;
        if ((rc = JSQL_Connection_getMetaData(conn, connection, &metadata)) != 0)
            break;
        if (conn->read_only && (rc = JSQL_Connection_setReadOnly(conn, connection, 1)) != 0)
            break;
        if (conn->options.noautocommit &&
            (rc = JSQL_Connection_setAutoCommit(conn, connection, 0)) != 0)
            break;
        if (conn->options.initsql)
            JDBC_RunInitSQL(conn, connection, conn->options.initsql);
        conn->long_data_large = 0;
        conn->describe_at_prepare = 1;
        conn->use_ascii_stream = 1;
        conn->use_binary_stream = 1;
        conn->connection = env->NewGlobalRef(connection);
        conn->metadata = metadata ? env->NewGlobalRef(metadata) : nullptr;
        if (!conn->connection || (metadata && !conn->metadata)) {
            env->ExceptionClear();
            ERR_Post(&conn->head.errors, 16);
            rc = 16;
            break;
        }
        uint32_t handle = 0;
        uint32_t code = handle_alloc(&conn_handles, &handle, conn);
        if (code) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "no handle for a new connection (%u)", code);
            ERR_Post(&conn->head.errors, code);
            rc = static_cast<int>(code);
            break;
        }
        conn->handle = handle;
        /* Last: its statement needs the registered connection. */
        conn->type_cache = JDBC_LoadTypeCache(handle, conn);
        env->DeleteLocalRef(metadata);
        env->DeleteLocalRef(connection);
        env->PopLocalFrame(nullptr);
        *conn_out = handle;
        return 0;
    } while (false);

    /* A Java connection opened for nothing is closed, not left to the
     * garbage collector: the database session ends now. Its close keeps
     * the records of the failure. */
    if (opened) {
        uint32_t keep = conn->head.errors.keep;
        conn->head.errors.keep = 1;
        JSQL_Connection_close(conn, connection);
        conn->head.errors.keep = keep;
    }
    env->ExceptionClear();
    jdbc_p_MoveToEnv(environment, &conn->head.errors);
    hash_destroy(conn->function_names);
    conn->function_names = nullptr;
    if (conn->connection)
        env->DeleteGlobalRef(conn->connection);
    if (conn->metadata)
        env->DeleteGlobalRef(conn->metadata);
    if (metadata)
        env->DeleteLocalRef(metadata);
    if (connection)
        env->DeleteLocalRef(connection);
    env->PopLocalFrame(nullptr);
    JDBC_FreeConnection(conn);
    return rc;
}

void jdbc_EndConnection(JNIEnv *env, JDBC_CONN *conn)
{
    /* Rolled back, never committed for the client; a connection in
     * autocommit mode or inside an XA branch may refuse, which changes
     * nothing here. */
    if (conn->connection) {
        (void)jdbc_CallVoidMethod(env, conn->connection, nullptr, "rollback", "()V");
        env->ExceptionClear();
        (void)jdbc_CallVoidMethod(env, conn->connection, nullptr, "close", "()V");
        env->ExceptionClear();
    }
    if (conn->xa_connection) {
        (void)jdbc_CallVoidMethod(env, conn->xa_connection, nullptr, "close", "()V");
        env->ExceptionClear();
    }
}

/* The statements first, then the connection: the shared rule. */
int JDBC_Disconnect(uint32_t handle)
{
    return drv_Disconnect(handle);
}

/* Disconnect's end of the connection, once its statements are freed. */
int BACKEND_Disconnect(uint32_t handle)
{
    auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, handle));
    if (!conn)
        return 21;
    JNIEnv *env = JDBC_AttachThread(conn->env);
    if (!env)
        return 15;
    conn->env = env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        return 15;
    }
    {
        PF_GUARD guard(jdbc_env_mutex);
        jdbc_FreeConnStatements(conn, env);
        /* The closes' answers do not matter: their records go with the
         * connection. */
        if (conn->connection)
            JSQL_Connection_close(conn, conn->connection);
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
        env->ExceptionClear();
    }
    env->PopLocalFrame(nullptr);
    JDBC_DetachThread(nullptr);
    /* The handle goes first: a lookup by another thread then finds nothing
     * instead of the record being freed. */
    handle_free(&conn_handles, handle);
    if (conn->function_names)
        hash_destroy(conn->function_names);
    conn->function_names = nullptr;
    JDBC_FreeConnection(conn);
    return 0;
}

namespace {

int jdbc_p_Transact(uint32_t handle, int (*call)(JDBC_CONN *, jobject))
{
    auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, handle));
    if (!conn)
        return 21;
    JNIEnv *env = JDBC_AttachThread(conn->env);
    if (!env)
        return 15;
    conn->env = env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        return 15;
    }
    int rc = call(conn, conn->connection);
    env->PopLocalFrame(nullptr);
    return rc;
}

}  // namespace

int JDBC_Commit(uint32_t handle)
{
    return jdbc_p_Transact(handle, JSQL_Connection_commit);
}

int JDBC_Rollback(uint32_t handle)
{
    return jdbc_p_Transact(handle, JSQL_Connection_rollback);
}

/* The shared ColAttributes routine's way to the matrix. */

int BACKEND_ColAttributesMatrix(STMT_HEAD *stmt, uint16_t *attribute_count_out, ATTR **list_out,
                                COLDESC *columns)
{
    auto *record = reinterpret_cast<JDBC_STMT *>(stmt);
    if (!attribute_count_out || !list_out)
        return 21;
    JNIEnv *env = JDBC_AttachThread(record->env);
    if (!env) {
        *attribute_count_out = 0;
        *list_out = nullptr;
        return 15;
    }
    record->env = env;
    return JDBC_ColAttributesMatrix(record, attribute_count_out, list_out, columns);
}

