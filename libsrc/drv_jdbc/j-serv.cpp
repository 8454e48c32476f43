/*
 * The spine of the JDBC backend: the engine binding, the one environment of
 * the process and the Java VM it hosts.
 *
 * The environment is reference-counted across all clients. Its first start
 * makes the three handle tables, loads libjvm (dlopen, never linked),
 * creates the VM or adopts one that already runs in the process, loads the
 * XA identifier class and reads the backend's environment variables into
 * the template that every connection copies; a first start that fails
 * undoes all of that but the VM. The last EnvDone ends the environment; the
 * VM is never destroyed, so a later first start adopts it. The agent's main
 * program calls JDBC_EngineInit once; everything else is reached through the
 * driver table.
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/j-desc.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "dbsv/dispatch.h"
#include "dbsv/drvlayer.h"
#include "dbsv/drvowner.h"
#include "platform/console.h"
#include "rpc/svctcp.h"
#include "scrs/scs.h"
#include "threadpool/threadpool.h"
#include "util/log.h"
#include "util/utalloc.h"
#include "util/utthread.h"

#ifndef TVX_DEFAULT_LIBJVM
#define TVX_DEFAULT_LIBJVM "/usr/lib/jvm/default-java/lib/server/libjvm.so"
#endif

HANDLE_TABLE env_handles;
HANDLE_TABLE conn_handles;
HANDLE_TABLE stmt_handles;
JavaVM *jdbc_vm;
JNIEnv *jdbc_main_env;
JDBC_OPTIONS jdbc_options_template;
char *jdbc_dbms_name;
uint32_t jdbc_log_java_calls;
PF_CRITSEC jdbc_env_mutex;
JDBC_INVOCATION jdbc_invocation;

DRV_TABLE jdbc_drv_table;

namespace {

uint32_t jdbc_env_refs;
uint32_t jdbc_env_handle;

constexpr uint32_t JDBC_ENV_TAG = 0xDBCAAAA;
constexpr uint32_t JDBC_CONN_TAG = 0xDBCBBBB;
constexpr uint32_t JDBC_STMT_TAG = 0xDBCCCCC;
constexpr const char *JDBC_XAXID_NAME = "tarvex/support/XAXid";

void jdbc_p_DestroyTables()
{
    handle_table_destroy(&stmt_handles);
    handle_table_destroy(&conn_handles);
    handle_table_destroy(&env_handles);
}

const char *jdbc_p_JniErrorText(jint code)
{
    switch (code) {
    case JNI_EDETACHED:
        return "thread detached from the VM";
    case JNI_EVERSION:
        return "JNI version error";
    case JNI_ENOMEM:
        return "not enough memory";
    case JNI_EEXIST:
        return "VM already created";
    case JNI_EINVAL:
        return "invalid arguments";
    default:
        return "unknown error";
    }
}

/* A switch is on for "TRUE", "YES" or "1", in any case. */
uint32_t jdbc_p_Switch(const char *name)
{
    const char *value = getenv(name);
    if (!value)
        return 0;
    return strcasecmp(value, "TRUE") == 0 || strcasecmp(value, "YES") == 0 ||
                   strcmp(value, "1") == 0
               ? 1
               : 0;
}

void jdbc_p_ReadVariables()
{
    if (const char *name = getenv("SQL_DBMS_NAME")) {
        free(jdbc_dbms_name);
        jdbc_dbms_name = s_strdup(name);
    }
    JDBC_OPTIONS &t = jdbc_options_template;
    t.cursor_sensitivity = drv_ParseCursorSensitivity(getenv("CURSOR_SENSITIVITY"));
    jdbc_log_java_calls = jdbc_p_Switch("LOG_JAVA_CALLS");
    t.sql_statistics_off = jdbc_p_Switch("JET_SQLSTATISTICSOFF");
    t.drop_catalog_from_meta_calls = jdbc_p_Switch("JET_DROPCATALOGFROMDBMETACALLS");
    t.drop_schema_from_meta_calls = jdbc_p_Switch("JET_DROPSCHEMAFROMDBMETACALLS");
    t.no_quoted_identifiers = jdbc_p_Switch("JET_NOSUPPORTOFQUOTEDIDENTIFIER");
    const char *patch = getenv("PATCHNULLSIZEOFSQLCHAR");
    int size = patch ? atoi(patch) : 0;
    t.patch_null_size_of_char = size > 0 ? static_cast<uint32_t>(size) : 0;
    t.no_search_string_escape = jdbc_p_Switch("NOSUPPORTOFSEARCHSTRINGESCAPE");
    t.negative_precision_fix = jdbc_p_Switch("NEGATIVEPRECISIONFIX");
}

/* What a first start has done so far, so that a failure can undo it. */
struct FIRST_START {
    bool tables = false;
    JDBC_ENV *env = nullptr;
    bool attached = false;  /* the calling thread was attached (or created the VM) here */
    AGENT_SHUTDOWN_HOOK shutdown_hook = nullptr;
    tvxrpc::SVC_THREAD_EXIT_HOOK exit_hook = nullptr;
    bool hooks = false;
};

uint32_t jdbc_p_Undo(FIRST_START &s, uint32_t code)
{
    JNIEnv *env = nullptr;
    if (jdbc_vm && jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION) != JNI_OK)
        env = nullptr;
    if (s.env) {
        if (s.env->xid_class && env)
            env->DeleteGlobalRef(s.env->xid_class);
        delete s.env;
    }
    if (s.attached && env)
        jdbc_DetachIfAttached(env);
    if (s.hooks) {
        agent_shutdown_hook = s.shutdown_hook;
        __atomic_store_n(&tvxrpc::svc_thread_exit_hook, s.exit_hook, __ATOMIC_RELEASE);
    }
    if (s.tables)
        jdbc_p_DestroyTables();
    return code;
}

/* Steps of the first start under the mutex; the answer of the slot. */
uint32_t jdbc_p_FirstStart(uint32_t *env_out)
{
    FIRST_START s;
    const struct {
        HANDLE_TABLE *table;
        uint32_t tag;
    } tables[] = {{&env_handles, JDBC_ENV_TAG}, {&conn_handles, JDBC_CONN_TAG},
                  {&stmt_handles, JDBC_STMT_TAG}};
    s.tables = true;
    for (const auto &t : tables) {
        if (handle_table_init(t.table, t.tag) != HANDLE_OK)
            return jdbc_p_Undo(s, 15);
    }
    *env_out = 0;
    if (jdbc_ThreadEnvsInit()) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't create environment list");
        return jdbc_p_Undo(s, 16);
    }
    s.env = new (std::nothrow) JDBC_ENV();
    if (!s.env)
        return jdbc_p_Undo(s, 16);

    /* The VM: adopted when the process has one, else created. */
    if (jdbc_LoadJvmLibrary())
        return jdbc_p_Undo(s, 15);
    JavaVM *vms[2] = {};
    jsize found = 0;
    if (jdbc_invocation.get_created_vms(vms, 2, &found) != JNI_OK)
        found = 0;
    if (found > 0) {
        jdbc_vm = vms[0];
    } else {
        jint rc = JDBC_CreateJavaVM();
        if (rc < 0) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't create Java VM [%d|%s]",
                        static_cast<int>(rc), jdbc_p_JniErrorText(rc));
            return jdbc_p_Undo(s, 15);
        }
        s.attached = true;
    }

    jdbc_main_env = nullptr;
    jint rc = jdbc_vm->GetEnv(reinterpret_cast<void **>(&jdbc_main_env), JDBC_JNI_VERSION);
    if (rc == JNI_EVERSION) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't attach JVM to current thread");
        return jdbc_p_Undo(s, 15);
    }
    if (rc != JNI_OK || !jdbc_main_env) {
        JavaVMAttachArgs args = {JDBC_JNI_VERSION, nullptr, nullptr};
        jdbc_main_env = nullptr;
        if (jdbc_vm->AttachCurrentThread(reinterpret_cast<void **>(&jdbc_main_env), &args) < 0 ||
            !jdbc_main_env) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't attach JVM to current thread");
            return jdbc_p_Undo(s, 15);
        }
        /* Attached here, so detached again when this thread's connection
         * ends, like any other thread this backend attached. */
        jdbc_ThreadEnvsPut(jdbc_main_env, JDBC_THREAD_ATTACHED);
        s.attached = true;
    }

    JNIEnv *env = jdbc_main_env;
    if (env->PushLocalFrame(64) < 0) {
        env->ExceptionClear();
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't load XID class");
        return jdbc_p_Undo(s, 15);
    }
    jclass xid = nullptr;
    if (JDBC_LoadXAXidClass(env, &xid) == 0)
        s.env->xid_class = static_cast<jclass>(env->NewGlobalRef(xid));
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    if (!s.env->xid_class) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't load XID class");
        return jdbc_p_Undo(s, 15);
    }

    s.shutdown_hook = agent_shutdown_hook;
    s.exit_hook = __atomic_load_n(&tvxrpc::svc_thread_exit_hook, __ATOMIC_ACQUIRE);
    s.hooks = true;
    agent_shutdown_hook = JDBC_ShutdownHook;
    /* A thread attached at EnvInit is detached at the end of its connection
     * even when it never connects. */
    __atomic_store_n(&tvxrpc::svc_thread_exit_hook, &JDBC_DetachThread, __ATOMIC_RELEASE);

    for (const auto &t : tables) {
        if (handle_table_enable_lock(t.table) != HANDLE_OK)
            return jdbc_p_Undo(s, 15);
    }
    uint32_t handle = 0;
    if (handle_alloc(&env_handles, &handle, s.env) != HANDLE_OK)
        return jdbc_p_Undo(s, 15);
    jdbc_env_handle = handle;
    jdbc_env_refs = 1;
    *env_out = handle;
    jdbc_p_ReadVariables();
    return 0;
}

}  // namespace

/* Engine binding */

namespace {

void jdbc_p_WorkerEnded()
{
    JDBC_DetachThread(nullptr);
}

}  // namespace

int JDBC_EngineInit(DBENGINE *engine)
{
    jdbc_drv_table = DRV_TABLE{};
    jdbc_drv_table.DRV_GetErrors = JDBC_GetErrors;
    jdbc_drv_table.DRV_EnvInit = JDBC_EnvInit;
    jdbc_drv_table.DRV_EnvDone = JDBC_EnvDone;
    jdbc_drv_table.DRV_Connect = JDBC_Connect;
    jdbc_drv_table.DRV_Disconnect = JDBC_Disconnect;
    jdbc_drv_table.DRV_Commit = JDBC_Commit;
    jdbc_drv_table.DRV_Rollback = JDBC_Rollback;
    jdbc_FillStatementSlots(&jdbc_drv_table);
    jdbc_FillExecSlots(&jdbc_drv_table);
    jdbc_FillInfoSlots(&jdbc_drv_table);
    jdbc_FillCatalogSlots(&jdbc_drv_table);
    jdbc_FillFetchSlots(&jdbc_drv_table);
    jdbc_drv_table.DRV_Unsupported = drv_Unsupported;
    jdbc_drv_table.DRV_PrepBindExec = drv_PrepBindExec;
    jdbc_drv_table.DRV_ColAttributes = drv_ColAttributes;
    jdbc_drv_table.DRV_CheckStatement = drv_CheckStatement;
    jdbc_drv_table.DRV_XaClose = JDBC_XaClose;
    jdbc_drv_table.DRV_XaCommit = JDBC_XaCommit;
    jdbc_drv_table.DRV_XaComplete = JDBC_XaComplete;
    jdbc_drv_table.DRV_XaEnd = JDBC_XaEnd;
    jdbc_drv_table.DRV_XaForget = JDBC_XaForget;
    jdbc_drv_table.DRV_XaOpen = JDBC_XaOpen;
    jdbc_drv_table.DRV_XaPrepare = JDBC_XaPrepare;
    jdbc_drv_table.DRV_XaRecover = JDBC_XaRecover;
    jdbc_drv_table.DRV_XaRollback = JDBC_XaRollback;
    jdbc_drv_table.DRV_XaStart = JDBC_XaStart;
    DRV_FillEmptySlots(&jdbc_drv_table);
    engine->flags = DBENGINE_THREADED;
    engine->table = &jdbc_drv_table;
    /* The server routines check each client's handles in these tables. */
    static const DRV_HANDLE_TABLES jdbc_tables = {&env_handles, &conn_handles, &stmt_handles};
    DBSV_SetBackend(&jdbc_tables, ERR_TEXT_FORM_JDBC);
    /* The scrollable cursor library lies over this table and the XA worker
     * layer over the library, so a worker runs the library's slots and the
     * library's own calls reach this backend directly. Neither install can
     * stop the agent: a layer that does not install leaves the one below
     * serving. Each worker thread leaves the VM as it ends: every XA open
     * replaces the worker. */
    SCS_Install(engine);
    TP_SetThreadEndHook(jdbc_p_WorkerEnded);
    (void)TP_Init(engine);
    return 0;
}

void JDBC_EndAllConnections()
{
    /* The mutex keeps the tables and the references from going under the
     * walk (the environment's end, a disconnect's release); the table's
     * lock keeps each record. */
    PF_GUARD guard(jdbc_env_mutex);
    if (jdbc_env_refs == 0)
        return;
    JNIEnv *env = JDBC_AttachThread(nullptr);
    if (!env)
        return;
    if (env->PushLocalFrame(16) < 0) {
        env->ExceptionClear();
        JDBC_DetachThread(nullptr);
        return;
    }
    handle_table_lock(&conn_handles);
    uint32_t ended = 0;
    for (uint32_t i = 0; i < conn_handles.capacity; ++i) {
        if (!conn_handles.entries[i].tag || !conn_handles.entries[i].object)
            continue;
        jdbc_EndConnection(env, static_cast<JDBC_CONN *>(conn_handles.entries[i].object));
        ++ended;
    }
    handle_table_unlock(&conn_handles);
    env->PopLocalFrame(nullptr);
    JDBC_DetachThread(nullptr);
    log_message(LOG_LEVEL_INFO, LOG_AT, "shutdown: %u connection(s) rolled back and closed", ended);
}

namespace {

/* The pre-exit hook's ender: done once every connection is ended. Static,
 * since an ender that outlives the hook's wait still reports here. */
std::mutex jdbc_ender_lock;
std::condition_variable jdbc_ender_finished;
bool jdbc_ender_done = false;

uint32_t jdbc_p_Ender(void *)
{
    JDBC_EndAllConnections();
    {
        std::lock_guard<std::mutex> guard(jdbc_ender_lock);
        jdbc_ender_done = true;
    }
    jdbc_ender_finished.notify_all();
    return 0;
}

/* Long enough for any database to write what was committed; a connection
 * stuck inside its driver does not hold the agent's end for ever. */
constexpr auto JDBC_ENDER_LIMIT = std::chrono::seconds(30);
constexpr uint32_t JDBC_ENDER_STACK = 1u << 20;

}  // namespace

int JDBC_ShutdownHook(int)
{
    /* Called on the console-event thread or the broker's watch, where no
     * JNI call runs: a thread of its own attaches and ends the connections
     * while this one waits. */
    {
        std::lock_guard<std::mutex> guard(jdbc_ender_lock);
        jdbc_ender_done = false;
    }
    if (thread_start(jdbc_p_Ender, JDBC_ENDER_STACK, nullptr) == 0) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "shutdown: no thread to end the connections");
        return 0;
    }
    std::unique_lock<std::mutex> lock(jdbc_ender_lock);
    if (!jdbc_ender_finished.wait_for(lock, JDBC_ENDER_LIMIT, [] { return jdbc_ender_done; }))
        log_message(LOG_LEVEL_WARNING, LOG_AT, "shutdown: connections still ending, left to the process end");
    return 0;
}

/* Environment */

int JDBC_EnvInit(ENVINIT_ARGS *, uint32_t *env_out)
{
    *env_out = 0;
    PF_GUARD guard(jdbc_env_mutex);
    if (jdbc_env_refs == 0)
        return static_cast<int>(jdbc_p_FirstStart(env_out));
    /* The calling thread is attached before the count is raised, so that a
     * failed attach leaves no start outstanding. */
    JNIEnv *env = nullptr;
    jint rc = jdbc_vm->GetEnv(reinterpret_cast<void **>(&env), JDBC_JNI_VERSION);
    if (rc != JNI_OK && rc != JNI_EVERSION && !JDBC_AttachThread(nullptr))
        return 15;
    ++jdbc_env_refs;
    *env_out = jdbc_env_handle;
    return 0;
}

int JDBC_EnvDone(uint32_t handle)
{
    PF_GUARD guard(jdbc_env_mutex);
    auto *env = jdbc_env_refs ? static_cast<JDBC_ENV *>(handle_lookup(&env_handles, handle))
                              : nullptr;
    if (!env)
        return 21;
    if (--jdbc_env_refs)
        return 0;
    handle_free(&env_handles, handle);
    jdbc_p_DestroyTables();
    TP_Shutdown();
    {
        PF_GUARD errors_guard(env->errors_lock);
        ERR_Clear(&env->errors);
        /* A thread that never touched the VM is attached for the release of
         * the class reference and, being in the map then, detached again. */
        if (JNIEnv *jni = JDBC_AttachThread(nullptr)) {
            if (env->xid_class)
                jni->DeleteGlobalRef(env->xid_class);
            jdbc_DetachIfAttached(jni);
        }
    }
    delete env;
    jdbc_env_handle = 0;
    return 0;
}

/* The Java VM */

uint32_t jdbc_LoadJvmLibrary()
{
    if (jdbc_invocation.library)
        return 0;
    std::string path = TVX_DEFAULT_LIBJVM;
    const char *home = getenv("JAVA_HOME");
    if (home && *home)
        path = std::string(home) + "/lib/server/libjvm.so";
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        const char *why = dlerror();
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't load the Java VM library %s: %s",
                    path.c_str(), why ? why : "unknown error");
        return 15;
    }
    auto create = reinterpret_cast<JDBC_CreateJavaVM_fn>(dlsym(library, "JNI_CreateJavaVM"));
    auto created =
        reinterpret_cast<JDBC_GetCreatedJavaVMs_fn>(dlsym(library, "JNI_GetCreatedJavaVMs"));
    if (!create || !created) {
        const char *why = dlerror();
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find the JNI invocation interface in %s: %s",
                    path.c_str(), why ? why : "unknown error");
        dlclose(library);
        return 15;
    }
    jdbc_invocation.create_vm = create;
    jdbc_invocation.get_created_vms = created;
    jdbc_invocation.library = library;
    return 0;
}

uint32_t jdbc_SplitVmOptions(char *text, char **options, uint32_t max)
{
    uint32_t count = 0;
    if (!text)
        return 0;
    char *p = text;
    while (*p && isspace(static_cast<unsigned char>(*p)))
        ++p;
    char *start = p;
    auto keep = [&](char *option) {
        size_t n = strlen(option);
        while (n > 0 && isspace(static_cast<unsigned char>(option[n - 1])))
            option[--n] = '\0';
        if (n > 0 && count < max)
            options[count++] = option;
    };
    for (; *p && count < max; ++p) {
        if (isspace(static_cast<unsigned char>(*p)) && p[1] == '-') {
            *p = '\0';
            keep(start);
            start = p + 1;
        }
    }
    if (count < max && *start)
        keep(start);
    return count;
}

int jdbc_BuildVmOptions(const char *class_path, const char *user_options, JDBC_VM_OPTIONS *out)
{
    *out = JDBC_VM_OPTIONS{};
    static const char prefix[] = "-Djava.class.path=";
    const char *path = class_path ? class_path : ".";
    size_t size = sizeof prefix + strlen(path);
    /* The whole class path: a cut one drops the jars behind the cut. */
    out->class_path = static_cast<char *>(malloc(size));
    if (!out->class_path)
        return JNI_ENOMEM;
    snprintf(out->class_path, size, "%s%s", prefix, path);
    out->options[out->count++] = out->class_path;
    bool own_rs = false;
    bool own_encoding = false;
    bool own_sizes = false;
    static const char *const sizing[] = {"-Xmx",          "-Xmn",           "-XX:MaxHeapSize=",
                                         "-XX:NewSize=",  "-XX:MaxNewSize=", "-XX:NewRatio="};
    if (user_options) {
        out->text = strdup(user_options);
        if (!out->text) {
            jdbc_FreeVmOptions(out);
            return JNI_ENOMEM;
        }
        uint32_t n = jdbc_SplitVmOptions(out->text, out->options + out->count,
                                         JDBC_VM_USER_OPTIONS_MAX);
        for (uint32_t i = 0; i < n; ++i) {
            const char *option = out->options[out->count + i];
            own_rs = own_rs || strcmp(option, "-Xrs") == 0;
            own_encoding = own_encoding || strncmp(option, "-Dfile.encoding=", 16) == 0;
            for (const char *prefix : sizing)
                own_sizes = own_sizes || strncmp(option, prefix, strlen(prefix)) == 0;
        }
        out->count += n;
    }
    /* The console-event thread keeps its signals; strings of mode 0 are the
     * agent's UTF-8 whatever the locale. */
    if (!own_rs)
        out->options[out->count++] = const_cast<char *>("-Xrs");
    if (!own_encoding)
        out->options[out->count++] = const_cast<char *>("-Dfile.encoding=UTF-8");
    if (!own_sizes)
        out->options[out->count++] = const_cast<char *>(JDBC_VM_YOUNG_BOUND);
    return 0;
}

void jdbc_FreeVmOptions(JDBC_VM_OPTIONS *options)
{
    free(options->class_path);
    free(options->text);
    *options = JDBC_VM_OPTIONS{};
}

jint JDBC_CreateJavaVM()
{
    JDBC_VM_OPTIONS built;
    jint rc = jdbc_BuildVmOptions(getenv("CLASSPATH"), getenv("TVX_JVM_OPTS"), &built);
    if (rc)
        return rc;
    JavaVMOption options[sizeof built.options / sizeof built.options[0]] = {};
    for (uint32_t i = 0; i < built.count; ++i)
        options[i].optionString = built.options[i];
    JavaVMInitArgs args = {};
    args.version = JDBC_JNI_VERSION;
    args.nOptions = static_cast<jint>(built.count);
    args.options = options;
    args.ignoreUnrecognized = JNI_TRUE;
    /* The VM's threads inherit this thread's mask: the console signals
     * stay with the event thread. */
    pf_console_block_events();
    jdbc_vm = nullptr;
    jdbc_main_env = nullptr;
    rc = jdbc_invocation.create_vm
             ? jdbc_invocation.create_vm(&jdbc_vm, reinterpret_cast<void **>(&jdbc_main_env),
                                         &args)
             : JNI_ERR;
    if (rc == JNI_OK)
        jdbc_ThreadEnvsPut(jdbc_main_env, JDBC_THREAD_CREATOR);
    else
        jdbc_vm = nullptr;
    jdbc_FreeVmOptions(&built);
    return rc;
}

uint32_t JDBC_LoadXAXidClass(JNIEnv *env, jclass *out)
{
    *out = nullptr;
    jclass cls = env->FindClass(JDBC_XAXID_NAME);
    if (cls && !env->ExceptionCheck()) {
        *out = cls;
        return 0;
    }
    env->ExceptionClear();
    if (cls)
        env->DeleteLocalRef(cls);
    cls = JDBC_DefineSystemClass(env, JDBC_XAXID_NAME, jdbc_xaxid_class, jdbc_xaxid_class_size);
    if (env->ExceptionCheck()) {
        ERRLIST why{};
        CheckException(env, 1, &why);
        if (why.first)
            log_message(LOG_LEVEL_ERROR, LOG_AT, "XID class: %s", why.first->message);
        ERR_Clear(&why);
        cls = nullptr;
    }
    *out = cls;
    return cls ? 0 : 15;
}

jclass JDBC_DefineSystemClass(JNIEnv *env, const char *name, const unsigned char *bytes,
                              size_t size)
{
    jclass cls = nullptr;
    jclass loader_class = env->FindClass("java/lang/ClassLoader");
    jmethodID system = loader_class && !env->ExceptionCheck()
                           ? env->GetStaticMethodID(loader_class, "getSystemClassLoader",
                                                    "()Ljava/lang/ClassLoader;")
                           : nullptr;
    jobject loader = system && !env->ExceptionCheck()
                         ? env->CallStaticObjectMethod(loader_class, system)
                         : nullptr;
    if (loader && !env->ExceptionCheck())
        cls = env->DefineClass(name, loader, reinterpret_cast<const jbyte *>(bytes),
                               static_cast<jsize>(size));
    /* Local references may go with an exception pending. */
    if (loader)
        env->DeleteLocalRef(loader);
    if (loader_class)
        env->DeleteLocalRef(loader_class);
    return env->ExceptionCheck() ? nullptr : cls;
}
