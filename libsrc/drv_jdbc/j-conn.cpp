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
 * The backend's statement functions under their shared names (dbsv/backend.h)
 * are here too while no statement can be allocated.
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-jdbc.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "util/log.h"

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

void JDBC_DetachThread(tvxrpc::SVCXPRT *)
{
    if (!jdbc_vm)
        return;
    JNIEnv *env = nullptr;
    if (jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION) != JNI_OK || !env)
        return;
    jdbc_DetachIfAttached(env);
}

/* No statement exists before AllocCursor allocates one: every handle the
 * shared composite slots pass down is unknown. */

int BACKEND_Prepare(uint32_t, const char *)
{
    return 21;
}

int BACKEND_SetParamData(uint32_t, ROWSET *rows)
{
    if (rows) {
        RS_Free(rows);
        free(rows);
    }
    return 21;
}

int BACKEND_SetParamInfo(uint32_t, uint16_t, const PARAMDESC *)
{
    return 21;
}

int BACKEND_Execute(uint32_t)
{
    return 21;
}

int BACKEND_GetColDescs(uint32_t, uint16_t *count_out, COLDESC **)
{
    if (count_out)
        *count_out = 0;
    return 21;
}

int BACKEND_ColAttributesMatrix(STMT_HEAD *, uint16_t *attribute_count_out, ATTR **list_out,
                                COLDESC *)
{
    if (attribute_count_out)
        *attribute_count_out = 0;
    if (list_out)
        *list_out = nullptr;
    return 21;
}

int DAEDatasetStartSetPos(uint32_t)
{
    return 0;
}
