/*
 * The JNI call layer of the JDBC backend: calling a Java method by name and
 * signature, making objects, finding classes, converting strings both ways,
 * turning a pending Java exception into an error record (CheckException),
 * and the GetErrors slot that hands those records to the client as texts.
 *
 * Nothing is cached: each call looks its class and method up again, deletes
 * the class references it made itself and leaves the rest to the caller's
 * local frame. A failing call leaves its exception pending; the caller's
 * next step is CheckException, so no exception outlives an operation. Every
 * JNI call that can throw is checked before the next one (the tests run the
 * VM with -Xcheck:jni).
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-jdbc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

constexpr size_t JDBC_SQLSTATE_LENGTH = 5;

/* Steps shared by the family: the trace, the null checks and the method
 * lookup. None with an exception pending (or no env). */
jmethodID jdbc_p_FindMethod(JNIEnv *env, jobject obj, jclass cls, const char *name,
                            const char *sig, const char *member)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "  %s name=[%s] sig=[%s]", member,
                    name ? name : "", sig ? sig : "");
    // Without an env no Java exception can be raised, so that case is only logged; a null obj
    // leaves a NullPointerException pending that names the wanted method. In both cases the
    // calling wrapper gets no method and returns 15.
    if (!env || !obj) {
        jdbc_ThrowNullPointer(env, env ? "obj" : "env", name);
        return nullptr;
    }
    jclass own = nullptr;
    // A class passed in stays the caller's and is not released here; only one looked up in this
    // function goes into own and is deleted below.
    if (!cls) {
        own = env->GetObjectClass(obj);
        if (!own) {
            jdbc_ThrowNullPointer(env, "class", name);
            return nullptr;
        }
        cls = own;
    }
    jmethodID method = env->GetMethodID(cls, name, sig);
    // A wrong name or signature makes GetMethodID raise NoSuchMethodError. DeleteLocalRef is one
    // of the few JNI calls allowed while an exception is pending, so the class can be released
    // without losing that error.
    bool thrown = env->ExceptionCheck();
    if (own)
        env->DeleteLocalRef(own);
    return thrown ? nullptr : method;
}

/* A Java string's bytes as a new NUL-terminated copy; none on failure. */
char *jdbc_p_Dup(const char *bytes, size_t length)
{
    // The extra zeroed byte is the terminator, so a length of 0 gives an empty string rather than
    // null; null means that memory ran out.
    auto *copy = static_cast<char *>(calloc(length + 1, 1));
    if (copy && length)
        memcpy(copy, bytes, length);
    return copy;
}

}  // namespace

/* The family. One body per JNI call kind; each stores only after the call
 * came back without an exception. */
#define JDBC_CALL_MEMBER(Name, Type, JniCall, Convert)                                      \
    int jdbc_Call##Name##Method(JNIEnv *env, jobject obj, jclass cls, const char *name,     \
                                const char *sig, Type *out, ...)                            \
    {                                                                                       \
        jmethodID method =                                                                  \
            jdbc_p_FindMethod(env, obj, cls, name, sig, "Call" #Name "Method");             \
        if (!method)                                                                        \
            return 15;                                                                      \
        va_list args;                                                                       \
        va_start(args, out);                                                                \
        auto value = env->JniCall(obj, method, args);                                       \
        va_end(args);                                                                       \
        if (env->ExceptionCheck())                                                          \
            return 15;                                                                      \
        if (out)                                                                            \
            *out = Convert(value);                                                          \
        return 0;                                                                           \
    }

namespace {
// Any nonzero jboolean becomes exactly 1, so callers may compare the stored flag with 1.
inline uint8_t jdbc_p_Bool(jboolean value)
{
    return value ? 1 : 0;
}
template <typename T>
inline T jdbc_p_Same(T value)
{
    return value;
}
}  // namespace

// Each expansion defines one wrapper that returns 0, or 15 with *out left untouched. A null out
// discards the result. From the Object version the caller receives a local reference, and a Java
// null still counts as success with *out null, so a caller that needs an object has to test both,
// as jdbc_GetStringChars does.
JDBC_CALL_MEMBER(Object, jobject, CallObjectMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Boolean, uint8_t, CallBooleanMethodV, jdbc_p_Bool)
JDBC_CALL_MEMBER(Byte, int8_t, CallByteMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Short, int16_t, CallShortMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Int, int32_t, CallIntMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Long, int64_t, CallLongMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Float, float, CallFloatMethodV, jdbc_p_Same)
JDBC_CALL_MEMBER(Double, double, CallDoubleMethodV, jdbc_p_Same)
#undef JDBC_CALL_MEMBER

int jdbc_CallVoidMethod(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig,
                        ...)
{
    jmethodID method = jdbc_p_FindMethod(env, obj, cls, name, sig, "CallVoidMethod");
    if (!method)
        return 15;
    va_list args;
    // There is no out parameter here, so the Java arguments start right after sig.
    va_start(args, sig);
    env->CallVoidMethodV(obj, method, args);
    va_end(args);
    return env->ExceptionCheck() ? 15 : 0;
}

// Logs the message, raises it as a Java exception when there is an env, and returns 15 in every
// case so that a caller can pass the result straight on.
int jdbc_ThrowNullPointer(JNIEnv *env, const char *word, const char *method)
{
    char text[160];
    // The precisions bound the text: 10 characters of word and 80 of method plus the fixed wording
    // come to 134 characters, which fits the buffer with its terminator.
    snprintf(text, sizeof text, "NullPointerException in '%.10s'  for '%.80s' JAVA call",
             word ? word : "null", method ? method : "null");
    log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", text);
    if (env) {
        jclass npe = env->FindClass("java/lang/NullPointerException");
        if (npe && !env->ExceptionCheck()) {
            env->ThrowNew(npe, text);
            env->DeleteLocalRef(npe);
        }
    }
    return 15;
}

// Returns a new local reference that the caller owns, or null with the Java exception still
// pending. Only a null env gives null without one. The variable arguments must match the
// constructor signature in sig, since nothing here can check them.
jobject jdbc_NewObject(JNIEnv *env, const char *class_name, const char *sig, ...)
{
    if (!env)
        return nullptr;
    jclass cls = env->FindClass(class_name);
    if (env->ExceptionCheck() || !cls)
        return nullptr;
    jobject obj = nullptr;
    jmethodID ctor = env->GetMethodID(cls, "<init>", sig);
    if (ctor && !env->ExceptionCheck()) {
        va_list args;
        va_start(args, sig);
        obj = env->NewObjectV(cls, ctor, args);
        va_end(args);
        if (env->ExceptionCheck()) {
            if (obj)
                env->DeleteLocalRef(obj);
            obj = nullptr;
        }
    }
    // Reached on success and on a failed constructor alike, so the class reference does not pile
    // up in the caller's frame. It is legal with an exception pending.
    env->DeleteLocalRef(cls);
    return obj;
}

// The class comes back as a local reference for the caller to release. A null argument gives null
// with no exception pending, while a class that is not found gives null with one.
jclass jdbc_LoadClass(JDBC_CONN *conn, const char *class_name)
{
    if (!conn || !conn->env || !class_name)
        return nullptr;
    return conn->env->FindClass(class_name);
}

/* Strings */

jstring jdbc_NewString(JNIEnv *env, const char *text, uint32_t unicode)
{
    // A null text becomes a Java null, not an empty string, and no exception is raised for it.
    if (!env || !text)
        return nullptr;
    if (unicode)
        return env->NewStringUTF(text);
    // Without unicode the bytes go through the String(byte[]) constructor, which decodes them with
    // the VM's default charset. jdbc_GetStringChars uses the matching getBytes() for the way back,
    // so both directions agree on the encoding.
    auto length = static_cast<jsize>(strlen(text));
    jbyteArray bytes = env->NewByteArray(length);
    if (env->ExceptionCheck() || !bytes)
        return nullptr;
    env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(text));
    jstring str = nullptr;
    if (!env->ExceptionCheck())
        str = static_cast<jstring>(jdbc_NewObject(env, "java/lang/String", "([B)V", bytes));
    env->DeleteLocalRef(bytes);
    return str;
}

// The copy comes from calloc and the caller frees it. Null stands for a null string as well as for
// a failure, and a failure may leave an exception pending, which is why the callers in
// CheckException clear it afterwards.
char *jdbc_StringDup(JNIEnv *env, jstring str, uint32_t unicode)
{
    if (!env || !str)
        return nullptr;
    JSTR_CHARS chars{};
    if (jdbc_GetStringChars(env, str, &chars, unicode))
        return nullptr;
    char *copy = jdbc_p_Dup(chars.chars, chars.length);
    jdbc_ReleaseStringChars(env, &chars);
    return copy;
}

uint32_t jdbc_GetStringChars(JNIEnv *env, jstring str, JSTR_CHARS *chars, uint32_t unicode)
{
    *chars = JSTR_CHARS{};
    chars->mode = unicode;
    // A null string is a success with null chars and length 0; releasing such a result does
    // nothing.
    if (!str)
        return 0;
    if (!env)
        return 15;
    if (unicode) {
        const char *utf = env->GetStringUTFChars(str, nullptr);
        if (env->ExceptionCheck() || !utf)
            return 15;
        // In this mode ref is the caller's own string, not a new reference, so the string must
        // stay valid until the release, which does not delete it.
        chars->ref = str;
        chars->chars = utf;
        chars->length = static_cast<uint32_t>(strlen(utf));
        return 0;
    }
    jobject bytes = nullptr;
    if (jdbc_CallObjectMethod(env, str, nullptr, "getBytes", "()[B", &bytes) || !bytes)
        return 15;
    auto array = static_cast<jbyteArray>(bytes);
    jsize length = env->GetArrayLength(array);
    jbyte *elements = env->GetByteArrayElements(array, nullptr);
    if (env->ExceptionCheck() || !elements) {
        env->DeleteLocalRef(bytes);
        return 15;
    }
    // Here ref is the byte array, needed again to release its elements. These bytes carry no
    // terminator, so readers must go by length; jdbc_StringDup adds the terminator in its copy.
    chars->ref = bytes;
    chars->length = static_cast<uint32_t>(length);
    chars->chars = reinterpret_cast<const char *>(elements);
    return 0;
}

void jdbc_ReleaseStringChars(JNIEnv *env, JSTR_CHARS *chars)
{
    // Null chars mark a result that is empty or already released, and the fields are cleared at
    // the end, so a second release has no effect. JNI_ABORT frees the elements without copying
    // them back, as the text was only read.
    if (!env || !chars || !chars->chars)
        return;
    if (chars->mode) {
        env->ReleaseStringUTFChars(static_cast<jstring>(chars->ref), chars->chars);
    } else if (chars->ref) {
        auto array = static_cast<jbyteArray>(chars->ref);
        env->ReleaseByteArrayElements(array, reinterpret_cast<jbyte *>(const_cast<char *>(chars->chars)),
                                      JNI_ABORT);
        /* The array came from getBytes here: ours to let go. */
        env->DeleteLocalRef(array);
    }
    chars->chars = nullptr;
    chars->length = 0;
    chars->ref = nullptr;
}

// Returns how many bytes to keep, at most limit. When a cut is needed text[limit] is read, which
// is inside the text because length is greater than limit.
size_t jdbc_CutLength(const char *text, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    /* A UTF-8 character has at most three continuation bytes; a cut that
     * would fall before one of them moves back to its lead byte. */
    size_t n = limit;
    // With the bytes 61 62 C3 A9 and a limit of 3, text[3] is A9, a continuation byte, so n drops
    // to 2; text[2] is the lead byte C3 and the loop stops. Two bytes are kept and the split
    // character is dropped whole.
    for (int back = 0; n > 0 && back < 3; ++back) {
        if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80)
            break;
        --n;
    }
    if (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n = limit;  /* not UTF-8 after all: a plain byte cut */
    return n;
}

void jdbc_CutText(char *text, size_t limit)
{
    if (!text)
        return;
    // Looking one byte past the limit is enough to tell whether a cut is needed, without scanning
    // a long text to its end. A text that already fits only gets its terminator written again.
    size_t length = strnlen(text, limit + 1);
    text[jdbc_CutLength(text, length, limit)] = '\0';
}

/* Exceptions */

namespace {

/* One text of the exception through a method of its class; a failure text
 * for the record instead when the method is missing or throws. */
char *jdbc_p_ExceptionText(JNIEnv *env, jthrowable ex, jclass cls, const char *name,
                           uint32_t unicode, const char **failure, const char *missing,
                           const char *thrown)
{
    jmethodID method = env->GetMethodID(cls, name, "()Ljava/lang/String;");
    if (!method || env->ExceptionCheck()) {
        env->ExceptionClear();
        *failure = missing;
        return nullptr;
    }
    auto text = static_cast<jstring>(env->CallObjectMethod(ex, method));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        *failure = thrown;
        return nullptr;
    }
    // An exception without a message is not a failure: the caller gets null with *failure unset
    // and posts an empty text.
    if (!text)
        return nullptr;
    char *copy = jdbc_StringDup(env, text, unicode);
    env->ExceptionClear();
    env->DeleteLocalRef(text);
    return copy;
}

/* Whether ex is an instance of the class; *found 0 when the class is not
 * there. */
bool jdbc_p_IsA(JNIEnv *env, jthrowable ex, const char *class_name, bool *found)
{
    jclass cls = env->FindClass(class_name);
    if (env->ExceptionCheck() || !cls) {
        // FindClass leaves its own exception when the class is missing. It must be cleared here,
        // because the caller goes on making JNI calls.
        env->ExceptionClear();
        *found = false;
        return false;
    }
    *found = true;
    bool is = env->IsInstanceOf(ex, cls) == JNI_TRUE;
    env->DeleteLocalRef(cls);
    return is;
}

}  // namespace

// Returns 0 when nothing is pending or only a warning was, otherwise a nonzero code after trying
// to post a record to list. Whenever env is given, no exception is pending on return.
uint32_t CheckException(JNIEnv *env, uint32_t unicode, ERRLIST *list)
{
    if (!env) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Environment is null in JAVA Calls");
        return 15;
    }
    if (!env->ExceptionCheck())
        return 0;
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "  Exception occured");
    // This general state stays in place for exceptions that are not SQLExceptions and for those
    // whose getSQLState gives null.
    char sqlstate[JDBC_SQLSTATE_LENGTH + 1] = "S1000";
    uint32_t native_code = 0;
    char *message = nullptr;
    const char *failure = nullptr;

    // The reference has to be taken before the clear, which would otherwise lose the exception,
    // and the clear has to come before the class lookups, which are not allowed while one is
    // pending.
    jthrowable ex = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass ex_class = ex ? env->GetObjectClass(ex) : nullptr;
    bool found = false;
    bool is_sql = false;
    // The loop runs once; a break carries a failure text past the remaining steps to the shared
    // cleanup and posting below.
    do {
        if (!ex_class) {
            failure = "Can't find Exception class";
            break;
        }
        // SQLWarning is a subclass of SQLException, so it must be tested first; the other way
        // round a warning would be reported as an error.
        if (jdbc_p_IsA(env, ex, "java/sql/SQLWarning", &found)) {
            if (jdbc_log_java_calls)
                log_message(LOG_LEVEL_DEBUG, LOG_AT, "  === SQLWarning ===");
            env->DeleteLocalRef(ex_class);
            env->DeleteLocalRef(ex);
            env->ExceptionClear();
            return 0;
        }
        if (!found) {
            failure = "Can't find SQLWarning class";
            break;
        }
        is_sql = jdbc_p_IsA(env, ex, "java/sql/SQLException", &found);
        if (!found) {
            failure = "Can't find SQLException class";
            break;
        }
        if (is_sql) {
            jmethodID get_state = env->GetMethodID(ex_class, "getSQLState", "()Ljava/lang/String;");
            if (!get_state || env->ExceptionCheck()) {
                env->ExceptionClear();
                failure = "Can't find getSQLState";
                break;
            }
            jmethodID get_code = env->GetMethodID(ex_class, "getErrorCode", "()I");
            if (!get_code || env->ExceptionCheck()) {
                env->ExceptionClear();
                failure = "Can't find getErrorCode";
                break;
            }
            auto state = static_cast<jstring>(env->CallObjectMethod(ex, get_state));
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                failure = "Exception in Exception.getSQLState";
                break;
            }
            if (state) {
                char *text = jdbc_StringDup(env, state, unicode);
                env->ExceptionClear();
                env->DeleteLocalRef(state);
                if (text) {
                    // Longer states are cut to five bytes, so "42S022" would become "42S02" and
                    // fit the buffer with its terminator.
                    size_t n = jdbc_CutLength(text, strlen(text), JDBC_SQLSTATE_LENGTH);
                    memcpy(sqlstate, text, n);
                    sqlstate[n] = '\0';
                    free(text);
                }
            }
            jint code = env->CallIntMethod(ex, get_code);
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                failure = "Exception in Exception.getErrorCode";
                break;
            }
            // A negative vendor code wraps in the unsigned field: -1 is stored as 4294967295.
            native_code = static_cast<uint32_t>(code);
        }
        // Only found matters here. The answer itself is ignored, so a Throwable that is not an
        // Exception, such as OutOfMemoryError, is still reported through toString.
        jdbc_p_IsA(env, ex, "java/lang/Exception", &found);
        if (!found) {
            failure = "Can't find Exception class";
            break;
        }
        // For an SQLException the state and code travel separately, so the message alone is
        // enough; for others toString also gives the class name, which would otherwise be lost.
        message = is_sql ? jdbc_p_ExceptionText(env, ex, ex_class, "getMessage", unicode,
                                                &failure, "Can't find getMessage ",
                                                "Exception in Exception.getMessage")
                         : jdbc_p_ExceptionText(env, ex, ex_class, "toString", unicode,
                                                &failure, "Can't find toString",
                                                "Exception in Exception.toString");
        if (message)
            jdbc_CutText(message, ERR_MESSAGE_SIZE - 1);
    } while (false);

    char empty[1] = "";
    char failure_text[64] = "";
    if (failure) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", failure);
        snprintf(failure_text, sizeof failure_text, "%s", failure);
    }
    if (ex_class)
        env->DeleteLocalRef(ex_class);
    if (ex)
        env->DeleteLocalRef(ex);
    env->ExceptionClear();

    uint32_t code = 0;
    // A failure text takes precedence over the message, while a state read before the failure is
    // kept. The pointer may refer to message, so message is freed only after the posting.
    char *text = failure ? failure_text : (message ? message : empty);
    ERR_PostSqlState(&code, sqlstate, text, native_code, list);
    if (code == 0) {
        /* No list to post to: the failure is still one. */
        uint32_t row = ERR_CodeOfSqlState(sqlstate[0] ? sqlstate : "S1000");
        // A state without a code of its own falls back to 15, so a real exception cannot come back
        // as 0.
        code = row ? row : 15;
    }
    free(message);
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "CheckException return sts=[%d]",
                    static_cast<int>(code));
    return code;
}

/* Texts */

char *JDBC_StripBraces(char *text)
{
    // Works in place and returns a pointer into text, so the caller must keep the original pointer
    // for freeing. A text whose first nonblank character is not a brace comes back unchanged,
    // leading blanks included.
    if (!text)
        return nullptr;
    char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    if (*p != '{')
        return text;
    char *result = p + 1;
    size_t length = strlen(result);
    // Trailing blanks go first so that the closing brace is the last character: " {call p(?)} "
    // gives "call p(?)". A missing closing brace is tolerated, and blanks just inside the braces
    // stay.
    while (length > 0 && strchr(" \t\n\r\f\v", result[length - 1]))
        result[--length] = '\0';
    if (length > 0 && result[length - 1] == '}')
        result[--length] = '\0';
    return result;
}

/* GetErrors */

int JDBC_GetErrors(uint32_t handle, STRLIST *out)
{
    *out = STRLIST{};
    // The handle's kind is found by trying the statement, connection and environment tables in
    // that order; 21 means that none of them knows it, and out is then already empty.
    ERRLIST *list = nullptr;
    PF_CRITSEC *lock = nullptr;
    if (auto *stmt = static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, handle))) {
        list = &stmt->errors;
    } else if (auto *conn = static_cast<CONN_HEAD *>(handle_lookup(&conn_handles, handle))) {
        list = &conn->errors;
    } else if (auto *env = static_cast<JDBC_ENV *>(handle_lookup(&env_handles, handle))) {
        list = &env->errors;
        // Only the environment's list has a lock taken here; for statements and connections lock
        // stays null and both steps below are skipped.
        lock = &env->errors_lock;
    } else {
        return 21;
    }
    if (lock)
        lock->lock();
    uint32_t rc = ERR_TakeTexts(list, ERR_TEXT_FORM_JDBC, ERR_TEXTS_PER_REPLY, &out->native,
                                &out->count, &out->texts);
    if (lock)
        lock->unlock();
    return static_cast<int>(rc);
}
