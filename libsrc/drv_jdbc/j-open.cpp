/*
 * Opening a connection's java.sql.Connection from the class and URL of the
 * client's connect block: the class is loaded, its kind found (a Driver, or
 * one of the three data-source interfaces), and the connection opened the
 * way that kind wants it. A Driver is instantiated directly (no
 * DriverManager) and given the URL and the user and password as
 * properties; a data source is configured from the URL read as a list of
 * attributes through its set-methods and asked for a connection.
 *
 * The class is the client's choice, so it is loaded without initialisation
 * and instantiated only once it proved to be of one of the four kinds: no
 * other class's static initialiser ever runs on the client's word. Java
 * failures become records on the connection's list; Connect moves them on.
 * The attribute values, like the password, never reach a log line.
 */
#include "drv_jdbc/j-jdbc.h"
#include "drv_jdbc/jdbc.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log.h"
#include "util/strutil.h"
#include "util/utalloc.h"

namespace {

// Turns a class name and URL into a local reference to a java.sql.Connection. _getConnection
// splits the class text, loads the class once to learn its kind and hands the name on to
// jdbc_DriverConnect or jdbc_DataSourceConnect; each of these loads it again through
// jdbc_p_LoadKind, makes an object and asks that object for the connection. They share conn->env
// and the connection's error list. The answers are 0, 3 for a class or interface that cannot be
// used, 15 for a failed step, 16 for a string or list that cannot be made, and 50 or the
// SQLSTATE's code for a refused connection.
constexpr size_t JDBC_SETTER_KEY_MAX = 200;

void jdbc_p_Trace(const char *format, int code = 0)
{
    // The text is itself the format, so callers pass literals holding at most one %d; a literal
    // without one leaves code unused.
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, format, code);
}

/* A class that cannot be loaded: IM003 first, then the Java reason. */
void jdbc_p_PostNotLoaded(JDBC_CONN *conn)
{
    ERR_Post(&conn->head.errors, 3);
    // The flag is raised for this one CheckException call, so that the Java reason joins the
    // record just posted, and is then put back to what the caller had.
    uint32_t keep = conn->head.errors.keep;
    conn->head.errors.keep = 1;
    CheckException(conn->env, conn->unicode, &conn->head.errors);
    conn->head.errors.keep = keep;
}

/* A step that gives up without a record of its own: nothing stays pending. */
void jdbc_p_Clear(JNIEnv *env)
{
    if (env)
        env->ExceptionClear();
}

/* The answer of a refused open: the driver's SQLSTATE when the table knows
 * it, or its class ("28P01" as "28000": 66), as more than a general error;
 * else 50. */
int jdbc_p_RefusedCode(JDBC_CONN *conn)
{
    uint32_t code = CheckException(conn->env, conn->unicode, &conn->head.errors);
    log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't connect to DBMS...");
    // Code 15 is the general error, so the last record's SQLSTATE is reduced to its class: the
    // first two characters followed by "000". Without a record, or with a state shorter than two
    // characters, 15 stays and becomes 50 below.
    if (code == 15) {
        const ERRREC *last = conn->head.errors.first;
        while (last && last->next)
            last = last->next;
        if (last && last->sqlstate && strlen(last->sqlstate) >= 2) {
            char class_state[6] = {last->sqlstate[0], last->sqlstate[1], '0', '0', '0', '\0'};
            code = ERR_CodeOfSqlState(class_state);
        }
    }
    // Neither 0 nor 15 may leave here: a refused open must answer non-zero, and 15 would say no
    // more than a general error.
    return code && code != 15 ? static_cast<int>(code) : 50;
}

/* Whether cls implements the interface; false (and nothing pending) when
 * the interface cannot be found. */
bool jdbc_p_Implements(JNIEnv *env, jclass cls, const char *interface_name, bool *found)
{
    jclass iface = env->FindClass(interface_name);
    if (env->ExceptionCheck() || !iface) {
        // The NoClassDefFoundError is dropped here because JNI forbids most calls while an
        // exception is pending; *found tells the caller that the interface was absent, as opposed
        // to not implemented.
        env->ExceptionClear();
        *found = false;
        return false;
    }
    *found = true;
    bool is = env->IsAssignableFrom(cls, iface) == JNI_TRUE;
    env->DeleteLocalRef(iface);
    return is;
}

/* A loaded class of the expected kinds instantiated with "()V"; none with
 * the given log lines and 15 (a constructor's own exception recorded). */
int jdbc_p_Instantiate(JDBC_CONN *conn, jclass cls, const char *no_ctor, const char *no_object,
                       jobject *out)
{
    JNIEnv *env = conn->env;
    *out = nullptr;
    // Looking up a constructor makes the VM initialise the class, so its static code can run from
    // this line on. The openers therefore call jdbc_p_LoadKind first, and a new caller has to do
    // the same.
    jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
    if (env->ExceptionCheck() || !ctor) {
        jdbc_p_Clear(env);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", no_ctor);
        return 15;
    }
    jobject obj = env->NewObject(cls, ctor);
    if (env->ExceptionCheck() || !obj) {
        if (obj)
            env->DeleteLocalRef(obj);
        /* What the constructor or the class's initialiser threw tells the
         * client more than the bare failure. */
        CheckException(env, conn->unicode, &conn->head.errors);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", no_object);
        return 15;
    }
    *out = obj;
    return 0;
}

/* The class for an opener: loaded, and of one of the wanted kinds (a
 * bit per kind); else 3 with the log line. */
int jdbc_p_LoadKind(JDBC_CONN *conn, const char *class_name, uint32_t kinds, const char *missing,
                    jclass *out)
{
    *out = nullptr;
    // The loader leaves its exception pending on failure, and jdbc_p_PostNotLoaded turns it into a
    // record; clearing it in between would lose the Java reason.
    jclass cls = jdbc_LoadClientClass(conn, class_name);
    if (!cls || conn->env->ExceptionCheck()) {
        if (cls)
            conn->env->DeleteLocalRef(cls);
        log_message(LOG_LEVEL_ERROR, LOG_AT, missing, class_name);
        jdbc_p_PostNotLoaded(conn);
        return 3;
    }
    uint32_t kind = JDBC_KIND_NONE;
    uint32_t rc = jdbc_ClassKind(conn, cls, &kind);
    // kinds holds one bit per accepted kind, so the driver opener passes 1u << JDBC_KIND_DRIVER
    // and a data source gets 3. A class of no known kind has no bit in either opener's mask and is
    // refused too.
    if (rc || !(kinds & (1u << kind))) {
        conn->env->DeleteLocalRef(cls);
        // With a non-zero rc, jdbc_ClassKind has already logged which interface it could not find.
        if (!rc) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, missing, class_name);
            ERR_Post(&conn->head.errors, 3);
        }
        return 3;
    }
    *out = cls;
    return 0;
}

/* A Java string of a text that may be absent (then none, 0); 16 with the
 * log line when it cannot be made. */
int jdbc_p_OptionalString(JDBC_CONN *conn, const char *text, jstring *out)
{
    *out = nullptr;
    // Absent and empty differ: a null text gives a null jstring, which Java sees as null, while ""
    // gives a real empty string. The string handed out is a local reference the caller deletes.
    if (!text)
        return 0;
    jstring str = jdbc_NewString(conn->env, text, conn->unicode);
    if (!str || conn->env->ExceptionCheck()) {
        if (str)
            conn->env->DeleteLocalRef(str);
        jdbc_p_Clear(conn->env);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
        return 16;
    }
    *out = str;
    return 0;
}

void jdbc_p_Delete(JNIEnv *env, jobject ref)
{
    // Tolerates null, so the cleanup blocks can name every reference whether or not its step was
    // reached.
    if (env && ref)
        env->DeleteLocalRef(ref);
}

}  // namespace

/* Attribute lists */

ATTRLIST *jdbc_ParseAttributeList(const char *text)
{
    // Zeroed memory matters: unused slots keep a null key, which ends the walk in
    // jdbc_SetDataSourceProperties and lets a half-filled list be freed.
    auto *list = static_cast<ATTRLIST *>(calloc(1, sizeof(ATTRLIST)));
    char *copy = text ? strdup(text) : static_cast<char *>(calloc(1, 1));
    if (!list || !copy) {
        free(list);
        free(copy);
        return nullptr;
    }
    // The pieces point into copy, so copy may be freed only after every key and value has been
    // duplicated.
    char *pieces[JDBC_ATTR_MAX];
    uint32_t count = 0;
    char *start = copy;
    int depth = 0;
    // A semicolon splits only outside braces: "serverName=db;opts={a;b};ssl" gives three pieces,
    // and the braces stay in the second value. Pieces beyond JDBC_ATTR_MAX are dropped without an
    // error.
    for (char *p = copy; *p && count < JDBC_ATTR_MAX; ++p) {
        if (*p == '{') {
            ++depth;
        } else if (*p == '}') {
            --depth;
        } else if (*p == ';' && depth == 0) {
            *p = '\0';
            pieces[count++] = start;
            start = p + 1;
        }
    }
    // The last piece needs no closing semicolon; an empty tail after one adds nothing.
    if (count < JDBC_ATTR_MAX && *start)
        pieces[count++] = start;
    bool short_of_memory = false;
    for (uint32_t i = 0; i < count && !short_of_memory; ++i) {
        // Only the first equals sign separates: "opts=a=b" is the key "opts" with the value "a=b".
        // Without a sign the value is null, and with nothing after it the value is "".
        char *eq = strchr(pieces[i], '=');
        if (eq)
            *eq = '\0';
        list->pairs[i].key = strdup(pieces[i]);
        list->pairs[i].value = eq ? strdup(eq + 1) : nullptr;
        short_of_memory = !list->pairs[i].key || (eq && !list->pairs[i].value);
    }
    free(copy);
    if (short_of_memory) {
        jdbc_FreeAttributeList(list);
        return nullptr;
    }
    return list;
}

void jdbc_FreeAttributeList(ATTRLIST *list)
{
    if (!list)
        return;
    // Walks every slot, used or not, since free accepts null. A null list is accepted as well.
    for (ATTRPAIR &pair : list->pairs) {
        free(pair.key);
        free(pair.value);
    }
    free(list);
}

int jdbc_SetDataSourceProperties(JDBC_CONN *conn, jclass cls, jobject source,
                                 const ATTRLIST *list)
{
    // The order is the order of preference: a setter overloaded for String and int receives the
    // text. All four return void, so a setter that returns a value is not found.
    static const char *const signatures[] = {"(Ljava/lang/String;)V", "(I)V", "(Z)V", "()V"};
    JNIEnv *env = conn->env;
    // Pairs are applied in list order and the first failure ends the walk, leaving earlier
    // properties set on the source.
    for (uint32_t i = 0; i < JDBC_ATTR_MAX && list->pairs[i].key; ++i) {
        const ATTRPAIR &pair = list->pairs[i];
        /* Keys are written as the properties are named (serverName for
         * setServerName): the first letter is the setter's capital. */
        std::string name = "set";
        // The key is cut at JDBC_SETTER_KEY_MAX bytes, which bounds the method name looked up and
        // logged.
        name.append(pair.key, strnlen(pair.key, JDBC_SETTER_KEY_MAX));
        if (name.size() > 3)
            name[3] = static_cast<char>(toupper(static_cast<unsigned char>(name[3])));
        int found = -1;
        for (int s = 0; s < 4 && found < 0; ++s) {
            jmethodID method = env->GetMethodID(cls, name.c_str(), signatures[s]);
            // A failed lookup leaves NoSuchMethodError pending, and it has to be cleared before
            // the next signature is tried.
            if (env->ExceptionCheck() || !method)
                env->ExceptionClear();
            else
                found = s;
        }
        if (found < 0) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find method[%s] in DataSource",
                        name.c_str());
            return 15;
        }
        const char *sig = signatures[found];
        int rc = 0;
        switch (found) {
        case 0: {
            // A key without a value calls the setter with the empty string, not with null.
            jstring value = jdbc_NewString(env, pair.value ? pair.value : "", conn->unicode);
            if (!value || env->ExceptionCheck()) {
                jdbc_p_Delete(env, value);
                jdbc_p_Clear(env);
                log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
                return 16;
            }
            rc = jdbc_CallVoidMethod(env, source, cls, name.c_str(), sig, value);
            env->DeleteLocalRef(value);
            break;
        }
        case 1:
            // "5432" is passed as 5432; a missing value or text without leading digits, such as
            // "abc", is passed as 0.
            rc = jdbc_CallVoidMethod(env, source, cls, name.c_str(), sig,
                                     static_cast<jint>(pair.value ? atoi(pair.value) : 0));
            break;
        case 2: {
            // Only the first character decides: "true" and "1" switch the property on, while "0",
            // "no" and a missing value switch it off.
            char first = pair.value ? pair.value[0] : '\0';
            bool on = first == '1' || first == 'T' || first == 't' || first == 'Y';
            rc = jdbc_CallVoidMethod(env, source, cls, name.c_str(), sig,
                                     static_cast<jboolean>(on ? JNI_TRUE : JNI_FALSE));
            break;
        }
        default:
            // A setter without parameters is called because its key is present; the value, if
            // there is one, is not used.
            rc = jdbc_CallVoidMethod(env, source, cls, name.c_str(), sig);
            break;
        }
        if (rc) {
            CheckException(env, conn->unicode, &conn->head.errors);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't call method [%s] on DataSource ...",
                        name.c_str());
            return 15;
        }
    }
    return 0;
}

/* Classes */

jclass jdbc_LoadClientClass(JDBC_CONN *conn, const char *class_name)
{
    JNIEnv *env = conn ? conn->env : nullptr;
    if (!env || !class_name)
        return nullptr;
    // Class.forName wants dots, so "a/b/Driver" is looked up as "a.b.Driver".
    std::string dotted = class_name;
    for (char &c : dotted)
        if (c == '/')
            c = '.';
    // Each step runs only if the one before gave a result and left nothing pending. A failure thus
    // falls through to the cleanup with a null result, and its exception stays pending for the
    // caller to record.
    jclass result = nullptr;
    jclass loader_class = env->FindClass("java/lang/ClassLoader");
    jclass class_class = env->ExceptionCheck() ? nullptr : env->FindClass("java/lang/Class");
    jmethodID system = nullptr, for_name = nullptr;
    if (loader_class && class_class && !env->ExceptionCheck())
        system = env->GetStaticMethodID(loader_class, "getSystemClassLoader",
                                        "()Ljava/lang/ClassLoader;");
    if (system && !env->ExceptionCheck())
        for_name = env->GetStaticMethodID(class_class, "forName",
                                          "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
    jobject loader = nullptr;
    if (for_name && !env->ExceptionCheck())
        loader = env->CallStaticObjectMethod(loader_class, system);
    jstring name = nullptr;
    if (loader && !env->ExceptionCheck())
        name = jdbc_NewString(env, dotted.c_str(), conn->unicode);
    if (name && !env->ExceptionCheck()) {
        /* false: the class is linked, not initialised. */
        jobject cls = env->CallStaticObjectMethod(class_class, for_name, name,
                                                  static_cast<jboolean>(JNI_FALSE), loader);
        if (env->ExceptionCheck())
            jdbc_p_Delete(env, cls);
        else
            result = static_cast<jclass>(cls);
    }
    // DeleteLocalRef is permitted with an exception pending, so this cleanup does not disturb what
    // the caller will read.
    jdbc_p_Delete(env, name);
    jdbc_p_Delete(env, loader);
    jdbc_p_Delete(env, class_class);
    jdbc_p_Delete(env, loader_class);
    return result;
}

uint32_t jdbc_ClassKind(JDBC_CONN *conn, jclass cls, uint32_t *kind)
{
    static const struct {
        const char *name;
        const char *missing;
        uint32_t kind;
    } interfaces[] = {
        {"java/sql/Driver", "Can't find java.sql.Driver", JDBC_KIND_DRIVER},
        {"javax/sql/DataSource", "Can't find javax.sql.DataSource", JDBC_KIND_DATASOURCE},
        {"javax/sql/ConnectionPoolDataSource", "Can't find javax.sql.ConnectionPoolDataSource",
         JDBC_KIND_POOLED},
        {"javax/sql/XADataSource", "Can't find javax.sql.XADataSource", JDBC_KIND_XA},
    };
    *kind = JDBC_KIND_NONE;
    // The first match wins: a class that is both a DataSource and an XADataSource is reported as
    // JDBC_KIND_DATASOURCE. A Driver returns before any javax.sql interface is looked up.
    for (const auto &i : interfaces) {
        bool found = false;
        bool is = jdbc_p_Implements(conn->env, cls, i.name, &found);
        if (!found) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", i.missing);
            return 3;
        }
        if (is) {
            *kind = i.kind;
            return 0;
        }
    }
    // No match also answers 0, so callers have to look at *kind as well as the code.
    return 0;
}

/* Openers */

int _getConnection(JDBC_CONN *conn, jobject *out, char *driver_class, char *url,
                   const char *user, const char *password, char **xa_class)
{
    jdbc_p_Trace("_getConnection");
    *out = nullptr;
    char *name = JDBC_StripBraces(driver_class);
    char *target = JDBC_StripBraces(url);
    if (!name)
        name = const_cast<char *>("");
    // The class text may carry a second name: "a.b.Driver; a.b.XaSource" opens with a.b.Driver and
    // stores a.b.XaSource in *xa_class, freeing the earlier string. The caller's buffer is cut at
    // the semicolon; a blank second part leaves *xa_class as it was.
    if (char *semicolon = strchr(name, ';')) {
        *semicolon = '\0';
        char *xa = const_cast<char *>(str_skip_space(semicolon + 1));
        str_rtrim(xa);
        if (*xa && xa_class) {
            free(*xa_class);
            *xa_class = s_strdup(xa);
        }
    }
    /* Class names hold no blanks; a braced name may have some inside. */
    name = const_cast<char *>(str_skip_space(name));
    str_rtrim(name);
    JNIEnv *env = conn->env;
    jclass cls = jdbc_LoadClientClass(conn, name);
    if (!cls || env->ExceptionCheck()) {
        jdbc_p_Delete(env, cls);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find DBMS Driver = [%s]", name);
        jdbc_p_PostNotLoaded(conn);
        return 3;
    }
    uint32_t kind = JDBC_KIND_NONE;
    int rc = static_cast<int>(jdbc_ClassKind(conn, cls, &kind));
    // This reference served only to find the kind; the openers take the name and load the class
    // for themselves.
    env->DeleteLocalRef(cls);
    if (rc)
        return rc;
    switch (kind) {
    case JDBC_KIND_DRIVER:
        return jdbc_DriverConnect(conn, out, name, target, user, password);
    case JDBC_KIND_DATASOURCE:
    case JDBC_KIND_POOLED:
    case JDBC_KIND_XA:
        return jdbc_DataSourceConnect(conn, out, name, target, user, password);
    default:
        // A class of no known kind answers 0 with *out still null, so 0 alone does not mean that a
        // connection is open.
        jdbc_p_Trace("End _getConnection [%d]", 0);
        return 0;
    }
}

int jdbc_DriverConnect(JDBC_CONN *conn, jobject *out, char *class_name, char *url,
                       const char *user, const char *password)
{
    jdbc_p_Trace("DriverManager.getConnection");
    *out = nullptr;
    class_name = JDBC_StripBraces(class_name);
    url = JDBC_StripBraces(url);
    JNIEnv *env = conn->env;
    if (!env)
        return 15;
    int rc = 0;
    jclass properties_class = nullptr, cls = nullptr;
    jobject properties = nullptr, driver = nullptr, connection = nullptr;
    jstring key = nullptr, value = nullptr, target = nullptr;
    // The block runs once; break leads from any step to the common cleanup, which works because
    // every reference starts as null.
    do {
        properties_class = env->FindClass("java/util/Properties");
        if (env->ExceptionCheck() || !properties_class) {
            jdbc_p_Clear(env);
            properties_class = nullptr;
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find java.util.Properties");
            rc = 3;
            break;
        }
        jmethodID ctor = env->GetMethodID(properties_class, "<init>", "()V");
        if (env->ExceptionCheck() || !ctor) {
            jdbc_p_Clear(env);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find <init> in Properties class");
            rc = 15;
            break;
        }
        properties = env->NewObject(properties_class, ctor);
        if (env->ExceptionCheck() || !properties) {
            jdbc_p_Clear(env);
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't create Properties object");
            rc = 15;
            break;
        }
        const struct {
            const char *name;
            const char *text;
        } settings[] = {{"user", user}, {"password", password}};
        for (const auto &s : settings) {
            // An absent user or password is left out of the properties, whereas an empty one is
            // set as "". After a failed setProperty the remaining setting is skipped and the check
            // below the loop leaves the block.
            if (!s.text || rc)
                continue;
            if ((rc = jdbc_p_OptionalString(conn, s.name, &key)) != 0 ||
                (rc = jdbc_p_OptionalString(conn, s.text, &value)) != 0)
                break;
            if (jdbc_CallObjectMethod(env, properties, properties_class, "setProperty",
                                      "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;",
                                      nullptr, key, value)) {
                CheckException(env, conn->unicode, &conn->head.errors);
                rc = 15;
            }
            jdbc_p_Delete(env, key);
            jdbc_p_Delete(env, value);
            // Reset because the cleanup at the end deletes both again; without this the references
            // of the last turn would be deleted twice.
            key = value = nullptr;
        }
        if (rc)
            break;
        if ((rc = jdbc_p_LoadKind(conn, class_name, 1u << JDBC_KIND_DRIVER,
                                  "Can't find JDBC Driver = %s", &cls)) != 0)
            break;
        if ((rc = jdbc_p_Instantiate(conn, cls, "Can't find <init> class in JDBC Driver",
                                     "Can't create Driver class", &driver)) != 0)
            break;
        if ((rc = jdbc_p_OptionalString(conn, url ? url : "", &target)) != 0)
            break;
        if (jdbc_CallObjectMethod(env, driver, nullptr, "connect",
                                  "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;",
                                  &connection, target, properties)) {
            rc = jdbc_p_RefusedCode(conn);
            break;
        }
        // By the JDBC contract a driver returns null for a URL it does not recognise. That is no
        // exception, so it answers 50 with no Java record.
        rc = connection ? 0 : 50;
        jdbc_p_Trace("End DriverManager.getConnection [%d]", rc);
    } while (false);
    jdbc_p_Delete(env, key);
    jdbc_p_Delete(env, value);
    jdbc_p_Delete(env, target);
    jdbc_p_Delete(env, driver);
    jdbc_p_Delete(env, cls);
    jdbc_p_Delete(env, properties);
    jdbc_p_Delete(env, properties_class);
    *out = connection;
    return rc;
}

int jdbc_DataSourceConnect(JDBC_CONN *conn, jobject *out, char *class_name, char *url,
                           const char *user, const char *password)
{
    jdbc_p_Trace("DataSource.getConnection");
    *out = nullptr;
    JNIEnv *env = conn->env;
    if (!env)
        return 15;
    // Here the URL is not an address but the source's settings; a null URL gives an empty list,
    // and no setter is called.
    ATTRLIST *list = jdbc_ParseAttributeList(url);
    if (!list) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Memory allocation failure");
        return 16;
    }
    int rc = 0;
    jstring juser = nullptr, jpassword = nullptr;
    jclass cls = nullptr;
    jobject source = nullptr, connection = nullptr;
    do {
        // An absent user or password reaches getConnection as a Java null.
        if ((rc = jdbc_p_OptionalString(conn, user, &juser)) != 0 ||
            (rc = jdbc_p_OptionalString(conn, password, &jpassword)) != 0)
            break;
        const uint32_t kinds = 1u << JDBC_KIND_DATASOURCE | 1u << JDBC_KIND_POOLED |
                               1u << JDBC_KIND_XA;
        if ((rc = jdbc_p_LoadKind(conn, class_name, kinds, "Can't find JDBC DataSource = %s",
                                  &cls)) != 0)
            break;
        if ((rc = jdbc_p_Instantiate(conn, cls, "Can't find <init> class in DataSource",
                                     "Can't create DataSource class", &source)) != 0)
            break;
        // The properties go in before getConnection, because the source has to know where to
        // connect by the time it is asked.
        if ((rc = jdbc_SetDataSourceProperties(conn, cls, source, list)) != 0)
            break;
        if (jdbc_CallObjectMethod(env, source, nullptr, "getConnection",
                                  "(Ljava/lang/String;Ljava/lang/String;)Ljava/sql/Connection;",
                                  &connection, juser, jpassword)) {
            rc = jdbc_p_RefusedCode(conn);
            break;
        }
        rc = connection ? 0 : 50;
        jdbc_p_Trace("End DriverManager.getConnection [%d]", rc);
    } while (false);
    // The list and the strings are released on every path out of the block; only the connection's
    // local reference passes to the caller.
    jdbc_FreeAttributeList(list);
    jdbc_p_Delete(env, source);
    jdbc_p_Delete(env, cls);
    jdbc_p_Delete(env, jpassword);
    jdbc_p_Delete(env, juser);
    *out = connection;
    return rc;
}
