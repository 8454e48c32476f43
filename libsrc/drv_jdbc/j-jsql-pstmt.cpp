/*
 * The java.sql.PreparedStatement setters (j-jsql.h) with which the
 * parameter binder hands every parameter value to the driver: numbers as
 * they stand, texts as Java strings (or ASCII streams), decimals through
 * BigDecimal, binary values as byte arrays (or binary streams), dates and
 * times through the java.sql field constructors. Failures go to the
 * statement's list.
 *
 * The two stream flags of the connection start set and are cleared for
 * good the first time its driver refuses the stream form; the value is
 * then bound through the plain setter within the same call.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

// The connection whose use_ascii_stream and use_binary_stream flags the two stream setters read
// and clear. head.conn is declared under another type, hence the cast.
JDBC_CONN *jsql_p_Conn(JDBC_STMT *stmt)
{
    return reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
}

// Records the pending Java exception in the statement's list and returns the code CheckException
// gives for it. Callers use it once a jdbc_Call helper has reported failure; the helper's own
// return value is dropped.
int jsql_p_Failed(JDBC_STMT *stmt)
{
    return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
}

// The label is itself the format string, so it has to hold exactly one %d for number to fill. Any
// other percent sign in it would read an argument that was not passed.
void jsql_p_Trace(const char *label, int32_t number)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, label, number);
}

/* A failure of our own: logged, posted with 15, the pending exception
 * cleared. */
int jsql_p_Own(JDBC_STMT *stmt, const char *text)
{
    // A failed FindClass or GetMethodID leaves a Java error pending, and most JNI calls are not
    // allowed until it is gone. The text given here takes its place as the record.
    stmt->env->ExceptionClear();
    log_message(LOG_LEVEL_ERROR, LOG_AT, "%s", text);
    ERR_PostText(&stmt->head.errors, text, 15);
    return 15;
}

/* The value as a Java string (length bytes, not terminated): 16 without
 * memory (nothing posted), 15 when no string can be made. */
int jsql_p_String(JDBC_STMT *stmt, const char *text, uint32_t length, uint32_t unicode,
                  jstring *out)
{
    *out = nullptr;
    JNIEnv *env = stmt->env;
    // jdbc_NewString gets no length and so stops at the first zero byte: the five bytes "ab\0cd"
    // would be bound as "ab". Only a text with such a byte takes the array route; an empty one
    // goes to the other branch.
    if (length && memchr(text, 0, length)) {
        /* A NUL is a character of the value: the text goes whole, as the
         * bytes of the connection's form (UTF-8 in unicode mode). */
        jbyteArray bytes = env->NewByteArray(static_cast<jsize>(length));
        // If the array could not be made, *out stays null and the check after both branches
        // records the exception and returns 15.
        if (bytes && !env->ExceptionCheck()) {
            env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(length),
                                    reinterpret_cast<const jbyte *>(text));
            // Without a charset argument the String constructor decodes with the JVM's default
            // charset, so UTF-8 has to be named in unicode mode.
            jstring charset = unicode ? env->NewStringUTF("UTF-8") : nullptr;
            // NewStringUTF may have thrown, and no object may be constructed with an exception
            // pending. *out then stays null and ends in the common error path.
            if (!env->ExceptionCheck())
                *out = static_cast<jstring>(
                    unicode ? jdbc_NewObject(env, "java/lang/String", "([BLjava/lang/String;)V",
                                             bytes, charset)
                            : jdbc_NewObject(env, "java/lang/String", "([B)V", bytes));
            if (charset)
                env->DeleteLocalRef(charset);
        }
        if (bytes)
            env->DeleteLocalRef(bytes);
    } else {
        // calloc zeroes the one extra byte, which terminates the copy. Widening to size_t before
        // adding 1 keeps the largest 32-bit length from wrapping to 0 where size_t has 64 bits.
        auto *copy = static_cast<char *>(calloc(static_cast<size_t>(length) + 1, 1));
        if (!copy)
            return 16;
        // With length 0 the text pointer is not touched, so it may be null; the value is then the
        // empty string.
        if (length)
            memcpy(copy, text, length);
        *out = jdbc_NewString(env, copy, unicode);
        free(copy);
    }
    // Both branches meet here. A null string is a failure even if CheckException finds nothing to
    // record.
    if (!*out) {
        CheckException(env, stmt->unicode, &stmt->head.errors);
        return 15;
    }
    // A string may exist while an exception is pending. It is released here, so that on any
    // nonzero return the caller owns nothing; on 0 it owns the local reference and must delete it.
    if (CheckException(env, stmt->unicode, &stmt->head.errors)) {
        env->DeleteLocalRef(*out);
        *out = nullptr;
        return 15;
    }
    return 0;
}

// The last step of setString and of the character stream setter's fallback. The reference to text
// stays with the caller, which deletes it after the call whatever the result.
int jsql_p_SetString(JDBC_STMT *stmt, jobject ps, int32_t number, jstring text)
{
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setString", "(ILjava/lang/String;)V",
                               static_cast<jint>(number), text)
               ? jsql_p_Failed(stmt)
               : 0;
}

// Any byte from 0x80 up makes the answer false, for example the pair C3 A9 that UTF-8 uses for an
// accented e. An empty text counts as 7-bit.
bool jsql_p_SevenBit(const char *text, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80)
            return false;
    return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, because a century counts only when it
// divides by 400.
bool jsql_p_LeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* The fields a setter uses, each within its range: the deprecated
 * constructors would otherwise roll an impossible date over into another
 * (February 30 into March 2) and store it silently. */
bool jsql_p_DateValid(const RS_TIMESTAMP *v)
{
    static const uint16_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index: month 0 or 13 would read outside
    // the table below.
    if (v->month < 1 || v->month > 12 || v->day < 1)
        return false;
    uint16_t last = days[v->month - 1];
    // February 29 passes for 2024, where last becomes 29, and is refused for 2023, where it stays
    // 28.
    if (v->month == 2 && jsql_p_LeapYear(v->year))
        last = 29;
    return v->day <= last;
}

// Second 60 is refused too, so a leap second is reported as out of range and not rolled into the
// next minute.
bool jsql_p_TimeValid(const RS_TIMESTAMP *v)
{
    return v->hour <= 23 && v->minute <= 59 && v->second <= 59;
}

/* 60 (22008) with its record for a value out of range. */
int jsql_p_OutOfRange(JDBC_STMT *stmt, int32_t number)
{
    // Besides the record, the log names the parameter, which the posted code alone does not tell.
    log_message(LOG_LEVEL_WARNING, LOG_AT, "parameter %d: date or time field out of range",
                number);
    ERR_Post(&stmt->head.errors, 60);
    return 60;
}

// The values index the name and signature tables in jsql_p_SetTemporal, so their order and the
// order of those tables must change together.
enum JSQL_TIME_KIND { JSQL_DATE, JSQL_TIME, JSQL_TIMESTAMP };

// Checks the fields, builds the java.sql object through its field constructor and hands it to the
// matching setter. The kind picks class, constructor, setter and error texts from parallel tables,
// so the three public setters differ only in the kind they pass.
int jsql_p_SetTemporal(JDBC_STMT *stmt, jobject ps, int32_t number, const RS_TIMESTAMP *v,
                       JSQL_TIME_KIND kind)
{
    static const char *const classes[] = {"java/sql/Date", "java/sql/Time", "java/sql/Timestamp"};
    static const char *const missing[] = {"Can't find Date class", "Can't find Time class",
                                          "Can't find Timestamp class"};
    static const char *const no_init[] = {"Can't find <init> class in Date class",
                                          "Can't find <init> class in Time class",
                                          "Can't find <init> class in Timestamp class"};
    static const char *const setters[] = {"setDate", "setTime", "setTimestamp"};
    static const char *const sigs[] = {"(ILjava/sql/Date;)V", "(ILjava/sql/Time;)V",
                                       "(ILjava/sql/Timestamp;)V"};
    // A null value gives 21 with no record posted and before any Java call. SQL NULL goes through
    // setNull instead.
    if (!v)
        return 21;
    // Only the fields that reach the constructor are checked: a time with month 0 passes as
    // JSQL_TIME, a date with hour 99 as JSQL_DATE. The fraction is in nanoseconds, at most
    // 999999999, which is the range java.sql.Timestamp accepts.
    if ((kind != JSQL_TIME && !jsql_p_DateValid(v)) || (kind != JSQL_DATE && !jsql_p_TimeValid(v)) ||
        (kind == JSQL_TIMESTAMP && v->fraction >= 1000000000u))
        return jsql_p_OutOfRange(stmt, number);
    JNIEnv *env = stmt->env;
    jclass cls = env->FindClass(classes[kind]);
    if (!cls)
        return jsql_p_Own(stmt, missing[kind]);
    // Date and Time take three ints. Timestamp takes seven, the last being the nanoseconds.
    jmethodID init =
        env->GetMethodID(cls, "<init>", kind == JSQL_TIMESTAMP ? "(IIIIIII)V" : "(III)V");
    if (!init) {
        // DeleteLocalRef is among the few JNI calls allowed with an exception pending, so it may
        // come before jsql_p_Own clears the error.
        env->DeleteLocalRef(cls);
        return jsql_p_Own(stmt, no_init[kind]);
    }
    jobject value = nullptr;
    // These constructors count years from 1900 and months from 0: 2024-03-15 is passed as 124, 2,
    // 15. For a time the two values are computed but not used.
    const jint year = static_cast<jint>(v->year) - 1900, month = static_cast<jint>(v->month) - 1;
    if (kind == JSQL_DATE)
        value = env->NewObject(cls, init, year, month, static_cast<jint>(v->day));
    else if (kind == JSQL_TIME)
        value = env->NewObject(cls, init, static_cast<jint>(v->hour), static_cast<jint>(v->minute),
                               static_cast<jint>(v->second));
    else
        value = env->NewObject(cls, init, year, month, static_cast<jint>(v->day),
                               static_cast<jint>(v->hour), static_cast<jint>(v->minute),
                               static_cast<jint>(v->second), static_cast<jint>(v->fraction));
    // Both tests are needed, because a reference alone does not prove that the constructor ended
    // without throwing.
    if (!value || env->ExceptionCheck()) {
        CheckException(env, stmt->unicode, &stmt->head.errors);
        if (value)
            env->DeleteLocalRef(value);
        env->DeleteLocalRef(cls);
        return 15;
    }
    // The exception is recorded inside this expression, before the references are deleted, and
    // both are released on success and failure alike.
    int rc = jdbc_CallVoidMethod(env, ps, nullptr, setters[kind], sigs[kind],
                                 static_cast<jint>(number), value)
                 ? jsql_p_Failed(stmt)
                 : 0;
    env->DeleteLocalRef(value);
    env->DeleteLocalRef(cls);
    return rc;
}

/* A Java byte array of the value: 16 (recorded) when none can be made,
 * 15 or the recorded code when the copy fails. */
int jsql_p_Bytes(JDBC_STMT *stmt, const void *bytes, uint32_t length, jbyteArray *out,
                 bool stream)
{
    JNIEnv *env = stmt->env;
    *out = env->NewByteArray(static_cast<jsize>(length));
    // Code 16 is returned whatever CheckException answers, since the usual cause is that the JVM
    // has no memory for the array.
    if (!*out) {
        CheckException(env, stmt->unicode, &stmt->head.errors);
        return 16;
    }
    // An empty value still gets an array of length 0, which binds as empty and not as NULL. Its
    // pointer is not read and may be null.
    if (length)
        env->SetByteArrayRegion(*out, 0, static_cast<jsize>(length),
                                static_cast<const jbyte *>(bytes));
    uint32_t code = CheckException(env, stmt->unicode, &stmt->head.errors);
    // The half-made array is released here, so the caller has something to delete only after a
    // return of 0.
    if (code || env->ExceptionCheck()) {
        env->DeleteLocalRef(*out);
        *out = nullptr;
        // The stream argument affects nothing but this code: the stream setter passes on the
        // recorded code, the plain setter returns 15.
        return stream ? static_cast<int>(code ? code : 15) : 15;
    }
    return 0;
}

// Shared by setBytes and by the binary stream setter when it cannot use a stream. The array
// remains the caller's to delete.
int jsql_p_SetBytes(JDBC_STMT *stmt, jobject ps, int32_t number, jbyteArray array)
{
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setBytes", "(I[B)V",
                               static_cast<jint>(number), array)
               ? jsql_p_Failed(stmt)
               : 0;
}

}  // namespace

// The type goes to the driver unchanged, so it must already be a java.sql.Types code. As in the
// setters below, number is the JDBC parameter position, counted from 1, and the exception is
// looked at only when the call helper reports failure.
int JSQL_PreparedStatement_setNull(JDBC_STMT *stmt, jobject ps, int32_t number, int32_t type)
{
    jsql_p_Trace("PreparedStatement.setNull(%d,)", number);
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setNull", "(II)V",
                               static_cast<jint>(number), static_cast<jint>(type))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setBoolean(JDBC_STMT *stmt, jobject ps, int32_t number, uint8_t v)
{
    jsql_p_Trace("PreparedStatement.setBoolean(%d,)", number);
    // Any nonzero byte becomes 1, so a value such as 2 reaches Java as a proper true.
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setBoolean", "(IZ)V",
                               static_cast<jint>(number), static_cast<jboolean>(v ? 1 : 0))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setByte(JDBC_STMT *stmt, jobject ps, int32_t number, int8_t v)
{
    jsql_p_Trace("PreparedStatement.setByte(%d,)", number);
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setByte", "(IB)V",
                               static_cast<jint>(number), static_cast<jbyte>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setShort(JDBC_STMT *stmt, jobject ps, int32_t number, int16_t v)
{
    jsql_p_Trace("PreparedStatement.setShort(%d,)", number);
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setShort", "(IS)V",
                               static_cast<jint>(number), static_cast<jshort>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setInt(JDBC_STMT *stmt, jobject ps, int32_t number, int32_t v)
{
    jsql_p_Trace("PreparedStatement.setInt(%d,)", number);
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setInt", "(II)V",
                               static_cast<jint>(number), static_cast<jint>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setLong(JDBC_STMT *stmt, jobject ps, int32_t number, int64_t v)
{
    jsql_p_Trace("PreparedStatement.setLong(%d,)", number);
    // J is the JNI letter for long, as L opens a class name. The argument must be a full 64-bit
    // jlong, because the variable arguments are read by the width the signature states.
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setLong", "(IJ)V",
                               static_cast<jint>(number), static_cast<jlong>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setFloat(JDBC_STMT *stmt, jobject ps, int32_t number, float v)
{
    jsql_p_Trace("PreparedStatement.setFloat(%d,)", number);
    /* A float travels through the variable arguments as a double. */
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setFloat", "(IF)V",
                               static_cast<jint>(number), static_cast<jdouble>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setDouble(JDBC_STMT *stmt, jobject ps, int32_t number, double v)
{
    jsql_p_Trace("PreparedStatement.setDouble(%d,)", number);
    return jdbc_CallVoidMethod(stmt->env, ps, nullptr, "setDouble", "(ID)V",
                               static_cast<jint>(number), static_cast<jdouble>(v))
               ? jsql_p_Failed(stmt)
               : 0;
}

int JSQL_PreparedStatement_setString(JDBC_STMT *stmt, jobject ps, int32_t number,
                                     const char *text, uint32_t length, uint32_t unicode)
{
    jsql_p_Trace("PreparedStatement.setString(%d,)", number);
    jstring string = nullptr;
    // On failure there is no string to release, so the code can be returned at once.
    if (int rc = jsql_p_String(stmt, text, length, unicode, &string))
        return rc;
    int rc = jsql_p_SetString(stmt, ps, number, string);
    stmt->env->DeleteLocalRef(string);
    return rc;
}

// The Java setCharacterStream is not called: the value goes either through setAsciiStream or
// through setString. The Java string is made first because both ways start from it.
int JSQL_PreparedStatement_setCharacterStream(JDBC_STMT *stmt, jobject ps, int32_t number,
                                              const char *text, uint32_t length,
                                              uint32_t unicode)
{
    jsql_p_Trace("PreparedStatement.setCharacterStream(%d,)", number);
    JDBC_CONN *conn = jsql_p_Conn(stmt);
    JNIEnv *env = stmt->env;
    jstring string = nullptr;
    if (int rc = jsql_p_String(stmt, text, length, unicode, &string))
        return rc;
    /* An ASCII stream carries 7-bit text only: other bytes would arrive
     * as other characters, so such a text goes through setString and the
     * connection's choice stays as it was. */
    if (conn->use_ascii_stream && jsql_p_SevenBit(text, length)) {
        jobject bytes = nullptr;
        // A null array without an exception is a failure too; the 15 below stands in when nothing
        // was recorded. The stream flag is left alone here, since the driver's setter has not been
        // tried yet.
        if (jdbc_CallObjectMethod(env, string, nullptr, "getBytes", "()[B", &bytes) || !bytes) {
            int rc = jsql_p_Failed(stmt);
            env->DeleteLocalRef(string);
            return rc ? rc : 15;
        }
        // The length passed to the driver has to match what the stream holds, so it is taken from
        // the encoded array and not from the caller's length.
        jsize n = env->GetArrayLength(static_cast<jbyteArray>(bytes));
        jobject stream = jdbc_NewObject(env, "java/io/ByteArrayInputStream", "([B)V", bytes);
        // Failing to build the stream ends the call, with no fallback: only a failure of
        // setAsciiStream itself counts as a refusal.
        if (!stream) {
            env->DeleteLocalRef(bytes);
            int rc = jsql_p_Failed(stmt);
            env->DeleteLocalRef(string);
            return rc ? rc : 15;
        }
        int rc = jdbc_CallVoidMethod(env, ps, nullptr, "setAsciiStream",
                                     "(ILjava/io/InputStream;I)V", static_cast<jint>(number),
                                     stream, static_cast<jint>(n));
        env->DeleteLocalRef(stream);
        env->DeleteLocalRef(bytes);
        if (rc == 0) {
            env->DeleteLocalRef(string);
            return 0;
        }
        /* This driver takes no ASCII streams: setString from now on. */
        env->ExceptionClear();
        // The refusal leaves no record in the statement's list, and its exception had to be
        // cleared before setString could be called. The flag belongs to the connection, so its
        // other statements skip the attempt as well.
        conn->use_ascii_stream = 0;
    }
    // Reached when the flag is off, when the text has bytes above 0x7F, or after a refusal. The
    // string is still held in all three cases.
    int rc = jsql_p_SetString(stmt, ps, number, string);
    env->DeleteLocalRef(string);
    return rc;
}

// Binds a decimal from its text, which keeps every digit: "12.50" becomes a BigDecimal with scale
// 2. Going through a double would lose that.
int JSQL_PreparedStatement_setBigDecimal(JDBC_STMT *stmt, jobject ps, int32_t number,
                                         const char *text, uint32_t length, uint32_t unicode)
{
    jsql_p_Trace("PreparedStatement.setBigDecimal(%d,)", number);
    JNIEnv *env = stmt->env;
    jstring string = nullptr;
    if (int rc = jsql_p_String(stmt, text, length, unicode, &string))
        return rc;
    jclass cls = env->FindClass("java/math/BigDecimal");
    // The string is released before jsql_p_Own runs; its deletion is allowed while the class
    // lookup's error is still pending.
    if (!cls) {
        env->DeleteLocalRef(string);
        return jsql_p_Own(stmt, "Can't find BigDecimal class");
    }
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (!init) {
        env->DeleteLocalRef(cls);
        env->DeleteLocalRef(string);
        return jsql_p_Own(stmt, "Can't find <init> class in BigDecimal class");
    }
    // The Java constructor accepts no blanks and no empty text. Both throw a NumberFormatException
    // and end below with 15.
    jobject decimal = env->NewObject(cls, init, string);
    // Neither reference is needed once the constructor has run, and deleting them does not disturb
    // an exception it may have left.
    env->DeleteLocalRef(string);
    env->DeleteLocalRef(cls);
    if (!decimal || env->ExceptionCheck()) {
        /* No decimal number: the constructor's text is the record. */
        CheckException(env, stmt->unicode, &stmt->head.errors);
        if (decimal)
            env->DeleteLocalRef(decimal);
        return 15;
    }
    int rc = jdbc_CallVoidMethod(env, ps, nullptr, "setBigDecimal", "(ILjava/math/BigDecimal;)V",
                                 static_cast<jint>(number), decimal)
                 ? jsql_p_Failed(stmt)
                 : 0;
    env->DeleteLocalRef(decimal);
    return rc;
}

int JSQL_PreparedStatement_setBytes(JDBC_STMT *stmt, jobject ps, int32_t number,
                                    const void *bytes, uint32_t length)
{
    jsql_p_Trace("PreparedStatement.setBytes(%d,)", number);
    jbyteArray array = nullptr;
    // With false as the last argument, a failed copy gives 15 and not the recorded code.
    if (int rc = jsql_p_Bytes(stmt, bytes, length, &array, false))
        return rc;
    int rc = jsql_p_SetBytes(stmt, ps, number, array);
    stmt->env->DeleteLocalRef(array);
    return rc;
}

int JSQL_PreparedStatement_setBinaryStream(JDBC_STMT *stmt, jobject ps, int32_t number,
                                           const void *bytes, uint32_t length)
{
    jsql_p_Trace("PreparedStatement.setBinaryStream(%d,)", number);
    JDBC_CONN *conn = jsql_p_Conn(stmt);
    JNIEnv *env = stmt->env;
    jbyteArray array = nullptr;
    // The array is made before the flag is looked at, because the stream and the plain setter both
    // need it.
    if (int rc = jsql_p_Bytes(stmt, bytes, length, &array, true))
        return rc;
    if (conn->use_binary_stream) {
        jobject stream = jdbc_NewObject(env, "java/io/ByteArrayInputStream", "([B)V", array);
        if (!stream) {
            int rc = jsql_p_Failed(stmt);
            env->DeleteLocalRef(array);
            return rc ? rc : 15;
        }
        // The array was made with exactly length bytes, so that number is also the stream's
        // length.
        int rc = jdbc_CallVoidMethod(env, ps, nullptr, "setBinaryStream",
                                     "(ILjava/io/InputStream;I)V", static_cast<jint>(number),
                                     stream, static_cast<jint>(length));
        env->DeleteLocalRef(stream);
        if (rc == 0) {
            env->DeleteLocalRef(array);
            return 0;
        }
        // The refusal's exception is dropped unrecorded, and the bytes are bound again from the
        // same array, without a second copy.
        env->ExceptionClear();
        conn->use_binary_stream = 0;
    }
    int rc = jsql_p_SetBytes(stmt, ps, number, array);
    env->DeleteLocalRef(array);
    return rc;
}

// The time fields of the value are neither checked nor passed on.
int JSQL_PreparedStatement_setDate(JDBC_STMT *stmt, jobject ps, int32_t number,
                                   const RS_TIMESTAMP *value)
{
    jsql_p_Trace("PreparedStatement.setDate(%d,)", number);
    return jsql_p_SetTemporal(stmt, ps, number, value, JSQL_DATE);
}

// Only hour, minute and second count; the fraction is ignored because java.sql.Time is built from
// whole seconds.
int JSQL_PreparedStatement_setTime(JDBC_STMT *stmt, jobject ps, int32_t number,
                                   const RS_TIMESTAMP *value)
{
    jsql_p_Trace("PreparedStatement.setTime(%d,)", number);
    return jsql_p_SetTemporal(stmt, ps, number, value, JSQL_TIME);
}

// The one setter of the three that uses all fields, so a bad date, a bad time or too large a
// fraction each refuse the value.
int JSQL_PreparedStatement_setTimestamp(JDBC_STMT *stmt, jobject ps, int32_t number,
                                        const RS_TIMESTAMP *value)
{
    jsql_p_Trace("PreparedStatement.setTimestamp(%d,)", number);
    return jsql_p_SetTemporal(stmt, ps, number, value, JSQL_TIMESTAMP);
}
