/*
 * The JDBC backend's own records, process-wide state and JNI call layer,
 * shared by its modules.
 *
 * j-common owns the call layer: every call into the hosted VM goes through
 * the method-call family, the object and string helpers and CheckException,
 * which turns a pending Java exception into one error record. j-serv owns the
 * environment record JDBC_ENV, the option template JDBC_OPTIONS, the handle
 * tables and the VM (created from libjvm loaded with dlopen, or adopted);
 * j-conn owns the map of the threads attached to the VM.
 *
 * Every function of the call layer takes the calling thread's JNIEnv first.
 * Java objects handed back are local references of that thread; callers open
 * a local frame around their work. A function that answers 15, or a null
 * object, leaves the Java exception pending for the caller's CheckException.
 */
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "dbsv/drv.h"
#include "dbsv/err.h"
#include "platform/lock.h"
#include "util/handle.h"
#include "util/hash.h"

/* The JNI version the backend asks for. */
constexpr jint JDBC_JNI_VERSION = 0x10004;

/* The environment: one per process, shared by every client. */
struct JDBC_ENV {
    ENV_HEAD head;           /* the cursor library's part */
    PF_CRITSEC errors_lock;  /* guards errors */
    ERRLIST errors;          /* records of failed Connects end up here */
    jclass xid_class;        /* global reference of tarvex/support/XAXid */
};

/* The settings every connection copies at Connect. */
struct JDBC_OPTIONS {
    uint32_t cursor_sensitivity;  /* DRV_SENSITIVITY_ */
    uint32_t jetfix;
    uint32_t noautocommit;
    uint32_t maxrows;
    uint32_t norowsetlimit;
    char *initsql;
    uint32_t sql_statistics_off;
    uint32_t drop_catalog_from_meta_calls;
    uint32_t drop_schema_from_meta_calls;
    uint32_t no_quoted_identifiers;
    uint32_t patch_null_size_of_char;
    uint32_t no_search_string_escape;
    char *dbms_name;
    uint32_t negative_precision_fix;
};

/* A connection, as far as the call layer reads it: the thread's current
 * JNIEnv and the string mode. The connection slots keep the rest here. */
struct JDBC_CONN {
    CONN_HEAD head;
    JNIEnv *env;       /* set by every operation before its first Java call */
    uint32_t unicode;  /* string mode of the call layer, 0 on Connect */
};

/* Borrowed characters of a Java string (jdbc_GetStringChars). */
struct JSTR_CHARS {
    jobject ref;         /* the String (mode 1) or getBytes' array (mode 0) */
    uint32_t length;     /* bytes */
    const char *chars;   /* mode 0: no terminating NUL, copy length bytes */
    uint32_t mode;
};

/* Process-wide state (j-serv). */
extern HANDLE_TABLE env_handles;
extern HANDLE_TABLE conn_handles;
/* stmt_handles is declared in dbsv/backend.h. */
extern JavaVM *jdbc_vm;
extern JNIEnv *jdbc_main_env;        /* the thread that created or adopted the VM */
extern JDBC_OPTIONS jdbc_options_template;
extern char *jdbc_dbms_name;
extern uint32_t jdbc_log_java_calls;
/* Serialises the environment's start, end and count, the move of a failed
 * connect's records and the disconnect's sweep; lives as long as the process. */
extern PF_CRITSEC jdbc_env_mutex;

/* The class-file bytes of tarvex/support/XAXid (generated at build time). */
extern const unsigned char jdbc_xaxid_class[];
extern const size_t jdbc_xaxid_class_size;

/* The JNI invocation interface, looked up in libjvm (j-serv). */
typedef jint(JNICALL *JDBC_CreateJavaVM_fn)(JavaVM **vm, void **env, void *args);
typedef jint(JNICALL *JDBC_GetCreatedJavaVMs_fn)(JavaVM **vms, jsize count, jsize *found);
struct JDBC_INVOCATION {
    void *library;  /* dlopen handle, kept for the life of the process */
    JDBC_CreateJavaVM_fn create_vm;
    JDBC_GetCreatedJavaVMs_fn get_created_vms;
};
extern JDBC_INVOCATION jdbc_invocation;
/* Loads libjvm once ($JAVA_HOME/lib/server/libjvm.so, else the build's
 * JDK): 0, or 15 with the path and the loader's text logged. */
uint32_t jdbc_LoadJvmLibrary();

/* The options of the VM that the backend creates. */
constexpr uint32_t JDBC_VM_USER_OPTIONS_MAX = 100;
struct JDBC_VM_OPTIONS {
    char *class_path;  /* "-Djava.class.path=" and the whole class path */
    char *text;        /* copy of TVX_JVM_OPTS, cut in place into options */
    uint32_t count;
    char *options[1 + JDBC_VM_USER_OPTIONS_MAX + 2];
};
/* Cuts text in place at every white space directly followed by '-', trims
 * each option and keeps at most max of them; the count. */
uint32_t jdbc_SplitVmOptions(char *text, char **options, uint32_t max);
/* The class path option first (class_path absent: "."), the options of
 * user_options, then -Xrs and -Dfile.encoding=UTF-8 unless those name them.
 * 0, or -4 (JNI_ENOMEM) with nothing kept. */
int jdbc_BuildVmOptions(const char *class_path, const char *user_options,
                        JDBC_VM_OPTIONS *out);
void jdbc_FreeVmOptions(JDBC_VM_OPTIONS *options);
/* Creates the VM from CLASSPATH and TVX_JVM_OPTS into jdbc_vm and
 * jdbc_main_env; the JNI result. */
jint JDBC_CreateJavaVM();
/* The XA identifier class: from the VM's class path, else defined from the
 * carried bytes through the system class loader. 0 or 15. */
uint32_t JDBC_LoadXAXidClass(JNIEnv *env, jclass *out);

/* The map of attached threads (j-conn). Marks: */
enum : uint32_t {
    JDBC_THREAD_ATTACHED = 1,  /* attached by this backend */
    JDBC_THREAD_CREATOR = 2,   /* created the VM */
};
/* Makes the map once; it lives as long as the process. 0 or 16. */
uint32_t jdbc_ThreadEnvsInit();
void jdbc_ThreadEnvsPut(JNIEnv *env, uint32_t mark);
/* The mark of env, 0 when the map does not hold it. */
uint32_t jdbc_ThreadEnvsGet(JNIEnv *env);
void jdbc_ThreadEnvsRemove(JNIEnv *env);
/* Detaches the calling thread when the map holds env (its JNIEnv) and
 * removes it; a failure is logged and leaves the entry. */
void jdbc_DetachIfAttached(JNIEnv *env);

/* Text cuts: the length (at most limit) that keeps a UTF-8 text whole at a
 * character; text of length bytes. */
size_t jdbc_CutLength(const char *text, size_t length, size_t limit);
/* Cuts a NUL-terminated text in place the same way. */
void jdbc_CutText(char *text, size_t limit);

/* The method-call family: the object's method by name and signature, class
 * absent for the object's own; the result stored through out (absent: not
 * stored) only on success. 0, or 15 with an exception pending (none when
 * env is null). */
int jdbc_CallObjectMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                          const char *sig, jobject *out, ...);
int jdbc_CallBooleanMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                           const char *sig, uint8_t *out, ...);
int jdbc_CallByteMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                        const char *sig, int8_t *out, ...);
int jdbc_CallShortMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                         const char *sig, int16_t *out, ...);
int jdbc_CallIntMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                       const char *sig, int32_t *out, ...);
int jdbc_CallLongMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                        const char *sig, int64_t *out, ...);
int jdbc_CallFloatMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                         const char *sig, float *out, ...);
int jdbc_CallDoubleMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                          const char *sig, double *out, ...);
int jdbc_CallVoidMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                        const char *sig, ...);

/* A new object of the class (name with '/'), or null. */
jobject jdbc_NewObject(JNIEnv *env, const char *class_name, const char *sig, ...);
/* Strings; unicode 0: the VM's default charset through getBytes and
 * String(byte[]), 1: modified UTF-8. */
jstring jdbc_NewString(JNIEnv *env, const char *text, uint32_t unicode);
char *jdbc_StringDup(JNIEnv *env, jstring str, uint32_t unicode);
uint32_t jdbc_GetStringChars(JNIEnv *env, jstring str, JSTR_CHARS *chars, uint32_t unicode);
void jdbc_ReleaseStringChars(JNIEnv *env, JSTR_CHARS *chars);
/* Throws a NullPointerException naming what is missing; always 15. */
int jdbc_ThrowNullPointer(JNIEnv *env, const char *word, const char *method);
/* The class by name with '/' through the connection's JNIEnv, or null with
 * NoClassDefFoundError pending. */
jclass jdbc_LoadClass(JDBC_CONN *conn, const char *class_name);

/* The pending exception as one record on list: 0 without one or for an
 * SQLWarning, else the error code of its SQLSTATE. Nothing stays pending. */
uint32_t CheckException(JNIEnv *env, uint32_t unicode, ERRLIST *list);
