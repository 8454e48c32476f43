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

struct XID;

/* A connection (j-conn), zeroed at creation, registered in conn_handles.
 * It owns its texts, its two hash tables (and the type-cache entries), its
 * recover list and the global references connection, metadata,
 * xa_connection and xa_resource; xid_class is the environment's. */
struct JDBC_CONN {
    CONN_HEAD head;
    JDBC_ENV *environment;
    uint32_t handle;                 /* the connection's own handle */
    jobject connection;              /* global: the current java.sql.Connection */
    jobject metadata;                /* global: its DatabaseMetaData */
    jobject xa_connection;           /* global, while XA-open */
    jobject xa_resource;             /* global, while XA-open */
    jclass xid_class;                /* the environment's, never deleted here */
    char *xa_datasource_class;       /* after the driver class's ';', "/" form */
    char *driver_class;              /* braces stripped, "/" form, cut at ';' */
    char *url;                       /* braces stripped; absent when none given */
    char *user;                      /* given or empty; kept for reopening */
    char *password;                  /* given or empty; wiped when freed */
    uint32_t read_only_at_connect;   /* the connect block's, never changed */
    uint32_t read_only;              /* access mode, later SetOption's */
    JNIEnv *env;                     /* set by every operation before its first Java call */
    HASH_TABLE *function_names;      /* scalar-function name -> row from 1 */
    HASH_TABLE *type_cache;          /* SQL type -> TYPECACHE_ENTRY */
    uint32_t describe_at_prepare;
    uint32_t use_ascii_stream;
    uint32_t use_binary_stream;
    uint32_t cursor_library_asked;
    uint32_t long_data_large;
    JDBC_OPTIONS options;            /* the template's, with the agent options */
    uint32_t unicode;                /* string mode of the call layer, 0 on Connect */
    uint32_t force_static;
    XID *recover_list;
    int32_t recover_count;
    int32_t recover_pos;
    uint8_t autocommit;              /* the ordinary connection's mode, carried over XA open and close */
};

/* A statement (j-stmt), zeroed at creation, registered in stmt_handles.
 * It owns its global references, param_data with its columns, the
 * descriptions, param_info, last_proc_name and the texts of its SQLINFO. */
struct JDBC_STMT {
    STMT_HEAD head;
    uint32_t unicode;         /* copied from the connection */
    jobject *connection_ref;  /* the owning connection's connection field */
    jobject statement;        /* global: Statement, PreparedStatement or CallableStatement */
    jobject result_set_metadata;
    jobject result_set;
    JNIEnv *env;              /* set by every operation before its first Java call */
    ROWSET *param_data;       /* SetParamData's; one column per parameter */
    uint16_t col_count;
    COLDESC *col_descs;
    uint16_t param_count;
    COLDESC *param_descs;
    uint16_t rows_executed;
    uint32_t row_count;
    uint32_t rows_fetched;
    uint32_t max_rows;        /* statement option 1 */
    uint32_t noscan;          /* statement option 2, reported only */
    PARAMDESC *param_info;
    uint16_t param_info_count;
    int32_t redirect_col;     /* -1 none */
    uint32_t catalog_kind;    /* CATALOG_KIND, 0 none */
    int16_t type_info_filter;
    int32_t source_column_limit; /* -1 none */
    char *last_proc_name;
    uint32_t ordinal_counter;
    uint32_t params_described;
};

/* Statement state bits in the head's flags. */
enum : uint16_t {
    JDBC_STMT_PREPARED = 0x1,
    JDBC_STMT_EXECUTED = 0x2,
    JDBC_STMT_END_OF_DATA = 0x4,
    JDBC_STMT_RESULT_OPEN = 0x8,
    JDBC_STMT_PARAMS_TO_BIND = 0x10,
    JDBC_STMT_CLEARED_20 = 0x20,       /* never set here; a close clears it */
    JDBC_STMT_PROCEDURE = 0x40,
    JDBC_STMT_DESCRIBED = 0x80,
    JDBC_STMT_EXECUTED_AT_PREPARE = 0x100,
    JDBC_STMT_OUTPUT_REGISTERED = 0x200,
};

/* A local reference frame for one call, popped on every way out; when it
 * cannot be pushed, open is false and no exception is left pending. */
struct JDBC_LOCAL_FRAME {
    JDBC_LOCAL_FRAME(JNIEnv *e, jint capacity) : env(e), open(e->PushLocalFrame(capacity) == 0)
    {
        if (!open)
            env->ExceptionClear();
    }
    ~JDBC_LOCAL_FRAME()
    {
        if (open)
            env->PopLocalFrame(nullptr);
    }
    JDBC_LOCAL_FRAME(const JDBC_LOCAL_FRAME &) = delete;
    JDBC_LOCAL_FRAME &operator=(const JDBC_LOCAL_FRAME &) = delete;
    JNIEnv *env;
    bool open;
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

/* Ends one connection's database session now (j-conn): its open
 * transaction rolled back (never committed for the client), its Java
 * connection and XA connection closed, so that an embedded database writes
 * what was committed. Java failures are dropped; the record and its
 * references stay for Disconnect. Any attached thread with its env. */
void jdbc_EndConnection(JNIEnv *env, JDBC_CONN *conn);
/* Every live connection ended as jdbc_EndConnection does, on the calling
 * thread (attached for it and detached after); for the pre-exit hook (j-serv). */
void JDBC_EndAllConnections();

/* The class-file bytes of tarvex/support/XAXid (generated at build time). */
extern const unsigned char jdbc_xaxid_class[];
extern const size_t jdbc_xaxid_class_size;
/* The class-file bytes of tarvex/support/RowBlock, the fetch's block reader. */
extern const unsigned char jdbc_rowblock_class[];
extern const size_t jdbc_rowblock_class_size;
/* Defines an embedded class through the system class loader (the boot
 * loader sees neither java.sql nor javax.transaction.xa, which they use).
 * nullptr with the VM's exception left pending when that fails; the caller
 * decides what the failure means. */
jclass JDBC_DefineSystemClass(JNIEnv *env, const char *name, const unsigned char *bytes,
                              size_t size);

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
    char *options[1 + JDBC_VM_USER_OPTIONS_MAX + 3];
};
/* The young generation's bound unless the user sizes the heap: a VM that
 * may grow its young generation to most of the heap touches fresh pages
 * with nearly every allocation until that space has been used once, which
 * in a young agent is page faults all through its fetches. */
constexpr const char *JDBC_VM_YOUNG_BOUND = "-XX:MaxNewSize=64m";
/* Cuts text in place at every white space directly followed by '-', trims
 * each option and keeps at most max of them; the count. */
uint32_t jdbc_SplitVmOptions(char *text, char **options, uint32_t max);
/* The class path option first (class_path absent: "."), the options of
 * user_options, then -Xrs and -Dfile.encoding=UTF-8 unless those name them,
 * and JDBC_VM_YOUNG_BOUND unless they size the heap or its young generation
 * (-Xmx, -Xmn, -XX:MaxHeapSize, -XX:NewSize, -XX:MaxNewSize, -XX:NewRatio).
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
/* text into buf of size bytes (NUL included), cut at a character when it
 * does not fit; *outlen (when given) = the bytes copied. 1 when cut, else
 * 0 (also for no buffer). */
int jdbc_CopyOut(const char *text, char *buf, uint16_t size, uint16_t *outlen);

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

/* Opening the JDBC connection (j-open). */

/* A parsed attribute text: key=value pieces separated by ';' outside
 * braces. A pair without key ends the list; keys and values are own copies
 * (value absent for a piece without '='), nothing trimmed. */
constexpr uint32_t JDBC_ATTR_MAX = 100;
struct ATTRPAIR {
    char *key;
    char *value;
};
struct ATTRLIST {
    ATTRPAIR pairs[JDBC_ATTR_MAX];
};
/* A new list (an absent text: an empty one), or null when memory is short. */
ATTRLIST *jdbc_ParseAttributeList(const char *text);
void jdbc_FreeAttributeList(ATTRLIST *list);

/* The kinds of class a client may name, in the order they are tried. */
enum JDBC_CLASS_KIND : uint32_t {
    JDBC_KIND_NONE = 0,
    JDBC_KIND_DRIVER = 1,       /* java.sql.Driver */
    JDBC_KIND_DATASOURCE = 2,   /* javax.sql.DataSource */
    JDBC_KIND_POOLED = 3,       /* javax.sql.ConnectionPoolDataSource */
    JDBC_KIND_XA = 4,           /* javax.sql.XADataSource */
};
/*
 * The class the client named ('/' form) through the system class loader,
 * without running its static initialiser: a class is initialised only
 * when the openers instantiate it, and they do so only for one of the four
 * kinds. Null with the exception pending when it cannot be loaded.
 */
jclass jdbc_LoadClientClass(JDBC_CONN *conn, const char *class_name);
/* The first of the four kinds that cls implements into *kind: 0, or 3 with
 * the interface that cannot be found logged. */
uint32_t jdbc_ClassKind(JDBC_CONN *conn, jclass cls, uint32_t *kind);

/*
 * Opens the connection the class names: a Driver with the URL and the user
 * and password as properties, a data source configured from the URL read
 * as attributes. *out is a local reference, left null when no connection
 * was made (also for a class of none of the kinds, which answers 0). The
 * driver-class text is cut in place at its first ';'; what follows becomes
 * *xa_class when that is given. 0, 3, 15, 16, 50, or the code of the
 * driver's SQLSTATE when it refuses with one the error table knows.
 */
int _getConnection(JDBC_CONN *conn, jobject *out, char *driver_class, char *url,
                   const char *user, const char *password, char **xa_class);
int jdbc_DriverConnect(JDBC_CONN *conn, jobject *out, char *class_name, char *url,
                       const char *user, const char *password);
int jdbc_DataSourceConnect(JDBC_CONN *conn, jobject *out, char *class_name, char *url,
                           const char *user, const char *password);
/* Calls set<key> on the data source for each pair: a String, int, boolean
 * or argument-less setter, in that order of preference. 0, 15 or 16. */
int jdbc_SetDataSourceProperties(JDBC_CONN *conn, jclass cls, jobject source,
                                 const ATTRLIST *list);

/* XA transactions (j-xa). */

/* A new tarvex/support/XAXid of the record through cls, or null (an
 * exception of the constructor stays pending for the caller). */
jobject jdbc_NewXAXid(JNIEnv *env, jclass cls, const XID *xid);
/* Any Xid object into *out, each part cut to 64 bytes: 0 or 15. */
uint32_t jdbc_XidToXID(JNIEnv *env, jobject xid, XID *out);
/* Closes and releases the connection's current Java objects. */
void jdbc_ReleaseConnObjects(JDBC_CONN *conn);
/* An XA connection from the XA data source class (configured from the URL
 * as attributes): its Connection, XAConnection and XAResource as local
 * references. 0, 3, 15, 16 or 50. */
int JDBC_GetXAConnection(JDBC_CONN *conn, jobject *connection_out, const char *class_name,
                         const char *url, const char *user, const char *password,
                         jobject *xa_connection_out, jobject *xa_resource_out);

/* Connections (j-conn). */

/* The driver-class text as the connection keeps it: a copy with braces
 * stripped and every '.' from the second character on turned into '/'. */
char *jdbc_DriverClassName(const char *text);
/* Frees the texts (the options' too), the type cache with its entries, the
 * recover list and the record; not function_names, not the Java references. */
void JDBC_FreeConnection(JDBC_CONN *conn);
/* The initial SQL file on a new connection's Java connection (j-initsql):
 * 0, or -1 when the file cannot be read, no statement object can be made or
 * the last statement is unterminated. */
int JDBC_RunInitSQL(JDBC_CONN *conn, jobject connection, const char *file_name);

/* The scalar functions whose names a connection maps to their rows. */
struct JDBC_SCALAR_FUNCTION {
    const char *name;
    uint32_t bit;   /* the ODBC SQL_FN_ bit of its kind */
    uint32_t kind;  /* 1 numeric, 2 string, 3 system, 4 time and date */
};
/* 65 rows and an empty one. */
extern const JDBC_SCALAR_FUNCTION SCALAR_FUNCTIONS[];

/* Statements (j-stmt). */

/* Forgets the current result: its ResultSet closed and released, the
 * fetch and catalog state reset; the Java statement and descriptions stay. */
void jdbc_ResetResultState(JDBC_STMT *stmt);
/* Forgets the result, the descriptions, the Java statement (its parameters
 * cleared, closed, released) and the SQL texts; parameter data stays. */
void JDBC_CloseResultSet(JDBC_STMT *stmt);
/* Frees the statements of conn with the calling thread's env: each as
 * FreeCursor frees it, its handle released first. Under jdbc_env_mutex
 * and the table's lock. */
void jdbc_FreeConnStatements(JDBC_CONN *conn, JNIEnv *env);

/* Column attributes (j-colattr). The matrix of the ten attributes of
 * every result column, compacted into a new list (the caller's): 0, 16, or
 * the code of a failing metadata call (nothing handed out then). descs is
 * the descriptor copy just handed to the client. */
int JDBC_ColAttributesMatrix(JDBC_STMT *stmt, uint16_t *count_out, ATTR **list_out,
                             COLDESC *descs);
/* One matrix entry whose column (from 1) is set: its value by the
 * attribute's code. 0, 16 or the code of a failing metadata call. */
int JDBC_ColAttribute(JDBC_STMT *stmt, ATTR *entry);

/* Information (j-info): nonzero once a client asked the agent attribute. */
extern uint32_t jdbc_broker_asked;
